// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/watchsummary.h"

#include "ctl/ctl.h"
#include "ctl/programwatch.h"

#include <cstdint>
#include <ostream>

namespace Ctl {

// Writes the closing counts of a watch to err and returns the exit code with its reason in one
// line. The totals over all stations are gathered first, since both the failure text and the CSV's
// loss line need them. Only one outcome is returned, by rank: a port error, then readings missing
// from a file, then failed readings, then success. The port error returns before the files' losses
// are looked at.
std::pair<int, std::string> WatchSummary(std::ostream& err, const std::string& port,
                                         const TBusCounts& bus, const TProgramWatch* programs,
                                         const std::deque<TStation>& stations, bool several,
                                         long long csvLost, const std::string& csvPath) {
    if (programs)
        programs->Summary(err);
    const long long transactions = bus.Transactions + (programs ? programs->Transactions() : 0);
    err << "hv5ctl: " << transactions << " transactions, " << bus.BadReplies
        << " replies failed a check, " << bus.ShortReplies << " short replies, " << bus.PortErrors
        << " port errors, " << bus.Reconnects << " reconnects";
    const Platform::TNetDrops drops = Platform::NetworkDrops();
    // The counters run on across watches, so the value at the start is taken off: 120 now and 100
    // then prints 20. DropsAtStart is read when TBusCounts is constructed, which therefore has to
    // happen as the watch begins.
    const std::uint64_t overflow = drops.OverflowBytes - bus.DropsAtStart.OverflowBytes;
    const std::uint64_t stale = drops.StaleReplies - bus.DropsAtStart.StaleReplies;
    if (overflow > 0 || stale > 0)
        err << ", " << overflow << " bytes dropped beyond a reply's length, " << stale
            << " stale replies dropped";
    err << '\n';
    long long readings = 0;
    long long failed = 0;
    for (const TStation& station : stations) {
        readings += station.Readings;
        failed += station.Failed;
        const std::string who =
            several ? "address " + std::to_string(station.Address) + ": " : std::string();
        if (station.Failed > 0)
            err << "hv5ctl: " << who << station.Failed << " of " << station.Readings
                << " readings failed\n";
    }
    const std::string failedText =
        std::to_string(failed) + " of " + std::to_string(readings) + " readings failed";
    if (bus.HadPortError)
        return {ExitPort, "port " + port + ": " + bus.FirstPortError + "; " + failedText};
    const auto notIn = [](long long lost, long long of, const std::string& file) {
        return std::to_string(lost) + " of " + std::to_string(of) + " readings are not in " + file;
    };
    // Each loss is printed, but only the first becomes the returned reason; logs come before the
    // CSV file.
    std::string firstLoss;
    for (const TStation& station : stations) {
        if (station.Lost == 0)
            continue;
        const std::string loss = notIn(station.Lost, station.Readings, station.LogPath);
        err << "hv5ctl: " << loss << '\n';
        if (firstLoss.empty())
            firstLoss = loss;
    }
    if (csvLost > 0) {
        // The CSV file is shared, so its loss is set against the readings of all stations: with 50
        // and 30 readings, 2 lost lines read "2 of 80".
        const std::string loss = notIn(csvLost, readings, csvPath);
        err << "hv5ctl: " << loss << '\n';
        if (firstLoss.empty())
            firstLoss = loss;
    }
    if (!firstLoss.empty())
        return {ExitUsage, firstLoss};
    if (failed > 0)
        return {ExitController, failedText};
    return {ExitDone, {}};
}

} // namespace Ctl
