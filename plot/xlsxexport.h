// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings as an Excel workbook (libxlsxwriter): a sheet per run, its
// times as date-times and its temperatures as numbers (a failed reading an
// empty cell; a run longer than a sheet's 1,048,575 rows goes on in the
// next sheet), with the set temperature and segment where the log has
// them; and a sheet "Liczby" with the figures of each run and of all of
// them. QtCore only.
#include "plot/csvexport.h"
#include "plot/runstats.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace Plot {

// The readings of runs from fromMs to toMs (both within), written to path
// as WriteExport writes (the workbook is made in a temporary folder first,
// row by row, and handed over without a copy in memory). False when it
// cannot be made or written; error then says why, in English.
bool ExportXlsx(const std::vector<TCsvRun>& runs, double fromMs, double toMs,
                const std::optional<TBand>& band, bool withExtras, const QString& path,
                QString& error);

} // namespace Plot
