// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart window of hv5plot: temp.log's runs on a wall-clock axis, one
// line per run (broken at failed readings), a picker of runs, zoom and pan,
// and the file followed while a logging program appends to it. GUI thread
// only. The window is built and drawn in plotform.cpp; the span shown
// (zoom, pan, following the end) and the export in plotspan.cpp.
#include "plot/chartview.h"
#include "plot/csvexport.h"
#include "plot/logfile.h"
#include "plot/runstats.h"
#include "plot/trace.h"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QPrinter;
class QTableWidget;
class QToolBar;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

class TPlotForm : public QWidget {
    Q_OBJECT
public:
    explicit TPlotForm(const QString& path, QWidget* owner = nullptr);
    // Several logs in one chart, each in its own colour with a legend entry
    // named after its file.
    explicit TPlotForm(const QStringList& paths, QWidget* owner = nullptr);

    // Reads the file and shows all of it. False when it cannot be read; the
    // window says so and shows the file once it can be read.
    bool Open();
    // Shows the window's parts at once and reads the file in the
    // background, its progress in the status bar; then shows all of it, or
    // run (an index in File->Runs()) when the file has that run.
    void OpenInBackground(int run = -1);
    // Follows the file from now on.
    void Follow();

    // -1: every run; else the index of a run counted over the files' runs
    // in their order (with one file, the index in File->Runs()).
    void ShowRun(int run);
    int ShownRun() const { return Shown; }
    // The whole time of the runs shown, from the first reading to the last
    // with a small margin.
    void ShowAllTime();
    // The span of the time axis, in milliseconds since the epoch.
    void SetSpan(double fromMs, double toMs);
    double FromMs() const { return From; }
    double ToMs() const { return To; }
    void ZoomAt(double atMs, double factor);

    // The picture of the chart alone, at size, as PNG, SVG or PDF by the
    // file's ending. False when it cannot be written; error then says why,
    // in English (the command line's language).
    // Written as Plot::WriteExport writes ("-.png": standard output).
    bool ExportPicture(const QString& path, QSize size, QString& error);
    // The picture alone as bytes of format "png", "svg" or "pdf", drawn as
    // ExportPicture draws it; false for another format or when it fails.
    bool PictureBytes(const QString& format, QSize size, QByteArray& bytes);

    // What the window shows, kept: the picture (png, svg or pdf by the file's
    // ending) at size, or the window's when size is empty; or the readings
    // of the runs shown within the span shown as CSV in style, or as an
    // .xlsx workbook with their figures. False when it cannot be written;
    // error then says why (in Polish).
    bool ExportView(const QString& path, QSize size, Plot::TCsvStyle style, QString& error);
    // A landscape page: the files' names, the span, the chart and the figures.
    void PrintTo(QPrinter& printer);
    // The chart as a picture on the clipboard.
    void CopyChart();

    // The band of temperatures drawn and counted; none: no band.
    void SetBand(const std::optional<Plot::TBand>& band);
    const std::optional<Plot::TBand>& Band() const { return ShownBand; }
    // The figures of each run shown with readings in the span shown, and
    // last those of all of them (titled "Razem").
    struct TFiguresRow {
        QString Title;
        Plot::TFigures Figures;
    };
    std::vector<TFiguresRow> ShownFigures() const;

    // Points drawn now, over all lines, and marks of failed readings.
    qsizetype DrawnPoints() const;
    qsizetype DrawnFailures() const;
    // Whether the lines show a marker on every point.
    bool MarkersShown() const { return Markers; }

    // The logs, in the order given; File is the first.
    std::vector<Plot::TLogFile*> Files;
    Plot::TLogFile* File;
    QComboBox* RunCmb;
    QPushButton* AllBtn;
    TLogChartView* View;
    QStatusBar* StatusBar;
    QLabel* CountLabel;
    QLabel* SkippedLabel;
    // The box of CountLabel and SkippedLabel, hidden while a message too
    // long to stand beside it is shown.
    QWidget* Counts;
    QToolBar* Tools;
    QAction* ExportAct;
    QAction* PrintAct;
    QAction* CopyAct;
    QCheckBox* BandChk;
    QDoubleSpinBox* BandLowEdit;
    QDoubleSpinBox* BandHighEdit;
    // The figures beside the chart: one row per figure, a column for all
    // runs shown and one for each of a few.
    QTableWidget* FiguresTable;
    // Set temperature lines and segment spans drawn now.
    qsizetype DrawnSetpointLines() const;
    qsizetype DrawnSegments() const { return SegmentItems.size(); }

private:
    struct TRunLine {
        std::size_t FileIndex = 0;
        std::size_t Run = 0;
        QCPCurve* Curve = nullptr;
        // The set temperature, where the log has it.
        QCPGraph* Setpoint = nullptr;
        QColor Color;
        bool Listed = false;
        // In the legend.
        bool Named = false;
        bool Visible = true;
        qsizetype Points = 0;
    };

    void FileChanged(bool reloaded);
    const Plot::TRun& RunOf(const TRunLine& line) const;
    QString LineTitle(const TRunLine& line) const;
    std::size_t RunCount() const;
    // The first and last moment of the runs shown; false if there is none.
    bool ShownSpan(double& fromMs, double& toMs) const;
    void Rebuild();
    void RemoveLines();
    void Redraw();
    void ScheduleRedraw();
    // For records appended to a followed file.
    void ScheduleGrowthRedraw();
    void ShowCounts();
    QCPCurve* NewLine(TRunLine& run, const QString& name);
    void SetLine(TRunLine& run, const Plot::TTrace& trace, bool points);
    void SetVisible(TRunLine& run, bool visible);
    void SetValueRange(double minY, double maxY);
    // Wraps the legend's entries into rows that fit the chart's width.
    void FitLegend();
    // Gives the status bar's message the whole bar when it does not fit
    // beside the counts.
    void FitStatusBar();
    void ApplySpan();
    void ShowPointed(QPointF pos);
    // The span of the data shown, as it was before the file changed.
    void RememberSpan();
    void ExportViewDialog();
    // The runs shown, as an export writes them; extras: whether one of their
    // logs has a set temperature or segments.
    std::vector<Plot::TCsvRun> ShownRuns(bool& extras) const;
    void PrintDialog();
    void BandEdited();
    void ShowFigures();
    // The set temperature and the segments of the runs shown, for the span;
    // the range of temperatures grows to the set temperatures drawn.
    void DrawExtras(double& minY, double& maxY, bool& anyY);
    // Draws the picture of the chart as it stands, at size.
    bool RenderPicture(const QString& format, QSize size, QByteArray& bytes);
    QString SpanText() const;

    QCPGraph* Failures;
    Plot::TTimeTicker* Ticker;
    QCPTextElement* Title;
    // The names the logs go by in the picker and the legend.
    QStringList Names;
    std::vector<TRunLine> Lines;
    int Shown = -1;
    double From = 0;
    double To = 0;
    bool HadData = false;
    bool LegendRuns = true;
    bool Markers = false;
    // The temperatures last asked of the axis.
    double LowY = 0;
    double HighY = 0;
    double KnownFrom = 0;
    double KnownTo = 0;
    QTimer* RedrawTimer;
    QTimer* GrowthTimer;
    int PendingRun = -1;
    std::size_t Loading = 0;
    std::optional<Plot::TBand> ShownBand;
    QCPItemRect* BandRect;
    QList<QCPAbstractItem*> SegmentItems;
    bool SetpointNamed = false;
};
