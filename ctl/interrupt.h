// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stop signal of the loops that run until Ctrl+C (watch, program run):
// the flag a handler sets, its catch, and the wait it ends.
#include <csignal>
#include <cstdint>
#include <functional>

namespace Ctl {

// SIGINT or SIGTERM (a service stopped) while such a loop runs: the reading
// or write under way is finished and recorded first. The signal's number, 0
// before one came.
extern volatile std::sig_atomic_t Interrupted;

// Catches SIGINT and SIGTERM for its lifetime, and puts the previous handlers
// back.
class TInterruptCatch {
public:
    TInterruptCatch();
    ~TInterruptCatch();
    TInterruptCatch(const TInterruptCatch&) = delete;
    TInterruptCatch& operator=(const TInterruptCatch&) = delete;

private:
    using THandler = void (*)(int);
    THandler Previous;
    THandler PreviousTerm;
};

// Sleeps until the moment (Platform::MonotonicMs), in steps short enough for
// Ctrl+C to end the wait; false when it did. between runs at each step (the
// page's writes, which take the bus while it is free).
bool WaitUntil(std::uint64_t due, const std::function<void()>& between = {});

} // namespace Ctl
