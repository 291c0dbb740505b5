// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings of temp.log as CSV: "run,time,seconds,temperature_c", one row
// per reading (and setpoint_c and segment where the log has them), and how
// every export of hv5plot reaches its file. QtCore only.
//
// Two styles. The plain one, for scripts: "," between fields, "." decimals,
// time as ISO 8601 local time with its offset from UTC
// (2026-12-24T23:02:17+01:00). The Polish one, for a spreadsheet under a
// Polish locale: UTF-8 with a byte-order mark, ";" between fields, ","
// decimals, local time without offset (2026-12-24 23:02:17), which Excel and
// LibreOffice take as a date. A failed reading has an empty temperature.
#include "platform/replacefile.h"
#include "plot/ctlcsv.h"
#include "templog/templog.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace Plot {

enum class TCsvStyle { Plain, Polish };
// "plain" (or "c") and "pl"; nothing for another name.
std::optional<TCsvStyle> CsvStyleNamed(const QString& name);
// The style of the window's exports: Polish under a Polish locale (QLocale).
TCsvStyle WindowCsvStyle();

// One run to write: its number in the file (1-based), and what the log has
// besides its readings.
struct TCsvRun {
    std::size_t Number = 0;
    const TRun* Run = nullptr;
    const TRunExtras* Extras = nullptr;
    // Written in a first column "file" when withFile.
    QString File;
};
// The readings of runs from fromMs to toMs (both within); setpoint_c and
// segment columns when withExtras.
QByteArray CsvRows(const std::vector<TCsvRun>& runs, TCsvStyle style, double fromMs, double toMs,
                   bool withFile, bool withExtras);
// The same text handed to write in pieces of about 1 MiB (a year's CSV is
// never whole in memory); false when write returned false.
bool WriteCsvRows(const std::vector<TCsvRun>& runs, TCsvStyle style, double fromMs, double toMs,
                  bool withFile, bool withExtras, const Platform::TPieceWriter& write);
// A moment as the plain style writes it: 2026-12-24T23:02:17+01:00.
QByteArray IsoLocalText(qint64 ms);

// run: -1 for every run, else the index of one; extras: one per run, or
// null.
QByteArray CsvText(const std::vector<TRun>& runs, int run, TCsvStyle style = TCsvStyle::Plain,
                   double fromMs = -std::numeric_limits<double>::infinity(),
                   double toMs = std::numeric_limits<double>::infinity(),
                   const std::vector<TRunExtras>* extras = nullptr);
// The runs CsvText writes, as TCsvRun entries.
std::vector<TCsvRun> CsvRunsOf(const std::vector<TRun>& runs, int run,
                               const std::vector<TRunExtras>* extras);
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
// The same for content made as it is written (Platform::ReplaceFileWith):
// produce hands each piece to the writer. When produce gives up on its own,
// error is left to it.
bool WriteExportWith(const QString& path,
                     const std::function<bool(const Platform::TPieceWriter&)>& produce,
                     QString& error);

} // namespace Plot
