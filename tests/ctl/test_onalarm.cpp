// SPDX-License-Identifier: GPL-3.0-or-later
// watch --on-alarm as a program, on real time: hv5ctl against hv5sim on a
// pseudo-terminal, with a script that records what each call was told, and
// a command that hangs, killed at its time-out while the watch goes on.
#include "tests/ctl/programtest.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>

namespace {

using namespace std::chrono_literals;

class CtlOnAlarm : public CtlProgram {
protected:
    // The calls the script recorded: each its HV5_ALARM_* variables, sorted.
    std::vector<std::vector<std::string>> Calls(const fs::path& file) const {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (line == "--") {
                calls.emplace_back();
                continue;
            }
            if (!calls.empty() && line.rfind("HV5_ALARM_", 0) == 0)
                calls.back().push_back(line);
        }
        return calls;
    }
};

// The oven heats from 20 °C towards its set 40 °C: the low alarm at 30 °C is
// raised after its delay and cleared past its hysteresis, and the command
// runs once for each, told the address, rule, state, value, limit, since,
// port and host.
TEST_F(CtlOnAlarm, RunOncePerChangeWithTheAlarmsVariables) {
    StartSim({"--tau", "5"});
    ASSERT_EQ(RunCtl({"set", "--heating", "on"}), 0);
    const fs::path record = Dir / "calls.txt";
    const fs::path script = Dir / "record.sh";
    std::ofstream(script) << "echo -- >> '" << record.string() << "'\n"
                          << "env | grep '^HV5_ALARM_' | sort >> '" << record.string() << "'\n";
    std::string err;
    ASSERT_EQ(RunCtl({"watch", "--interval", "0.5", "--count", "20", "--alarm-low", "30",
                      "--alarm-delay", "1", "--on-alarm", "/bin/sh '" + script.string() + "'"},
                     nullptr, &err),
              0)
        << err;
    const std::vector<std::vector<std::string>> calls = Calls(record);
    ASSERT_EQ(calls.size(), 2u) << err;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const char* states[] = {"raised", "cleared"};
    for (std::size_t n = 0; n < 2; ++n) {
        const std::vector<std::string>& v = calls[n];
        ASSERT_EQ(v.size(), 8u) << testing::PrintToString(v);
        EXPECT_EQ(v[0], "HV5_ALARM_ADDRESS=2");
        EXPECT_EQ(v[1], std::string("HV5_ALARM_HOST=") + host);
        EXPECT_EQ(v[2], "HV5_ALARM_LIMIT=30.0");
        EXPECT_EQ(v[3], "HV5_ALARM_PORT=COM1");
        EXPECT_EQ(v[4], "HV5_ALARM_RULE=low");
        EXPECT_TRUE(std::regex_match(
            v[5], std::regex(R"(HV5_ALARM_SINCE=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
            << v[5];
        EXPECT_EQ(v[6], std::string("HV5_ALARM_STATE=") + states[n]);
        const double value = std::stod(v[7].substr(v[7].find('=') + 1));
        if (n == 0) {
            EXPECT_LT(value, 30) << v[7];
        } else {
            EXPECT_GE(value, 30.5) << v[7];
        }
    }
    EXPECT_EQ(calls[0][5], calls[1][5]) << "a clear repeats the raise's since";
    EXPECT_NE(err.find("hv5ctl: alarm raised: address 2, low, value "), std::string::npos) << err;
    EXPECT_NE(err.find("hv5ctl: alarm cleared: address 2, low, value "), std::string::npos) << err;
    EXPECT_NE(err.find("alarm command for address 2 (low raised): exit 0"), std::string::npos)
        << err;
    EXPECT_NE(err.find("alarm command for address 2 (low cleared): exit 0"), std::string::npos)
        << err;
    EXPECT_NE(err.find("hv5ctl: alarms raised: address 2 low 1 time\n"), std::string::npos) << err;
}

// A command that never ends is killed at its 10 s, with what it started,
// and meanwhile every reading comes on time.
TEST_F(CtlOnAlarm, HangingCommandKilledAtItsTimeOutWhileTheWatchGoesOn) {
    StartSim({"--temp", "30"});
    const fs::path pidFile = Dir / "child.pid";
    const std::string line = "/bin/sh -c 'sleep 60 & echo $! > " + pidFile.string() + "; wait'";
    const auto start = std::chrono::steady_clock::now();
    TChildProcess watch = Ctl({"watch", "--interval", "0.5", "--count", "26", "--alarm-high", "25",
                               "--alarm-delay", "0.5", "--on-alarm", line});
    ASSERT_EQ(watch.Wait(), 0) << watch.Errors();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string err = watch.Errors();
    EXPECT_NE(
        err.find("alarm command for address 2 (high raised): killed at its time-out of 10.0 s"),
        std::string::npos)
        << err;
    const std::string out = watch.Output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 26) << out;
    // 26 readings 0.5 s apart: 12.5 s, the command's time-out within it.
    EXPECT_LT(seconds, 15.0) << err;
    EXPECT_GT(seconds, 12.0) << err;
    std::ifstream in(pidFile);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    // Gone, or a zombie that nobody has reaped yet: no longer running.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    EXPECT_TRUE(!stat || state == "Z") << "what the command started is killed too: " << state;
}

} // namespace
