// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated controller's frame logic, EEPROM, restart, temperature model
// and fault switches, in-process.
#include "link/registers.h"
#include "sim/controller.h"
#include "tests/sim/simtest.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>

using namespace Sim;
using SimTest::Hex;
using SimTest::TBytes;
using SimTest::ToHex;

namespace {

// Feeds request frames straight into a THv5Controller and compares the bytes it answers, an empty
// vector meaning silence. Requests come from hex text or from ReadRequest and WriteRequest, and
// the controller's accessors show whether a request acted, apart from how it was answered.
// Reaching an EEPROM cell takes two frames, the pointer first and then the data register, which
// ReadCell and WriteCell keep in order. Persistence is tested by building controllers one after
// another over the same file, and temperature by moving a manual clock instead of waiting.
TBytes Answer(THv5Controller& controller, const TBytes& request) {
    return controller.Answer(request);
}

TBytes Answer(THv5Controller& controller, std::string_view request) {
    return controller.Answer(Hex(request));
}

TControllerOptions FixedAt(double celsius) {
    TControllerOptions options;
    options.FixedTemperature = celsius;
    return options;
}

// --- Frames ------------------------------------------------------------------

struct TFrameCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* Name;
    const char* Request;
    const char* Reply; // "" for no reply
};

class FrameReplies : public testing::TestWithParam<TFrameCase> {};

TEST_P(FrameReplies, GiveExactlyTheseBytes) {
    THv5Controller controller(FixedAt(23.5));
    // The expected text goes through Hex and back, so spacing and letter case in the table do not
    // matter, and "" matches an empty answer.
    EXPECT_EQ(ToHex(Answer(controller, GetParam().Request)), ToHex(Hex(GetParam().Reply)));
}

// Register 0x64 has two uses: FFFF restarts, while 0020 points at cell 32. The value 0100 is 256,
// one past the last cell, so it draws exception 3. BadCrc differs from ReadTemperature only in its
// last byte, and CorruptedBody keeps that frame's CRC over a changed register. Broadcast is the
// setpoint write sent to address 0.
INSTANTIATE_TEST_SUITE_P(
    , FrameReplies,
    testing::Values(
        // The master's worked examples; 23.5 deg C is the read reply carrying 235.
        TFrameCase{"ReadTemperature", "02 03 00 00 00 01 84 39", "02 03 02 00 EB BC 0B"},
        TFrameCase{"WriteSetpoint250", "02 06 00 01 00 FA 58 7A", "02 06 00 01 00 FA 58 7A"},
        TFrameCase{"Restart", "02 06 00 64 FF FF C9 96", "02 06 00 64 FF FF C9 96"},
        TFrameCase{"PointAtCell32", "02 06 00 64 00 20 C9 FE", "02 06 00 64 00 20 C9 FE"},
        TFrameCase{"OtherAddress", "01 03 00 00 00 01 84 0A", ""},
        // Exceptions: 5 bytes, function with its top bit set, CRC low byte first.
        TFrameCase{"ReadUnknownRegister", "02 03 00 02 00 01 25 F9", "02 83 02 30 F1"},
        TFrameCase{"ReadTwoRegisters", "02 03 00 00 00 02 C4 38", "02 83 02 30 F1"},
        TFrameCase{"WriteMeasuredTemperature", "02 06 00 00 00 05 49 FA", "02 86 02 33 A1"},
        TFrameCase{"WritePointerBeyondEeprom", "02 06 00 64 01 00 C9 B6", "02 86 03 F2 61"},
        TFrameCase{"WriteDataWithHighByte", "02 06 00 65 01 05 58 75", "02 86 03 F2 61"},
        TFrameCase{"WriteMultipleRegisters", "02 10 00 01 00 01 02 00 05 73 72", "02 90 01 7D C0"},
        TFrameCase{"ReadInputRegisters", "02 04 00 00 00 01 31 F9", "02 84 01 72 C0"},
        // Silence.
        TFrameCase{"BadCrc", "02 03 00 00 00 01 84 38", ""},
        TFrameCase{"CorruptedBody", "02 03 00 01 00 01 84 39", ""},
        TFrameCase{"TooShort", "02 03 F1", ""},
        TFrameCase{"ReadOfWrongLength", "02 03 00 00 00 5D 84", ""},
        TFrameCase{"Broadcast", "00 06 00 01 00 FA 59 98", ""}),
    [](const testing::TestParamInfo<TFrameCase>& info) { return std::string(info.param.Name); });

// Many tests below build their frames with these two functions, so they are first pinned to fixed
// bytes; a mistake shared by builder and controller would otherwise pass unseen.
TEST(Frames, BuiltRequestsMatchTheWorkedExamples) {
    EXPECT_EQ(ToHex(ReadRequest(2, RegTemperature)), "02 03 00 00 00 01 84 39");
    EXPECT_EQ(ToHex(WriteRequest(2, RegSetpoint, 250)), "02 06 00 01 00 FA 58 7A");
    EXPECT_EQ(ToHex(ReadRequest(1, RegTemperature)), "01 03 00 00 00 01 84 0A");
}

TEST(Frames, WorkingRegistersReadBackWhatWasWritten) {
    THv5Controller controller;
    // 0xFFCE fills both bytes of a register, and RegDisplay comes twice so that the second write
    // must replace the first.
    struct {
        std::uint16_t Reg;
        std::uint16_t Value;
    } const writes[] = {{RegSetpoint, 0xFFCE}, {RegDisplay, 0}, {RegHeating, 1}, {RegDisplay, 7}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.Reg);
        ASSERT_EQ(Answer(controller, WriteRequest(2, w.Reg, w.Value)),
                  WriteRequest(2, w.Reg, w.Value));
        // A read reply is address, function 3, byte count 2 and the value, high byte first: 0xFFCE
        // gives 02 03 02 FF CE. AppendCrc then brings it to 7 bytes.
        TBytes expected{2, 3, 2, static_cast<std::uint8_t>(w.Value >> 8),
                        static_cast<std::uint8_t>(w.Value)};
        AppendCrc(expected);
        EXPECT_EQ(ToHex(Answer(controller, ReadRequest(2, w.Reg))), ToHex(expected));
    }
    EXPECT_EQ(controller.Setpoint(), 0xFFCE);
    EXPECT_EQ(controller.Display(), 7);
    EXPECT_EQ(controller.Heating(), 1);
}

TEST(Frames, BroadcastWriteIsCarriedOutUnanswered) {
    THv5Controller controller;
    // Address 0 is the broadcast address. The reply says nothing here, so only the accessor can
    // show that the write took place.
    EXPECT_TRUE(Answer(controller, WriteRequest(0, RegSetpoint, 321)).empty());
    EXPECT_EQ(controller.Setpoint(), 321);
    EXPECT_TRUE(Answer(controller, ReadRequest(0, RegSetpoint)).empty());
}

// --- EEPROM and restart ---------------------------------------------------------

std::uint8_t ReadCell(THv5Controller& controller, std::uint8_t address, std::uint8_t cell) {
    // The data register has no address of its own for each cell, so the pointer must be set first.
    // It stays on this cell afterwards.
    const TBytes echo = Answer(controller, WriteRequest(address, RegEeAddress, cell));
    EXPECT_EQ(echo, WriteRequest(address, RegEeAddress, cell));
    const TBytes reply = Answer(controller, ReadRequest(address, RegEeData));
    // A good reply has 7 bytes: address, function, count, two of data and two of CRC. ASSERT_EQ
    // cannot be used in a function that returns a value, so the lines below guard their own
    // indexing.
    EXPECT_EQ(reply.size(), 7u) << "cell " << int(cell);
    // A reply too short to hold the high byte is replaced by 0xEE, which fails the comparison
    // without reading past the end.
    EXPECT_EQ(reply.size() > 3 ? reply[3] : 0xEE, 0) << "high byte of cell " << int(cell);
    return reply.size() == 7 ? reply[4] : 0;
}

void WriteCell(THv5Controller& controller, std::uint8_t address, std::uint8_t cell,
               std::uint8_t value) {
    // A write is answered with its own bytes, so comparing with the request checks address,
    // register, value and CRC at once.
    EXPECT_EQ(Answer(controller, WriteRequest(address, RegEeAddress, cell)),
              WriteRequest(address, RegEeAddress, cell));
    EXPECT_EQ(Answer(controller, WriteRequest(address, RegEeData, value)),
              WriteRequest(address, RegEeData, value));
}

float ReadFloat(THv5Controller& controller, std::uint8_t first) {
    // The first cell ends up as the top byte: 3F 80 00 00 becomes 0x3F800000, which is 1.0f. The
    // bus address is fixed at 2, so this works only while the controller answers there.
    std::uint32_t bits = 0;
    for (int n = 0; n < 4; ++n)
        bits = bits << 8 | ReadCell(controller, 2, static_cast<std::uint8_t>(first + n));
    return std::bit_cast<float>(bits);
}

TEST(Eeprom, DefaultsAreSinglesMostSignificantByteFirstAndAddressTwo) {
    THv5Controller controller;
    EXPECT_EQ(ReadCell(controller, 2, EeBusAddress), 2);
    // Tp is 1.0 s: the cells hold 3F 80 00 00.
    EXPECT_EQ(ReadCell(controller, 2, EeTp), 0x3F);
    EXPECT_EQ(ReadCell(controller, 2, EeTp + 1), 0x80);
    for (const std::uint8_t cell : {EeKp, EeTi, EeTd, EeTp}) {
        const float value = ReadFloat(controller, cell);
        // A NaN fails both comparisons, so cells that do not hold a usable number are reported
        // too.
        EXPECT_TRUE(value > 0.0f && value < 1000.0f) << "cell " << int(cell) << ": " << value;
    }
}

TEST(Eeprom, DataRegisterFollowsThePointer) {
    THv5Controller controller;
    WriteCell(controller, 2, 5, 0x42);
    WriteCell(controller, 2, 6, 0x00);
    // 255 is the last cell and the largest pointer value.
    WriteCell(controller, 2, 255, 0x99);
    EXPECT_EQ(ReadCell(controller, 2, 5), 0x42);
    EXPECT_EQ(ReadCell(controller, 2, 255), 0x99);
    EXPECT_EQ(ReadCell(controller, 2, 6), 0x00);
    EXPECT_EQ(controller.Cell(5), 0x42);
    // The pointer reads back as the last cell set.
    const TBytes pointer = Answer(controller, ReadRequest(2, RegEeAddress));
    ASSERT_EQ(pointer.size(), 7u);
    // The last ReadCell above pointed at 6. Cell(5) came after it, so this also shows that the
    // accessor leaves the pointer alone.
    EXPECT_EQ(pointer[4], 6);
}

TEST(Restart, NewAddressTakesEffectOnlyAfterTheRestartIsEchoed) {
    THv5Controller controller;
    // The echo of the write into cell 32 still carries the old address ...
    WriteCell(controller, 2, EeBusAddress, 7);
    // ... and the controller keeps answering there until it restarts.
    EXPECT_EQ(Answer(controller, ReadRequest(2, RegSetpoint)).size(), 7u);
    EXPECT_TRUE(Answer(controller, ReadRequest(7, RegSetpoint)).empty());
    EXPECT_EQ(controller.BusAddress(), 2);

    // The echo comes from address 2, although the controller is already at 7 when the call
    // returns.
    EXPECT_EQ(ToHex(Answer(controller, "02 06 00 64 FF FF C9 96")), "02 06 00 64 FF FF C9 96");
    EXPECT_EQ(controller.BusAddress(), 7);
    EXPECT_EQ(controller.Restarts(), 1u);
    EXPECT_TRUE(Answer(controller, ReadRequest(2, RegSetpoint)).empty());
    const TBytes reply = Answer(controller, ReadRequest(7, RegSetpoint));
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[0], 7);
    // The stored address is still in its cell: a restart reads it and does not use it up.
    EXPECT_EQ(ReadCell(controller, 7, EeBusAddress), 7);
}

TEST(Restart, UnusableStoredAddressFallsBackToTwo) {
    // 0 is for broadcasts, and 248 is the first value above the highest Modbus slave address, 247.
    for (const std::uint8_t stored : {0, 248, 255}) {
        SCOPED_TRACE(int(stored));
        THv5Controller controller;
        // Moving to 9 first tells a fallback to 2 apart from simply staying at 2.
        WriteCell(controller, 2, EeBusAddress, 9);
        Answer(controller, WriteRequest(2, RegEeAddress, RestartCommand));
        ASSERT_EQ(controller.BusAddress(), 9);
        WriteCell(controller, 9, EeBusAddress, stored);
        // This echo still carries 9; the fallback shows only in BusAddress afterwards.
        EXPECT_EQ(Answer(controller, WriteRequest(9, RegEeAddress, RestartCommand)),
                  WriteRequest(9, RegEeAddress, RestartCommand));
        EXPECT_EQ(controller.BusAddress(), 2);
    }
}

TEST(Restart, AddressOptionIsStoredInItsCell) {
    TControllerOptions options;
    options.Address = 17;
    THv5Controller controller(options);
    EXPECT_EQ(controller.BusAddress(), 17);
    EXPECT_EQ(ReadCell(controller, 17, EeBusAddress), 17);
    // A restart takes the address from the cell, so staying at 17 proves that the option was
    // stored and not just held in memory.
    Answer(controller, WriteRequest(17, RegEeAddress, RestartCommand));
    EXPECT_EQ(controller.BusAddress(), 17);
}

// --- Persistence -------------------------------------------------------------

TEST(EepromFile, CellsSurviveRestartsAndRunsAndNoTemporaryFileIsLeft) {
    // Declared before the controllers, so the directory is removed after they are gone.
    SimTest::TTempDir dir;
    TControllerOptions options;
    options.EepromFile = (dir.Path / "hv5.eeprom").string();
    {
        THv5Controller first(options);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"hv5.eeprom"}) << "made at start";
        WriteCell(first, 2, 3, 0x11);
        WriteCell(first, 2, EeBusAddress, 5);
        Answer(first, WriteRequest(2, RegEeAddress, RestartCommand));
        // Read at address 5 after the restart, so the cell has outlived the restart within one
        // run.
        EXPECT_EQ(ReadCell(first, 5, 3), 0x11);
    }
    // Exactly one entry means that none of the saves left a second file behind.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"hv5.eeprom"});
    // One byte for each cell and nothing else.
    EXPECT_EQ(std::filesystem::file_size(options.EepromFile), 256u);

    // The options name no address, so 5 can only have come from the file.
    THv5Controller second(options);
    EXPECT_EQ(second.BusAddress(), 5);
    EXPECT_EQ(ReadCell(second, 5, 3), 0x11);
    // This cell was never written; its default must have gone through the file as well.
    EXPECT_EQ(ReadCell(second, 5, EeTp), 0x3F);
}

TEST(EepromFile, EveryWriteReachesTheFile) {
    SimTest::TTempDir dir;
    TControllerOptions options;
    options.EepromFile = (dir.Path / "cells").string();
    THv5Controller controller(options);
    // Opens the file anew on each call, so it sees what is on disk at that moment, while the
    // controller is still running. The buffer starts as zeros, which is what cells missing from a
    // short file would read as.
    auto fileCell = [&](std::size_t cell) {
        std::ifstream in(options.EepromFile, std::ios::binary);
        std::vector<char> bytes(256);
        in.read(bytes.data(), 256);
        return static_cast<std::uint8_t>(bytes[cell]);
    };
    EXPECT_EQ(fileCell(EeKp), THv5Controller::DefaultEeprom()[EeKp]);
    WriteCell(controller, 2, 200, 0x5A);
    EXPECT_EQ(fileCell(200), 0x5A);
    // SetCell does not go through the bus, yet it has to save just as a written data register
    // does.
    controller.SetCell(201, 0x6B);
    EXPECT_EQ(fileCell(201), 0x6B);
}

TEST(EepromFile, AddressOptionOverridesTheFile) {
    SimTest::TTempDir dir;
    TControllerOptions options;
    options.EepromFile = (dir.Path / "cells").string();
    { THv5Controller makeFile(options); }
    // This run has both a file holding address 2 and the option 9.
    options.Address = 9;
    { THv5Controller overridden(options); }
    // With the option gone, 9 can only come from the file, so the run before must have saved it.
    options.Address.reset();
    THv5Controller again(options);
    EXPECT_EQ(again.BusAddress(), 9);
}

TEST(EepromFile, UnusableFileFailsConstruction) {
    SimTest::TTempDir dir;
    const auto shortFile = dir.Path / "short";
    // The temporary stream closes at the end of this statement, so the nine bytes are on disk
    // before a controller reads them.
    std::ofstream(shortFile) << "too short";
    TControllerOptions options;
    // A file of the wrong size, a file that cannot be created because its directory is missing,
    // and a path that is itself a directory.
    for (const auto& path : {shortFile, dir.Path / "missing-dir" / "cells", dir.Path}) {
        SCOPED_TRACE(path.string());
        options.EepromFile = path.string();
        // The braces matter: THv5Controller(options) as a statement would declare a new variable
        // called options.
        EXPECT_THROW(THv5Controller{options}, std::runtime_error);
    }
}

TEST(EepromFile, FailedWriteIsAnsweredAsDeviceFailureAndKeepsTheCell) {
    SimTest::TTempDir dir;
    TControllerOptions options;
    options.EepromFile = (dir.Path / "sub" / "cells").string();
    // The directory must exist while the controller is built, since a path that cannot be created
    // makes the constructor throw.
    std::filesystem::create_directory(dir.Path / "sub");
    THv5Controller controller(options);
    // Taking the directory away makes the next save fail whoever runs the test; permission bits
    // would not stop root.
    std::filesystem::remove_all(dir.Path / "sub");
    Answer(controller, WriteRequest(2, RegEeAddress, 4));
    // 86 is function 06 with its top bit set, and 04 is the exception code for a device failure.
    EXPECT_EQ(ToHex(Answer(controller, WriteRequest(2, RegEeData, 0x12))), "02 86 04 B3 A3");
    // The value in memory must not run ahead of the file, or a master would read back a byte that
    // is lost at the next start.
    EXPECT_EQ(controller.Cell(4), THv5Controller::DefaultEeprom()[4]);
}

// The EEPROM file behind a symbolic link: the link's target is replaced, the
// link stays, and the file keeps its permissions.
TEST(EepromFile, ALinkedFileIsReplacedAtItsTargetWithItsPermissions) {
    SimTest::TTempDir dir;
    TControllerOptions options;
    options.EepromFile = (dir.Path / "link").string();
    {
        TControllerOptions direct;
        direct.EepromFile = (dir.Path / "cells").string();
        THv5Controller first(direct); // makes the file with the defaults
    }
    // Narrower than what a new file gets under a common umask, so a replacement made with default
    // permissions would show below.
    std::filesystem::permissions(dir.Path / "cells", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
    // A relative target is resolved from the link's own directory, not from the working directory.
    std::filesystem::create_symlink("cells", dir.Path / "link");
    THv5Controller controller(options);
    Answer(controller, WriteRequest(2, RegEeAddress, 4));
    Answer(controller, WriteRequest(2, RegEeData, 0x12));
    // Renaming a new file onto the link itself would have turned it into a regular file and left
    // the target unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path / "link"));
    std::ifstream in(dir.Path / "cells", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[4]), 0x12);
    EXPECT_EQ(std::filesystem::status(dir.Path / "cells").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// --- Temperature -------------------------------------------------------------

struct TModelFixture : testing::Test {
    // Declared before Controller and so destroyed after it, because the function given to the
    // controller points into this clock.
    SimTest::TManualClock Clock;
    std::unique_ptr<THv5Controller> Controller;
    void SetUp() override {
        TControllerOptions options;
        options.Clock = Clock.Function();
        // With 60 s, Advance(60) is one time constant and leaves 1/e of the distance to the
        // target.
        options.TimeConstantS = 60.0;
        Controller = std::make_unique<THv5Controller>(options);
    }
    void Write(std::uint16_t reg, std::uint16_t value) {
        // ASSERT_EQ leaves only this helper; the calling test goes on after a failure.
        ASSERT_EQ(Controller->Answer(WriteRequest(2, reg, value)), WriteRequest(2, reg, value));
    }
    int Read() {
        const TBytes reply = Controller->Answer(ReadRequest(2, RegTemperature));
        EXPECT_EQ(reply.size(), 7u);
        // The cast restores the sign: FF CE is 0xFFCE, read as -50. -9999 marks a failed read and
        // is a value no test here expects.
        return reply.size() == 7 ? static_cast<std::int16_t>(reply[3] << 8 | reply[4]) : -9999;
    }
};

TEST_F(TModelFixture, HeatingApproachesTheSetpointAndCoolingTheAmbient) {
    EXPECT_EQ(Read(), 200) << "starts at ambient";
    Write(RegSetpoint, 500);
    Clock.Advance(600);
    EXPECT_EQ(Read(), 200) << "no heating, no change";
    // Heating has been off for 600 s, and that time must not count once it is switched on.
    Write(RegHeating, 1);
    Clock.Advance(60); // one time constant: 20 + 30 (1 - 1/e) = 38.96
    // 38.96 is 389.6 tenths, rounded to the nearest.
    EXPECT_EQ(Read(), 390);
    // Ten more time constants leave less than a thousandth of a degree to go.
    Clock.Advance(600);
    EXPECT_EQ(Read(), 500);
    Write(RegHeating, 0);
    Clock.Advance(60); // 20 + 30 / e = 31.04
    EXPECT_EQ(Read(), 310);
    Clock.Advance(6000);
    EXPECT_EQ(Read(), 200);
}

TEST_F(TModelFixture, ChangesMidWayStartFromTheTemperatureReached) {
    Write(RegSetpoint, 800);
    Write(RegHeating, 1);
    Clock.Advance(30); // 20 + 60 (1 - e^-0.5) = 43.61
    // Nothing reads the temperature between the two writes, so this write must itself bring the
    // model up to date before it changes the target. Were that skipped, all 90 s would run from 20
    // towards 30 and end at 30 - 10 e^-1.5 = 27.77, read as 278.
    Write(RegSetpoint, 300);
    Clock.Advance(60); // 30 + 13.61 / e = 35.01
    EXPECT_EQ(Read(), 350);
}

TEST_F(TModelFixture, SetpointIsSignedTenths) {
    // Taken as unsigned, 0xFFCE would be 65486 tenths, or 6548.6 degrees.
    Write(RegSetpoint, 0xFFCE); // -5.0
    Write(RegHeating, 1);
    Clock.Advance(6000);
    EXPECT_EQ(Read(), -50);
}

TEST(FixedTemperature, HoldsRegardlessOfHeatingAndEncodesSignedTenths) {
    // The values in tenths are 235 = 00EB, -50 = FFCE and 200 = 00C8, each sent high byte first.
    struct {
        double Celsius;
        const char* Reply;
    } const cases[] = {{23.5, "02 03 02 00 EB BC 0B"},
                       {-5.0, "02 03 02 FF CE 3C 20"},
                       {20.0, "02 03 02 00 C8 FD D2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Celsius);
        SimTest::TManualClock clock;
        TControllerOptions options = FixedAt(c.Celsius);
        options.Clock = clock.Function();
        THv5Controller controller(options);
        // Heating on and 1000 s gone by are what move the modelled temperature; a fixed one must
        // ignore both.
        Answer(controller, WriteRequest(2, RegHeating, 1));
        clock.Advance(1000);
        EXPECT_EQ(ToHex(Answer(controller, "02 03 00 00 00 01 84 39")), c.Reply);
    }
}

TEST(FixedTemperature, CanBeSetAndReleasedInProcess) {
    SimTest::TManualClock clock;
    TControllerOptions options;
    options.Clock = clock.Function();
    THv5Controller controller(options);
    controller.FixTemperature(-12.3);
    EXPECT_EQ(controller.TemperatureTenths(), -123);
    // The model resumes from the held value, not from ambient. These options leave the time
    // constant and the ambient alone, so the 81 below holds only while their defaults are 60 s and
    // 20 degrees.
    controller.FixTemperature(std::nullopt);
    clock.Advance(60); // from -12.3 towards 20: 20 - 32.3 / e = 8.12
    EXPECT_EQ(controller.TemperatureTenths(), 81);
}

// --- Faults ------------------------------------------------------------------

struct TFaultCase {
    const char* Name;
    TFaults Faults;
    const char* WriteReply; // to writing 250 into the setpoint
    const char* ReadReply;  // to reading the setpoint afterwards
    // Kept apart from the replies because a request can act although the master gets no valid
    // answer, as with CorruptCrc and DropAll.
    bool CarriedOut;
};

class FaultReplies : public testing::TestWithParam<TFaultCase> {};

TEST_P(FaultReplies, ShapeTheReplyAndDecideWhetherTheRequestActs) {
    THv5Controller controller;
    controller.SetFaults(GetParam().Faults);
    // The write goes first so that the read reply shows its effect: 00 FA is 250.
    EXPECT_EQ(ToHex(Answer(controller, "02 06 00 01 00 FA 58 7A")), GetParam().WriteReply);
    EXPECT_EQ(ToHex(Answer(controller, "02 03 00 01 00 01 D5 F9")), GetParam().ReadReply);
    // The rows with false count on a default setpoint other than 250; if the default became 250,
    // they would fail.
    EXPECT_EQ(controller.Setpoint() == 250, GetParam().CarriedOut);
    // A fault must not make the controller speak where it would stay silent: even under Exception,
    // frames for others and damaged frames get no answer.
    EXPECT_TRUE(Answer(controller, "01 03 00 00 00 01 84 0A").empty()) << "other address";
    EXPECT_TRUE(Answer(controller, "02 03 00 01 00 01 D5 F8").empty()) << "bad CRC";
}

// Takes a plain function pointer, so only lambdas without captures fit. Each row starts from
// default faults and changes a single switch.
TFaults Make(void (*set)(TFaults&)) {
    TFaults faults;
    set(faults);
    return faults;
}

// CorruptCrc inverts both CRC bytes: 58 7A becomes A7 85. Surplus appends bytes counting up from
// A5 after an intact frame, so 2 gives A5 A6.
INSTANTIATE_TEST_SUITE_P(
    , FaultReplies,
    testing::Values(TFaultCase{"None", {}, "02 06 00 01 00 FA 58 7A", "02 03 02 00 FA 7C 07", true},
                    TFaultCase{"Silent", Make([](TFaults& f) { f.Silent = true; }), "", "", false},
                    TFaultCase{"Exception", Make([](TFaults& f) { f.Exception = true; }),
                               "02 86 04 B3 A3", "02 83 04 B0 F3", false},
                    TFaultCase{"CorruptCrc", Make([](TFaults& f) { f.CorruptCrc = true; }),
                               "02 06 00 01 00 FA A7 85", "02 03 02 00 FA 83 F8", true},
                    TFaultCase{"Surplus", Make([](TFaults& f) { f.Surplus = 2; }),
                               "02 06 00 01 00 FA 58 7A A5 A6", "02 03 02 00 FA 7C 07 A5 A6", true},
                    TFaultCase{"DropAll", Make([](TFaults& f) { f.Drop = 1.0; }), "", "", true},
                    // Lateness is the transport's business: the bytes are those of a good reply.
                    TFaultCase{"Late", Make([](TFaults& f) { f.LateMs = 500; }),
                               "02 06 00 01 00 FA 58 7A", "02 03 02 00 FA 7C 07", true}),
    [](const testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

TEST(Faults, DropLosesTheGivenShareReproduciblyBySeed) {
    // Each call builds its own controller, so the sequence of dropped replies depends on the seed
    // and not on earlier requests.
    auto pattern = [](std::uint32_t seed) {
        THv5Controller controller;
        TFaults faults;
        faults.Drop = 0.25;
        faults.Seed = seed;
        controller.SetFaults(faults);
        std::vector<bool> dropped;
        for (int n = 0; n < 2000; ++n)
            dropped.push_back(controller.Answer(ReadRequest(2, RegSetpoint)).empty());
        return dropped;
    };
    const auto first = pattern(7);
    const auto share = static_cast<double>(std::count(first.begin(), first.end(), true)) / 2000.0;
    // Over 2000 requests the standard deviation is about 0.01, so the margin is about three of
    // them. The seed is fixed, so the result does not vary between runs.
    EXPECT_NEAR(share, 0.25, 0.03);
    EXPECT_EQ(pattern(7), first);
    EXPECT_NE(pattern(8), first);
}

TEST(Faults, SwitchOffRestoresNormalReplies) {
    THv5Controller controller;
    TFaults faults;
    faults.Silent = true;
    controller.SetFaults(faults);
    ASSERT_TRUE(Answer(controller, "02 03 00 00 00 01 84 39").empty());
    // Default faults replace the whole set, so a switch turned on before does not linger.
    controller.SetFaults({});
    EXPECT_EQ(Answer(controller, "02 03 00 00 00 01 84 39").size(), 7u);
}

} // namespace
