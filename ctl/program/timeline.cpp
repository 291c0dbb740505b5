// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/program/timeline.h"

#include <cmath>
#include <cstdlib>

namespace Program {

// A given duration wins over a rate. From 200 to 1200 tenths at 100 C an hour, 1000 tenths over
// 1000 tenths an hour make one hour, 3,600,000 ms. A rate that is absent, zero or negative gives
// length 0, which RampSetpoint takes as being at the target at once.
long long RampLengthMs(const TSegment& ramp, int fromTenths) {
    if (ramp.DurationMs)
        return *ramp.DurationMs;
    const double rate = ramp.RatePerHour.value_or(0.0);
    if (!(rate > 0.0))
        return 0;
    const double tenths = std::abs(ramp.TargetTenths - fromTenths);
    return std::llround(tenths / (rate * 10.0) * 3'600'000.0);
}

int RampSetpoint(int fromTenths, int toTenths, long long lengthMs, long long countedMs) {
    if (lengthMs <= 0 || countedMs >= lengthMs)
        return toTenths;
    if (countedMs <= 0)
        return fromTenths;
    // Rounded half away from zero, in integers: |difference| * counted fits
    // 64 bits for any ramp shorter than a century.
    const long long difference = toTenths - fromTenths;
    const long long scaled = std::llabs(difference) * countedMs;
    // Half a length is added before the division to round. For 3 tenths over 1000 ms, 166 ms give
    // 1996 / 2000 = 0 and 167 ms give 2002 / 2000 = 1. The sign comes back afterwards, so a
    // falling ramp mirrors a rising one.
    const long long step = (2 * scaled + lengthMs) / (2 * lengthMs);
    return fromTenths + static_cast<int>(difference < 0 ? -step : step);
}

long long RampNextChangeMs(int fromTenths, int toTenths, long long lengthMs, long long countedMs) {
    const long long difference = std::llabs(static_cast<long long>(toTenths) - fromTenths);
    if (lengthMs <= 0 || countedMs >= lengthMs || difference == 0)
        return lengthMs;
    const long long now = std::llabs(RampSetpoint(fromTenths, toTenths, lengthMs, countedMs) -
                                     static_cast<long long>(fromTenths));
    // The value becomes now + 1 where 2 * difference * counted reaches
    // (2 * now + 1) * length.
    const long long need = (2 * now + 1) * lengthMs;
    // Division rounded up, the inverse of RampSetpoint's rounding. For 3 tenths over 1000 ms,
    // counted 0, need is 1000 and (1000 + 5) / 6 = 167, the first millisecond with a new value.
    const long long at = (need + 2 * difference - 1) / (2 * difference);
    return at < lengthMs ? at : lengthMs;
}

// Time and set temperature are carried from segment to segment, so each starts where the one
// before ended. From 200 tenths, a one-hour ramp to 1200 fills 0 to 3,600,000 ms; a half-hour hold
// after it ends at 5,400,000 ms with 1200 at both ends.
TTimeline MakeTimeline(const TProgram& program, int startTenths) {
    TTimeline timeline;
    long long at = 0;
    int setpoint = startTenths;
    for (std::size_t n = 0; n < program.Segments.size(); ++n) {
        const TSegment& s = program.Segments[n];
        TTimelineSegment t;
        t.Index = n;
        t.Kind = s.Kind;
        t.StartMs = at;
        t.FromTenths = setpoint;
        long long length = 0;
        switch (s.Kind) {
        case TSegmentKind::Ramp:
            length = RampLengthMs(s, setpoint);
            setpoint = s.TargetTenths;
            t.WaitsForOven = program.LagOf(n).has_value();
            break;
        case TSegmentKind::Hold:
            length = s.DurationMs.value_or(0);
            t.WaitsForOven = s.BandTenths.has_value();
            break;
        case TSegmentKind::Step:
            setpoint = s.TargetTenths;
            break;
        case TSegmentKind::Wait:
            t.WaitsForOven = true;
            break;
        case TSegmentKind::End:
            break;
        }
        at += length;
        t.EndMs = at;
        t.ToTenths = setpoint;
        timeline.Segments.push_back(t);
    }
    timeline.TotalMs = at;
    return timeline;
}

int SetpointAt(const TTimeline& timeline, int startTenths, long long elapsedMs) {
    int setpoint = startTenths;
    for (const TTimelineSegment& t : timeline.Segments) {
        // Only a segment that starts later ends the search. Several segments of no length at the
        // same instant are all passed, and the last one's target counts.
        if (elapsedMs < t.StartMs)
            break;
        if (t.Kind == TSegmentKind::Ramp && elapsedMs < t.EndMs)
            return RampSetpoint(t.FromTenths, t.ToTenths, t.EndMs - t.StartMs,
                                elapsedMs - t.StartMs);
        setpoint = t.ToTenths;
    }
    return setpoint;
}

} // namespace Program
