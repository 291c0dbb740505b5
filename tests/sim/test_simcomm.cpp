// SPDX-License-Identifier: GPL-3.0-or-later
// TModBus against the in-process device: every transaction of the two
// programs, the statuses of each fault, a device that goes away, and speed.
#include "link/tmodbus.h"
#include "platform/sleep.h"
#include "sim/controller.h"
#include "sim/simcomm.h"
#include "tests/sim/simtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>

using namespace Sim;
using SimTest::Hex;
using SimTest::TBytes;
using SimTest::ToHex;

namespace {

// Comm is built on Controller, so Controller is declared first and destroyed last.
struct SimCommFixture : testing::Test {
    THv5Controller Controller{FixedOptions()};
    TSimComm Comm{Controller};
    std::unique_ptr<TModBus> Link;

    // Static, because it runs while the fixture's first member is still being initialised.
    static TControllerOptions FixedOptions() {
        TControllerOptions options;
        options.FixedTemperature = 23.5;
        return options;
    }
    // The constructor of TModBus already opens COM1, so the name must be accepted and the device
    // installed before it runs.
    void SetUp() override {
        Comm.Accept("COM1");
        Comm.Install();
        Link = std::make_unique<TModBus>();
    }
    // The link goes first: closing its handle has to reach Comm while that is still installed.
    void TearDown() override {
        Link.reset();
        Comm.Uninstall();
    }
    // Starts from default faults, so a call replaces the earlier ones instead of adding to them. A
    // plain function pointer takes only lambdas without captures.
    void SetFaults(void (*set)(TFaults&)) {
        TFaults faults;
        set(faults);
        Controller.SetFaults(faults);
    }
};

TEST_F(SimCommFixture, EveryTransactionOfThePanel) {
    std::uint16_t value = 0;
    ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
    // Tenths of a degree: 23.5 reads as 235.
    EXPECT_EQ(value, 235);
    ASSERT_EQ(Link->WriteRegister(RegSetpoint, 250, 2), 0);
    ASSERT_EQ(Link->WriteRegister(RegDisplay, 0, 2), 0);
    ASSERT_EQ(Link->WriteRegister(RegHeating, 1, 2), 0);
    EXPECT_EQ(Controller.Setpoint(), 250);
    EXPECT_EQ(Controller.Display(), 0);
    EXPECT_EQ(Controller.Heating(), 1);
    struct {
        std::uint16_t Reg;
        std::uint16_t Value;
    } const reads[] = {{RegSetpoint, 250}, {RegDisplay, 0}, {RegHeating, 1}};
    for (const auto& r : reads) {
        // A value that none of the registers holds, so a read that leaves it untouched cannot
        // pass.
        value = 0xEEEE;
        EXPECT_EQ(Link->ReadRegister(r.Reg, value, 2), 0) << r.Reg;
        EXPECT_EQ(value, r.Value) << r.Reg;
    }
    Controller.FixTemperature(-5.0);
    ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
    // -5.0 travels as -50 in two's complement, 0xFFCE; without the cast it would compare as 65486.
    EXPECT_EQ(static_cast<std::int16_t>(value), -50);

    const auto frames = Comm.Requests();
    // One frame for each call, four reads and four writes: nothing was sent twice.
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(ToHex(frames[0]), "02 03 00 00 00 01 84 39");
    // Function 6 writes register 1; 250 is 0x00FA.
    EXPECT_EQ(ToHex(frames[1]), "02 06 00 01 00 FA 58 7A");
}

TEST_F(SimCommFixture, EveryTransactionOfTheServiceProgram) {
    std::uint8_t byte = 0;
    ASSERT_EQ(Link->ReadEeprom(EeTp, byte), 0);
    EXPECT_EQ(byte, 0x3F);
    ASSERT_EQ(Link->WriteEeprom(EeKp + 1, 0x44), 0);
    // Looks into the controller directly, so the write is proved without relying on ReadEeprom.
    EXPECT_EQ(Controller.Cell(EeKp + 1), 0x44);
    ASSERT_EQ(Link->ReadEeprom(EeKp + 1, byte), 0);
    EXPECT_EQ(byte, 0x44);

    // New bus address: stored, echoed at the old address, in force after the restart.
    ASSERT_EQ(Link->WriteEeprom(EeBusAddress, 12), 0);
    ASSERT_EQ(Link->Restart(), 0);
    EXPECT_EQ(Controller.BusAddress(), 12);
    // 0xFE is -2, no reply, cut to eight bits.
    EXPECT_EQ(Link->ReadEeprom(EeBusAddress, byte), 0xFE) << "nobody answers at 2 any more";
    // The link does not follow the new address by itself; the caller has to set it.
    Link->Address = 12;
    ASSERT_EQ(Link->ReadEeprom(EeBusAddress, byte), 0);
    EXPECT_EQ(byte, 12);

    const auto frames = Comm.Requests();
    ASSERT_GE(frames.size(), 9u);
    // Each EEPROM access takes two frames, so the four before the restart fill 0 to 7. The restart
    // is frame 8: 0xFFFF written to register 0x64, still at the old address 2.
    EXPECT_EQ(ToHex(frames[8]), "02 06 00 64 FF FF C9 96");
}

// Expected results of three transactions run in a row under one fault: 0 for success, -1 for a bad
// reply, -2 for none or one too short.
struct TFaultStatus {
    const char* Name;
    void (*Set)(TFaults&);
    int Read;
    int Write;
    std::uint8_t Eeprom; // ReadEeprom's combined status
};

class SimCommFaults : public SimCommFixture, public testing::WithParamInterface<TFaultStatus> {};

// The order of the transactions matters: a late reply to one is received during the next and
// decides its status.
TEST_P(SimCommFaults, GiveTheStatusOfTheLine) {
    SetFaults(GetParam().Set);
    std::uint16_t value = 0xBEEF;
    EXPECT_EQ(Link->ReadRegister(RegSetpoint, value, 2), GetParam().Read);
    if (GetParam().Read != 0) {
        EXPECT_EQ(value, 0xBEEF) << "a failed read leaves the value alone";
    }
    EXPECT_EQ(Link->WriteRegister(RegDisplay, 1, 2), GetParam().Write);
    std::uint8_t byte = 0;
    EXPECT_EQ(Link->ReadEeprom(EeKp, byte), GetParam().Eeprom);
    // Whatever the fault left queued, the next transaction starts clean.
    Controller.SetFaults({});
    // Lets replies still on their way arrive now, so the last read finds them in the queue and has
    // to discard them, rather than meeting them during its own wait.
    Comm.Advance(5000);
    EXPECT_EQ(Link->ReadRegister(RegSetpoint, value, 2), 0);
}

// In the EEPROM column 0xFE and 0xFF are -2 and -1 as bytes. An exception reply counts like
// silence, and surplus bytes behind a good reply do no harm. A delay of 100 ms still fits: 157 +
// 100 = 257, under 300.
INSTANTIATE_TEST_SUITE_P(
    , SimCommFaults,
    testing::Values(
        TFaultStatus{"None", [](TFaults&) {}, 0, 0, 0x00},
        TFaultStatus{"Silent", [](TFaults& f) { f.Silent = true; }, -2, -2, 0xFE},
        TFaultStatus{"Exception", [](TFaults& f) { f.Exception = true; }, -2, -2, 0xFE},
        // 157 ms on the wire and in processing, plus 150, is past the 300 ms
        // wait. Each late reply lands in the next transaction's wait, so the
        // pointer write reads the display write's echo: -1.
        TFaultStatus{"LateBeyondTheWait", [](TFaults& f) { f.LateMs = 150; }, -2, -2, 0xFF},
        TFaultStatus{"LateWithinTheWait", [](TFaults& f) { f.LateMs = 100; }, 0, 0, 0x00},
        TFaultStatus{"CorruptCrc", [](TFaults& f) { f.CorruptCrc = true; }, -1, -1, 0xFF},
        TFaultStatus{"Surplus", [](TFaults& f) { f.Surplus = 3; }, 0, 0, 0x00},
        TFaultStatus{"DropAll", [](TFaults& f) { f.Drop = 1.0; }, -2, -2, 0xFE}),
    [](const testing::TestParamInfo<TFaultStatus>& info) { return std::string(info.param.Name); });

TEST_F(SimCommFixture, LateReplyArrivesWhenTheVirtualClockGetsThere) {
    SetFaults([](TFaults& f) { f.LateMs = 1000; });
    std::uint16_t value = 0;
    // The failed read uses up 300 ms of virtual time; the steps below count on from there.
    ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), -2);
    EXPECT_EQ(Comm.Waiting(), 0u);
    Comm.Advance(800); // 300 + 800 < 157 + 1000
    EXPECT_EQ(Comm.Waiting(), 0u);
    // Now at 1200 ms, past the 1157 at which the reply is due, so all seven bytes are there.
    Comm.Advance(100);
    EXPECT_EQ(Comm.Waiting(), 7u);
}

TEST_F(SimCommFixture, ExceptionReplyStaysQueuedAfterTheTransaction) {
    SetFaults([](TFaults& f) { f.Exception = true; });
    std::uint16_t value = 0;
    ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), -2);
    // An exception frame has five bytes: address, function, code and two of CRC. That is short of
    // the seven a read waits for, so they are left in the queue.
    EXPECT_EQ(Comm.Waiting(), 5u);
}

TEST_F(SimCommFixture, DeviceThatGoesAwayFailsWithEioAndComesBack) {
    // The link still has its handle, so the first failure comes from using it and the second from
    // opening the port anew.
    Comm.SetGone(true);
    std::uint16_t value = 0;
    try {
        Link->ReadRegister(RegTemperature, value, 2);
        // Reached only if nothing was thrown; without it a missing error would go unnoticed.
        FAIL() << "no ECommError";
    } catch (const ECommError& error) {
        EXPECT_EQ(error.Code, ceClearError);
        EXPECT_EQ(error.SysError, static_cast<std::uint32_t>(EIO));
    }
    try {
        Link->ChangePort("COM1");
        FAIL() << "no ECommError";
    } catch (const ECommError& error) {
        EXPECT_EQ(error.Code, ceOpen);
        EXPECT_EQ(error.SysError, static_cast<std::uint32_t>(ENOENT));
    }
    // ChangePort closes the old handle before it tries the new one, so after a failed open the
    // link has none.
    EXPECT_EQ(Comm.OpenHandles(), 0);
    Comm.SetGone(false);
    // The device coming back does not revive the link: the port has to be opened again.
    Link->ChangePort("COM1");
    EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0);
}

TEST_F(SimCommFixture, OpensOnlyAcceptedNamesOneHandleAtATime) {
    EXPECT_EQ(Comm.OpenHandles(), 1);
    try {
        // The fixture's link has the only handle, so this constructor must throw.
        TModBus second;
        FAIL() << "second open succeeded";
    } catch (const ECommError& error) {
        EXPECT_EQ(error.Code, ceOpen);
        EXPECT_EQ(error.SysError, static_cast<std::uint32_t>(EBUSY));
    }
    try {
        Link->ChangePort("COM2");
        FAIL() << "COM2 opened";
    } catch (const ECommError& error) {
        EXPECT_EQ(error.Code, ceOpen);
        EXPECT_EQ(error.SysError, static_cast<std::uint32_t>(ENOENT));
        // The name is recorded even when the open is refused.
        EXPECT_EQ(Comm.LastDevice(), "COM2");
    }
    EXPECT_EQ(Comm.OpenHandles(), 0);
    Comm.Accept("COM2");
    // The same object recovers from the failed change without being rebuilt.
    Link->ChangePort("COM2");
    EXPECT_EQ(Comm.OpenHandles(), 1);
    Link.reset();
    EXPECT_EQ(Comm.OpenHandles(), 0);
}

TEST_F(SimCommFixture, RequestsAreFramedByLengthAcrossWrites) {
    // Frees the only handle, so the test can open the device itself.
    Link.reset();
    // Goes through the interface, to split a request at will, which TModBus offers no way to do.
    Platform::TCommApi& api = Comm;
    const Platform::THandle h = api.OpenDevice("COM1");
    ASSERT_NE(h, Platform::InvalidHandle);
    const TBytes read = Hex("02 03 00 00 00 01 84 39");
    std::uint32_t written = 0;
    // A read request has eight bytes, so three of them are no frame yet and bring no reply.
    ASSERT_TRUE(api.Write(h, read.data(), 3, &written));
    EXPECT_EQ(Comm.Waiting(), 0u);
    ASSERT_TRUE(api.Write(h, read.data() + 3, 5, &written));
    EXPECT_EQ(Comm.Waiting(), 7u);
    // A function of unknown length ends with its write.
    const TBytes other = Hex("02 10 00 01 00 01 02 00 05 73 72");
    ASSERT_TRUE(api.Write(h, other.data(), static_cast<std::uint32_t>(other.size()), &written));
    std::uint8_t reply[16] = {};
    std::uint32_t got = 0;
    ASSERT_TRUE(api.Read(h, reply, sizeof reply, &got));
    // One read drains both replies: seven bytes of temperature, then five of an exception, with
    // 0x10 turned into 0x90 and code 01.
    EXPECT_EQ(ToHex(TBytes(reply, reply + got)), "02 03 02 00 EB BC 0B 02 90 01 7D C0");
    // Three writes made two frames, since the first two were joined.
    ASSERT_EQ(Comm.Requests().size(), 2u);
    EXPECT_EQ(Comm.Requests()[1], other);
    EXPECT_TRUE(api.CloseDevice(h));
    // A handle closed once is no longer valid, so the second close fails with EBADF.
    EXPECT_FALSE(api.CloseDevice(h));
    EXPECT_EQ(api.LastError(), static_cast<std::uint32_t>(EBADF));
}

TEST(SimCommSpeed, FullParameterReadTakesMillisecondsWithANoOpSleep) {
    THv5Controller controller;
    TSimComm comm(controller);
    comm.Accept("COM1");
    comm.Install(false);
    // Set after Install, so this is the sleep in force during the reads: the link's waits take no
    // real time.
    Platform::SetSleep([](std::uint32_t) {});
    const auto start = std::chrono::steady_clock::now();
    {
        // In a scope of its own, so the link closes its handle before the device is uninstalled.
        TModBus link;
        const auto defaults = THv5Controller::DefaultEeprom();
        for (std::uint8_t cell = 0; cell <= 16; ++cell) {
            // Cells 0 to 15 stand for themselves, and step 16 for the bus address: 17 reads.
            const std::uint8_t target = cell == 16 ? EeBusAddress : cell;
            std::uint8_t byte = 0;
            ASSERT_EQ(link.ReadEeprom(target, byte), 0) << int(target);
            EXPECT_EQ(byte, defaults[target]) << int(target);
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The sleep hook is global, so it is reset for the tests that follow.
    Platform::SetSleep(nullptr);
    comm.Uninstall();
    // 17 reads of two frames each, one to set the pointer and one to fetch the cell.
    EXPECT_EQ(comm.Requests().size(), 34u);
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

} // namespace
