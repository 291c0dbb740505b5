// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/csvexport.h"

#include <QDir>
#include <QSaveFile>

#include <charconv>
#include <cmath>

namespace Plot {

namespace {

QByteArray Fixed(double value, int decimals) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return QByteArray(text, static_cast<qsizetype>(result.ptr - text));
}

} // namespace

bool ExportCsv(const std::vector<TRun>& runs, int run, const QString& path, QString& error) {
    // Written whole or not at all: a half-written file never takes the
    // place of an earlier export.
    QSaveFile file(path);
    const auto failed = [&] {
        error = QStringLiteral("cannot write ") + QDir::toNativeSeparators(path) +
                QStringLiteral(": ") + file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    QByteArray out("run,time,seconds,temperature_c\n");
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (run >= 0 && static_cast<std::size_t>(run) != r)
            continue;
        const TRun& data = runs[r];
        const QByteArray number = QByteArray::number(static_cast<qulonglong>(r + 1));
        for (std::size_t i = 0; i < data.Size(); ++i) {
            out += number;
            out += ',';
            out += QDateTime::fromMSecsSinceEpoch(data.MsAt(i)).toString(Qt::ISODate).toLatin1();
            out += ',';
            out += Fixed(data.SecondsAt(i), 0);
            out += ',';
            const float temperature = data.TemperatureAt(i);
            if (!std::isnan(temperature))
                out += Fixed(temperature, 1);
            out += '\n';
            if (out.size() > (1 << 20)) {
                if (file.write(out) != out.size())
                    return failed();
                out.clear();
            }
        }
    }
    if (file.write(out) != out.size() || !file.commit())
        return failed();
    return true;
}

} // namespace Plot
