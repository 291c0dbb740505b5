// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/interrupt.h"

#include "platform/sleep.h"

#include <algorithm>

namespace Ctl {

// Ties a signal to the end of a wait: while a TInterruptCatch lives, its handler stores the
// signal's number here, and WaitUntil looks at it before each step.
volatile std::sig_atomic_t Interrupted = 0;

namespace {

// The signal's number: who stopped the loop can be told.
extern "C" void OnInterrupt(int signal) {
    Interrupted = signal;
}

} // namespace

TInterruptCatch::TInterruptCatch() {
    // Cleared first, so that a signal from an earlier loop does not end this one.
    Interrupted = 0;
    Previous = std::signal(SIGINT, OnInterrupt);
    PreviousTerm = std::signal(SIGTERM, OnInterrupt);
}
TInterruptCatch::~TInterruptCatch() {
    std::signal(SIGINT, Previous == SIG_ERR ? SIG_DFL : Previous);
    std::signal(SIGTERM, PreviousTerm == SIG_ERR ? SIG_DFL : PreviousTerm);
}

bool WaitUntil(std::uint64_t due, const std::function<void()>& between) {
    constexpr std::uint64_t StepMs = 100;
    for (;;) {
        if (Interrupted)
            return false;
        if (between)
            between();
        // Read after between, whose time thus shortens the sleep. If 250 ms remain, the steps are
        // 100, 100 and 50.
        const std::uint64_t now = Platform::MonotonicMs();
        if (now >= due)
            return true;
        Platform::Sleep(static_cast<std::uint32_t>(std::min(StepMs, due - now)));
    }
}

} // namespace Ctl
