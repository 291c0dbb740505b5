// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/stopsignal.h"

#include <csignal>

namespace Ctl {

namespace {

// Turns SIGINT and SIGTERM into a number in one process-wide flag, which Caught() reads.
volatile std::sig_atomic_t CaughtSignal = 0;

extern "C" void OnStopSignal(int signal) {
    if (CaughtSignal == 0)
        CaughtSignal = signal;
}

} // namespace

TStopSignals::TStopSignals() {
    // Cleared before the handlers go in, so that no signal they catch is wiped out.
    CaughtSignal = 0;
    PreviousInt = std::signal(SIGINT, OnStopSignal);
    PreviousTerm = std::signal(SIGTERM, OnStopSignal);
}

TStopSignals::~TStopSignals() {
    // SIG_ERR is no handler that could be put back, so the default action takes its place.
    std::signal(SIGTERM, PreviousTerm == SIG_ERR ? SIG_DFL : PreviousTerm);
    std::signal(SIGINT, PreviousInt == SIG_ERR ? SIG_DFL : PreviousInt);
}

int TStopSignals::Caught() const {
    return CaughtSignal;
}

const char* TStopSignals::Name(int signal) {
    return signal == SIGINT ? "Ctrl+C (SIGINT)" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

} // namespace Ctl
