// SPDX-License-Identifier: GPL-3.0-or-later
// Every transaction of both programs, by TModBus through the system's comm
// layer and a pseudo-terminal, against the simulated controller.
#include "tests/sim/linkfixture.h"

#include <chrono>

TEST_F(PtyLinkFixture, TransactionsOfThePanel) {
    const auto start = std::chrono::steady_clock::now();
    std::uint16_t value = 0;
    ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
    EXPECT_EQ(value, 235);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    EXPECT_EQ(Link->WriteRegister(RegSetpoint, 250, 2), 0);
    EXPECT_EQ(Link->WriteRegister(RegDisplay, 0, 2), 0);
    EXPECT_EQ(Link->WriteRegister(RegHeating, 1, 2), 0);
    EXPECT_EQ(Controller->Setpoint(), 250);
    EXPECT_EQ(Controller->Display(), 0);
    EXPECT_EQ(Controller->Heating(), 1);

    // Port, then Odczytaj: the port closed and opened again on the same device.
    Link->ChangePort("COM1");
    const std::uint16_t expected[] = {250, 0, 1};
    const std::uint16_t regs[] = {RegSetpoint, RegDisplay, RegHeating};
    for (int n = 0; n < 3; ++n) {
        value = 0xEEEE;
        EXPECT_EQ(Link->ReadRegister(regs[n], value, 2), 0) << regs[n];
        EXPECT_EQ(value, expected[n]) << regs[n];
    }
}

TEST_F(PtyLinkFixture, TransactionsOfTheServiceProgram) {
    std::uint8_t byte = 0;
    ASSERT_EQ(Link->ReadEeprom(EeTp, byte), 0);
    EXPECT_EQ(byte, 0x3F);
    EXPECT_EQ(Link->WriteEeprom(EeKp + 3, 0x42), 0);
    EXPECT_EQ(Controller->Cell(EeKp + 3), 0x42);

    // New bus address, then Restart: the echo comes from the old address.
    EXPECT_EQ(Link->WriteEeprom(EeBusAddress, 9), 0);
    EXPECT_EQ(Controller->BusAddress(), 2);
    EXPECT_EQ(Link->Restart(), 0);
    EXPECT_EQ(Controller->BusAddress(), 9);
    Link->Address = 9;
    ASSERT_EQ(Link->ReadEeprom(EeBusAddress, byte), 0);
    EXPECT_EQ(byte, 9);
}
