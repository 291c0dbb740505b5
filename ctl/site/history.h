// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart's past, read from the watch's own temp.log files through the
// project's reader (templog/templog.h): a file is read whole once and then
// only its new bytes, so that a request for the last hour of a year's log
// reads no more than what was appended since the request before. A file
// that was replaced or cut short is read again from its start.
//
// Thread safety: every member may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Site {

// The readings of [FromMs, ToMs) in at most Points buckets of equal time:
// for each bucket with a reading, the time of its first reading, the mean,
// the lowest and the highest temperature (NaN for a bucket whose readings
// all failed, which the chart draws as a gap). A gap (a NaN point) also
// stands between two runs of the log, where the watch was not running.
struct THistoryPoints {
    std::vector<std::int64_t> Ms;
    std::vector<double> Mean;
    std::vector<double> Low;
    std::vector<double> High;
    std::size_t Readings = 0; // in the span, failed ones included
};

class THistory {
public:
    // Bounds of a request's points.
    static constexpr std::size_t MinPoints = 10;
    static constexpr std::size_t MaxPoints = 5000;

    // The points of the file at path; none when it does not exist. points
    // is clamped to [MinPoints, MaxPoints]; toMs must be above fromMs.
    THistoryPoints Points(const std::string& path, std::int64_t fromMs, std::int64_t toMs,
                          std::size_t points);

private:
    struct TFile;
    std::mutex Lock; // guards Files; each file has its own lock for its reads
    std::map<std::string, std::shared_ptr<TFile>> Files;
};

} // namespace Site
