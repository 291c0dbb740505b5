// SPDX-License-Identifier: GPL-3.0-or-later
// hv5tool's start on a port that cannot be opened: the reason in the
// exception box, then the port list to choose another one from, or an end
// with a non-zero exit status.
#include "sim/simcomm.h"
#include "tests/vcl/guitest.h"
#include "tool/main.h"
#include "vcl/application.h"
#include "vcl/portpicker.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ToolTest {
namespace {

namespace fs = std::filesystem;

// Tests how a serial port is settled before the main window opens, without touching real hardware.
// One fixture replaces the communication layer with a simulated one that accepts a single device
// name, then lets OpenToolForm run against scripted choices while message boxes are recorded. The
// other fixture builds a temporary device tree and answers the real picker dialog from a timer
// callback, because PickPort blocks until its box closes. The two fixtures share no state; each
// sets up and removes its own surroundings around every test.
class StartPort : public ::testing::Test {
protected:
    void SetUp() override {
        // COM1 is not among the device's names: its open fails with ENOENT.
        Comm.Accept("/dev/ttyUSB7");
        Comm.Install(true);
    }
    void TearDown() override { Comm.Uninstall(); }

    // A choice that answers from Picks (front first) and records what failed.
    TPortChoice Choice() {
        // The failed name is recorded before Picks is looked at, so a refused choice still shows
        // up in Failed. An empty Picks means cancel: the function returns false and leaves chosen
        // alone. The lambda holds this, so it must not outlive the fixture.
        return [this](const std::string& failed, std::string& chosen) {
            Failed.push_back(failed);
            if (Picks.empty())
                return false;
            chosen = Picks.front();
            Picks.erase(Picks.begin());
            return true;
        };
    }

    Sim::THv5Controller Controller;
    // Built from Controller, so it has to stay declared after it: members are constructed in
    // declaration order and destroyed in reverse.
    Sim::TSimComm Comm{Controller};
    GuiTest::TBoxRecorder Boxes;
    std::vector<std::string> Picks;
    std::vector<std::string> Failed;
};

TEST_F(StartPort, ThePortChosenAfterAFailureOpensWithTheControllersSettings) {
    // COM1 fails and the first pick, /dev/ttyUSB9, fails too; the second, /dev/ttyUSB7, is the
    // accepted name. That makes two failures, two boxes and no picks left over.
    Picks = {"/dev/ttyUSB9", "/dev/ttyUSB7"};
    std::unique_ptr<TMainForm> form(OpenToolForm("COM1", Choice()));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(MainForm, form.get());
    // Each failed port: its box first, then the choice.
    EXPECT_EQ(Failed, (std::vector<std::string>{"COM1", "/dev/ttyUSB9"}));
    // Fatal on a mismatch, because the lines below index both boxes.
    ASSERT_EQ(Boxes.Boxes.size(), 2);
    EXPECT_TRUE(Boxes.Boxes[0].Text.startsWith(QString::fromUtf8("Nie można otworzyć portu")));
    EXPECT_TRUE(Boxes.Boxes[1].Text.contains(QStringLiteral("/dev/ttyUSB9")));
    for (const Vcl::TBoxRecord& box : Boxes.Boxes)
        EXPECT_EQ(box.Flags, Vcl::MbOk | Vcl::MbIconError);
    EXPECT_TRUE(form->ModBus.IsOpen());
    EXPECT_EQ(form->ModBus.Name(), "/dev/ttyUSB7");
    const Platform::TDcb& dcb = form->ModBus.State();
    EXPECT_EQ(dcb.BaudRate, 1200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    // In the Win32 DCB numbering, which these field names follow, parity 2 is even and stop bits 0
    // means one stop bit.
    EXPECT_EQ(dcb.Parity, 2);
    EXPECT_EQ(dcb.StopBits, 0);
    // Exactly one handle: the two failed attempts left nothing open, and the form holds the port
    // that worked.
    EXPECT_EQ(Comm.OpenHandles(), 1);
    // The window works on the port chosen.
    std::uint16_t value = 0;
    EXPECT_EQ(form->ModBus.ReadRegister(0, value, form->ModBus.Address), MbOk);
}

TEST_F(StartPort, CancelEndsTheProgramWithANonZeroStatusAndNoWindow) {
    int argc = 1;
    // A writable array, since argv takes char* and a string literal does not convert to that; the
    // null entry ends the list as in main.
    char name[] = "hv5tool";
    char* argv[] = {name, nullptr};
    const int result =
        Vcl::RunApplication(argc, argv, [this] { return OpenToolForm("COM1", Choice()); });
    EXPECT_NE(result, 0);
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(Failed, std::vector<std::string>{"COM1"});
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Caption, Vcl::ApplicationTitle());
    EXPECT_EQ(Comm.OpenHandles(), 0);
    // Widgets may still exist after the run, so the check is on visibility and not on an empty
    // list.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
}

TEST_F(StartPort, APortThatOpensAtOnceAsksNothing) {
    std::unique_ptr<TMainForm> form(OpenToolForm("/dev/ttyUSB7", Choice()));
    ASSERT_NE(form, nullptr);
    // Choice records a name on each call, so an empty list proves it was never asked.
    EXPECT_TRUE(Failed.empty());
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
}

// The picker itself, on a device tree of the test's own with one USB adapter.
class PortPicker : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, which is why this is an array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/hv5-picker-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        fs::create_directories(Dir / "dev/serial/by-id");
        std::ofstream(Dir / "dev/ttyUSB0").put('\0');
        // The relative target is resolved from dev/serial/by-id: two levels up is dev, so the link
        // lands on this tree's ttyUSB0 and not on the machine's own /dev.
        fs::create_symlink("../../ttyUSB0", Dir / ("dev/serial/by-id/" + Adapter));
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Runs PickPort; when the box is up, answer sees it (its list, its buttons).
    bool Pick(const QString& current, QString& chosen,
              const std::function<void(QDialog*, QComboBox*, QDialogButtonBox*)>& answer) {
        bool seen = false;
        // Queued before PickPort is called, so that it fires inside the dialog's own event loop. A
        // failed ASSERT in here leaves only the lambda; seen then stays false and is reported
        // after the box closes.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), QStringLiteral("PortPicker"));
            EXPECT_EQ(box->windowTitle(), Vcl::ApplicationTitle());
            auto* list = box->findChild<QComboBox*>(QStringLiteral("PortCmb"));
            auto* buttons = box->findChild<QDialogButtonBox*>();
            seen = list && buttons;
            if (!seen) {
                // Without this the modal loop would go on waiting and the test would hang. For the
                // same reason each answer callback has to close the box itself.
                box->reject();
                return;
            }
            answer(box, list, buttons);
        });
        // Dir stands in for the file system root; the names offered come back without that prefix,
        // as /dev/ttyUSB0.
        const bool picked = Vcl::PickPort(nullptr, current, chosen, Dir.string());
        EXPECT_TRUE(seen);
        return picked;
    }

    static QStringList Items(QComboBox* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items.append(list->itemText(i));
        return items;
    }

    fs::path Dir;
    const std::string Adapter = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
};

TEST_F(PortPicker, OffersTheComNamesAndTheAdaptersAndGivesTheOneChosen) {
    const QString byId = QString::fromStdString("/dev/serial/by-id/" + Adapter);
    QStringList offered;
    QString chosen;
    const bool picked =
        Pick(QStringLiteral("com1"), chosen, [&](QDialog*, QComboBox* list, QDialogButtonBox* b) {
            offered = Items(list);
            // The current port was passed as "com1"; the list shows it in upper case.
            EXPECT_EQ(list->currentText(), QStringLiteral("COM1"));
            list->setCurrentIndex(list->findText(byId));
            b->button(QDialogButtonBox::Ok)->click();
        });
    EXPECT_TRUE(picked);
    EXPECT_EQ(chosen, byId);
    // Order counts in this comparison. The adapter appears twice, by its link and by its device
    // name, since the link is not merged with its target.
    EXPECT_EQ(offered, (QStringList{"COM1", "COM2", "COM3", "COM4", byId, "/dev/ttyUSB0"}));
}

TEST_F(PortPicker, KeepsAFailedPathInTheListAndListsAfreshOnDropDown) {
    QStringList before;
    QStringList after;
    QString chosen;
    const bool picked = Pick(QStringLiteral("/dev/ttyUSB3"), chosen,
                             [&](QDialog* box, QComboBox* list, QDialogButtonBox*) {
                                 before = Items(list);
                                 EXPECT_EQ(list->currentText(), QStringLiteral("/dev/ttyUSB3"));
                                 // An adapter plugged in while the box is up.
                                 std::ofstream(Dir / "dev/ttyUSB1").put('\0');
                                 // Opening the list is what triggers the new scan. The file was
                                 // created after before was taken, so ttyUSB1 can reach after only
                                 // this way.
                                 list->showPopup();
                                 list->hidePopup();
                                 after = Items(list);
                                 box->reject();
                             });
    EXPECT_FALSE(picked);
    EXPECT_TRUE(before.contains(QStringLiteral("/dev/ttyUSB3")));
    EXPECT_FALSE(before.contains(QStringLiteral("/dev/ttyUSB1")));
    EXPECT_TRUE(after.contains(QStringLiteral("/dev/ttyUSB1")));
    // No such file exists in the tree, so the entry is there only because the picker keeps the
    // current name through the rescan.
    EXPECT_TRUE(after.contains(QStringLiteral("/dev/ttyUSB3")));
}

// A typed name: a malformed one is refused in the box, which says why and
// stays open; a good one, a device path or a network port, is chosen as typed.
TEST_F(PortPicker, ATypedNameIsCheckedBeforeItIsChosen) {
    const struct {
        const char* Typed;
        const char* Problem; // in the box; nullptr: chosen
    } cases[] = {
        {"tcp://192.168.1.20:4001", nullptr},
        {"  mbtcp://gw.lab:502?unit=3 ", nullptr},
        {"rfc2217://[fe80::1]:2217", nullptr},
        {"/dev/ttyS9", nullptr},
        {"", "Nie podano portu."},
        {"tcp://gw.lab", "Zła nazwa portu tcp://gw.lab: po nazwie hosta brak :PORT."},
        {"tcp://gw.lab:70000",
         "Zła nazwa portu tcp://gw.lab:70000: port musi być liczbą od 1 do 65535."},
        {"tcp://:4001", "Zła nazwa portu tcp://:4001: brak nazwy hosta."},
        {"mbtcp://gw:502?unit=300",
         "Zła nazwa portu mbtcp://gw:502?unit=300: unit= musi być liczbą od 1 do 255."},
        {"tcp://gw:502?unit=3",
         "Zła nazwa portu tcp://gw:502?unit=3: jedyna dozwolona opcja to ?unit=N, i tylko w "
         "mbtcp://."},
        {"tcp://fe80::1:502", "Zła nazwa portu tcp://fe80::1:502: adres IPv6 musi być w "
                              "nawiasach kwadratowych, np. [::1]:502."},
        {"udp://gw:502", "Zła nazwa portu udp://gw:502: nieznany rodzaj portu sieciowego (są "
                         "tcp://, rfc2217:// i mbtcp://)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        QString problem;
        bool stayedOpen = false;
        QString chosen;
        const bool picked =
            Pick(QStringLiteral("COM1"), chosen, [&](QDialog* box, QComboBox* list, auto* b) {
                list->setEditText(QString::fromUtf8(c.Typed));
                b->button(QDialogButtonBox::Ok)->click();
                // click() runs its handlers before returning, so an accepted box is already hidden
                // here.
                stayedOpen = box->isVisible();
                auto* label = box->findChild<QLabel*>(QStringLiteral("PortProblem"));
                // The label's text counts only while it is shown.
                if (label && label->isVisible())
                    problem = label->text();
                // Only for a box still open: rejecting one already accepted would overwrite its
                // result and make the pick look cancelled.
                if (stayedOpen)
                    box->reject();
            });
        if (c.Problem) {
            EXPECT_FALSE(picked);
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(problem, QString::fromUtf8(c.Problem));
        } else {
            EXPECT_TRUE(picked);
            EXPECT_FALSE(stayedOpen);
            EXPECT_EQ(chosen, QString::fromUtf8(c.Typed).trimmed());
        }
    }
}

TEST_F(PortPicker, CancelChoosesNothing) {
    // Starts non-empty so that a picker that cleared the string on cancel would be noticed.
    QString chosen = QStringLiteral("unchanged");
    const bool picked = Pick(QStringLiteral("COM1"), chosen, [](QDialog*, QComboBox*, auto* b) {
        b->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(picked);
    EXPECT_EQ(chosen, QStringLiteral("unchanged"));
}

} // namespace
} // namespace ToolTest
