// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sleep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Platform {

namespace {
// Sleeps and tells the time through two function pointers that can be swapped while other threads
// use them; where one is null, the standard library's sleep or steady clock serves. A swap counts
// from the next call on and leaves a sleep already under way alone.
std::atomic<TSleepFn> InstalledSleep{nullptr};
std::atomic<TClockFn> InstalledClock{nullptr};
} // namespace

void RealSleep(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Sleep(std::uint32_t ms) {
    // Loaded once, so that the null test and the call use the same pointer even if SetSleep runs
    // in between.
    TSleepFn fn = InstalledSleep.load(std::memory_order_acquire);
    (fn ? fn : RealSleep)(ms);
}

void SetSleep(TSleepFn fn) {
    InstalledSleep.store(fn, std::memory_order_release);
}

TSleepFn CurrentSleep() {
    return InstalledSleep.load(std::memory_order_acquire);
}

std::uint64_t MonotonicMs() {
    if (TClockFn fn = InstalledClock.load(std::memory_order_acquire))
        return fn();
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SetMonotonicClock(TClockFn fn) {
    InstalledClock.store(fn, std::memory_order_release);
}

} // namespace Platform
