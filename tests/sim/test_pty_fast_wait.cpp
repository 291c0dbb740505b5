// SPDX-License-Identifier: GPL-3.0-or-later
// The fast wait mode of TModBus on real time, against the simulated
// controller's paced 1200-baud line: a transaction ends with its reply, well
// before Delay, and the next request still comes after 3.5 characters of
// silence on the line.
#include "link/tmodbus.h"
#include "platform/sleep.h"
#include "sim/controller.h"
#include "sim/server.h"
#include "sim/wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TFrameTime {
    bool Incoming;
    std::size_t Length;
    Clock::time_point At;
};

class PtyFastWait : public testing::Test {
protected:
    void SetUp() override {
        Platform::SetComm(nullptr);
        Platform::SetSleep(nullptr);
        Platform::SetMonotonicClock(nullptr);
        Sim::TControllerOptions options;
        options.FixedTemperature = 23.5;
        Controller = std::make_unique<Sim::THv5Controller>(options);
        Sim::TServerOptions serverOptions;
        serverOptions.Trace = [this](bool incoming, std::span<const std::uint8_t> frame) {
            std::lock_guard lock(Mutex);
            Frames.push_back({incoming, frame.size(), Clock::now()});
        };
        Server = std::make_unique<Sim::TSimServer>(*Controller, serverOptions);
        Server->Start();
        Link = std::make_unique<TModBus>(DeferOpen);
        Link->WaitMode = TWaitMode::Fast;
        ASSERT_NO_THROW(Link->ChangePort(Server->SlavePath()));
    }
    void TearDown() override {
        Link.reset();
        Server.reset();
    }

    std::vector<TFrameTime> FrameTimes() {
        std::lock_guard lock(Mutex);
        return Frames;
    }

    std::unique_ptr<Sim::THv5Controller> Controller;
    std::unique_ptr<Sim::TSimServer> Server;
    std::unique_ptr<TModBus> Link;
    std::mutex Mutex;
    std::vector<TFrameTime> Frames;
};

TEST_F(PtyFastWait, EndsWithTheReplyAndKeepsTheSilence) {
    constexpr int Reads = 8;
    const auto start = Clock::now();
    for (int n = 0; n < Reads; ++n) {
        std::uint16_t value = 0;
        ASSERT_EQ(Link->ReadRegister(RegTemperature, value, 2), 0) << n;
        EXPECT_EQ(value, 235);
    }
    const auto perRead = (Clock::now() - start) / Reads;
    // A reply is complete about 150 ms after its request; then 33 ms of silence.
    EXPECT_LT(perRead, std::chrono::milliseconds(250));
    EXPECT_GE(perRead, std::chrono::milliseconds(150));

    const std::vector<TFrameTime> frames = FrameTimes();
    ASSERT_EQ(frames.size(), 2u * Reads);
    for (std::size_t n = 1; n + 1 < frames.size(); n += 2) {
        ASSERT_FALSE(frames[n].Incoming);
        ASSERT_TRUE(frames[n + 1].Incoming);
        // The reply's last character has left the line WireTime(length)
        // after its start; the next request is seen only after it is sent.
        // The server notes a reply's start when it wakes for it, which under
        // load (sanitizers) is some milliseconds after the moment its bytes
        // are paced from: the margin takes that, and a missing silence
        // (about 0 ms) still fails. The exact silence is tested on a virtual
        // clock (link.FastWait).
        const auto lineQuiet = frames[n].At + Sim::WireTime(frames[n].Length);
        EXPECT_GE(frames[n + 1].At - lineQuiet, Sim::FrameSilence - std::chrono::milliseconds(10))
            << "reply " << n / 2;
    }
}

TEST_F(PtyFastWait, ASilentControllerCostsDelay) {
    Sim::TFaults faults;
    faults.Silent = true;
    Controller->SetFaults(faults);
    Link->Delay = 200;
    const auto start = Clock::now();
    std::uint16_t value = 0;
    EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), -2);
    const auto took = Clock::now() - start;
    // The monotonic clock counts whole milliseconds: Delay less at most one.
    EXPECT_GE(took, std::chrono::milliseconds(199));
    EXPECT_LT(took, std::chrono::milliseconds(350));
}

} // namespace
