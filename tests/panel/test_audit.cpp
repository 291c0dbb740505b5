// SPDX-License-Identifier: GPL-3.0-or-later
// hv5panel's audit lines: Ustaw's three writes, taken or not, and the box
// when a line cannot be written.
#include "link/registers.h"
#include "platform/sharedappend.h"
#include "tests/audit/auditbox.h"
#include "tests/audit/auditlines.h"
#include "tests/panel/paneltest.h"

#include <QStandardPaths>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using namespace PanelTest;
using AuditTest::TExpected;

// Each test starts with an open window, a log of its own and known inputs: setpoint 25.3, display
// on, heating off. The expected lines below repeat these values, so a change in SetUp has to be
// made there too.
class PanelAudit : public TPanelFixture {
protected:
    void SetUp() override {
        TPanelFixture::SetUp();
        OpenForm();
        // Set once OpenForm has created the form and before any click, so that every line goes to
        // the scratch file.
        Form->AuditLog = Audit::TAuditLog("hv5panel", Path);
        Form->TZadEdit->setText("25.3");
        Form->DispCh->setChecked(true);
        Form->OnChk->setChecked(false);
    }
    // Declared before Path, whose initializer calls it: members are initialized in the order of
    // declaration.
    AuditTest::TScratch Scratch;
    std::string Path = Scratch.File("audit.log");
};

TEST_F(PanelAudit, UstawWritesALineForEachRegisterAndOdczytajNone) {
    Click(Form->UstawBtn);
    // Clicked before the check, so that a line written by Odczytaj would be in the file too.
    Click(Form->OdczytBtn);
    AuditTest::ExpectLines(Path, "hv5panel", "COM1",
                           {{"register 1 setpoint", "25.3", true},
                            {"register 3 display", "on", true},
                            {"register 4 heating", "off", true}});
    // The register holds tenths of a degree: 25.3 is sent as 253.
    EXPECT_EQ(Controller.Setpoint(), 253);
}

TEST_F(PanelAudit, AWriteTheControllerDidNotTakeSaysNoAndWhy) {
    struct TCase {
        const char* Name;
        Sim::TFaults Faults;
        bool Gone;
        std::vector<TExpected> Lines;
    };
    const TCase cases[] = {
        {"Silent",
         {.Silent = true},
         false,
         {{"register 1 setpoint", "25.3", false, "brak pełnej odpowiedzi"},
          {"register 3 display", "on", false, "brak pełnej odpowiedzi"},
          {"register 4 heating", "off", false, "brak pełnej odpowiedzi"}}},
        // Every one refused, each with its exception reply named.
        {"Refused",
         {.Exception = true},
         false,
         {{"register 1 setpoint", "25.3", false, "wyjątek 04"},
          {"register 3 display", "on", false, "wyjątek 04"},
          {"register 4 heating", "off", false, "wyjątek 04"}}},
        // The port fails at the first write: the command ends there.
        {"PortGone", {}, true, {{"register 1 setpoint", "25.3", false, "błąd portu"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Leaves only this case's lines to compare. In the first pass there may be no file yet,
        // which remove reports by returning false, not by throwing.
        std::filesystem::remove(Path);
        Controller.SetFaults(c.Faults);
        // The form already has its port open here, so the loss shows at the first write and not at
        // opening.
        Device.SetGone(c.Gone);
        Click(Form->UstawBtn);
        Device.SetGone(false);
        Controller.SetFaults({});
        AuditTest::ExpectLines(Path, "hv5panel", "COM1", c.Lines);
    }
}

TEST_F(PanelAudit, ALineThatCannotBeWrittenIsToldInABox) {
    // A directory at the log's path cannot be opened for writing, whatever rights the test runs
    // with.
    std::filesystem::create_directories(Scratch.File("folder"));
    Form->AuditLog = Audit::TAuditLog("hv5panel", Scratch.File("folder"));
    Click(Form->UstawBtn);
    EXPECT_EQ(Controller.Setpoint(), 253);
    // Three registers are written but one warning comes, ahead of the usual confirmation.
    ASSERT_EQ(Boxes.Boxes.size(), 2);
    AuditTest::ExpectUnwrittenLineBox(Boxes.Boxes[0], Scratch.File("folder"),
                                      "Ustawienia zostały wysłane do regulatora.");
    EXPECT_EQ(Boxes.Boxes[1].Text, "Ustawiono konfiguracje regulatora");
}

// The audit log's HV5 folder is the one where --documents keeps temp.log:
// the documents folder as Qt finds it, with or without the desktop's own
// name for it.
TEST(PanelAuditPlace, TheHv5FolderIsWhereTheMenuEntryKeepsTempLog) {
    AuditTest::TScratch scratch;
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "HV5_AUDIT"};
    // Values are copied because setenv may invalidate what getenv returned; nullopt keeps an unset
    // variable apart from an empty one.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names)
        saved.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name))
                                                   : std::nullopt);
    ::setenv("HOME", scratch.Dir.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HV5_AUDIT");
    for (const char* dirs : {"", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n"}) {
        SCOPED_TRACE(dirs);
        std::filesystem::create_directories(scratch.Dir / ".config");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // Qt reads it. In the second pass the folder becomes Dokumenty under the scratch home.
        std::ofstream(scratch.Dir / ".config" / "user-dirs.dirs") << dirs;
        const QString qt = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        EXPECT_EQ(Platform::DocumentsFolder(), qt.toStdString());
        EXPECT_EQ(Audit::DefaultPath(), (qt + "/HV5/audit.log").toStdString());
    }
    // The environment belongs to the whole process, so later tests would see the scratch home. The
    // checks above are EXPECT, which do not return early and skip this.
    for (const auto& [name, value] : saved)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
}

} // namespace
