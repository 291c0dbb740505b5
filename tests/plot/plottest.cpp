// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/plot/plottest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace PlotTest {

// Builds log text in memory and puts it on disk. LogRun joins one header and a record per reading,
// and the writers take raw bytes, so a test can join runs or leave a record half written.
std::string Header(const std::string& time, const std::string& date) {
    return std::string(57, '-') + "\r\nRozpocz\xEAto log o godzinie: " + time +
           ". W dniu: " + date + "\r\nTemp [st C]\tCzas [s]\r\n";
}

std::string Record(const std::string& temperature, long long seconds) {
    return temperature + "\t\t" + std::to_string(seconds) + "\r\n";
}

std::string LogRun(const std::string& time, const std::string& date, int count, int step,
                   int failEvery) {
    std::string bytes = Header(time, date);
    char text[32];
    for (int k = 0; k < count; ++k) {
        // The first test keeps 0 from reaching the modulo; with failEvery 10, readings 9, 19, 29
        // and so on fail.
        if (failEvery > 0 && k % failEvery == failEvery - 1) {
            bytes += Record("+INF", k * step);
            continue;
        }
        // A slow sine between 18.0 and 24.0, so neighbouring readings differ little.
        std::snprintf(text, sizeof text, "%.1f", 21.0 + 3.0 * std::sin(k / 300.0));
        bytes += Record(text, k * step);
    }
    return bytes;
}

void WriteFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    // A failed assertion leaves only this function, so the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

void AppendFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

} // namespace PlotTest
