// SPDX-License-Identifier: GPL-3.0-or-later
// TModBus::Delay is a public field that any owner may set: whatever it holds,
// a transaction waits max(Delay, 0) ms, in both wait modes, on a clock that
// moves only by the sleeps asked for. A negative Delay cast to an unsigned
// wait would block for about 49 days.
#include "link/tmodbus.h"
#include "platform/sleep.h"
#include "tests/support/faultcomm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace {

std::atomic<std::uint64_t> Elapsed{0};

std::uint64_t SleptMs() {
    return Elapsed.load();
}

void CountingSleep(std::uint32_t ms) {
    Elapsed += ms;
    TFaultComm::FastSleep(ms);
}

const struct TDelayCase {
    std::int32_t Delay;
    std::uint32_t Waits; // ms in all
} DelayCases[] = {
    {std::numeric_limits<std::int32_t>::min(), 0}, {-300, 0}, {-1, 0}, {0, 0}, {1, 1}, {300, 300},
};

const TWaitMode WaitModes[] = {TWaitMode::Fixed, TWaitMode::Fast};

class DelayWait : public TFaultCommTest {
protected:
    void SetUp() override {
        TFaultCommTest::SetUp();
        Elapsed.store(0);
        Platform::SetSleep(&CountingSleep);
        Platform::SetMonotonicClock(&SleptMs);
        // Built here, once the double is in place: never on the machine's COM1.
        Link.emplace();
    }
    void TearDown() override {
        Link.reset();
        Platform::SetMonotonicClock(nullptr);
        TFaultCommTest::TearDown();
    }

    // A fresh line for each case: no silence owed from the one before.
    void Prepare(TWaitMode mode, std::int32_t delay) {
        Link->ChangePort("COM1");
        Link->WaitMode = mode;
        Link->Delay = delay;
        Device.ClearInput();
        Device.ClearReplies();
        Device.ForgetHistory();
    }

    std::optional<TModBus> Link;
};

TEST_F(DelayWait, ASilentControllerCostsDelayOrNothingWhenItIsNegative) {
    for (const TWaitMode mode : WaitModes) {
        for (const TDelayCase& c : DelayCases) {
            SCOPED_TRACE(testing::Message()
                         << "fast " << (mode == TWaitMode::Fast) << ", Delay " << c.Delay);
            Prepare(mode, c.Delay);
            Device.QueueNoReply();
            std::uint16_t value = 0x5555;
            EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), MbShortReply);
            EXPECT_EQ(value, 0x5555);
            const std::vector<std::uint32_t> sleeps = Device.Sleeps();
            EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), std::uint64_t{0}), c.Waits);
            for (const std::uint32_t ms : sleeps)
                EXPECT_LE(ms, c.Waits);
        }
    }
}

TEST_F(DelayWait, AReplyAlreadyWaitingIsTakenWhateverDelayHolds) {
    for (const TWaitMode mode : WaitModes) {
        for (const TDelayCase& c : DelayCases) {
            SCOPED_TRACE(testing::Message()
                         << "fast " << (mode == TWaitMode::Fast) << ", Delay " << c.Delay);
            Prepare(mode, c.Delay);
            Device.QueueReply(ReadReply(2, 235), TArrival::WithRequest);
            std::uint16_t value = 0;
            EXPECT_EQ(Link->ReadRegister(RegTemperature, value, 2), MbOk);
            EXPECT_EQ(value, 235);
            for (const std::uint32_t ms : Device.Sleeps())
                EXPECT_LE(ms, c.Waits);
        }
    }
}

} // namespace
