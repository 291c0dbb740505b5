// SPDX-License-Identifier: GPL-3.0-or-later
// The hv5ctl program as a user runs it against hv5sim: its JSON, a scan, the
// exit codes of the failures, Ctrl+C during watch and a watch set up from a
// file.
#include "tests/ctl/programtest.h"
#include "tests/support/netpeers.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

TEST_F(CtlProgram, StatusAsJson) {
    StartSim({"--temp", "21.7"});
    std::string out;
    std::string err;
    ASSERT_EQ(RunCtl({"--json", "status"}, &out, &err), 0) << err;
    const nlohmann::json status = nlohmann::json::parse(out);
    EXPECT_EQ(status["temperature_c"], 21.7);
    EXPECT_EQ(status["address"], 2);
}

TEST_F(CtlProgram, ScanFindsTheControllerAtSeven) {
    StartSim({"--address", "7"});
    std::string out;
    std::string err;
    ASSERT_EQ(RunCtl({"--fast", "scan", "--from", "5", "--to", "8"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "address 7: answered, temperature 20.0 C\n");
}

// On hv5sim's paced line: a controller that takes the whole allowed
// turnaround is still found, and one that takes longer is taken for silent.
TEST_F(CtlProgram, ScanFindsAControllerAnsweringAtTheEndOfTheTurnaround) {
    StartSim({"--address", "7", "--processing", "100"});
    std::string out;
    std::string err;
    ASSERT_EQ(RunCtl({"scan", "--from", "6", "--to", "8", "--turnaround", "100"}, &out, &err), 0)
        << err;
    EXPECT_EQ(out, "address 7: answered, temperature 20.0 C\n");
    EXPECT_EQ(RunCtl({"scan", "--from", "7", "--to", "7", "--turnaround", "40"}, &out, &err), 1)
        << out;
    EXPECT_EQ(RunCtl({"scan", "--turnaround", "101"}, &out, &err), 2);
}

// hv5sim's controllers on one line keep their own settings and EEPROM
// files; an address that none has gets no reply.
TEST_F(CtlProgram, StatusOfSeveralControllersOnOneHv5sim) {
    StartSim({"--address", "2,3", "--eeprom", (Dir / "ee{address}.bin").string()});
    std::string out;
    std::string err;
    ASSERT_EQ(RunCtl({"-a", "3", "set", "--setpoint", "55"}, &out, &err), 0) << err;
    EXPECT_EQ(RunCtl({"--json", "--delay", "200", "status", "-a", "2,3,9"}, &out, &err), 1);
    std::vector<nlohmann::json> replies;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        replies.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(replies.size(), 3u) << out;
    EXPECT_EQ(replies[0]["setpoint_c"], 40.0);
    EXPECT_EQ(replies[1]["setpoint_c"], 55.0);
    EXPECT_EQ(replies[2]["address"], 9);
    EXPECT_EQ(replies[2]["exit"], 1);
    EXPECT_NE(err.find("at address 9 failed: status -2"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(Dir / "ee2.bin"));
    EXPECT_TRUE(fs::exists(Dir / "ee3.bin"));
}

TEST_F(CtlProgram, ExitCodesOfTheFailures) {
    StartSim({"--silent"});
    std::string out;
    std::string err;
    EXPECT_EQ(RunCtl({"--delay", "200", "status"}, &out, &err), 1);
    EXPECT_NE(err.find("read register 0 (temperature) at address 2 failed: status -2"),
              std::string::npos)
        << err;
    EXPECT_EQ(RunCtl({"status", "--no-such-option"}, &out, &err), 2);
    EXPECT_NE(err.find("usage: hv5ctl"), std::string::npos) << err;
    EXPECT_EQ(RunCtl({"-p", (Dir / "nothing-here").string(), "status"}, &out, &err), 3);
    EXPECT_NE(err.find("nothing-here"), std::string::npos) << err;
    EXPECT_EQ(RunCtl({"--version"}, &out, &err), 0);
    EXPECT_EQ(out, std::string("hv5ctl ") + HV5_VERSION + "\n");
}

// Results that cannot be written (stdout on a full disk) are a failure, not
// a success with nothing to show.
TEST_F(CtlProgram, AnOutputThatCannotBeWrittenFailsTheCommand) {
    StartSim({"--temp", "21.7"});
    const std::vector<std::vector<std::string>> lines = {
        {"status"}, {"--json", "status"}, {"--version"}};
    for (const auto& line : lines) {
        std::string command = "exec \"$0\"";
        for (std::size_t n = 0; n < line.size(); ++n)
            command += " \"$" + std::to_string(n + 1) + "\"";
        std::vector<std::string> args{"/bin/sh", "-c", command + " >/dev/full", HV5CTL_PROGRAM};
        args.insert(args.end(), line.begin(), line.end());
        SCOPED_TRACE(command + " with " + line.back());
        TChildProcess child(args, {PortSetting()});
        EXPECT_EQ(child.Wait(), 2);
        EXPECT_NE(child.Errors().find("hv5ctl: cannot write the results to stdout"),
                  std::string::npos)
            << child.Errors();
    }
}

// Ctrl+C during watch: the program ends by itself with 0, and every reading
// it printed is in the CSV file.
TEST_F(CtlProgram, CtrlCEndsWatchAfterTheReadingUnderWay) {
    StartSim({"--temp", "30"});
    const std::string csv = (Dir / "t.csv").string();
    const std::string log = (Dir / "temp.log").string();
    TChildProcess watch = Ctl({"watch", "--interval", "0.5", "--csv", csv, "--log", log});
    ASSERT_NE(watch.ReadLine(), "");
    ASSERT_NE(watch.ReadLine(), "");
    watch.Signal(SIGINT);
    ASSERT_EQ(watch.Wait(std::chrono::seconds(5)), 0) << watch.Errors();
    std::ifstream in(csv);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t lines = 0;
    for (const char c : text)
        lines += c == '\n';
    // The header, the two lines seen, and what came before the signal landed.
    EXPECT_GE(lines, 3u) << text;
    EXPECT_EQ(text.rfind("time,temperature_c,setpoint_c\n", 0), 0u);
    std::ifstream logIn(log, std::ios::binary);
    const std::string logText{std::istreambuf_iterator<char>(logIn),
                              std::istreambuf_iterator<char>()};
    // The first record counts 0 s, or 1 if a second boundary passed meanwhile.
    EXPECT_NE(logText.find("Temp [st C]\tCzas [s]\r\n30.0\t\t"), std::string::npos) << logText;
}

// Two watches of two benches on one set of files, as two services of one
// folder would be: the second is refused by the file's name with 2, before it writes a
// byte; the first's log has one run, whole; once it has ended, the files
// are free for the next.
TEST_F(CtlProgram, ASecondWatchOnTheSameFilesIsRefusedAndTheFirstsStayWhole) {
    StartSim({"--temp", "30"});
    const std::string csv = (Dir / "t.csv").string();
    const std::string log = (Dir / "temp.log").string();
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    TChildProcess first = Ctl({"watch", "--interval", "0.5", "--csv", csv, "--log", log});
    ASSERT_NE(first.ReadLine(), "");
    // The second bench: a controller of its own on a port of its own.
    TSimProgram bench2(HV5SIM_PROGRAM, Dir / "COM2");
    const std::string port2 = (Dir / "COM2").string();
    std::string out;
    std::string err;
    EXPECT_EQ(RunCtl({"-p", port2, "watch", "--interval", "0.5", "--log", log}, &out, &err), 2);
    EXPECT_NE(err.find("the log " + log + " is being written by another program"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, "");
    const std::string other = (Dir / "other.log").string();
    EXPECT_EQ(RunCtl({"-p", port2, "watch", "--interval", "0.5", "--log", other, "--csv", csv},
                     &out, &err),
              2);
    EXPECT_NE(err.find(csv + " is being written by another program"), std::string::npos) << err;
    ASSERT_NE(first.ReadLine(), "");
    first.Signal(SIGINT);
    ASSERT_EQ(first.Wait(std::chrono::seconds(5)), 0) << first.Errors();

    const std::string logText = read(log);
    EXPECT_EQ(logText.find("Rozpocz"), logText.rfind("Rozpocz")) << "one run:\n" << logText;
    EXPECT_EQ(logText.size() >= 2 ? logText.substr(logText.size() - 2) : "", "\r\n");
    const std::string csvText = read(csv);
    EXPECT_EQ(csvText.find("time,"), csvText.rfind("time,")) << csvText;
    EXPECT_EQ(csvText.back(), '\n');

    ASSERT_EQ(RunCtl({"watch", "--count", "1", "--log", log, "--csv", csv}, &out, &err), 0) << err;
    EXPECT_GT(read(log).size(), logText.size());
    EXPECT_GT(read(csv).size(), csvText.size());
}

// On the line: with the settings read every round for a publisher, the
// temperature requests reach hv5sim an interval apart (its trace's clock),
// not pushed back by the settings' 0.9 s.
TEST_F(CtlProgram, WatchReadsTheTemperatureOnItsScheduleWhileItReadsTheSettings) {
    StartSim({"--trace"});
    const std::string metrics = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    std::string err;
    ASSERT_EQ(RunCtl({"watch", "--interval", "1", "--count", "5", "--state-every", "1", "--metrics",
                      metrics},
                     nullptr, &err),
              0)
        << err;
    ASSERT_EQ(StopSim(), 0);
    std::istringstream trace(Sim->Process().Output());
    std::vector<long> readings; // ms of the day
    std::size_t settings = 0;
    for (std::string line; std::getline(trace, line);) {
        int h = 0, m = 0, sec = 0, ms = 0;
        char request[32] = {};
        if (std::sscanf(line.c_str(), "%d:%d:%d.%d in %31[0-9A-F ]", &h, &m, &sec, &ms, request) !=
            5)
            continue;
        const std::string frame = request;
        if (frame.rfind("02 03 00 00 ", 0) == 0)
            readings.push_back(((h * 60L + m) * 60 + sec) * 1000 + ms);
        else if (frame.rfind("02 03 00 0", 0) == 0)
            ++settings;
    }
    ASSERT_EQ(readings.size(), 5u) << Sim->Process().Output();
    EXPECT_GE(settings, 6u) << Sim->Process().Output();
    // 50 ms is what the watch keeps to; the rest is room for a loaded machine.
    for (std::size_t k = 1; k < readings.size(); ++k)
        EXPECT_NEAR(readings[k] - readings[k - 1], 1000, 100) << "reading " << k;
}

// A watch set up from a file, as a service runs it: the common options at
// the top, watch's in [watch]; the command line wins; a key that nothing
// knows ends it with 2 and its name, before a frame goes out.
TEST_F(CtlProgram, WatchFromAConfigFile) {
    StartSim({"--temp", "30"});
    const fs::path config = Dir / "bench.conf";
    const std::string csv = (Dir / "t.csv").string();
    std::ofstream(config) << "address = 2\n[watch]\ninterval = 0.5\ncount = 3\ncsv = \"" << csv
                          << "\"\n";
    std::string out;
    std::string err;
    ASSERT_EQ(RunCtl({"watch", "--config", config.string()}, &out, &err), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_TRUE(fs::exists(csv));
    ASSERT_EQ(RunCtl({"watch", "--config", config.string(), "--count", "1"}, &out, &err), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

    std::ofstream(config) << "[watch]\ninterval = 0.5\nintervall = 3\n";
    EXPECT_EQ(RunCtl({"watch", "--config", config.string()}, &out, &err), 2);
    // The file, the line, the section and the key; no usage line, since the
    // command line is right.
    EXPECT_EQ(err, "hv5ctl: " + config.string() +
                       ":3: unknown option 'intervall' in [watch] (hv5ctl watch --help lists its "
                       "options)\n");
    EXPECT_EQ(out, "");
}

} // namespace
