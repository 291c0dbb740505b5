// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl program run and status in-process against the simulated oven (a
// small time constant) on the virtual clock: the ramp's writes at their due
// times and only on change, the soak and the wait that count only once the
// oven is there, the ramp that waits for a lagging oven, the end, the CSV
// columns, a lost controller, and what a kept state allows a resume.
#include "audit/audit.h"
#include "ctl/ctl.h"
#include "ctl/program/runstate.h"
#include "ctl/programwatch.h"
#include "ctl/site/publisher.h"
#include "link/registers.h"
#include "platform/sleep.h"
#include "sim/controller.h"
#include "sim/simcomm.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The virtual time as the oven's model sees it: the device's clock, which
// only the fast sleep moves, read without the device's lock (the model is
// asked for its temperature under that lock).
std::atomic<std::uint64_t> OvenMs{0};
Sim::TSimComm* SleepingDevice = nullptr;

void OvenSleep(std::uint32_t ms) {
    SleepingDevice->Advance(ms);
    OvenMs = SleepingDevice->Now();
}

std::chrono::steady_clock::time_point OvenClock() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(OvenMs.load()));
}

class ProgramRunTest : public testing::Test {
protected:
    static constexpr std::chrono::seconds Epoch{1'800'000'000};

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        std::string pattern = (fs::temp_directory_path() / "hv5prog.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        ::setenv("HV5_AUDIT", (Dir / "audit.log").c_str(), 1);
    }
    void TearDown() override {
        if (Device)
            Device->Uninstall();
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }

    // The oven at 20 C (ambient) with the time constant tau, on the virtual
    // clock.
    void StartOven(double tau, std::optional<double> fixed = std::nullopt) {
        Sim::TControllerOptions options;
        options.TimeConstantS = tau;
        options.FixedTemperature = fixed;
        options.Clock = OvenClock;
        Controller = std::make_unique<Sim::THv5Controller>(options);
        Install(std::make_unique<Sim::TSimComm>(*Controller));
    }
    // The oven's temperature as the profile gives it for the seconds since
    // the start, on the virtual clock.
    void StartOvenOnProfile(std::function<double(double)> profile) {
        OvenMs = 0; // the profile's time counts from the controller's making
        Sim::TControllerOptions options;
        options.Profile = std::move(profile);
        options.Clock = OvenClock;
        Controller = std::make_unique<Sim::THv5Controller>(options);
        Install(std::make_unique<Sim::TSimComm>(*Controller));
    }
    void Install(std::unique_ptr<Sim::TSimComm> device) {
        Device = std::move(device);
        Device->Accept("COM1");
        Device->Install(true);
        OvenMs = 0;
        SleepingDevice = Device.get();
        Platform::SetSleep(OvenSleep);
    }

    int Run(std::vector<std::string> args) {
        Out.str("");
        Err.str("");
        std::istringstream in;
        Ctl::TCtlIo io{Out,
                       Err,
                       false,
                       [this] {
                           return std::chrono::system_clock::time_point(Epoch) +
                                  std::chrono::milliseconds(Device ? Device->Now() : 0) + WallShift;
                       },
                       &in,
                       Publisher};
        return Ctl::RunCtl(args, io);
    }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (Dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string StateFile() const { return (Dir / "run.state").string(); }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Each write of a register: its value and the virtual time it was sent.
    struct TWrite {
        std::uint16_t Register;
        std::uint16_t Value;
        std::uint64_t AtMs;
    };
    std::vector<TWrite> Writes() const {
        const auto frames = Device->Requests();
        const auto times = Device->RequestTimes();
        std::vector<TWrite> writes;
        for (std::size_t n = 0; n < frames.size(); ++n) {
            const auto& f = frames[n];
            if (f.size() >= 6 && f[1] == 0x06)
                writes.push_back({static_cast<std::uint16_t>(f[2] << 8 | f[3]),
                                  static_cast<std::uint16_t>(f[4] << 8 | f[5]), times[n]});
        }
        return writes;
    }
    // When the first reading of the run was sent: the program's start.
    std::uint64_t FirstRequestMs() const { return Device->RequestTimes().front(); }
    // When the heating was switched off: the program's end.
    std::optional<std::uint64_t> HeatingOffMs() const {
        for (const TWrite& w : Writes())
            if (w.Register == RegHeating && w.Value == 0)
                return w.AtMs;
        return std::nullopt;
    }

    fs::path Dir;
    std::unique_ptr<Sim::THv5Controller> Controller;
    std::unique_ptr<Sim::TSimComm> Device;
    std::chrono::milliseconds WallShift{0};
    Ctl::TPublisher* Publisher = nullptr; // a test's own, beside the run's
    std::ostringstream Out;
    std::ostringstream Err;
};

// 360 C an hour: a tenth a second, from 20.0 to 21.0.
const char* const Ramp = R"(name = "ramp"
start = 20
[[segment]]
ramp = 21
rate = 360
[[segment]]
end = "heating off"
)";

TEST_F(ProgramRunTest, TheRampsWritesComeAtTheirDueTimesOnceEach) {
    StartOven(5);
    const std::string file = Write("ramp.toml", Ramp);
    ASSERT_EQ(
        Run({"program", "run", file, "--interval", "3", "--state", (Dir / "ramp.state").string()}),
        0)
        << Err.str();
    const std::uint64_t start = FirstRequestMs();
    std::vector<int> setpoints;
    for (const TWrite& w : Writes()) {
        if (w.Register != RegSetpoint)
            continue;
        setpoints.push_back(w.Value);
        // Each tenth is due a second after the one before, from the start.
        const double due = start + (w.Value - 200) * 1000.0;
        EXPECT_NEAR(static_cast<double>(w.AtMs), due, 500.0) << "set " << w.Value;
    }
    std::vector<int> want;
    for (int t = 200; t <= 210; ++t)
        want.push_back(t);
    EXPECT_EQ(setpoints, want);
    // The heating on before the ramp, off at its end.
    const std::vector<TWrite> writes = Writes();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[1].Register, RegHeating);
    EXPECT_EQ(writes[1].Value, 1);
    EXPECT_EQ(writes.back().Register, RegHeating);
    EXPECT_EQ(writes.back().Value, 0);
    EXPECT_EQ(Controller->Setpoint(), 210);
    // The audit trail: a line for the ramp and one for the end, each heating
    // switch, and none for each tenth.
    std::istringstream audit(ReadBytes((Dir / "audit.log").string()));
    std::vector<std::string> what;
    for (std::string line; std::getline(audit, line);) {
        Audit::TLine parsed;
        ASSERT_TRUE(Audit::ParseLine(line, parsed)) << line;
        EXPECT_EQ(parsed.Address, 2);
        EXPECT_TRUE(parsed.Write.Taken) << line;
        what.push_back(parsed.Write.What + "=" + parsed.Write.New);
    }
    // The end's line follows its own write, the heating switched off.
    EXPECT_EQ(what,
              (std::vector<std::string>{"register 1 setpoint=21.0", "register 4 heating=on",
                                        "register 4 heating=off", "register 1 setpoint=21.0"}));
}

// The oven, from 20 C with its time constant, reaches what the segment
// waits for only after a while: the segment ends that much later than its
// length, and the heating goes off then.
struct TWaitCase {
    const char* Name;
    const char* Segments;
    double Tau;
    double EndS; // from the start, as the oven's curve has it
};

class ProgramWaits : public ProgramRunTest, public testing::WithParamInterface<TWaitCase> {};

TEST_P(ProgramWaits, TheSegmentEndsWhenTheOvenIsThere) {
    const TWaitCase& c = GetParam();
    StartOven(c.Tau);
    const std::string file =
        Write("p.toml", std::string("name = \"p\"\nstart = 20\n") + c.Segments +
                            "[[segment]]\nend = \"heating off\"\n");
    ASSERT_EQ(Run({"program", "run", file, "--interval", "0.5", "--state", StateFile()}), 0)
        << Err.str();
    const std::optional<std::uint64_t> off = HeatingOffMs();
    ASSERT_TRUE(off);
    // Within a reading's interval, and the transactions of the line.
    EXPECT_NEAR((*off - FirstRequestMs()) / 1000.0, c.EndS, 0.8) << Out.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramWaits,
    testing::Values(
        // Without a band the hold counts from its start.
        TWaitCase{"HoldWithoutBand", "[[segment]]\nstep = 21\n[[segment]]\nhold = \"5s\"\n", 4, 5},
        // With band 0.5 it counts once the oven is above 20.5: 4 s ln 2 on.
        TWaitCase{"SoakCountsOnlyWithinItsBand",
                  "[[segment]]\nstep = 21\n[[segment]]\nhold = \"5s\"\nband = 0.5\n", 4,
                  5 + 4 * 0.6931},
        // Within 0.2 of 21: 4 s ln 5.
        TWaitCase{"WaitWithin",
                  "[[segment]]\nstep = 21\n[[segment]]\nwait = \"within\"\nband = 0.2\n", 4,
                  4 * 1.6094},
        // A ramp without a lag ends on time, however far the oven is behind.
        TWaitCase{"RampWithoutLag", "[[segment]]\nramp = 21\nrate = 360\n", 10, 10}),
    [](const testing::TestParamInfo<TWaitCase>& info) { return std::string(info.param.Name); });

TEST_F(ProgramRunTest, ARampThatWaitsSaysSoAndHowLong) {
    StartOven(10);
    const std::string file = Write("lag.toml", "name = \"lag\"\nstart = 20\nlag = 0.3\n"
                                               "[[segment]]\nramp = 21\nrate = 360\n"
                                               "[[segment]]\nend = \"heating off\"\n");
    ASSERT_EQ(Run({"program", "run", file, "--interval", "0.5", "--state", StateFile()}), 0)
        << Err.str();
    // 1 C behind a ramp of 0.1 C a second (10 s of time constant), the oven
    // holds it back to far less than its rate.
    EXPECT_GT((*HeatingOffMs() - FirstRequestMs()) / 1000.0, 20.0);
    EXPECT_NE(Out.str().find("the ramp waits"), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("the ramp goes on, having waited"), std::string::npos) << Out.str();
}

TEST_F(ProgramRunTest, TheCsvHasTheProgramsColumns) {
    StartOven(5);
    const std::string file = Write("ramp.toml", Ramp);
    const std::string csv = (Dir / "run.csv").string();
    ASSERT_EQ(
        Run({"program", "run", file, "--interval", "2", "--csv", csv, "--state", StateFile()}), 0)
        << Err.str();
    std::istringstream in(ReadBytes(csv));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time,address,temperature_c,setpoint_c,segment");
    const std::regex row(R"(2027-01-15T08:00:\d\d\+00:00,2,2\d\.\d,(2\d\.\d)?,[12])");
    int rows = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, row)) << line;
        ++rows;
    }
    EXPECT_GE(rows, 5);
}

TEST_F(ProgramRunTest, ASilentControllerEndsTheRunAfterLost) {
    StartOven(5);
    Sim::TFaults silent;
    silent.Silent = true;
    Controller->SetFaults(silent);
    const std::string file = Write("lost.toml", std::string("lost = \"5s\"\n") + Ramp);
    const std::string csv = (Dir / "run.csv").string();
    EXPECT_EQ(
        Run({"program", "run", file, "--interval", "1", "--csv", csv, "--state", StateFile()}), 1);
    EXPECT_NE(Out.str().find("no answer for 5s: the run ends"), std::string::npos) << Out.str();
    // Every reading in the CSV, with no temperature.
    EXPECT_NE(ReadBytes(csv).find(",2,,,1\n"), std::string::npos);
    EXPECT_TRUE(Writes().empty());
}

// The state that a run of Ramp (its text hashed) leaves 4 s into the ramp,
// at 20.4 C, as written at writtenMs.
nlohmann::json RampStateAt204(const std::string& text, const char* phase, const std::string& file,
                              std::int64_t writtenMs) {
    return {{"format", 1},
            {"hash", Program::FileHash(text)},
            {"phase", phase},
            {"begun", true},
            {"start_tenths", 200},
            {"segment", 0},
            {"elapsed_ms", 4000},
            {"counted_ms", 4000},
            {"waited_ms", 0},
            {"gave_up", false},
            {"setpoint_tenths", 204},
            {"file", file},
            {"name", "ramp"},
            {"written_ms", writtenMs}};
}

// A state written by hand as a run leaves it, some time ago.
struct TResumeCase {
    const char* Name;
    const char* Phase; // of the kept state; nullptr: no state file
    bool ChangedFile;
    int AgeMin;
    const char* Resume; // nullptr: none
    int Exit;
    const char* Says;
};

class ProgramResume : public ProgramRunTest, public testing::WithParamInterface<TResumeCase> {};

TEST_P(ProgramResume, TheKeptStateDecides) {
    const TResumeCase& c = GetParam();
    StartOven(5);
    const std::string text = std::string("resume_within = \"15min\"\n") + Ramp;
    const std::string file = Write("ramp.toml", text);
    const std::string state = (Dir / "ramp-2.state").string();
    WallShift = std::chrono::minutes(c.AgeMin);
    if (c.Phase) {
        const std::int64_t written =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(Epoch))
                .count();
        nlohmann::json kept =
            RampStateAt204(c.ChangedFile ? text + "#" : text, c.Phase, file, written);
        kept["written"] = "2027-01-15T08:00:00+00:00";
        Write("ramp-2.state", kept.dump());
    }
    std::vector<std::string> args = {"program", "run", file, "--interval", "3", "--state", state};
    if (c.Resume)
        args.push_back(c.Resume);
    EXPECT_EQ(Run(args), c.Exit) << Err.str();
    EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
    if (c.Exit != 0) {
        EXPECT_TRUE(Device->Requests().empty()) << "a refused resume sends nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramResume,
    testing::Values(TResumeCase{"NoStateToResume", nullptr, false, 0, "--resume", 2,
                                "there is no state"},
                    TResumeCase{"ARunUnderWayIsNotStartedAgain", "running", false, 1, nullptr, 2,
                                "--resume goes on with it"},
                    TResumeCase{"AChangedFileIsRefused", "running", true, 1, "--resume", 2,
                                "has changed since its run's state"},
                    TResumeCase{"TheServiceWaitsForAPersonAfterALongOutage", "running", false, 60,
                                "--resume=auto", 2, "waits for a person's --resume"},
                    TResumeCase{"TheServiceGoesOnAfterAShortOne", "running", false, 1,
                                "--resume=auto", 0, "the oven was left for 1min"},
                    TResumeCase{"APersonGoesOnAfterALongOneAndHearsHowLong", "running", false, 60,
                                "--resume", 0, "the oven was left for 1h"},
                    TResumeCase{"TheServiceHasNothingToDoAfterTheEnd", "finished", false, 60,
                                "--resume=auto", 0, "nothing to do"}),
    [](const testing::TestParamInfo<TResumeCase>& info) { return std::string(info.param.Name); });

TEST_F(ProgramRunTest, AResumedRampGoesOnFromWhereItWasAndStatusShowsTheEnd) {
    StartOven(5, 20.4); // the oven at the ramp's place: no jump back, none up
    const std::string file = Write("ramp.toml", Ramp);
    const std::string state = (Dir / "ramp-2.state").string();
    Write("ramp-2.state", RampStateAt204(Ramp, "running", file, 0).dump());
    ASSERT_EQ(Run({"program", "run", file, "--interval", "3", "--state", state, "--resume"}), 0)
        << Err.str();
    std::vector<int> setpoints;
    for (const TWrite& w : Writes())
        if (w.Register == RegSetpoint)
            setpoints.push_back(w.Value);
    ASSERT_FALSE(setpoints.empty());
    EXPECT_EQ(setpoints.front(), 204); // written again: the controller may have lost it
    EXPECT_EQ(setpoints.back(), 210);
    EXPECT_EQ(setpoints.size(), 7u);
    // Six tenths left, a second each.
    EXPECT_NEAR((*HeatingOffMs() - FirstRequestMs()) / 1000.0, 6.0, 0.8);

    ASSERT_EQ(Run({"program", "status", file, "--state", state, "--json"}), 0) << Err.str();
    const nlohmann::json status = nlohmann::json::parse(Out.str());
    EXPECT_EQ(status["phase"], "finished");
    EXPECT_EQ(status["name"], "ramp");
    ASSERT_EQ(Run({"program", "status", "--state", state}), 0) << Err.str();
    EXPECT_NE(Out.str().find("program 'ramp'"), std::string::npos) << Out.str();
}

TEST_F(ProgramRunTest, SeveralControllersEachRunTheirOwnProgram) {
    Sim::TControllerOptions options;
    options.TimeConstantS = 5;
    options.Clock = OvenClock;
    options.Address = 3;
    Sim::THv5Controller second(options);
    options.Address = 2;
    Controller = std::make_unique<Sim::THv5Controller>(options);
    Install(std::make_unique<Sim::TSimComm>(
        std::vector<Sim::THv5Controller*>{Controller.get(), &second}));
    const std::string a = Write("a.toml", Ramp);
    const std::string b =
        Write("b.toml", "name = \"b\"\nstart = 30\n[[segment]]\nhold = \"3s\"\n[[segment]]\n"
                        "end = \"hold\"\n");
    ASSERT_EQ(Run({"program", "run", "--program", "2=" + a, "--program", "3=" + b, "--interval",
                   "1", "--log", (Dir / "temp{address}.log").string()}),
              0)
        << Err.str();
    EXPECT_EQ(Controller->Setpoint(), 210);
    EXPECT_EQ(Controller->Heating(), 0);
    EXPECT_EQ(second.Setpoint(), 300);
    EXPECT_EQ(second.Heating(), 1); // end = "hold": the heating as it was
    EXPECT_TRUE(fs::exists(Dir / "temp2.log"));
    EXPECT_TRUE(fs::exists(Dir / "temp3.log"));
    EXPECT_TRUE(fs::exists(Dir / "a-2.state"));
    EXPECT_TRUE(fs::exists(Dir / "b-3.state"));
}

} // namespace

namespace {

// The service's way: the program and the run's options from the config's
// [program.run] section.
TEST_F(ProgramRunTest, AConfigsProgramRunSectionGivesTheRun) {
    StartOven(5);
    const std::string file = Write("ramp.toml", Ramp);
    const std::string config = Write("bench.conf", "address = 2\n[program.run]\nprogram = \"" +
                                                       file + "\"\ninterval = 3\nlog = \"" +
                                                       (Dir / "temp.log").string() + "\"\n");
    ASSERT_EQ(Run({"program", "run", "--resume=auto", "--config", config}), 0) << Err.str();
    EXPECT_EQ(Controller->Setpoint(), 210);
    EXPECT_EQ(nlohmann::json::parse(ReadBytes((Dir / "ramp-2.state").string()))["phase"],
              "finished");
    // Started again, as after a reboot: the run has ended, nothing is sent.
    Device->ClearRequests();
    ASSERT_EQ(Run({"program", "run", "--resume=auto", "--config", config}), 0) << Err.str();
    EXPECT_NE(Err.str().find("nothing to do"), std::string::npos) << Err.str();
    EXPECT_TRUE(Device->Requests().empty());
}

} // namespace

namespace {

// What a publisher hears of the programs, and of the page's settings.
class TRecordingPublisher : public Ctl::TPublisher {
public:
    void State(const Ctl::TPublishedState&) override {}
    void Reading(const Ctl::TPublishedReading&) override {}
    void Program(const Ctl::TPublishedProgram& program) override { Programs.push_back(program); }
    std::optional<int> Report(std::ostream&) override { return std::nullopt; }
    void Finish(std::ostream&, int) override {}

    std::vector<Ctl::TPublishedProgram> Programs;
};

// The publishers hear of the run when it starts, at each segment, after
// each write and at its end, with the timeline's remaining time.
TEST_F(ProgramRunTest, ThePublishersHearOfTheRunAtEachChangeAndWrite) {
    StartOven(5);
    TRecordingPublisher recorder;
    Publisher = &recorder;
    const std::string file = Write("ramp.toml", Ramp);
    ASSERT_EQ(Run({"program", "run", file, "--interval", "3", "--state", StateFile()}), 0)
        << Err.str();
    const std::vector<Ctl::TPublishedProgram>& heard = recorder.Programs;
    ASSERT_GE(heard.size(), 3u);
    // Before the first reading: the run is there, no segment under way.
    EXPECT_EQ(heard.front().Segment, 0);
    EXPECT_EQ(heard.front().Name, "ramp");
    EXPECT_EQ(heard.front().File, file);
    EXPECT_EQ(heard.front().Segments, 2);
    EXPECT_EQ(heard.front().Address, 2);
    EXPECT_EQ(heard.front().Port, "COM1");
    // Each write the controller took is heard right after it, in order.
    std::vector<int> setpoints;
    for (const Ctl::TPublishedProgram& p : heard)
        if (p.SetpointTenths && (setpoints.empty() || setpoints.back() != *p.SetpointTenths))
            setpoints.push_back(*p.SetpointTenths);
    std::vector<int> want;
    for (int t = 200; t <= 210; ++t)
        want.push_back(t);
    EXPECT_EQ(setpoints, want);
    // In the ramp: its kind, and the time left falls as the set temperature
    // rises, to the timeline's end 10 s after the start.
    std::optional<double> lastLeft;
    for (const Ctl::TPublishedProgram& p : heard) {
        if (p.Segment != 1)
            continue;
        EXPECT_EQ(p.Kind, "ramp");
        EXPECT_EQ(p.Phase, "running");
        ASSERT_TRUE(p.RemainingS);
        EXPECT_NEAR(*p.RemainingS + p.ElapsedS, 10.0, 1e-6);
        if (lastLeft) {
            EXPECT_LE(*p.RemainingS, *lastLeft);
        }
        lastLeft = p.RemainingS;
        EXPECT_FALSE(p.ExpectedEnd.empty());
    }
    ASSERT_TRUE(lastLeft);
    // The end: the last segment, ended, nothing left.
    EXPECT_EQ(heard.back().Segment, 2);
    EXPECT_EQ(heard.back().Kind, "end");
    EXPECT_EQ(heard.back().Phase, "ended");
    EXPECT_EQ(heard.back().SetpointTenths, 210);
    // The heating switched on and off is heard too: one report per write at
    // least, one per segment change, no flood.
    EXPECT_LE(heard.size(), 2u * (want.size() + 4));
}

} // namespace

namespace {

// The alarm rules in a program's run: the band is out of play while the set
// temperature moves, and the rate may be the ramp's plus the rule's.
struct TProgramAlarmCase {
    const char* Name;
    std::function<double(double)> Oven; // °C at the seconds since the start
    bool Rate;                          // raised
    bool Band;
};

class ProgramAlarms : public ProgramRunTest,
                      public testing::WithParamInterface<TProgramAlarmCase> {};

TEST_P(ProgramAlarms, RaiseOnlyWhatTheOvenDoesWrong) {
    const TProgramAlarmCase& c = GetParam();
    StartOvenOnProfile(c.Oven);
    // 6 C a minute for 5 min, then 2 min at 50 C within 2 C.
    const std::string file =
        Write("cure.toml", "name = \"cure\"\nstart = 20\n[[segment]]\nramp = 50\nrate = 360\n"
                           "[[segment]]\nhold = \"2min\"\n[[segment]]\nend = \"hold\"\n");
    ASSERT_EQ(Run({"program", "run", file, "--interval", "2", "--state", StateFile(),
                   "--alarm-rate", "2", "--alarm-band", "1", "--alarm-delay", "10"}),
              0)
        << Err.str();
    const std::string err = Err.str();
    EXPECT_EQ(err.find("alarm raised: address 2, rate") != std::string::npos, c.Rate) << err;
    EXPECT_EQ(err.find("alarm raised: address 2, band") != std::string::npos, c.Band) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramAlarms,
    testing::Values(
        // On the ramp's line, then at its end: 6 C/min is within 6 + 2.
        TProgramAlarmCase{"ARampTheOvenFollowsRaisesNothing",
                          [](double s) { return std::min(20 + 0.1 * s, 50.0); }, false, false},
        // 20 s behind the ramp, so 2 C short of the hold at its start: a
        // heat-up is no band alarm, and a rise at the ramp's rate just after
        // it no rate alarm.
        TProgramAlarmCase{"AnOvenThatLagsTheRampRaisesNothing",
                          [](double s) { return std::min(20 + 0.1 * std::max(s - 20, 0.0), 50.0); },
                          false, false},
        // 12 C/min while the ramp asks 6: past the ramp plus 2.
        TProgramAlarmCase{"AHeaterThatRunsAwayRaisesRate", [](double s) { return 20 + 0.2 * s; },
                          true, false},
        // At the hold's temperature, then falling out of its band.
        TProgramAlarmCase{"AnOvenThatLeavesTheHoldsBandRaisesBand",
                          [](double s) { return s < 300   ? 20 + 0.1 * s
                                                : s < 340 ? 50
                                                          : 45; },
                          false, true}),
    [](const testing::TestParamInfo<TProgramAlarmCase>& info) {
        return std::string(info.param.Name);
    });

} // namespace

namespace {

// The page's program actions, as the watch carries them out: what Start
// refuses before a frame, and a run paused, resumed and stopped.
TEST_F(ProgramRunTest, ThePagesProgramActions) {
    StartOven(5, 20.0);
    const fs::path folder = Dir / "programs";
    fs::create_directories(folder);
    Write("programs/ramp.toml", Ramp);
    Write("programs/bad.toml", "name = \"bad\"\n[[segment]]\nramp = 100\nrate = 0\n");
    Write("programs/notes.txt", Ramp);
    fs::create_symlink(folder / "ramp.toml", folder / "link.toml");
    Write("outside.toml", Ramp);
    TModBus link(DeferOpen);
    link.ChangePort("COM1");
    Ctl::TController controller(link);
    Ctl::TCommon common;
    Audit::TAuditLog audit("hv5ctl", (Dir / "audit.log").string());
    std::istringstream in;
    Ctl::TCtlIo io{Out, Err, false, {}, &in};
    const Ctl::TContext context{io, common, controller, &audit};
    Ctl::TProgramWatch programs(context, {(Dir / "temp.log").string(), {}, {}},
                                [] { return std::chrono::system_clock::now(); });
    Ctl::TStation station;
    station.Address = 2;
    programs.Attach(station);
    std::vector<std::unique_ptr<Ctl::TPublisher>> publishers;
    bool portDown = false;
    programs.Connect(publishers, portDown, false);
    const auto act = [&](Site::TProgramAction action, const std::string& file = {}) {
        Site::TControl control;
        control.Address = 2;
        control.Program = action;
        control.ProgramFile = file;
        control.Client = "192.0.2.7";
        return programs.Control(control, folder.string());
    };
    using Site::TProgramAction;
    const struct {
        const char* File;
        const char* Says;
    } refused[] = {{"../outside.toml", "not the name of a .toml file"},
                   {"programs/ramp.toml", "not the name of a .toml file"},
                   {"notes.txt", "not the name of a .toml file"},
                   {".toml", "not the name of a .toml file"},
                   {"link.toml", "no regular file"},
                   {"none.toml", "no regular file"},
                   {"bad.toml", "bad.toml:4:8"}};
    for (const auto& r : refused) {
        const Site::TControlResult result = act(TProgramAction::Start, r.File);
        EXPECT_FALSE(result.Done) << r.File;
        EXPECT_NE(result.Message.find(r.Says), std::string::npos)
            << r.File << ": " << result.Message;
    }
    EXPECT_FALSE(act(TProgramAction::Pause).Done) << "nothing runs yet";
    EXPECT_TRUE(Device->Requests().empty()) << "a refused start sends nothing";

    ASSERT_TRUE(act(TProgramAction::Start, "ramp.toml").Done) << Err.str();
    EXPECT_TRUE(programs.Runs(2));
    EXPECT_FALSE(act(TProgramAction::Start, "ramp.toml").Done) << "one run at an address";
    // The first reading starts it: the set temperature and the heating.
    programs.Reading(station, 200);
    programs.ServeDue();
    EXPECT_NEAR(Controller->Setpoint(), 200, 1); // the writes take the bus's time
    EXPECT_EQ(Controller->Heating(), 1);
    Platform::Sleep(3000);
    programs.ServeDue();
    const int atPause = Controller->Setpoint();
    EXPECT_NEAR(atPause, 203, 1); // a tenth a second, and the bus's own time

    // Paused for a minute: no write, the state says so, and the ramp goes
    // on from where it was, not a minute further.
    ASSERT_TRUE(act(TProgramAction::Pause).Done);
    EXPECT_FALSE(act(TProgramAction::Pause).Done) << "paused already";
    const std::string state = (Dir / "ramp-2.state").string();
    EXPECT_EQ(nlohmann::json::parse(ReadBytes(state)).value("paused", false), true);
    for (int n = 0; n < 30; ++n) {
        Platform::Sleep(2000);
        programs.Reading(station, 203);
        programs.ServeDue();
    }
    EXPECT_EQ(Controller->Setpoint(), atPause);
    ASSERT_TRUE(act(TProgramAction::Resume).Done);
    EXPECT_EQ(nlohmann::json::parse(ReadBytes(state)).value("paused", false), false);
    programs.Reading(station, 203);
    Platform::Sleep(2000);
    programs.ServeDue();
    EXPECT_GE(Controller->Setpoint(), atPause + 1);
    EXPECT_LE(Controller->Setpoint(), atPause + 3);

    // Stopped: the run ends at that address, its state kept.
    ASSERT_TRUE(act(TProgramAction::Stop).Done);
    EXPECT_FALSE(programs.Runs(2));
    EXPECT_FALSE(act(TProgramAction::Stop).Done);
    EXPECT_EQ(nlohmann::json::parse(ReadBytes(state))["phase"], "running");

    // Each action has its audit line with the client.
    std::istringstream lines(ReadBytes((Dir / "audit.log").string()));
    std::vector<std::string> actions;
    for (std::string line; std::getline(lines, line);) {
        Audit::TLine parsed;
        ASSERT_TRUE(Audit::ParseLine(line, parsed)) << line;
        if (parsed.Write.What != "program")
            continue;
        EXPECT_NE(parsed.Write.Note.find("192.0.2.7"), std::string::npos) << line;
        actions.push_back(parsed.Write.New);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"start ramp.toml", "pause", "resume", "stop"}));
}

} // namespace

namespace {

// The service's watch with a program in its config: run unattended, with
// the segment in its CSV, and after a restart resumed by its state (here:
// nothing to do, the run has ended) while the watch goes on reading.
TEST_F(ProgramRunTest, AWatchsConfigProgramRunsUnattended) {
    StartOven(5);
    const std::string file = Write("ramp.toml", Ramp);
    const std::string csv = (Dir / "w.csv").string();
    const std::string config =
        Write("bench.conf", "address = 2\n[watch]\ninterval = 1\ncount = 14\nlog = \"" +
                                (Dir / "temp.log").string() + "\"\ncsv = \"" + csv +
                                "\"\nprogram = \"" + file + "\"\n");
    ASSERT_EQ(Run({"watch", "--config", config}), 0) << Err.str();
    EXPECT_EQ(Controller->Setpoint(), 210);
    EXPECT_EQ(Controller->Heating(), 0);
    EXPECT_EQ(nlohmann::json::parse(ReadBytes((Dir / "ramp-2.state").string()))["phase"],
              "finished");
    std::istringstream rows(ReadBytes(csv));
    std::string row;
    std::getline(rows, row);
    EXPECT_EQ(row, "time,temperature_c,setpoint_c,segment");
    std::getline(rows, row);
    EXPECT_TRUE(std::regex_match(row, std::regex(R"(.*,20\.0,,1)"))) << row;
    std::string last;
    while (std::getline(rows, row))
        last = row;
    EXPECT_TRUE(std::regex_match(last, std::regex(R"(.*,2\d\.\d,21\.0,2)"))) << last;

    Device->ClearRequests();
    ASSERT_EQ(Run({"watch", "--config", config, "--count", "3"}), 0) << Err.str();
    EXPECT_NE(Err.str().find("nothing to do"), std::string::npos) << Err.str();
    EXPECT_TRUE(Writes().empty());
    EXPECT_GE(Device->Requests().size(), 3u) << "the watch reads on";
}

} // namespace

namespace {

// The service's way for alarms too: [alarm.2] in the config of program run.
TEST_F(ProgramRunTest, AConfigsAlarmSectionsWatchTheRun) {
    StartOvenOnProfile([](double s) { return 20 + 0.2 * s; }); // 12 C/min
    const std::string file =
        Write("cure.toml", "name = \"cure\"\nstart = 20\n[[segment]]\nramp = 50\nrate = 360\n"
                           "[[segment]]\nend = \"hold\"\n");
    const std::string config = Write(
        "bench.conf", "address = 2\n[program.run]\nprogram = \"" + file + "\"\ninterval = 2\n" +
                          "state = \"" + StateFile() + "\"\n[alarm.2]\nrate = 2\ndelay = 10\n");
    ASSERT_EQ(Run({"program", "run", "--config", config}), 0) << Err.str();
    EXPECT_NE(Err.str().find("alarm raised: address 2, rate"), std::string::npos) << Err.str();
}

} // namespace
