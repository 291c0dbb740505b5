// SPDX-License-Identifier: GPL-3.0-or-later
// The device goes away under an open port (the pty's master closes, as a USB
// adapter pulled out): every operation fails with its own code and EIO at
// once, none hangs and none passes for a time-out.
#include "link/tmodbus.h"
#include "tests/support/ptyport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs what, expects an ECommError with code and EIO, and returns how long
// it took.
template <typename What> long long ExpectEio(What what, std::uint8_t code) {
    const auto start = Clock::now();
    try {
        what();
        ADD_FAILURE() << "no ECommError";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, code);
        EXPECT_EQ(e.SysError, std::uint32_t{EIO});
    }
    return MsSince(start);
}

using HungUpPort = TPtyPortTest;

} // namespace

// A Receive of many bytes would wait 50 + n ms; the hang-up ends it at once.
TEST_F(HungUpPort, ReceiveWaitingWhenTheDeviceGoesFails) {
    std::thread hangUp([this] {
        std::this_thread::sleep_for(30ms);
        Pty.HangUp();
    });
    std::uint8_t buffer[4000];
    const long long ms = ExpectEio([&] { Port.Receive(buffer, sizeof buffer); }, ceRead);
    hangUp.join();
    EXPECT_LT(ms, 2000) << "waited out its time-out";
    EXPECT_TRUE(Port.IsOpen());
}

struct TAfterHangUp {
    const char* Name;
    void (*Operation)(TCommPort& port);
    std::uint8_t Code;
};

// Named by its case in test listings.
void PrintTo(const TAfterHangUp& c, std::ostream* os) {
    *os << c.Name;
}

class AfterHangUp : public HungUpPort, public ::testing::WithParamInterface<TAfterHangUp> {};

TEST_P(AfterHangUp, FailsAtOnceWithItsCode) {
    Pty.HangUp();
    const long long ms = ExpectEio([&] { GetParam().Operation(Port); }, GetParam().Code);
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(Port.IsOpen()) << "a failed operation closes nothing";
    // The port can still be closed; the device is gone for good.
    EXPECT_NO_THROW(Port.Close());
    try {
        Port.Open();
        ADD_FAILURE() << "reopened a device that is gone";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterHangUp,
    ::testing::Values(TAfterHangUp{"send",
                                   [](TCommPort& p) {
                                       const std::uint8_t request[8] = {2, 3, 0,    0,
                                                                        0, 1, 0x84, 0x39};
                                       p.Send(request, sizeof request);
                                   },
                                   ceWrite},
                      TAfterHangUp{"receive",
                                   [](TCommPort& p) {
                                       std::uint8_t buffer[7];
                                       p.Receive(buffer, sizeof buffer);
                                   },
                                   ceRead},
                      TAfterHangUp{"in_queue", [](TCommPort& p) { p.InQueue(); }, ceClearError},
                      TAfterHangUp{"flush", [](TCommPort& p) { p.Flush(); }, ceFlush}),
    [](const auto& info) { return std::string(info.param.Name); });

// The controller's line goes while a transaction waits for its reply: the
// transaction's next step on the port (InQueue, after Delay) reports it,
// and the next transaction fails too: never a status, as if the controller
// were merely silent.
TEST(HungUpLink, TransactionWaitingForItsReplyFails) {
    TPty pty;
    TScopedEnv com1("HV5_COM1", pty.SlavePath().c_str());
    TModBus link;
    link.Delay = 50;
    TPtyPeer peer(pty, [&pty](const TPtyPeer::TRequest&) {
        pty.HangUp();
        return std::vector<std::uint8_t>{};
    });

    std::uint16_t value = 0x1234;
    const long long ms =
        ExpectEio([&] { link.ReadRegister(RegTemperature, value, link.Address); }, ceClearError);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(value, 0x1234);
    try {
        link.WriteRegister(RegSetpoint, 250, link.Address);
        ADD_FAILURE() << "a transaction on a device that is gone returned a status";
    } catch (const ECommError& e) {
        // Its Send, or an InQueue before it, is the first to meet the hang-up.
        EXPECT_TRUE(e.Code == ceWrite || e.Code == ceClearError) << int{e.Code};
        EXPECT_EQ(e.SysError, std::uint32_t{EIO});
    }
}
