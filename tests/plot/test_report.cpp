// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of a run, the CSV styles, and hv5ctl's CSV read back.
#include "plot/csvexport.h"
#include "plot/ctlcsv.h"
#include "plot/logreader.h"
#include "plot/runstats.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Plot;

namespace {

// Not a number stands for a failed reading when given to TRun::Append. Since it equals nothing,
// not even itself, the tests look for it with isnan, by counts or as an empty CSV field.
constexpr float Failed = std::numeric_limits<float>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One run with the figures expected of it. The table below fills the fields by position, so a new
// field or another order means editing each of its rows.
struct TFiguresCase {
    const char* Name;
    std::vector<std::pair<double, float>> Readings; // seconds, degrees
    std::optional<TBand> Band;
    // Seconds from the start of the run, as in Readings. An infinite bound leaves that side of the
    // span open.
    double FromS;
    double ToS;
    // Counts the failed readings too: FailedCountsOutside has four readings, one of them failed,
    // and expects 4 here and 1 in Failed_.
    std::size_t Readings_;
    std::size_t Failed_;
    // This, Highest and Mean are compared only when the run has a good reading, so the zeros of
    // NoBandAllFailed are never checked.
    double Lowest;
    double Highest;
    double Mean;
    // In EachReadingUntilTheNext the readings at 10 s and 20 s lie within 24 to 31 and last 10 s
    // each, which makes 20. In SpanCutsTheTime the span ends at 25 s, so the second one gives just
    // 5 s and the sum is 15.
    double InBandS;
    // In LongestStretchOutside the readings at 0, 10 and 20 s follow one another outside the band
    // and make 30 s. The one at 40 s is a stretch of its own, so the answer is 30 and not 40.
    double LongestOutsideS;
};

const TFiguresCase FiguresCases[] = {
    // Each reading stands for the time to the next one; the last for none.
    {"EachReadingUntilTheNext",
     {{0, 20.0f}, {10, 25.0f}, {20, 30.0f}, {30, 35.0f}},
     TBand{24, 31},
     -Inf,
     Inf,
     4,
     0,
     20.0,
     35.0,
     27.5,
     20,
     10},
    // A failed reading's time is outside the band, and not in the mean.
    {"FailedCountsOutside",
     {{0, 25.0f}, {10, Failed}, {20, 25.0f}, {40, 25.0f}},
     TBand{24, 26},
     -Inf,
     Inf,
     4,
     1,
     25.0,
     25.0,
     25.0,
     30,
     10},
    // The span cuts the last reading's time at its end.
    {"SpanCutsTheTime",
     {{0, 20.0f}, {10, 25.0f}, {20, 30.0f}, {30, 35.0f}},
     TBand{24, 31},
     10,
     25,
     2,
     0,
     25.0,
     30.0,
     27.5,
     15,
     0},
    // 24.9 as a float is below 24.9 as a double: the band's edge holds it.
    {"BandEdgesWithin",
     {{0, 24.9f}, {60, 25.1f}, {120, 25.0f}},
     TBand{24.9, 25.1},
     -Inf,
     Inf,
     3,
     0,
     24.9,
     25.1,
     25.0,
     120,
     0},
    // The longest stretch outside is one of readings in a row.
    {"LongestStretchOutside",
     {{0, 10.0f}, {10, 10.0f}, {20, 10.0f}, {30, 25.0f}, {40, 10.0f}, {50, 25.0f}},
     TBand{20, 30},
     -Inf,
     Inf,
     6,
     0,
     10.0,
     25.0,
     15.0,
     10,
     30},
    // Without a band: a failed reading and one of two decimals among them.
    {"NoBandOddAndFailed",
     {{0, 20.0f}, {10, Failed}, {20, 24.95f}, {30, 30.0f}},
     std::nullopt,
     5,
     Inf,
     3,
     1,
     24.95,
     30.0,
     27.475,
     0,
     0},
    // Without a band no time is counted; a run of failed readings alone.
    {"NoBandAllFailed", {{0, Failed}, {5, Failed}}, std::nullopt, -Inf, Inf, 2, 2, 0, 0, 0, 0, 0},
};

class FiguresTest : public ::testing::TestWithParam<TFiguresCase> {};

TEST_P(FiguresTest, MatchTheLog) {
    const TFiguresCase& c = GetParam();
    TRun run;
    run.StartMs = 1'800'000'000'000;
    for (const auto& [seconds, degrees] : c.Readings)
        ASSERT_TRUE(run.Append(seconds, degrees));
    // RunFigures takes its span in milliseconds on the same clock as StartMs, so 10 s becomes
    // StartMs + 10000. Infinity is passed on as it is.
    const double from = std::isfinite(c.FromS) ? run.StartMs + c.FromS * 1000 : -Inf;
    const double to = std::isfinite(c.ToS) ? run.StartMs + c.ToS * 1000 : Inf;
    const TFigures f = RunFigures(run, c.Band, from, to);
    EXPECT_EQ(f.Readings, c.Readings_);
    EXPECT_EQ(f.Failed, c.Failed_);
    if (f.Good() > 0) {
        // The tolerance of half a tenth leaves room for values given as float, such as 24.9f, and
        // for readings with two decimals.
        EXPECT_NEAR(f.Lowest, c.Lowest, 0.05);
        EXPECT_NEAR(f.Highest, c.Highest, 0.05);
        EXPECT_NEAR(f.Mean(), c.Mean, 0.05);
    }
    // Tells a run with no time in its band from one that had no band: InBandS is 0 in both.
    EXPECT_EQ(f.Banded, c.Band.has_value());
    EXPECT_NEAR(f.InBandS, c.InBandS, 0.5);
    EXPECT_NEAR(f.LongestOutsideS, c.LongestOutsideS, 0.5);
}

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Runs, FiguresTest, ::testing::ValuesIn(FiguresCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Figures, WholeAddsRunsAndKeepsTheLongestOutside) {
    TRun a;
    TRun b;
    a.StartMs = 1'000'000;
    b.StartMs = 5'000'000;
    for (int i = 0; i < 4; ++i) {
        // Run a comes into the band at 20 s and run b at 30 s, its last reading.
        a.Append(i * 10, i < 2 ? 5.0f : 25.0f);
        b.Append(i * 10, i < 3 ? 5.0f : 25.0f);
    }
    // The sum starts from a default TFigures. The lowest of 5.0 and the first moment of 1'000'000
    // below show that its starting values do not leak into the result.
    TFigures whole;
    AddFigures(whole, RunFigures(a, TBand{20, 30}));
    AddFigures(whole, RunFigures(b, TBand{20, 30}));
    EXPECT_EQ(whole.Readings, 8u);
    EXPECT_EQ(whole.FirstMs, 1'000'000);
    EXPECT_EQ(whole.LastMs, 5'030'000);
    EXPECT_DOUBLE_EQ(whole.Lowest, 5.0);
    EXPECT_DOUBLE_EQ(whole.Mean(), (5 * 2 + 25 * 2 + 5 * 3 + 25) / 8.0);
    // All of it comes from run a, whose 25.0 at 20 s lasts until 30 s. The only 25.0 in run b is
    // its last reading and stands for no time.
    EXPECT_DOUBLE_EQ(whole.InBandS, 10);
    // Run a is outside for 20 s and run b for 30 s. The larger is kept, as stretches of different
    // runs are not joined into 50.
    EXPECT_DOUBLE_EQ(whole.LongestOutsideS, 30);
}

TEST(Figures, BandAndDurationTexts) {
    ASSERT_TRUE(ParseBand(QStringLiteral("119.5:120.5")));
    EXPECT_DOUBLE_EQ(ParseBand(QStringLiteral("119.5:120.5"))->High, 120.5);
    EXPECT_TRUE(ParseBand(QStringLiteral("-5:5")));
    // Each text breaks a rule: two numbers, one colon between them, the low end first, a point for
    // decimals, and no nan.
    for (const char* bad : {"", "120", "121:120", "a:b", "1,5:2", "1:2:3", "nan:5"})
        EXPECT_FALSE(ParseBand(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(DurationText(5), QStringLiteral("5 s"));
    // 725 s is 12 × 60 + 5. Parts after the first are padded to two digits, and once there are
    // days the seconds are left out.
    EXPECT_EQ(DurationText(725), QStringLiteral("12 min 05 s"));
    EXPECT_EQ(DurationText(3 * 3600 + 125), QStringLiteral("3 h 02 min 05 s"));
    EXPECT_EQ(DurationText(2 * 86400 + 4 * 3600 + 600), QStringLiteral("2 d 04 h 10 min"));
}

// 24.12.2026 23:02:17 in Warsaw (TZ of these tests).
TRun WinterRun() {
    TRun run;
    // Built as local time, so the +01:00 expected in the CSV below holds only in a zone with that
    // winter offset.
    run.StartMs = QDateTime(QDate(2026, 12, 24), QTime(23, 2, 17)).toMSecsSinceEpoch();
    run.Append(0, 21.5f);
    run.Append(5, Failed);
    run.Append(10, -3.0f);
    return run;
}

TEST(CsvStyle, PlainAndPolish) {
    const std::vector<TRun> runs{WinterRun()};
    // A run index of -1 writes all runs. The failed reading keeps its row, with the temperature
    // left empty.
    EXPECT_EQ(CsvText(runs, -1, TCsvStyle::Plain).toStdString(),
              "run,time,seconds,temperature_c\n"
              "1,2026-12-24T23:02:17+01:00,0,21.5\n"
              "1,2026-12-24T23:02:22+01:00,5,\n"
              "1,2026-12-24T23:02:27+01:00,10,-3.0\n");
    // The comma is the decimal sign here, so fields are parted by semicolons. The text opens with
    // a UTF-8 byte order mark, and times carry no offset.
    EXPECT_EQ(CsvText(runs, -1, TCsvStyle::Polish).toStdString(),
              "\xEF\xBB\xBFrun;time;seconds;temperature_c\n"
              "1;2026-12-24 23:02:17;0;21,5\n"
              "1;2026-12-24 23:02:22;5;\n"
              "1;2026-12-24 23:02:27;10;-3,0\n");
    EXPECT_EQ(CsvStyleNamed(QStringLiteral("pl")), TCsvStyle::Polish);
    EXPECT_EQ(CsvStyleNamed(QStringLiteral("plain")), TCsvStyle::Plain);
    EXPECT_FALSE(CsvStyleNamed(QStringLiteral("excel")));
}

TEST(CsvStyle, RangeKeepsTheReadingsWithin) {
    const std::vector<TRun> runs{WinterRun()};
    const double start = static_cast<double>(runs[0].StartMs);
    // Both ends of the range belong to it. The seconds still count from the start of the run, so
    // the first row kept says 5 and not 0.
    EXPECT_EQ(CsvText(runs, -1, TCsvStyle::Plain, start + 5000, start + 10000).toStdString(),
              "run,time,seconds,temperature_c\n"
              "1,2026-12-24T23:02:22+01:00,5,\n"
              "1,2026-12-24T23:02:27+01:00,10,-3.0\n");
}

struct TCtlCase {
    const char* Name;
    std::string Text;
    std::size_t Runs;
    std::size_t Readings;
    std::size_t Failed;
    // BadLinesSkipped expects 3: the words, the 21,5 that splits into an extra field, and month
    // 13. Its last line, in UTC, is 14:03:36+01:00, so it stays in the same run.
    std::size_t Skipped;
    // The first value counts as a change, and so does the setpoint going away: 50, 80 and empty
    // make 3.
    std::size_t Setpoints; // changes in the first run
    std::size_t Segments;  // in the first run
};

// SetpointStepsAndSegmentSpans takes the third case by its index, so new cases belong at the end.
const TCtlCase CtlCases[] = {
    {"OneController",
     "time,temperature_c\n2026-12-22T14:03:21+01:00,21.5\n2026-12-22T14:03:26+01:00,\n"
     "2026-12-22T14:03:31+01:00,22.0\n",
     1, 3, 1, 0, 0, 0},
    {"SeveralAddressesEachARun",
     "time,address,temperature_c\n2026-12-22T14:03:21+01:00,1,21.5\n"
     "2026-12-22T14:03:21+01:00,2,30.0\n2026-12-22T14:03:26+01:00,1,21.6\n"
     "2026-12-22T14:03:26+01:00,2,30.1\n",
     2, 4, 0, 0, 0, 0},
    {"ProgramRunWithSetpointAndSegments",
     "\xEF\xBB\xBFtime,address,temperature_c,setpoint_c,segment\r\n"
     "2026-12-22T14:00:00+01:00,1,20.0,50.0,1\r\n2026-12-22T14:00:10+01:00,1,25.0,50.0,1\r\n"
     "2026-12-22T14:00:20+01:00,1,30.0,80.0,2\r\n2026-12-22T14:00:30+01:00,1,35.0,80.0,2\r\n"
     "2026-12-22T14:00:40+01:00,1,35.0,,\r\n",
     1, 5, 0, 0, 3, 2},
    {"BadLinesSkipped",
     "time,temperature_c\n2026-12-22T14:03:21+01:00,21.5\nnot a line\n"
     "2026-12-22T14:03:26+01:00,21,5\n2026-13-22T14:03:31+01:00,22.0\n"
     "2026-12-22T13:03:36Z,22.1\n",
     1, 2, 0, 3, 0, 0},
    {"GapOrTimeBackStartsARun",
     "time,temperature_c\n2026-12-22T14:00:00+01:00,20.0\n2026-12-22T14:00:05+01:00,20.0\n"
     "2026-12-22T15:00:00+01:00,20.0\n2026-12-22T14:30:00+01:00,20.0\n",
     3, 4, 0, 0, 0, 0},
};

class CtlCsvTest : public ::testing::TestWithParam<TCtlCase> {};

TEST_P(CtlCsvTest, ReadBack) {
    const TCtlCase& c = GetParam();
    // Whole, and a byte at a time: a line is taken once its end is there.
    for (const bool pieces : {false, true}) {
        TLogReader log;
        if (pieces)
            for (const char byte : c.Text)
                log.Feed(&byte, 1);
        else
            log.Feed(c.Text);
        log.Finish();
        // The rows carry their own dates, so placing the log at the present moment must not move
        // them. The date check at the end of the loop would show it.
        log.Place(QDateTime::currentDateTime());
        ASSERT_TRUE(log.IsCsv());
        ASSERT_EQ(log.Runs().size(), c.Runs);
        // Extras go in step with the runs, one entry for each, even when the file has no setpoint
        // or segment column.
        ASSERT_EQ(log.Extras().size(), c.Runs);
        EXPECT_EQ(log.Readings(), c.Readings);
        std::size_t failed = 0;
        for (const TRun& run : log.Runs())
            failed += run.Failed;
        EXPECT_EQ(failed, c.Failed);
        EXPECT_EQ(log.Skipped(), c.Skipped);
        EXPECT_EQ(log.Extras()[0].Setpoints.size(), c.Setpoints);
        EXPECT_EQ(log.Extras()[0].Segments.size(), c.Segments);
        // The header's time is the first reading's, with its offset.
        EXPECT_EQ(IsoLocalText(log.Runs()[0].MsAt(0)).left(11).toStdString(), "2026-12-22T");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CtlCsvTest, ::testing::ValuesIn(CtlCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CtlCsv, SetpointStepsAndSegmentSpans) {
    TLogReader log;
    // Finish is not needed here, because the text's last line has its line end and is taken at
    // once.
    log.Feed(CtlCases[2].Text);
    const TRunExtras& extras = log.Extras()[0];
    const qint64 start = log.Runs()[0].StartMs;
    ASSERT_EQ(extras.Setpoints.size(), 3u);
    EXPECT_EQ(extras.Setpoints[1].first - start, 20'000);
    EXPECT_FLOAT_EQ(extras.Setpoints[1].second, 80.0f);
    // The setpoint left empty at 40 s is kept as a step to not a number, which ends the 80.0
    // before it.
    EXPECT_TRUE(std::isnan(extras.Setpoints[2].second));
    ASSERT_EQ(extras.Segments.size(), 2u);
    EXPECT_EQ(extras.Segments[0].Name, QStringLiteral("1"));
    EXPECT_EQ(extras.Segments[0].ToMs - start, 20'000); // to the next segment's start
    EXPECT_EQ(extras.Segments[1].ToMs - start, 40'000); // to the reading without one
    // Compared at a fixed offset of one hour, so this check does not depend on the local time
    // zone.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(start).toOffsetFromUtc(3600).time(), QTime(14, 0, 0));
    // Written back with the set temperature and the segment.
    const QByteArray csv = CsvText(log.Runs(), -1, TCsvStyle::Plain, -Inf, Inf, &log.Extras());
    // Passing the extras adds the last two columns. The address column that was read is not
    // written back.
    EXPECT_TRUE(csv.startsWith("run,time,seconds,temperature_c,setpoint_c,segment\n"));
    EXPECT_TRUE(csv.contains(",20,30.0,80.0,2\n")) << csv.toStdString();
    EXPECT_TRUE(csv.contains(",40,35.0,,\n")) << csv.toStdString();
}

TEST(CtlCsv, TempLogStaysTempLog) {
    TLogReader log;
    // A first line that is no CSV header settles the format, and it still counts as a line.
    log.Feed(std::string("------\r\n"));
    EXPECT_FALSE(log.IsCsv());
    EXPECT_EQ(log.Lines(), 1u);
}

TEST(CtlCsv, Moments) {
    qint64 ms = 0;
    ASSERT_TRUE(ParseIsoMoment("2026-12-22T14:03:21+01:00", ms));
    EXPECT_EQ(ms, QDateTime(QDate(2026, 12, 22), QTime(13, 3, 21), Qt::UTC).toMSecsSinceEpoch());
    qint64 other = 0;
    // 08:33:21 at four and a half hours behind UTC is 13:03:21 UTC, the same moment. Fractions of
    // a second and an offset without a colon are both accepted.
    ASSERT_TRUE(ParseIsoMoment("2026-12-22T08:33:21.000-0430", other));
    EXPECT_EQ(other, ms);
    ASSERT_TRUE(ParseIsoMoment("2026-12-22T13:03:21Z", other));
    EXPECT_EQ(other, ms);
    ASSERT_TRUE(ParseIsoMoment("2026-12-22 14:03:21", other)); // local: Warsaw
    EXPECT_EQ(other, ms);
    // In turn: nothing, a date without a time, hour 25, an offset cut short, a character left
    // over, and the day written first.
    for (const char* bad : {"", "2026-12-22", "2026-12-22T25:00:00Z", "2026-12-22T14:03:21+1",
                            "2026-12-22T14:03:21+01:00x", "22.12.2026 14:03:21"})
        EXPECT_FALSE(ParseIsoMoment(bad, other)) << bad;
}

} // namespace
