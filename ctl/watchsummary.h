// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the watch tells at its end: the bus's counts, each controller's
// failed readings and each file's lost ones, and the exit code they make.
#include "ctl/station.h"
#include "platform/netcomm.h"

#include <deque>
#include <iosfwd>
#include <string>
#include <utility>

namespace Ctl {

class TProgramWatch;

// The bus's counters of one watch, told at the end.
struct TBusCounts {
    long long Transactions = 0;
    long long BadReplies = 0;
    long long ShortReplies = 0;
    long long PortErrors = 0;
    long long Reconnects = 0;
    // A network port's drops are counted for the whole program: this watch's
    // are those since its start.
    Platform::TNetDrops DropsAtStart = Platform::NetworkDrops();
    bool HadPortError = false;
    std::string FirstPortError;
};

// The counts on err (the programs' first, when there are any), and the exit
// code with what it means in one line. several: each controller's line
// names its address; csvLost: the lines the CSV file at csvPath missed.
std::pair<int, std::string> WatchSummary(std::ostream& err, const std::string& port,
                                         const TBusCounts& bus, const TProgramWatch* programs,
                                         const std::deque<TStation>& stations, bool several,
                                         long long csvLost, const std::string& csvPath);

} // namespace Ctl
