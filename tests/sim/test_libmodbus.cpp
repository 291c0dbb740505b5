// SPDX-License-Identifier: GPL-3.0-or-later
// The pseudo-terminal server against an independent master, libmodbus: the
// controller's registers, its restart, and each fault as a master sees it.
#include "link/registers.h"
#include "sim/controller.h"
#include "sim/server.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <unistd.h>

using namespace Sim;

namespace {

// Lets libmodbus act as master on the pseudo-terminal of a TSimServer and checks what it reports
// for good replies, exceptions and faults. SetUp builds controller, server and libmodbus context
// in that order, since each needs the one before; TearDown goes the other way. Read and Write fold
// libmodbus's return value and errno into one int, so a test can expect a value or an error alike.
// Tests also reach into Controller directly, to set faults or confirm what a write did.
struct LibModbusFixture : testing::Test {
    std::unique_ptr<THv5Controller> Controller;
    std::unique_ptr<TSimServer> Server;
    modbus_t* Ctx = nullptr;

    void SetUp() override {
        TControllerOptions options;
        options.FixedTemperature = 23.5;
        Controller = std::make_unique<THv5Controller>(options);
        Server = std::make_unique<TSimServer>(*Controller);
        Server->Start();
        Ctx = modbus_new_rtu(Server->SlavePath().c_str(), 1200, 'E', 8, 1);
        ASSERT_NE(Ctx, nullptr);
        ASSERT_EQ(modbus_set_slave(Ctx, 2), 0);
        // A reply takes about 160 ms; the programs wait 300.
        ASSERT_EQ(modbus_set_response_timeout(Ctx, 0, 300'000), 0);
        // The pty is fresh, so libmodbus's 8E1 comes with a change of speed,
        // which a pty accepts (it refuses a change of parity alone).
        ASSERT_EQ(modbus_connect(Ctx), 0) << modbus_strerror(errno);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the context may never have been made.
        // modbus_free does not close the connection, so closing comes first.
        if (Ctx) {
            modbus_close(Ctx);
            modbus_free(Ctx);
        }
        Server.reset();
    }

    // The register's value, or -errno.
    int Read(int reg, int count = 1) {
        // Room for four registers, so count must not exceed 4.
        std::uint16_t values[4] = {};
        const int rc = modbus_read_registers(Ctx, reg, count, values);
        // Register values are 0 to 65535, so a negative result is an error without doubt. Only the
        // first register is returned, however many were read.
        return rc == count ? values[0] : -errno;
    }
    int Write(int reg, int value) {
        return modbus_write_register(Ctx, reg, static_cast<std::uint16_t>(value)) == 1 ? 0 : -errno;
    }
};

TEST_F(LibModbusFixture, WorkingRegistersReadAndWrite) {
    EXPECT_EQ(Read(RegTemperature), 235);
    struct {
        int Reg;
        int Value;
    } const writes[] = {{RegSetpoint, 250}, {RegDisplay, 0}, {RegHeating, 1}, {RegDisplay, 1}};
    // RegDisplay is written twice with different values, so the second read cannot pass on a value
    // left from the first.
    for (const auto& w : writes) {
        ASSERT_EQ(Write(w.Reg, w.Value), 0) << w.Reg;
        EXPECT_EQ(Read(w.Reg), w.Value) << w.Reg;
    }
    EXPECT_EQ(Controller->Setpoint(), 250);
    EXPECT_EQ(Controller->Heating(), 1);
}

TEST_F(LibModbusFixture, EepromPointerAndData) {
    ASSERT_EQ(Write(RegEeAddress, EeTp), 0);
    EXPECT_EQ(Read(RegEeAddress), EeTp);
    EXPECT_EQ(Read(RegEeData), 0x3F);
    ASSERT_EQ(Write(RegEeAddress, 40), 0);
    ASSERT_EQ(Write(RegEeData, 0x42), 0);
    // Moves the pointer away and back, so the read below must fetch the cell and not just repeat
    // the last data written.
    ASSERT_EQ(Write(RegEeAddress, 41), 0);
    ASSERT_EQ(Write(RegEeAddress, 40), 0);
    EXPECT_EQ(Read(RegEeData), 0x42);
    EXPECT_EQ(Controller->Cell(40), 0x42);
}

TEST_F(LibModbusFixture, RestartMovesToTheStoredAddress) {
    ASSERT_EQ(Write(RegEeAddress, EeBusAddress), 0);
    ASSERT_EQ(Write(RegEeData, 9), 0);
    EXPECT_EQ(Read(RegSetpoint), Controller->Setpoint()) << "still at 2 before the restart";
    ASSERT_EQ(Write(RegEeAddress, RestartCommand), 0) << "the restart is echoed";
    ASSERT_EQ(modbus_set_slave(Ctx, 9), 0);
    EXPECT_EQ(Read(RegEeAddress), 0) << "the restart resets the pointer";
    ASSERT_EQ(modbus_set_slave(Ctx, 2), 0);
    // A timeout and not an exception: nobody answers at the old address any more.
    EXPECT_EQ(Read(RegSetpoint), -ETIMEDOUT);
}

TEST_F(LibModbusFixture, ExceptionsForWhatTheControllerDoesNotHave) {
    // libmodbus turns exception codes into errno values: code 2 gives EMBXILADD, 3 gives EMBXILVAL
    // and 1 gives EMBXILFUN.
    EXPECT_EQ(Read(RegSetpoint, 2), -EMBXILADD);
    EXPECT_EQ(Read(2), -EMBXILADD);
    EXPECT_EQ(Write(RegTemperature, 5), -EMBXILADD);
    EXPECT_EQ(Write(RegEeAddress, 300), -EMBXILVAL);
    const std::uint16_t values[1] = {5};
    // Sends function 0x10 even for one register, unlike modbus_write_register, which uses 06.
    EXPECT_EQ(modbus_write_registers(Ctx, RegSetpoint, 1, values), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(Read(RegSetpoint), Controller->Setpoint()) << "the exceptions left no debris";
}

struct TMasterView {
    const char* Name;
    void (*Set)(TFaults&);
    int Read;  // value read, or -errno
    int Write; // 0, or -errno
};

// Uses WithParamInterface because TestWithParam would bring in a second testing::Test beside the
// fixture's.
class LibModbusFaults : public LibModbusFixture, public testing::WithParamInterface<TMasterView> {};

TEST_P(LibModbusFaults, AreSeenByTheMaster) {
    TFaults faults;
    GetParam().Set(faults);
    Controller->SetFaults(faults);
    EXPECT_EQ(Read(RegTemperature), GetParam().Read);
    EXPECT_EQ(Write(RegSetpoint, 250), GetParam().Write);
}

// CorruptCrc and DropAll fail at the master although the controller carries the request out. Being
// 60 ms late on top of about 160 ms stays within the 300 ms timeout.
INSTANTIATE_TEST_SUITE_P(
    , LibModbusFaults,
    testing::Values(
        TMasterView{"Silent", [](TFaults& f) { f.Silent = true; }, -ETIMEDOUT, -ETIMEDOUT},
        TMasterView{"Exception", [](TFaults& f) { f.Exception = true; }, -EMBXSFAIL, -EMBXSFAIL},
        TMasterView{"CorruptCrc", [](TFaults& f) { f.CorruptCrc = true; }, -EMBBADCRC, -EMBBADCRC},
        TMasterView{"DropAll", [](TFaults& f) { f.Drop = 1.0; }, -ETIMEDOUT, -ETIMEDOUT},
        TMasterView{"LateWithinTheTimeout", [](TFaults& f) { f.LateMs = 60; }, 235, 0}),
    [](const testing::TestParamInfo<TMasterView>& info) { return std::string(info.param.Name); });

TEST_F(LibModbusFixture, LateReplyBeyondTheTimeoutIsMissed) {
    TFaults faults;
    // 400 ms exceeds the 300 ms timeout by itself, whatever the transfer takes.
    faults.LateMs = 400;
    Controller->SetFaults(faults);
    EXPECT_EQ(Read(RegTemperature), -ETIMEDOUT);
}

TEST_F(LibModbusFixture, SurplusBytesFollowTheReply) {
    TFaults faults;
    faults.Surplus = 3;
    Controller->SetFaults(faults);
    EXPECT_EQ(Read(RegTemperature), 235);
    // libmodbus reads exactly the reply; the rest waits on the line.
    std::uint8_t extra[8] = {};
    std::size_t got = 0;
    const int fd = modbus_get_socket(Ctx);
    // Ends once the line has been quiet for 200 ms. The buffer is larger than the three bytes
    // expected, so too many would be noticed as well.
    while (got < sizeof extra) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 200) <= 0)
            break;
        const ssize_t n = read(fd, extra + got, sizeof extra - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(extra[0], 0xA5);
}

TEST_F(LibModbusFixture, DropShareLosesSomeRepliesAndKeepsOthers) {
    TFaults faults;
    faults.Drop = 0.5;
    // A fixed seed makes the same replies go missing in each run, so the loose bounds below cannot
    // fail by chance.
    faults.Seed = 3;
    Controller->SetFaults(faults);
    int answered = 0;
    // Each lost reply costs the full 300 ms timeout, so more rounds quickly lengthen the test.
    for (int n = 0; n < 8; ++n)
        answered += Read(RegTemperature) == 235;
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 8);
}

} // namespace
