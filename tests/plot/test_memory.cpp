// SPDX-License-Identifier: GPL-3.0-or-later
// What hv5plot's chart of a year costs: the process's peak memory exporting a
// year at 5 s (6.3 million readings) as temp.log and as hv5ctl's CSV with
// its set temperature, and the figures of that year; each hv5plot in a child
// of its own, its peak read from wait4, under a cap of address space.
#include "tests/plot/plottest.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int YearReadings = 365 * 24 * 3600 / 5;
// The chart of a year, for the window as for its exports.
constexpr long BoundKb = 80 * 1024;

// hv5plot with arguments; its peak resident memory in kB, or -1 when it
// did not end with 0.
long PeakOfPlot(const std::vector<std::string>& arguments) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit cap{4L << 30, 4L << 30};
        setrlimit(RLIMIT_AS, &cap);
        std::vector<char*> argv{const_cast<char*>(HV5PLOT_PATH)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        execv(HV5PLOT_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// hv5ctl's CSV of a year: the readings of the temp.log below, the set
// temperature changed every hour.
void WriteCtlYear(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    std::string block = "time,temperature_c,setpoint_c\n";
    char line[80];
    const std::time_t first = 1767222000; // 2026-01-01T00:00:00+01:00
    for (int k = 0; k < YearReadings; ++k) {
        const std::time_t at = first + k * 5 + 3600;
        std::tm local{};
        gmtime_r(&at, &local);
        const std::size_t n = std::strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S+01:00", &local);
        block.append(line, n);
        std::snprintf(line, sizeof line, ",%d.%d,%d.0\n", 40 + k % 40, k % 10, 50 + k / 720 % 40);
        block += line;
        if (block.size() > (1u << 20)) {
            ASSERT_EQ(file.write(block.data(), static_cast<qint64>(block.size())),
                      static_cast<qint64>(block.size()));
            block.clear();
        }
    }
    ASSERT_EQ(file.write(block.data(), static_cast<qint64>(block.size())),
              static_cast<qint64>(block.size()));
}

TEST(PlotMemory, AYearChartStaysWithinItsBound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log = dir.filePath(QStringLiteral("year.log")).toStdString();
    const std::string csv = dir.filePath(QStringLiteral("year.csv")).toStdString();
    PlotTest::WriteFile(QString::fromStdString(log),
                        PlotTest::LogRun("00:00:00", "01.01.2026", YearReadings, 5));
    WriteCtlYear(QString::fromStdString(csv));
    const std::string png = dir.filePath(QStringLiteral("year.png")).toStdString();

    const long logKb = PeakOfPlot({"--export", png, log});
    ASSERT_GT(logKb, 0) << "hv5plot --export of the year's temp.log failed";
    EXPECT_LE(logKb, BoundKb) << "the year's temp.log drawn";

    const long csvKb = PeakOfPlot({"--export", png, csv});
    ASSERT_GT(csvKb, 0) << "hv5plot --export of the year's CSV failed";
    EXPECT_LE(csvKb, BoundKb) << "the year's CSV with its set temperature drawn";
    // The set temperature's line adds at most a tenth.
    EXPECT_LE(csvKb, logKb + logKb / 10) << "temp.log " << logKb << " kB, CSV " << csvKb << " kB";

    const long statsKb = PeakOfPlot({"--stats", "--json", "--band=50:70", log});
    ASSERT_GT(statsKb, 0) << "hv5plot --stats of the year failed";
    EXPECT_LE(statsKb, logKb + logKb / 10) << "the year's figures";
}

} // namespace
