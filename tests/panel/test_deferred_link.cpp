// SPDX-License-Identifier: GPL-3.0-or-later
// The link that the window falls back on when COM1 cannot be opened at start:
// it exists, holds the controller's settings, and is closed until Port.
#include "link/tmodbus.h"
#include "sim/simcomm.h"

#include <gtest/gtest.h>

TEST(DeferredLink, IsClosedWithTheControllerSettingsUntilChangePort) {
    Sim::THv5Controller controller;
    Sim::TSimComm device(controller);
    device.Accept("COM1");
    device.Install();

    TModBus link(DeferOpen);
    EXPECT_EQ(device.OpenHandles(), 0);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Name(), "COM1");
    EXPECT_EQ(link.Address, 2);
    EXPECT_EQ(link.Delay, 300);
    EXPECT_EQ(link.State().BaudRate, 1200u);
    EXPECT_EQ(link.State().ByteSize, 8);
    EXPECT_EQ(link.State().Parity, 2);
    EXPECT_EQ(link.State().StopBits, 0);

    std::uint16_t value = 7;
    try {
        link.ReadRegister(RegSetpoint, value, link.Address);
        FAIL() << "a transaction on the closed link went through";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, cePortClosed);
    }
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(device.Requests().empty());

    link.ChangePort("COM1");
    EXPECT_EQ(device.OpenHandles(), 1);
    EXPECT_EQ(link.ReadRegister(RegSetpoint, value, link.Address), 0);
    EXPECT_EQ(value, controller.Setpoint());
}
