// SPDX-License-Identifier: GPL-3.0-or-later
// The window programs' command line, read before any window: what ends the
// program with which code, the port it starts on, and Qt's own options left
// for Qt.
#include "vcl/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TLineCase {
    const char* Name;
    std::vector<const char*> Args;
    int Exit;         // -1: the program goes on
    const char* Port; // when it goes on
    const char* Out;  // a piece of stdout
    const char* Err;  // a piece of stderr
};

class CommandLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(CommandLine, EndsWithItsCodeOrGoesOnWithThePort) {
    const TLineCase& c = GetParam();
    std::vector<const char*> argv{"hv5panel"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    Vcl::TCommandLine options;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exit = Vcl::ReadCommandLine(static_cast<int>(argv.size()), argv.data(), "hv5panel",
                                          "summary", options);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, c.Exit);
    if (c.Exit < 0) {
        EXPECT_EQ(options.Port, c.Port);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }
    EXPECT_NE(out.find(c.Out), std::string::npos) << out;
    EXPECT_NE(err.find(c.Err), std::string::npos) << err;
    if (c.Exit == 2) {
        EXPECT_EQ(out, "") << "a bad command line printed on stdout";
        EXPECT_EQ(err.rfind("hv5panel: ", 0), 0u) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLine,
    ::testing::Values(
        TLineCase{"Nothing", {}, -1, "COM1", "", ""},
        TLineCase{"Port", {"--port", "/dev/ttyUSB0"}, -1, "/dev/ttyUSB0", "", ""},
        TLineCase{"PortWithEquals", {"--port=COM3"}, -1, "COM3", "", ""},
        TLineCase{"Help", {"--help"}, 0, "", "--port NAME", ""},
        TLineCase{"ShortHelp", {"-h"}, 0, "", "--version", ""},
        TLineCase{"Version", {"--version"}, 0, "", "hv5panel " HV5_VERSION "\n", ""},
        TLineCase{"Unknown", {"--bogus"}, 2, "", "", "--bogus"},
        TLineCase{"Stray", {"COM2"}, 2, "", "", "COM2"},
        TLineCase{"PortWithoutName", {"--port"}, 2, "", "", "--port"},
        TLineCase{"EmptyPort", {"--port="}, 2, "", "", "--port"},
        TLineCase{"TwoPorts", {"--port", "COM2", "--port", "COM3"}, 2, "", "", "--port"},
        TLineCase{"NetworkPort",
                  {"--port", "mbtcp://[::1]:502?unit=7"},
                  -1,
                  "mbtcp://[::1]:502?unit=7",
                  "",
                  ""},
        TLineCase{"NetworkPortWithoutPort", {"--port", "tcp://gw"}, 2, "", "", "no :PORT"},
        TLineCase{"NetworkPortOutOfRange",
                  {"--port", "tcp://gw:70000"},
                  2,
                  "",
                  "",
                  "tcp://gw:70000: the port must be a number from 1 to 65535"},
        TLineCase{
            "NetworkBroadcastUnit", {"--port", "mbtcp://gw:502?unit=0"}, 2, "", "", "broadcast"},
        TLineCase{"QtOptionsLeftToQt",
                  {"-style", "fusion", "-platform=offscreen", "-reverse", "--port", "COM4"},
                  -1,
                  "COM4",
                  "",
                  ""},
        TLineCase{"SessionRestart", {"-session", "10abc"}, -1, "COM1", "", ""},
        TLineCase{"SingleDashUnknown", {"-x"}, 2, "", "", "-x"}),
    [](const auto& info) { return std::string(info.param.Name); });

// hv5panel's log options: taken only from a program that keeps a log.
struct TLogCase {
    std::vector<const char*> Args;
    bool WithLog;
    int Exit;
    const char* Log;
    bool Documents;
};

TEST(CommandLineLog, LogAndDocumentsOnlyWhereTheProgramKeepsALog) {
    const TLogCase cases[] = {
        {{}, true, -1, "", false},
        {{"--log", "/tmp/bench/run 1.log"}, true, -1, "/tmp/bench/run 1.log", false},
        {{"--log=day.log", "--port", "COM2"}, true, -1, "day.log", false},
        {{"--documents"}, true, -1, "", true},
        {{"--log", "a.log", "--documents"}, true, 2, "", false},
        {{"--log"}, true, 2, "", false},
        {{"--log="}, true, 2, "", false},
        {{"--log", "a.log"}, false, 2, "", false},
        {{"--documents"}, false, 2, "", false},
    };
    for (const TLogCase& c : cases) {
        std::vector<const char*> argv{"hv5panel"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        Vcl::TCommandLine options;
        options.WithLog = c.WithLog;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int exit = Vcl::ReadCommandLine(static_cast<int>(argv.size()), argv.data(),
                                              "hv5panel", "summary", options);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = testing::PrintToString(c.Args);
        EXPECT_EQ(exit, c.Exit) << line << err;
        if (c.Exit < 0) {
            EXPECT_EQ(options.Log, c.Log) << line;
            EXPECT_EQ(options.Documents, c.Documents) << line;
        } else {
            EXPECT_EQ(err.rfind("hv5panel: ", 0), 0u) << line << err;
        }
    }
}

} // namespace
