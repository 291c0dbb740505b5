// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a picture of hv5plot's window as a user sees it, for the README
// (scripts/screenshot.sh). Not a test. By default a night's log of two
// runs, the heater warming the oven to 60 st C with a short outage of the
// line; with --month one run of 30 days at 5 s, the oven held at 120 st C
// each day and left to cool each night, with a few outages.
// --two draws two ovens' logs of one night together; --program the CSV of
// hv5ctl program run (the set temperature, the segments) with a band.
//   plot_screenshot OUTPUT.png [--month | --two | --program]
#include "plot/plotform.h"
#include "vcl/application.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// hv5ctl program run's CSV: a ramp to 120 st C in an hour, a soak of two
// hours, a ramp down to 60; a reading every 10 s.
std::string Program() {
    std::string bytes = "time,address,temperature_c,setpoint_c,segment\n";
    const QDateTime start(QDate(2026, 12, 21), QTime(22, 0, 0));
    double t = 21.0;
    char text[64];
    for (int seconds = 0; seconds <= 4 * 3600 + 1800; seconds += 10) {
        const int segment = seconds < 3600 ? 1 : seconds < 3 * 3600 ? 2 : 3;
        const double set = segment == 1 ? 20.0 + 100.0 * seconds / 3600.0
                           : segment == 2
                               ? 120.0
                               : std::max(60.0, 120.0 - 60.0 * (seconds - 10800) / 3600.0);
        t += (set - t) * 10 / 240.0;
        const QDateTime at = start.addSecs(seconds);
        const int offset = at.offsetFromUtc() / 60;
        std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+',
                      std::abs(offset) / 60, std::abs(offset) % 60);
        bytes += at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + text + ",1,";
        char* end = std::to_chars(text, text + sizeof text, t + 0.3 * std::sin(seconds / 400.0),
                                  std::chars_format::fixed, 1)
                        .ptr;
        bytes.append(text, end);
        bytes += ',';
        end = std::to_chars(text, text + sizeof text, set, std::chars_format::fixed, 1).ptr;
        bytes.append(text, end);
        bytes += ',' + std::to_string(segment) + '\n';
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
    if (argc < 2 || argc > 3 ||
        (argc == 3 && mode != "--month" && mode != "--two" && mode != "--program")) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--month | --two | --program]\n", argv[0]);
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;
    QStringList paths{work.filePath(QStringLiteral("temp.log"))};
    if (mode == "--program") {
        paths = QStringList{work.filePath(QStringLiteral("program.csv"))};
        if (!WriteLog(paths[0], Program()))
            return 1;
    } else if (mode == "--month") {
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
    if (mode == "--program")
        form.SetBand(Plot::TBand{119.0, 121.0});
    form.resize(1180, 560);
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
