// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the chart window tells of temp.log's runs, without a window: which
// runs the picker lists and under what title, the time the runs shown cover,
// and the Polish counts of the status bar. Numbers in the user's locale.
#include "templog/templog.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace Plot {

// A run is listed when it has a reading or a header of its own.
bool RunListed(const TRun& run);
// "3. 22.12.2026 14:03:21", "4. ok. ..." where the start was inferred.
QString RunTitle(std::size_t index, const TRun& run);
// The first and last moment (ms since the epoch) of the runs with readings:
// all of them when shown < 0, else run number shown only. False if none.
bool DataSpan(const std::vector<TRun>& runs, int shown, double& fromMs, double& toMs);

// Polish numerals: 1 odczyt, 2 odczyty, 5 odczytów, 22 odczyty, 12 odczytów;
// the number grouped as the user's locale groups it.
QString Counted(std::size_t n, const char* one, const char* few, const char* many);
// "Pominięto 1 wiersz", "... 3 wiersze", "... 5 wierszy".
QString SkippedText(std::size_t lines);
// A moment in local time, in a QDateTime format.
QString MomentText(qint64 ms, const char* format);
// A temperature with one decimal, in the user's locale.
QString TemperatureText(double degrees);

} // namespace Plot
