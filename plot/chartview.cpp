// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/chartview.h"

#include "plot/chartdata.h"

#include <QDate>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Plot {

namespace {

constexpr double Second = 1e3;
constexpr double Minute = 60 * Second;
constexpr double Hour = 60 * Minute;
constexpr double Day = 24 * Hour;
constexpr double Year = 365 * Day;

constexpr double Steps[] = {1 * Second,  2 * Second,  5 * Second, 10 * Second, 15 * Second,
                            30 * Second, 1 * Minute,  2 * Minute, 5 * Minute,  10 * Minute,
                            15 * Minute, 30 * Minute, 1 * Hour,   2 * Hour,    3 * Hour,
                            6 * Hour,    12 * Hour,   1 * Day,    2 * Day,     7 * Day,
                            14 * Day,    30 * Day,    91 * Day,   182 * Day,   Year};

// The local clock's offset from UTC at a moment, in milliseconds.
double LocalOffset(double ms) {
    constexpr double Limit = 2.5e14;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::clamp(ms, -Limit, Limit)))
               .offsetFromUtc() *
           1000.0;
}

// Steps of a month and more by the calendar: the first of a month whose
// number is a whole number of steps into the year, at local midnight.
QVector<double> MonthTicks(double tickStep, const QCPRange& range) {
    constexpr double Limit = 2.5e14;
    const int months = std::max(1, static_cast<int>(std::lround(tickStep / (30.4 * Day))));
    QVector<double> ticks;
    QDate date =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::clamp(range.lower, -Limit, Limit)))
            .date();
    date = QDate(date.year(), 1, 1);
    for (int i = 0; i < 100000 && ticks.size() < 1000; ++i, date = date.addMonths(months)) {
        const double tick = static_cast<double>(date.startOfDay().toMSecsSinceEpoch());
        if (tick > range.upper + tickStep)
            break;
        if (tick >= range.lower - tickStep)
            ticks.append(tick);
    }
    return ticks;
}

} // namespace

double TTimeTicker::getTickStep(const QCPRange& range) {
    const double ticks = std::max(2, MaxTicks);
    for (double step : Steps)
        if (range.size() / step <= ticks)
            return step;
    return std::ceil(range.size() / ticks / Year) * 12 * 30.4 * Day;
}

int TTimeTicker::getSubTickCount(double) {
    return 0;
}

QString TTimeTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    return MomentText(static_cast<qint64>(std::llround(tick)), Format.toLatin1().constData());
}

QVector<double> TTimeTicker::createTickVector(double tickStep, const QCPRange& range) {
    QVector<double> ticks;
    if (!(tickStep > 0) || !std::isfinite(range.lower) || !std::isfinite(range.upper))
        return ticks;
    if (tickStep >= 28 * Day)
        return MonthTicks(tickStep, range);
    // Steps of an hour and less fall on round times of any time zone whose
    // offset is whole hours; longer ones start at local midnight.
    const double offset = tickStep > Hour ? LocalOffset(range.lower) : 0.0;
    double tick = std::floor((range.lower + offset) / tickStep) * tickStep - offset;
    for (int i = 0; tick <= range.upper + tickStep && i < 1000; ++i, tick += tickStep)
        ticks.append(tick);
    return ticks;
}

} // namespace Plot

// ---------------------------------------------------------------------------

TLogChartView::TLogChartView(QWidget* parent) : QCustomPlot(parent) {
    Band = new QRubberBand(QRubberBand::Rectangle, this);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAntialiasedElements(QCP::aePlottables);
    // The plot fills all of its widget: the window need not paint beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // QCustomPlot skips a replot asked for while one runs: until the first
    // paint the flag says one runs, so the replot its constructor queues and
    // the one of the first resize are skipped.
    mReplotting = true;
}

double TLogChartView::MomentAt(double x) const {
    return xAxis->pixelToCoord(x);
}

QRect TLogChartView::PlotArea() {
    // QCustomPlot lays its parts out only when it draws.
    if (viewport() != rect()) {
        setViewport(rect());
        updateLayout();
    }
    return axisRect()->rect();
}

void TLogChartView::DrawFromNow() {
    if (!Held)
        return;
    Held = false;
    mReplotting = false;
    // A queued replot skipped while held left its flag standing.
    mReplotQueued = false;
}

void TLogChartView::paintEvent(QPaintEvent* event) {
    QCustomPlot::paintEvent(event);
    if (Held) {
        DrawFromNow();
        replot(rpQueuedReplot);
        emit FirstPainted();
    }
}

void TLogChartView::resizeEvent(QResizeEvent* event) {
    QCustomPlot::resizeEvent(event);
    emit Resized();
}

void TLogChartView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    emit Zoom(MomentAt(event->position().x()), std::pow(0.8, delta / 120.0));
    event->accept();
}

void TLogChartView::mousePressEvent(QMouseEvent* event) {
    const bool pan = event->button() == Qt::MiddleButton ||
                     (event->button() == Qt::LeftButton && event->modifiers() & Qt::ShiftModifier);
    if (pan) {
        Panning = true;
        PanFrom = event->position().x();
        setCursor(Qt::ClosedHandCursor);
    } else if (event->button() == Qt::LeftButton) {
        Marking = true;
        MarkFrom = static_cast<int>(event->position().x());
        Band->setGeometry(MarkFrom, PlotArea().top(), 1, PlotArea().height());
        Band->show();
    } else if (event->button() == Qt::RightButton) {
        emit Zoom(MomentAt(PlotArea().center().x()), 2.0);
    }
    event->accept();
}

void TLogChartView::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (Panning) {
        emit Pan(PanFrom - x);
        PanFrom = x;
    } else if (Marking) {
        const int to = std::clamp(static_cast<int>(x), PlotArea().left(), PlotArea().right());
        Band->setGeometry(std::min(MarkFrom, to), PlotArea().top(), std::abs(to - MarkFrom) + 1,
                          PlotArea().height());
    } else if (event->buttons() == Qt::NoButton) {
        emit Pointed(event->position());
    }
    event->accept();
}

void TLogChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (Panning) {
        Panning = false;
        unsetCursor();
    } else if (Marking) {
        Marking = false;
        Band->hide();
        const int to = std::clamp(static_cast<int>(event->position().x()), PlotArea().left(),
                                  PlotArea().right());
        // A click is no span.
        if (std::abs(to - MarkFrom) >= 4)
            emit ShowSpan(MomentAt(std::min(MarkFrom, to)), MomentAt(std::max(MarkFrom, to)));
    }
    event->accept();
}

void TLogChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit ShowAll();
    event->accept();
}

void TLogChartView::keyPressEvent(QKeyEvent* event) {
    const double width = std::max(1, PlotArea().width());
    const double middle = MomentAt(PlotArea().center().x());
    switch (event->key()) {
    case Qt::Key_Left:
        emit Pan(-width / 10);
        break;
    case Qt::Key_Right:
        emit Pan(width / 10);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        emit Zoom(middle, 0.5);
        break;
    case Qt::Key_Minus:
        emit Zoom(middle, 2.0);
        break;
    case Qt::Key_Home:
        emit ShowAll();
        break;
    default:
        QCustomPlot::keyPressEvent(event);
        return;
    }
    event->accept();
}
