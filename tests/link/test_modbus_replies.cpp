// SPDX-License-Identifier: GPL-3.0-or-later
// How the Modbus master judges what comes back: complete, short, late,
// surplus and malformed replies to a read and to a write, and that bytes left
// over from one transaction never spoil the next.
#include "link/tmodbus.h"
#include "tests/support/faultcomm.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t Untouched = 0x1234;

TBytes Join(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TBytes Swapped(TBytes frame, std::size_t i, std::size_t j) {
    std::swap(frame[i], frame[j]);
    return frame;
}

TBytes Flipped(TBytes frame, std::size_t i) {
    frame[i] ^= 0x01;
    return frame;
}

TBytes Prefix(const TBytes& frame, std::size_t n) {
    return TBytes(frame.begin(), frame.begin() + n);
}

struct TReplyCase {
    const char* name;
    TReply reply;
    int status;
    std::size_t leftOver;   // bytes still queued after the transaction
    std::uint16_t value;    // for a read: what the caller's variable holds after it
    std::uint8_t slave = 2; // the slave argument; Address stays 2
};

std::string CaseName(const ::testing::TestParamInfo<TReplyCase>& info) {
    return info.param.name;
}

// A transaction that meets a reply. The input queue is empty before it.
class Reply : public TFaultCommTest, public ::testing::WithParamInterface<TReplyCase> {
protected:
    void SetUp() override {
        TFaultCommTest::SetUp();
        Link.emplace();
        Device.ForgetHistory();
        Device.QueueReply(GetParam().reply);
    }
    void TearDown() override {
        Link.reset();
        TFaultCommTest::TearDown();
    }

    // Whether a status means that the reply was read: exactly its length.
    void ExpectReadOnlyAFullReply(int status, std::uint32_t length) {
        if (status == -2) {
            EXPECT_EQ(Device.Calls(TCall::Read), 0u) << "nothing is read after a short wait";
        } else {
            EXPECT_EQ(Device.ReadRequests(), std::vector<std::uint32_t>{length});
        }
    }

    std::optional<TModBus> Link;
};

using ReadRegisterReply = Reply;

TEST_P(ReadRegisterReply, GivesItsStatusAndTheValueOnlyOnSuccess) {
    const TReplyCase& c = GetParam();
    std::uint16_t value = Untouched;

    EXPECT_EQ(Link->ReadRegister(RegSetpoint, value, c.slave), c.status);

    EXPECT_EQ(value, c.value);
    EXPECT_EQ(Device.Pending(), c.leftOver);
    ExpectReadOnlyAFullReply(c.status, 7);
}

const TBytes Good = ReadReply(2, 235);

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRegisterReply,
    ::testing::Values(
        TReplyCase{"Complete", {Good}, 0, 0, 235},
        TReplyCase{"ArrivesWhileTheRequestIsSent", {Good, TArrival::WithRequest}, 0, 0, 235},
        TReplyCase{"NegativeTemperature", {ReadReply(2, 0xFFCE)}, 0, 0, 0xFFCE},
        TReplyCase{"Surplus", {Join(Good, {0x55, 0x66, 0x77})}, 0, 3, 235},
        TReplyCase{"None", {}, -2, 0, Untouched},
        TReplyCase{"Short", {Prefix(Good, 6)}, -2, 6, Untouched},
        TReplyCase{"Late", {Good, TArrival::AfterCheck}, -2, 7, Untouched},
        TReplyCase{"Exception", {ExceptionReply(2, 0x03, 0x02)}, -2, 5, Untouched},
        TReplyCase{"WrongAddress", {ReadReply(3, 235)}, -1, 0, Untouched},
        // The check is against Address, not against the slave that was asked.
        TReplyCase{"FromTheSlaveAskedButNotAddress", {ReadReply(5, 235)}, -1, 0, Untouched, 5},
        TReplyCase{"WrongFunction", {WithCrc({0x02, 0x04, 0x02, 0x00, 0xEB})}, -1, 0, Untouched},
        TReplyCase{"WrongByteCount", {WithCrc({0x02, 0x03, 0x01, 0x00, 0xEB})}, -1, 0, Untouched},
        TReplyCase{"WrongCrc", {Flipped(Good, 6)}, -1, 0, Untouched},
        TReplyCase{"CrcBytesSwapped", {Swapped(Good, 5, 6)}, -1, 0, Untouched},
        TReplyCase{"ValueChangedOnTheLine", {Flipped(Good, 4)}, -1, 0, Untouched}),
    CaseName);

using WriteRegisterReply = Reply;

const TBytes Echo = WriteRequest(2, RegSetpoint, 250);

TEST_P(WriteRegisterReply, GivesItsStatus) {
    const TReplyCase& c = GetParam();

    EXPECT_EQ(Link->WriteRegister(RegSetpoint, 250, c.slave), c.status);

    EXPECT_EQ(Device.Pending(), c.leftOver);
    ExpectReadOnlyAFullReply(c.status, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRegisterReply,
    ::testing::Values(
        TReplyCase{"Echo", {Echo}, 0, 0, 0},
        TReplyCase{"Surplus", {Join(Echo, {0x01, 0x02})}, 0, 2, 0},
        TReplyCase{"None", {}, -2, 0, 0}, TReplyCase{"Short", {Prefix(Echo, 7)}, -2, 7, 0},
        TReplyCase{"Late", {Echo, TArrival::AfterCheck}, -2, 8, 0},
        TReplyCase{"Exception", {ExceptionReply(2, 0x06, 0x04)}, -2, 5, 0},
        // A controller that stored something else: a valid frame, another value.
        TReplyCase{"OtherValue", {WriteRequest(2, RegSetpoint, 251)}, -1, 0, 0},
        TReplyCase{"OtherRegister", {WriteRequest(2, RegDisplay, 250)}, -1, 0, 0},
        TReplyCase{"OtherAddress", {WriteRequest(3, RegSetpoint, 250)}, -1, 0, 0},
        TReplyCase{"OtherFunction", {WithCrc({0x02, 0x10, 0x00, 0x01, 0x00, 0xFA})}, -1, 0, 0},
        TReplyCase{"WrongCrc", {Flipped(Echo, 7)}, -1, 0, 0}),
    CaseName);

// ---- a device that delivers fewer bytes than it counted

using ShortRead = TFaultCommTest;

// The input queue says the whole reply waits, but Read brings less. The zero
// that Receive stores behind a short read must not stand in for the missing
// byte: each wire below would pass if 0x00 took its last place.
TEST_F(ShortRead, AfterAFullCountIsAShortReply) {
    const TBytes badCrcRead{0x02, 0x03, 0x02, 0x35, 0x30, 0xEB, 0x77}; // the CRC is EB 00
    const TBytes echoEndingInZero = WriteRequest(2, RegSetpoint, 92);
    ASSERT_EQ(echoEndingInZero.back(), 0x00);
    ASSERT_EQ(ReferenceCrc(Prefix(badCrcRead, 5)), 0x00EB);
    const struct {
        const char* Name;
        bool Read; // else a write of 92 into RegSetpoint
        TBytes Wire;
        std::uint32_t Delivered;
    } cases[] = {
        {"read reply with a bad last byte, 6 of 7", true, badCrcRead, 6},
        {"good read reply, 6 of 7", true, ReadReply(2, 0x3500), 6},
        {"good read reply, none of 7", true, Good, 0},
        {"echo ending in zero, 7 of 8", false, echoEndingInZero, 7},
        {"echo ending in zero, 1 of 8", false, echoEndingInZero, 1},
    };
    TModBus link;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Device.ClearInput();
        Device.QueueReply(c.Wire);
        Device.CapNextRead(c.Delivered);
        std::uint16_t value = Untouched;
        const int status = c.Read ? link.ReadRegister(RegSetpoint, value, link.Address)
                                  : link.WriteRegister(RegSetpoint, 92, link.Address);
        EXPECT_EQ(status, -2);
        EXPECT_EQ(value, Untouched);
    }
}

// ---- bytes left over

struct TLeftOverCase {
    const char* name;
    std::function<int(TModBus&)> first;
    TReply reply;
    int status;
};

int ReadSetpoint(TModBus& link) {
    std::uint16_t value = 0;
    return link.ReadRegister(RegSetpoint, value, link.Address);
}

int WriteSetpoint(TModBus& link) {
    return link.WriteRegister(RegSetpoint, 250, link.Address);
}

class LeftOver : public TFaultCommTest, public ::testing::WithParamInterface<TLeftOverCase> {};

TEST_P(LeftOver, DoesNotSpoilTheNextTransaction) {
    const TLeftOverCase& c = GetParam();
    TModBus link;
    Device.QueueReply(c.reply);
    ASSERT_EQ(c.first(link), c.status);
    ASSERT_GT(Device.Pending(), 0u) << "the case leaves nothing over";

    // From here on the controller answers every request correctly.
    TRegisterController controller;
    controller.Registers[RegSetpoint] = 215;
    Device.SetResponder(std::ref(controller));

    std::uint16_t value = Untouched;
    EXPECT_EQ(link.ReadRegister(RegSetpoint, value, link.Address), 0);
    EXPECT_EQ(value, 215);
    EXPECT_EQ(link.WriteRegister(RegDisplay, 1, link.Address), 0);
    EXPECT_EQ(Device.Pending(), 0u);
}

TBytes Noise(std::size_t n) {
    TBytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = std::uint8_t(i * 37 + 11);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOver,
    ::testing::Values(
        TLeftOverCase{"ExceptionToARead", ReadSetpoint, {ExceptionReply(2, 0x03, 0x02)}, -2},
        TLeftOverCase{"ExceptionToAWrite", WriteSetpoint, {ExceptionReply(2, 0x06, 0x04)}, -2},
        TLeftOverCase{"LateReadReply", ReadSetpoint, {ReadReply(2, 999), TArrival::AfterCheck}, -2},
        TLeftOverCase{"LateEcho", WriteSetpoint, {Echo, TArrival::AfterCheck}, -2},
        TLeftOverCase{"SurplusAfterAReadReply", ReadSetpoint, {Join(Good, {0x02, 0x03})}, 0},
        TLeftOverCase{"SurplusAfterAnEcho", WriteSetpoint, {Join(Echo, Prefix(Echo, 5))}, 0},
        TLeftOverCase{"BadReplyWithMoreBehind", ReadSetpoint, {Join(Flipped(Good, 6), Good)}, -1},
        // More than the link takes in one gulp.
        TLeftOverCase{
            "LongNoiseAfterTheCheck", ReadSetpoint, {Noise(300), TArrival::AfterCheck}, -2}),
    [](const ::testing::TestParamInfo<TLeftOverCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
