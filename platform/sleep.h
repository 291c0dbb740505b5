#pragma once
// The one way this program waits for time to pass. Tests may put a faster
// clock in its place.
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

} // namespace Platform
