// SPDX-License-Identifier: GPL-3.0-or-later
// hv5tool's audit lines: Ustaw (a line per parameter), Zmień and Restart,
// taken or not, and the box when a line cannot be written.
#include "link/registers.h"
#include "tests/audit/auditbox.h"
#include "tests/audit/auditlines.h"
#include "tests/tool/toolfixture.h"

namespace ToolTest {
namespace {

using AuditTest::TExpected;
using Vcl::TBoxRecord;

// Fixture that points the window's audit log at a file in a scratch folder, so each test can drive
// the buttons and then compare that file with the lines it expects.
class ToolAudit : public TToolFixture {
protected:
    void SetUp() override {
        // The base goes first because the next line already dereferences Form.
        TToolFixture::SetUp();
        Form->AuditLog = Audit::TAuditLog("hv5tool", Path);
    }
    // Four different values, so a line that carried another parameter's value would not match.
    void SetParameters() {
        Type(Form->KpEdit, Number("1#5"));
        Type(Form->TiEdit, Number("0#25"));
        Type(Form->TdEdit, "0");
        Type(Form->TpEdit, "1");
    }
    // Must stay declared above Path, whose initializer calls it: members are initialized in
    // declaration order.
    AuditTest::TScratch Scratch;
    std::string Path = Scratch.File("audit.log");
};

// Each parameter takes four cells starting at 4 times its index: Ti, index 1, has cells 4-7.
// Values are written with a dot whatever separator was typed.
const std::vector<TExpected> ParametersTaken{{"eeprom 0-3 Kp", "1.5", true},
                                             {"eeprom 4-7 Ti", "0.25", true},
                                             {"eeprom 8-11 Td", "0", true},
                                             {"eeprom 12-15 Tp", "1", true}};

TEST_F(ToolAudit, EveryCommandThatWritesHasItsLines) {
    SetParameters();
    Click(Form->SetBtn);
    Type(Form->NewAdr, "7");
    Click(Form->AdrBtn);
    Click(Form->RestartBtn);
    // Odczyt writes only the cell pointer, which changes nothing stored.
    Click(Form->OdczytBtn);
    // The lines are expected in the order of the clicks: Ustaw, Zmień, Restart. 65535 is 0xFFFF,
    // the value the restart request writes to register 100.
    std::vector<TExpected> expected = ParametersTaken;
    expected.push_back({"eeprom 32 address", "7", true});
    expected.push_back({"register 100 restart", "65535", true});
    AuditTest::ExpectLines(Path, "hv5tool", "COM1", expected);
    EXPECT_EQ(Controller.Cell(EeBusAddress), 7);
}

TEST_F(ToolAudit, AWriteTheControllerDidNotTakeSaysNoAndWhy) {
    SetParameters();
    Type(Form->NewAdr, "7");
    struct TCase {
        const char* Name;
        Sim::TFaults Faults;
        // True makes the port itself fail, while Faults leaves the port working and changes how
        // the controller replies. That decides the number of lines for Ustaw: a silent controller
        // still gets all four parameters tried, a failed port ends the command at cell 0 with one
        // line.
        bool Gone;
        QPushButton* Button;
        std::vector<TExpected> Lines;
    };
    const TCase cases[] = {
        {"UstawSilent",
         {.Silent = true},
         false,
         Form->SetBtn,
         {{"eeprom 0-3 Kp", "1.5", false, "nie zapisano komórek 0, 1, 2, 3"},
          {"eeprom 4-7 Ti", "0.25", false, "nie zapisano komórek 4, 5, 6, 7"},
          {"eeprom 8-11 Td", "0", false, "8, 9, 10, 11"},
          {"eeprom 12-15 Tp", "1", false, "12, 13, 14, 15"}}},
        // The port fails at the first cell: the command ends there.
        {"UstawPortGone",
         {},
         true,
         Form->SetBtn,
         {{"eeprom 0-3 Kp", "1.5", false, "błąd portu przy komórce 0"}}},
        {"ZmienRefused",
         {.Exception = true},
         false,
         Form->AdrBtn,
         {{"eeprom 32 address", "7", false, "wyjątek 04"}}},
        {"ZmienPortGone",
         {},
         true,
         Form->AdrBtn,
         {{"eeprom 32 address", "7", false, "błąd portu"}}},
        {"RestartSilent",
         {.Silent = true},
         false,
         Form->RestartBtn,
         {{"register 100 restart", "65535", false, "status"}}},
        {"RestartPortGone",
         {},
         true,
         Form->RestartBtn,
         {{"register 100 restart", "65535", false, "błąd portu"}}},
    };
    // The entries are typed once for all cases. That holds as long as no case clicks Odczyt, which
    // clears the parameter edits when it fails.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Leaves only this case's lines to compare. Removing a file that does not exist yet is not
        // an error.
        std::filesystem::remove(Path);
        Controller.SetFaults(c.Faults);
        Comm.SetGone(c.Gone);
        Click(c.Button);
        Comm.SetGone(false);
        Controller.SetFaults({});
        AuditTest::ExpectLines(Path, "hv5tool", "COM1", c.Lines);
    }
}

// The write has reached the controller: the window says the line is
// missing, besides the command's own box, and the command stands.
TEST_F(ToolAudit, ALineThatCannotBeWrittenIsToldInABox) {
    // A folder at the log's path cannot be opened for writing, whatever the user's permissions.
    std::filesystem::create_directories(Scratch.File("folder"));
    Form->AuditLog = Audit::TAuditLog("hv5tool", Scratch.File("folder"));
    Type(Form->NewAdr, "9");
    Click(Form->AdrBtn);
    EXPECT_EQ(Controller.Cell(EeBusAddress), 9);
    // Stops here on a wrong count, since both boxes are indexed below. The audit box comes first,
    // then the command's own.
    ASSERT_EQ(Boxes.Boxes.size(), 2);
    AuditTest::ExpectUnwrittenLineBox(Boxes.Boxes[0], Scratch.File("folder"),
                                      "Polecenie zostało wysłane do regulatora.");
    EXPECT_EQ(Boxes.Boxes[1].Text, "Zmieniono adres sterownika");
}

} // namespace
} // namespace ToolTest
