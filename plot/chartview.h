// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart widget of hv5plot on QCustomPlot: keys are milliseconds since
// the epoch, values degrees. It turns the mouse and the keys into requests
// for another span of time; the window decides what that span is. GUI
// thread only.
#include <qcustomplot.h>

#include <QString>

class QRubberBand;

namespace Plot {

// Time ticks at round steps (1, 2, 5, 10, 15, 30 s or min, 1, 2, 3, 6, 12 h,
// days, weeks, months, years), days and longer starting at local midnight.
class TTimeTicker : public QCPAxisTicker {
public:
    // The most ticks the axis takes, from its length.
    int MaxTicks = 7;
    // The labels' QDateTime format.
    QString Format = QStringLiteral("HH:mm");

protected:
    double getTickStep(const QCPRange& range) override;
    int getSubTickCount(double tickStep) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override;
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
};

} // namespace Plot

// The wheel zooms the time axis around the pointer, a drag zooms into the
// span it marks, a drag with Shift or the middle button pans, the right
// button zooms out, Home (or a double click) shows everything.
class TLogChartView : public QCustomPlot {
    Q_OBJECT
public:
    // The chart is drawn first after the widget's first paint: that paint
    // shows the window at once, the plot's background only, and the axes,
    // legend and lines (fonts laid out, paint buffers made) follow on the
    // next pass of the event loop. Replots asked for before are held.
    explicit TLogChartView(QWidget* parent);

    // Ends the hold at once (a picture drawn without a paint on screen).
    void DrawFromNow();

    // The moment under x, a pixel of the widget.
    double MomentAt(double x) const;
    // The plot's rectangle within the widget, laid out for the widget's
    // size now.
    QRect PlotArea();

signals:
    // factor < 1 zooms in; atMs is the moment under the pointer.
    void Zoom(double atMs, double factor);
    // By pixels: a positive dx moves the view towards later times.
    void Pan(double dx);
    void ShowAll();
    void ShowSpan(double fromMs, double toMs);
    // The pointer rests at pos with no button held.
    void Pointed(QPointF pos);
    // The widget took another size.
    void Resized();
    // The widget's first paint is over; the chart is drawn next.
    void FirstPainted();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Held = true;
    bool Panning = false;
    double PanFrom = 0;
    QRubberBand* Band;
    bool Marking = false;
    int MarkFrom = 0;
};
