// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/xlsxexport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

namespace Plot {

namespace {

// Rows of a sheet: the header and the readings below it.
constexpr lxw_row_t SheetRows = 1'048'576;
// A double, so that the division in At keeps the time of day as a fraction.
constexpr double DayMs = 86'400'000.0;
// Excel's day 0 of date-times, counted from the Unix epoch.
constexpr double EpochDays = 25'569.0;

// Local time as Excel's date-time number (days since 1899-12-30). The
// offset from UTC is taken anew only in another hour: summer time changes
// on the hour.
class TLocalDays {
public:
    double At(qint64 ms) {
        const qint64 hour = ms / 3'600'000;
        if (hour != Hour) {
            Hour = hour;
            OffsetMs = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc() * 1000LL;
        }
        // With an offset of one hour, noon UTC on 1970-01-01 is 46,800,000 ms of local time, which
        // gives about 25569.5417, shown as 13:00.
        return static_cast<double>(ms + OffsetMs) / DayMs + EpochDays;
    }

private:
    // The hour last looked up and its offset. Readings mostly follow each other within an hour, so
    // few of them need a time zone lookup.
    qint64 Hour = -1;
    qint64 OffsetMs = 0;
};

} // namespace

// Builds the whole workbook in a temporary folder: the sheets of readings run by run, then the
// sheet of figures. Only when it has been closed without error is it copied to target, so a
// failure while making it comes before anything is written there. Each return of false before the
// copy sets error first.
bool ExportXlsx(const std::vector<TCsvRun>& runs, double fromMs, double toMs,
                const std::optional<TBand>& band, bool withExtras, const QString& target,
                QString& error) {
    // Removes the folder and the workbook in it on every return. It is declared first, so it goes
    // last, after the file read from it below is closed.
    QTemporaryDir work;
    if (!work.isValid()) {
        error = QStringLiteral("cannot make a temporary folder for the workbook");
        return false;
    }
    const std::string path =
        QFile::encodeName(work.filePath(QStringLiteral("out.xlsx"))).toStdString();
    std::string tmpdir = QFile::encodeName(work.path()).toStdString();
    lxw_workbook_options options{};
    // Row by row to the temporary folder: a year of readings stays out of
    // memory.
    options.constant_memory = LXW_TRUE;
    // The options hold a bare pointer into this string, so tmpdir must live unchanged until the
    // workbook is closed.
    options.tmpdir = tmpdir.data();
    // Lifts the 4 GB limits of the plain zip format, which an .xlsx file is.
    options.use_zip64 = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (book == nullptr) {
        error = QStringLiteral("cannot make the workbook");
        return false;
    }
    // The formats belong to the workbook and are freed with it; nothing here releases them.
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* moment = workbook_add_format(book);
    format_set_num_format(moment, "yyyy-mm-dd hh:mm:ss");
    lxw_format* tenths = workbook_add_format(book);
    format_set_num_format(tenths, "0.0");
    lxw_format* hundredths = workbook_add_format(book);
    format_set_num_format(hundredths, "0.00");

    TLocalDays days;
    TFigures whole;
    // Set here so that the total row has its band cells even when there are no runs to add.
    whole.Banded = band.has_value();
    std::vector<TFigures> figures;
    for (const TCsvRun& entry : runs) {
        const TRun& run = *entry.Run;
        // One entry per run, in the order of runs: the figures sheet below pairs the two by index.
        figures.push_back(RunFigures(run, band, fromMs, toMs));
        AddFigures(whole, figures.back());
        lxw_worksheet* sheet = nullptr;
        // Starting at the limit means that no sheet is open yet. The first reading within the span
        // opens one, so a run with none in it gets no sheet, only its row of figures.
        lxw_row_t row = SheetRows;
        int part = 0;
        const std::string name = "Przebieg " + std::to_string(entry.Number);
        // Null when extras are not wanted or this run has none. In the second case the two columns
        // keep their headings and stay empty.
        const TRunExtras* extras = withExtras ? entry.Extras : nullptr;
        for (std::size_t i = 0; i < run.Size(); ++i) {
            const qint64 ms = run.MsAt(i);
            // Every reading is tested rather than stopping at the first one past toMs, since a run
            // may be out of order.
            if (static_cast<double>(ms) < fromMs || static_cast<double>(ms) > toMs)
                continue;
            // Row 0 is the header, so a sheet takes 1,048,575 readings. A run of 2,000,000 in the
            // span goes on in a second sheet, whose name ends in " (2)".
            if (row == SheetRows) {
                ++part;
                const std::string title =
                    part == 1 ? name : name + " (" + std::to_string(part) + ")";
                sheet = workbook_add_worksheet(book, title.c_str());
                if (sheet == nullptr)
                    break;
                worksheet_set_column(sheet, 0, 0, 20, nullptr);
                worksheet_set_column(sheet, 1, 4, 14, nullptr);
                worksheet_write_string(sheet, 0, 0, "Czas", bold);
                worksheet_write_string(sheet, 0, 1, "Sekundy", bold);
                worksheet_write_string(sheet, 0, 2, "Temperatura [st C]", bold);
                if (withExtras) {
                    worksheet_write_string(sheet, 0, 3, "Temperatura zadana [st C]", bold);
                    worksheet_write_string(sheet, 0, 4, "Odcinek", bold);
                }
                worksheet_freeze_panes(sheet, 1, 0);
                row = 1;
            }
            // In constant memory mode a row is written out once a later one is begun and cannot be
            // changed after that. Cells must therefore be written row by row downwards, all of a
            // row before the next.
            worksheet_write_number(sheet, row, 0, days.At(ms), moment);
            worksheet_write_number(sheet, row, 1, run.SecondsAt(i), nullptr);
            const float temperature = run.TemperatureAt(i);
            // A failed reading keeps its row and its moment, but its temperature cell stays empty.
            // Rounding to three decimals turns the float's 24.899999... back into 24.9.
            if (!std::isnan(temperature))
                worksheet_write_number(sheet, row, 2,
                                       std::round(static_cast<double>(temperature) * 1000) / 1000,
                                       tenths);
            if (extras != nullptr) {
                const float setpoint = extras->SetpointAt(ms);
                if (!std::isnan(setpoint))
                    worksheet_write_number(sheet, row, 3,
                                           std::round(static_cast<double>(setpoint) * 1000) / 1000,
                                           tenths);
                if (const TSegmentSpan* in = extras->SegmentAt(ms))
                    worksheet_write_string(sheet, row, 4, in->Name.toUtf8().constData(), nullptr);
            }
            ++row;
        }
    }

    // The figures: a row per run, the last of all of them.
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Liczby");
    if (sheet != nullptr) {
        const char* heads[] = {
            "Przebieg",       "Plik",           "Pierwszy odczyt",          "Ostatni odczyt",
            "Odczyty",        "Błędne odczyty", "Najniższa [st C]",         "Najwyższa [st C]",
            "Średnia [st C]", "W paśmie [s]",   "Najdłużej poza pasmem [s]"};
        for (lxw_col_t c = 0; c < std::size(heads); ++c)
            worksheet_write_string(sheet, 0, c, heads[c], bold);
        worksheet_set_column(sheet, 0, 1, 12, nullptr);
        worksheet_set_column(sheet, 2, 3, 20, nullptr);
        worksheet_set_column(sheet, 4, 10, 14, nullptr);
        // Writes one row of figures, leaving out the cells that have no valid value instead of
        // showing 0. A run whose readings all failed has its moments and counts but no
        // temperatures.
        const auto line = [&](lxw_row_t row, const char* title, const std::string& file,
                              const TFigures& f) {
            worksheet_write_string(sheet, row, 0, title, nullptr);
            worksheet_write_string(sheet, row, 1, file.c_str(), nullptr);
            if (f.Readings > 0) {
                worksheet_write_number(sheet, row, 2, days.At(f.FirstMs), moment);
                worksheet_write_number(sheet, row, 3, days.At(f.LastMs), moment);
            }
            worksheet_write_number(sheet, row, 4, static_cast<double>(f.Readings), nullptr);
            worksheet_write_number(sheet, row, 5, static_cast<double>(f.Failed), nullptr);
            if (f.Good() > 0) {
                worksheet_write_number(sheet, row, 6, f.Lowest, tenths);
                worksheet_write_number(sheet, row, 7, f.Highest, tenths);
                // Rounds the value itself, not just its display: a mean of 21.236 is stored as
                // 21.24.
                worksheet_write_number(sheet, row, 8, std::round(f.Mean() * 100) / 100, hundredths);
            }
            if (f.Banded) {
                worksheet_write_number(sheet, row, 9, std::round(f.InBandS), nullptr);
                worksheet_write_number(sheet, row, 10, std::round(f.LongestOutsideS), nullptr);
            }
        };
        lxw_row_t row = 1;
        // Stops one row early if need be, so that the total below still fits on the sheet.
        for (std::size_t i = 0; i < runs.size() && row + 1 < SheetRows; ++i, ++row)
            line(row, std::to_string(runs[i].Number).c_str(), runs[i].File.toStdString(),
                 figures[i]);
        line(row, "Razem", std::string(), whole);
    }
    // Writes the file and frees the workbook, also when it fails: book and its sheets and formats
    // must not be used from here on.
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR) {
        error =
            QStringLiteral("cannot make the workbook: ") + QString::fromUtf8(lxw_strerror(closed));
        return false;
    }
    QFile file(work.filePath(QStringLiteral("out.xlsx")));
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the workbook made: ") + file.errorString();
        return false;
    }
    // A piece at a time: a year's workbook (over 100 MB) is never whole in
    // memory on its way to the target (nor mapped, whose pages would count).
    bool unread = false;
    const bool written = WriteExportWith(
        target,
        [&](const Platform::TPieceWriter& write) {
            // One buffer of 1 MiB, filled anew for each piece. The last piece is usually shorter,
            // so the count read is passed on and not the buffer's size.
            QByteArray piece(1 << 20, Qt::Uninitialized);
            for (;;) {
                const qint64 got = file.read(piece.data(), piece.size());
                if (got < 0) {
                    // The callback returns false for a failed read and a failed write alike; this
                    // flag tells them apart afterwards.
                    unread = true;
                    return false;
                }
                if (got == 0)
                    return true;
                if (!write(std::string_view(piece.constData(), static_cast<std::size_t>(got))))
                    return false;
            }
        },
        error);
    // Set after WriteExportWith has returned, so that the cause, the failed read, replaces
    // whatever it left in error.
    if (unread)
        error = QStringLiteral("cannot read the workbook made: ") + file.errorString();
    return written;
}

} // namespace Plot
