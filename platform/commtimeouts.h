// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time-outs of TCommTimeouts counted by hand, for the comm layers that
// wait on a descriptor or a socket themselves (the POSIX devices, the
// network ports) and must end a transfer where Windows would end it. Plain
// clock arithmetic: nothing here waits or knows what is waited on.
#include "commtypes.h"

#include <chrono>
#include <cstdint>

namespace Platform {

using TSteadyClock = std::chrono::steady_clock;

// Milliseconds from now until deadline for a poll, rounded up so that a poll
// never ends just before it; 0 once the deadline has passed, at most INT_MAX.
int MsUntil(TSteadyClock::time_point deadline, TSteadyClock::time_point now);

// The whole time a write of count bytes may take, in ms: 0 for none.
std::uint64_t WriteTotalMs(const TCommTimeouts& timeouts, std::uint32_t count);

// The clock of one read of count bytes, started when it is made: a total
// time for the whole read (multiplier times count plus constant; 0: none)
// and, once bytes have come, a longest gap after the last of them
// (ReadIntervalTimeout; 0: none). An interval of MAXDWORD with no total
// means: return at once with what is there.
class TReadTimer {
public:
    TReadTimer(const TCommTimeouts& timeouts, std::uint32_t count);

    // The read takes what is there and returns without waiting.
    bool Immediate() const { return ImmediateRead; }
    // Bytes have just come: the gap is counted again from now.
    void BytesCame() { LastByte = TSteadyClock::now(); }
    // How long the next wait for bytes may last once got bytes have come:
    // false when the total time or the gap has run out (the read ends short);
    // otherwise waitMs is 0 for an immediate read, -1 when no time-out is in
    // force, or the ms until the nearer of the two ends.
    bool NextWait(std::uint32_t got, int& waitMs) const;

private:
    bool ImmediateRead;
    bool HasTotal;
    bool HasInterval;
    TSteadyClock::time_point TotalDeadline;
    std::chrono::milliseconds Interval;
    TSteadyClock::time_point LastByte;
};

} // namespace Platform
