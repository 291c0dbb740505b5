// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program's run as a pure state machine: fed the time and the oven's
// reading (or that the controller did not answer), it says what to write,
// and keeps, as a value, all that a run needs to go on after a power cut.
// It knows no clock, no controller and no file; the caller polls, writes,
// keeps the state file and logs.
//
// - Ramps move the set temperature in tenths, computed from the ramp's start
//   (no drift); a write is asked only when the value changes.
// - A hold with band counts its time only while the reading is within the
//   band of the set temperature; outside it pauses.
// - A ramp with a lag waits while the oven is more than the lag behind it.
// - While the controller is silent the run's clock stands: only time between
//   two answered readings counts. Silent for the program's lost, the run
//   fails.
// - A segment with max_wait that has waited that long for the oven stops
//   waiting (on_timeout "continue": a wait ends, a hold counts, a ramp runs
//   on) or fails the run ("fail").
#include "ctl/program/programfile.h"
#include "ctl/program/runstate.h"
#include "ctl/program/timeline.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Program {

enum class TEventKind : std::uint8_t {
    Started,
    Resumed,
    SegmentStarted,
    SoakPaused,
    SoakGoesOn,
    RampWaits,
    RampGoesOn,
    WaitOver,
    TimedOut, // max_wait passed, "continue"
    Failed,   // max_wait passed, "fail"
    Silent,
    Answers,
    Lost,
    Finished
};

struct TRunEvent {
    TEventKind Kind;
    std::size_t Segment;
    std::string Text; // in English, for the log and the terminal
};

// What one tick asks the caller to do, in this order: heating, then set
// temperature.
struct TTick {
    std::optional<bool> Heating;
    std::optional<int> SetpointTenths;
    std::vector<TRunEvent> Events;
};

class TProgramRunner {
public:
    // A new run of program, whose file's bytes hash to fileHash.
    TProgramRunner(TProgram program, std::string fileHash);
    // A run that goes on from a state kept before (its FileHash is the
    // caller's to compare). In a ramp, the first reading places the ramp at
    // the oven's temperature when that lies between the ramp's start and
    // where it was; outside, where it was is kept or the ramp's start is.
    TProgramRunner(TProgram program, TRunState resumed);

    // One poll: nowMs on the caller's monotonic clock (any origin, never
    // going back), the reading in tenths or none when the controller did not
    // answer. Does nothing once the run has ended.
    TTick Tick(long long nowMs, std::optional<int> readingTenths);

    const TRunState& State() const { return S; }
    const TProgram& Program() const { return P; }
    // The schedule from the run's start; empty until the first reading.
    const TTimeline& Timeline() const { return T; }
    bool Ended() const { return S.Phase == TRunPhase::Finished || S.Phase == TRunPhase::Failed; }
    // ms from the last tick until the set temperature or the segment changes
    // on the clock alone (a ramp's next tenth, a hold's end), if the oven
    // keeps up; none while nothing is due by time (a wait, a paused soak, a
    // waiting ramp, no reading yet, the end).
    std::optional<long long> NextDueMs() const;
    // Whether the segment under way waits for the oven now: a wait, a soak
    // out of its band, a ramp held back by its lag.
    bool WaitsForOven() const { return Waiting; }
    // The time from the last tick to the next counts for nothing (a pause):
    // the next tick goes on from where the run was, and the time without
    // an answer that ends a run counts from it.
    void Held() {
        LastAnswered = false;
        LastAnsweredMs.reset();
    }

private:
    void Begin(int reading, TTick& tick);
    void PlaceResumedRamp(int reading, TTick& tick);
    void Advance(long long dt, int reading, TTick& tick);
    void EnterNext(TTick& tick);
    enum class TWaitCheck : std::uint8_t { Waits, GaveUp, Failed };
    TWaitCheck CheckMaxWait(const TSegment& segment, TTick& tick);
    int PlannedSetpoint() const;
    void Event(TTick& tick, TEventKind kind, std::string text);

    TProgram P;
    TTimeline T;
    TRunState S;
    bool Resuming = false;
    // The time of the last tick, and whether it had a reading.
    std::optional<long long> LastTickMs;
    bool LastAnswered = false;
    std::optional<long long> LastAnsweredMs;
    bool Silent = false;
    bool Waiting = false; // the segment under way waits for the oven now
};

} // namespace Program
