// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings of temp.log as CSV: "run,time,seconds,temperature_c", one row
// per reading, time as ISO 8601 local time, "." decimals, an empty
// temperature for a failed reading. QtCore only.
#include "templog/templog.h"

#include <QString>

#include <vector>

namespace Plot {

// run: -1 for every run, else the index of one. False when the file cannot
// be written; error then says why, in English (the command line's language).
bool ExportCsv(const std::vector<TRun>& runs, int run, const QString& path, QString& error);

} // namespace Plot
