// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/program/runner.h"

#include "ctl/program/duration.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace Program {

namespace {

// The sign is written apart from the digits, because -5 / 10 is 0 and would lose it: -5 gives
// "-0.5 C", 1205 gives "120.5 C".
std::string Celsius(int tenths) {
    const int magnitude = std::abs(tenths);
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(magnitude / 10);
    text += '.';
    text += std::to_string(magnitude % 10);
    return text += " C";
}

// Whole seconds, in the file's own words.
std::string Took(long long ms) {
    // Integer division drops the part of a second: 90999 ms is told as 90000.
    return DurationText(ms / 1000 * 1000);
}

const char* WaitWords(TWaitFor waitFor) {
    switch (waitFor) {
    case TWaitFor::Below:
        return "below";
    case TWaitFor::Above:
        return "above";
    case TWaitFor::Within:
        return "within";
    }
    return "?";
}

const char* EndWords(TEndAction end) {
    switch (end) {
    case TEndAction::HeatingOff:
        return "heating off";
    case TEndAction::HeatingOn:
        return "heating on";
    case TEndAction::Hold:
        return "set temperature kept";
    }
    return "?";
}

// "segment 2 of 5, hold 2h at 120.0 C within +-2.0 C".
std::string Describe(const TProgram& program, const TTimelineSegment& t) {
    // The timeline entry gives the resolved temperatures and times, the program's segment the
    // kind, band and end action; t.Index ties the two together.
    const TSegment& s = program.Segments[t.Index];
    std::string text;
    // Appended piece by piece: GCC 12 at -O3 takes "text" + a short
    // temporary string for an overlapping copy (GCC bug 105329).
    const auto add = [&text](const auto&... parts) { ((text += parts), ...); };
    add("segment ", std::to_string(t.Index + 1), " of ", std::to_string(program.Segments.size()),
        ", ", KindName(s.Kind));
    switch (s.Kind) {
    case TSegmentKind::Ramp:
        add(" from ", Celsius(t.FromTenths), " to ", Celsius(t.ToTenths), " in ",
            Took(t.EndMs - t.StartMs));
        break;
    case TSegmentKind::Hold:
        add(" ", Took(t.EndMs - t.StartMs), " at ", Celsius(t.FromTenths));
        if (s.BandTenths)
            add(" within +-", Celsius(*s.BandTenths));
        break;
    case TSegmentKind::Step:
        add(" to ", Celsius(t.ToTenths));
        break;
    case TSegmentKind::Wait:
        add(" until the oven is ", WaitWords(s.WaitFor), " ", Celsius(t.FromTenths));
        if (s.WaitFor == TWaitFor::Within && s.BandTenths)
            add(" +-", Celsius(*s.BandTenths));
        break;
    case TSegmentKind::End:
        add(": ", EndWords(s.End));
        break;
    }
    return text;
}

} // namespace

TProgramRunner::TProgramRunner(TProgram program, std::string fileHash) : P(std::move(program)) {
    S.FileHash = std::move(fileHash);
}

// S is declared before Resuming, so S.Begun is read from the state already moved in. A state that
// had not begun makes no timeline here.
TProgramRunner::TProgramRunner(TProgram program, TRunState resumed)
    : P(std::move(program)), S(std::move(resumed)), Resuming(S.Begun) {
    // Rebuilt from the start temperature kept in the state, not from a new reading, so that
    // S.Segment and S.CountedMs still point at the same place in the schedule.
    if (S.Begun)
        T = MakeTimeline(P, S.StartTenths);
}

// The event carries the segment current at the call, so what ends a segment is reported before
// EnterNext and what starts one after its increment.
void TProgramRunner::Event(TTick& tick, TEventKind kind, std::string text) {
    tick.Events.push_back({kind, S.Segment, std::move(text)});
}

TTick TProgramRunner::Tick(long long nowMs, std::optional<int> readingTenths) {
    TTick tick;
    if (Ended())
        return tick;
    // On the first tick, and on the first after Held(), silence is measured from now.
    if (!LastAnsweredMs)
        LastAnsweredMs = nowMs;
    if (!readingTenths) {
        if (!Silent)
            Event(tick, TEventKind::Silent,
                  "the controller does not answer: the program's clock stands");
        Silent = true;
        LastTickMs = nowMs;
        // Makes dt 0 at the next answer. Answers at 1000 and 4000 with silence at 2000 and 3000
        // count nothing; an answer at 5000 then counts 1000 ms.
        LastAnswered = false;
        // With a lost time of 300000 ms and the last answer at 10000, a silent tick at 310000
        // already fails the run.
        if (nowMs - *LastAnsweredMs >= P.LostMs) {
            S.Phase = TRunPhase::Failed;
            Event(tick, TEventKind::Lost,
                  "no answer for " + Took(nowMs - *LastAnsweredMs) + ": the run ends");
        }
        return tick;
    }
    if (Silent)
        Event(tick, TEventKind::Answers,
              "the controller answers again after " + Took(nowMs - *LastAnsweredMs) +
                  "; the program's clock goes on");
    Silent = false;
    // The first tick, and the first after silence or Held(), has dt 0; max keeps a clock that
    // steps back from taking counted time away.
    const long long dt = LastAnswered && LastTickMs ? std::max(0LL, nowMs - *LastTickMs) : 0;
    LastTickMs = nowMs;
    LastAnswered = true;
    LastAnsweredMs = nowMs;
    // Must come before Advance, which indexes the timeline that Begin makes for a new run.
    if (S.Phase == TRunPhase::Starting || Resuming)
        Begin(*readingTenths, tick);
    Advance(dt, *readingTenths, tick);
    // Taken after Advance, so a segment entered in this tick already decides the value. While
    // S.SetpointTenths is empty the comparison is true, and the value is asked for.
    const int wanted = PlannedSetpoint();
    if (S.SetpointTenths != wanted) {
        S.SetpointTenths = wanted;
        tick.SetpointTenths = wanted;
    }
    return tick;
}

void TProgramRunner::Begin(int reading, TTick& tick) {
    // Set on a start and on a resume alike; an end segment reached in the same tick can still
    // overwrite it in Advance.
    tick.Heating = P.HeatingAtStart;
    if (Resuming) {
        Resuming = false;
        S.Phase = TRunPhase::Running;
        Event(tick, TEventKind::Resumed,
              "the program " + P.Name + " goes on in segment " + std::to_string(S.Segment + 1) +
                  ", " + Took(S.ElapsedMs) + " into it");
        PlaceResumedRamp(reading, tick);
        // The controller may have lost its set temperature with the power:
        // it is written again.
        S.SetpointTenths.reset();
        return;
    }
    // Without a start in the file the reading is used, held to what the set temperature can take:
    // a reading of -12 starts at 0. It is kept in the state for a later resume.
    S.StartTenths = P.StartTenths.value_or(std::clamp(reading, 0, 65535));
    S.Begun = true;
    S.Phase = TRunPhase::Running;
    T = MakeTimeline(P, S.StartTenths);
    Event(tick, TEventKind::Started,
          "the program " + P.Name + " starts from " + Celsius(S.StartTenths) + ", " +
              Took(T.TotalMs) + " by its timeline");
    // The first segment is not entered through EnterNext, so its start is reported here.
    if (!T.Segments.empty())
        Event(tick, TEventKind::SegmentStarted, Describe(P, T.Segments[0]));
}

// Moves S.CountedMs back to where the ramp passes the oven's temperature. Take 200 to 1200 in
// 6000000 ms, kept at 700: a reading of 500 is placed at 500, one of 100 at the start, 200, and
// one of 800 leaves the ramp at 700.
void TProgramRunner::PlaceResumedRamp(int reading, TTick& tick) {
    if (S.Segment >= T.Segments.size() || T.Segments[S.Segment].Kind != TSegmentKind::Ramp)
        return;
    const TTimelineSegment& t = T.Segments[S.Segment];
    const long long length = t.EndMs - t.StartMs;
    const int was = RampSetpoint(t.FromTenths, t.ToTenths, length, S.CountedMs);
    const int placed =
        std::clamp(reading, std::min(t.FromTenths, was), std::max(t.FromTenths, was));
    if (placed == was || length <= 0)
        return;
    // Where the ramp's own line passes the oven's temperature: the rate stays
    // what the file asks.
    const long long from = std::llabs(static_cast<long long>(placed) - t.FromTenths);
    const long long whole = std::llabs(static_cast<long long>(t.ToTenths) - t.FromTenths);
    // Adding whole before dividing by twice whole rounds to the nearest ms. In the example from is
    // 300 and whole 1000, which gives 1800000 ms.
    S.CountedMs = (2 * from * length + whole) / (2 * whole);
    Event(tick, TEventKind::Resumed,
          "the ramp goes on from the oven's " + Celsius(placed) + " (it was at " + Celsius(was) +
              ")");
}

// Called after the tick's time has been added to S.WaitedMs. That sum runs over the whole segment,
// so two pauses of 10 minutes together reach a max_wait of 20 minutes.
TProgramRunner::TWaitCheck TProgramRunner::CheckMaxWait(const TSegment& segment, TTick& tick) {
    if (!segment.MaxWaitMs || S.GaveUp || S.WaitedMs < *segment.MaxWaitMs)
        return TWaitCheck::Waits;
    if (segment.OnTimeout == TOnTimeout::Fail) {
        S.Phase = TRunPhase::Failed;
        Event(tick, TEventKind::Failed,
              "waited " + Took(S.WaitedMs) + " for the oven, max_wait " + Took(*segment.MaxWaitMs) +
                  ": the run fails");
        return TWaitCheck::Failed;
    }
    // Stays set until EnterNext, so the oven no longer holds back the rest of this segment and the
    // timeout is reported once.
    S.GaveUp = true;
    Waiting = false;
    Event(tick, TEventKind::TimedOut,
          "waited " + Took(S.WaitedMs) + " for the oven, max_wait " + Took(*segment.MaxWaitMs) +
              ": the program goes on without waiting");
    return TWaitCheck::GaveUp;
}

// The counters belong to one segment and start again here; texts that quote S.WaitedMs must be
// made before the call.
void TProgramRunner::EnterNext(TTick& tick) {
    ++S.Segment;
    S.ElapsedMs = 0;
    S.CountedMs = 0;
    S.WaitedMs = 0;
    S.GaveUp = false;
    Waiting = false;
    if (S.Segment < T.Segments.size())
        Event(tick, TEventKind::SegmentStarted, Describe(P, T.Segments[S.Segment]));
}

// Spends dt segment by segment: with 4 s left of a hold and a dt of 10 s, 6 s go on to the next
// segment. All are judged by the same reading.
void TProgramRunner::Advance(long long dt, int reading, TTick& tick) {
    while (S.Phase == TRunPhase::Running) {
        // Reached when the last segment was not an end, or when the program has no segments.
        if (S.Segment >= P.Segments.size()) {
            S.Phase = TRunPhase::Finished;
            Event(tick, TEventKind::Finished,
                  "the program has ended; the set temperature stays at " +
                      Celsius(PlannedSetpoint()));
            return;
        }
        const TSegment& segment = P.Segments[S.Segment];
        const TTimelineSegment& t = T.Segments[S.Segment];
        // The set temperature before this dt is counted, so the reading is compared with where the
        // program stood, not where it is about to go.
        const int set = PlannedSetpoint();
        const long long length = t.EndMs - t.StartMs;
        switch (segment.Kind) {
        // A step takes no time, so dt passes on whole.
        case TSegmentKind::Step:
            EnterNext(tick);
            continue;
        case TSegmentKind::End:
            if (segment.End != TEndAction::Hold)
                tick.Heating = segment.End == TEndAction::HeatingOn;
            S.Phase = TRunPhase::Finished;
            Event(tick, TEventKind::Finished,
                  std::string("the program has ended: ") + EndWords(segment.End) + " at " +
                      Celsius(set));
            return;
        case TSegmentKind::Wait: {
            // The reading judges the time before it: all of it was waiting.
            S.WaitedMs += dt;
            S.ElapsedMs += dt;
            // Nothing is left for the segment after the wait, which therefore starts at zero.
            dt = 0;
            // Below and above are strict, within includes its edges: at 800 with a band of 20,
            // readings from 780 to 820 end the wait.
            const bool met = segment.WaitFor == TWaitFor::Below ? reading < set
                             : segment.WaitFor == TWaitFor::Above
                                 ? reading > set
                                 : std::abs(reading - set) <= segment.BandTenths.value_or(0);
            // Tested before max_wait, so an oven that gets there in the very tick of the timeout
            // still ends the wait as met.
            if (met) {
                Event(tick, TEventKind::WaitOver,
                      "the oven is " + std::string(WaitWords(segment.WaitFor)) + " " +
                          Celsius(set) + " at " + Celsius(reading) + ", after " + Took(S.WaitedMs));
                EnterNext(tick);
                continue;
            }
            const TWaitCheck check = CheckMaxWait(segment, tick);
            if (check == TWaitCheck::GaveUp) {
                EnterNext(tick);
                continue;
            }
            return;
        }
        case TSegmentKind::Ramp:
        case TSegmentKind::Hold: {
            // A segment with no time left is passed without asking whether the oven keeps up.
            if (S.CountedMs >= length) {
                EnterNext(tick);
                continue;
            }
            bool held = false;
            if (segment.Kind == TSegmentKind::Ramp) {
                const std::optional<int> lag = P.LagOf(S.Segment);
                // Positive when the oven trails in the ramp's direction. Rising at 700 with a
                // reading of 650 it is 50, which a lag of 30 holds back; an oven ahead of the ramp
                // gives a negative number and does not hold it.
                const int behind = t.ToTenths >= t.FromTenths ? set - reading : reading - set;
                held = lag && !S.GaveUp && behind > *lag;
                // Waiting still has the last tick's answer here, so the events mark changes only;
                // it is updated after both branches.
                if (held && !Waiting)
                    Event(tick, TEventKind::RampWaits,
                          "the oven at " + Celsius(reading) + " is more than " + Celsius(*lag) +
                              " behind the ramp at " + Celsius(set) + ": the ramp waits");
                if (!held && Waiting)
                    Event(tick, TEventKind::RampGoesOn,
                          "the oven has caught up at " + Celsius(reading) +
                              ": the ramp goes on, having waited " + Took(S.WaitedMs));
            } else {
                held = segment.BandTenths && !S.GaveUp &&
                       std::abs(reading - set) > *segment.BandTenths;
                if (held && !Waiting)
                    Event(tick, TEventKind::SoakPaused,
                          "the oven at " + Celsius(reading) + " is outside " + Celsius(set) +
                              " +-" + Celsius(*segment.BandTenths) + ": the soak pauses at " +
                              Took(S.CountedMs) + " of " + Took(length));
                if (!held && Waiting)
                    Event(tick, TEventKind::SoakGoesOn,
                          "the oven is back within the band at " + Celsius(reading) +
                              ": the soak goes on");
            }
            Waiting = held;
            // S.CountedMs stands still, and with it the ramp's set temperature or the soak's
            // progress, while the whole dt goes to the waited time.
            if (held) {
                S.WaitedMs += dt;
                S.ElapsedMs += dt;
                if (CheckMaxWait(segment, tick) == TWaitCheck::GaveUp)
                    Waiting = false;
                return;
            }
            const long long used = std::min(dt, length - S.CountedMs);
            S.CountedMs += used;
            S.ElapsedMs += used;
            dt -= used;
            // Moves on in the tick that fills the segment, even with dt at 0, so the next one's
            // set temperature is asked for without waiting another poll.
            if (S.CountedMs >= length) {
                EnterNext(tick);
                continue;
            }
            return;
        }
        }
    }
}

// Derived afresh from S.Segment and S.CountedMs, so a resumed run needs nothing else to find its
// value. Hold, wait and end keep the temperature they were entered with.
int TProgramRunner::PlannedSetpoint() const {
    if (T.Segments.empty())
        return S.StartTenths;
    if (S.Segment >= T.Segments.size())
        return T.Segments.back().ToTenths;
    const TTimelineSegment& t = T.Segments[S.Segment];
    if (t.Kind == TSegmentKind::Ramp)
        return RampSetpoint(t.FromTenths, t.ToTenths, t.EndMs - t.StartMs, S.CountedMs);
    return t.Kind == TSegmentKind::Step ? t.ToTenths : t.FromTenths;
}

std::optional<long long> TProgramRunner::NextDueMs() const {
    if (S.Phase != TRunPhase::Running || Waiting || S.Segment >= T.Segments.size())
        return std::nullopt;
    const TTimelineSegment& t = T.Segments[S.Segment];
    const long long length = t.EndMs - t.StartMs;
    // RampNextChangeMs is measured from the ramp's start, so the time already counted is taken
    // off.
    if (t.Kind == TSegmentKind::Ramp)
        return RampNextChangeMs(t.FromTenths, t.ToTenths, length, S.CountedMs) - S.CountedMs;
    // A hold of 2 h with 90 minutes counted is due in 1800000 ms.
    if (t.Kind == TSegmentKind::Hold)
        return length - S.CountedMs;
    return std::nullopt;
}

} // namespace Program
