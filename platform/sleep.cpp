#include "sleep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Platform {

namespace {
std::atomic<TSleepFn> InstalledSleep{nullptr};
}

void RealSleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Sleep(std::uint32_t ms) {
    TSleepFn fn = InstalledSleep.load(std::memory_order_acquire);
    (fn ? fn : RealSleep)(ms);
}

void SetSleep(TSleepFn fn) { InstalledSleep.store(fn, std::memory_order_release); }

TSleepFn CurrentSleep() { return InstalledSleep.load(std::memory_order_acquire); }

} // namespace Platform
