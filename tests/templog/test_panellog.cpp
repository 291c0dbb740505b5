// SPDX-License-Identifier: GPL-3.0-or-later
// What hv5panel's log writes, hv5plot reads back: the same runs, the same
// moments, nothing skipped, in the regions whose texts the header carries.
#include "templog/loger.h"
#include "templog/templog.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The test moves this by hand, so the seconds between readings are exact and do not depend on how
// long the test takes.
std::time_t FakeNow = 0;
std::time_t FakeClock() {
    return FakeNow;
}

// mktime counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2. A tm_isdst
// of -1 leaves it to the library whether daylight saving applies on that day.
std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

class PanelLogRead : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // setlocale returns storage that its next call may overwrite, so the name is copied into a
        // string before the locale changes.
        Previous = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
            << GetParam() << " is missing (scripts/deps.sh generates it)";
        Dir = fs::temp_directory_path() / ("hv5plot-panellog-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
        Before = fs::current_path();
        // The log is given no path, so its temp.log lands in the current directory; a scratch one
        // named after the process keeps parallel runs apart.
        fs::current_path(Dir);
        SetLogClock(FakeClock);
    }
    void TearDown() override {
        SetLogClock(nullptr);
        // The process leaves Dir before Dir is deleted.
        fs::current_path(Before);
        fs::remove_all(Dir);
        std::setlocale(LC_ALL, Previous.c_str());
    }
    std::string Previous;
    fs::path Dir;
    fs::path Before;
};

} // namespace

TEST_P(PanelLogRead, TheRunsComeBackAsWritten) {
    // The 4th of March: a day that could be a month.
    const std::time_t first = LocalMoment(2026, 3, 4, 21, 5, 7);
    const std::time_t second = LocalMoment(2026, 3, 5, 9, 0, 0);
    {
        // The scope destroys the log before its file is read.
        TLog log;
        FakeNow = first;
        log.Begin();
        log.Append(23.6f);
        FakeNow += 5;
        log.Append(std::numeric_limits<float>::infinity());
        FakeNow += 6;
        log.Append(-5.0f);
        FakeNow = second;
        log.Begin();
        log.Append(60.4f);
    }
    std::ifstream in(Dir / "temp.log", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // Neither 03/04/26 nor 03/05/26 has a number above 12, so the file cannot settle the order
    // itself.
    Plot::TTempLogParser parser(Plot::SystemDateOrder());
    parser.Feed(bytes);
    parser.Finish();
    EXPECT_EQ(parser.Skipped(), 0u);
    ASSERT_EQ(parser.Runs().size(), 2u);
    Plot::PlaceRuns(parser.Runs(), QDateTime());
    const Plot::TRun& one = parser.Runs()[0];
    const Plot::TRun& two = parser.Runs()[1];
    EXPECT_TRUE(one.Dated()) << one.TimeText.toStdString() << " / " << one.DateText.toStdString();
    EXPECT_EQ(one.StartMs, static_cast<qint64>(first) * 1000);
    EXPECT_EQ(two.StartMs, static_cast<qint64>(second) * 1000);
    ASSERT_EQ(one.Size(), 3u);
    EXPECT_FLOAT_EQ(one.TemperatureAt(0), 23.6f);
    EXPECT_TRUE(std::isnan(one.TemperatureAt(1)));
    // 5 + 6: seconds count from the run's Begin, not from the previous reading.
    EXPECT_EQ(one.SecondsAt(2), 11);
    ASSERT_EQ(two.Size(), 1u);
    EXPECT_FLOAT_EQ(two.TemperatureAt(0), 60.4f);
}

// C: 03/04/26, month first; pl_PL: 04.03.2026.
INSTANTIATE_TEST_SUITE_P(Regions, PanelLogRead, ::testing::Values("C.UTF-8", "pl_PL.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names take only letters, digits and underscores, so
                             // pl_PL.UTF-8 becomes pl_PL.
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });
