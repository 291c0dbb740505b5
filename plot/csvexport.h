// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings of temp.log as CSV: "run,time,seconds,temperature_c", one row
// per reading, time as ISO 8601 local time with its offset from UTC
// (2026-12-24T23:02:17+01:00), "." decimals, an empty temperature for a
// failed reading; and how every export of hv5plot reaches its file. QtCore
// only.
#include "templog/templog.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace Plot {

// run: -1 for every run, else the index of one.
QByteArray CsvText(const std::vector<TRun>& runs, int run);
// CsvText written as WriteExport writes. False when it cannot be written;
// error then says why, in English (the command line's language).
bool ExportCsv(const std::vector<TRun>& runs, int run, const QString& path, QString& error);

// Whether an export's name stands for standard output: "-", or "-." and a
// format's ending ("-.csv"); a file of that name is written as ./-.csv.
bool IsStandardOutput(const QString& path);
// Writes bytes to standard output for such a name; else replaces the file
// whole through Platform::ReplaceFile (a directory, device, FIFO or socket
// is refused, a symbolic link followed, a failure leaves the old file). False
// when it cannot be written; error then says why, in English, starting with
// "cannot write ".
bool WriteExport(const QString& path, const QByteArray& bytes, QString& error);

} // namespace Plot
