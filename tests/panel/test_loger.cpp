// temp.log byte for byte: the fixture files hold what must reach the disk.
#include "loger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives the logger through headers and records at chosen moments of a fake clock, then compares
// the bytes of temp.log with fixture files or literal records, mostly as hex so that tabs and line
// breaks show in a failure. The logger is given no path and writes to the working directory, so
// the fixture changes directory before a log is made. Where a test needs the finished file, the
// log lives in an inner block and is destroyed before the file is read. Opening failures are
// provoked in a child process, which sends the exception's text back through a pipe.
constexpr std::time_t T0 = 1700000000; // 2023-11-14 22:13:20 UTC
// Tests move time by assigning this. It outlives a single test, so SetUp puts it back to T0.
std::time_t FakeNow = T0;
std::time_t FakeClock() {
    return FakeNow;
}
constexpr float Inf = std::numeric_limits<float>::infinity();

// A missing file and a directory both read as empty. The fixture checks must therefore rule out an
// empty result, and the case with a directory named temp.log can still call this.
std::string ReadBytes(const fs::path& path) {
    if (!fs::is_regular_file(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are in the file on return.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Unsigned, so that bytes from 80 up give an index of 0 to 15 instead of a negative one. "-5"
    // becomes "2D 35 " with the trailing space.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
        text += ' ';
    }
    return text;
}

// Runs each test in a fresh working directory with a clock of its own, in
// UTC and the C locale.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the TZ value just set.
        tzset();
        std::setlocale(LC_ALL, "C");
        FakeNow = T0;
        SetLogClock(FakeClock);
        // Saved ahead of the ASSERT below, because TearDown runs even when SetUp fails and goes
        // back to this directory.
        Previous = fs::current_path();
        // An array, not a pointer to a literal: mkdtemp writes the chosen name over the X's.
        char pattern[] = "/tmp/hv5-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        fs::current_path(Dir);
    }
    void TearDown() override {
        // Leaves the directory before it is removed, so the next test does not start in one that
        // is gone.
        fs::current_path(Previous);
        fs::remove_all(Dir);
        SetLogClock(nullptr);
        std::setlocale(LC_ALL, "C");
    }

    std::string LogBytes() const { return ReadBytes(Dir / "temp.log"); }

    fs::path Previous;
    fs::path Dir;
};

// One step of a run: a header, or a record, at a moment of the fake clock.
struct TStep {
    bool Header;
    std::time_t At;
    // Without meaning for a header.
    float Temperature;
};
TStep HeaderAt(std::time_t at) {
    return {true, at, 0};
}
TStep RecordAt(std::time_t at, float temperature) {
    return {false, at, temperature};
}

struct TFileCase {
    const char* Name;
    const char* Before; // content of temp.log before the program starts; null: no file
    // Carried out in order, each at its own moment of the clock.
    std::vector<TStep> Steps;
    const char* Fixture;
};

class LogFileTest : public LogTest, public ::testing::WithParamInterface<TFileCase> {};

TEST_P(LogFileTest, WritesTheFixtureBytes) {
    const TFileCase& c = GetParam();
    if (c.Before != nullptr)
        WriteBytes(Dir / "temp.log", c.Before);
    {
        // Made only after the earlier content is in place, and destroyed before the comparison: a
        // header with no record after it is expected in the file only once the log has ended.
        TLog log;
        for (const TStep& step : c.Steps) {
            FakeNow = step.At;
            if (step.Header)
                log.Begin();
            else
                log.Append(step.Temperature);
        }
    }
    const std::string expected = ReadBytes(fs::path(HV5_PANEL_FIXTURES) / c.Fixture);
    // A fixture that can't be found reads as empty and would otherwise match an empty log.
    ASSERT_FALSE(expected.empty()) << c.Fixture;
    EXPECT_EQ(Hex(LogBytes()), Hex(expected));
}

// In the two-run case the last record comes 5 seconds after the second header and 105 after the
// first, so counting from the wrong header changes the bytes.
INSTANTIATE_TEST_SUITE_P(
    Runs, LogFileTest,
    ::testing::Values(TFileCase{"NewFile",
                                nullptr,
                                {HeaderAt(T0), RecordAt(T0 + 60, 23.5f), RecordAt(T0 + 120, Inf)},
                                "new.log"},
                      TFileCase{"OldFileWithoutFinalLineBreak",
                                "earlier run\r\n23.0\t\t5",
                                {HeaderAt(T0), RecordAt(T0, -5.0f)},
                                "appended.log"},
                      TFileCase{"TwoRunsCountFromTheirOwnHeader",
                                nullptr,
                                {HeaderAt(T0), RecordAt(T0, 20.0f), RecordAt(T0 + 10, 20.1f),
                                 HeaderAt(T0 + 100), RecordAt(T0 + 105, 21.0f)},
                                "tworuns.log"},
                      TFileCase{"HeaderWithoutRecordsReachesTheFileAtTheEnd",
                                nullptr,
                                {HeaderAt(T0)},
                                "headeronly.log"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LogTest, TwoStartsOfTheProgramAppendToOneFile) {
    for (int run = 0; run < 2; ++run) {
        TLog log;
        log.Begin();
        log.Append(23.5f);
    }
    // Both runs start at T0, so the header-only fixture serves as the header of each.
    const std::string block = ReadBytes(fs::path(HV5_PANEL_FIXTURES) / "headeronly.log");
    EXPECT_EQ(Hex(LogBytes()), Hex(block + "23.5\t\t0\r\n" + block + "23.5\t\t0\r\n"));
}

// The log is still alive when the file is read, so nothing its destructor writes can help. The
// record is nine bytes: "-5.0", two tabs, "0", CR and LF.
TEST_F(LogTest, RecordIsOnDiskWhenAppendReturns) {
    TLog log;
    log.Begin();
    EXPECT_EQ(LogBytes().size(), 0u) << "the header waits for the first record";
    log.Append(-5.0f);
    const std::string bytes = LogBytes();
    // With fewer than nine bytes the subtraction below would wrap round and substr would throw.
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 9)), "2D 35 2E 30 09 09 30 0D 0A ");
}

struct TRecordCase {
    float Temperature;
    // Seconds from the header to the record; negative when the clock was set back in between.
    std::time_t Elapsed;
    const char* Record;
};

class LogRecordTest : public LogTest, public ::testing::WithParamInterface<TRecordCase> {};

TEST_P(LogRecordTest, FormatsTemperatureAndSeconds) {
    const TRecordCase& c = GetParam();
    {
        TLog log;
        log.Begin();
        // Moved after Begin, so the header keeps the time of the header-only fixture and only the
        // record's seconds change.
        FakeNow = T0 + c.Elapsed;
        log.Append(c.Temperature);
    }
    const std::string header = ReadBytes(fs::path(HV5_PANEL_FIXTURES) / "headeronly.log");
    EXPECT_EQ(Hex(LogBytes()), Hex(header + c.Record));
}

INSTANTIATE_TEST_SUITE_P(
    Records, LogRecordTest,
    ::testing::Values(TRecordCase{23.6f, 0, "23.6\t\t0\r\n"},       // held as 23.6000003
                      TRecordCase{-5.0f, 1, "-5.0\t\t1\r\n"},       // 2D 35 2E 30
                      TRecordCase{0.0f, 59, "0.0\t\t59\r\n"},       //
                      TRecordCase{0.05f, 2, "0.1\t\t2\r\n"},        // held as 0.0500000007
                      TRecordCase{0.25f, 2, "0.2\t\t2\r\n"},        // a tie rounds to even
                      TRecordCase{-3276.8f, 3, "-3276.8\t\t3\r\n"}, // lowest signed reading
                      TRecordCase{6553.5f, 86400, "6553.5\t\t86400\r\n"},
                      TRecordCase{Inf, 120, "+INF\t\t120\r\n"},
                      TRecordCase{21.0f, -5, "21.0\t\t-5\r\n"})); // clock set back

// Every reading the controller can send, compared with the C runtime's own
// "%.1f" in the C locale.
TEST_F(LogTest, EveryTenthPrintsAsPrintfWouldInTheCLocale) {
    {
        TLog log;
        log.Begin();
        // Covers a 16-bit register read as signed and as unsigned, 98304 records in all. The clock
        // stands still, so each ends in 0 seconds.
        for (int raw = -32768; raw <= 65535; ++raw)
            log.Append(static_cast<float>(raw * 0.1));
    }
    std::string expected = ReadBytes(fs::path(HV5_PANEL_FIXTURES) / "headeronly.log");
    char line[64];
    for (int raw = -32768; raw <= 65535; ++raw) {
        // Goes through float just as the appended value did; formatting the double product
        // directly could round differently near a tie.
        std::snprintf(line, sizeof line, "%.1f\t\t0\r\n",
                      static_cast<double>(static_cast<float>(raw * 0.1)));
        expected += line;
    }
    // A plain comparison, so a failure does not print about a megabyte of text from each side.
    EXPECT_TRUE(LogBytes() == expected);
}

TEST_F(LogTest, CommaLocaleKeepsThePointAndTakesItsOwnDateText) {
    ASSERT_NE(std::setlocale(LC_ALL, "pl_PL.UTF-8"), nullptr)
        << "the pl_PL.UTF-8 locale is missing (scripts/deps.sh generates it)";
    {
        TLog log;
        log.Begin();
        log.Append(23.5f);
        FakeNow = T0 + 1;
        log.Append(-5.0f);
    }
    EXPECT_EQ(Hex(LogBytes()), Hex(ReadBytes(fs::path(HV5_PANEL_FIXTURES) / "polish.log")));
}

// Root opens read-only files all the same, so the read-only cases run in a
// child that has given up root.
struct TOpenFailure {
    const char* Name;
    // Runs in the parent, before the child gives up its rights, and arranges the directory so that
    // opening temp.log fails.
    void (*Prepare)(const fs::path& dir);
    // The system's text for the error, in the C locale that SetUp chose.
    const char* Reason;
};

class LogOpenFailureTest : public LogTest, public ::testing::WithParamInterface<TOpenFailure> {};

TEST_P(LogOpenFailureTest, ThrowsNamingTheFileAndTheReason) {
    const TOpenFailure& c = GetParam();
    c.Prepare(Dir);
    const std::string before = LogBytes();

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // The group goes first: once the user is no longer root, setgid would be refused. A run
        // that isn't root has nothing to give up.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        // Sent when the log opens after all; the searches in the parent then fail and show this
        // text.
        std::string message = "(no exception)";
        try {
            TLog log;
        } catch (const ELogError& e) {
            message = e.what();
        }
        (void)!write(pipeFds[1], message.data(), message.size());
        // Leaves without exit handlers and without flushing the output buffers copied from the
        // parent, which would otherwise repeat the test runner's output.
        _exit(0);
    }
    // While the parent holds a write end of its own, read would never report the end and the loop
    // below would hang.
    close(pipeFds[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // Comes after the pipe is drained, so a child blocked on a full pipe can't keep the parent
    // waiting.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    EXPECT_NE(message.find((Dir / "temp.log").string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
    EXPECT_EQ(LogBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, LogOpenFailureTest,
                         ::testing::Values(TOpenFailure{"ReadOnlyFile",
                                                        [](const fs::path& dir) {
                                                            WriteBytes(dir / "temp.log", "old\r\n");
                                                            chmod((dir / "temp.log").c_str(), 0444);
                                                            // mkdtemp makes the directory for its owner alone.
                                                            // It is opened up so that the refusal comes from the
                                                            // file and not from the way to it.
                                                            chmod(dir.c_str(), 0777);
                                                        },
                                                        "Permission denied"},
                                           TOpenFailure{"ReadOnlyDirectory",
                                                        [](const fs::path& dir) {
                                                            // The directory can be entered and read, but no file
                                                            // can be created in it.
                                                            chmod(dir.c_str(), 0555);
                                                        },
                                                        "Permission denied"},
                                           TOpenFailure{"DirectoryInItsPlace",
                                                        [](const fs::path& dir) {
                                                            fs::create_directory(dir / "temp.log");
                                                            chmod(dir.c_str(), 0777);
                                                        },
                                                        "Is a directory"}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
