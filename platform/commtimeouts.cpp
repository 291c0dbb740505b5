// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/commtimeouts.h"

#include <algorithm>
#include <climits>

namespace Platform {

namespace {

// Windows' value for "no interval time-out beyond what has arrived".
constexpr std::uint32_t MaxDword = 0xFFFFFFFF;

} // namespace

int MsUntil(TSteadyClock::time_point deadline, TSteadyClock::time_point now) {
    if (deadline <= now)
        return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    // Adding 999 first rounds up: 1200 us gives 2 ms, 2000 us also 2. Truncating would turn the
    // last 900 us into 0 and make a waiting loop spin.
    const auto ms = (us + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::uint64_t WriteTotalMs(const TCommTimeouts& timeouts, std::uint32_t count) {
    // Widened before multiplying, since a 32-bit product could wrap to a short time or to 0, which
    // means no limit.
    return std::uint64_t{timeouts.WriteTotalTimeoutMultiplier} * count +
           timeouts.WriteTotalTimeoutConstant;
}

// Turns the record into flags and end times: multiplier 2, count 8 and constant 50 give a total of
// 66 ms. MaxDword beside a nonzero total sets neither ImmediateRead nor HasInterval, so the total
// alone limits the read.
TReadTimer::TReadTimer(const TCommTimeouts& timeouts, std::uint32_t count) {
    const std::uint64_t totalMs = std::uint64_t{timeouts.ReadTotalTimeoutMultiplier} * count +
                                  timeouts.ReadTotalTimeoutConstant;
    HasTotal = totalMs != 0;
    ImmediateRead = timeouts.ReadIntervalTimeout == MaxDword && !HasTotal;
    HasInterval = timeouts.ReadIntervalTimeout != 0 && timeouts.ReadIntervalTimeout != MaxDword;
    LastByte = TSteadyClock::now();
    TotalDeadline = LastByte + std::chrono::milliseconds(totalMs);
    Interval = std::chrono::milliseconds(timeouts.ReadIntervalTimeout);
}

bool TReadTimer::NextWait(std::uint32_t got, int& waitMs) const {
    if (ImmediateRead) {
        waitMs = 0;
        return true;
    }
    const TSteadyClock::time_point now = TSteadyClock::now();
    waitMs = -1;
    if (HasTotal) {
        if (now >= TotalDeadline)
            return false;
        waitMs = MsUntil(TotalDeadline, now);
    }
    // The gap counts only after a first byte. With 40 ms of the total and 10 ms of the gap left,
    // waitMs becomes 10.
    if (HasInterval && got > 0) {
        const TSteadyClock::time_point gapEnd = LastByte + Interval;
        if (now >= gapEnd)
            return false;
        const int gapMs = MsUntil(gapEnd, now);
        waitMs = waitMs < 0 ? gapMs : std::min(waitMs, gapMs);
    }
    return true;
}

} // namespace Platform
