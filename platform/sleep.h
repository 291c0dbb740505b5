// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way this program waits for time to pass, and the monotonic clock
// that schedules depend on. Tests may put a faster clock in place of both.
#include <cstdint>

namespace Platform {

using TSleepFn = void (*)(std::uint32_t ms);

// Blocks the calling thread for ms milliseconds (or what the replacement does).
void Sleep(std::uint32_t ms);
// Replaces the sleep for every thread; nullptr restores the real one.
void SetSleep(TSleepFn fn);
// The real sleep, for replacements that want to wait after all.
void RealSleep(std::uint32_t ms);
// The replacement in force, nullptr when the real sleep is: a replacement that
// wraps another one reads it here to chain to it.
TSleepFn CurrentSleep();

using TClockFn = std::uint64_t (*)();

// Milliseconds on a clock that only moves forward, whatever is done to the
// calendar clock; its zero point is arbitrary. Any thread.
std::uint64_t MonotonicMs();
// Replaces the monotonic clock for every thread; nullptr restores the real
// one. A replacement that advances with a replaced Sleep keeps schedules
// right on a virtual clock.
void SetMonotonicClock(TClockFn fn);

} // namespace Platform
