// SPDX-License-Identifier: GPL-3.0-or-later
// The window programs' command line, read before any window: what ends the
// program with which code, the port it starts on, and Qt's own options left
// for Qt.
#include "vcl/commandline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each table row becomes an argv with the program's name in front, goes through the reader while
// the standard streams are captured, and is then judged by its exit code. A negative code means
// that the window may open, and only then are the option values compared. Code 2 is a refusal,
// which must explain itself on stderr after the program's name. The display tests use the same
// codes but first put the environment into a known state, since their answer depends on it.
struct TLineCase {
    const char* Name;
    std::vector<const char*> Args;
    int Exit;         // -1: the program goes on
    const char* Port; // when it goes on
    // Looked for as a substring, so "" asks nothing of the stream.
    const char* Out;  // a piece of stdout
    const char* Err;  // a piece of stderr
};

class CommandLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(CommandLine, EndsWithItsCodeOrGoesOnWithThePort) {
    const TLineCase& c = GetParam();
    // No null pointer is put after the last argument, so the count passed with argv is the only
    // bound on it.
    std::vector<const char*> argv{"hv5panel"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    Vcl::TCommandLine options;
    // GoogleTest allows one capture per stream at a time. Both are started before the call and
    // collected before the first check, so a failing check can't leave one open.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exit = Vcl::ReadCommandLine(static_cast<int>(argv.size()), argv.data(), "hv5panel",
                                          "summary", options);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, c.Exit);
    // A program that goes on must have printed nothing on either stream, which is stricter than
    // the substring checks below.
    if (c.Exit < 0) {
        EXPECT_EQ(options.Port, c.Port);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }
    EXPECT_NE(out.find(c.Out), std::string::npos) << out;
    EXPECT_NE(err.find(c.Err), std::string::npos) << err;
    if (c.Exit == 2) {
        EXPECT_EQ(out, "") << "a bad command line printed on stdout";
        // rfind with position 0 can match only at the very start, so this means "begins with the
        // program's name".
        EXPECT_EQ(err.rfind("hv5panel: ", 0), 0u) << err;
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. "Nothing" pins COM1 as the port when none is given. "SessionRestart" needs both
// -session and its value 10abc passed over: taken as a stray word like COM2, the value would end
// the program with 2. "SingleDashUnknown" shows that a single dash alone doesn't make an option
// Qt's.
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
    // Given to the reader before it parses; the fields after it are what is expected back.
    bool WithLog;
    int Exit;
    // Compared, like Documents, only in rows that go on.
    const char* Log;
    bool Documents;
};

TEST(CommandLineLog, LogAndDocumentsOnlyWhereTheProgramKeepsALog) {
    // The same arguments change their result with WithLog: "--log a.log" goes on with true and
    // ends with 2 with false. Each option is accepted alone, but both together are refused even
    // where a log is kept.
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
        // Fresh for every row, so a value parsed in one can't pass for the result of the next.
        Vcl::TCommandLine options;
        options.WithLog = c.WithLog;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int exit = Vcl::ReadCommandLine(static_cast<int>(argv.size()), argv.data(),
                                              "hv5panel", "summary", options);
        // The text isn't needed, but the capture must be ended here, or the next row's
        // CaptureStdout would abort the run.
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // These rows have no names, so the printed arguments tell which one failed.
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

// --audit in both programs, with or without a log; never an empty name.
TEST(CommandLineAudit, AuditTakesAFileInBothPrograms) {
    struct TCase {
        std::vector<const char*> Args;
        bool WithLog;
        int Exit;
        const char* Audit;
    };
    // The missing and the empty name are each refused, one without a log and one with it. The row
    // with both options shows that --audit, unlike --documents, goes together with --log.
    const TCase cases[] = {
        {{}, false, -1, ""},
        {{"--audit", "/tmp/bench/zmiany.log"}, false, -1, "/tmp/bench/zmiany.log"},
        {{"--audit=a.log", "--log", "b.log"}, true, -1, "a.log"},
        {{"--audit"}, false, 2, ""},
        {{"--audit="}, true, 2, ""},
    };
    for (const TCase& c : cases) {
        std::vector<const char*> argv{"hv5tool"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        Vcl::TCommandLine options;
        options.WithLog = c.WithLog;
        testing::internal::CaptureStderr();
        const int exit = Vcl::ReadCommandLine(static_cast<int>(argv.size()), argv.data(), "hv5tool",
                                              "summary", options);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = testing::PrintToString(c.Args);
        EXPECT_EQ(exit, c.Exit) << line << err;
        if (c.Exit < 0) {
            EXPECT_EQ(options.Audit, c.Audit) << line;
        }
    }
}

// The help as a terminal shows it: no line wider than 79 columns, every
// option at the start of its own line with only its value's name beside it,
// and its description wrapped into the description column.
TEST(CommandLineHelp, EveryOptionHasItsLineAndNoLineRunsOver) {
    for (const bool withLog : {false, true}) {
        SCOPED_TRACE(withLog);
        const char* argv[] = {"hv5panel", "--help"};
        Vcl::TCommandLine options;
        options.WithLog = withLog;
        testing::internal::CaptureStdout();
        // The summary is itself longer than 79 characters, so the width check below covers its
        // wrapping too. It also names --log and --documents whatever WithLog is, which is why
        // options are recognised by how their lines begin and not by a search of the whole text.
        EXPECT_EQ(Vcl::ReadCommandLine(2, argv, "hv5panel",
                                       "hv5panel: the HV5 temperature controller's control and "
                                       "logging program (temp.log in the working directory "
                                       "unless --log or --documents)",
                                       options),
                  0);
        const std::string help = testing::internal::GetCapturedStdout();
        // The exclusion of the two log options is told in their descriptions, as checked at the
        // end, and not by a generated note.
        EXPECT_EQ(help.find("Excludes"), std::string::npos) << help;
        std::istringstream lines(help);
        std::vector<std::string> optionLines;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 79u) << line;
            // Two spaces and a dash mark an option's line. Any other indented line must be the
            // continuation of a description, with its text at index 18. Lines that start without a
            // space, such as the summary's, are checked for width only.
            if (line.rfind("  -", 0) == 0) {
                optionLines.push_back(line);
            } else if (!line.empty() && line[0] == ' ') {
                EXPECT_EQ(line.find_first_not_of(' '), 18u)
                    << "a description off its column: " << line;
            }
        }
        // In the order of the help. The space at the end of each makes sure that nothing longer
        // stands in the value name's place.
        std::vector<std::string> expected{"  -h,--help ", "  --version ", "  --port NAME ",
                                          "  --audit FILE "};
        if (withLog) {
            expected.push_back("  --log FILE ");
            expected.push_back("  --documents ");
        }
        // Must stop the test on a mismatch, because the loop below indexes optionLines by the
        // expected count.
        ASSERT_EQ(optionLines.size(), expected.size()) << help;
        for (std::size_t n = 0; n < expected.size(); ++n) {
            EXPECT_EQ(optionLines[n].rfind(expected[n], 0), 0u) << optionLines[n];
            // The search starts after the option and its value name. "  --port NAME " takes 14
            // characters, so four more spaces must follow before the description starts at index
            // 18.
            EXPECT_EQ(optionLines[n].find_first_not_of(' ', expected[n].size()), 18u)
                << optionLines[n];
        }
        if (withLog) {
            EXPECT_NE(help.find("(not with --documents)"), std::string::npos) << help;
            EXPECT_NE(help.find("(not with --log)"), std::string::npos) << help;
        }
    }
}

// Sets or unsets (nullptr) a variable for one scope.
class TEnv {
public:
    // The old value is copied before the change, since setenv or unsetenv may invalidate the
    // pointer that getenv returned.
    TEnv(const char* name, const char* value) : Name(name) {
        if (const char* old = std::getenv(name))
            Old = old, HadValue = true;
        // An empty string sets the variable to empty, which is a different case from unsetting it.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~TEnv() { HadValue ? setenv(Name.c_str(), Old.c_str(), 1) : unsetenv(Name.c_str()); }

private:
    std::string Name, Old;
    // Tells a variable that was set but empty from one that was not set, so that the destructor
    // restores the right one.
    bool HadValue = false;
};

struct TDisplayCase {
    const char* Name;
    // In this and the next two fields nullptr means unset and "" means set but empty; both must
    // count as no display.
    const char* Display;
    const char* Wayland;
    const char* Platform;
    std::vector<const char*> Args;
    bool Found;
};

class Display : public ::testing::TestWithParam<TDisplayCase> {};

// Whether Qt will find a window system, judged before QApplication, which
// would abort the program (134) without one.
TEST_P(Display, IsFoundWhereQtFindsOne) {
    const TDisplayCase& c = GetParam();
    // All three are set or unset in every row, because a value inherited from the environment,
    // such as an offscreen platform, would change the answer. They are named objects so that they
    // last until the end of the test; a temporary would restore its variable at once.
    const TEnv display("DISPLAY", c.Display);
    const TEnv wayland("WAYLAND_DISPLAY", c.Wayland);
    const TEnv platform("QT_QPA_PLATFORM", c.Platform);
    std::vector<const char*> argv{"hv5tool"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const int argc = static_cast<int>(argv.size());
    EXPECT_EQ(Vcl::DisplayFound(argc, argv.data()), c.Found);
    testing::internal::CaptureStderr();
    // Same convention as the command line: -1 to go on, 2 to end the program.
    EXPECT_EQ(Vcl::CheckDisplay(argc, argv.data(), "hv5tool"), c.Found ? -1 : 2);
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.Found) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_EQ(said.rfind("hv5tool: no display", 0), 0u) << said;
        // The first newline must also be the last character. For an empty text both sides would be
        // npos and equal, so it is the check above that catches silence.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "not one line: " << said;
        EXPECT_NE(said.find("xvfb-run hv5tool"), std::string::npos) << said;
    }
}

// A chosen platform decides which display variable counts: xcb isn't helped by WAYLAND_DISPLAY,
// nor wayland by DISPLAY. In a list one usable entry is enough: with only DISPLAY set,
// "wayland;xcb" is found through xcb. The -platform option wins over the variable, so
// "PlatformOptionOverVariable" fails on wayland although offscreen alone would have been found.
INSTANTIATE_TEST_SUITE_P(
    Cases, Display,
    ::testing::Values(
        TDisplayCase{"Nothing", nullptr, nullptr, nullptr, {}, false},
        TDisplayCase{"EmptyDisplay", "", "", "", {}, false},
        TDisplayCase{"X11", ":0", nullptr, nullptr, {}, true},
        TDisplayCase{"Wayland", nullptr, "wayland-0", nullptr, {}, true},
        TDisplayCase{"Offscreen", nullptr, nullptr, "offscreen", {}, true},
        TDisplayCase{
            "OffscreenWithOptions", nullptr, nullptr, "offscreen:configfile=a.json", {}, true},
        TDisplayCase{"XcbWithoutDisplay", nullptr, "wayland-0", "xcb", {}, false},
        TDisplayCase{"WaylandWithoutItsDisplay", ":0", nullptr, "wayland", {}, false},
        TDisplayCase{"AlternativesOneFound", ":0", nullptr, "wayland;xcb", {}, true},
        TDisplayCase{"PlatformOption", nullptr, nullptr, nullptr, {"-platform", "offscreen"}, true},
        TDisplayCase{"PlatformOptionOverVariable",
                     ":0",
                     nullptr,
                     "offscreen",
                     {"-platform", "wayland"},
                     false},
        TDisplayCase{
            "PlatformOptionWithEquals", nullptr, nullptr, nullptr, {"-platform=offscreen"}, true},
        TDisplayCase{"DisplayOption", nullptr, nullptr, nullptr, {"-display", ":1"}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
