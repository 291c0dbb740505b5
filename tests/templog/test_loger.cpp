// SPDX-License-Identifier: GPL-3.0-or-later
// temp.log byte for byte: the fixture files hold what must reach the disk.
#include "templog/loger.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::time_t T0 = 1700000000; // 2023-11-14 22:13:20 UTC
std::time_t FakeNow = T0;
std::time_t FakeClock() {
    return FakeNow;
}
constexpr float Inf = std::numeric_limits<float>::infinity();

std::string ReadBytes(const fs::path& path) {
    if (!fs::is_regular_file(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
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
        tzset();
        std::setlocale(LC_ALL, "C");
        FakeNow = T0;
        SetLogClock(FakeClock);
        Previous = fs::current_path();
        char pattern[] = "/tmp/hv5-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        fs::current_path(Dir);
    }
    void TearDown() override {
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
    std::vector<TStep> Steps;
    const char* Fixture;
};

class LogFileTest : public LogTest, public ::testing::WithParamInterface<TFileCase> {};

TEST_P(LogFileTest, WritesTheFixtureBytes) {
    const TFileCase& c = GetParam();
    if (c.Before != nullptr)
        WriteBytes(Dir / "temp.log", c.Before);
    {
        TLog log;
        for (const TStep& step : c.Steps) {
            FakeNow = step.At;
            if (step.Header)
                log.Begin();
            else
                log.Append(step.Temperature);
        }
    }
    const std::string expected = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / c.Fixture);
    ASSERT_FALSE(expected.empty()) << c.Fixture;
    EXPECT_EQ(Hex(LogBytes()), Hex(expected));
}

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
    const std::string block = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "headeronly.log");
    EXPECT_EQ(Hex(LogBytes()), Hex(block + "23.5\t\t0\r\n" + block + "23.5\t\t0\r\n"));
}

// hv5ctl's watch --log: the same bytes in a file of another name and folder.
TEST_F(LogTest, ALogOfAnotherNameHasTheSameBytes) {
    fs::create_directory(Dir / "bench");
    WriteBytes(Dir / "bench" / "oven.log", "earlier run\r\n23.0\t\t5");
    {
        TLog log((Dir / "bench" / "oven.log").string());
        log.Begin();
        log.Append(-5.0f);
    }
    EXPECT_FALSE(fs::exists(Dir / "temp.log"));
    const std::string expected = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "appended.log");
    EXPECT_EQ(Hex(ReadBytes(Dir / "bench" / "oven.log")), Hex(expected));
}

TEST_F(LogTest, RecordIsOnDiskWhenAppendReturns) {
    TLog log;
    log.Begin();
    EXPECT_EQ(LogBytes().size(), 0u) << "the header waits for the first record";
    log.Append(-5.0f);
    const std::string bytes = LogBytes();
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 9)), "2D 35 2E 30 09 09 30 0D 0A ");
}

struct TRecordCase {
    const char* Name;
    float Temperature;
    std::time_t Elapsed;
    const char* Record;
};

class LogRecordTest : public LogTest, public ::testing::WithParamInterface<TRecordCase> {};

TEST_P(LogRecordTest, FormatsTemperatureAndSeconds) {
    const TRecordCase& c = GetParam();
    {
        TLog log;
        log.Begin();
        FakeNow = T0 + c.Elapsed;
        log.Append(c.Temperature);
    }
    const std::string header = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "headeronly.log");
    EXPECT_EQ(Hex(LogBytes()), Hex(header + c.Record));
}

INSTANTIATE_TEST_SUITE_P(
    Records, LogRecordTest,
    ::testing::Values(
        TRecordCase{"Warm", 23.6f, 0, "23.6\t\t0\r\n"},           // held as 23.6000003
        TRecordCase{"BelowZero", -5.0f, 1, "-5.0\t\t1\r\n"},      // 2D 35 2E 30
        TRecordCase{"Zero", 0.0f, 59, "0.0\t\t59\r\n"},           //
        TRecordCase{"FiveHundredths", 0.05f, 2, "0.1\t\t2\r\n"},  // held as 0.0500000007
        TRecordCase{"TieRoundsToEven", 0.25f, 2, "0.2\t\t2\r\n"}, // a tie rounds to even
        TRecordCase{"Lowest", -3276.8f, 3, "-3276.8\t\t3\r\n"},   // lowest signed reading
        TRecordCase{"HighestAfterADay", 6553.5f, 86400, "6553.5\t\t86400\r\n"},
        TRecordCase{"NoReading", Inf, 120, "+INF\t\t120\r\n"},
        TRecordCase{"ClockSetBack", 21.0f, -5, "21.0\t\t-5\r\n"}), // clock set back
    [](const auto& info) { return std::string(info.param.Name); });

// Every reading the controller can send, compared with the C runtime's own
// "%.1f" in the C locale.
TEST_F(LogTest, EveryTenthPrintsAsPrintfWouldInTheCLocale) {
    {
        TLog log;
        log.Begin();
        for (int raw = -32768; raw <= 65535; ++raw)
            log.Append(static_cast<float>(raw * 0.1));
    }
    std::string expected = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "headeronly.log");
    char line[64];
    for (int raw = -32768; raw <= 65535; ++raw) {
        std::snprintf(line, sizeof line, "%.1f\t\t0\r\n",
                      static_cast<double>(static_cast<float>(raw * 0.1)));
        expected += line;
    }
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
    EXPECT_EQ(Hex(LogBytes()), Hex(ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "polish.log")));
}

// A full disk, through the log's file operations: what a write, the flush,
// the file's length or the cut back do when the disk has no room.
enum class TFault { None, HalfWritten, NothingWritten, FlushFails, LengthFails };
struct TFaultState {
    TFault Fault = TFault::None;
    int CutFailures = 0; // cuts back that fail before one works
    int Cuts = 0;
} Disk;

std::size_t FaultyWrite(const void* bytes, std::size_t count, std::FILE* file) {
    if (Disk.Fault == TFault::HalfWritten) {
        const std::size_t half = SystemLogFileOps().Write(bytes, count / 2, file);
        errno = ENOSPC;
        return half;
    }
    if (Disk.Fault == TFault::NothingWritten) {
        errno = ENOSPC;
        return 0;
    }
    return SystemLogFileOps().Write(bytes, count, file);
}

int FaultyFlush(std::FILE* file) {
    if (Disk.Fault == TFault::FlushFails) {
        errno = ENOSPC;
        return EOF;
    }
    return SystemLogFileOps().Flush(file);
}

int FaultyLength(std::FILE* file, std::uint64_t& length) {
    if (Disk.Fault == TFault::LengthFails) {
        errno = EIO;
        return -1;
    }
    return SystemLogFileOps().Length(file, length);
}

int FaultyTruncate(std::FILE* file, std::uint64_t length) {
    ++Disk.Cuts;
    if (Disk.CutFailures > 0) {
        --Disk.CutFailures;
        errno = EIO;
        return -1;
    }
    return SystemLogFileOps().Truncate(file, length);
}

constexpr TLogFileOps FaultyOps{FaultyWrite, FaultyFlush, FaultyLength, FaultyTruncate};

struct TDiskCase {
    const char* Name;
    TFault Fault;
    int CutFailures;
    bool BeforeTheFirstRecord; // the run's header still waits in front of the record
    int Error;                 // of the latest failure
};

class LogDiskFullTest : public LogTest, public ::testing::WithParamInterface<TDiskCase> {
protected:
    void SetUp() override {
        LogTest::SetUp();
        Disk = {};
        SetLogFileOps(&FaultyOps);
    }
    void TearDown() override {
        SetLogFileOps(nullptr);
        LogTest::TearDown();
    }
};

TEST_P(LogDiskFullTest, ARecordIsWholeOrNotAtAllAndLoggingResumesWithTheGap) {
    const TDiskCase& c = GetParam();
    const std::string header = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "headeronly.log");
    TLog log;
    log.Begin();
    std::string expected;
    if (!c.BeforeTheFirstRecord) {
        ASSERT_TRUE(log.Append(21.5f));
        expected = header + "21.5\t\t0\r\n";
    }
    ASSERT_EQ(LogBytes(), expected);

    Disk.Fault = c.Fault;
    Disk.CutFailures = c.CutFailures;
    for (int second : {5, 10}) {
        FakeNow = T0 + second;
        EXPECT_FALSE(log.Append(22.0f)) << "at " << second << " s";
        if (Disk.CutFailures == 0) {
            EXPECT_EQ(Hex(LogBytes()), Hex(expected)) << "at " << second << " s";
        }
    }
    EXPECT_EQ(log.LastError(), c.Error) << "the latest failure's";
    const std::string text = log.ErrorText();
    EXPECT_NE(text.find("Nie można zapisać pliku dziennika " + (Dir / "temp.log").string()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::generic_category().message(c.Error)), std::string::npos) << text;

    // Room again: the next record goes in, its seconds show the gap, and
    // nothing of the failed ones is left in front of it.
    Disk.Fault = TFault::None;
    FakeNow = T0 + 15;
    EXPECT_TRUE(log.Append(-5.0f));
    EXPECT_EQ(log.LastError(), 0);
    expected += (c.BeforeTheFirstRecord ? header : "") + std::string("-5.0\t\t15\r\n");
    EXPECT_EQ(Hex(LogBytes()), Hex(expected));
    EXPECT_EQ(Disk.CutFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LogDiskFullTest,
    ::testing::Values(TDiskCase{"RecordHalfWritten", TFault::HalfWritten, 0, false, ENOSPC},
                      TDiskCase{"RecordNotWritten", TFault::NothingWritten, 0, false, ENOSPC},
                      TDiskCase{"FlushFails", TFault::FlushFails, 0, false, ENOSPC},
                      TDiskCase{"LengthUnknown", TFault::LengthFails, 0, false, EIO},
                      TDiskCase{"HeaderHalfWritten", TFault::HalfWritten, 0, true, ENOSPC},
                      TDiskCase{"HeaderNotFlushed", TFault::FlushFails, 0, true, ENOSPC},
                      // The cut back fails too: the next record cuts first.
                      TDiskCase{"CutFailsTwice", TFault::HalfWritten, 2, false, EIO}),
    [](const auto& info) { return std::string(info.param.Name); });

// The run's header and its first record go to the file in one write, so
// that no kill between two writes can leave a header with no record; each
// later record is one write of its own.
TEST_F(LogTest, TheHeaderAndTheFirstRecordGoInOneWrite) {
    static std::vector<std::string> writes;
    writes.clear();
    static const TLogFileOps CountingOps{
        [](const void* bytes, std::size_t count, std::FILE* file) {
            writes.emplace_back(static_cast<const char*>(bytes), count);
            return SystemLogFileOps().Write(bytes, count, file);
        },
        SystemLogFileOps().Flush, SystemLogFileOps().Length, SystemLogFileOps().Truncate};
    SetLogFileOps(&CountingOps);
    {
        TLog log;
        log.Begin();
        EXPECT_TRUE(log.Append(21.5f));
        FakeNow = T0 + 5;
        EXPECT_TRUE(log.Append(22.0f));
    }
    SetLogFileOps(nullptr);
    const std::string header = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "headeronly.log");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(Hex(writes[0]), Hex(header + "21.5\t\t0\r\n"));
    EXPECT_EQ(Hex(writes[1]), Hex("22.0\t\t5\r\n"));
}

// temp.log deleted or renamed while logging: the next record goes to a new
// file under the name, behind the run's header, and the caller hears of it
// once; a path that cannot be opened anew fails the record until it can.
TEST_F(LogTest, AFileDeletedOrRenamedWhileLoggingIsStartedAnew) {
    const std::string header = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "headeronly.log");
    TLog log;
    log.Begin();
    ASSERT_TRUE(log.Append(21.5f));
    EXPECT_FALSE(log.TakeStartedAnew());

    fs::remove(Dir / "temp.log");
    FakeNow = T0 + 5;
    EXPECT_TRUE(log.Append(22.0f));
    EXPECT_TRUE(log.TakeStartedAnew());
    EXPECT_FALSE(log.TakeStartedAnew()) << "once";
    EXPECT_EQ(Hex(LogBytes()), Hex(header + "22.0\t\t5\r\n"));
    EXPECT_NE(log.StartedAnewText().find((Dir / "temp.log").string() + " został usunięty"),
              std::string::npos);

    fs::rename(Dir / "temp.log", Dir / "kept.log");
    FakeNow = T0 + 10;
    EXPECT_TRUE(log.Append(22.5f));
    EXPECT_TRUE(log.TakeStartedAnew());
    EXPECT_EQ(Hex(LogBytes()), Hex(header + "22.5\t\t10\r\n"));
    EXPECT_EQ(Hex(ReadBytes(Dir / "kept.log")), Hex(header + "22.0\t\t5\r\n"));
    FakeNow = T0 + 15;
    EXPECT_TRUE(log.Append(23.0f));
    EXPECT_FALSE(log.TakeStartedAnew());
    EXPECT_EQ(Hex(LogBytes()), Hex(header + "22.5\t\t10\r\n23.0\t\t15\r\n"));

    // The name taken by a folder: nothing can be written until it is gone.
    fs::remove(Dir / "temp.log");
    fs::create_directory(Dir / "temp.log");
    FakeNow = T0 + 20;
    EXPECT_FALSE(log.Append(23.5f));
    EXPECT_EQ(log.LastError(), EISDIR);
    EXPECT_FALSE(log.TakeStartedAnew());
    fs::remove(Dir / "temp.log");
    FakeNow = T0 + 25;
    EXPECT_TRUE(log.Append(24.0f));
    EXPECT_TRUE(log.TakeStartedAnew());
    EXPECT_EQ(Hex(LogBytes()), Hex(header + "24.0\t\t25\r\n"));
}

TEST_F(LogTest, AHeaderWithoutARecordOnDiskStillGoesInFrontOfTheNextRun) {
    Disk = {};
    SetLogFileOps(&FaultyOps);
    {
        TLog log;
        log.Begin();
        Disk.Fault = TFault::NothingWritten;
        EXPECT_FALSE(log.Append(21.5f));
        Disk.Fault = TFault::None;
        FakeNow = T0 + 100;
        log.Begin();
        EXPECT_TRUE(log.Append(21.0f));
    }
    SetLogFileOps(nullptr);
    const std::string first = ReadBytes(fs::path(HV5_TEMPLOG_FIXTURES) / "headeronly.log");
    std::string second = first;
    second.replace(second.find("22:13:20"), 8, "22:15:00");
    EXPECT_EQ(Hex(LogBytes()), Hex(first + second + "21.0\t\t0\r\n"));
}

// A real full disk: a 16 KiB tmpfs, the rest of whose room a filler takes.
// The record that crosses into a page the filesystem cannot give is written
// in part by the system, and the log must cut it back.
class LogTmpfsTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        Mount = Dir / "small";
        fs::create_directory(Mount);
        // Root on this machine and in CI: a filesystem of our own that can fill.
        ASSERT_EQ(mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=16k"), 0)
            << "mounting a tmpfs failed: " << std::strerror(errno);
        Mounted = true;
        fs::current_path(Mount);
    }
    void TearDown() override {
        fs::current_path(Dir);
        if (Mounted)
            umount2(Mount.c_str(), MNT_DETACH);
        LogTest::TearDown();
    }
    // Fills what room is left; false if the filesystem never ran full.
    bool Fill() {
        std::FILE* filler = std::fopen((Mount / "filler").c_str(), "wb");
        if (filler == nullptr)
            return false;
        std::setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(512, 'x');
        bool full = false;
        for (int i = 0; i < 1000 && !full; ++i)
            full = std::fwrite(block.data(), 1, block.size(), filler) < block.size();
        std::fclose(filler);
        return full;
    }
    fs::path Mount;
    bool Mounted = false;
};

TEST_F(LogTmpfsTest, FullFilesystemLeavesCompleteLinesAndLoggingResumesWhenRoomReturns) {
    TLog log;
    log.Begin();
    ASSERT_TRUE(log.Append(21.5f));
    // Records up to the end of the file's first page, so that the next one
    // crosses into the second.
    const std::string record = "21.5\t\t1000\r\n";
    std::time_t second = 1000;
    while (fs::file_size(Mount / "temp.log") + record.size() <= 4096) {
        FakeNow = T0 + second;
        ASSERT_TRUE(log.Append(21.5f));
    }
    ASSERT_TRUE(Fill());
    const std::string before = ReadBytes(Mount / "temp.log");
    for (int i = 0; i < 3; ++i) {
        FakeNow = T0 + (++second);
        EXPECT_FALSE(log.Append(22.0f));
        EXPECT_EQ(log.LastError(), ENOSPC);
        EXPECT_EQ(ReadBytes(Mount / "temp.log"), before) << "a fragment was left in the file";
    }
    EXPECT_NE(log.ErrorText().find((Mount / "temp.log").string()), std::string::npos);

    fs::remove(Mount / "filler");
    FakeNow = T0 + 2000;
    EXPECT_TRUE(log.Append(-5.0f));
    EXPECT_EQ(ReadBytes(Mount / "temp.log"), before + "-5.0\t\t2000\r\n");
}

// Root opens read-only files all the same, so the read-only cases run in a
// child that has given up root.
struct TOpenFailure {
    const char* Name;
    void (*Prepare)(const fs::path& dir);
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
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        std::string message = "(no exception)";
        try {
            TLog log;
        } catch (const ELogError& e) {
            message = e.what();
        }
        (void)!write(pipeFds[1], message.data(), message.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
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
                                                            chmod(dir.c_str(), 0777);
                                                        },
                                                        "Permission denied"},
                                           TOpenFailure{"ReadOnlyDirectory",
                                                        [](const fs::path& dir) {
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
