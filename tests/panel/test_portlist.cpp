// SPDX-License-Identifier: GPL-3.0-or-later
// The port list and the address of the control window: which ports the list
// offers, that it is filled afresh each time it opens, that a device from it
// works like a COM name, the start port of the command line, and that
// neither control can change while logging or a command runs.
#include "tests/panel/paneltest.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>

namespace {

using namespace PanelTest;
namespace fs = std::filesystem;

class PortListTest : public TPanelFixture {
protected:
    // A device of the fake tree under Dir / "devices".
    void Plug(const std::string& name) {
        fs::create_directories(Dir / "devices/dev");
        std::ofstream(Dir / "devices/dev" / name).put('\0');
    }
    void Unplug(const std::string& name) { fs::remove(Dir / "devices/dev" / name); }
    QStringList Items() const {
        QStringList items;
        for (int i = 0; i < Form->ComPortCmb->count(); ++i)
            items.append(Form->ComPortCmb->itemText(i));
        return items;
    }
    // Opens the list as a click would, and closes it again.
    QStringList OpenList() {
        Form->ComPortCmb->showPopup();
        const QStringList items = Items();
        Form->ComPortCmb->hidePopup();
        return items;
    }
    // The wheel turned down over the port list, as a mouse would.
    void Wheel() {
        QComboBox* ports = Form->ComPortCmb;
        const QPointF at(ports->width() / 2.0, ports->height() / 2.0);
        QWheelEvent wheel(at, ports->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(ports, &wheel);
    }
    bool Choosing() const { return Form->ComPortCmb->isEnabled() && Form->AdrEdit->isEnabled(); }
    bool Fixed() const { return !Form->ComPortCmb->isEnabled() && !Form->AdrEdit->isEnabled(); }
};

TEST_F(PortListTest, ComNamesThenTheDevicesPresentFilledAfreshEachTimeItOpens) {
    OpenForm();
    EXPECT_EQ(Items(), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
    Plug("ttyUSB0");
    Plug("ttyACM1");
    EXPECT_EQ(OpenList(),
              (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "/dev/ttyACM1"}));
    EXPECT_EQ(Form->ComPortCmb->currentText(), "COM1") << "the port chosen stays chosen";
    Unplug("ttyACM1");
    Plug("ttyUSB1");
    EXPECT_EQ(OpenList(),
              (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
}

TEST_F(PortListTest, ListIsWideEnoughForTheLongestDevice) {
    OpenForm();
    fs::create_directories(Dir / "devices/dev/serial/by-id");
    Plug("ttyUSB0");
    fs::create_symlink("../../ttyUSB0",
                       Dir /
                           "devices/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    Form->ComPortCmb->showPopup();
    QAbstractItemView* list = Form->ComPortCmb->view();
    EXPECT_GE(list->width(), list->sizeHintForColumn(0));
    EXPECT_GT(list->width(), Form->ComPortCmb->width());
    // The whole name fits in the list's visible part.
    const QString longest =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    ASSERT_TRUE(Items().contains(longest));
    EXPECT_GT(list->viewport()->width(), QFontMetrics(list->font()).horizontalAdvance(longest));
    Form->ComPortCmb->hidePopup();

    // A name wider than the screen: the list is as wide as the screen, no
    // wider, so that it opens on it.
    fs::create_symlink("../../ttyUSB0", Dir / "devices/dev/serial/by-id" /
                                            ("usb-" + std::string(200, 'W') + "-if00-port0"));
    Form->ComPortCmb->showPopup();
    const QRect screen = Form->ComPortCmb->screen()->availableGeometry();
    EXPECT_LE(list->window()->width(), screen.width());
    EXPECT_GT(list->width(), screen.width() / 2);
    Form->ComPortCmb->hidePopup();
}

TEST_F(PortListTest, DeviceChosenFromTheListOpensLikeAComName) {
    Device.Accept("/dev/ttyUSB0");
    OpenForm();
    Plug("ttyUSB0");
    OpenList();
    Form->ComPortCmb->setCurrentText("/dev/ttyUSB0");
    ASSERT_EQ(Form->ComPortCmb->currentText(), "/dev/ttyUSB0");
    Click(Form->ActBtn);
    EXPECT_TRUE(Boxes.Boxes.empty()) << Boxes.Boxes[0].Text.toStdString();
    EXPECT_EQ(Form->Thread->ModBus.Name(), "/dev/ttyUSB0");
    EXPECT_TRUE(Form->Thread->ModBus.IsOpen());
    EXPECT_TRUE(Form->StartBtn->isEnabled());

    // Unplugged while in use, it stays in the list: the list shows the port
    // in use.
    Unplug("ttyUSB0");
    EXPECT_TRUE(OpenList().contains("/dev/ttyUSB0"));
    EXPECT_EQ(Form->ComPortCmb->currentText(), "/dev/ttyUSB0");
}

struct TStartCase {
    const char* Name;
    const char* Port;    // of the command line
    const char* Shown;   // in the list
    bool InDesignedList; // one of COM1 ... COM4
};

class StartPortTest : public PortListTest, public ::testing::WithParamInterface<TStartCase> {};

TEST_P(StartPortTest, OpensThePortOfTheCommandLineAndShowsIt) {
    const TStartCase& c = GetParam();
    Device.Accept(c.Port);
    OpenForm(c.Port);
    EXPECT_TRUE(Boxes.Boxes.empty());
    EXPECT_EQ(Form->Thread->ModBus.Name(), c.Port);
    EXPECT_TRUE(Form->Thread->ModBus.IsOpen());
    EXPECT_EQ(Device.OpenHandles(), 1);
    EXPECT_EQ(Form->ComPortCmb->currentText(), c.Shown);
    EXPECT_EQ(Form->ComPortCmb->count(), c.InDesignedList ? 4 : 5);
    EXPECT_TRUE(Form->StartBtn->isEnabled());
    EXPECT_EQ(OpenList().contains(c.Shown), true) << "kept when the list is filled again";
    EXPECT_EQ(Form->ComPortCmb->currentText(), c.Shown);
}

INSTANTIATE_TEST_SUITE_P(Ports, StartPortTest,
                         ::testing::Values(TStartCase{"Com2", "COM2", "COM2", true},
                                           TStartCase{"LowerCaseCom3", "com3", "COM3", true},
                                           TStartCase{"DevicePath", "/dev/ttyUSB3", "/dev/ttyUSB3",
                                                      false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PortListTest, StartPortThatCannotBeOpenedIsShownWithItsDeviceAndOnlyPortWorks) {
    OpenForm("/dev/ttyUSB9");
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_TRUE(
        Boxes.Boxes[0].Text.startsWith(QString::fromUtf8("Nie można otworzyć portu /dev/ttyUSB9")))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_EQ(Form->ComPortCmb->currentText(), "/dev/ttyUSB9");
    EXPECT_FALSE(Form->StartBtn->isEnabled());
    EXPECT_TRUE(Choosing()) << "Port failed: another port can be chosen";
}

TEST_F(PortListTest, PortListAndAddressAreOffWhileLoggingAndWhileACommandRuns) {
    OpenForm();
    EXPECT_TRUE(Choosing());
    // The wheel does turn an enabled list ...
    Wheel();
    EXPECT_EQ(Form->ComPortCmb->currentText(), "COM2");
    Form->ComPortCmb->setCurrentText("COM1");

    Click(Form->StartBtn);
    EXPECT_TRUE(Fixed());
    // ... but not one that shows the port of a running log.
    Wheel();
    EXPECT_EQ(Form->ComPortCmb->currentText(), "COM1");
    Click(Form->StopBtn);
    EXPECT_TRUE(Choosing());

    // While Odczytaj and Ustaw run: seen from their result boxes, which come
    // before the buttons are given back.
    bool fixedDuringCommand = true;
    int commandBoxes = 0;
    Boxes.OnBox = [&](const Vcl::TBoxRecord&) {
        ++commandBoxes;
        fixedDuringCommand = fixedDuringCommand && Fixed();
    };
    Click(Form->OdczytBtn);
    Form->TZadEdit->setText("20");
    Click(Form->UstawBtn);
    Boxes.OnBox = nullptr;
    EXPECT_EQ(commandBoxes, 2);
    EXPECT_TRUE(fixedDuringCommand);
    EXPECT_TRUE(Choosing());

    Form->ComPortCmb->setCurrentText("COM3"); // none such
    Click(Form->ActBtn);
    EXPECT_FALSE(Form->StartBtn->isEnabled());
    EXPECT_TRUE(Choosing()) << "Port failed: the list must stay usable";
}

} // namespace
