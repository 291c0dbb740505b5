// SPDX-License-Identifier: GPL-3.0-or-later
// The window: its parts, the lines of the runs and the marks of failed
// readings drawn for the span shown, and the status bar.
#include "plot/plotform.h"

#include "plot/chartdata.h"
#include "plot/svgicon.h"
#include "vcl/application.h"
#include "vcl/forms.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

// Legends of more runs than this would cover the chart.
constexpr std::size_t MaxLegendRuns = 6;
// Markers on the points only while this many pixels of the plot, at least,
// fall to each point: closer they would look like a string of beads.
constexpr std::size_t PixelsPerMarker = 8;

const QColor RunColors[] = {
    QColor(0x1f, 0x5f, 0xbf), QColor(0x2c, 0x9c, 0x3a), QColor(0xd0, 0x7a, 0x00),
    QColor(0x80, 0x3c, 0xb0), QColor(0x00, 0x8b, 0x8b), QColor(0x8b, 0x45, 0x13),
};
const QColor FailureColor(0xd0, 0x10, 0x10);
// A plot whose pixel spans this much time or more is drawn again for the
// records appended to a followed file at most once a pixel's time.
constexpr double GrowthPixelMs = 10'000;
// A log read in the background waits this long at most for the window's
// first paint: a worker that reads meanwhile slows that paint down.
constexpr std::chrono::milliseconds FirstPaintHold(200);
// What a window manager's frame and title bar take, about.
const QSize FrameRoom(16, 48);
// The smallest plot area the chart keeps.
const QSize MinPlotSize(160, 100);

} // namespace

TPlotForm::TPlotForm(const QString& path, QWidget* owner) : TPlotForm(QStringList{path}, owner) {}

TPlotForm::TPlotForm(const QStringList& paths, QWidget* owner) : QWidget(owner) {
    QStringList names;
    QStringList shown;
    for (const QString& path : paths.isEmpty() ? QStringList{QStringLiteral("temp.log")} : paths) {
        const QString absolute =
            path == Plot::StdinPath ? path : QFileInfo(path).absoluteFilePath();
        Files.push_back(new Plot::TLogFile(absolute, Plot::SystemDateOrder(), this));
        names.append(Plot::LogName(absolute));
        shown.append(QDir::toNativeSeparators(absolute));
    }
    File = Files.front();
    // Logs of the same name (temp.log of two ovens) go by their folder too.
    const QStringList given = names;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (given.count(given[i]) > 1 && Files[i]->Path() != Plot::StdinPath)
            names[i] =
                QFileInfo(QFileInfo(Files[i]->Path()).absolutePath()).fileName() + u'/' + names[i];
    Names = names;
    setWindowTitle(QStringLiteral("Wykres temperatury HV5 - ") + shown.join(QStringLiteral(", ")));
    setWindowIcon(Plot::IconFromSvg(QStringLiteral(":/plot/hv5plot.svg")));

    auto* label = new QLabel(QStringLiteral("Przebieg:"), this);
    RunCmb = new QComboBox(this);
    RunCmb->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    RunCmb->setProperty("hint", QStringLiteral("Przebieg|Wybiera przebieg pokazany na wykresie."));
    AllBtn = new QPushButton(QString::fromUtf8("Całość"), this);
    AllBtn->setProperty("hint", QString::fromUtf8("Całość|Pokazuje cały czas zapisu."));

    View = new TLogChartView(this);
    View->setProperty("hint", QString::fromUtf8("Wykres|Kółko: powiększa. Przeciąganie: wybiera "
                                                "odcinek. Shift+przeciąganie: przesuwa. Home: "
                                                "całość."));
    View->setLocale(QLocale());
    View->setAutoAddPlottableToLegend(false);
    View->plotLayout()->insertRow(0);
    Title = new QCPTextElement(View, names.join(QStringLiteral(", ")),
                               QFont(font().family(), font().pointSize() + 1, QFont::Bold));
    View->plotLayout()->addElement(0, 0, Title);
    // The legend below the plot, in a row of its own.
    auto* legendRow = new QCPLayoutGrid();
    View->plotLayout()->addElement(2, 0, legendRow);
    legendRow->setMargins(QMargins(5, 0, 5, 5));
    legendRow->addElement(0, 0, View->legend);
    // The rest of the row: an empty legend would otherwise hold the whole
    // column, the plot with it, to its own few pixels of width.
    legendRow->addElement(0, 1, new QCPLayoutElement(View));
    legendRow->setColumnStretchFactor(0, 0.001);
    View->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    View->legend->setBorderPen(Qt::NoPen);
    View->plotLayout()->setRowStretchFactor(2, 0.001);
    View->plotLayout()->setRowStretchFactor(0, 0.001);

    // However little room the window leaves, a plot that can be read (an
    // empty log's included), not a strip with its ticks on top of each other.
    View->axisRect()->setMinimumSize(MinPlotSize);

    Ticker = new Plot::TTimeTicker();
    View->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(Ticker));
    View->xAxis->setLabel(QStringLiteral("Czas"));
    View->yAxis->setLabel(QStringLiteral("Temperatura [st C]"));
    View->yAxis->setNumberFormat(QStringLiteral("f"));
    View->yAxis->setNumberPrecision(1);
    for (QCPAxis* axis : {View->xAxis, View->yAxis})
        axis->grid()->setPen(QPen(QColor(0xd8, 0xd8, 0xd8), 0, Qt::DotLine));

    Failures = View->addGraph();
    Failures->setName(QStringLiteral("Brak odczytu (+INF)"));
    Failures->setLineStyle(QCPGraph::lsNone);
    Failures->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssTriangle, FailureColor, FailureColor, 9));
    Failures->setPen(QPen(FailureColor));

    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(true);
    // The counts in a box of their own, which gives way to a hint too long
    // to stand beside it (a large scale factor, a narrow window).
    Counts = new QWidget(this);
    auto* counts = new QHBoxLayout(Counts);
    counts->setContentsMargins(0, 0, 0, 0);
    CountLabel = new QLabel(Counts);
    SkippedLabel = new QLabel(Counts);
    SkippedLabel->hide();
    counts->addWidget(SkippedLabel);
    counts->addWidget(CountLabel);
    StatusBar->addPermanentWidget(Counts);
    connect(StatusBar, &QStatusBar::messageChanged, this, [this] { FitStatusBar(); });

    Tools = new QToolBar(this);
    Tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ExportAct = Tools->addAction(QString::fromUtf8("Eksportuj widok…"));
    ExportAct->setShortcut(QKeySequence::Save);
    ExportAct->setProperty(
        "hint", QString::fromUtf8("Eksportuj widok|Zapisuje wykres (PNG, SVG, PDF) albo odczyty "
                                  "(CSV) z widocznego odcinka."));
    PrintAct = Tools->addAction(QString::fromUtf8("Drukuj…"));
    PrintAct->setShortcut(QKeySequence::Print);
    PrintAct->setProperty("hint",
                          QString::fromUtf8("Drukuj|Drukuje wykres z liczbami przebiegów."));
    CopyAct = Tools->addAction(QStringLiteral("Kopiuj"));
    CopyAct->setShortcut(QKeySequence::Copy);
    CopyAct->setProperty("hint", QString::fromUtf8("Kopiuj|Kopiuje wykres jako obraz do schowka."));
    for (QAction* action : {ExportAct, PrintAct, CopyAct})
        action->setShortcutContext(Qt::WindowShortcut);
    connect(ExportAct, &QAction::triggered, this, &TPlotForm::ExportViewDialog);
    connect(PrintAct, &QAction::triggered, this, &TPlotForm::PrintDialog);
    connect(CopyAct, &QAction::triggered, this, &TPlotForm::CopyChart);

    BandChk = new QCheckBox(QStringLiteral("Pasmo:"), this);
    BandChk->setProperty("hint", QString::fromUtf8("Pasmo|Liczy czas w paśmie temperatur i "
                                                   "najdłuższy czas poza nim."));
    BandLowEdit = new QDoubleSpinBox(this);
    BandHighEdit = new QDoubleSpinBox(this);
    for (QDoubleSpinBox* edit : {BandLowEdit, BandHighEdit}) {
        edit->setDecimals(1);
        edit->setRange(-100.0, 2000.0);
        edit->setSingleStep(0.5);
        edit->setSuffix(QStringLiteral(" st C"));
        edit->setEnabled(false);
        edit->setValue(edit == BandLowEdit ? 20.0 : 30.0);
        connect(edit, &QDoubleSpinBox::valueChanged, this, &TPlotForm::BandEdited);
    }
    connect(BandChk, &QCheckBox::toggled, this, &TPlotForm::BandEdited);

    FiguresTable = new QTableWidget(this);
    FiguresTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FiguresTable->setSelectionMode(QAbstractItemView::NoSelection);
    FiguresTable->setFocusPolicy(Qt::NoFocus);
    FiguresTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    FiguresTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    FiguresTable->setProperty(
        "hint", QString::fromUtf8("Liczby|Liczby przebiegów z widocznego odcinka czasu."));

    auto* bar = new QHBoxLayout();
    bar->addWidget(label);
    bar->addWidget(RunCmb);
    bar->addWidget(AllBtn);
    bar->addSpacing(12);
    bar->addWidget(BandChk);
    bar->addWidget(BandLowEdit);
    bar->addWidget(new QLabel(QString::fromUtf8("–"), this));
    bar->addWidget(BandHighEdit);
    bar->addStretch(1);
    bar->addWidget(Tools);
    auto* split = new QHBoxLayout();
    split->setContentsMargins(0, 0, 0, 0);
    split->addWidget(View, 1);
    split->addWidget(FiguresTable);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(bar);
    layout->addLayout(split, 1);
    layout->addWidget(StatusBar);

    // Spans of segments and the band under the lines, over the grid.
    View->addLayer(QStringLiteral("spans"), View->layer(QStringLiteral("main")),
                   QCustomPlot::limBelow);
    BandRect = new QCPItemRect(View);
    BandRect->setLayer(QStringLiteral("spans"));
    BandRect->topLeft->setTypeX(QCPItemPosition::ptAxisRectRatio);
    BandRect->bottomRight->setTypeX(QCPItemPosition::ptAxisRectRatio);
    BandRect->setPen(QPen(QColor(0x2c, 0x9c, 0x3a, 0x80), 0, Qt::DashLine));
    BandRect->setBrush(QColor(0x2c, 0x9c, 0x3a, 0x22));
    BandRect->setClipToAxisRect(true);
    BandRect->setVisible(false);

    RedrawTimer = new QTimer(this);
    RedrawTimer->setSingleShot(true);
    RedrawTimer->setInterval(0);
    connect(RedrawTimer, &QTimer::timeout, this, &TPlotForm::Redraw);
    GrowthTimer = new QTimer(this);
    GrowthTimer->setSingleShot(true);
    connect(GrowthTimer, &QTimer::timeout, this, &TPlotForm::ScheduleRedraw);
    connect(View, &TLogChartView::Zoom, this, &TPlotForm::ZoomAt);
    connect(View, &TLogChartView::Pan, this, [this](double dx) {
        const double perPixel = (To - From) / std::max(1, View->PlotArea().width());
        SetSpan(From + dx * perPixel, To + dx * perPixel);
    });
    connect(View, &TLogChartView::ShowAll, this, &TPlotForm::ShowAllTime);
    connect(View, &TLogChartView::ShowSpan, this, &TPlotForm::SetSpan);
    connect(View, &TLogChartView::Pointed, this, &TPlotForm::ShowPointed);
    // The lines are thinned to the plot's width, the ticks spaced by it.
    connect(View, &TLogChartView::Resized, this, &TPlotForm::ApplySpan);
    connect(View, &TLogChartView::Resized, this, &TPlotForm::FitStatusBar);
    connect(AllBtn, &QPushButton::clicked, this, &TPlotForm::ShowAllTime);
    connect(RunCmb, &QComboBox::activated, this,
            [this](int item) { ShowRun(RunCmb->itemData(item).toInt()); });
    for (Plot::TLogFile* file : Files) {
        connect(file, &Plot::TLogFile::Changed, this, &TPlotForm::FileChanged);
        connect(file, &Plot::TLogFile::Progress, this, [this](qint64 read, qint64 total) {
            const qint64 percent = total > 0 ? read * 100 / total : 0;
            CountLabel->setText(QStringLiteral("Wczytywanie pliku: ") +
                                QLocale().toString(percent) + QStringLiteral(" %"));
        });
        connect(file, &Plot::TLogFile::Loaded, this, [this](bool) {
            if (Loading > 0 && --Loading > 0)
                return;
            if (PendingRun >= 0 && PendingRun < static_cast<int>(Lines.size()))
                ShowRun(PendingRun);
            PendingRun = -1;
            ShowCounts();
        });
    }
    Vcl::SetHintHandler([this](const QString& hint) {
        if (hint.isEmpty())
            StatusBar->clearMessage();
        else
            StatusBar->showMessage(hint);
    });
    // As large as the chart reads well, and no larger than the screen's
    // free area, frame and title bar included, at any scale factor.
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize room = on ? on->availableGeometry().size() - FrameRoom : QSize(960, 600);
    resize(QSize(1180, 640).boundedTo(room).expandedTo(QSize(320, 240)));
    Vcl::KeepOnScreen(this);
}

bool TPlotForm::Open() {
    bool read = true;
    for (Plot::TLogFile* file : Files)
        read = file->Load() && read;
    Rebuild();
    ShowAllTime();
    RememberSpan();
    ShowCounts();
    return read;
}

void TPlotForm::OpenInBackground(int run) {
    PendingRun = run;
    Rebuild();
    ShowAllTime();
    Loading = Files.size();
    for (Plot::TLogFile* file : Files) {
        file->LoadInBackground(FirstPaintHold);
        // Queued: the reading starts once the window's first frame is out,
        // not while the rest of it is painted (on one core it would compete).
        connect(View, &TLogChartView::FirstPainted, file, &Plot::TLogFile::StartReading,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    CountLabel->setText(QStringLiteral("Wczytywanie pliku..."));
}

void TPlotForm::Follow() {
    for (Plot::TLogFile* file : Files)
        file->Follow();
}

const Plot::TRun& TPlotForm::RunOf(const TRunLine& line) const {
    return Files[line.FileIndex]->Runs()[line.Run];
}

QString TPlotForm::LineTitle(const TRunLine& line) const {
    QString title = Plot::RunTitle(line.Run, RunOf(line));
    // hv5ctl's CSV of several controllers: a run per address.
    if (const Plot::TRunExtras* extras = Files[line.FileIndex]->Parser().ExtrasOf(line.Run);
        extras != nullptr && !extras->Address.isEmpty())
        title += QStringLiteral(", adres ") + extras->Address;
    return Files.size() > 1
               ? Names[static_cast<qsizetype>(line.FileIndex)] + QStringLiteral(": ") + title
               : title;
}

std::size_t TPlotForm::RunCount() const {
    std::size_t runs = 0;
    for (const Plot::TLogFile* file : Files)
        runs += file->Runs().size();
    return runs;
}

bool TPlotForm::ShownSpan(double& fromMs, double& toMs) const {
    if (Shown >= 0 && static_cast<std::size_t>(Shown) < Lines.size()) {
        const TRunLine& line = Lines[Shown];
        return Plot::DataSpan(Files[line.FileIndex]->Runs(), static_cast<int>(line.Run), fromMs,
                              toMs);
    }
    bool any = false;
    for (const Plot::TLogFile* file : Files) {
        double from;
        double to;
        if (!Plot::DataSpan(file->Runs(), -1, from, to))
            continue;
        fromMs = any ? std::min(fromMs, from) : from;
        toMs = any ? std::max(toMs, to) : to;
        any = true;
    }
    return any;
}

QCPCurve* TPlotForm::NewLine(TRunLine& run, const QString& name) {
    auto* curve = new QCPCurve(View->xAxis, View->yAxis);
    QPen pen(run.Color);
    pen.setWidthF(1.0);
    curve->setPen(pen);
    curve->setName(name);
    if (run.Named)
        curve->addToLegend();
    run.Curve = curve;
    return curve;
}

void TPlotForm::RemoveLines() {
    // From the end: each removal from the middle of the plot's list would
    // move all behind it, and a log of years holds thousands of runs.
    for (int i = View->plottableCount() - 1; i >= 0; --i)
        if (View->plottable(i) != Failures)
            View->removePlottable(i);
    Lines.clear();
}

void TPlotForm::Rebuild() {
    RemoveLines();
    std::size_t listed = 0;
    for (std::size_t f = 0; f < Files.size(); ++f) {
        const std::vector<Plot::TRun>& runs = Files[f]->Runs();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            TRunLine line;
            line.FileIndex = f;
            line.Run = i;
            line.Listed = Plot::RunListed(runs[i]);
            listed += line.Listed ? 1 : 0;
            Lines.push_back(line);
        }
    }
    if (Shown >= static_cast<int>(Lines.size()) || (Shown >= 0 && !Lines[Shown].Listed))
        Shown = -1;

    RunCmb->clear();
    RunCmb->addItem(QStringLiteral("Wszystkie przebiegi"), -1);
    for (std::size_t i = 0; i < Lines.size(); ++i)
        if (Lines[i].Listed)
            RunCmb->addItem(LineTitle(Lines[i]), static_cast<int>(i));
    RunCmb->setCurrentIndex(std::max(0, RunCmb->findData(Shown)));

    // One file: a colour and a legend entry per run, while few. Several:
    // a colour per file, and its first run's line named after it.
    LegendRuns = Files.size() == 1 && listed <= MaxLegendRuns;
    std::size_t color = 0;
    std::size_t namedFile = Files.size();
    for (TRunLine& line : Lines) {
        if (!line.Listed)
            continue;
        // A run's line is made when it first comes into view.
        if (Files.size() == 1) {
            line.Color = RunColors[color++ % std::size(RunColors)];
            line.Named = LegendRuns;
        } else {
            line.Color = RunColors[line.FileIndex % std::size(RunColors)];
            line.Named = namedFile != line.FileIndex;
            namedFile = line.FileIndex;
        }
    }
    Failures->data()->clear();
    ScheduleRedraw();
}

void TPlotForm::SetVisible(TRunLine& run, bool visible) {
    run.Visible = visible;
    if (!run.Curve)
        return;
    run.Curve->setVisible(visible);
    if (run.Named && visible)
        run.Curve->addToLegend();
    else
        run.Curve->removeFromLegend();
}

void TPlotForm::SetLine(TRunLine& run, const Plot::TTrace& trace, bool points) {
    // One curve per run, its segments parted by a point of NaN, where
    // QCustomPlot breaks the line.
    QVector<QCPCurveData> data;
    data.reserve(static_cast<qsizetype>(trace.Points() + trace.Segments.size()));
    constexpr double Gap = std::numeric_limits<double>::quiet_NaN();
    for (const QList<QPointF>& segment : trace.Segments) {
        if (!data.isEmpty())
            data.append(QCPCurveData(data.size(), Gap, Gap));
        for (const QPointF& point : segment)
            data.append(QCPCurveData(data.size(), point.x(), point.y()));
    }
    run.Curve->data()->set(data, true);
    run.Points = static_cast<qsizetype>(trace.Points());
    run.Curve->setScatterStyle(points ? QCPScatterStyle(QCPScatterStyle::ssDisc, 4)
                                      : QCPScatterStyle(QCPScatterStyle::ssNone));
}

void TPlotForm::ScheduleRedraw() {
    if (!RedrawTimer->isActive())
        RedrawTimer->start();
}

void TPlotForm::ScheduleGrowthRedraw() {
    // Where a pixel of the plot spans many readings, a record or two more
    // seldom moves the line by a pixel: the chart is drawn again once the
    // time of a pixel has passed (at most every half minute), not on every
    // record, which keeps following a year's log cheap.
    const double pixelMs = (To - From) / std::max(View->width(), 100);
    if (pixelMs < GrowthPixelMs) {
        ScheduleRedraw();
        return;
    }
    if (!GrowthTimer->isActive() && !RedrawTimer->isActive())
        GrowthTimer->start(static_cast<int>(std::min(pixelMs, 30'000.0)));
}

void TPlotForm::Redraw() {
    RedrawTimer->stop();
    GrowthTimer->stop();
    // Thinned to the widget's width, which the plot's falls short of by its
    // margins only: the plot is laid out anew when it is drawn.
    const int columns = std::max(View->width(), 100);
    QVector<double> failedAt;
    bool anyY = false;
    double minY = 0;
    double maxY = 0;
    std::size_t points = 0;
    std::vector<Plot::TTrace> traces(Lines.size());
    for (std::size_t i = 0; i < traces.size(); ++i) {
        TRunLine& line = Lines[i];
        if (!line.Listed)
            continue;
        const bool shown = Shown < 0 || static_cast<std::size_t>(Shown) == i;
        if (shown != line.Visible)
            SetVisible(line, shown);
        if (!shown)
            continue;
        traces[i] = Plot::TraceRun(RunOf(line), From, To, columns);
        points += traces[i].Points();
        for (const QPointF& mark : traces[i].Failures)
            failedAt.append(mark.x());
        if (!traces[i].Empty) {
            minY = anyY ? std::min(minY, traces[i].MinY) : traces[i].MinY;
            maxY = anyY ? std::max(maxY, traces[i].MaxY) : traces[i].MaxY;
            anyY = true;
        }
    }
    Markers = points > 0 && points * PixelsPerMarker < static_cast<std::size_t>(columns);
    for (std::size_t i = 0; i < traces.size(); ++i) {
        TRunLine& line = Lines[i];
        if (!line.Listed || !line.Visible || (!line.Curve && traces[i].Segments.empty()))
            continue;
        if (!line.Curve)
            NewLine(line, Files.size() > 1 ? Names[static_cast<qsizetype>(line.FileIndex)]
                                           : LineTitle(line));
        SetLine(line, traces[i], Markers);
    }
    DrawExtras(minY, maxY, anyY);
    if (!anyY) {
        minY = 0;
        maxY = 30;
    }
    SetValueRange(minY, maxY);
    // Marks of failed readings stand in a row along the bottom of the plot,
    // so that they do not hide the break in the line.
    const double bottom = LowY + (HighY - LowY) * 0.02;
    Failures->setData(failedAt, QVector<double>(failedAt.size(), bottom));
    bool anyFailed = false;
    for (const Plot::TLogFile* file : Files)
        for (const Plot::TRun& run : file->Runs())
            anyFailed = anyFailed || run.Failed > 0;
    if (anyFailed)
        Failures->addToLegend();
    else
        Failures->removeFromLegend();
    View->legend->setVisible(View->legend->itemCount() > 0);
    FitLegend();
    ShowFigures();
    View->replot(QCustomPlot::rpQueuedReplot);
}

void TPlotForm::FitStatusBar() {
    const QString message = StatusBar->currentMessage();
    if (message.isEmpty()) {
        Counts->show();
        return;
    }
    // The message's own room: the bar less its margins and the size grip.
    const int text = StatusBar->fontMetrics().horizontalAdvance(message) + 24;
    const int beside = StatusBar->width() - Counts->sizeHint().width() - 24;
    Counts->setVisible(text <= beside);
}

void TPlotForm::FitLegend() {
    // As many entries in a row as fit the chart's width, whole; the rest in
    // rows below (at a large scale factor six runs need two or three).
    QCPLegend* legend = View->legend;
    int widest = 0;
    // A wrapped legend counts its empty cells among its items.
    for (int i = 0; i < legend->itemCount(); ++i)
        if (const QCPAbstractLegendItem* item = legend->item(i))
            widest = std::max(widest, item->minimumOuterSizeHint().width());
    const int room = View->width() - 10 - legend->margins().left() - legend->margins().right();
    const int perRow =
        widest > 0
            ? std::max(1, (room + legend->columnSpacing()) / (widest + legend->columnSpacing()))
            : 1;
    if (legend->wrap() != perRow || legend->columnCount() > perRow) {
        legend->setWrap(perRow);
        // Puts the entries there already into the new rows.
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
    }
}

void TPlotForm::SetValueRange(double minY, double maxY) {
    // A little room above and below, and at least a degree of height.
    double margin = (maxY - minY) * 0.05;
    if (maxY - minY < 1.0)
        margin = (1.0 - (maxY - minY)) / 2;
    LowY = minY - margin;
    HighY = maxY + margin;
    View->yAxis->setRange(LowY, HighY);
}

void TPlotForm::ShowCounts() {
    std::size_t listed = 0;
    std::size_t failed = 0;
    std::size_t readings = 0;
    std::size_t skipped = 0;
    for (const Plot::TLogFile* file : Files) {
        for (const Plot::TRun& run : file->Runs()) {
            listed += Plot::RunListed(run) ? 1 : 0;
            failed += run.Failed;
        }
        readings += file->Parser().Readings();
        skipped += file->Parser().Skipped();
    }
    QString counts = Plot::Counted(listed, "przebieg", "przebiegi", "przebiegów") +
                     QStringLiteral(", ") +
                     Plot::Counted(readings, "odczyt", "odczyty", "odczytów");
    if (failed > 0)
        counts +=
            QStringLiteral(" (") + Plot::Counted(failed, "błędny", "błędne", "błędnych") + u')';
    for (const Plot::TLogFile* file : Files) {
        if (!file->Exists()) {
            counts = QStringLiteral("Brak pliku ") + Plot::LogName(file->Path());
            break;
        }
        if (!file->ErrorText().isEmpty()) {
            counts = QString::fromUtf8("Nie można czytać pliku: ") + file->ErrorText();
            break;
        }
    }
    CountLabel->setText(counts);
    SkippedLabel->setText(Plot::SkippedText(skipped));
    SkippedLabel->setVisible(skipped > 0);
}

void TPlotForm::ShowPointed(QPointF pos) {
    // The reading drawn nearest the pointer, within a few pixels.
    constexpr double Reach = 8.0;
    double best = Reach * Reach;
    QPointF found;
    bool any = false;
    for (const TRunLine& line : Lines) {
        if (!line.Curve || !line.Visible)
            continue;
        for (const QCPCurveData& point : *line.Curve->data()) {
            if (std::isnan(point.key))
                continue;
            const double dx = View->xAxis->coordToPixel(point.key) - pos.x();
            const double dy = View->yAxis->coordToPixel(point.value) - pos.y();
            if (dx * dx + dy * dy <= best) {
                best = dx * dx + dy * dy;
                found = QPointF(point.key, point.value);
                any = true;
            }
        }
    }
    if (!any)
        return;
    StatusBar->showMessage(Plot::MomentText(static_cast<qint64>(found.x()), "dd.MM.yyyy HH:mm:ss") +
                           QStringLiteral("   ") + Plot::TemperatureText(found.y()) +
                           QStringLiteral(" st C"));
}

qsizetype TPlotForm::DrawnPoints() const {
    qsizetype points = 0;
    for (const TRunLine& line : Lines)
        if (line.Curve && line.Visible)
            points += line.Points;
    return points;
}

qsizetype TPlotForm::DrawnFailures() const {
    return Failures->dataCount();
}
