// SPDX-License-Identifier: GPL-3.0-or-later
// The serial devices of the port list, found in a fake tree of /dev and
// /sys/class/tty: which count, and in which order.
#include "platform/serialports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SerialDevices : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hv5-devices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        fs::create_directories(Root / "dev");
    }
    void TearDown() override { fs::remove_all(Root); }

    // A device node stands in as an empty file: the scan only looks at names.
    void Device(const std::string& name) { std::ofstream(Root / "dev" / name).put('\0'); }
    void ById(const std::string& name, const std::string& target) {
        fs::create_directories(Root / "dev/serial/by-id");
        fs::create_symlink("../../" + target, Root / "dev/serial/by-id" / name);
    }
    // The port type the serial core reports; 0 is a placeholder without UART.
    void PortType(const std::string& name, const std::string& type) {
        fs::create_directories(Root / "sys/class/tty" / name);
        std::ofstream(Root / "sys/class/tty" / name / "type") << type << '\n';
    }
    std::vector<std::string> Found() const { return Platform::SerialDevicesUnder(Root.string()); }

    fs::path Root;
};

TEST_F(SerialDevices, ByIdFirstThenUsbAndAcmByNumberThenTheUartsOfTheTtyS) {
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS10",
                             "tty0", "tty1", "ttyprintk", "ttyUSB", "ttyUSBx", "console", "null"})
        Device(name);
    ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB2");
    ById("usb-Arduino_Uno_7563-if00", "ttyACM0");
    PortType("ttyS0", "4");  // a 16550A
    PortType("ttyS1", "0");  // registered, no UART behind it
    PortType("ttyS10", "4"); // ttyS2 has no sysfs entry and no driver
    const std::vector<std::string> expected = {
        "/dev/serial/by-id/usb-Arduino_Uno_7563-if00",
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        "/dev/ttyUSB2",
        "/dev/ttyUSB10",
        "/dev/ttyACM0",
        "/dev/ttyS0",
        "/dev/ttyS10",
    };
    EXPECT_EQ(Found(), expected);
}

TEST_F(SerialDevices, NoneOrNoTreeGiveNothing) {
    Device("tty0");
    Device("ttyS0");
    PortType("ttyS0", "0");
    EXPECT_TRUE(Found().empty());
    EXPECT_TRUE(Platform::SerialDevicesUnder((Root / "missing").string()).empty());
}

TEST_F(SerialDevices, AdapterPluggedInOrOutShowsOnTheNextScan) {
    EXPECT_TRUE(Found().empty());
    Device("ttyUSB0");
    EXPECT_EQ(Found(), std::vector<std::string>{"/dev/ttyUSB0"});
    fs::remove(Root / "dev/ttyUSB0");
    EXPECT_TRUE(Found().empty());
}

} // namespace
