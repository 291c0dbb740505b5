// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/runstats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace Plot {

namespace {

// Reads a band from text, reduces a run to its figures over a span of time, merges such figures
// and words a duration. RunFigures first settles the range of indexes to read, then goes through
// it in one of two loops: a short one for an ordered run without a band, and a general one that
// also drops readings outside the span and adds up time in and out of the band. Both keep whole
// tenths as integers apart from the odd readings in degrees, and the two sets are joined only at
// the end.
bool ParseNumber(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    // from_chars ignores the locale and takes no leading blank or plus sign. Text left over, as in
    // "24.9x", fails on the ptr check, and "inf" or "nan", which it does read, on isfinite.
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// The reading as its text gave it: a float's 24.9 is 24.899999..., which a
// band from 24.9 must still hold.
double Degrees(float temperature) {
    return std::round(static_cast<double>(temperature) * 1000.0) / 1000.0;
}

} // namespace

std::optional<TBand> ParseBand(const QString& text) {
    // Only the outer blanks go: "20: 25" is refused, since its second part starts with one. So is
    // "20:25:30", whose second part "25:30" is not read to its end.
    const std::string bytes = text.trimmed().toStdString();
    const std::size_t colon = bytes.find(':');
    TBand band;
    if (colon == std::string::npos || !ParseNumber(bytes.substr(0, colon), band.Low) ||
        !ParseNumber(bytes.substr(colon + 1), band.High) || band.Low > band.High)
        return std::nullopt;
    return band;
}

TFigures RunFigures(const TRun& run, const std::optional<TBand>& band, double fromMs, double toMs) {
    TFigures figures;
    figures.Banded = band.has_value();
    const std::size_t size = run.Size();
    const double startMs = static_cast<double>(run.StartMs);
    std::size_t first = 0;
    std::size_t end = size;
    if (run.Ordered && size > 0) {
        // Both limits become seconds from the run's start; the infinite defaults stay infinite. A
        // run out of order keeps the full range and has each moment tested in the loop below.
        first = run.LowerBound((fromMs - startMs) / 1000.0);
        end = run.UpperBound((toMs - startMs) / 1000.0);
    }
    // A year is millions of readings: they are counted in tenths, as the
    // run keeps them, and only the odd ones (more decimals) as floats.
    // t tenths lie within the band when lowTenths <= t <= highTenths.
    const double lowTenths = band ? std::ceil(band->Low * 10.0 - 1e-6) : 0.0;
    // The 1e-6 absorbs the error of the multiplication, so that a limit on a whole tenth still
    // includes it. A band from 20.05 to 20.25 gives 201 and 202: of the whole tenths, 20.1 and
    // 20.2 are within.
    const double highTenths = band ? std::floor(band->High * 10.0 + 1e-6) : 0.0;
    const double toSeconds = (toMs - startMs) / 1000.0;
    std::int64_t sumTenths = 0;
    double oddSum = 0;
    // Starting with lowest above highest marks that no whole tenths were seen; the end of the
    // function tests for that.
    int lowest = INT16_MAX;
    int highest = INT16_MIN;
    double oddLowest = std::numeric_limits<double>::infinity();
    double oddHighest = -std::numeric_limits<double>::infinity();
    std::int64_t firstSeconds = 0;
    std::int64_t lastSeconds = 0;
    double outside = 0;
    if (run.Ordered && !band) {
        // The window's usual case, over a year each time the view moves: the
        // readings alone, in one tight pass.
        const std::int16_t* tenths = run.Tenths.data();
        for (std::size_t i = first; i < end; ++i) {
            const std::int16_t t = tenths[i];
            // Relies on both marker values lying below every real reading, so that one comparison
            // settles the common case.
            if (t > TRun::OddTenths) {
                lowest = std::min<int>(lowest, t);
                highest = std::max<int>(highest, t);
                sumTenths += t;
            } else if (t == TRun::FailedTenths) {
                ++figures.Failed;
            } else {
                const double degrees = Degrees(run.TemperatureAt(i));
                oddLowest = std::min(oddLowest, degrees);
                oddHighest = std::max(oddHighest, degrees);
                oddSum += degrees;
            }
        }
        if (first < end) {
            figures.Readings = end - first;
            firstSeconds = run.BaseSeconds + run.OffsetAt(first);
            lastSeconds = run.BaseSeconds + run.OffsetAt(end - 1);
        }
        // Leaves nothing for the general loop, which would count these readings again.
        first = end;
    }
    for (std::size_t i = first; i < end; ++i) {
        const std::int64_t seconds = run.BaseSeconds + run.OffsetAt(i);
        if (!run.Ordered) {
            const double ms = startMs + static_cast<double>(seconds) * 1000.0;
            if (ms < fromMs || ms > toMs)
                continue;
        }
        // The first reading counted sets both moments; their starting zeros would otherwise win
        // the min or the max.
        if (figures.Readings == 0)
            firstSeconds = lastSeconds = seconds;
        firstSeconds = std::min(firstSeconds, seconds);
        lastSeconds = std::max(lastSeconds, seconds);
        ++figures.Readings;
        const std::int16_t tenths = run.Tenths[i];
        bool within = false;
        if (tenths == TRun::FailedTenths) {
            ++figures.Failed;
        } else if (tenths == TRun::OddTenths) {
            const double degrees = Degrees(run.TemperatureAt(i));
            oddLowest = std::min(oddLowest, degrees);
            oddHighest = std::max(oddHighest, degrees);
            oddSum += degrees;
            within = band && degrees >= band->Low && degrees <= band->High;
        } else {
            lowest = std::min<int>(lowest, tenths);
            highest = std::max<int>(highest, tenths);
            sumTenths += tenths;
            within = band && tenths >= lowTenths && tenths <= highTenths;
        }
        if (!band)
            continue;
        // The time this reading stands for: to the next one, within the span.
        double span = 0;
        // Tested against size, not end: the last reading in the span still counts up to the span's
        // end. With readings at 0 and 60 s and an end at 40 s, the first stands for 40 s. The max
        // gives 0 where the clock was set back and the next reading is earlier.
        if (i + 1 < size) {
            const double next = static_cast<double>(run.BaseSeconds + run.OffsetAt(i + 1));
            span = std::max(0.0, std::min(next, toSeconds) - static_cast<double>(seconds));
        }
        if (within) {
            figures.InBandS += span;
            outside = 0;
        } else {
            // The stretch grows over neighbouring readings until one within resets it: 10 s and 20
            // s outside, one within, then 15 s outside make the longest 30 s.
            outside += span;
            figures.LongestOutsideS = std::max(figures.LongestOutsideS, outside);
        }
    }
    if (figures.Readings > 0) {
        figures.FirstMs = run.StartMs + firstSeconds * 1000;
        figures.LastMs = run.StartMs + lastSeconds * 1000;
    }
    if (figures.Good() > 0) {
        // Without whole tenths, the starting value of lowest must not count as a temperature, so
        // the odd one takes its place. Without odd ones, their infinity loses the comparison.
        figures.Lowest = std::min(lowest <= highest ? lowest / 10.0 : oddLowest, oddLowest);
        figures.Highest = std::max(lowest <= highest ? highest / 10.0 : oddHighest, oddHighest);
        figures.Sum = static_cast<double>(sumTenths) / 10.0 + oddSum;
    }
    return figures;
}

void AddFigures(TFigures& whole, const TFigures& part) {
    if (part.Readings > 0) {
        whole.FirstMs = whole.Readings > 0 ? std::min(whole.FirstMs, part.FirstMs) : part.FirstMs;
        whole.LastMs = whole.Readings > 0 ? std::max(whole.LastMs, part.LastMs) : part.LastMs;
    }
    if (part.Good() > 0) {
        whole.Lowest = whole.Good() > 0 ? std::min(whole.Lowest, part.Lowest) : part.Lowest;
        whole.Highest = whole.Good() > 0 ? std::max(whole.Highest, part.Highest) : part.Highest;
    }
    // The counts are added only after the comparisons above, which use whole's old counts to tell
    // whether it holds valid moments and temperatures yet.
    whole.Readings += part.Readings;
    whole.Failed += part.Failed;
    whole.Sum += part.Sum;
    whole.Banded = whole.Banded || part.Banded;
    whole.InBandS += part.InBandS;
    whole.LongestOutsideS = std::max(whole.LongestOutsideS, part.LongestOutsideS);
}

QString DurationText(double seconds) {
    // Rounded before it is split, so 59.6 gives "1 min 00 s" and not 60 seconds. A negative span
    // becomes 0.
    const long long total = std::llround(std::max(0.0, seconds));
    const long long days = total / 86400;
    const long long hours = total / 3600 % 24;
    const long long minutes = total / 60 % 60;
    const long long secs = total % 60;
    const auto two = [](long long n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); };
    if (days > 0)
        return QStringLiteral("%1 d %2 h %3 min").arg(days).arg(two(hours), two(minutes));
    if (hours > 0)
        return QStringLiteral("%1 h %2 min %3 s").arg(hours).arg(two(minutes), two(secs));
    if (minutes > 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(two(secs));
    return QStringLiteral("%1 s").arg(secs);
}

} // namespace Plot
