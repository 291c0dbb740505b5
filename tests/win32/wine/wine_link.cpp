// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows link end to end: the MinGW-built TModBus on Wine's COM1, which
// scripts/wine-tests.sh maps to hv5sim's pseudo-terminal (and checks) before
// this program starts. Live.* runs against a simulator that answers, with
// the temperature held at 23.5 deg C; Silent.* against one started --silent.
#include "link/registers.h"
#include "link/tmodbus.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>

namespace {

std::optional<ECommError> Thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const ECommError& e) {
        return e;
    }
    return std::nullopt;
}

bool IsDevice(const char* name) {
    wchar_t target[512];
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    return QueryDosDeviceW(wide.c_str(), target, 512) != 0;
}

constexpr std::uint8_t Slave = 2;

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Says what an ECommError that leaves a test body was. Every test but the
// first is a reopen of the pseudo-terminal, which Wine's SetCommState refuses
// (error 87) when the only change left is parity: hv5sim restores its
// start-up settings between clients so that it works.
class Live : public testing::Test {
protected:
    void SetUp() override { Sleep(ReopenPause); }
    // Each test opens the port a moment after the last one closed it: hv5sim
    // puts the pseudo-terminal's settings back once it has seen the close.
    static constexpr DWORD ReopenPause = 300;
    void Run(const std::function<void()>& body) {
        if (const auto error = Thrown(body))
            FAIL() << "ECommError " << int(error->Code) << ": " << CommErrorText(*error);
    }
};
using Silent = Live;

} // namespace

TEST_F(Live, ReadsAndWritesRegisters) {
    Run([&] {
        TModBus link;
        std::uint16_t value = 0;
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, Slave), 0);
        EXPECT_EQ(value, 235);
        EXPECT_EQ(link.WriteRegister(RegSetpoint, 612, Slave), 0);
        EXPECT_EQ(link.ReadRegister(RegSetpoint, value, Slave), 0);
        EXPECT_EQ(value, 612);
        EXPECT_EQ(link.WriteRegister(RegHeating, 1, Slave), 0);
        EXPECT_EQ(link.ReadRegister(RegHeating, value, Slave), 0);
        EXPECT_EQ(value, 1);
    });
}

TEST_F(Live, WritesAndReadsAnEepromCell) {
    Run([&] {
        TModBus link;
        const std::uint8_t cell = 50;
        for (const std::uint8_t byte : {0x5A, 0xA5}) {
            EXPECT_EQ(link.WriteEeprom(cell, byte), 0);
            std::uint8_t read = 0;
            EXPECT_EQ(link.ReadEeprom(cell, read), 0);
            EXPECT_EQ(read, byte);
        }
    });
}

TEST_F(Live, RestartsAndAnswersAfterwards) {
    Run([&] {
        TModBus link;
        EXPECT_EQ(link.Restart(), 0);
        std::uint16_t value = 0;
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, Slave), 0);
        EXPECT_EQ(value, 235);
    });
}

// From COM10 on a port is opened in the device namespace ("\\.\COM12"); the
// error texts still name it COM12. The script maps COM12 to the simulator too.
TEST_F(Live, APortFromCom10OnOpensThroughTheDeviceNamespace) {
    Run([&] {
        TModBus link(DeferOpen);
        link.ChangePort("COM12");
        std::uint16_t value = 0;
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, Slave), 0);
        EXPECT_EQ(value, 235);
    });
}

// Windows refuses a second open of a COM port that a handle holds (sharing
// 0) with ERROR_ACCESS_DENIED. Wine does not enforce that for a serial
// device: there the second open succeeds, which this test states rather than
// hides. Either way the holder keeps working.
TEST_F(Live, APortThatIsHeldCannotBeOpenedTwice) {
    Run([&] {
        TModBus holder;
        TCommPort second;
        const auto error = Thrown([&] { second.Open(); });
        if (UnderWine()) {
            EXPECT_FALSE(error) << "Wine began to refuse a second open: update the README";
            EXPECT_TRUE(second.IsOpen());
            second.Close();
            std::uint16_t value = 0;
            EXPECT_EQ(holder.ReadRegister(RegTemperature, value, Slave), 0);
            return;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, ceOpen);
        EXPECT_TRUE(error->SysError == ERROR_ACCESS_DENIED ||
                    error->SysError == ERROR_SHARING_VIOLATION)
            << error->SysError;
        std::cout << "second open: " << CommErrorText(*error) << "\n";
        EXPECT_FALSE(second.IsOpen());
        std::uint16_t value = 0;
        EXPECT_EQ(holder.ReadRegister(RegTemperature, value, Slave), 0);
    });
}

TEST_F(Live, AComNameWithNoDeviceGivesTheSystemsText) {
    Run([&] {
        ASSERT_FALSE(IsDevice("COM77"));
        TModBus link(DeferOpen);
        const auto error = Thrown([&] { link.ChangePort("COM77"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, ceOpen);
        EXPECT_EQ(error->SysError, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        const std::string system = Platform::Comm().ErrorText(error->SysError);
        EXPECT_FALSE(system.empty());
        EXPECT_NE(system, "nieznany błąd systemu");
        EXPECT_EQ(CommErrorText(*error), "Nie można otworzyć portu COM77: " + system + " (kod 2).");
        EXPECT_FALSE(link.IsOpen());
    });
}

TEST_F(Silent, EveryTransactionGivesMinusTwo) {
    Run([&] {
        TModBus link;
        std::uint16_t value = 7;
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, Slave), -2);
        EXPECT_EQ(link.WriteRegister(RegSetpoint, 612, Slave), -2);
        EXPECT_EQ(link.Restart(), -2);
        std::uint8_t byte = 0;
        EXPECT_NE(link.ReadEeprom(50, byte), 0);
    });
}
