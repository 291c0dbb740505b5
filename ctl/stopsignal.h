// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ctrl+C (SIGINT) and SIGTERM held back while a sequence of writes runs, so
// that the sequence can end at a point where the controller holds whole
// values, instead of the program ending between two cells of one value.

namespace Ctl {

// Catches SIGINT and SIGTERM for its lifetime and puts the previous handlers
// back when it ends; a signal caught meanwhile is not passed on. One at a
// time, on the thread that runs the command.
class TStopSignals {
public:
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // The first signal caught since construction, or 0.
    int Caught() const;
    // "Ctrl+C (SIGINT)", "SIGTERM".
    static const char* Name(int signal);

private:
    using THandler = void (*)(int);
    THandler PreviousInt;
    THandler PreviousTerm;
};

} // namespace Ctl
