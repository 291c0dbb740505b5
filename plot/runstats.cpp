// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/runstats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace Plot {

namespace {

bool ParseNumber(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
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
        first = run.LowerBound((fromMs - startMs) / 1000.0);
        end = run.UpperBound((toMs - startMs) / 1000.0);
    }
    double outside = 0;
    for (std::size_t i = first; i < end; ++i) {
        const double ms = static_cast<double>(run.MsAt(i));
        if (ms < fromMs || ms > toMs)
            continue;
        const qint64 at = run.MsAt(i);
        if (figures.Readings == 0)
            figures.FirstMs = figures.LastMs = at;
        figures.FirstMs = std::min(figures.FirstMs, at);
        figures.LastMs = std::max(figures.LastMs, at);
        ++figures.Readings;
        const float temperature = run.TemperatureAt(i);
        const bool failed = std::isnan(temperature);
        double degrees = 0;
        if (failed) {
            ++figures.Failed;
        } else {
            degrees = Degrees(temperature);
            const bool firstGood = figures.Good() == 1;
            figures.Lowest = firstGood ? degrees : std::min(figures.Lowest, degrees);
            figures.Highest = firstGood ? degrees : std::max(figures.Highest, degrees);
            figures.Sum += degrees;
        }
        if (!band)
            continue;
        // The time this reading stands for: to the next one, within the span.
        double seconds = 0;
        if (i + 1 < size) {
            const double next = std::min(static_cast<double>(run.MsAt(i + 1)), toMs);
            seconds = std::max(0.0, (next - ms) / 1000.0);
        }
        if (!failed && degrees >= band->Low && degrees <= band->High) {
            figures.InBandS += seconds;
            outside = 0;
        } else {
            outside += seconds;
            figures.LongestOutsideS = std::max(figures.LongestOutsideS, outside);
        }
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
    whole.Readings += part.Readings;
    whole.Failed += part.Failed;
    whole.Sum += part.Sum;
    whole.Banded = whole.Banded || part.Banded;
    whole.InBandS += part.InBandS;
    whole.LongestOutsideS = std::max(whole.LongestOutsideS, part.LongestOutsideS);
}

QString DurationText(double seconds) {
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
