// SPDX-License-Identifier: GPL-3.0-or-later
// The span of time the window shows: zoom and pan within limits, the whole
// of the runs shown, the end of a growing file followed; and the picture of
// the chart written to a file.
#include "plot/plotform.h"

#include "plot/chartdata.h"
#include "plot/csvexport.h"
#include "plot/svgpicture.h"

#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The shortest span the time axis zooms to.
constexpr double MinSpanMs = 10'000;
// The widest tick label, about, in pixels: the axis takes as many as fit.
constexpr int TickLabelWidth = 110;

} // namespace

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
    if (!ShownSpan(from, to)) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        SetSpan(now - 3'600'000.0, now);
        return;
    }
    const double margin = std::max((to - from) * 0.01, 5'000.0);
    SetSpan(from - margin, to + margin);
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
    else if (span <= 300 * 86'400'000.0)
        format = "dd.MM";
    Ticker->Format = QString::fromLatin1(format);
    Ticker->MaxTicks = std::clamp(View->width() / TickLabelWidth, 2, 12);
    const QString first = Plot::MomentText(from, "dd.MM.yyyy");
    // A span that ends at midnight ends on the day before.
    const QString last = Plot::MomentText(to - 1, "dd.MM.yyyy");
    View->xAxis->setLabel(first == last
                              ? QStringLiteral("Czas, ") + first
                              : QStringLiteral("Czas, ") + first + QString::fromUtf8(" – ") + last);
    View->xAxis->setRange(From, To);
    ScheduleRedraw();
}

void TPlotForm::FileChanged(bool reloaded) {
    // Where the view showed the end of the data, it goes on showing the end.
    const bool atEnd = !HadData || To >= KnownTo;
    const bool wholeView = !HadData || From <= KnownFrom;
    const double oldTo = KnownTo;
    std::size_t listed = 0;
    for (const Plot::TLogFile* file : Files)
        for (const Plot::TRun& run : file->Runs())
            listed += Plot::RunListed(run) ? 1 : 0;
    if (reloaded || RunCount() != Lines.size() ||
        listed != static_cast<std::size_t>(RunCmb->count() - 1)) {
        Rebuild();
    } else {
        for (int item = 1; item < RunCmb->count(); ++item) {
            const QString title = LineTitle(Lines[RunCmb->itemData(item).toUInt()]);
            if (RunCmb->itemText(item) != title)
                RunCmb->setItemText(item, title);
        }
    }
    double from;
    double to;
    if (reloaded || (!HadData && ShownSpan(from, to))) {
        // The first readings of a followed log: the axis goes from the hour
        // before the window opened to their own time.
        ShowAllTime();
    } else if (atEnd && ShownSpan(from, to) && to > oldTo && to > To) {
        // Only once the data passes the right edge.
        if (wholeView)
            ShowAllTime();
        else
            SetSpan(From + (to - oldTo), To + (to - oldTo));
    } else {
        ScheduleGrowthRedraw();
    }
    RememberSpan();
    ShowCounts();
}

void TPlotForm::RememberSpan() {
    HadData = ShownSpan(KnownFrom, KnownTo);
}

bool TPlotForm::ExportPicture(const QString& path, QSize size, QString& error) {
    QByteArray bytes;
    const QString format = QFileInfo(path).suffix().toLower();
    if (!PictureBytes(format, size, bytes)) {
        error = QStringLiteral("cannot write ") + QDir::toNativeSeparators(path);
        return false;
    }
    return Plot::WriteExport(path, bytes, error);
}

bool TPlotForm::PictureBytes(const QString& format, QSize size, QByteArray& bytes) {
    // Not shown on screen, the chart gets no paint that would end its hold.
    View->DrawFromNow();
    View->setFixedSize(size);
    layout()->activate();
    if (!isVisible()) {
        // Never shown (an export from the command line): laid out at that
        // size and drawn straight into the picture, without a window's
        // backing store or the chart's paint buffers (10 MB at 1200 x 700).
        View->PlotArea();
        ApplySpan();
        Redraw();
        View->PlotArea();
        return RenderPicture(format, size, bytes);
    }
    View->replot();
    QCoreApplication::processEvents();
    // The plot's width in pixels has settled: the lines thinned to it.
    ApplySpan();
    Redraw();
    View->replot();
    return RenderPicture(format, size, bytes);
}

bool TPlotForm::RenderPicture(const QString& format, QSize size, QByteArray& bytes) {
    if (format == QStringLiteral("svg")) {
        QStringList paths;
        for (const Plot::TLogFile* file : Files)
            paths.append(QDir::toNativeSeparators(file->Path()));
        return Plot::SvgPictureBytes(*View, size, QStringLiteral("Wykres temperatury"),
                                     paths.join(QStringLiteral(", ")), bytes);
    }
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    if (format == QStringLiteral("png"))
        return View->toPixmap(size.width(), size.height()).save(&buffer, "PNG");
    QCPPainter painter;
    std::unique_ptr<QPdfWriter> pdf;
    if (format == QStringLiteral("pdf")) {
        // One page the size of the picture, a point to a pixel.
        pdf = std::make_unique<QPdfWriter>(&buffer);
        pdf->setCreator(QStringLiteral("hv5plot"));
        pdf->setTitle(Title->text());
        pdf->setResolution(72);
        pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf->setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
        if (!painter.begin(pdf.get()))
            return false;
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNoCaching);
    } else {
        return false;
    }
    View->toPainter(&painter, size.width(), size.height());
    painter.end();
    return !bytes.isEmpty();
}
