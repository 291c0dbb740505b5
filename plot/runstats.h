// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The figures of a run over a span of time: its first and last reading,
// how many readings and failed ones, the lowest, highest and mean
// temperature, and against a band of temperatures the time within it and
// the longest time outside it. QtCore only; the window, the printed page and
// hv5plot --stats show the same figures.
//
// Time is counted by readings: each reading stands for the time from it to
// the next reading of its run, cut at the span's end; the last reading of a
// run stands for no time. A failed reading's time counts as outside the
// band (nothing shows that the temperature was within it). The mean is that
// of the good readings, each counted once.
#include "templog/templog.h"

#include <QString>

#include <cstddef>
#include <limits>
#include <optional>

namespace Plot {

// Temperatures from Low to High, both within.
struct TBand {
    double Low = 0;
    double High = 0;
};
// "LOW:HIGH" ("." decimals, Low <= High); nothing when text is none.
std::optional<TBand> ParseBand(const QString& text);

struct TFigures {
    // Of the readings counted, failed ones included; valid when Readings > 0.
    qint64 FirstMs = 0;
    qint64 LastMs = 0;
    std::size_t Readings = 0;
    std::size_t Failed = 0;
    // Of the good readings; valid when Good() > 0.
    double Lowest = 0;
    double Highest = 0;
    double Sum = 0;
    // Seconds; counted when a band was given.
    bool Banded = false;
    double InBandS = 0;
    double LongestOutsideS = 0;

    std::size_t Good() const { return Readings - Failed; }
    double Mean() const { return Good() > 0 ? Sum / static_cast<double>(Good()) : 0.0; }
};

// The figures of the readings of run from fromMs to toMs (both within).
TFigures RunFigures(const TRun& run, const std::optional<TBand>& band,
                    double fromMs = -std::numeric_limits<double>::infinity(),
                    double toMs = std::numeric_limits<double>::infinity());
// Adds part's figures to whole's: the longest time outside is the longest
// of either (runs are apart in time or side by side, never one stretch).
void AddFigures(TFigures& whole, const TFigures& part);

// A span of seconds as "5 s", "12 min 05 s", "3 h 02 min", "2 d 04 h 10 min".
QString DurationText(double seconds);

} // namespace Plot
