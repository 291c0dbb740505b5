// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl program run as a user runs it, against hv5sim on real time: killed
// (kill -9) in a ramp and resumed, it goes on where it was and ends as its
// timeline says; SIGTERM ends it with the file's on_stop and keeps the state.
#include "audit/audit.h"
#include "tests/ctl/programtest.h"

#include <algorithm>
#include <sstream>

namespace {

// The JSON lines of a run's output.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
}

std::string Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 20.0 to 21.0 C in 10 s, held 3 s within 0.5 C.
const char* const Cure = R"(name = "cure"
start = 20
[[segment]]
ramp = 21
rate = 360
[[segment]]
hold = "3s"
band = 0.5
[[segment]]
end = "heating off"
)";

TEST_F(CtlProgram, KilledInARampAndResumedItGoesOnWhereItWas) {
    StartSim({"--tau", "1"});
    const std::string file = Write(Dir / "cure.toml", Cure);
    const std::string log = (Dir / "temp.log").string();
    const std::string audit = (Dir / "audit.log").string();
    {
        TChildProcess run = Ctl({"--json", "--audit", audit, "program", "run", file, "--interval",
                                 "0.5", "--log", log});
        // Five seconds into the ramp: at 20.5 C.
        for (int seen = 0; seen < 60; ++seen) {
            const nlohmann::json line = nlohmann::json::parse(run.ReadLine(), nullptr, false);
            if (line.value("setpoint_c", nlohmann::json()).is_number() &&
                line["setpoint_c"].get<double>() >= 20.5)
                break;
        }
        ::kill(run.ProcessId(), SIGKILL);
        ASSERT_EQ(run.Wait(), -SIGKILL);
    }
    const fs::path state = Dir / "cure-2.state";
    const nlohmann::json kept = nlohmann::json::parse(ReadBytes(state));
    EXPECT_EQ(kept["phase"], "running");
    EXPECT_EQ(kept["segment"], 0);

    std::string out;
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunCtl({"--json", "--audit", audit, "program", "run", file, "--interval", "0.5",
                      "--log", log, "--resume"},
                     &out, &err),
              0)
        << err;
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(err.find("going on with"), std::string::npos) << err;
    // The first set temperature where the ramp was, not its start, and each
    // tenth after it once.
    std::vector<double> setpoints;
    for (const nlohmann::json& line : JsonLines(out)) {
        const nlohmann::json set = line.value("setpoint_c", nlohmann::json());
        if (set.is_number() && (setpoints.empty() || setpoints.back() != set.get<double>()))
            setpoints.push_back(set.get<double>());
    }
    ASSERT_FALSE(setpoints.empty()) << out;
    EXPECT_GE(setpoints.front(), 20.4) << out;
    EXPECT_LE(setpoints.front(), 20.7) << out;
    EXPECT_EQ(setpoints.back(), 21.0);
    EXPECT_TRUE(std::is_sorted(setpoints.begin(), setpoints.end()));
    // The rest of the ramp (about 5 s), the hold (3 s), and the oven's
    // second to come within the band.
    EXPECT_GT(took, 7.0);
    EXPECT_LT(took, 12.0);
    EXPECT_EQ(nlohmann::json::parse(ReadBytes(state))["phase"], "finished");
    // The audit trail of both runs in whole lines: the kill left none torn.
    // The ramp and the heating of the first run; the resume, the ramp's
    // place, the hold, the end and the heating of the second.
    std::istringstream lines(ReadBytes(audit));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        Audit::TLine parsed;
        EXPECT_TRUE(Audit::ParseLine(line, parsed)) << line;
    }
    EXPECT_GE(count, 6) << ReadBytes(audit);
    EXPECT_LE(count, 9) << ReadBytes(audit);
    ASSERT_EQ(RunCtl({"--audit", audit, "--json", "status"}, &out, &err), 0) << err;
    EXPECT_EQ(nlohmann::json::parse(out)["heating"], false);
}

TEST_F(CtlProgram, SigtermEndsTheRunWithOnStopAndKeepsItsState) {
    StartSim({"--tau", "1"});
    const std::string file = Write(Dir / "long.toml", "name = \"long\"\non_stop = \"heating off\"\n"
                                                      "start = 25\n[[segment]]\nhold = \"1h\"\n");
    const std::string state = (Dir / "long.state").string();
    const std::string audit = (Dir / "audit.log").string();
    TChildProcess run =
        Ctl({"--audit", audit, "program", "run", file, "--interval", "0.5", "--state", state});
    for (int seen = 0; seen < 10; ++seen)
        if (run.ReadLine().find("set 25.0 C") != std::string::npos)
            break;
    run.Signal(SIGTERM);
    ASSERT_EQ(run.Wait(std::chrono::seconds(5)), 0) << run.Errors();
    EXPECT_NE(run.Errors().find("SIGTERM: the program long stops in segment 1; the heating is "
                                "off (on_stop)"),
              std::string::npos)
        << run.Errors();
    EXPECT_EQ(nlohmann::json::parse(ReadBytes(state))["phase"], "running");
    std::string out;
    std::string err;
    ASSERT_EQ(RunCtl({"--audit", audit, "--json", "status"}, &out, &err), 0) << err;
    EXPECT_EQ(nlohmann::json::parse(out)["heating"], false);
    EXPECT_EQ(nlohmann::json::parse(out)["setpoint_c"], 25.0);
}

} // namespace

namespace {

// The alarm rules in a program's run against hv5sim, whose oven follows its
// set temperature (1 s of time constant): a ramp that it follows (18 C a
// minute for 40 s) raises nothing; an oven that rises far faster than the ramp under way (a ramp
// from 40 C of 1 C a minute, the oven at 20 C) raises rate.
TEST_F(CtlProgram, AlarmsInAProgramsRun) {
    const struct {
        const char* Name;
        const char* Program;
        bool Raised;
    } cases[] = {{"followed",
                  "name = \"follow\"\nstart = 20\n[[segment]]\nramp = 32\nrate = 1080\n"
                  "[[segment]]\nhold = \"4s\"\nband = 1\n[[segment]]\nend = \"hold\"\n",
                  false},
                 {"runaway",
                  "name = \"runaway\"\nstart = 40\n[[segment]]\nramp = 40.6\nrate = 60\n"
                  "[[segment]]\nend = \"hold\"\n",
                  true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartSim({"--tau", "1"});
        const std::string file = Write(Dir / (std::string(c.Name) + ".toml"), c.Program);
        TChildProcess run = Ctl({"program", "run", file, "--interval", "1", "--state",
                                 (Dir / (std::string(c.Name) + ".state")).string(), "--alarm-rate",
                                 "3", "--alarm-band", "1", "--alarm-delay", "2"});
        ASSERT_EQ(run.Wait(std::chrono::seconds(90)), 0) << run.Errors();
        const std::string err = run.Errors();
        EXPECT_EQ(err.find("alarm raised: address 2, rate") != std::string::npos, c.Raised) << err;
        EXPECT_EQ(err.find("alarm raised: address 2, band"), std::string::npos) << err;
        StopSim();
    }
}

} // namespace
