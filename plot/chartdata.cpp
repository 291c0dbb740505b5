// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/chartdata.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Plot {

bool RunListed(const TRun& run) {
    return run.Size() > 0 || run.HeaderLine > 0;
}

QString RunTitle(std::size_t index, const TRun& run) {
    QString title = QString::number(index + 1) + QStringLiteral(". ");
    // An inferred start is marked "ok." (about); a run that also lacks a header says so first. For
    // index 3 without a header the title begins "4. bez nagłówka, ok. ".
    if (run.Approximate)
        title +=
            run.HeaderLine > 0 ? QStringLiteral("ok. ") : QString::fromUtf8("bez nagłówka, ok. ");
    title += MomentText(run.StartMs, "dd.MM.yyyy HH:mm:ss");
    return title;
}

bool DataSpan(const std::vector<TRun>& runs, int shown, double& fromMs, double& toMs) {
    bool any = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TRun& run = runs[i];
        // A run may be listed for its header alone; without readings it has no span to add.
        if ((shown >= 0 && static_cast<std::size_t>(shown) != i) || run.Size() == 0)
            continue;
        double first;
        double last;
        run.SecondsRange(first, last);
        // Readings count in seconds from the run's start: with StartMs 1000000, readings from 5 to
        // 20 s cover 1005000 to 1020000.
        const double start = static_cast<double>(run.StartMs) + first * 1000.0;
        const double end = static_cast<double>(run.StartMs) + last * 1000.0;
        // The first run found overwrites whatever the caller passed in; if none is found, both
        // values stay untouched.
        fromMs = any ? std::min(fromMs, start) : start;
        toMs = any ? std::max(toMs, end) : end;
        any = true;
    }
    return any;
}

QString Counted(std::size_t n, const char* one, const char* few, const char* many) {
    const std::size_t tens = n % 100;
    const std::size_t units = n % 10;
    const char* word = many;
    // Only 1 itself takes the singular: 21 falls through to many, as does 112, whose last two
    // digits rule out few.
    if (n == 1)
        word = one;
    else if (units >= 2 && units <= 4 && !(tens >= 12 && tens <= 14))
        word = few;
    return QLocale().toString(static_cast<qulonglong>(n)) + u' ' + QString::fromUtf8(word);
}

QString SkippedText(std::size_t lines) {
    return QString::fromUtf8("Pominięto ") + Counted(lines, "wiersz", "wiersze", "wierszy");
}

QString MomentText(qint64 ms, const char* format) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(format));
}

QString TemperatureText(double degrees) {
    // std::round takes halves away from zero: 21.25 becomes 212.5, then 213, and shows as 21.3.
    return QLocale().toString(std::round(degrees * 10) / 10, 'f', 1);
}

} // namespace Plot
