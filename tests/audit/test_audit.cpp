// SPDX-License-Identifier: GPL-3.0-or-later
// The audit log's lines (format, escapes, parse), its place, and its file:
// whole lines only with several writers at once and after kill -9.
#include "audit/audit.h"
#include "link/registers.h"
#include "platform/sharedappend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::system_clock;

// 2027-01-15 08:00:00 UTC
const system_clock::time_point Moment = system_clock::from_time_t(1'800'000'000);

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's lines without their LF; the bytes after the last LF, if any,
// as a last line of their own.
std::vector<std::string> LinesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    if (start < bytes.size())
        lines.push_back(bytes.substr(start));
    return lines;
}

class AuditFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "hv5audit.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        SavedTz = std::getenv("TZ") ? std::getenv("TZ") : "";
    }
    void TearDown() override {
        ::setenv("TZ", SavedTz.c_str(), 1);
        ::tzset();
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    std::filesystem::path Dir;
    std::string SavedTz;
};

// ---------------------------------------------------------------------------
// The line

struct TLineCase {
    const char* Name;
    Audit::TWrite Write;
    const char* Fields; // what, old, new, taken, note as the file has them
};

const TLineCase LineCases[] = {
    {"Plain",
     {"register 1 setpoint", "20.0", "120.5", true, ""},
     "register 1 setpoint\t20.0\t120.5\tyes\t"},
    {"NotRead", {"eeprom 0-3 Kp", std::nullopt, "2.5", true, ""}, "eeprom 0-3 Kp\t-\t2.5\tyes\t"},
    {"Refused",
     {"register 4 heating", std::nullopt, "on", false, "no reply"},
     "register 4 heating\t-\ton\tno\tno reply"},
    {"TabNewlineBackslash",
     {"register 1 setpoint", std::nullopt, "1", false, "a\tb\nc\\d\re"},
     "register 1 setpoint\t-\t1\tno\ta\\tb\\nc\\\\d\\re"},
    {"OtherControlCharacters",
     {"register 1 setpoint", std::nullopt, "1", true, std::string("x\x01y\x7F", 4)},
     "register 1 setpoint\t-\t1\tyes\tx\\x01y\\x7F"},
    {"PolishLetters",
     {"register 1 setpoint", std::nullopt, "1", false, "błąd portu: żądanie"},
     "register 1 setpoint\t-\t1\tno\tbłąd portu: żądanie"},
    {"BackslashBeforeLetters",
     {"register 1 setpoint", "\\t", "\\x41", true, "\\"},
     "register 1 setpoint\t\\\\t\t\\\\x41\tyes\t\\\\"},
};

class AuditLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(AuditLine, IsOneLineOfTenFieldsAndReadsBackTheSame) {
    const TLineCase& c = GetParam();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string line =
        Audit::FormatLine(Moment, "hv5ctl", "jan\tkowalski", "/dev/ttyUSB0", 7, c.Write);
    EXPECT_EQ(line, "2027-01-15T08:00:00+00:00\thv5ctl\tjan\\tkowalski\t/dev/ttyUSB0\t7\t" +
                        std::string(c.Fields) + "\n");
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);

    Audit::TLine parsed;
    ASSERT_TRUE(Audit::ParseLine(line, parsed)) << line;
    EXPECT_EQ(parsed.Time, "2027-01-15T08:00:00+00:00");
    EXPECT_EQ(parsed.Program, "hv5ctl");
    EXPECT_EQ(parsed.User, "jan\tkowalski");
    EXPECT_EQ(parsed.Port, "/dev/ttyUSB0");
    EXPECT_EQ(parsed.Address, 7);
    EXPECT_EQ(parsed.Write.What, c.Write.What);
    EXPECT_EQ(parsed.Write.Old, c.Write.Old);
    EXPECT_EQ(parsed.Write.New, c.Write.New);
    EXPECT_EQ(parsed.Write.Taken, c.Write.Taken);
    EXPECT_EQ(parsed.Write.Note, c.Write.Note);
}

INSTANTIATE_TEST_SUITE_P(Writes, AuditLine, ::testing::ValuesIn(LineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(AuditTime, IsLocalTimeWithItsOffset) {
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    struct TCase {
        const char* Tz;
        system_clock::time_point When;
        const char* Shown;
    };
    const TCase cases[] = {
        {"UTC", Moment, "2027-01-15T08:00:00+00:00"},
        // Central European: +01:00 in winter, +02:00 in summer.
        {"CET-1CEST,M3.5.0,M10.5.0/3", Moment, "2027-01-15T09:00:00+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Moment + std::chrono::days(180),
         "2027-07-14T10:00:00+02:00"},
        // West of Greenwich, with half an hour, across midnight.
        {"<-0330>3:30", Moment - std::chrono::hours(6), "2027-01-14T22:30:00-03:30"},
        {"<+0545>-5:45", Moment + std::chrono::milliseconds(999), "2027-01-15T13:45:00+05:45"},
    };
    for (const TCase& c : cases) {
        ::setenv("TZ", c.Tz, 1);
        ::tzset();
        const std::string line =
            Audit::FormatLine(c.When, "p", "u", "COM1", 2, {"w", {}, "1", true, ""});
        EXPECT_EQ(line.substr(0, line.find('\t')), c.Shown) << c.Tz;
    }
    ::setenv("TZ", saved.c_str(), 1);
    ::tzset();
}

TEST(AuditParse, RefusesWhatIsNoWholeLine) {
    const std::string good =
        "2027-01-15T08:00:00+00:00\thv5ctl\tjan\tCOM1\t2\tregister 1 setpoint\t-\t120.0\tyes\t";
    Audit::TLine parsed;
    ASSERT_TRUE(Audit::ParseLine(good, parsed));
    ASSERT_TRUE(Audit::ParseLine(good + "\n", parsed));
    const std::string bad[] = {
        "",
        good.substr(0, good.size() - 1),               // nine fields
        good + "\textra",                              // eleven
        good.substr(0, 40),                            // a remnant
        good + "\r",                                   // a raw control character
        good + "bad\\q",                               // an escape that is none
        good + "end\\",                                // a lone backslash
        good + "\\x4",                                 // half a hex escape
        "2027-01-15 08:00:00+00:00" + good.substr(25), // the time's shape
        "2027-01-15T08:00:00\thv5ctl\tjan\tCOM1\t2\tw\t-\t1\tyes\t",
        "2027-01-15T08:00:00+00:00\thv5ctl\tjan\tCOM1\t256\tw\t-\t1\tyes\t",
        "2027-01-15T08:00:00+00:00\thv5ctl\tjan\tCOM1\tx2\tw\t-\t1\tyes\t",
        "2027-01-15T08:00:00+00:00\thv5ctl\tjan\tCOM1\t2\tw\t-\t1\tmaybe\t",
        "2027-01-15T08:00:00+00:00\t\tjan\tCOM1\t2\tw\t-\t1\tyes\t",
    };
    for (const std::string& line : bad)
        EXPECT_FALSE(Audit::ParseLine(line, parsed)) << line;
}

// What each write of the HV5 is called and how its values read.
TEST(AuditWrites, NameTheRegisterOrCellAndShowTheValueAsTheUserReadsIt) {
    struct TCase {
        Audit::TWrite Write;
        const char* What;
        std::optional<std::string> Old;
        const char* New;
    };
    const TCase cases[] = {
        {Audit::RegisterWrite(RegSetpoint, 1200, 1205), "register 1 setpoint", "120.0", "120.5"},
        {Audit::RegisterWrite(RegSetpoint, std::nullopt, 65535), "register 1 setpoint",
         std::nullopt, "6553.5"},
        {Audit::RegisterWrite(RegSetpoint, 0, 5), "register 1 setpoint", "0.0", "0.5"},
        {Audit::RegisterWrite(RegDisplay, 0, 1), "register 3 display", "off", "on"},
        {Audit::RegisterWrite(RegHeating, 7, 0), "register 4 heating", "on", "off"},
        {Audit::RegisterWrite(42, std::nullopt, 513), "register 42", std::nullopt, "513"},
        {Audit::ParameterWrite(0, std::nullopt, 2.5f), "eeprom 0-3 Kp", std::nullopt, "2.5"},
        {Audit::ParameterWrite(1, 0.1f, 0.25f), "eeprom 4-7 Ti", "0.1", "0.25"},
        {Audit::ParameterWrite(3, std::nullopt, 1e-7f), "eeprom 12-15 Tp", std::nullopt, "1e-07"},
        {Audit::AddressWrite(2, 17), "eeprom 32 address", "2", "17"},
        {Audit::RestartWrite(), "register 100 restart", std::nullopt, "65535"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Write.What, c.What);
        EXPECT_EQ(c.Write.Old, c.Old) << c.What;
        EXPECT_EQ(c.Write.New, c.New) << c.What;
    }
}

// ---------------------------------------------------------------------------
// The file

TEST_F(AuditFile, AppendsLinesCreatingTheFolderAndSaysWhyWhenItCannot) {
    const std::filesystem::path path = Dir / "deep" / "HV5" / "audit.log";
    Audit::TAuditLog log("hv5tool", path.string());
    EXPECT_EQ(log.Path(), path.string());
    ASSERT_TRUE(log.Append("COM2", 9, Audit::AddressWrite(std::nullopt, 12), Moment))
        << log.ErrorText();
    ASSERT_TRUE(log.Append("COM2", 9, Audit::RestartWrite())) << log.ErrorText();
    const std::vector<std::string> lines = LinesOf(ReadBytes(path));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        Audit::TLine parsed;
        ASSERT_TRUE(Audit::ParseLine(line, parsed)) << line;
        EXPECT_EQ(parsed.Program, "hv5tool");
        EXPECT_EQ(parsed.User, Platform::UserName());
        EXPECT_EQ(parsed.Port, "COM2");
        EXPECT_EQ(parsed.Address, 9);
    }

    // A folder in the place of the file, and a file in the place of its folder.
    std::ofstream(Dir / "plain") << "x";
    for (const std::filesystem::path& bad : {Dir / "deep", Dir / "plain" / "audit.log"}) {
        Audit::TAuditLog broken("hv5ctl", bad.string());
        EXPECT_FALSE(broken.Append("COM1", 2, Audit::RestartWrite()));
        EXPECT_NE(broken.ErrorText().find(bad.string()), std::string::npos) << broken.ErrorText();
        EXPECT_NE(broken.ErrorTextPolish().find("dziennik zmian"), std::string::npos);
    }
    // It works again once the place is right, and the error is gone.
    Audit::TAuditLog fixed("hv5ctl", (Dir / "plain").string() + ".log");
    EXPECT_TRUE(fixed.Append("COM1", 2, Audit::RestartWrite()));
    EXPECT_EQ(fixed.ErrorText(), "");
}

// A writer cut off in mid-line leaves a remnant; the next line starts on a
// line of its own and is whole.
TEST_F(AuditFile, ALineAfterARemnantStartsALineOfItsOwn) {
    const std::filesystem::path path = Dir / "audit.log";
    std::ofstream(path, std::ios::binary) << "2027-01-15T08:00:00+00:00\thv5ctl\tja";
    Audit::TAuditLog log("hv5ctl", path.string());
    ASSERT_TRUE(log.Append("COM1", 2, Audit::RestartWrite()));
    const std::vector<std::string> lines = LinesOf(ReadBytes(path));
    ASSERT_EQ(lines.size(), 2u);
    Audit::TLine parsed;
    EXPECT_FALSE(Audit::ParseLine(lines[0], parsed));
    EXPECT_TRUE(Audit::ParseLine(lines[1], parsed)) << lines[1];
}

TEST_F(AuditFile, DefaultPlaceIsHv5AuditElseTheDocumentsFoldersHv5) {
    const char* names[] = {"HV5_AUDIT", "HOME", "XDG_CONFIG_HOME"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names)
        saved[name] =
            std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;

    ::setenv("HV5_AUDIT", "/srv/bench/audit.log", 1);
    EXPECT_EQ(Audit::DefaultPath(), "/srv/bench/audit.log");
    EXPECT_EQ(Audit::TAuditLog("hv5ctl").Path(), "/srv/bench/audit.log");
    EXPECT_EQ(Audit::TAuditLog("hv5ctl", "mine.log").Path(), "mine.log");

    ::setenv("HV5_AUDIT", "", 1);
    ::setenv("HOME", Dir.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Audit::DefaultPath(), Dir.string() + "/Documents/HV5/audit.log");
    // The user's own documents folder, as the desktop names it.
    std::filesystem::create_directories(Dir / ".config");
    std::ofstream(Dir / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n";
    EXPECT_EQ(Audit::DefaultPath(), Dir.string() + "/Dokumenty/HV5/audit.log");
    std::filesystem::create_directories(Dir / "xdg");
    std::ofstream(Dir / "xdg" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/data/docs\"\n";
    ::setenv("XDG_CONFIG_HOME", (Dir / "xdg").c_str(), 1);
    EXPECT_EQ(Audit::DefaultPath(), "/data/docs/HV5/audit.log");

    for (const auto& [name, value] : saved)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
}

// The line of writer w's n-th write; long notes of varying length, so that
// lines cross the page cache's page boundaries.
Audit::TWrite NumberedWrite(int writer, int n) {
    Audit::TWrite write =
        Audit::RegisterWrite(RegSetpoint, std::nullopt, static_cast<std::uint16_t>(n));
    write.Taken = n % 2 == 0;
    write.Note = std::to_string(writer) + ":" + std::to_string(n) + ":" +
                 std::string(static_cast<std::size_t>((n * 997) % 6000), 'x');
    return write;
}

void CheckNumberedLine(const std::string& line, int& writer, int& n) {
    Audit::TLine parsed;
    ASSERT_TRUE(Audit::ParseLine(line, parsed)) << line.substr(0, 200);
    std::istringstream in(parsed.Write.Note);
    char colon;
    in >> writer >> colon >> n;
    const Audit::TWrite expected = NumberedWrite(writer, n);
    EXPECT_EQ(parsed.Write.Note, expected.Note);
    EXPECT_EQ(parsed.Write.New, expected.New);
    EXPECT_EQ(parsed.Write.Taken, expected.Taken);
}

TEST_F(AuditFile, SeveralWritersAtOnceInterleaveOnlyWholeLines) {
    const std::string path = (Dir / "audit.log").string();
    constexpr int Writers = 6;
    constexpr int Lines = 250;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Audit::TAuditLog log("writer" + std::to_string(w), path);
            bool all = true;
            for (int n = 0; n < Lines; ++n)
                all = log.Append("COM1", 2, NumberedWrite(w, n)) && all;
            ::_exit(all ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string bytes = ReadBytes(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n');
    const std::vector<std::string> lines = LinesOf(bytes);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Writers * Lines));
    std::vector<int> next(Writers, 0);
    for (const std::string& line : lines) {
        int writer = -1, n = -1;
        CheckNumberedLine(line, writer, n);
        ASSERT_TRUE(writer >= 0 && writer < Writers) << line.substr(0, 100);
        // Each writer's lines in the order it wrote them, none lost.
        EXPECT_EQ(n, next[writer]++);
    }
}

// A write that SIGKILL cuts between two pages of the page cache is a short
// write: the records before it stay whole, and what it had written stays a
// line of its own (the next writer ends it), never part of another record.
// Every other line is a whole record, in its writer's order.
TEST_F(AuditFile, EveryLineIsWholeAfterKillNineDuringARunOfWrites) {
    const std::string path = (Dir / "audit.log").string();
    std::size_t before = 0;
    std::vector<std::string> remnants; // the tails that a kill cut off
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            Audit::TAuditLog log("hv5ctl", path);
            for (int n = 0;; ++n) {
                log.Append("COM1", 2, NumberedWrite(round, n));
                if (n == 20) // well under way: the parent may kill it now
                    (void)!::write(pipeEnds[1], "x", 1);
            }
        }
        ::close(pipeEnds[1]);
        char ready;
        ASSERT_EQ(::read(pipeEnds[0], &ready, 1), 1);
        ::close(pipeEnds[0]);
        // At a moment that differs from round to round.
        ::usleep(static_cast<useconds_t>(3000 + 7919 * round));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        std::string bytes = ReadBytes(path);
        std::optional<std::string> cut;
        if (bytes.back() != '\n') {
            const std::size_t start = bytes.rfind('\n') + 1; // 0 when it has none
            cut = bytes.substr(start);
            bytes.resize(start);
        }
        const std::vector<std::string> lines = LinesOf(bytes);
        ASSERT_GT(lines.size(), before + 20);
        std::vector<int> next(5, 0);
        for (const std::string& line : lines) {
            // A tail cut in its last field, the note, still reads as a
            // record (its values whole, the note short): it is the one
            // the killed writer owed, and no other.
            if (std::find(remnants.begin(), remnants.end(), line) != remnants.end())
                continue;
            int writer = -1, n = -1;
            CheckNumberedLine(line, writer, n);
            ASSERT_TRUE(writer >= 0 && writer <= round);
            EXPECT_EQ(n, next[writer]++);
        }
        if (cut) {
            // The record the writer was at when it was killed, cut short: a
            // number in it is the next one it owed.
            const std::string owed = std::to_string(round) + ":" + std::to_string(next[round]);
            const std::size_t mark = cut->find(std::to_string(round) + ":");
            if (mark != std::string::npos && cut->size() > mark + owed.size()) {
                EXPECT_EQ(cut->substr(mark, owed.size()), owed);
            }
            remnants.push_back(*cut);
        }
        before = lines.size();
    }
}

} // namespace
