// SPDX-License-Identifier: GPL-3.0-or-later
// A program's timeline and its run on a virtual clock: writes only when the
// set temperature changes and at its due times, the guaranteed soak, the
// ramp that waits for a lagging oven, waits and their max_wait, a silent
// controller, and power cuts in every kind of segment with the run resumed
// from its kept state.
#include "ctl/program/programfile.h"
#include "ctl/program/runner.h"
#include "ctl/program/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Program;

namespace {

TProgram Read(const std::string& text) {
    TProgramRead read = ReadProgram(text);
    if (!read.Faults.empty())
        ADD_FAILURE() << FaultText("program", read.Faults.front());
    return read.Program.value_or(TProgram{});
}

constexpr long long Second = 1000;
constexpr long long Minute = 60 * Second;
constexpr long long Hour = 60 * Minute;

const char* const Cure = R"(name = "cure"
start = 20
[[segment]]
ramp = 120
rate = 60
[[segment]]
hold = "2h"
band = 2
[[segment]]
step = 40
[[segment]]
wait = "below"
[[segment]]
end = "heating off"
)";

TEST(ProgramTimeline, EachSegmentsPlaceAndSetTemperatures) {
    const TTimeline t = MakeTimeline(Read(Cure), 200);
    ASSERT_EQ(t.Segments.size(), 5u);
    const struct {
        long long Start, End;
        int From, To;
        bool Waits;
    } want[] = {{0, 100 * Minute, 200, 1200, false},
                {100 * Minute, 220 * Minute, 1200, 1200, true},
                {220 * Minute, 220 * Minute, 1200, 400, false},
                {220 * Minute, 220 * Minute, 400, 400, true},
                {220 * Minute, 220 * Minute, 400, 400, false}};
    for (std::size_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(t.Segments[n].StartMs, want[n].Start);
        EXPECT_EQ(t.Segments[n].EndMs, want[n].End);
        EXPECT_EQ(t.Segments[n].FromTenths, want[n].From);
        EXPECT_EQ(t.Segments[n].ToTenths, want[n].To);
        EXPECT_EQ(t.Segments[n].WaitsForOven, want[n].Waits);
    }
    EXPECT_EQ(t.TotalMs, 220 * Minute);
    // The set temperature as a function of the time alone.
    const struct {
        long long At;
        int Tenths;
    } at[] = {{0, 200},           {30 * Second, 205},   {27 * Second, 205},   {26 * Second, 204},
              {50 * Minute, 700}, {100 * Minute, 1200}, {150 * Minute, 1200}, {220 * Minute, 400},
              {999 * Hour, 400}};
    for (const auto& a : at)
        EXPECT_EQ(SetpointAt(t, 200, a.At), a.Tenths) << a.At;
    // Falling ramps take the same rate; a time ramp its time, whatever its height.
    const TTimeline down = MakeTimeline(Read("[[segment]]\nramp = 20\nrate = 30\n[[segment]]\n"
                                             "ramp = 20.5\ntime = \"90s\"\n"),
                                        1000);
    EXPECT_EQ(down.Segments[0].EndMs, 2 * Hour + 40 * Minute);
    EXPECT_EQ(down.Segments[1].EndMs - down.Segments[1].StartMs, 90 * Second);
}

// Every tenth of a ramp once, each at the moment its rounding says, without
// a drift over ten thousand steps.
TEST(ProgramTimeline, RampStepsAreDueWhereTheirTenthBegins) {
    const struct {
        int From, To;
        long long Length;
    } ramps[] = {{200, 1200, 100 * Minute},
                 {1200, 200, 100 * Minute},
                 {0, 65535, 12 * Hour},
                 {500, 503, 7 * Second},
                 {300, 300, Hour}};
    for (const auto& r : ramps) {
        SCOPED_TRACE(std::to_string(r.From) + " to " + std::to_string(r.To));
        long long counted = 0;
        int steps = 0;
        int value = RampSetpoint(r.From, r.To, r.Length, 0);
        EXPECT_EQ(value, r.From);
        while (counted < r.Length) {
            const long long next = RampNextChangeMs(r.From, r.To, r.Length, counted);
            ASSERT_GT(next, counted);
            EXPECT_EQ(RampSetpoint(r.From, r.To, r.Length, next - 1), value);
            const int now = RampSetpoint(r.From, r.To, r.Length, next);
            if (now == value)
                break;
            ASSERT_EQ(std::abs(now - value), 1) << "at " << next;
            const double exact = r.From + double(r.To - r.From) * double(next) / double(r.Length);
            EXPECT_LE(std::abs(exact - now), 0.5 + 1e-9);
            value = now;
            counted = next;
            ++steps;
        }
        EXPECT_EQ(steps, std::abs(r.To - r.From));
        EXPECT_EQ(RampSetpoint(r.From, r.To, r.Length, r.Length), r.To);
    }
}

// The oven: it follows the set temperature with a time constant, settling
// half a degree below it, as a regulator with a little droop does; with the
// power cut it cools towards the room.
struct TOven {
    double Celsius = 20.0;
    double Setpoint = 20.0;
    double TauS = 600.0;
    double MaxRisePerS = 1e9;     // a heater that cannot do more
    std::optional<double> Forced; // a door open: the reading is this

    void Run(double seconds, bool powered) {
        if (Forced) {
            Celsius = *Forced;
            return;
        }
        const double target = powered ? Setpoint - 0.5 : 20.0;
        const double tau = powered ? TauS : 1800.0;
        const double change = (target - Celsius) * (1.0 - std::exp(-seconds / tau));
        Celsius += std::min(change, MaxRisePerS * seconds);
    }
    int Reading() const { return static_cast<int>(std::lround(Celsius * 10.0)); }
};

// A run on a virtual clock, one poll a second: what was written and when.
struct TRun {
    explicit TRun(const TProgram& program) : Runner(program, "hash") {}
    TRun(const TProgram& program, const TRunState& state) : Runner(program, state) {}

    TProgramRunner Runner;
    TOven Oven;
    long long Now = 0;
    std::vector<std::pair<long long, int>> Writes;
    std::vector<TRunEvent> Events;
    std::optional<bool> Heating;
    bool Answers = true;

    void Poll() {
        const TTick tick = Runner.Tick(Now, Answers ? std::optional(Oven.Reading()) : std::nullopt);
        if (tick.Heating)
            Heating = tick.Heating;
        if (tick.SetpointTenths) {
            Writes.emplace_back(Now, *tick.SetpointTenths);
            Oven.Setpoint = *tick.SetpointTenths / 10.0;
        }
        Events.insert(Events.end(), tick.Events.begin(), tick.Events.end());
    }
    void Step(long long ms = Second) {
        Now += ms;
        Oven.Run(ms / 1000.0, true);
        Poll();
    }
    // Polls until pred holds or the run ends; false if it never held.
    template <class F> bool Until(F pred, long long most = 48 * Hour) {
        for (const long long end = Now + most; Now < end;) {
            if (pred())
                return true;
            if (Runner.Ended())
                return false;
            Step();
        }
        return false;
    }
    bool Had(TEventKind kind) const {
        return std::any_of(Events.begin(), Events.end(),
                           [&](const TRunEvent& e) { return e.Kind == kind; });
    }
    int Setpoint() const { return Runner.State().SetpointTenths.value_or(-1); }
};

TEST(ProgramRun, WritesOnlyChangesAtTheirDueTimes) {
    TProgram program = Read("start = 20\n[[segment]]\nramp = 30\nrate = 360\n"
                            "[[segment]]\nhold = \"30s\"\n");
    TRun run(program);
    run.Oven.TauS = 1.0;
    run.Poll();
    EXPECT_EQ(run.Heating, true);
    ASSERT_EQ(run.Writes.size(), 1u);
    EXPECT_EQ(run.Writes[0], std::pair(0LL, 200));
    // 360 C/h is a tenth a second: the ramp's 100 tenths at 0.5 s, 1.5 s, ...
    // when polled at those moments, as a run polls at NextDueMs.
    while (!run.Runner.Ended()) {
        const std::optional<long long> due = run.Runner.NextDueMs();
        ASSERT_TRUE(due);
        run.Step(*due);
    }
    ASSERT_EQ(run.Writes.size(), 101u);
    for (int n = 1; n <= 100; ++n) {
        EXPECT_EQ(run.Writes[n].first, n * 1000 - 500);
        EXPECT_EQ(run.Writes[n].second, 200 + n);
    }
    EXPECT_EQ(run.Now, 100 * Second + 30 * Second) << "ramp, then the hold, not a ms more";
    EXPECT_EQ(run.Runner.State().Phase, TRunPhase::Finished);
    EXPECT_EQ(run.Heating, true) << "no end segment: the heating stays";
}

TEST(ProgramRun, GuaranteedSoakCountsOnlyWithinItsBand) {
    TRun run(Read("start = 100\n[[segment]]\nhold = \"1h\"\nband = 2\n[[segment]]\nend = "
                  "\"heating off\"\n"));
    run.Oven.Celsius = 99.5;
    run.Oven.TauS = 1.0;
    run.Poll();
    run.Step(20 * Minute);
    EXPECT_EQ(run.Runner.State().CountedMs, 20 * Minute);
    run.Oven.Forced = 97.9; // the door opened
    run.Step();
    EXPECT_TRUE(run.Had(TEventKind::SoakPaused));
    run.Step(10 * Minute);
    EXPECT_EQ(run.Runner.State().CountedMs, 20 * Minute) << "no time counted outside the band";
    EXPECT_EQ(run.Runner.NextDueMs(), std::nullopt);
    run.Oven.Forced = 98.0; // at the band's edge: within
    run.Step();
    EXPECT_TRUE(run.Had(TEventKind::SoakGoesOn));
    run.Oven.Forced.reset();
    ASSERT_TRUE(run.Until([&] { return run.Runner.Ended(); }));
    EXPECT_EQ(run.Runner.State().Phase, TRunPhase::Finished);
    EXPECT_EQ(run.Heating, false);
    // 1 h counted, plus 10 min and 1 s outside the band.
    EXPECT_EQ(run.Now, Hour + 10 * Minute + Second);
    EXPECT_EQ(run.Writes.size(), 1u);
}

TEST(ProgramRun, RampWaitsForAnOvenThatLagsMoreThanLag) {
    TRun run(Read("start = 20\nlag = 5\n[[segment]]\nramp = 220\nrate = 600\n"));
    run.Oven.TauS = 1.0;
    run.Oven.MaxRisePerS = 0.05; // 180 C/h at the most: the ramp asks 600
    run.Poll();
    ASSERT_TRUE(run.Until([&] { return run.Runner.Ended(); }));
    EXPECT_TRUE(run.Had(TEventKind::RampWaits));
    EXPECT_TRUE(run.Had(TEventKind::RampGoesOn));
    // The set temperature never got more than the lag and a step ahead of
    // the oven: each write came when the oven was within lag of it.
    double maxAhead = 0;
    TRun replay(Read("start = 20\nlag = 5\n[[segment]]\nramp = 220\nrate = 600\n"));
    replay.Oven = TOven{20.0, 20.0, 1.0, 0.05, std::nullopt};
    replay.Poll();
    while (!replay.Runner.Ended()) {
        replay.Step();
        maxAhead = std::max(maxAhead, replay.Setpoint() / 10.0 - replay.Oven.Celsius);
    }
    // The lag, a second of the ramp (600 C/h), and the reading's rounding.
    EXPECT_LE(maxAhead, 5.0 + 600.0 / 3600.0 + 0.05 + 1e-9);
    // The ramp took as long as the oven needed, not its 20 min.
    EXPECT_GT(run.Now, 60 * Minute);
    EXPECT_LT(run.Now, 70 * Minute);
}

TEST(ProgramRun, WaitsAndTheirMaxWait) {
    const struct {
        const char* Name;
        const char* Segment;
        double Oven; // where the oven stays
        TRunPhase Phase;
        long long Took; // ms until the run ended
        TEventKind Event;
    } cases[] = {
        {"below, met at once", "wait = \"below\"", 99.9, TRunPhase::Finished, 0,
         TEventKind::WaitOver},
        {"above, never: no max_wait", "wait = \"above\"", 99.0, TRunPhase::Running, -1,
         TEventKind::Started},
        {"within, met", "wait = \"within\"\nband = 0.5", 100.5, TRunPhase::Finished, 0,
         TEventKind::WaitOver},
        {"within, goes on after max_wait", "wait = \"within\"\nband = 0.5\nmax_wait = \"10min\"",
         101.0, TRunPhase::Finished, 10 * Minute, TEventKind::TimedOut},
        {"above, fails after max_wait",
         "wait = \"above\"\nmax_wait = \"10min\"\non_timeout = \"fail\"", 100.0, TRunPhase::Failed,
         10 * Minute, TEventKind::Failed},
        {"banded hold goes on after max_wait", "hold = \"30min\"\nband = 1\nmax_wait = \"5min\"",
         50.0, TRunPhase::Finished, 35 * Minute, TEventKind::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun run(Read(std::string("start = 100\n[[segment]]\n") + c.Segment + "\n"));
        run.Oven.Forced = c.Oven;
        run.Oven.Celsius = c.Oven;
        run.Poll();
        run.Until([&] { return run.Runner.Ended(); }, 2 * Hour);
        EXPECT_EQ(run.Runner.State().Phase, c.Phase);
        if (c.Took >= 0) {
            EXPECT_EQ(run.Now, c.Took);
        }
        EXPECT_TRUE(run.Had(c.Event));
    }
}

// A controller silent for 30 s in a ramp: the ramp's clock stands (no set
// temperature written into the dark) and goes on from where it stood.
TEST(ProgramRun, SilentControllerHoldsTheRampsClock) {
    TRun run(Read("start = 20\n[[segment]]\nramp = 80\nrate = 360\n"));
    run.Oven.TauS = 1.0;
    run.Poll();
    run.Step(100 * Second);
    const int before = run.Setpoint();
    const long long counted = run.Runner.State().CountedMs;
    EXPECT_EQ(counted, 100 * Second);
    run.Answers = false;
    for (int n = 0; n < 30; ++n)
        run.Step();
    EXPECT_TRUE(run.Had(TEventKind::Silent));
    EXPECT_EQ(run.Runner.State().CountedMs, counted);
    const std::size_t writes = run.Writes.size();
    run.Answers = true;
    run.Step();
    EXPECT_TRUE(run.Had(TEventKind::Answers));
    EXPECT_EQ(run.Writes.size(), writes) << "the set temperature goes on where it stood";
    EXPECT_EQ(run.Setpoint(), before);
    run.Step();
    EXPECT_EQ(run.Runner.State().CountedMs, counted + Second);
    ASSERT_TRUE(run.Until([&] { return run.Runner.Ended(); }));
    // 600 s of ramp, and the 31 s from the last answer before the silence
    // to the first after it.
    EXPECT_EQ(run.Now, 600 * Second + 31 * Second);
    EXPECT_EQ(run.Runner.State().Phase, TRunPhase::Finished);
}

TEST(ProgramRun, ControllerSilentForLostEndsTheRun) {
    TRun run(Read("start = 20\nlost = \"2min\"\n[[segment]]\nhold = \"1h\"\n"));
    run.Poll();
    run.Step(10 * Second);
    run.Answers = false;
    run.Until([&] { return run.Runner.Ended(); });
    EXPECT_EQ(run.Runner.State().Phase, TRunPhase::Failed);
    EXPECT_TRUE(run.Had(TEventKind::Lost));
    EXPECT_EQ(run.Now, 10 * Second + 2 * Minute);
}

TEST(ProgramRun, StartsFromTheOvenUnlessTheFileSaysWhere) {
    TRun current(Read("[[segment]]\nramp = 100\nrate = 60\n"));
    current.Oven.Celsius = 31.26;
    current.Poll();
    EXPECT_EQ(current.Runner.State().StartTenths, 313);
    EXPECT_EQ(current.Setpoint(), 313);
    TRun cold(Read("[[segment]]\nhold = \"1h\"\n"));
    cold.Oven.Celsius = -5;
    cold.Poll();
    EXPECT_EQ(cold.Setpoint(), 0) << "the register holds no set temperature below 0";
    TRun given(Read("start = 50\nheating = \"off\"\n[[segment]]\nhold = \"1h\"\n"));
    given.Answers = false;
    given.Poll();
    EXPECT_EQ(given.Runner.State().Phase, TRunPhase::Starting) << "nothing before a reading";
    EXPECT_TRUE(given.Writes.empty());
    given.Answers = true;
    given.Step();
    EXPECT_EQ(given.Setpoint(), 500);
    EXPECT_EQ(given.Heating, false);
}

TEST(ProgramRunState, RoundTripsAndRefusesWhatIsNotAState) {
    TRunState s;
    s.FileHash = FileHash("abc");
    s.StartTenths = 215;
    s.Begun = true;
    s.Segment = 3;
    s.ElapsedMs = 123456;
    s.CountedMs = 120000;
    s.WaitedMs = 3456;
    s.GaveUp = true;
    s.SetpointTenths = 1200;
    s.Phase = TRunPhase::Running;
    std::string why;
    const std::optional<TRunState> back = StateFromJson(StateToJson(s), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->FileHash, s.FileHash);
    EXPECT_EQ(back->StartTenths, 215);
    EXPECT_TRUE(back->Begun);
    EXPECT_EQ(back->Segment, 3u);
    EXPECT_EQ(back->ElapsedMs, 123456);
    EXPECT_EQ(back->CountedMs, 120000);
    EXPECT_EQ(back->WaitedMs, 3456);
    EXPECT_TRUE(back->GaveUp);
    EXPECT_EQ(back->SetpointTenths, 1200);
    EXPECT_EQ(back->Phase, TRunPhase::Running);
    EXPECT_EQ(FileHash("abc"), "fnv1a64:e71fa2190541574b");
    EXPECT_NE(FileHash("abc"), FileHash("abd"));
    for (const char* bad : {"", "[]", "{\"format\":2}", "{\"format\":1}",
                            R"({"format":1,"hash":"x","phase":"dancing","begun":true,
                                "start_tenths":0,"segment":0,"elapsed_ms":0,"counted_ms":0,
                                "waited_ms":0,"gave_up":false,"setpoint_tenths":null})",
                            R"({"format":1,"hash":"x","phase":"running","begun":true,
                                "start_tenths":0,"segment":0,"elapsed_ms":-1,"counted_ms":0,
                                "waited_ms":0,"gave_up":false,"setpoint_tenths":null})"}) {
        EXPECT_FALSE(StateFromJson(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

// ---- power cuts

const char* const TwelveHours = R"(name = "twelve hours"
start = 20
[[segment]]
ramp = 120
rate = 60
[[segment]]
hold = "3h"
band = 2
[[segment]]
ramp = 200
time = "2h"
lag = 5
[[segment]]
hold = "2h"
[[segment]]
step = 150
[[segment]]
wait = "below"
[[segment]]
ramp = 40
rate = 60
[[segment]]
hold = "1h"
band = 3
[[segment]]
end = "heating off"
)";

struct TCut {
    const char* Name;
    std::size_t Segment; // cut in this segment ...
    long long After;     // ... this long into it
    long long Outage;    // the oven unpowered, the program not running
};

std::ostream& operator<<(std::ostream& out, const TCut& cut) {
    return out << cut.Name;
}

class ProgramPowerCut : public testing::TestWithParam<TCut> {};

// The run to its end, with a power cut where the case says and a resume
// from the state file's text; the holds take what the file asks, counted.
TEST_P(ProgramPowerCut, ResumesWhereItWas) {
    const TCut& cut = GetParam();
    const TProgram program = Read(TwelveHours);
    auto run = std::make_unique<TRun>(program);
    run->Poll();
    // Each hold's answered time and the part of it the oven spent outside
    // its band, measured here from the readings.
    std::vector<long long> holdTime(program.Segments.size(), 0);
    std::vector<long long> outside(program.Segments.size(), 0);
    bool cutDone = false;
    int afterResume = -1;
    int placedWant = -1;
    while (!run->Runner.Ended() && run->Now < 30 * Hour) {
        const TRunState before = run->Runner.State();
        if (!cutDone && before.Segment == cut.Segment && before.ElapsedMs >= cut.After) {
            cutDone = true;
            const std::string kept = StateToJson(before);
            const TTimeline timeline = run->Runner.Timeline();
            const TOven oven = run->Oven;
            const long long now = run->Now;
            run.reset(); // killed with the power
            TOven cooled = oven;
            cooled.Run(cut.Outage / 1000.0, false);
            std::string why;
            const std::optional<TRunState> state = StateFromJson(kept, why);
            ASSERT_TRUE(state) << why;
            run = std::make_unique<TRun>(program, *state);
            run->Oven = cooled;
            run->Now = now + cut.Outage;
            run->Poll();
            ASSERT_EQ(run->Writes.size(), 1u) << "the set temperature is written again";
            afterResume = run->Writes[0].second;
            const TTimelineSegment& t = timeline.Segments[before.Segment];
            const int was = *before.SetpointTenths;
            placedWant = t.Kind == TSegmentKind::Ramp
                             ? std::clamp(cooled.Reading(), std::min(t.FromTenths, was),
                                          std::max(t.FromTenths, was))
                             : was;
            EXPECT_EQ(afterResume, placedWant)
                << "was " << was << ", oven " << cooled.Reading() << ", ramp from " << t.FromTenths;
            if (t.Kind != TSegmentKind::Ramp) {
                EXPECT_EQ(run->Runner.State().CountedMs, before.CountedMs);
            }
            EXPECT_TRUE(run->Had(TEventKind::Resumed));
            continue;
        }
        const int set = run->Setpoint();
        run->Step();
        const TSegment& segment = program.Segments[before.Segment];
        if (segment.Kind == TSegmentKind::Hold) {
            holdTime[before.Segment] += Second;
            if (segment.BandTenths && std::abs(run->Oven.Reading() - set) > *segment.BandTenths)
                outside[before.Segment] += Second;
        }
    }
    ASSERT_TRUE(cutDone);
    EXPECT_EQ(run->Runner.State().Phase, TRunPhase::Finished);
    EXPECT_EQ(run->Heating, false);
    for (std::size_t n = 0; n < program.Segments.size(); ++n) {
        if (program.Segments[n].Kind != TSegmentKind::Hold)
            continue;
        SCOPED_TRACE("hold " + std::to_string(n));
        // The tick on which a hold is entered or left is shared with its
        // neighbour: a second either way.
        EXPECT_NEAR(holdTime[n] - outside[n], *program.Segments[n].DurationMs, 2 * Second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TwelveHours, ProgramPowerCut,
    testing::Values(TCut{"RampUpOvenCooledBelowWhereItWas", 0, 40 * Minute, 20 * Minute},
                    TCut{"RampUpShortCut", 0, 70 * Minute, 10 * Second},
                    TCut{"BandedHoldOvenLeftTheBand", 1, 90 * Minute, 30 * Minute},
                    TCut{"RampWithLag", 2, 30 * Minute, 5 * Minute},
                    TCut{"PlainHold", 3, 61 * Minute, 3 * Hour},
                    TCut{"Wait", 5, 5 * Minute, 15 * Minute},
                    TCut{"RampDownOvenColderThanWhereItWas", 6, 50 * Minute, 10 * Minute},
                    TCut{"LastHold", 7, 59 * Minute, 1 * Minute}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
