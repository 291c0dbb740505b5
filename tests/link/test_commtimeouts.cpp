// SPDX-License-Identifier: GPL-3.0-or-later
// The read and write time-outs that the POSIX devices and the network ports
// count themselves: how long a read may wait next, for each shape of
// TCommTimeouts, and that it ends once the total or the gap is spent.
#include "platform/commtimeouts.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

using Platform::TCommTimeouts;
using Platform::TReadTimer;

namespace {

constexpr std::uint32_t MaxDword = 0xFFFFFFFF;

struct TWaitCase {
    const char* Name;
    TCommTimeouts Timeouts; // interval, read multiplier, read constant, write ...
    std::uint32_t Count;
    std::uint32_t Got;
    bool Immediate;
    int LongestMs; // -1: no time-out in force
};

// A wait in ms is rounded up and judged a moment after the timer started:
// it lies between LongestMs - 1 and LongestMs.
const TWaitCase WaitCases[] = {
    {"NoTimeouts", {0, 0, 0, 0, 0}, 7, 0, false, -1},
    {"NoTimeoutsAfterBytes", {0, 0, 0, 0, 0}, 7, 3, false, -1},
    {"IntervalMaxAloneIsImmediate", {MaxDword, 0, 0, 0, 0}, 7, 0, true, 0},
    {"IntervalMaxWithTotalWaitsForTotal", {MaxDword, 0, 300, 0, 0}, 7, 3, false, 300},
    {"TotalConstant", {0, 0, 300, 0, 0}, 7, 0, false, 300},
    {"TotalMultipliedByCount", {0, 20, 100, 0, 0}, 7, 0, false, 240},
    {"IntervalNotBeforeFirstByte", {50, 0, 0, 0, 0}, 7, 0, false, -1},
    {"IntervalAfterFirstByte", {50, 0, 0, 0, 0}, 7, 1, false, 50},
    {"NearerOfGapAndTotal", {50, 0, 300, 0, 0}, 7, 1, false, 50},
    {"TotalNearerThanGap", {500, 0, 300, 0, 0}, 7, 1, false, 300},
};

class ReadTimerWait : public ::testing::TestWithParam<TWaitCase> {};

TEST_P(ReadTimerWait, WaitsNoLongerThanTheNearerEnd) {
    const TWaitCase& c = GetParam();
    const TReadTimer timer(c.Timeouts, c.Count);
    EXPECT_EQ(timer.Immediate(), c.Immediate);
    int waitMs = 12345;
    ASSERT_TRUE(timer.NextWait(c.Got, waitMs));
    if (c.LongestMs <= 0) {
        EXPECT_EQ(waitMs, c.LongestMs);
    } else {
        EXPECT_LE(waitMs, c.LongestMs);
        EXPECT_GE(waitMs, c.LongestMs - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReadTimerWait, ::testing::ValuesIn(WaitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ReadTimer, EndsOnceTheTotalIsSpent) {
    const TReadTimer timer({0, 0, 5, 0, 0}, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int waitMs = 0;
    EXPECT_FALSE(timer.NextWait(0, waitMs));
}

TEST(ReadTimer, GapCountsFromTheLastBytes) {
    TReadTimer timer({5, 0, 0, 0, 0}, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int waitMs = 0;
    EXPECT_FALSE(timer.NextWait(1, waitMs)) << "the gap since the start is spent";
    timer.BytesCame();
    ASSERT_TRUE(timer.NextWait(1, waitMs)) << "bytes that just came open a new gap";
    EXPECT_LE(waitMs, 5);
    EXPECT_GE(waitMs, 4);
}

TEST(CommTimeouts, MsUntilRoundsUpAndStopsAtZero) {
    const auto now = Platform::TSteadyClock::now();
    const struct {
        std::chrono::microseconds Ahead;
        int Ms;
    } cases[] = {
        {std::chrono::microseconds(-500), 0}, {std::chrono::microseconds(0), 0},
        {std::chrono::microseconds(1), 1},    {std::chrono::microseconds(1000), 1},
        {std::chrono::microseconds(1001), 2}, {std::chrono::hours(24 * 365 * 100), INT_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(Platform::MsUntil(now + c.Ahead, now), c.Ms) << c.Ahead.count() << " us";
}

TEST(CommTimeouts, WriteTotalIsMultiplierTimesCountPlusConstant) {
    EXPECT_EQ(Platform::WriteTotalMs({0, 0, 0, 0, 0}, 8), 0u);
    EXPECT_EQ(Platform::WriteTotalMs({0, 0, 0, 10, 50}, 8), 130u);
    // No overflow in 32 bits: the largest values still add up.
    EXPECT_EQ(Platform::WriteTotalMs({0, 0, 0, MaxDword, MaxDword}, 2), 3ull * MaxDword);
}

} // namespace
