// SPDX-License-Identifier: GPL-3.0-or-later
// The Modbus master over the in-memory comm layer: construction, CRC and
// frames (the worked examples byte for byte), the wait, moving to another
// port, and the two-step EEPROM access with its combined status.
#include "link/tmodbus.h"
#include "platform/sleep.h"
#include "tests/support/faultcomm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using Platform::TDcb;

using ModBus = TFaultCommTest;

// The device calls of one successful open, in order, with the flush last. Tests compare it with
// the whole call log, so an extra, missing or reordered call fails them; a move or a reopen must
// show the same list behind one CloseDevice.
const std::vector<TCall> OpenAndFlush = {TCall::OpenDevice,  TCall::GetState,
                                         TCall::SetState,    TCall::SetupQueues,
                                         TCall::SetTimeouts, TCall::FlushOutput};

// The device's record with the controller's line settings put in.
TDcb ControllerLine() {
    // Starting from the device's default record means that the fields not set below must reach the
    // device unchanged when whole records are compared.
    TDcb dcb = TFaultComm::DefaultDeviceState();
    dcb.BaudRate = 1200;
    dcb.ByteSize = 8;
    dcb.Parity = 2;
    dcb.StopBits = 0;
    return dcb;
}

TEST_F(ModBus, ConstructionOpensComOneWithTheControllersLineAndFlushes) {
    TModBus link;
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.Name(), "COM1");
    EXPECT_EQ(link.Address, 2);
    EXPECT_EQ(link.Delay, 300);
    // The settings are stored while closed, so the device sees one record.
    EXPECT_EQ(Device.CallLog(), OpenAndFlush);
    // A list of exactly one record: applying the line settings one at a time would leave several
    // here and fail.
    EXPECT_EQ(Device.AppliedStates(), std::vector<TDcb>{ControllerLine()});
    EXPECT_TRUE(Device.IsHeld("COM1"));
}

// The rows fail the first step, one in the middle and the last. A constructor that throws never
// gets its own destructor run, so the device must be released by the constructor itself or by the
// parts already built. The flush row matters most here, since the port is fully open by then.
TEST_F(ModBus, FailedConstructionLeavesNoDeviceHeld) {
    struct TCase {
        TCall call;
        std::uint8_t code;
    };
    const TCase cases[] = {{TCall::OpenDevice, 8}, {TCall::SetState, 15}, {TCall::FlushOutput, 13}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(CallName(c.call));
        // The failure is armed for one call only; 33 is the system error it reports, while the
        // expected code depends on the step that failed.
        Device.FailNext(c.call, 33);
        const auto error = Thrown([] { TModBus link; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, c.code);
        EXPECT_EQ(Device.OpenHandles(), 0u);
    }
}

// ---- CRC

TEST(Crc16, GivesTheCrcBytesOfTheWorkedExamples) {
    struct TCase {
        TBytes bytes;
        std::uint16_t crc; // as the frame carries it: first byte high
    };
    const TCase cases[] = {
        {{}, 0xFFFF},
        {{0x02, 0x07}, 0x4112},
        {{0x02, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x8439},
        {{0x02, 0x06, 0x00, 0x01, 0x00, 0xFA}, 0x587A},
        {{0x02, 0x06, 0x00, 0x64, 0xFF, 0xFF}, 0xC996},
        {{0x02, 0x06, 0x00, 0x64, 0x00, 0x20}, 0xC9FE},
        {{0x02, 0x03, 0x02, 0x00, 0xEB}, 0xBC0B},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x840A},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(TModBus::Crc16(c.bytes.data(), std::uint16_t(c.bytes.size())), c.crc);
    }
}

// The link's result carries the CRC's low-order byte in its high byte.
std::uint16_t AsTheLinkGivesIt(std::uint16_t crc) {
    return static_cast<std::uint16_t>(crc << 8 | crc >> 8);
}

TEST(Crc16, AgreesWithTheBitwiseCrcOnEveryTableEntryAndLongFrames) {
    // From the initial 0xFFFF a single byte b indexes entry b ^ 0xFF of both
    // tables, so the 256 single bytes check every entry of both.
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint8_t byte = std::uint8_t(b);
        ASSERT_EQ(TModBus::Crc16(&byte, 1), AsTheLinkGivesIt(ReferenceCrc({byte}))) << b;
    }
    // A fixed seed gives the same frames on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int frame = 0; frame < 200; ++frame) {
        // Lengths run from 1 to 40 and then start again, so the 200 frames cover each length five
        // times.
        TBytes bytes(1 + frame % 40);
        for (auto& byte : bytes) {
            // The unsigned product wraps modulo 2 to the 32nd, which is well defined. The byte is
            // taken from bits 16 to 23 because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 1103515245u + 12345u;
            byte = std::uint8_t(seed >> 16);
        }
        ASSERT_EQ(TModBus::Crc16(bytes.data(), std::uint16_t(bytes.size())),
                  AsTheLinkGivesIt(ReferenceCrc(bytes)))
            << ::testing::PrintToString(bytes);
    }
}

// ---- requests on the wire

TEST_F(ModBus, RequestsAreTheWorkedExamplesByteForByte) {
    struct TCase {
        const char* name;
        std::function<void(TModBus&)> transaction;
        TBytes request;
    };
    const TCase cases[] = {
        {"read register 0",
         [](TModBus& m) {
             std::uint16_t v = 0;
             m.ReadRegister(0, v, 2);
         },
         {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39}},
        {"write 250 into register 1",
         [](TModBus& m) { m.WriteRegister(1, 250, 2); },
         {0x02, 0x06, 0x00, 0x01, 0x00, 0xFA, 0x58, 0x7A}},
        {"restart",
         [](TModBus& m) { m.Restart(); },
         {0x02, 0x06, 0x00, 0x64, 0xFF, 0xFF, 0xC9, 0x96}},
        {"pointer to cell 32 for a read",
         [](TModBus& m) {
             std::uint8_t b = 0;
             m.ReadEeprom(32, b);
         },
         {0x02, 0x06, 0x00, 0x64, 0x00, 0x20, 0xC9, 0xFE}},
        {"read register 0 of the controller at address 1",
         [](TModBus& m) {
             m.Address = 1;
             std::uint16_t v = 0;
             m.ReadRegister(0, v, m.Address);
         },
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new link for each case, since the last case changes Address and that must not carry
        // over to others.
        TModBus link;
        Device.ForgetHistory();
        c.transaction(link);
        // Stops the test before the index below would reach into an empty list. Only the first
        // frame is compared, which for the EEPROM read is the pointer write.
        ASSERT_FALSE(Device.Writes().empty());
        EXPECT_EQ(Device.Writes()[0], c.request);
    }
}

TEST_F(ModBus, ReadDeliversTheWorkedReplysValue) {
    TModBus link;
    // Address 02, function 03, two data bytes, the value 00 EB, then the CRC BC 0B. The high byte
    // comes first, so the value is 0x00EB, 235.
    Device.QueueReply({0x02, 0x03, 0x02, 0x00, 0xEB, 0xBC, 0x0B});
    std::uint16_t value = 0;
    EXPECT_EQ(link.ReadRegister(RegSetpoint, value, link.Address), 0);
    EXPECT_EQ(value, 235);
}

// ---- the wait

TEST_F(ModBus, EveryTransactionWaitsDelayOnceBetweenRequestAndCheck) {
    struct TCase {
        const char* name;
        std::function<int(TModBus&)> transaction;
        std::vector<std::uint32_t> sleeps;
    };
    const TCase cases[] = {
        {"WriteRegister", [](TModBus& m) { return m.WriteRegister(1, 215, m.Address); }, {300}},
        {"ReadRegister",
         [](TModBus& m) {
             std::uint16_t v = 0;
             return m.ReadRegister(1, v, m.Address);
         },
         {300}},
        {"Restart", [](TModBus& m) { return m.Restart(); }, {300}},
        {"ReadEeprom",
         [](TModBus& m) {
             std::uint8_t b = 0;
             return int(m.ReadEeprom(EeKp, b));
         },
         {300, 300}},
        {"WriteEeprom", [](TModBus& m) { return int(m.WriteEeprom(EeKp, 0x3F)); }, {300, 300}},
    };
    TRegisterController controller;
    // The reference wrapper keeps the responder on this very controller, where passing the object
    // itself would store a copy.
    Device.SetResponder(std::ref(controller));
    TModBus link;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Device.ForgetHistory();
        // The controller answers during the wait: success shows that the
        // reply is looked for after it, not before.
        EXPECT_EQ(c.transaction(link), 0);
        EXPECT_EQ(Device.Sleeps(), c.sleeps);
    }
}

// With no reply the read can return -2 only after the full wait. Only the lower bound is checked,
// because a real sleep may last longer than asked, and the steady clock is not moved by changes to
// the system time.
TEST_F(ModBus, TransactionTakesDelayOnTheRealClock) {
    Platform::SetSleep(nullptr);
    TModBus link;
    const auto start = std::chrono::steady_clock::now();
    std::uint16_t value = 0;
    EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), -2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// ---- ChangePort

TEST_F(ModBus, ChangePortMovesToTheNamedPortWithTheControllersLine) {
    TModBus link;
    link.Address = 7;
    link.SetParity(0); // changed on the open port; the move puts even parity back
    // Drops the records of the construction and of the parity change, so that the log below holds
    // the move alone.
    Device.ForgetHistory();

    link.ChangePort("COM2");

    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.Name(), "COM2");
    EXPECT_FALSE(Device.IsHeld("COM1"));
    EXPECT_TRUE(Device.IsHeld("COM2"));
    // The old port is closed before the new one is opened, so a move that fails has no earlier
    // port to fall back on.
    std::vector<TCall> expected{TCall::CloseDevice};
    expected.insert(expected.end(), OpenAndFlush.begin(), OpenAndFlush.end());
    EXPECT_EQ(Device.CallLog(), expected);
    ASSERT_EQ(Device.AppliedStates().size(), 1u);
    EXPECT_EQ(Device.AppliedStates()[0].BaudRate, 1200u);
    EXPECT_EQ(Device.AppliedStates()[0].ByteSize, 8);
    EXPECT_EQ(Device.AppliedStates()[0].Parity, 2);
    EXPECT_EQ(Device.AppliedStates()[0].StopBits, 0);
    // A move resets the line settings but keeps the address, which belongs to the controller and
    // not to the port.
    EXPECT_EQ(link.Address, 7);
    EXPECT_EQ(link.Delay, 300);
}

TEST_F(ModBus, ChangePortToAPortThatCannotOpenLeavesTheLinkClosed) {
    for (const std::string name : {"COM9", ""}) {
        SCOPED_TRACE("\"" + name + "\"");
        TModBus link;

        const auto error = Thrown([&] { link.ChangePort(name); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, 8);
        EXPECT_FALSE(link.IsOpen());
        // The name changes even though the open failed, so Name() tells which port was asked for,
        // not which one is held.
        EXPECT_EQ(link.Name(), name);
        EXPECT_EQ(Device.OpenHandles(), 0u) << "the old port is not reopened";

        Device.ForgetHistory();
        std::uint16_t value = 0;
        // On a closed link a transaction throws code 7 instead of returning a negative status, and
        // nothing is written to the device.
        const auto closed = Thrown([&] { link.ReadRegister(RegSetpoint, value, link.Address); });
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->Code, 7);
        EXPECT_EQ(Device.Calls(TCall::Write), 0u);

        // A later move that works brings the link back.
        TRegisterController controller;
        controller.Registers[RegSetpoint] = 215;
        Device.SetResponder(std::ref(controller));
        link.ChangePort("COM1");
        EXPECT_EQ(link.ReadRegister(RegSetpoint, value, link.Address), 0);
        EXPECT_EQ(value, 215);
        // The responder refers to the controller of this pass, which is destroyed at the closing
        // brace, so it is taken out before the next pass.
        Device.SetResponder(nullptr);
    }
}

// A move that fails at any step, the flush after a successful open included,
// leaves the link closed and no device held, and a later move works.
TEST_F(ModBus, ChangePortThatFailsAtAnyStepLeavesTheLinkClosedAndTheDeviceFree) {
    struct TCase {
        TCall Call;
        std::uint8_t Code;
    };
    const TCase cases[] = {{TCall::OpenDevice, 8},   {TCall::GetState, 14},
                           {TCall::SetState, 15},    {TCall::SetupQueues, 16},
                           {TCall::SetTimeouts, 17}, {TCall::FlushOutput, 13}};
    TModBus link;
    for (const TCase& c : cases) {
        SCOPED_TRACE(CallName(c.Call));
        Device.FailNext(c.Call, 44);
        const auto error = Thrown([&] { link.ChangePort("COM2"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, c.Code);
        // The clean-up closes the device after the failure, and that must not replace the 44 given
        // to the failing step.
        EXPECT_EQ(error->SysError, 44u) << "the error of the step, not of the clean-up";
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(Device.OpenHandles(), 0u);
        std::uint16_t value = 0;
        const auto closed = Thrown([&] { link.ReadRegister(RegSetpoint, value, link.Address); });
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->Code, 7);

        link.ChangePort("COM2");
        EXPECT_TRUE(link.IsOpen());
        EXPECT_TRUE(Device.IsHeld("COM2"));
    }
}

// POSIX: a close that failed has released the descriptor. The move reports
// it, leaves the link closed, and the next move does not trip over it.
TEST_F(ModBus, ChangePortAfterAFailedCloseThatReleasedTheDevice) {
    Device.SetFailedCloseReleases(true);
    TModBus link;
    Device.FailNext(TCall::CloseDevice, 5);
    const auto error = Thrown([&] { link.ChangePort("COM2"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, 11);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(Device.OpenHandles(), 0u);

    link.ChangePort("COM2");
    EXPECT_TRUE(Device.IsHeld("COM2"));
    link.ChangePort("COM3");
    EXPECT_TRUE(Device.IsHeld("COM3"));
    EXPECT_EQ(Device.OpenHandles(), 1u);
}

// Reopen: the same port again, with the controller's line, whatever is left
// of the old handle.
TEST_F(ModBus, ReopenOpensTheSamePortAgainWhateverItsCloseSays) {
    struct TCase {
        const char* Name;
        bool CloseFails;
        bool CloseReleases;
    };
    const TCase cases[] = {
        {"close works", false, false},
        {"close fails, handle released (POSIX)", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Device.SetFailedCloseReleases(c.CloseReleases);
        TModBus link;
        link.Address = 9;
        link.SetParity(0);
        Device.ForgetHistory();
        if (c.CloseFails)
            Device.FailNext(TCall::CloseDevice, 5);

        link.Reopen();

        EXPECT_TRUE(link.IsOpen());
        EXPECT_EQ(link.Name(), "COM1");
        EXPECT_EQ(Device.OpenHandles(), 1u);
        std::vector<TCall> expected{TCall::CloseDevice};
        expected.insert(expected.end(), OpenAndFlush.begin(), OpenAndFlush.end());
        EXPECT_EQ(Device.CallLog(), expected);
        EXPECT_EQ(Device.AppliedStates(), std::vector<TDcb>{ControllerLine()});
        EXPECT_EQ(link.Address, 9);
        EXPECT_EQ(link.Delay, 300);
    }
}

// The device vanishes while the link holds it. The reopen gives up the old handle, then fails at
// the open with code 8, and the link must stay usable for further attempts until one finds the
// port again.
TEST_F(ModBus, ReopenOfAPortThatIsGoneLeavesTheLinkClosedUntilItIsBack) {
    TModBus link;
    Device.RemoveDevice("COM1");
    const auto error = Thrown([&] { link.Reopen(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, 8);
    EXPECT_EQ(error->SysError, TFaultComm::NoDevice);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(Device.OpenHandles(), 0u);
    // A closed link reopens too.
    EXPECT_TRUE(Thrown([&] { link.Reopen(); }));
    Device.AddDevice("COM1");
    link.Reopen();
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(Device.IsHeld("COM1"));
}

// ---- EEPROM

constexpr std::uint8_t Cell = EeTi + 1;

// A good reply to a register write repeats the request, so this one frame serves both as the reply
// to queue and as the request expected on the wire.
TBytes PointerEcho() {
    return WriteRequest(2, RegEeAddress, Cell);
}
// A well-formed frame for the neighbouring cell: its length is right and only the value differs,
// which gives status -1 where silence gives -2.
TBytes WrongPointerEcho() {
    return WriteRequest(2, RegEeAddress, Cell + 1);
}

struct TEepromCase {
    const char* name;
    TBytes pointerReply; // empty: none
    TBytes dataReply;
    // The negative statuses cut to a byte: -2 is 0xFE and -1 is 0xFF. ORed, 0xFE with 0x00 stays
    // 0xFE, and 0xFE with 0xFF becomes 0xFF, so a wrong reply hides a missing one.
    std::uint8_t status;
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within the suite, which binds the name field of each row.
std::string CaseName(const ::testing::TestParamInfo<TEepromCase>& info) {
    return info.param.name;
}

// The read and the write tests need separate fixtures because the rows are bound to a fixture's
// name, and the same pointer failure calls for different requests in the two.
class ReadEeprom : public TFaultCommTest, public ::testing::WithParamInterface<TEepromCase> {};

TEST_P(ReadEeprom, ReadsTheDataRegisterWhateverThePointerWriteGaveAndOrsTheStatuses) {
    const TEepromCase& c = GetParam();
    TModBus link;
    Device.ForgetHistory();
    // An empty reply is silence in its turn, so the reply queued after it still goes to the second
    // request.
    Device.QueueReply(c.pointerReply);
    Device.QueueReply(c.dataReply);

    std::uint8_t byte = 0;
    EXPECT_EQ(link.ReadEeprom(Cell, byte), c.status);

    // Both requests are expected in each row, also when the pointer write got no echo or a wrong
    // one.
    EXPECT_EQ(Device.Writes(), (std::vector<TBytes>{PointerEcho(), ReadRequest(2, RegEeData)}));
    // The byte is checked only on success. In the row without a pointer echo the data read itself
    // works, yet nothing confirms that the byte belongs to the cell asked for.
    if (c.status == 0) {
        EXPECT_EQ(byte, 0xAB);
    }
}

// Silence in either step gives 0xFE whichever step it was, so the status does not tell them apart.
// The wrong echo followed by silence gives 0xFF | 0xFE, which is 0xFF, and the bad data reply
// carries address 3 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReadEeprom,
    ::testing::Values(TEepromCase{"BothSucceed", PointerEcho(), ReadReply(2, 0x00AB), 0x00},
                      TEepromCase{"NoDataReply", PointerEcho(), {}, 0xFE},
                      TEepromCase{"NoPointerEcho", {}, ReadReply(2, 0x00AB), 0xFE},
                      TEepromCase{"WrongEchoAndNoDataReply", WrongPointerEcho(), {}, 0xFF},
                      TEepromCase{"NeitherReplies", {}, {}, 0xFE},
                      TEepromCase{"BadDataReply", PointerEcho(), ReadReply(3, 0x00AB), 0xFF}),
    CaseName);

class WriteEeprom : public TFaultCommTest, public ::testing::WithParamInterface<TEepromCase> {};

constexpr std::uint8_t Byte = 0x9C;

TEST_P(WriteEeprom, SendsTheDataOnlyAfterTheCellWasPointedAt) {
    const TEepromCase& c = GetParam();
    TModBus link;
    Device.ForgetHistory();
    Device.QueueReply(c.pointerReply);
    Device.QueueReply(c.dataReply);

    EXPECT_EQ(link.WriteEeprom(Cell, Byte), c.status);

    // A data write after a failed pointer write would land in the cell of the
    // previous access, so then only the pointer write goes out.
    std::vector<TBytes> expected{PointerEcho()};
    // Only the exact echo lets the second request out. Otherwise the status is that of the pointer
    // write alone, 0xFF for a wrong echo and 0xFE for none.
    if (c.pointerReply == PointerEcho())
        expected.push_back(WriteRequest(2, RegEeData, Byte));
    EXPECT_EQ(Device.Writes(), expected);
}

// The wrong data echo differs in one bit, 0x9D for 0x9C. The exception reply is shorter than the
// echo waited for, so it counts as an incomplete reply, 0xFE, and not as a wrong one.
INSTANTIATE_TEST_SUITE_P(
    Statuses, WriteEeprom,
    ::testing::Values(
        TEepromCase{"BothSucceed", PointerEcho(), WriteRequest(2, RegEeData, Byte), 0x00},
        TEepromCase{"NoDataEcho", PointerEcho(), {}, 0xFE},
        TEepromCase{"WrongDataEcho", PointerEcho(), WriteRequest(2, RegEeData, Byte ^ 1), 0xFF},
        TEepromCase{"NoPointerEcho", {}, {}, 0xFE},
        TEepromCase{"WrongPointerEcho", WrongPointerEcho(), {}, 0xFF},
        TEepromCase{"PointerException", ExceptionReply(2, 0x06, 0x02), {}, 0xFE}),
    CaseName);

// Port errors leave as exceptions and never enter the combined status. That matters for
// ReadEeprom, which goes on to its second step after a bad status but must not do so after an
// error of the port.
TEST_F(ModBus, PortErrorInTheFirstStepOfAnEepromAccessStopsBeforeTheSecond) {
    struct TFault {
        TCall call;
        std::uint8_t code;
    };
    const TFault faults[] = {{TCall::Write, 9}, {TCall::ClearError, 18}, {TCall::Read, 10}};
    struct TAccess {
        const char* name;
        std::function<void(TModBus&)> run;
    };
    const TAccess accesses[] = {
        {"ReadEeprom",
         [](TModBus& m) {
             std::uint8_t b = 0;
             m.ReadEeprom(Cell, b);
         }},
        {"WriteEeprom", [](TModBus& m) { m.WriteEeprom(Cell, Byte); }},
    };
    TModBus link;
    for (const TAccess& access : accesses) {
        for (const TFault& fault : faults) {
            SCOPED_TRACE(std::string(access.name) + " " + CallName(fault.call));
            // A fault can leave the reply unread in the input or still queued, so both are emptied
            // before the next row.
            Device.ClearInput();
            Device.ClearReplies();
            Device.ForgetHistory();
            Device.QueueReply(PointerEcho()); // so that there is a reply to read
            // The fault persists until it is healed, so a second attempt inside the access would
            // fail as well.
            Device.FailAlways(fault.call, 5);

            const auto error = Thrown([&] { access.run(link); });
            // Healed before the assertions, since a fatal one leaves the test at once.
            Device.Heal(fault.call);

            ASSERT_TRUE(error);
            EXPECT_EQ(error->Code, fault.code);
            EXPECT_LE(Device.Calls(TCall::Write), 1u) << "the second step went out";
            for (const TBytes& frame : Device.Writes())
                EXPECT_EQ(frame, PointerEcho());
        }
    }
}

} // namespace
