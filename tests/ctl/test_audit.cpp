// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl's audit lines: every write of set, params --load, address and
// restart, with the right fields, taken or not; none for what only reads;
// a line that cannot be written is told and changes nothing else.
#include "audit/audit.h"
#include "ctltest.h"
#include "platform/sharedappend.h"
#include "tests/audit/auditlines.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {

// One line that a command should leave in the audit log, listed in the order the writes go out.
// Address falls back to 2, which is where the commands in these tests are sent, so a case spells
// out what was written, the value and whether it was taken. Taken also settles the note:
// ExpectLines wants it empty for true and filled for false.
struct TExpected {
    const char* What;
    const char* New;
    bool Taken;
    int Address = 2;
};

using AuditTest::AuditLines;

class CtlAudit : public CtlTest {
protected:
    std::string AuditFile() const { return File("audit.log"); }
    // Compares the whole file, so a line too many fails as surely as a missing one. The count is
    // asserted first because expected[n] is indexed by the number of lines found. An ASSERT here
    // leaves this helper and not the test that called it, so a caller that goes on to index the
    // lines has to check the count itself.
    void ExpectLines(const std::vector<TExpected>& expected, const std::string& path) {
        const std::vector<Audit::TLine> lines = AuditLines(path);
        ASSERT_EQ(lines.size(), expected.size()) << ReadBytes(path);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const Audit::TLine& line = lines[n];
            SCOPED_TRACE(expected[n].What);
            // The virtual clock's time of day, in the test's UTC.
            EXPECT_EQ(line.Time.substr(0, 15), "2027-01-15T08:0");
            // The offset starts at position 19, behind "2027-01-15T08:00:00". The check above
            // stops after 15 characters, so the last digit of the minute and the seconds stay
            // open, and a command may take some minutes of virtual time.
            EXPECT_EQ(line.Time.substr(19), "+00:00");
            EXPECT_EQ(line.Program, "hv5ctl");
            EXPECT_EQ(line.User, Platform::UserName());
            EXPECT_EQ(line.Port, "COM1");
            EXPECT_EQ(line.Address, expected[n].Address);
            EXPECT_EQ(line.Write.What, expected[n].What);
            EXPECT_EQ(line.Write.Old, std::nullopt) << "none of these commands reads first";
            EXPECT_EQ(line.Write.New, expected[n].New);
            EXPECT_EQ(line.Write.Taken, expected[n].Taken);
            EXPECT_EQ(line.Write.Note.empty(), expected[n].Taken) << line.Write.Note;
        }
    }
};

struct TCommandCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<TExpected> Lines;
};

class CtlAuditCommands : public CtlAudit, public ::testing::WithParamInterface<TCommandCase> {};

TEST_P(CtlAuditCommands, EveryWriteHasItsLine) {
    const TCommandCase& c = GetParam();
    WriteBytes(File("params.txt"), "kp=1.5\nti=0.1\ntd=0\ntp=2\n");
    std::vector<std::string> args;
    // The case table is built when the tests are registered, before a fixture and its folder
    // exist, so a case writes PARAMS where the path of this test's own file has to go.
    for (const std::string& arg : c.Args)
        args.push_back(arg == "PARAMS" ? File("params.txt") : arg);
    ASSERT_EQ(Run(args), Ctl::ExitDone) << Err.str();
    // A lost audit line gives a warning and leaves the exit code at ExitDone, so the exit code
    // checked above would not reveal it.
    EXPECT_EQ(Err.str().find("warning"), std::string::npos) << Err.str();
    ExpectLines(c.Lines, AuditFile());
}

// The lines follow the order of the frames: set goes through registers 1, 3 and 4. A parameter is
// a single of four EEPROM cells but gets one line, so Ti, the second one, is "eeprom 4-7" and a
// load of 16 cells leaves four lines. The name of a case becomes part of the test's name and
// therefore has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Commands, CtlAuditCommands,
    ::testing::Values(
        TCommandCase{"SetAll",
                     {"set", "--setpoint", "120.5", "--display", "on", "--heating", "off"},
                     {{"register 1 setpoint", "120.5", true},
                      {"register 3 display", "on", true},
                      {"register 4 heating", "off", true}}},
        TCommandCase{
            "SetHeatingOnly", {"set", "--heating", "on"}, {{"register 4 heating", "on", true}}},
        TCommandCase{"ParamsLoad",
                     {"params", "--load", "PARAMS"},
                     {{"eeprom 0-3 Kp", "1.5", true},
                      {"eeprom 4-7 Ti", "0.1", true},
                      {"eeprom 8-11 Td", "0", true},
                      {"eeprom 12-15 Tp", "2", true}}},
        TCommandCase{"Address", {"address", "17"}, {{"eeprom 32 address", "17", true}}},
        TCommandCase{"AddressRestart",
                     {"address", "17", "--restart"},
                     {{"eeprom 32 address", "17", true}, {"register 100 restart", "65535", true}}},
        TCommandCase{"Restart", {"restart"}, {{"register 100 restart", "65535", true}}},
        TCommandCase{"StatusWritesNothing", {"status"}, {}},
        TCommandCase{"ParamsReadWritesNothing", {"params"}, {}},
        TCommandCase{"WatchWritesNothing", {"watch", "--count", "2", "--interval", "1"}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A write the controller refused or never answered: its line says "no" and
// why; what was never sent after it has no line.
TEST_F(CtlAudit, ARefusedOrUnansweredWriteIsNotTaken) {
    struct TCase {
        const char* Name;
        Sim::TFaults Faults;
        std::vector<std::string> Args;
        TExpected Line;
        const char* Note;
    };
    // The first case asks for two writes and expects one line, since the command stops at the
    // refused set temperature; its "50" is recorded as "50.0". ParamsSilent likewise fails at the
    // first cell of Kp, so the other three parameters leave nothing.
    const TCase cases[] = {
        {"Exception",
         {.Exception = true},
         {"set", "--setpoint", "50", "--heating", "on"},
         {"register 1 setpoint", "50.0", false},
         "exception 04"},
        {"Silent",
         {.Silent = true},
         {"set", "--display", "off"},
         {"register 3 display", "off", false},
         "register 3"},
        {"ParamsSilent",
         {.Silent = true},
         {"params", "--load", "PARAMS"},
         {"eeprom 0-3 Kp", "1.5", false},
         "EEPROM cell 0"},
        {"AddressRefused",
         {.Exception = true},
         {"address", "9"},
         {"eeprom 32 address", "9", false},
         "exception 04"},
        {"RestartSilent",
         {.Silent = true},
         {"restart"},
         {"register 100 restart", "65535", false},
         "restart"},
    };
    WriteBytes(File("params.txt"), "kp=1.5\nti=0.1\ntd=0\ntp=2\n");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // ExpectLines counts the whole file, so the line of the case before would spoil the count.
        std::filesystem::remove(AuditFile());
        Controller->SetFaults(c.Faults);
        std::vector<std::string> args;
        for (const std::string& arg : c.Args)
            args.push_back(arg == "PARAMS" ? File("params.txt") : arg);
        EXPECT_NE(Run(args), Ctl::ExitDone);
        Controller->SetFaults({});
        ExpectLines({c.Line}, AuditFile());
        const std::vector<Audit::TLine> lines = AuditLines(AuditFile());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].Write.Note.find(c.Note), std::string::npos) << lines[0].Write.Note;
    }
}

// A port that cannot be opened: nothing was sent, so nothing is recorded.
TEST_F(CtlAudit, AWriteNeverSentHasNoLine) {
    Device->SetGone(true);
    EXPECT_EQ(Run({"set", "--setpoint", "40"}), Ctl::ExitPort);
    Device->SetGone(false);
    // No file at all is asked for here, which is stricter than a file without lines.
    EXPECT_FALSE(std::filesystem::exists(AuditFile()));
}

TEST_F(CtlAudit, AuditOptionNamesTheFileInsteadOfHv5Audit) {
    const std::string other = File("bench") + "/zmiany.log";
    ASSERT_EQ(Run({"--audit", other, "set", "--setpoint", "33.3"}), Ctl::ExitDone) << Err.str();
    ExpectLines({{"register 1 setpoint", "33.3", true}}, other);
    EXPECT_FALSE(std::filesystem::exists(AuditFile()));
}

// The controller has the write before its line is written: a line that
// cannot be written is told on stderr, and the command's outcome and its
// output stay as they are.
TEST_F(CtlAudit, ALineThatCannotBeWrittenIsToldAndTheWriteStands) {
    // A folder in the place of the file makes the opening fail for root as well, which a file
    // without write permission would not.
    std::filesystem::create_directories(File("folder"));
    ASSERT_EQ(Run({"--audit", File("folder"), "--json", "set", "--setpoint", "61.5"}),
              Ctl::ExitDone);
    EXPECT_EQ(Controller->Setpoint(), 615);
    // The whole of stdout is parsed, so a warning that strayed there would break the JSON and fail
    // the test.
    const nlohmann::json result = nlohmann::json::parse(Out.str());
    EXPECT_EQ(result["setpoint_c"], 61.5);
    const std::string err = Err.str();
    EXPECT_NE(err.find("hv5ctl: warning: audit log " + File("folder")), std::string::npos) << err;
    EXPECT_NE(err.find("register 1 setpoint = 61.5 was sent to the controller at address 2"),
              std::string::npos)
        << err;
}

} // namespace
