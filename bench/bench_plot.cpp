// SPDX-License-Identifier: GPL-3.0-or-later
// hv5plot's cost on a month of logging at 5 s: 518,400 records, about
// 6 MB. Measures reading the file, and opening the window until its chart
// has been painted once, on the platform Qt is given (offscreen by default,
// xcb under Xvfb); then the work of following the file: one record appended,
// read, thinned and painted, averaged over 50 records. Exits 1 when the
// open takes more than 1 s or following at 5 s would take 0.5 % of a core.
// Then a year of daily runs (365 runs of 17,280 records, one in a thousand
// failed): opening it, how long the window is held when the file is
// replaced (it is read again in the background), and closing the window;
// bounds 0.5 s, 0.2 s and 0.2 s.
//   hv5bench_plot [--keep FILE]    (--keep: also writes the month's log there)
#include "plot/plotform.h"
#include "templog/logformat.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int Records = 30 * 24 * 3600 / 5;
constexpr double OpenLimitMs = 1000.0;
constexpr double ShareLimit = 0.5; // per cent of one core, a record every 5 s

// One record of temp.log, as the logging programs write it.
std::string Record(std::string_view temperature, int seconds) {
    std::string record(temperature);
    record += LogFieldSeparator;
    record += std::to_string(seconds);
    record += LogLineEnd;
    return record;
}

std::string Month() {
    std::string bytes = LogHeaderBlock("0:00:00", "01.12.2026");
    bytes.reserve(static_cast<std::size_t>(Records) * 13);
    char text[32];
    for (int k = 0; k < Records; ++k) {
        const int seconds = k * 5 + k / 19; // the readings' real spacing drifts a little
        if (k % 10007 == 10006) {
            bytes += Record(LogFailedReading, seconds);
            continue;
        }
        const double t = 60.0 + 25.0 * std::sin(k / 8640.0) + 0.3 * std::sin(k / 7.0);
        char* end = std::to_chars(text, text + sizeof text, t, std::chars_format::fixed, 1).ptr;
        bytes += Record(std::string_view(text, static_cast<std::size_t>(end - text)), seconds);
    }
    return bytes;
}

bool Write(const QString& path, const std::string& bytes, QIODevice::OpenMode mode) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | mode) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

constexpr int DailyRuns = 365;
constexpr int DailyRecords = 24 * 3600 / 5;

std::string YearOfDailyRuns(int temperatureShift) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(DailyRuns) * DailyRecords * 13);
    char text[32];
    const QDate first(2026, 1, 1);
    for (int day = 0; day < DailyRuns; ++day) {
        bytes += LogHeaderBlock(
            "0:00:00", first.addDays(day).toString(QStringLiteral("dd.MM.yyyy")).toStdString());
        for (int k = 0; k < DailyRecords; ++k) {
            if ((k + day) % 1000 == 999) {
                bytes += Record(LogFailedReading, k * 5);
                continue;
            }
            const double t = 60.0 + temperatureShift + 20.0 * std::sin(k / 2000.0);
            char* end = std::to_chars(text, text + sizeof text, t, std::chars_format::fixed, 1).ptr;
            bytes += Record(std::string_view(text, static_cast<std::size_t>(end - text)), k * 5);
        }
    }
    return bytes;
}

// The year of daily runs: true when within its bounds.
bool YearBench(const QString& path) {
    const std::string year = YearOfDailyRuns(0);
    if (!Write(path, year, QIODevice::Truncate))
        return false;
    QElapsedTimer clock;
    clock.start();
    auto form = std::make_unique<TPlotForm>(path);
    form->Open();
    form->resize(1200, 700);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return false;
    QCoreApplication::processEvents();
    form->View->replot();
    const double openMs = clock.nsecsElapsed() / 1e6;

    // Replaced by another file (a log rotated): read again from its start.
    const QString other = path + QStringLiteral(".new");
    if (!Write(other, YearOfDailyRuns(5), QIODevice::Truncate) ||
        std::rename(qPrintable(other), qPrintable(path)) != 0)
        return false;
    QSignalSpy loaded(form->File, &Plot::TLogFile::Loaded);
    clock.restart();
    form->File->Poll();
    QCoreApplication::processEvents();
    form->View->replot();
    const double freezeMs = clock.nsecsElapsed() / 1e6;
    if (!loaded.wait(60000))
        return false;
    QCoreApplication::processEvents();
    form->View->replot();
    const double rereadMs = clock.nsecsElapsed() / 1e6;

    clock.restart();
    form.reset();
    const double closeMs = clock.nsecsElapsed() / 1e6;

    std::printf("hv5plot, a year of daily runs: %d runs of %d records, 0.1 %% failed, %.1f MB\n",
                DailyRuns, DailyRecords, year.size() / 1e6);
    std::printf("  opening until the chart is painted: %.0f ms\n", openMs);
    std::printf("  the file replaced: the window held %.0f ms; read again and painted in %.0f ms\n",
                freezeMs, rereadMs);
    std::printf("  closing the window: %.0f ms\n", closeMs);
    const bool ok = openMs <= 500 && freezeMs <= 200 && closeMs <= 200;
    std::printf(ok ? "  within bounds (open 0.5 s, window held 0.2 s, close 0.2 s)\n"
                   : "  OUT OF BOUNDS (open 0.5 s, window held 0.2 s, close 0.2 s)\n");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.log"));
    const std::string month = Month();
    if (!Write(path, month, QIODevice::Truncate) ||
        (argc == 3 && std::string(argv[1]) == "--keep" &&
         !Write(QString::fromLocal8Bit(argv[2]), month, QIODevice::Truncate))) {
        std::fprintf(stderr, "cannot write the log\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    {
        Plot::TLogFile file(path, Plot::SystemDateOrder());
        file.Load();
        if (file.Parser().Readings() != static_cast<std::size_t>(Records)) {
            std::fprintf(stderr, "read %zu records, not %d\n", file.Parser().Readings(), Records);
            return 1;
        }
    }
    const double readMs = clock.nsecsElapsed() / 1e6;

    clock.restart();
    TPlotForm form(path);
    form.Open();
    form.resize(1200, 700);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    QCoreApplication::processEvents();
    form.View->replot();
    const double openMs = clock.nsecsElapsed() / 1e6;
    const qsizetype drawn = form.DrawnPoints();

    // Following: the window shows the whole month and moves with its end.
    constexpr int Appends = 50;
    double followMs = 0;
    for (int k = 0; k < Appends; ++k) {
        const std::string record = Record("61.5", Records * 5 + Records / 19 + 5 * k);
        if (!Write(path, record, QIODevice::Append))
            return 1;
        clock.restart();
        form.File->Poll();
        QCoreApplication::processEvents();
        form.View->replot();
        followMs += clock.nsecsElapsed() / 1e6;
    }
    followMs /= Appends;
    const double share = followMs / 5000.0 * 100.0;

    std::printf("hv5plot, 30 days at 5 s: %d records, %.1f MB, platform %s\n", Records,
                month.size() / 1e6, qPrintable(QGuiApplication::platformName()));
    std::printf("  reading the file: %.0f ms\n", readMs);
    std::printf("  opening the window until the chart is painted: %.0f ms (%lld points drawn)\n",
                openMs, static_cast<long long>(drawn));
    std::printf("  following: %.2f ms per appended record, %.3f %% of one core at 5 s\n", followMs,
                share);
    const bool ok = openMs <= OpenLimitMs && share < ShareLimit;
    std::printf(ok ? "  within bounds (open at most 1 s, following under 0.5 %%)\n"
                   : "  OUT OF BOUNDS\n");
    const bool yearOk = YearBench(dir.filePath(QStringLiteral("year.log")));
    return ok && yearOk ? 0 : 1;
}
