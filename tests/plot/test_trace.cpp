// SPDX-License-Identifier: GPL-3.0-or-later
// hv5plot on what the reader gives it: thinning a run for the chart, CSV, and
// garbage of every kind read and drawn.
#include "plot/csvexport.h"
#include "plot/trace.h"
#include "templog/templog.h"
#include "tests/templog/templogtext.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>

using namespace Plot;

TEST(TempLogParser, GarbageNeverBreaksIt) {
    std::mt19937 random(2026);
    std::string valid = Header("14:03:21", "22.12.2026");
    for (int i = 0; i < 40; ++i)
        valid += Record(i % 5 ? "21.5" : "+INF", i * 5);
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::string bytes;
        if (attempt % 3 == 0) {
            // Pure noise, weighted towards the format's own bytes.
            const char alphabet[] = "0123456789.+-,\t\r\n INFRozpcz\xEA:W";
            bytes.resize(random() % 4000);
            for (char& c : bytes)
                c = random() % 4 ? alphabet[random() % (sizeof alphabet - 1)]
                                 : static_cast<char>(random() % 256);
        } else {
            // A valid log with bytes flipped, cut or doubled.
            bytes = valid;
            for (int change = 0; change < 1 + static_cast<int>(random() % 20); ++change) {
                const std::size_t at = random() % bytes.size();
                switch (random() % 3) {
                case 0:
                    bytes[at] = static_cast<char>(random() % 256);
                    break;
                case 1:
                    bytes.erase(at, random() % 30);
                    break;
                default:
                    bytes.insert(at, bytes.substr(at, random() % 60));
                    break;
                }
                if (bytes.empty())
                    bytes = "x";
            }
        }
        TTempLogParser parser;
        parser.Feed(bytes);
        parser.Finish();
        std::size_t readings = 0;
        for (TRun& run : parser.Runs()) {
            readings += run.Size();
            ASSERT_EQ(run.Steps.size(), run.Tenths.size());
            for (std::size_t i = 0; i < run.Size(); ++i) {
                ASSERT_TRUE(std::isfinite(run.SecondsAt(i)));
                ASSERT_TRUE(std::isnan(run.TemperatureAt(i)) ||
                            std::isfinite(run.TemperatureAt(i)));
            }
        }
        ASSERT_EQ(readings, parser.Readings());
        ASSERT_LE(readings + parser.Skipped(), parser.Lines());
        PlaceRuns(parser.Runs(), QDateTime(QDate(2026, 12, 22), QTime(12, 0)));
        for (const TRun& run : parser.Runs())
            TraceRun(run, static_cast<double>(run.StartMs) - 1e6,
                     static_cast<double>(run.EndMs()) + 1e6, 1 + random() % 50, 3);
    }
}

TEST(TempLogTrace, ThinningKeepsPeaksAndGaps) {
    TRun run;
    run.StartMs = 1'000'000'000'000;
    // A day at 5 s with one spike and a failed hour in the middle.
    for (int i = 0; i < 17280; ++i) {
        float value = 20.0f + static_cast<float>(std::sin(i / 500.0));
        if (i == 4000)
            value = 80.0f;
        if (i >= 9000 && i < 9720)
            value = std::nanf("");
        ASSERT_TRUE(run.Append(i * 5.0, value));
    }
    const double from = static_cast<double>(run.StartMs);
    const double to = static_cast<double>(run.EndMs());
    const TTrace trace = TraceRun(run, from, to, 800);
    EXPECT_LE(trace.Points(), 2u * 800u + 4u);
    EXPECT_DOUBLE_EQ(trace.MaxY, 80.0);
    ASSERT_EQ(trace.Segments.size(), 2u);
    // The break spans the failed hour.
    EXPECT_LE(trace.Segments[0].back().x(), from + 9000 * 5000.0);
    EXPECT_GE(trace.Segments[1].front().x(), from + 9720 * 5000.0);
    EXPECT_FALSE(trace.Failures.isEmpty());
    EXPECT_LE(trace.Failures.size(), 800 / 10); // one mark per column at most
    for (const QPointF& mark : trace.Failures)
        EXPECT_NEAR(mark.y(), std::sin(8999 / 500.0) + 20.0, 0.5);

    // Zoomed in to a minute: every reading, none thinned.
    const TTrace near = TraceRun(run, from + 3600e3, from + 3660e3, 800);
    EXPECT_EQ(near.Points(), 13u + 2u); // the readings, and one on each side

    // Many isolated failures: the segments are capped, every mark stays.
    TRun holes = run;
    for (std::size_t i = 10; i < holes.Size(); i += 40)
        holes.SetTemperature(i, std::nanf(""));
    const TTrace capped = TraceRun(holes, from, from + 10 * 3600e3, 100000, 20);
    EXPECT_LE(capped.Segments.size(), 20u);
    EXPECT_GT(capped.Failures.size(), 20);
}

TEST(TempLogTrace, BlocksThinAsEveryReadingWould) {
    // Few levels, so that lows and highs tie; failures now and then; steps
    // of 5 s with a longer pause here and there.
    std::mt19937 random(11);
    TRun run;
    run.StartMs = 1'000'000'000'000;
    double seconds = 0;
    for (int i = 0; i < 40000; ++i) {
        seconds += random() % 500 == 0 ? 3600 : 5;
        const float value =
            random() % 700 == 0 ? std::nanf("") : 20.0f + static_cast<float>(random() % 6) / 2;
        ASSERT_TRUE(run.Append(seconds, value));
    }
    // The same run with every block marked as holding a failure is thinned
    // reading by reading.
    TRun each = run;
    for (TRun::TBlock& block : each.Blocks)
        block.Failures = true;
    const double from = static_cast<double>(run.StartMs);
    const double end = static_cast<double>(run.EndMs());
    const struct {
        double From, To;
        int Columns;
    } spans[] = {{from, end, 800},
                 {from, end, 37},
                 {from + 1e7, end - 3e7, 1200},
                 {from - 1e9, end + 1e9, 300},
                 {from + 5e6, from + 9e6, 100}};
    for (const auto& span : spans) {
        SCOPED_TRACE(span.Columns);
        const TTrace fast = TraceRun(run, span.From, span.To, span.Columns);
        const TTrace slow = TraceRun(each, span.From, span.To, span.Columns);
        ASSERT_EQ(fast.Segments.size(), slow.Segments.size());
        for (std::size_t k = 0; k < fast.Segments.size(); ++k)
            EXPECT_EQ(fast.Segments[k], slow.Segments[k]);
        EXPECT_EQ(fast.Failures, slow.Failures);
        EXPECT_EQ(fast.MinY, slow.MinY);
        EXPECT_EQ(fast.MaxY, slow.MaxY);
    }
}

// A long run's CSV handed over in pieces is the same text as made whole,
// and an export made as it is written replaces the file only when its maker
// saw it through: given up, the old file stays and no temporary is left.
TEST(TempLogCsv, WrittenInPiecesAsItIsMade) {
    TRun run;
    run.StartMs = 1'766'404'800'000;
    for (int k = 0; k < 120'000; ++k)
        ASSERT_TRUE(run.Append(5.0 * k, k % 997 == 0 ? std::nanf("") : 20.0f + (k % 50) / 10.0f));
    const std::vector<TCsvRun> runs{{1, &run, nullptr, QString()}};
    for (const TCsvStyle style : {TCsvStyle::Plain, TCsvStyle::Polish}) {
        std::string pieced;
        int pieces = 0;
        ASSERT_TRUE(WriteCsvRows(runs, style, -INFINITY, INFINITY, false, false,
                                 [&](std::string_view piece) {
                                     pieced.append(piece);
                                     ++pieces;
                                     return true;
                                 }));
        EXPECT_GT(pieces, 2);
        EXPECT_EQ(pieced, CsvRows(runs, style, -INFINITY, INFINITY, false, false).toStdString());
        // A writer that fails ends it.
        int calls = 0;
        EXPECT_FALSE(WriteCsvRows(runs, style, -INFINITY, INFINITY, false, false,
                                  [&](std::string_view) { return ++calls < 2; }));
        EXPECT_EQ(calls, 2);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    ASSERT_TRUE(WriteExportWith(
        path,
        [](const Platform::TPieceWriter& write) {
            return write("run,") && write(std::string(3 << 20, 'x')) && write("\n");
        },
        error))
        << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 4 + (3 << 20) + 1);
    EXPECT_TRUE(file.readAll().startsWith("run,xxx"));
    file.close();
    error = QStringLiteral("the maker's own reason");
    EXPECT_FALSE(WriteExportWith(
        path, [](const Platform::TPieceWriter& write) { return write("half") && false; }, error));
    EXPECT_EQ(error, QStringLiteral("the maker's own reason"));
    EXPECT_EQ(QFileInfo(path).size(), 4 + (3 << 20) + 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("out.csv")});
}

TEST(TempLogCsv, OneRowPerReading) {
    TTempLogParser parser =
        Parsed(Header("14:03:21", "22.12.2026") + Record("23.6", 0) + Record("+INF", 5) +
               Header("15:00:00", "22.12.2026") + Record("-5.0", 0) +
               Header("12:00:00", "24.07.2026") + Record("30.0", 0));
    PlaceRuns(parser.Runs(), QDateTime());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    ASSERT_TRUE(ExportCsv(parser.Runs(), -1, path, error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each time with the offset from UTC it had (Europe/Warsaw: summer time
    // in July).
    EXPECT_EQ(file.readAll().toStdString(), "run,time,seconds,temperature_c\n"
                                            "1,2026-12-22T14:03:21+01:00,0,23.6\n"
                                            "1,2026-12-22T14:03:26+01:00,5,\n"
                                            "2,2026-12-22T15:00:00+01:00,0,-5.0\n"
                                            "3,2026-07-24T12:00:00+02:00,0,30.0\n");
    file.close();
    ASSERT_TRUE(ExportCsv(parser.Runs(), 1, path, error));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 2);
    EXPECT_FALSE(
        ExportCsv(parser.Runs(), -1, dir.filePath(QStringLiteral("no/such/out.csv")), error));
    EXPECT_FALSE(error.isEmpty());
}
