// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the chart draws of one run over a span of time: the lines between
// readings, broken at every failed reading, thinned to what a plot of a
// given width in pixels can show, and the marks of the failed readings.
#include "templog/templog.h"

#include <QList>
#include <QPointF>

#include <cstddef>
#include <vector>

namespace Plot {

struct TTrace {
    // Points in (milliseconds since the epoch, degrees); each segment is one
    // unbroken line.
    std::vector<QList<QPointF>> Segments;
    // One mark per failed reading (or per column of the plot that holds
    // failed readings), at the height of the reading before it.
    QList<QPointF> Failures;
    // The range of the temperatures drawn; Empty when none is.
    double MinY = 0;
    double MaxY = 0;
    bool Empty = true;
    std::size_t Points() const;
};

// The readings of run between fromMs and toMs, and the one on either side so
// that the line reaches the plot's edges. Where more than two readings fall
// on one of columns equal slices of the span, the slice keeps its lowest and
// its highest reading, in their order, so that no peak is lost. More than
// maxSegments segments are joined across their shortest breaks (the marks
// of those failures stay).
TTrace TraceRun(const TRun& run, double fromMs, double toMs, int columns,
                std::size_t maxSegments = 200);

} // namespace Plot
