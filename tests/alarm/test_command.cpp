// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm command: real child processes (shell scripts written by the
// test) that record what they were given, hang, or are missing.
#include "alarm/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Alarm;
using TOutcome = TCommandReport::TOutcome;
using namespace std::chrono_literals;

// Checks how configured command lines are split, then runs shell scripts through TAlarmCommand and
// compares what they wrote with what was reported. A change goes in through Post, Wait calls Poll
// until Busy turns false, and the outcomes arrive in Reports through the Record callback. The
// scripts leave their evidence in files under the fixture's scratch folder, which is complete only
// once the run has ended. The last test calls AlarmEnvironment directly and starts no process.
struct TSplitCase {
    const char* Name;
    const char* Line;
    std::vector<std::string> Words; // empty: refused
};

// The raw strings hand backslashes to the splitter untouched. Inside double quotes a backslash
// escapes only a quote or another backslash, so \e keeps its backslash. In UnclosedDoubleQuote the
// final quote is escaped and so closes nothing. An empty word is accepted as an argument but
// refused as the program.
const TSplitCase SplitCases[] = {
    {"Blanks", "  notify  -u\tcritical ", {"notify", "-u", "critical"}},
    {"SingleQuotesKeepEverything",
     R"(page 'lab 3 $HOME \n' x)",
     {"page", R"(lab 3 $HOME \n)", "x"}},
    {"DoubleQuotesEscapeQuoteAndBackslash", R"(page "a \"b\" c\\d\e")", {"page", R"(a "b" c\d\e)"}},
    {"BackslashKeepsABlank", R"(/opt/my\ tools/page x)", {"/opt/my tools/page", "x"}},
    {"QuotesJoinAWord", R"(a'b c'"d")", {"ab cd"}},
    {"EmptyQuotedArgument", R"(page '' x)", {"page", "", "x"}},
    {"ShellSyntaxIsJustText", "page; rm -rf / > x", {"page;", "rm", "-rf", "/", ">", "x"}},
    {"UnclosedSingleQuote", "page 'x", {}},
    {"UnclosedDoubleQuote", "page \"x\\\"", {}},
    {"NoWord", "   ", {}},
    {"EmptyProgram", "'' x", {}},
};

void PrintTo(const TSplitCase& c, std::ostream* os) {
    *os << c.Line;
}

class Split : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(Split, Words) {
    const TSplitCase& c = GetParam();
    // An accepted line has at least the program word, so an empty list is free to mean that an
    // exception is expected.
    if (c.Words.empty())
        EXPECT_THROW(SplitCommand(c.Line), std::invalid_argument);
    else
        EXPECT_EQ(SplitCommand(c.Line), c.Words);
}

INSTANTIATE_TEST_SUITE_P(AlarmCommand, Split, ::testing::ValuesIn(SplitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A scratch folder with the scripts the tests run.
class AlarmCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // literal.
        char path[] = "/tmp/hv5alarmXXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        Dir = path;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + Dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = Dir + "/" + name;
        // The temporary stream closes the file at the end of this statement; Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // A missing file reads as an empty string, which the hanging-command test takes as not written
    // yet, or as process gone.
    static std::string Read(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Polls like a watch's loop until nothing runs, or fails after `limit`.
    static void Wait(TAlarmCommand& command, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (command.Busy()) {
            // ASSERT leaves only this helper, which must therefore return void; the calling test
            // carries on with its own checks.
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the command did not end";
            command.Poll();
            std::this_thread::sleep_for(5ms);
        }
    }
    // At and Since stay at their defaults: the start time reaches the command as the text given to
    // Post.
    static TEvent Event(int address, TRule rule, TState state, double value, double limit) {
        TEvent e;
        e.Address = address;
        e.Rule = rule;
        e.State = state;
        e.Value = value;
        e.Limit = limit;
        return e;
    }

    std::string Dir;
    std::vector<TCommandReport> Reports;
    TAlarmCommand::TReport Record = [this](const TCommandReport& r) { Reports.push_back(r); };
};

// Once per change, in order, with the alarm in its environment and only the
// configured words on its command line.
TEST_F(AlarmCommand, RunsOncePerChangeWithTheVariables) {
    // Appending keeps both runs in one file, and the sort makes the listing independent of the
    // order in the environment. $# shows that the quoted path arrived as one word.
    const std::string script = Script("record", R"(
{ echo "args=$#:$*"; env | grep '^HV5_ALARM_' | sort; echo --; } >> "$1"
)");
    const std::string out = Dir + "/calls with blank";
    TAlarmCommand command(SplitCommand(script + " '" + out + "'"), TContext{"COM1", "bench3"},
                          Record);
    command.Post(Event(3, TRule::Band, TState::Raised, 212.3, 205), "2027-01-03T04:05:06+01:00");
    Wait(command);
    command.Post(Event(3, TRule::Band, TState::Cleared, 204.4, 205), "2027-01-03T04:05:06+01:00");
    Wait(command);
    // What one call records: the two changes differ only in state and value.
    const auto call = [&](const std::string& state, const std::string& value) {
        // STATE and VALUE sort last of the eight names, so the parts that vary can simply be
        // appended to the fixed text.
        return "args=1:" + out + R"(
HV5_ALARM_ADDRESS=3
HV5_ALARM_HOST=bench3
HV5_ALARM_LIMIT=205.0
HV5_ALARM_PORT=COM1
HV5_ALARM_RULE=band
HV5_ALARM_SINCE=2027-01-03T04:05:06+01:00
HV5_ALARM_STATE=)" +
               state + "\nHV5_ALARM_VALUE=" + value + "\n--\n";
    };
    EXPECT_EQ(Read(out), call("raised", "212.3") + call("cleared", "204.4"));
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_EQ(Reports[0].Outcome, TOutcome::Exited);
    EXPECT_EQ(Reports[0].Code, 0);
    EXPECT_EQ(Reports[0].State, TState::Raised);
    EXPECT_EQ(Reports[1].State, TState::Cleared);
}

// A command that hangs (and leaves a child of its own) is killed with that
// child at its time-out; meanwhile Post and Poll return at once, another
// address's command runs, and this address's next change waits its turn.
TEST_F(AlarmCommand, HangingCommandIsKilledAtItsTimeOutWithItsGroup) {
    // Only the high change of address 3 hangs: a background sleep has its number written to child,
    // and a second sleep holds the shell. Killed there, it never reaches the last line, so "3
    // raised" in done can only come from the lost change.
    const std::string hang = Script("hang", R"(
if [ "$HV5_ALARM_ADDRESS" = 3 ] && [ "$HV5_ALARM_RULE" = high ]; then
    sleep 300 &
    echo $! > "$1/child"
    sleep 300
fi
echo "$HV5_ALARM_ADDRESS $HV5_ALARM_STATE" >> "$1/done"
)");
    TAlarmCommand command({hang, Dir}, TContext{"COM1", "h"}, Record, 700ms);
    const auto start = std::chrono::steady_clock::now();
    command.Post(Event(3, TRule::High, TState::Raised, 260, 250), "t");
    command.Post(Event(3, TRule::Lost, TState::Raised, 30, 30), "t");
    command.Post(Event(4, TRule::High, TState::Raised, 260, 250), "t");
    command.Poll();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "Post or Poll waited";
    // The child's number, once the script has written it.
    pid_t child = 0;
    // At most 200 turns of 5 ms, about a second; atoi gives 0 while the file is missing or still
    // empty.
    for (int i = 0; i < 200 && !child; ++i) {
        std::this_thread::sleep_for(5ms);
        command.Poll();
        child = std::atoi(Read(Dir + "/child").c_str());
    }
    // Has to stop the test at 0, because kill with process number 0 would signal the test's own
    // process group.
    ASSERT_GT(child, 0);
    Wait(command);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 3s);
    // Killed, not only orphaned: gone, or a zombie waiting for its reaper.
    const std::string stat = Read("/proc/" + std::to_string(child) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
    if (!stat.empty())
        kill(child, SIGKILL);
    ASSERT_EQ(Reports.size(), 3u);
    EXPECT_EQ(Reports[0].Address, 4); // ran while 3 hung
    EXPECT_EQ(Reports[1].Address, 3);
    EXPECT_EQ(Reports[1].Rule, TRule::High);
    EXPECT_EQ(Reports[1].Outcome, TOutcome::TimedOut);
    EXPECT_EQ(Reports[2].Rule, TRule::Lost);
    EXPECT_EQ(Reports[2].Outcome, TOutcome::Exited);
    EXPECT_EQ(Read(Dir + "/done"), "4 raised\n3 raised\n");
    EXPECT_EQ(DescribeReport(Reports[1], hang, command.TimeoutSeconds()),
              "alarm command for address 3 (high raised): killed at its time-out of 0.7 s");
}

TEST_F(AlarmCommand, MissingCommandIsReported) {
    TAlarmCommand command({Dir + "/no-such-page"}, TContext{"COM1", "h"}, Record);
    command.Post(Event(3, TRule::Lost, TState::Raised, 30, 30), "t");
    // A failed start is reported from within Post, with no Poll needed and nothing left running.
    EXPECT_FALSE(command.Busy());
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Outcome, TOutcome::NotStarted);
    EXPECT_EQ(DescribeReport(Reports[0], "no-such-page", 10),
              "alarm command for address 3 (lost raised): could not start 'no-such-page': No "
              "such file or directory");
    // Not on PATH either.
    TAlarmCommand onPath({"hv5-no-such-page"}, TContext{}, Record);
    onPath.Post(Event(3, TRule::Lost, TState::Cleared, 31, 30), "t");
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_EQ(Reports[1].Outcome, TOutcome::NotStarted);
}

TEST_F(AlarmCommand, ExitStatusAndSignalAreReported) {
    TAlarmCommand failing({"/bin/sh", "-c", "exit 3"}, TContext{"COM1", "h"}, Record);
    failing.Post(Event(2, TRule::Low, TState::Raised, 10, 15), "t");
    Wait(failing);
    // $$ is the shell's own number, so it ends by the signal and returns no exit status; Code then
    // carries the signal number.
    TAlarmCommand killed({"/bin/sh", "-c", "kill -TERM $$"}, TContext{"COM1", "h"}, Record);
    killed.Post(Event(2, TRule::Low, TState::Cleared, 16, 15), "t");
    Wait(killed);
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_EQ(Reports[0].Outcome, TOutcome::Exited);
    EXPECT_EQ(Reports[0].Code, 3);
    EXPECT_EQ(Reports[1].Outcome, TOutcome::Signalled);
    EXPECT_EQ(Reports[1].Code, SIGTERM);
}

// While one command runs, a change and its undoing for another rule never
// reach the command; a change of the running rule waits and then runs.
TEST_F(AlarmCommand, ChangeUndoneWhileWaitingIsSkipped) {
    // The 0.3 s keep the first change running while the next three are posted.
    const std::string slow = Script("slow", R"(
sleep 0.3
echo "$HV5_ALARM_RULE $HV5_ALARM_STATE" >> "$1"
)");
    const std::string out = Dir + "/calls";
    TAlarmCommand command({slow, out}, TContext{"COM1", "h"}, Record);
    command.Post(Event(3, TRule::High, TState::Raised, 260, 250), "t");
    command.Post(Event(3, TRule::Low, TState::Raised, 10, 15), "t");
    // Low was raised and cleared while still waiting, so both changes are dropped; the high raise
    // is already running, so its clearing is kept.
    command.Post(Event(3, TRule::Low, TState::Cleared, 16, 15), "t");
    command.Post(Event(3, TRule::High, TState::Cleared, 249, 250), "t");
    Wait(command);
    EXPECT_EQ(Read(out), "high raised\nhigh cleared\n");
    ASSERT_EQ(Reports.size(), 4u);
    // The skipped pair is reported before the running script ends, hence ahead of the two runs.
    EXPECT_EQ(Reports[0].Outcome, TOutcome::Skipped);
    EXPECT_EQ(Reports[1].Outcome, TOutcome::Skipped);
    EXPECT_EQ(Reports[2].Outcome, TOutcome::Exited);
    EXPECT_EQ(Reports[3].Outcome, TOutcome::Exited);
    EXPECT_EQ(Reports[3].State, TState::Cleared);
}

// The caller's descriptors (a serial port, a socket) stay with the caller,
// and the caller's ignored signals are not the command's.
TEST_F(AlarmCommand, CommandInheritsNoDescriptorAndNoIgnoredSignal) {
    const int fd = open("/dev/null", O_RDONLY); // without O_CLOEXEC
    // Numbers 0 to 2 are the standard streams, which a command may have open in its own right.
    ASSERT_GE(fd, 3);
    // $$ is the script's own process, so both lines describe what the command was started with:
    // the first looks for the caller's descriptor number, the second copies the mask of ignored
    // signals.
    const std::string check = Script("check", R"(
if [ -e /proc/$$/fd/$2 ]; then echo open; else echo closed; fi > "$1"
grep '^SigIgn' /proc/$$/status >> "$1"
)");
    // An ignored signal, unlike a handler, stays ignored across exec, so this has to be set before
    // Post starts the script.
    signal(SIGPIPE, SIG_IGN);
    TAlarmCommand command({check, Dir + "/out", std::to_string(fd)}, TContext{"COM1", "h"}, Record);
    command.Post(Event(3, TRule::High, TState::Raised, 260, 250), "t");
    Wait(command);
    signal(SIGPIPE, SIG_DFL);
    close(fd);
    const std::string out = Read(Dir + "/out");
    EXPECT_EQ(out.substr(0, out.find('\n')), "closed");
    // SIGPIPE is bit 13 of the mask (0x1000).
    const std::string ignored = out.substr(out.find(':') + 1);
    // Signal n has bit n-1, so SIGPIPE, 13, is 1 << 12 = 0x1000. stoull skips the tab after the
    // colon and stops at the line's end.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x1000u, 0u) << out;
}

TEST(AlarmEnvironment, NumbersWithAPointAndTheHostFilledIn) {
    TEvent e;
    e.Address = 12;
    e.Rule = TRule::Rate;
    e.State = TState::Raised;
    // 7.25 is exact in binary, so rounding to one decimal is a tie, and the expected 7.2 is the
    // even neighbour.
    e.Value = 7.25;
    e.Limit = 5;
    const std::vector<std::string> env = AlarmEnvironment(e, "S", TContext{"tcp://h:4001", "pc"});
    EXPECT_EQ(env, (std::vector<std::string>{"HV5_ALARM_ADDRESS=12", "HV5_ALARM_RULE=rate",
                                             "HV5_ALARM_STATE=raised", "HV5_ALARM_VALUE=7.2",
                                             "HV5_ALARM_LIMIT=5.0", "HV5_ALARM_SINCE=S",
                                             "HV5_ALARM_PORT=tcp://h:4001", "HV5_ALARM_HOST=pc"}));
}

} // namespace
