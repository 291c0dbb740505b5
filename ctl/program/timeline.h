// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program's schedule: each segment's place in time and its set temperature
// at both ends, as a pure function of the program and the temperature it
// starts from. It is what the program asks for when the oven keeps up; the
// runner (runner.h) follows it and may fall behind it, never run ahead.
#include "ctl/program/programfile.h"

#include <cstddef>
#include <vector>

namespace Program {

struct TTimelineSegment {
    std::size_t Index = 0;
    TSegmentKind Kind = TSegmentKind::Hold;
    long long StartMs = 0; // from the program's start
    long long EndMs = 0;   // StartMs + its length; a step, a wait and an end have none
    int FromTenths = 0;    // the set temperature at its start
    int ToTenths = 0;      // and at its end
    // It may take longer than its length: it waits for the oven (a wait, a
    // hold with band, a ramp with lag).
    bool WaitsForOven = false;
};

struct TTimeline {
    std::vector<TTimelineSegment> Segments;
    long long TotalMs = 0; // the end of the last segment
};

// A ramp's length from one set temperature to its target: its time, or the
// difference at its rate, to the millisecond.
long long RampLengthMs(const TSegment& ramp, int fromTenths);

// The set temperature of a ramp counted ms into its length, rounded to the
// tenth: computed from the ramp's start each time, so that steps never add up
// errors. At or past its length it is the target; a ramp of no length is at
// its target at once.
int RampSetpoint(int fromTenths, int toTenths, long long lengthMs, long long countedMs);

// The counted time (0 to lengthMs) at which RampSetpoint first differs from
// its value at countedMs; lengthMs when it never does before the ramp's end.
long long RampNextChangeMs(int fromTenths, int toTenths, long long lengthMs, long long countedMs);

TTimeline MakeTimeline(const TProgram& program, int startTenths);

// The set temperature elapsedMs after the program's start, as the timeline
// asks it (the oven keeping up): the target at the end.
int SetpointAt(const TTimeline& timeline, int startTenths, long long elapsedMs);

} // namespace Program
