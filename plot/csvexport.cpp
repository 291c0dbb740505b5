// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/csvexport.h"

#include "platform/replacefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace Plot {

namespace {

// Formats runs of readings as CSV and delivers finished exports to standard output or a file.
// WriteCsvRows alone builds the rows: CsvRows and CsvText gather its pieces in memory, while
// ExportCsv streams them through WriteExportWith, which chooses the destination. A writer that
// returns false stops the row loop, and that false travels back to the caller. TCsvRun entries
// hold pointers to runs and extras, so the vectors they came from must outlive the writing.
QByteArray Fixed(double value, int decimals) {
    char text[64];
    // to_chars ignores the locale, so the decimal mark is '.', which the Polish style counts on
    // when it swaps it for ','.
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return QByteArray(text, static_cast<qsizetype>(result.ptr - text));
}

// Local time with its offset from UTC, as hv5ctl writes it: "+00:00" too,
// never "Z" (which Qt writes for a zero offset).
QByteArray IsoLocal(qint64 ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    QByteArray text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    const int offset = local.offsetFromUtc();
    // The sign is dropped here and taken from offset below; the remainder keeps the hours under
    // 24, so that each digit fits one character. An offset of 19800 s gives 330 minutes: 330 / 600
    // = 0, 330 / 60 % 10 = 5, 330 % 60 / 10 = 3, 330 % 10 = 0, written "+05:30".
    const int minutes = std::abs(offset) / 60 % (24 * 60);
    const char zone[] = {offset < 0 ? '-' : '+',
                         static_cast<char>('0' + minutes / 600),
                         static_cast<char>('0' + minutes / 60 % 10),
                         ':',
                         static_cast<char>('0' + minutes % 60 / 10),
                         static_cast<char>('0' + minutes % 10)};
    return text + QByteArray(zone, sizeof zone);
}

// A text field, quoted where it holds the separator, a quote or a line end.
QByteArray Field(const QString& text, char separator) {
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(separator) && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    // Inner quotes are doubled before the outer pair is added, so a"b becomes "a""b".
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

} // namespace

QByteArray IsoLocalText(qint64 ms) {
    return IsoLocal(ms);
}

std::optional<TCsvStyle> CsvStyleNamed(const QString& name) {
    if (name == QStringLiteral("plain") || name == QStringLiteral("c"))
        return TCsvStyle::Plain;
    if (name == QStringLiteral("pl"))
        return TCsvStyle::Polish;
    return std::nullopt;
}

TCsvStyle WindowCsvStyle() {
    return QLocale().language() == QLocale::Polish ? TCsvStyle::Polish : TCsvStyle::Plain;
}

QByteArray CsvRows(const std::vector<TCsvRun>& runs, TCsvStyle style, double fromMs, double toMs,
                   bool withFile, bool withExtras) {
    QByteArray text;
    // This writer always returns true, so the result of WriteCsvRows can be ignored.
    WriteCsvRows(runs, style, fromMs, toMs, withFile, withExtras, [&](std::string_view piece) {
        text.append(piece.data(), static_cast<qsizetype>(piece.size()));
        return true;
    });
    return text;
}

bool WriteCsvRows(const std::vector<TCsvRun>& runs, TCsvStyle style, double fromMs, double toMs,
                  bool withFile, bool withExtras, const Platform::TPieceWriter& write) {
    constexpr qsizetype PieceBytes = 1 << 20;
    // The view points into out, which is cleared straight afterwards: write must have used or
    // copied the bytes by the time it returns.
    const auto hand = [&](QByteArray& out) {
        const bool written =
            write(std::string_view(out.constData(), static_cast<std::size_t>(out.size())));
        out.clear();
        return written;
    };
    const bool polish = style == TCsvStyle::Polish;
    const char separator = polish ? ';' : ',';
    QByteArray out = polish ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    const QByteArray columns[] = {"run", "time", "seconds", "temperature_c"};
    QByteArray header = withFile ? QByteArray("file") + separator : QByteArray();
    for (const QByteArray& column : columns)
        header += column + separator;
    if (withExtras)
        header += QByteArray("setpoint_c") + separator + "segment" + separator;
    // Every column above added a separator after itself; the last one is cut off.
    header.chop(1);
    out += header + '\n';
    const auto degrees = [&](float value) {
        QByteArray text = Fixed(value, 1);
        if (polish)
            text.replace('.', ',');
        return text;
    };
    for (const TCsvRun& entry : runs) {
        const TRun& data = *entry.Run;
        const QByteArray number = QByteArray::number(static_cast<qulonglong>(entry.Number));
        const QByteArray file = withFile ? Field(entry.File, separator) + separator : QByteArray();
        for (std::size_t i = 0; i < data.Size(); ++i) {
            const qint64 ms = data.MsAt(i);
            // Compared as doubles, so that infinite bounds let every reading through. A reading
            // exactly on either bound is kept.
            if (static_cast<double>(ms) < fromMs || static_cast<double>(ms) > toMs)
                continue;
            out += file;
            out += number;
            out += separator;
            out += polish ? QDateTime::fromMSecsSinceEpoch(ms)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                .toLatin1()
                          : IsoLocal(ms);
            out += separator;
            out += Fixed(data.SecondsAt(i), 0);
            out += separator;
            const float temperature = data.TemperatureAt(i);
            // A NaN temperature leaves the field empty, but the separators around it stay, so each
            // row has as many fields as the header.
            if (!std::isnan(temperature))
                out += degrees(temperature);
            if (withExtras) {
                out += separator;
                // A run without extras still gets both separators: its plain row ends in ",,"
                // after the temperature.
                const TRunExtras* extras = entry.Extras;
                if (extras != nullptr) {
                    const float setpoint = extras->SetpointAt(ms);
                    if (!std::isnan(setpoint))
                        out += degrees(setpoint);
                }
                out += separator;
                if (extras != nullptr)
                    if (const TSegmentSpan* in = extras->SegmentAt(ms))
                        out += Field(in->Name, separator);
            }
            out += '\n';
            // Tested only after a whole row, so a piece ends at a line end and may run a little
            // over PieceBytes.
            if (out.size() >= PieceBytes && !hand(out))
                return false;
        }
    }
    // Hands over what is left. With no rows at all this is the header alone; it is an empty piece
    // if the last row has just filled one.
    return hand(out);
}

std::vector<TCsvRun> CsvRunsOf(const std::vector<TRun>& runs, int run,
                               const std::vector<TRunExtras>* extras) {
    std::vector<TCsvRun> chosen;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // The sign is tested before the cast, since a negative run means all of them. An index
        // past the end matches nothing, and the CSV is then only a header.
        if (run >= 0 && static_cast<std::size_t>(run) != r)
            continue;
        // The extras may be fewer than the runs; those beyond their end get null.
        const TRunExtras* more = extras != nullptr && r < extras->size() ? &(*extras)[r] : nullptr;
        chosen.push_back({r + 1, &runs[r], more, QString()});
    }
    return chosen;
}

QByteArray CsvText(const std::vector<TRun>& runs, int run, TCsvStyle style, double fromMs,
                   double toMs, const std::vector<TRunExtras>* extras) {
    // The extra columns appear only when there is at least one entry of extras, even if the chosen
    // run has none itself.
    return CsvRows(CsvRunsOf(runs, run, extras), style, fromMs, toMs, false,
                   extras != nullptr && !extras->empty());
}

bool ExportCsv(const std::vector<TRun>& runs, int run, const QString& path, QString& error) {
    const std::vector<TCsvRun> chosen = CsvRunsOf(runs, run, nullptr);
    return WriteExportWith(
        path,
        [&](const Platform::TPieceWriter& write) {
            return WriteCsvRows(chosen, TCsvStyle::Plain, -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity(), false, false, write);
        },
        error);
}

bool IsStandardOutput(const QString& path) {
    // "-.csv" counts as standard output; "./-.csv" does not, as it starts with a dot, nor does
    // "-./a.csv", because of its slash.
    return path == QStringLiteral("-") ||
           (path.startsWith(QStringLiteral("-.")) && !path.contains(u'/') && !path.contains(u'\\'));
}

bool WriteExport(const QString& path, const QByteArray& bytes, QString& error) {
    return WriteExportWith(
        path,
        [&](const Platform::TPieceWriter& write) {
            return write(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        },
        error);
}

bool WriteExportWith(const QString& path,
                     const std::function<bool(const Platform::TPieceWriter&)>& produce,
                     QString& error) {
    const QString cannot = QStringLiteral("cannot write ") + QDir::toNativeSeparators(path);
    if (IsStandardOutput(path)) {
#ifdef _WIN32
        // PNG and PDF are bytes, not text: no CR put in front of each LF.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        bool failed = false;
        const bool produced = produce([&](std::string_view piece) {
            // Once a write has fallen short, failed stays set and later pieces are refused without
            // touching stdout.
            failed = failed || std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size();
            return !failed;
        });
        // Bytes still buffered by stdio can fail as late as the flush, so success is known only
        // after it. When just produce gave up, its false is returned below and error is left as
        // produce set it.
        if (failed || std::fflush(stdout) != 0) {
            error = QStringLiteral("cannot write to standard output");
            return false;
        }
        return produced;
    }
    Platform::TReplaceError failure;
    if (!Platform::ReplaceFileWith(path.toStdString(), produce, failure)) {
        // Given up by produce itself, which has said why.
        if (failure.Error == 0 && failure.NotRegular.empty())
            return false;
        error = cannot + QStringLiteral(": ") +
                QString::fromStdString(Platform::ReplaceErrorTextEnglish(failure));
        return false;
    }
    return true;
}

} // namespace Plot
