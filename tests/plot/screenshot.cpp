// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a picture of hv5plot's window as a user sees it, for the README
// (scripts/screenshot.sh). Not a test. By default a night's log of two
// runs, the heater warming the oven to 60 st C with a short outage of the
// line; with --month one run of 30 days at 5 s, the oven held at 120 st C
// each day and left to cool each night, with a few outages.
// --two draws two ovens' logs of one night together.
//   plot_screenshot OUTPUT.png [--month | --two]
#include "plot/plotform.h"
#include "vcl/application.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string Header(const char* time, const char* date) {
    return std::string(57, '-') + "\r\nRozpocz\xEAto log o godzinie: " + time +
           ". W dniu: " + date + "\r\nTemp [st C]\tCzas [s]\r\n";
}

// A first-order approach from start to target with time constant tau, read
// every step seconds, failed readings between failFrom and failTo.
std::string Readings(int count, int step, double start, double target, double tau, int failFrom,
                     int failTo) {
    std::string bytes;
    char text[32];
    for (int k = 0; k < count; ++k) {
        const int seconds = k * step + k / 12;
        if (seconds >= failFrom && seconds < failTo) {
            bytes += "+INF\t\t" + std::to_string(seconds) + "\r\n";
            continue;
        }
        const double t = target + (start - target) * std::exp(-seconds / tau) +
                         0.15 * std::sin(seconds / 97.0) + 0.05 * std::sin(seconds / 13.0);
        char* end = std::to_chars(text, text + sizeof text, t, std::chars_format::fixed, 1).ptr;
        bytes.append(text, end);
        bytes += "\t\t" + std::to_string(seconds) + "\r\n";
    }
    return bytes;
}

// 30 days at 5 s: by day the oven approaches 120 st C, by night it cools
// towards the room's 22; an outage of a few readings every third day.
std::string Month() {
    std::string bytes;
    char text[32];
    double t = 22.0;
    constexpr int Step = 5;
    for (int seconds = 0; seconds < 30 * 86400; seconds += Step) {
        const int ofDay = seconds % 86400;
        const bool heating = ofDay >= 6 * 3600 && ofDay < 18 * 3600;
        t += ((heating ? 120.0 : 22.0) - t) * Step / (heating ? 2400.0 : 5400.0);
        const int day = seconds / 86400;
        if (day % 3 == 1 && ofDay >= 13 * 3600 && ofDay < 13 * 3600 + 300) {
            bytes += "+INF\t\t" + std::to_string(seconds) + "\r\n";
            continue;
        }
        const double shown = t + 0.2 * std::sin(seconds / 300.0);
        char* end = std::to_chars(text, text + sizeof text, shown, std::chars_format::fixed, 1).ptr;
        bytes.append(text, end);
        bytes += "\t\t" + std::to_string(seconds) + "\r\n";
    }
    return bytes;
}

} // namespace

bool WriteLog(const QString& path, const std::string& log) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(log.data(), static_cast<qint64>(log.size())) ==
               static_cast<qint64>(log.size());
}

int main(int argc, char** argv) {
    Vcl::TApplication application(argc, argv);
    const std::string mode = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 || (argc == 3 && mode != "--month" && mode != "--two")) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--month | --two]\n", argv[0]);
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;
    QStringList paths{work.filePath(QStringLiteral("temp.log"))};
    if (mode == "--month") {
        if (!WriteLog(paths[0], Header("0:00:00", "01.11.2026") + Month()))
            return 1;
    } else if (mode == "--two") {
        // Two ovens logged the same night, each by its own hv5panel.
        paths = QStringList{work.filePath(QStringLiteral("piec-1/temp.log")),
                            work.filePath(QStringLiteral("piec-2/temp.log"))};
        if (!QDir(work.path()).mkpath(QStringLiteral("piec-1")) ||
            !QDir(work.path()).mkpath(QStringLiteral("piec-2")) ||
            !WriteLog(paths[0], Header("18:02:11", "21.12.2026") +
                                    Readings(12 * 60 * 5, 5, 21.4, 60.0, 2400.0, 5400, 5700)) ||
            !WriteLog(paths[1], Header("18:40:05", "21.12.2026") +
                                    Readings(12 * 60 * 4, 5, 20.8, 80.0, 3600.0, -1, -1)))
            return 1;
    } else if (!WriteLog(paths[0], Header("18:02:11", "21.12.2026") +
                                       Readings(12 * 60 * 2, 5, 21.4, 60.0, 2400.0, 5400, 5700) +
                                       Header("20:15:40", "21.12.2026") +
                                       Readings(12 * 60 * 3, 5, 58.2, 45.0, 3000.0, -1, -1))) {
        return 1;
    }

    TPlotForm form(paths);
    form.Open();
    form.resize(900, 480);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    QTest::qWait(200);
    QTest::mouseMove(form.View, form.View->rect().center());
    QTest::qWait(300);
    if (!form.grab().save(output)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
