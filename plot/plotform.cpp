// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/plotform.h"

#include "vcl/application.h"
#include "vcl/sysutils.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QSet>
#include <QStatusBar>
#ifdef HV5PLOT_SVG
#include <QSvgGenerator>
#endif
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The shortest span the time axis zooms to.
constexpr double MinSpanMs = 10'000;
// Legends of more runs than this would cover the chart.
constexpr std::size_t MaxLegendRuns = 6;

const QColor RunColors[] = {
    QColor(0x1f, 0x5f, 0xbf), QColor(0x2c, 0x9c, 0x3a), QColor(0xd0, 0x7a, 0x00),
    QColor(0x80, 0x3c, 0xb0), QColor(0x00, 0x8b, 0x8b), QColor(0x8b, 0x45, 0x13),
};

// Polish numerals: 1 odczyt, 2 odczyty, 5 odczytów, 22 odczyty, 12 odczytów.
QString Counted(std::size_t n, const char* one, const char* few, const char* many) {
    const std::size_t tens = n % 100;
    const std::size_t units = n % 10;
    const char* word = many;
    if (n == 1)
        word = one;
    else if (units >= 2 && units <= 4 && !(tens >= 12 && tens <= 14))
        word = few;
    return QString::number(n) + u' ' + QString::fromUtf8(word);
}

QString MomentText(qint64 ms, const char* format) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(format));
}

} // namespace

QString SkippedText(std::size_t lines) {
    return QString::fromUtf8("Pominięto ") + Counted(lines, "wiersz", "wiersze", "wierszy");
}

// ---------------------------------------------------------------------------

TLogChartView::TLogChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRubberBand(QChartView::HorizontalRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
}

void TLogChartView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    const double at = chart()->mapToValue(event->position()).x();
    emit Zoom(at, std::pow(0.8, delta / 120.0));
    event->accept();
}

void TLogChartView::mousePressEvent(QMouseEvent* event) {
    const bool pan = event->button() == Qt::MiddleButton ||
                     (event->button() == Qt::LeftButton && event->modifiers() & Qt::ShiftModifier);
    if (pan) {
        Panning = true;
        PanFrom = event->position().x();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TLogChartView::mouseMoveEvent(QMouseEvent* event) {
    if (Panning) {
        const double x = event->position().x();
        emit Pan(PanFrom - x);
        PanFrom = x;
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void TLogChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (Panning) {
        Panning = false;
        unsetCursor();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TLogChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit ShowAll();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

void TLogChartView::keyPressEvent(QKeyEvent* event) {
    const double width = std::max(1.0, chart()->plotArea().width());
    const double middle = chart()->mapToValue(chart()->plotArea().center()).x();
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
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------

TPlotForm::TPlotForm(const QString& path, QWidget* owner) : QWidget(owner) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    File = new Plot::TLogFile(absolute, Plot::SystemDateOrder(), this);
    setWindowTitle(QStringLiteral("Wykres temperatury HV5 - ") +
                   QDir::toNativeSeparators(absolute));

    auto* label = new QLabel(QStringLiteral("Przebieg:"), this);
    RunCmb = new QComboBox(this);
    RunCmb->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    RunCmb->setProperty("hint", QStringLiteral("Przebieg|Wybiera przebieg pokazany na wykresie."));
    AllBtn = new QPushButton(QString::fromUtf8("Całość"), this);
    AllBtn->setProperty("hint", QString::fromUtf8("Całość|Pokazuje cały czas zapisu."));

    Chart = new QChart();
    Chart->setTitle(QFileInfo(absolute).fileName());
    Chart->legend()->setAlignment(Qt::AlignBottom);
    AxisX = new QDateTimeAxis(Chart);
    AxisX->setTickCount(7);
    AxisX->setTitleText(QStringLiteral("Czas"));
    AxisY = new QValueAxis(Chart);
    AxisY->setTitleText(QStringLiteral("Temperatura [st C]"));
    AxisY->setLabelFormat(QStringLiteral("%.1f"));
    Chart->addAxis(AxisX, Qt::AlignBottom);
    Chart->addAxis(AxisY, Qt::AlignLeft);
    Failures = new QScatterSeries();
    Failures->setName(QStringLiteral("Brak odczytu (+INF)"));
    Failures->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    Failures->setMarkerSize(9);
    Failures->setColor(QColor(0xd0, 0x10, 0x10));
    Failures->setBorderColor(QColor(0xd0, 0x10, 0x10));
    Chart->addSeries(Failures);
    Failures->attachAxis(AxisX);
    Failures->attachAxis(AxisY);

    View = new TLogChartView(Chart, this);
    View->setProperty("hint", QString::fromUtf8("Wykres|Kółko: powiększa. Przeciąganie: wybiera "
                                                "odcinek. Shift+przeciąganie: przesuwa. Home: "
                                                "całość."));
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(true);
    CountLabel = new QLabel(this);
    SkippedLabel = new QLabel(this);
    SkippedLabel->hide();
    StatusBar->addPermanentWidget(SkippedLabel);
    StatusBar->addPermanentWidget(CountLabel);

    auto* bar = new QHBoxLayout();
    bar->addWidget(label);
    bar->addWidget(RunCmb);
    bar->addWidget(AllBtn);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(bar);
    layout->addWidget(View, 1);
    layout->addWidget(StatusBar);

    RedrawTimer = new QTimer(this);
    RedrawTimer->setSingleShot(true);
    RedrawTimer->setInterval(0);
    connect(RedrawTimer, &QTimer::timeout, this, &TPlotForm::Redraw);
    connect(AxisX, &QDateTimeAxis::rangeChanged, this, [this](QDateTime from, QDateTime to) {
        From = static_cast<double>(from.toMSecsSinceEpoch());
        To = static_cast<double>(to.toMSecsSinceEpoch());
        ScheduleRedraw();
    });
    connect(View, &TLogChartView::Zoom, this, &TPlotForm::ZoomAt);
    connect(View, &TLogChartView::Pan, this, [this](double dx) {
        const double perPixel = (To - From) / std::max(1.0, Chart->plotArea().width());
        SetSpan(From + dx * perPixel, To + dx * perPixel);
    });
    connect(View, &TLogChartView::ShowAll, this, &TPlotForm::ShowAllTime);
    connect(AllBtn, &QPushButton::clicked, this, &TPlotForm::ShowAllTime);
    connect(RunCmb, &QComboBox::activated, this,
            [this](int item) { ShowRun(RunCmb->itemData(item).toInt()); });
    connect(File, &Plot::TLogFile::Changed, this, &TPlotForm::FileChanged);
    Vcl::SetHintHandler([this](const QString& hint) {
        if (hint.isEmpty())
            StatusBar->clearMessage();
        else
            StatusBar->showMessage(hint);
    });
    resize(960, 600);
}

bool TPlotForm::Open() {
    const bool read = File->Load();
    Rebuild();
    ShowAllTime();
    RememberSpan();
    ShowCounts();
    return read;
}

void TPlotForm::Follow() {
    File->Follow();
}

bool TPlotForm::RunListed(std::size_t index) const {
    const Plot::TRun& run = File->Runs()[index];
    return run.Size() > 0 || run.HeaderLine > 0;
}

QString TPlotForm::RunTitle(std::size_t index) const {
    const Plot::TRun& run = File->Runs()[index];
    QString title = QString::number(index + 1) + QStringLiteral(". ");
    if (run.Approximate)
        title +=
            run.HeaderLine > 0 ? QStringLiteral("ok. ") : QString::fromUtf8("bez nagłówka, ok. ");
    title += MomentText(run.StartMs, "dd.MM.yyyy HH:mm:ss");
    return title;
}

QLineSeries* TPlotForm::NewLine(TRunLines& run, bool named, const QString& name) {
    auto* line = new QLineSeries();
    line->setUseOpenGL(false);
    QPen pen(run.Color);
    pen.setWidthF(1.5);
    line->setPen(pen);
    line->setName(name);
    Chart->addSeries(line);
    line->attachAxis(AxisX);
    line->attachAxis(AxisY);
    if (named)
        Named.insert(line);
    // Asking the legend for one series' marker looks through all of them:
    // the markers are set once, after the lines have been made.
    MarkersChanged = true;
    connect(line, &QLineSeries::hovered, this, &TPlotForm::ShowPointed);
    run.Lines.push_back(line);
    return line;
}

void TPlotForm::Rebuild() {
    for (TRunLines& run : Lines)
        for (QLineSeries* line : run.Lines) {
            Chart->removeSeries(line);
            Named.remove(line);
            delete line;
        }
    Lines.clear();
    std::vector<Plot::TRun>& runs = File->Runs();
    if (Shown >= static_cast<int>(runs.size()) || (Shown >= 0 && !RunListed(Shown)))
        Shown = -1;

    RunCmb->clear();
    RunCmb->addItem(QStringLiteral("Wszystkie przebiegi"), -1);
    std::size_t listed = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (RunListed(i)) {
            RunCmb->addItem(RunTitle(i), static_cast<int>(i));
            ++listed;
        }
    RunCmb->setCurrentIndex(std::max(0, RunCmb->findData(Shown)));

    Lines.resize(runs.size());
    std::size_t color = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!RunListed(i))
            continue;
        Lines[i].Color = RunColors[color++ % std::size(RunColors)];
        Lines[i].Listed = true;
        // A log of years holds thousands of runs: a run's lines are made when
        // it first comes into view.
    }
    LegendRuns = listed <= MaxLegendRuns;
    // The legend lays out all its markers, shown or not, whenever a line is
    // added: with many runs it costs more than it tells.
    Chart->legend()->setVisible(LegendRuns);
    Failures->clear();
    ScheduleRedraw();
}

bool TPlotForm::DataSpan(double& fromMs, double& toMs) const {
    bool any = false;
    const std::vector<Plot::TRun>& runs = File->Runs();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Plot::TRun& run = runs[i];
        if ((Shown >= 0 && static_cast<std::size_t>(Shown) != i) || run.Size() == 0)
            continue;
        double first = run.Seconds.front();
        double last = run.Seconds.back();
        if (!run.Ordered) {
            const auto [low, high] = std::minmax_element(run.Seconds.begin(), run.Seconds.end());
            first = *low;
            last = *high;
        }
        const double start = static_cast<double>(run.StartMs) + first * 1000.0;
        const double end = static_cast<double>(run.StartMs) + last * 1000.0;
        fromMs = any ? std::min(fromMs, start) : start;
        toMs = any ? std::max(toMs, end) : end;
        any = true;
    }
    return any;
}

void TPlotForm::ShowRun(int run) {
    Shown = run;
    RememberSpan();
    const int item = RunCmb->findData(run);
    if (item >= 0 && RunCmb->currentIndex() != item)
        RunCmb->setCurrentIndex(item);
    ShowAllTime();
}

void TPlotForm::ShowAllTime() {
    double from;
    double to;
    if (!DataSpan(from, to)) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        SetSpan(now - 3'600'000.0, now);
        return;
    }
    const double margin = std::max((to - from) * 0.02, 30'000.0);
    from -= margin;
    to += margin;
    // Ticks on round times of day: the span widened to whole steps.
    static constexpr double Steps[] = {
        10e3,     30e3,     60e3,     120e3,     300e3,     600e3,     900e3,
        1800e3,   3600e3,   7200e3,   10800e3,   21600e3,   43200e3,   86400e3,
        172800e3, 432000e3, 604800e3, 1209600e3, 2592000e3, 7776000e3, 31536000e3};
    double step = Steps[std::size(Steps) - 1];
    for (double candidate : Steps)
        if ((to - from) / candidate <= 8) {
            step = candidate;
            break;
        }
    const double offset =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from)).offsetFromUtc() * 1000.0;
    const double niceFrom = std::floor((from + offset) / step) * step - offset;
    const double niceTo = std::ceil((to + offset) / step) * step - offset;
    const int ticks = static_cast<int>(std::lround((niceTo - niceFrom) / step)) + 1;
    if (ticks >= 2 && ticks <= 12) {
        AxisX->setTickCount(ticks);
        SetSpan(niceFrom, niceTo);
        return;
    }
    SetSpan(from, to);
}

void TPlotForm::SetSpan(double fromMs, double toMs) {
    // The calendar's years 1 to 9999, about: beyond them a time has no text
    // and no whole number of milliseconds to put on the axis.
    constexpr double Limit = 3e14;
    if (!std::isfinite(fromMs) || !std::isfinite(toMs))
        return;
    fromMs = std::clamp(fromMs, -Limit, Limit - MinSpanMs);
    toMs = std::clamp(toMs, -Limit + MinSpanMs, Limit);
    if (!(toMs - fromMs >= MinSpanMs)) {
        const double middle = (fromMs + toMs) / 2;
        fromMs = middle - MinSpanMs / 2;
        toMs = middle + MinSpanMs / 2;
    }
    From = fromMs;
    To = toMs;
    ApplySpan();
}

void TPlotForm::ZoomAt(double atMs, double factor) {
    if (!std::isfinite(atMs) || !(factor > 0))
        return;
    atMs = std::clamp(atMs, From, To);
    double from = atMs - (atMs - From) * factor;
    double to = atMs + (To - atMs) * factor;
    if (to - from < MinSpanMs) {
        const double scale = MinSpanMs / std::max(1.0, To - From);
        from = atMs - (atMs - From) * scale;
        to = atMs + (To - atMs) * scale;
    }
    SetSpan(from, to);
}

void TPlotForm::ApplySpan() {
    const qint64 from = static_cast<qint64>(From);
    const qint64 to = static_cast<qint64>(To);
    const double span = To - From;
    const char* format = "dd.MM.yyyy";
    if (span <= 3 * 60'000.0)
        format = "HH:mm:ss";
    else if (span <= 36 * 3'600'000.0)
        format = "HH:mm";
    else if (span <= 10 * 86'400'000.0)
        format = "dd.MM HH:mm";
    AxisX->setFormat(QString::fromLatin1(format));
    const QString first = MomentText(from, "dd.MM.yyyy");
    // A span that ends at midnight ends on the day before.
    const QString last = MomentText(to - 1, "dd.MM.yyyy");
    AxisX->setTitleText(first == last
                            ? QStringLiteral("Czas, ") + first
                            : QStringLiteral("Czas, ") + first + QString::fromUtf8(" – ") + last);
    AxisX->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    ScheduleRedraw();
}

void TPlotForm::ScheduleRedraw() {
    if (!RedrawTimer->isActive())
        RedrawTimer->start();
}

void TPlotForm::Redraw() {
    RedrawTimer->stop();
    const std::vector<Plot::TRun>& runs = File->Runs();
    const int width = static_cast<int>(Chart->plotArea().width());
    const int columns = std::max(width > 0 ? width : View->width(), 100);
    QList<QPointF> failures;
    bool anyY = false;
    double minY = 0;
    double maxY = 0;
    for (std::size_t i = 0; i < runs.size() && i < Lines.size(); ++i) {
        TRunLines& lines = Lines[i];
        if (!lines.Listed)
            continue;
        const bool shown = Shown < 0 || static_cast<std::size_t>(Shown) == i;
        if (shown != lines.Visible) {
            for (QLineSeries* line : lines.Lines)
                line->setVisible(shown);
            lines.Visible = shown;
        }
        if (!shown)
            continue;
        Plot::TTrace trace = Plot::TraceRun(runs[i], From, To, columns);
        if (lines.Lines.empty() && trace.Segments.empty())
            continue;
        if (lines.Lines.empty())
            NewLine(lines, LegendRuns, RunTitle(i));
        while (lines.Lines.size() < trace.Segments.size())
            NewLine(lines, false, QString());
        const bool points =
            trace.Points() > 0 && trace.Points() * 8 < static_cast<std::size_t>(columns);
        for (std::size_t k = 0; k < lines.Lines.size(); ++k) {
            QLineSeries* line = lines.Lines[k];
            // Each change of a line's points rebuilds its whole outline in
            // the chart: lines that stay as they were are left alone.
            if (k < trace.Segments.size()) {
                if (line->points() != trace.Segments[k])
                    line->replace(trace.Segments[k]);
            } else if (line->count() > 0)
                line->clear();
            if (line->pointsVisible() != points)
                line->setPointsVisible(points);
        }
        failures.append(trace.Failures);
        if (!trace.Empty) {
            minY = anyY ? std::min(minY, trace.MinY) : trace.MinY;
            maxY = anyY ? std::max(maxY, trace.MaxY) : trace.MaxY;
            anyY = true;
        }
    }
    if (!anyY) {
        minY = 0;
        maxY = 30;
    }
    // A little room above and below, and at least a degree of height.
    double margin = (maxY - minY) * 0.05;
    if (maxY - minY < 1.0)
        margin = (1.0 - (maxY - minY)) / 2;
    if (minY - margin != LowY || maxY + margin != HighY) {
        LowY = minY - margin;
        HighY = maxY + margin;
        AxisY->setRange(LowY, HighY);
        AxisY->applyNiceNumbers();
    }
    // Marks of failed readings stand in a row along the bottom of the plot,
    // so that they do not hide the break in the line.
    const double bottom = AxisY->min() + (AxisY->max() - AxisY->min()) * 0.02;
    for (QPointF& mark : failures)
        mark.setY(bottom);
    if (Failures->points() != failures)
        Failures->replace(failures);
    bool anyFailed = false;
    for (const Plot::TRun& run : runs)
        anyFailed = anyFailed || run.Failed > 0;
    if (MarkersChanged || anyFailed != FailuresInLegend) {
        for (QLegendMarker* marker : Chart->legend()->markers())
            marker->setVisible(marker->series() == Failures ? anyFailed
                                                            : Named.contains(marker->series()));
        MarkersChanged = false;
        FailuresInLegend = anyFailed;
    }
}

void TPlotForm::FileChanged(bool reloaded) {
    // Where the view showed the end of the data, it goes on showing the end.
    const bool atEnd = !HadData || To >= KnownTo;
    const bool wholeView = !HadData || From <= KnownFrom;
    const double oldTo = KnownTo;
    const std::size_t before = Lines.size();
    std::size_t listedBefore = 0;
    for (int i = 1; i < RunCmb->count(); ++i)
        ++listedBefore;
    if (reloaded || File->Runs().size() != before) {
        Rebuild();
    } else {
        std::size_t listed = 0;
        for (std::size_t i = 0; i < File->Runs().size(); ++i)
            listed += RunListed(i) ? 1 : 0;
        if (listed != listedBefore)
            Rebuild();
        else
            for (int item = 1; item < RunCmb->count(); ++item) {
                const QString title = RunTitle(RunCmb->itemData(item).toInt());
                if (RunCmb->itemText(item) != title)
                    RunCmb->setItemText(item, title);
            }
    }
    double from;
    double to;
    if (reloaded) {
        ShowAllTime();
    } else if (atEnd && DataSpan(from, to) && to > oldTo && to > To) {
        // Only once the data passes the right edge: every move of the axis
        // redraws every line.
        if (wholeView)
            ShowAllTime();
        else
            SetSpan(From + (to - oldTo), To + (to - oldTo));
    } else {
        ScheduleRedraw();
    }
    RememberSpan();
    ShowCounts();
}

void TPlotForm::RememberSpan() {
    HadData = DataSpan(KnownFrom, KnownTo);
}

void TPlotForm::ShowCounts() {
    const std::vector<Plot::TRun>& runs = File->Runs();
    std::size_t listed = 0;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        listed += RunListed(i) ? 1 : 0;
        failed += runs[i].Failed;
    }
    QString counts = Counted(listed, "przebieg", "przebiegi", "przebiegów") + QStringLiteral(", ") +
                     Counted(File->Parser().Readings(), "odczyt", "odczyty", "odczytów");
    if (failed > 0)
        counts += QStringLiteral(" (") + Counted(failed, "błędny", "błędne", "błędnych") + u')';
    if (!File->Exists())
        counts = QStringLiteral("Brak pliku ") + QFileInfo(File->Path()).fileName();
    else if (!File->ErrorText().isEmpty())
        counts = QString::fromUtf8("Nie można czytać pliku: ") + File->ErrorText();
    CountLabel->setText(counts);
    const std::size_t skipped = File->Parser().Skipped();
    SkippedLabel->setText(SkippedText(skipped));
    SkippedLabel->setVisible(skipped > 0);
}

void TPlotForm::ShowPointed(const QPointF& point, bool state) {
    if (!state)
        return;
    StatusBar->showMessage(
        MomentText(static_cast<qint64>(point.x()), "dd.MM.yyyy HH:mm:ss") + QStringLiteral("   ") +
        Vcl::FloatToStr(std::round(point.y() * 10) / 10) + QStringLiteral(" st C"));
}

qsizetype TPlotForm::DrawnPoints() const {
    qsizetype points = 0;
    for (const TRunLines& run : Lines)
        if (run.Visible)
            for (const QLineSeries* line : run.Lines)
                points += line->count();
    return points;
}

qsizetype TPlotForm::DrawnFailures() const {
    return Failures->count();
}

bool TPlotForm::ExportPicture(const QString& path, QSize size, QString& error) {
    View->setFixedSize(size);
    if (!isVisible()) {
        setAttribute(Qt::WA_DontShowOnScreen);
        show();
    }
    layout()->activate();
    QCoreApplication::processEvents();
    // The plot's width in pixels has settled: the lines thinned to it.
    ApplySpan();
    Redraw();
    QCoreApplication::processEvents();

    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QStringLiteral("svg")) {
#ifndef HV5PLOT_SVG
        error = QStringLiteral("this build does not write SVG files");
        return false;
#else
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("Wykres temperatury"));
        svg.setDescription(QDir::toNativeSeparators(File->Path()));
        QPainter painter;
        if (!painter.begin(&svg)) {
            error = QStringLiteral("cannot write ") + QDir::toNativeSeparators(path);
            return false;
        }
        View->render(&painter);
        painter.end();
        if (QFileInfo(path).size() <= 0) {
            error = QStringLiteral("cannot write ") + QDir::toNativeSeparators(path);
            return false;
        }
        return true;
#endif
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    View->render(&painter);
    painter.end();
    if (!image.save(path, "PNG")) {
        error = QStringLiteral("cannot write ") + QDir::toNativeSeparators(path);
        return false;
    }
    return true;
}
