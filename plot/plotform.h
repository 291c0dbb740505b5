// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart window of hv5plot: temp.log's runs on a wall-clock axis, one
// line per run, a picker of runs, zoom and pan, and the file followed while
// a logging program appends to it. GUI thread only.
#include "plot/logfile.h"
#include "plot/trace.h"

#include <QChartView>
#include <QSet>
#include <QWidget>

#include <vector>

class QAbstractSeries;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QStatusBar;
class QTimer;
class QValueAxis;

// The chart: the wheel zooms the time axis around the pointer, a drag zooms
// into the span it marks, a drag with Shift or the middle button pans, the
// right button zooms out, Home (or a double click) shows everything.
class TLogChartView : public QChartView {
    Q_OBJECT
public:
    TLogChartView(QChart* chart, QWidget* parent);

signals:
    // factor < 1 zooms in; atMs is the moment under the pointer.
    void Zoom(double atMs, double factor);
    // By pixels: a positive dx moves the view towards later times.
    void Pan(double dx);
    void ShowAll();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Panning = false;
    double PanFrom = 0;
};

class TPlotForm : public QWidget {
    Q_OBJECT
public:
    explicit TPlotForm(const QString& path, QWidget* owner = nullptr);

    // Reads the file and shows all of it. False when it cannot be read; the
    // window says so and shows the file once it can be read.
    bool Open();
    // Follows the file from now on.
    void Follow();

    // -1: every run; else the index of a run in File->Runs().
    void ShowRun(int run);
    int ShownRun() const { return Shown; }
    // The whole time of the runs shown.
    void ShowAllTime();
    // The span of the time axis, in milliseconds since the epoch.
    void SetSpan(double fromMs, double toMs);
    double FromMs() const { return From; }
    double ToMs() const { return To; }
    void ZoomAt(double atMs, double factor);

    // The picture of the chart alone, at size, as PNG or SVG by the file's
    // ending. False when it cannot be written; error then says why, in
    // English (the command line's language).
    bool ExportPicture(const QString& path, QSize size, QString& error);

    // Points drawn now, over all lines, and marks of failed readings.
    qsizetype DrawnPoints() const;
    qsizetype DrawnFailures() const;

    Plot::TLogFile* File;
    QComboBox* RunCmb;
    QPushButton* AllBtn;
    TLogChartView* View;
    QChart* Chart;
    QStatusBar* StatusBar;
    QLabel* CountLabel;
    QLabel* SkippedLabel;

private:
    struct TRunLines {
        std::vector<QLineSeries*> Lines;
        QColor Color;
        bool Listed = false;
        bool Visible = true;
    };

    void FileChanged(bool reloaded);
    void Rebuild();
    void Redraw();
    void ScheduleRedraw();
    void ShowCounts();
    QLineSeries* NewLine(TRunLines& run, bool named, const QString& name);
    bool RunListed(std::size_t index) const;
    QString RunTitle(std::size_t index) const;
    // The first and last moment of the runs shown; false if there is none.
    bool DataSpan(double& fromMs, double& toMs) const;
    void ApplySpan();
    void ShowPointed(const QPointF& point, bool state);
    // The span of the data shown, as it was before the file changed.
    void RememberSpan();

    QDateTimeAxis* AxisX;
    QValueAxis* AxisY;
    QScatterSeries* Failures;
    std::vector<TRunLines> Lines;
    int Shown = -1;
    double From = 0;
    double To = 0;
    bool HadData = false;
    bool LegendRuns = true;
    // The first line of each run, whose marker the legend shows.
    QSet<QAbstractSeries*> Named;
    bool MarkersChanged = false;
    bool FailuresInLegend = true;
    // The temperatures last asked of the axis, before its nice numbers.
    double LowY = 0;
    double HighY = 0;
    double KnownFrom = 0;
    double KnownTo = 0;
    QTimer* RedrawTimer;
};

// "Pominięto 1 wiersz", "... 3 wiersze", "... 5 wierszy".
QString SkippedText(std::size_t lines);
