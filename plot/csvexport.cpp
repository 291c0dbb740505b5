// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/csvexport.h"

#include "platform/replacefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace Plot {

namespace {

// std::to_chars ignores the locale, so the decimal sign is "." whatever the user's settings. It
// writes no terminating zero, hence the length taken from result.ptr.
QByteArray Fixed(double value, int decimals) {
    char text[64];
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
    // The offset is in seconds and its sign is written apart, so the digits come from the absolute
    // value. For -12600 that is 210 minutes: 210 / 600 = 0, 210 / 60 % 10 = 3, 210 % 60 / 10 = 3
    // and 210 % 10 = 0, giving "-03:30". The modulo by a day keeps each part a single digit.
    const int minutes = std::abs(offset) / 60 % (24 * 60);
    const char zone[] = {offset < 0 ? '-' : '+',
                         static_cast<char>('0' + minutes / 600),
                         static_cast<char>('0' + minutes / 60 % 10),
                         ':',
                         static_cast<char>('0' + minutes % 60 / 10),
                         static_cast<char>('0' + minutes % 10)};
    // zone has no terminating zero, so its size must be given.
    return text + QByteArray(zone, sizeof zone);
}

} // namespace

QByteArray CsvText(const std::vector<TRun>& runs, int run) {
    // The heading is written even when no reading follows.
    QByteArray out("run,time,seconds,temperature_c\n");
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (run >= 0 && static_cast<std::size_t>(run) != r)
            continue;
        const TRun& data = runs[r];
        // Numbered by the place in runs, not by the rows chosen: with run = 2 the rows still say
        // 3, the number RunTitle shows.
        const QByteArray number = QByteArray::number(static_cast<qulonglong>(r + 1));
        for (std::size_t i = 0; i < data.Size(); ++i) {
            out += number;
            out += ',';
            out += IsoLocal(data.MsAt(i));
            out += ',';
            out += Fixed(data.SecondsAt(i), 0);
            out += ',';
            const float temperature = data.TemperatureAt(i);
            // A failed reading is NaN. It keeps its row, which then ends in a comma, so the gap
            // stays visible in the data.
            if (!std::isnan(temperature))
                out += Fixed(temperature, 1);
            out += '\n';
        }
    }
    return out;
}

bool ExportCsv(const std::vector<TRun>& runs, int run, const QString& path, QString& error) {
    return WriteExport(path, CsvText(runs, run), error);
}

bool IsStandardOutput(const QString& path) {
    // "-.png" is standard output, but "-./a.png" holds a separator and is a file in a folder named
    // "-.".
    return path == QStringLiteral("-") ||
           (path.startsWith(QStringLiteral("-.")) && !path.contains(u'/') && !path.contains(u'\\'));
}

bool WriteExport(const QString& path, const QByteArray& bytes, QString& error) {
    const QString cannot = QStringLiteral("cannot write ") + QDir::toNativeSeparators(path);
    if (IsStandardOutput(path)) {
#ifdef _WIN32
        // PNG and PDF are bytes, not text: no CR put in front of each LF.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        const auto size = static_cast<std::size_t>(bytes.size());
        // The flush is part of the check: buffered bytes may meet a full disk or a closed pipe
        // only when they leave the buffer, and success would otherwise be reported too early.
        if (std::fwrite(bytes.constData(), 1, size, stdout) != size || std::fflush(stdout) != 0) {
            error = QStringLiteral("cannot write to standard output");
            return false;
        }
        return true;
    }
    Platform::TReplaceError failure;
    // The length is passed along because PNG and PDF data may hold zero bytes, at which a plain C
    // string would end.
    if (!Platform::ReplaceFile(
            path.toStdString(),
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), failure)) {
        error = cannot + QStringLiteral(": ") +
                QString::fromStdString(Platform::ReplaceErrorTextEnglish(failure));
        return false;
    }
    return true;
}

} // namespace Plot
