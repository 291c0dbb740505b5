// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/trace.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace Plot {

std::size_t TTrace::Points() const {
    std::size_t points = 0;
    for (const QList<QPointF>& segment : Segments)
        points += static_cast<std::size_t>(segment.size());
    return points;
}

namespace {

class TTraceBuilder {
public:
    TTraceBuilder(TTrace& trace, double fromMs, double columnMs, bool thin)
        : Trace(trace), FromMs(fromMs), ColumnMs(columnMs), Thin(thin) {}

    void Reading(double x, float y) {
        if (std::isnan(y)) {
            Failure(x);
            return;
        }
        if (!Thin) {
            Emit(x, y);
            return;
        }
        const long long column = ColumnOf(x);
        if (!Open || column != Column) {
            FlushColumn();
            Open = true;
            Column = column;
            MinX = MaxX = x;
            MinY = MaxY = y;
            return;
        }
        if (y < MinY) {
            MinY = y;
            MinX = x;
        }
        if (y > MaxY) {
            MaxY = y;
            MaxX = x;
        }
    }

    void Finish() {
        FlushColumn();
        EndSegment();
        // Marks before the run's first good reading, or in a run without one.
        const double fallback = Trace.Empty ? 0.0 : Trace.MinY;
        for (qsizetype i = Trace.Failures.size() - UnplacedMarks; i < Trace.Failures.size(); ++i)
            Trace.Failures[i].setY(fallback);
        if (Trace.Empty && !Trace.Failures.isEmpty()) {
            Trace.MinY = Trace.MaxY = fallback;
            Trace.Empty = false;
        }
    }

    // The column of the plot that moment x falls in.
    long long ColumnAt(double x) const { return ColumnOf(x); }

private:
    long long ColumnOf(double x) const {
        return static_cast<long long>(std::floor((x - FromMs) / ColumnMs));
    }

    void Failure(double x) {
        FlushColumn();
        EndSegment();
        const long long column = Thin ? ColumnOf(x) : MarkColumn + 1;
        if (Thin && HasMark && column == MarkColumn)
            return;
        HasMark = true;
        MarkColumn = column;
        if (HasLastY) {
            Trace.Failures.append(QPointF(x, LastY));
        } else {
            Trace.Failures.append(QPointF(x, 0.0));
            ++UnplacedMarks;
        }
    }

    void FlushColumn() {
        if (!Open)
            return;
        Open = false;
        if (MinX <= MaxX) {
            Emit(MinX, MinY);
            if (MaxX != MinX || MaxY != MinY)
                Emit(MaxX, MaxY);
        } else {
            Emit(MaxX, MaxY);
            Emit(MinX, MinY);
        }
    }

    void Emit(double x, double y) {
        Current.append(QPointF(x, y));
        if (Trace.Empty) {
            Trace.MinY = Trace.MaxY = y;
            Trace.Empty = false;
        } else {
            Trace.MinY = std::min(Trace.MinY, y);
            Trace.MaxY = std::max(Trace.MaxY, y);
        }
        LastY = y;
        if (!HasLastY) {
            // Marks that came before the first good reading stand at its height.
            for (qsizetype i = Trace.Failures.size() - UnplacedMarks; i < Trace.Failures.size();
                 ++i)
                Trace.Failures[i].setY(y);
            UnplacedMarks = 0;
        }
        HasLastY = true;
    }

    void EndSegment() {
        if (!Current.isEmpty())
            Trace.Segments.push_back(std::move(Current));
        Current = QList<QPointF>();
    }

    TTrace& Trace;
    const double FromMs;
    const double ColumnMs;
    const bool Thin;
    QList<QPointF> Current;
    bool Open = false;
    long long Column = 0;
    double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
    bool HasLastY = false;
    double LastY = 0;
    bool HasMark = false;
    long long MarkColumn = 0;
    qsizetype UnplacedMarks = 0;
};

// Joins segments across their shortest breaks until at most limit remain.
void JoinSegments(std::vector<QList<QPointF>>& segments, std::size_t limit) {
    if (limit == 0)
        limit = 1;
    if (segments.size() <= limit)
        return;
    std::vector<double> gaps(segments.size() - 1);
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
        gaps[i] = segments[i + 1].front().x() - segments[i].back().x();
    const std::size_t keep = limit - 1; // the widest breaks stay
    double threshold = std::numeric_limits<double>::infinity();
    if (keep > 0) {
        std::vector<double> sorted = gaps;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                         sorted.end(), std::greater<double>());
        threshold = sorted[keep - 1];
    }
    std::size_t wider = 0;
    for (double gap : gaps)
        wider += gap > threshold ? 1 : 0;
    std::size_t equalAllowed = keep - std::min(keep, wider);
    std::vector<QList<QPointF>> joined;
    joined.push_back(std::move(segments[0]));
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const double gap = gaps[i - 1];
        bool breakHere = gap > threshold;
        if (!breakHere && gap == threshold && equalAllowed > 0) {
            breakHere = true;
            --equalAllowed;
        }
        if (breakHere)
            joined.push_back(std::move(segments[i]));
        else
            joined.back().append(segments[i]);
    }
    segments = std::move(joined);
}

// Feeds readings lo to hi of an ordered run, thinned. A block of readings
// without failures that falls in one column gives only its lowest and its
// highest reading (those two alone, in their order, thin to what all of them
// would), taken from the run's summary of the block, so that a year is
// thinned from the summary without reading the readings themselves.
void ThinOrdered(const TRun& run, std::size_t lo, std::size_t hi, double fromMs, double columnMs,
                 TTraceBuilder& builder) {
    constexpr std::size_t block = TRun::BlockReadings;
    const double base = static_cast<double>(run.StartMs + run.BaseSeconds * 1000);
    const auto ms = [base](std::int32_t offset) { return base + offset * 1000.0; };
    // The moments of the column last found, less a millisecond at each end:
    // a moment (a whole millisecond) within them is in that column, whatever
    // the rounding of the column's division.
    double inFrom = 0;
    double inTo = -1;
    for (std::size_t i = lo; i < hi;) {
        if (i % block == 0 && i + block <= hi) {
            const TRun::TBlock& summary = run.Blocks[i / block];
            const double first = ms(summary.FirstOffset);
            const double last = ms(summary.LastOffset);
            bool oneColumn = first >= inFrom && last <= inTo;
            if (!oneColumn && !summary.Failures) {
                const long long column = builder.ColumnAt(first);
                oneColumn = column == builder.ColumnAt(last);
                inFrom = fromMs + static_cast<double>(column) * columnMs + 1;
                inTo = fromMs + static_cast<double>(column + 1) * columnMs - 1;
            }
            if (oneColumn && !summary.Failures) {
                const bool lowFirst = summary.LowAt <= summary.HighAt;
                builder.Reading(ms(lowFirst ? summary.LowOffset : summary.HighOffset),
                                lowFirst ? summary.Low : summary.High);
                if (summary.LowAt != summary.HighAt)
                    builder.Reading(ms(lowFirst ? summary.HighOffset : summary.LowOffset),
                                    lowFirst ? summary.High : summary.Low);
                i += block;
                continue;
            }
        }
        builder.Reading(static_cast<double>(run.MsAt(i)), run.TemperatureAt(i));
        ++i;
    }
}

} // namespace

TTrace TraceRun(const TRun& run, double fromMs, double toMs, int columns, std::size_t maxSegments) {
    TTrace trace;
    const std::size_t n = run.Size();
    if (n == 0 || !(toMs > fromMs))
        return trace;
    columns = std::max(columns, 1);

    // The readings in the span, with one neighbour on each side. Out of
    // order (the clock was set back), every reading is looked at.
    std::size_t lo = 0;
    std::size_t hi = n;
    if (run.Ordered) {
        const double fromSeconds = (fromMs - static_cast<double>(run.StartMs)) / 1000.0;
        const double toSeconds = (toMs - static_cast<double>(run.StartMs)) / 1000.0;
        lo = run.LowerBound(fromSeconds);
        hi = run.UpperBound(toSeconds);
        // A run wholly before or after the span has nothing in it.
        if (lo == n || hi == 0)
            return trace;
        lo = lo > 0 ? lo - 1 : 0;
        hi = std::min(n, hi + 1);
    }
    const bool thin = hi - lo > 2 * static_cast<std::size_t>(columns);
    TTraceBuilder builder(trace, fromMs, (toMs - fromMs) / columns, thin);
    if (thin && run.Ordered) {
        ThinOrdered(run, lo, hi, fromMs, (toMs - fromMs) / columns, builder);
    } else {
        for (std::size_t i = lo; i < hi; ++i) {
            const double x = static_cast<double>(run.MsAt(i));
            if (run.Ordered || (x >= fromMs && x <= toMs))
                builder.Reading(x, run.TemperatureAt(i));
        }
    }
    builder.Finish();
    JoinSegments(trace.Segments, maxSegments);
    return trace;
}

} // namespace Plot
