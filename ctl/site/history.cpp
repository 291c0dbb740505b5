// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/site/history.h"

#include "platform/filestamp.h"
#include "templog/templog.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Site {

// Answers a chart request from a temperature log: Points finds the cached state of the path, has
// Update feed the parser what the file has gained, then sorts the readings of the span into equal
// time buckets and turns each bucket with readings into a point. The parser and its count of bytes
// read stay in THistory::TFile between requests, and the file's lock is held from the update to
// the last use of the runs. An identity that differs from the stored one, or a size below the
// count, starts the parser afresh.
struct THistory::TFile {
    std::mutex Lock;
    Plot::TTempLogParser Parser{Plot::SystemDateOrder()};
    std::uint64_t Read = 0;   // bytes fed to Parser
    std::uint64_t Volume = 0; // of the file read
    std::uint64_t Index = 0;
};

namespace {

// Feeds the bytes of path that the parser has not had; false when the file
// is not there.
bool Update(const std::string& path, std::uint64_t& read, Plot::TTempLogParser& parser,
            std::uint64_t& volume, std::uint64_t& index, std::int64_t& modifiedMs) {
    // Binary mode keeps the count of bytes read equal to the offset in the file, which the seek
    // below relies on.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // The stamp is taken from the open file, not from its path, so that it describes the same file
    // that is read below even if the path is replaced meanwhile.
    Platform::TFileStamp stamp;
    if (!Platform::StampOf(file, stamp)) {
        std::fclose(file);
        return false;
    }
    // With 1000 bytes read and a file of 400 now, the old offset means nothing: parser and count
    // both go back to zero. The first call for a file with a nonzero identity passes here too,
    // harmlessly.
    if (stamp.Volume != volume || stamp.Index != index || stamp.Size < read) {
        parser.Reset();
        read = 0;
        volume = stamp.Volume;
        index = stamp.Index;
    }
    modifiedMs = stamp.ModifiedMs;
    const std::uint64_t size = stamp.Size;
    if (size > read && std::fseek(file, static_cast<long>(read), SEEK_SET) == 0) {
        parser.Expect(static_cast<std::size_t>(size - read));
        std::vector<char> buffer(1 << 16);
        while (read < size) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
            if (got == 0)
                break;
            parser.Feed(buffer.data(), got);
            // Counts what really arrived, so that after a short read the next request goes on at
            // the right byte.
            read += got;
        }
    }
    std::fclose(file);
    return true;
}

// Count takes in failed readings, Good does not. The infinite start values let the first good
// reading set both Low and High.
struct TBucket {
    std::int64_t FirstMs = 0;
    double Sum = 0;
    std::size_t Good = 0;
    std::size_t Count = 0;
    double Low = std::numeric_limits<double>::infinity();
    double High = -std::numeric_limits<double>::infinity();
    bool GapBefore = false; // the first reading of a run of the log
};

// The log has tenths; the mean of a bucket is given to a hundredth.
double Hundredths(double celsius) {
    return std::round(celsius * 100.0) / 100.0;
}

} // namespace

THistoryPoints THistory::Points(const std::string& path, std::int64_t fromMs, std::int64_t toMs,
                                std::size_t points) {
    THistoryPoints result;
    if (toMs <= fromMs)
        return result;
    points = std::clamp(points, MinPoints, MaxPoints);
    std::shared_ptr<TFile> file;
    {
        // The map's lock covers the lookup only; the shared pointer keeps the entry usable after
        // it. A long first read of one log therefore does not hold up requests for another.
        const std::lock_guard<std::mutex> guard(Lock);
        std::shared_ptr<TFile>& slot = Files[path];
        if (!slot)
            slot = std::make_shared<TFile>();
        file = slot;
    }
    const std::lock_guard<std::mutex> guard(file->Lock);
    std::int64_t modifiedMs = 0;
    if (!Update(path, file->Read, file->Parser, file->Volume, file->Index, modifiedMs))
        return result;
    // A reference into the parser, not a copy: it may be used only while the file's lock is held.
    std::vector<Plot::TRun>& runs = file->Parser.Runs();
    Plot::PlaceRuns(runs, QDateTime::fromMSecsSinceEpoch(modifiedMs));

    std::vector<TBucket> buckets(points);
    const double span = static_cast<double>(toMs - fromMs);
    for (const Plot::TRun& run : runs) {
        // The span is half open: a run that ends exactly at fromMs still counts, one that starts
        // at toMs does not.
        if (run.Size() == 0 || run.EndMs() < fromMs || run.StartMs >= toMs)
            continue;
        // An ordered run is searched; one whose clock went back is read whole.
        const double fromSeconds = static_cast<double>(fromMs - run.StartMs) / 1000.0;
        const std::size_t first = run.Ordered ? run.LowerBound(fromSeconds) : 0;
        bool runStart = true;
        for (std::size_t i = first; i < run.Size(); ++i) {
            const std::int64_t ms = run.MsAt(i);
            if (ms < fromMs)
                continue;
            if (ms >= toMs) {
                if (run.Ordered)
                    break;
                continue;
            }
            // With a span of 1000 ms and 10 points, a reading 250 ms in gives 2.5 and so bucket 2.
            // The cap keeps a rounded quotient from reaching one past the last bucket.
            const auto at = static_cast<std::size_t>(
                std::min<double>(static_cast<double>(ms - fromMs) / span * points, points - 1));
            TBucket& b = buckets[at];
            if (b.Count == 0)
                b.FirstMs = ms;
            // Index 0 is the run's true start; a run that was under way before fromMs gets no gap
            // at the left edge.
            if (runStart && i == 0)
                b.GapBefore = true;
            runStart = false;
            ++b.Count;
            ++result.Readings;
            const float t = run.TemperatureAt(i);
            if (std::isnan(t))
                continue;
            ++b.Good;
            b.Sum += t;
            b.Low = std::min<double>(b.Low, t);
            b.High = std::max<double>(b.High, t);
        }
    }
    const double gap = std::numeric_limits<double>::quiet_NaN();
    const auto add = [&result](std::int64_t ms, double mean, double low, double high) {
        result.Ms.push_back(ms);
        result.Mean.push_back(mean);
        result.Low.push_back(low);
        result.High.push_back(high);
    };
    for (const TBucket& b : buckets) {
        if (b.Count == 0)
            continue;
        // The gap stands 1 ms before the bucket, and not before the first point, where there is no
        // line to break.
        if (b.GapBefore && !result.Ms.empty() && result.Ms.back() < b.FirstMs)
            add(b.FirstMs - 1, gap, gap, gap);
        // Without a good reading the mean would divide by zero and the bounds would still be
        // infinite.
        if (b.Good == 0)
            add(b.FirstMs, gap, gap, gap);
        else
            add(b.FirstMs, Hundredths(b.Sum / static_cast<double>(b.Good)), Hundredths(b.Low),
                Hundredths(b.High));
    }
    return result;
}

} // namespace Site
