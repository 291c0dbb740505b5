// SPDX-License-Identifier: GPL-3.0-or-later
// Interoperability: TModBus as master against libmodbus as an RTU slave.
// Each side needs a tty of its own, so there are two pseudo-terminals whose
// masters a bridge thread joins byte for byte: a null-modem cable in memory.
#include "link/tmodbus.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Copies what either master reads to the other until destroyed.
class TBridge {
public:
    TBridge(TPty& a, TPty& b) : A(a), B(b), Thread([this] { Run(); }) {}
    ~TBridge() {
        Stopping.store(true);
        Thread.join();
    }
    TBridge(const TBridge&) = delete;
    TBridge& operator=(const TBridge&) = delete;

private:
    void Run() {
        pollfd fds[2] = {{A.MasterFd(), POLLIN, 0}, {B.MasterFd(), POLLIN, 0}};
        std::uint8_t chunk[256];
        while (!Stopping.load()) {
            if (poll(fds, 2, 20) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(fds[side].revents & POLLIN))
                    continue;
                const ssize_t n = read(fds[side].fd, chunk, sizeof chunk);
                if (n > 0)
                    (side == 0 ? B : A).Write(chunk, static_cast<std::size_t>(n));
            }
        }
    }

    TPty& A;
    TPty& B;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

// libmodbus as the controller at address 2, on its own thread, with holding
// registers 0 ... 101.
class TLibmodbusSlave {
public:
    explicit TLibmodbusSlave(const std::string& device) {
        Context = modbus_new_rtu(device.c_str(), 1200, 'E', 8, 1);
        if (!Context)
            throw std::runtime_error("modbus_new_rtu failed");
        Mapping = modbus_mapping_new(0, 0, 102, 0);
        if (!Mapping || modbus_set_slave(Context, 2) != 0 || modbus_connect(Context) != 0)
            throw std::runtime_error(std::string("libmodbus slave: ") + modbus_strerror(errno));
        // modbus_receive returns now and then, so that the thread can stop.
        modbus_set_indication_timeout(Context, 0, 50000);
        Thread = std::thread([this] { Serve(); });
    }
    ~TLibmodbusSlave() {
        Stopping.store(true);
        Thread.join();
        modbus_close(Context);
        modbus_mapping_free(Mapping);
        modbus_free(Context);
    }
    TLibmodbusSlave(const TLibmodbusSlave&) = delete;
    TLibmodbusSlave& operator=(const TLibmodbusSlave&) = delete;

    void Set(int reg, std::uint16_t value) {
        std::lock_guard lock(Mutex);
        Mapping->tab_registers[reg] = value;
    }
    std::uint16_t Get(int reg) {
        std::lock_guard lock(Mutex);
        return Mapping->tab_registers[reg];
    }
    int Answered() const { return Replies.load(); }

private:
    void Serve() {
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!Stopping.load()) {
            const int length = modbus_receive(Context, query);
            if (length <= 0)
                continue; // time-out, another slave's request, or a broken frame
            std::lock_guard lock(Mutex);
            if (modbus_reply(Context, query, length, Mapping) > 0)
                ++Replies;
        }
    }

    modbus_t* Context = nullptr;
    modbus_mapping_t* Mapping = nullptr;
    std::mutex Mutex;
    std::atomic<bool> Stopping{false};
    std::atomic<int> Replies{0};
    std::thread Thread;
};

class Libmodbus : public ::testing::Test {
protected:
    TPty LinkSide;
    TPty SlaveSide;
    TBridge Cable{LinkSide, SlaveSide};
    TLibmodbusSlave Slave{SlaveSide.SlavePath()};
    TScopedEnv Com1{"HV5_COM1", LinkSide.SlavePath().c_str()};
    TModBus Link;
    TReplyWait FastDelay{LinkSide};
};

} // namespace

TEST_F(Libmodbus, ReadsHoldingRegisters) {
    const struct {
        std::uint16_t Reg;
        std::uint16_t Value;
    } cases[] = {{RegTemperature, 0xFFCE},
                 {RegSetpoint, 250},
                 {RegDisplay, 1},
                 {RegHeating, 0},
                 {RegEeData, 0x3F}};
    for (const auto& c : cases)
        Slave.Set(c.Reg, c.Value);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reg);
        std::uint16_t value = 0x5555;
        EXPECT_EQ(Link.ReadRegister(c.Reg, value, Link.Address), 0);
        EXPECT_EQ(value, c.Value);
    }
}

TEST_F(Libmodbus, WritesRegistersAndTheEcho) {
    EXPECT_EQ(Link.WriteRegister(RegSetpoint, 655, Link.Address), 0);
    EXPECT_EQ(Link.WriteRegister(RegHeating, 1, Link.Address), 0);
    EXPECT_EQ(Slave.Get(RegSetpoint), 655);
    EXPECT_EQ(Slave.Get(RegHeating), 1);
    EXPECT_EQ(Link.Restart(), 0);
    EXPECT_EQ(Slave.Get(RegEeAddress), RestartCommand);
}

// libmodbus has no EEPROM behind register 101, but the two transactions of
// each access and their combined status are the same.
TEST_F(Libmodbus, EepromAccessIsTwoGoodTransactions) {
    EXPECT_EQ(Link.WriteEeprom(EeBusAddress, 0x07), 0);
    EXPECT_EQ(Slave.Get(RegEeAddress), EeBusAddress);
    EXPECT_EQ(Slave.Get(RegEeData), 0x07);
    std::uint8_t byte = 0;
    EXPECT_EQ(Link.ReadEeprom(EeBusAddress, byte), 0);
    EXPECT_EQ(byte, 0x07);
    EXPECT_EQ(Slave.Answered(), 4);
}

// libmodbus drops requests for other slaves: a silent line.
TEST_F(Libmodbus, AnotherSlaveAddressIsSilence) {
    std::uint16_t value = 0x1234;
    EXPECT_EQ(Link.ReadRegister(RegSetpoint, value, 7), -2);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(Link.WriteRegister(RegSetpoint, 1, 7), -2);
    EXPECT_EQ(Slave.Answered(), 0);
}

// A register libmodbus does not have: its exception reply is 5 bytes.
TEST_F(Libmodbus, ExceptionReplyIsMinusTwo) {
    std::uint16_t value = 0x1234;
    EXPECT_EQ(Link.ReadRegister(200, value, Link.Address), -2);
    EXPECT_EQ(Link.WriteRegister(200, 1, Link.Address), -2);
    EXPECT_EQ(value, 0x1234);
}
