// SPDX-License-Identifier: GPL-3.0-or-later
// Reading temp.log back: lines, header texts, runs, placing on the clock.
#include "templog/templog.h"
#include "tests/templog/templogtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace Plot;

namespace {

// One row of the table below. Seconds and Temperature count only in rows whose Kind is Record; the
// other rows fill them with 0, which is never compared.
struct TLineCase {
    const char* Name;
    // A std::string rather than a char pointer, so that a row can hold a NUL byte: the "NUL
    // inside" row is 8 bytes including the NUL plus one more "5", 9 in all, and its full length
    // reaches ClassifyLine.
    std::string Text;
    TLineKind Kind;
    double Seconds;
    double Temperature; // NaN: a failed reading
};

// Marks a failed reading in the expected values. NaN is unequal even to itself, so code that meets
// it has to ask std::isnan instead of comparing.
const double NaN = std::nan("");

} // namespace

// Pins the rules for a single line, apart from the parser. "+INF" and its like in the temperature
// field are still a Record, with NaN as temperature, while an infinite number of seconds makes the
// line Malformed: a reading may fail, but its time may not.
TEST(TempLogLine, TableOfGoodAndBadLines) {
    const TLineCase cases[] = {
        {"record", "23.6\t\t0", TLineKind::Record, 0, 23.6},
        {"record with CR", "23.6\t\t5\r", TLineKind::Record, 5, 23.6},
        {"negative temperature", "-5.0\t\t60", TLineKind::Record, 60, -5.0},
        {"negative seconds (clock set back)", "21.0\t\t-3", TLineKind::Record, -3, 21.0},
        {"one tab, spaces around", "  21.5\t120  ", TLineKind::Record, 120, 21.5},
        {"decimal comma", "21,5\t\t10", TLineKind::Record, 10, 21.5},
        {"plus sign", "+21.5\t\t10", TLineKind::Record, 10, 21.5},
        {"register maximum", "6553.5\t\t10", TLineKind::Record, 10, 6553.5},
        {"failed reading", "+INF\t\t11", TLineKind::Record, 11, NaN},
        {"failed reading, other runtimes", "1.#INF\t\t11", TLineKind::Record, 11, NaN},
        {"NAN", "NAN\t\t11", TLineKind::Record, 11, NaN},
        {"empty", "", TLineKind::Empty, 0, 0},
        {"blanks", " \t\r", TLineKind::Empty, 0, 0},
        {"separator", Separator, TLineKind::Separator, 0, 0},
        {"column header", "Temp [st C]\tCzas [s]", TLineKind::ColumnHeader, 0, 0},
        {"start line", "Rozpocz\xEAto log o godzinie: 14:03:21. W dniu: 22.12.2026",
         TLineKind::StartLine, 0, 0},
        {"start line in UTF-8", "Rozpocz\xC4\x99to log o godzinie: 14:03:21. W dniu: 22.12.2026",
         TLineKind::StartLine, 0, 0},
        {"one field", "23.6", TLineKind::Malformed, 0, 0},
        {"three fields", "23.6\t\t5\t\t7", TLineKind::Malformed, 0, 0},
        {"letters", "abc\t\t5", TLineKind::Malformed, 0, 0},
        {"seconds not a number", "23.6\t\tx", TLineKind::Malformed, 0, 0},
        {"two decimal points", "23.6.1\t\t5", TLineKind::Malformed, 0, 0},
        {"glued fragment (full disk)", "2121.5\t\t64x", TLineKind::Malformed, 0, 0},
        {"hex", "0x10\t\t5", TLineKind::Malformed, 0, 0},
        {"infinite seconds", "23.6\t\tinf", TLineKind::Malformed, 0, 0},
        {"seconds too large", "23.6\t\t1e300", TLineKind::Malformed, 0, 0},
        {"temperature too large", "1e200\t\t5", TLineKind::Malformed, 0, 0},
        {"NUL inside", std::string("23.6\t\t5\0", 8) + "5", TLineKind::Malformed, 0, 0},
        {"half a start line", "Rozpocz\xEAto lo", TLineKind::Malformed, 0, 0},
        {"Windows-1250 garbage", "\xEA\xB9\x9C\t\t\xBF", TLineKind::Malformed, 0, 0},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The length is passed beside the pointer, so the end of the text does not depend on a
        // terminating NUL.
        const TLine line = ClassifyLine(c.Text.data(), c.Text.size());
        EXPECT_EQ(line.Kind, c.Kind);
        // EXPECT_EQ above does not stop the test, so a row of the wrong kind gets here too. Both
        // kinds are checked, so that the numbers are compared only where a record was expected and
        // one was found.
        if (c.Kind != TLineKind::Record || line.Kind != TLineKind::Record)
            continue;
        // Seconds are compared exactly, whereas the temperature, which the line holds as a float,
        // is compared with the double of the table narrowed to float first.
        EXPECT_EQ(line.Seconds, c.Seconds);
        if (std::isnan(c.Temperature))
            EXPECT_TRUE(std::isnan(line.Temperature));
        else
            EXPECT_FLOAT_EQ(line.Temperature, static_cast<float>(c.Temperature));
    }
}

TEST(TempLogLine, StartLineTexts) {
    // The time text itself holds colons and a space before PM, so it has to run up to the full
    // stop in front of "W dniu". The CR at the end must not become part of the date text.
    const std::string text = "Rozpocz\xEAto log o godzinie: 2:03:21 PM. W dniu: 12/22/2026\r";
    const TLine line = ClassifyLine(text.data(), text.size());
    ASSERT_EQ(line.Kind, TLineKind::StartLine);
    EXPECT_EQ(line.TimeText, QStringLiteral("2:03:21 PM"));
    EXPECT_EQ(line.DateText, QStringLiteral("12/22/2026"));
    // Empty texts leave the words around them as they are.
    const std::string empty = "Rozpocz\xEAto log o godzinie: . W dniu: ";
    // With both texts empty the line still has to be a StartLine: it opens a run that has neither
    // date nor time, which PlaceRuns then has to place by its neighbours.
    const TLine blank = ClassifyLine(empty.data(), empty.size());
    ASSERT_EQ(blank.Kind, TLineKind::StartLine);
    EXPECT_TRUE(blank.TimeText.isEmpty());
    EXPECT_TRUE(blank.DateText.isEmpty());
}

TEST(TempLogLine, Windows1250Text) {
    // ą ć ę ł ń ó ś ź ż, Ą Ś Ź Ż
    const std::string bytes = "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF \xA5\x8C\x8F\xAF";
    // Each of the 14 bytes stands for one character. Bytes such as 0x9C, 0x9F, 0x8C and 0x8F would
    // come out as control characters if they were read as Latin-1.
    EXPECT_EQ(FromCp1250(bytes.data(), bytes.size()), QString::fromUtf8("ąćęłńóśźż ĄŚŹŻ"));
}

TEST(TempLogHeader, DateTexts) {
    struct TCase {
        const char* Text;
        // The order to fall back on. It decides only for slash dates that can be read both ways:
        // 03/04/2026 is 3 April with DayFirst and 4 March with MonthFirst. Dots and dashes ignore
        // it, and so does a slash date with a number above 12 in one of the first two places.
        TDateOrder Order;
        QDate Expected;
    };
    // Two-digit years fall in both centuries: 26 gives 2026 and 99 gives 1999. A text of the right
    // shape that names no real day, such as 31.02.2026, gives a null date and is not moved on to a
    // day in March.
    const TCase cases[] = {
        {"22.12.2026", TDateOrder::DayFirst, QDate(2026, 12, 22)},
        {"2.1.2026", TDateOrder::DayFirst, QDate(2026, 1, 2)},
        {"02.01.26", TDateOrder::MonthFirst, QDate(2026, 1, 2)}, // dots: day first anywhere
        {"2026-12-22", TDateOrder::DayFirst, QDate(2026, 12, 22)},
        {"2026.12.22.", TDateOrder::DayFirst, QDate(2026, 12, 22)}, // Hungarian
        {"22-12-2026", TDateOrder::MonthFirst, QDate(2026, 12, 22)},
        {"12/22/2026", TDateOrder::DayFirst, QDate(2026, 12, 22)}, // 22 cannot be a month
        {"22/12/2026", TDateOrder::MonthFirst, QDate(2026, 12, 22)},
        {"03/04/2026", TDateOrder::DayFirst, QDate(2026, 4, 3)},
        {"03/04/2026", TDateOrder::MonthFirst, QDate(2026, 3, 4)},
        {"12/22/99", TDateOrder::MonthFirst, QDate(1999, 12, 22)},
        {" 22. 12. 2026 ", TDateOrder::DayFirst, QDate(2026, 12, 22)},
        {"", TDateOrder::DayFirst, QDate()},
        {"22.12", TDateOrder::DayFirst, QDate()},
        {"31.02.2026", TDateOrder::DayFirst, QDate()},
        {"22.13.2026", TDateOrder::DayFirst, QDate()},
        {"22 gru 2026", TDateOrder::DayFirst, QDate()},
        {"99999999999.1.1", TDateOrder::DayFirst, QDate()},
        {"1.2.3.4", TDateOrder::DayFirst, QDate()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // Two null dates compare equal, so the rows that expect QDate() check the refusals with
        // the same comparison.
        EXPECT_EQ(ParseDateText(QString::fromLatin1(c.Text), c.Order), c.Expected);
    }
}

TEST(TempLogHeader, TimeTexts) {
    struct TCase {
        const char* Text;
        QTime Expected;
    };
    // Hours and minutes are the least that is accepted, and missing seconds are 0. With a half-day
    // mark, 12 AM becomes hour 0 and 12 PM stays 12, while 13 with PM is refused. The mark may
    // stand before or after the digits, and an unknown word such as UTC refuses the whole text.
    const TCase cases[] = {
        {"14:03:21", QTime(14, 3, 21)},
        {"4:03:21", QTime(4, 3, 21)},
        {"14.03.21", QTime(14, 3, 21)},
        {"14:03", QTime(14, 3, 0)},
        {"2:03:21 PM", QTime(14, 3, 21)},
        {"12:00:05 AM", QTime(0, 0, 5)},
        {"12:00:05 PM", QTime(12, 0, 5)},
        {"PM 2:03:21", QTime(14, 3, 21)},
        {"02:03:21 p.m.", QTime(14, 3, 21)},
        {"2:03:21 odp.", QTime(14, 3, 21)},
        {"du. 2:03:21", QTime(14, 3, 21)},
        {"", QTime()},
        {"25:00:00", QTime()},
        {"13:00:00 PM", QTime()},
        {"14:61:00", QTime()},
        {"14", QTime()},
        {"14:03:21:07", QTime()},
        {"14:03:21 UTC", QTime()},
        {"140:3", QTime()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseTimeText(QString::fromLatin1(c.Text)), c.Expected);
    }
}

TEST(TempLogParser, SeveralRunsWithFailedReadings) {
    // Each header takes three lines: separator, start line and column header. The second header
    // starts a new run although nothing marks the end of the first.
    const std::string log = Header("14:03:21", "22.12.2026") + Record("23.6", 0) +
                            Record("23.7", 5) + Record("+INF", 11) + Record("23.9", 16) +
                            Header("9:00:00", "23.12.2026") + Record("-5.0", 0) + Record("+INF", 5);
    const TTempLogParser parser = Parsed(log);
    ASSERT_EQ(parser.Runs().size(), 2u);
    EXPECT_EQ(parser.Skipped(), 0u);
    // Failed readings are counted as well: 4 in the first run and 2 in the second.
    EXPECT_EQ(parser.Readings(), 6u);

    const TRun& first = parser.Runs()[0];
    EXPECT_EQ(first.HeaderLine, 2);
    EXPECT_EQ(first.Date, QDate(2026, 12, 22));
    EXPECT_EQ(first.Time, QTime(14, 3, 21));
    ASSERT_EQ(first.Size(), 4u);
    EXPECT_EQ(first.Failed, 1u);
    // A failed reading keeps its place in the run, as NaN, so the one after it stays at index 3
    // with its own 16 seconds.
    EXPECT_TRUE(std::isnan(first.TemperatureAt(2)));
    EXPECT_EQ(first.SecondsAt(3), 16);

    const TRun& second = parser.Runs()[1];
    EXPECT_EQ(second.Date, QDate(2026, 12, 23));
    EXPECT_EQ(second.Time, QTime(9, 0, 0));
    ASSERT_EQ(second.Size(), 2u);
    EXPECT_FLOAT_EQ(second.TemperatureAt(0), -5.0f);
    EXPECT_EQ(second.Failed, 1u);
}

TEST(TempLogParser, MalformedLinesAreSkippedAndCounted) {
    // Line by line: 1 is garbage, 2 to 4 are the header, 5 is a record, 6 and 7 are bad, 8 is a
    // record and 9 is bad. That gives the skipped numbers 1, 6, 7 and 9.
    const std::string log = "garbage before\r\n" + Header("14:03:21", "22.12.2026") +
                            Record("23.6", 0) + "23.\r\n" + "\xFF\xFE\r\n" + Record("23.8", 10) +
                            "2121.5\t\t64 oops\r\n";
    const TTempLogParser parser = Parsed(log);
    EXPECT_EQ(parser.Skipped(), 4u);
    EXPECT_EQ(parser.SkippedLines(), (std::vector<std::size_t>{1, 6, 7, 9}));
    // Bad lines in the middle do not split a run: 23.6 and 23.8 stay together.
    ASSERT_EQ(parser.Runs().size(), 1u);
    EXPECT_EQ(parser.Runs()[0].Size(), 2u);
}

TEST(TempLogParser, LfOnlyAndMissingFinalLineEnd) {
    const std::string log = Separator + "\nRozpocz\xEAto log o godzinie: 14:03:21. W dniu: "
                                        "22.12.2026\nTemp [st C]\tCzas [s]\n23.6\t\t0\n23.7\t\t5";
    TTempLogParser parser;
    parser.Feed(log);
    // The last line has no end yet: a record still being written.
    ASSERT_EQ(parser.Runs().size(), 1u);
    // Only the record that ended in LF is counted so far. Reading "23.7\t\t5" now could cut a
    // number short, since the next bytes might make it 55 seconds.
    EXPECT_EQ(parser.Runs()[0].Size(), 1u);
    // Finish says that no more bytes will come, so the held line is read as a complete one.
    parser.Finish();
    EXPECT_EQ(parser.Runs()[0].Size(), 2u);
}

TEST(TempLogParser, RunsWithoutUsableHeaders) {
    // Records before any header; a separator whose start line was lost; a
    // start line without its separator (glued to a fragment).
    const std::string log = Record("20.0", 0) + Record("20.1", 5) + Separator + "\r\n" +
                            "Temp [st C]\tCzas [s]\r\n" + Record("21.0", 0) + "21" + Separator +
                            "\r\nRozpocz\xEAto log o godzinie: 10:00:00. W dniu: 23.12.2026\r\n" +
                            Record("22.0", 0);
    // Three runs come out: 20.0 and 20.1 before any header, 21.0 after a separator and column
    // header without a start line, and 22.0 after a start line whose separator was lost to the
    // glued fragment "21".
    const TTempLogParser parser = Parsed(log);
    ASSERT_EQ(parser.Runs().size(), 3u);
    EXPECT_EQ(parser.Skipped(), 1u); // the glued fragment
    EXPECT_EQ(parser.Runs()[0].HeaderLine, 0);
    EXPECT_EQ(parser.Runs()[0].Size(), 2u);
    EXPECT_EQ(parser.Runs()[1].HeaderLine, 0);
    EXPECT_EQ(parser.Runs()[1].Size(), 1u);
    // The start line alone is enough to open a run and give it its date.
    EXPECT_TRUE(parser.Runs()[2].Dated());
    EXPECT_EQ(parser.Runs()[2].Size(), 1u);
}

TEST(TempLogParser, AnyWayOfCuttingTheBytesReadsTheSame) {
    // The text mixes ordinary records, failed readings, a junk line and a second header, so that
    // the cuts can fall inside each of these kinds of line, and also between CR and LF.
    std::string log = Header("14:03:21", "22.12.2026");
    for (int i = 0; i < 50; ++i)
        log += Record(i % 7 == 3 ? "+INF" : std::to_string(20 + i) + ".5", i * 5);
    log += "junk\r\n" + Header("2:00:00 PM", "12/23/2026") + Record("19.5", 0);
    // The result to compare with, from the same bytes and the same date order; the order has to
    // match, or the headers might be read differently.
    const TTempLogParser whole = Parsed(log, TDateOrder::MonthFirst);
    // A fixed seed makes the cuts the same on each run of the test, so a failure can be repeated.
    std::mt19937 random(7);
    for (int attempt = 0; attempt < 20; ++attempt) {
        TTempLogParser pieces(TDateOrder::MonthFirst);
        for (std::size_t at = 0; at < log.size();) {
            // The first two attempts feed single bytes, since a remainder by 1 is 0; the others
            // feed 1 to 40 bytes. The minimum keeps the last piece from running past the end of
            // the text.
            const std::size_t length =
                std::min<std::size_t>(log.size() - at, 1 + random() % (attempt < 2 ? 1 : 40));
            pieces.Feed(log.data() + at, length);
            at += length;
        }
        pieces.Finish();
        // This has to stop the test on a mismatch, because the loop below indexes both lists by
        // the count of one of them.
        ASSERT_EQ(pieces.Runs().size(), whole.Runs().size());
        EXPECT_EQ(pieces.Skipped(), whole.Skipped());
        for (std::size_t r = 0; r < whole.Runs().size(); ++r) {
            // The stored form is compared, not just the decoded seconds: base, steps and far
            // values must not depend on where the bytes were cut.
            EXPECT_EQ(pieces.Runs()[r].BaseSeconds, whole.Runs()[r].BaseSeconds);
            EXPECT_EQ(pieces.Runs()[r].Steps, whole.Runs()[r].Steps);
            EXPECT_EQ(pieces.Runs()[r].Far, whole.Runs()[r].Far);
            EXPECT_EQ(pieces.Runs()[r].Time, whole.Runs()[r].Time);
            EXPECT_EQ(pieces.Runs()[r].Date, whole.Runs()[r].Date);
        }
    }
    EXPECT_EQ(whole.Runs()[1].Time, QTime(14, 0, 0));
    EXPECT_EQ(whole.Runs()[1].Date, QDate(2026, 12, 23));
}

TEST(TempLogParser, OverlongLineIsOneSkippedLineAndKeepsNoBytes) {
    TTempLogParser parser;
    parser.Feed(Header("14:03:21", "22.12.2026"));
    // Digits only, so a chunk could pass for the start of a number; it is the length and the
    // missing tab that spoil this line.
    const std::string chunk(100000, '7');
    for (int i = 0; i < 50; ++i)
        parser.Feed(chunk); // 5 MB without a line end
    // The CR LF ends the overlong line, which counts as one skipped line however many chunks it
    // came in. The record after it has to be read as usual and join the run opened before.
    parser.Feed("\r\n" + Record("23.0", 5));
    parser.Finish();
    EXPECT_EQ(parser.Skipped(), 1u);
    ASSERT_EQ(parser.Runs().size(), 1u);
    EXPECT_EQ(parser.Runs()[0].Size(), 1u);
}

TEST(TempLogPlace, RunsOnTheWallClock) {
    const std::string log =
        Record("20.0", 0) + Record("20.0", 600) + // no header, first
        Header("14:03:21", "22.12.2026") + Record("21.0", 0) + Record("21.0", 3600) + // dated
        Header("", "") + Record("22.0", 0) + // undated: follows
        Record("22.0", 60) + Header("16:00:00", "nie wiem") + Record("23.0", 0) + // time only
        Header("10:00:00", "") + Record("24.0", 0); // time only, next day
    TTempLogParser parser = Parsed(log);
    // A reference to the parser's own runs: PlaceRuns writes the start times and the Approximate
    // marks into them.
    std::vector<TRun>& runs = parser.Runs();
    ASSERT_EQ(runs.size(), 5u);
    // The time given for the file's last write, in 2030, must not show in any result here, because
    // a dated run is there to place the others by.
    PlaceRuns(runs, QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
    const auto at = [](const TRun& run) { return QDateTime::fromMSecsSinceEpoch(run.StartMs); };
    const QDateTime dated(QDate(2026, 12, 22), QTime(14, 3, 21));
    EXPECT_EQ(at(runs[1]), dated);
    EXPECT_FALSE(runs[1].Approximate);
    EXPECT_EQ(at(runs[0]), dated.addSecs(-600)); // ends where the dated run starts
    EXPECT_TRUE(runs[0].Approximate);
    // An undated run starts where the one before it ends: 14:03:21 plus 3600 s is 15:03:21.
    EXPECT_EQ(at(runs[2]), dated.addSecs(3600));
    EXPECT_TRUE(runs[2].Approximate);
    // A header with only a time takes the day from the run before it. That run ends at 15:04:21,
    // so 16:00:00 still fits on 22 December.
    EXPECT_EQ(at(runs[3]), QDateTime(QDate(2026, 12, 22), QTime(16, 0, 0)));
    // 10:00:00 is earlier than the 16:00:00 before it, so the run goes to the next day; runs
    // follow each other in time as they do in the file.
    EXPECT_EQ(at(runs[4]), QDateTime(QDate(2026, 12, 23), QTime(10, 0, 0)));
    EXPECT_TRUE(runs[4].Approximate);

    // No date anywhere: the last run ends when the file was last written.
    TTempLogParser undated = Parsed(Header("", "") + Record("1.0", 0) + Record("1.0", 100) +
                                    Header("", "") + Record("2.0", 0) + Record("2.0", 50));
    const QDateTime modified(QDate(2026, 12, 22), QTime(12, 0, 0));
    PlaceRuns(undated.Runs(), modified);
    // The last run lasts 50 s, so it starts at 11:59:10. The one before it lasts 100 s and has to
    // end there, which puts its start at 11:57:30.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(undated.Runs()[1].EndMs()), modified);
    EXPECT_EQ(undated.Runs()[0].EndMs(), undated.Runs()[1].StartMs);
}

TEST(TempLogHeader, SlashDatesTakeTheFilesOwnOrder) {
    // Read day first until 12/22 shows the file is month first.
    const TTempLogParser parser = Parsed(Header("10:00:00", "03/04/2026") + Record("20.0", 0) +
                                             Header("10:00:00", "12/22/2026") + Record("20.0", 0) +
                                             Header("10:00:00", "05/06/2026") + Record("20.0", 0),
                                         TDateOrder::DayFirst);
    ASSERT_EQ(parser.Runs().size(), 3u);
    EXPECT_EQ(parser.Runs()[0].Date, QDate(2026, 3, 4));
    EXPECT_EQ(parser.Runs()[1].Date, QDate(2026, 12, 22));
    EXPECT_EQ(parser.Runs()[2].Date, QDate(2026, 5, 6));
    EXPECT_EQ(DateOrderOf(QStringLiteral("22/12/2026")), TDateOrder::DayFirst);
    // No value means that the text does not tell: both numbers could be a month here, and in the
    // dotted date below the order is not in question.
    EXPECT_EQ(DateOrderOf(QStringLiteral("03/04/2026")), std::nullopt);
    EXPECT_EQ(DateOrderOf(QStringLiteral("22.12.2026")), std::nullopt);
}

TEST(TempLogParser, EveryRecordIsReadAsItsLineIsClassified) {
    // The parser reads the usual record straight from the bytes; whatever
    // the shape of a line, it must give what the line's rules give.
    const char* temperatures[] = {"23.6",     "-5.0",  "+21.5", "0",   "-0.0", "99999.9",
                                  "123456.7", "21,5",  "23.65", "23.", ".5",   "-",
                                  "+INF",     "+INFX", "NAN",   "1e2"};
    // The empty gap glues the fields together: "23.6" and "5" become the single field "23.65".
    const char* gaps[] = {"\t\t", "\t", " ", "\t \t", ""};
    const char* seconds[] = {"0",          "5",  "0005", "3200000000", "3200000001",
                             "9999999999", "-3", "12.5", "x",          ""};
    const char* ends[] = {"", "\r", " ", "\r\r"};
    for (const char* temperature : temperatures)
        for (const char* gap : gaps)
            for (const char* second : seconds)
                for (const char* end : ends) {
                    const std::string text = std::string(temperature) + gap + second + end;
                    SCOPED_TRACE(text);
                    const TLine line = ClassifyLine(text.data(), text.size());
                    // The header in front opens a run, and the LF ends the line so that it is read
                    // as a complete one.
                    const TTempLogParser parser =
                        Parsed(Header("14:03:21", "22.12.2026") + text + "\n");
                    const bool record = line.Kind == TLineKind::Record;
                    // Stops the test on a mismatch, as the last run is asked for its first reading
                    // below.
                    ASSERT_EQ(parser.Readings(), record ? 1u : 0u);
                    EXPECT_EQ(parser.Skipped(), line.Kind == TLineKind::Malformed ? 1u : 0u);
                    if (!record)
                        continue;
                    const TRun& run = parser.Runs().back();
                    // A run keeps whole seconds, so a fraction is rounded with halves away from
                    // zero: 12.5 is stored as 13.
                    EXPECT_EQ(run.SecondsAt(0), std::round(line.Seconds));
                    if (std::isnan(line.Temperature))
                        EXPECT_TRUE(std::isnan(run.TemperatureAt(0)));
                    else
                        EXPECT_EQ(run.TemperatureAt(0), line.Temperature);
                }
}

// The seconds of a run kept as 16-bit steps within a block, and the ones
// that do not fit (a long pause, the clock set back) beside them: every
// reading's seconds, the range and the bounds as they were appended.
TEST(TempLogRun, SecondsSurviveTheirStepsAcrossPausesAndClockChanges) {
    // Evenly spaced seconds: every(100, 5, 3) gives 100, 105, 110.
    const auto every = [](std::int64_t from, std::int64_t step, int count) {
        std::vector<std::int64_t> seconds;
        for (int k = 0; k < count; ++k)
            seconds.push_back(from + step * k);
        return seconds;
    };
    const auto joined = [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* Name;
        std::vector<std::int64_t> Seconds;
        // How many readings are expected to be kept beside the steps because their distance from
        // the first reading of their block does not fit in 16 bits.
        std::size_t Far;
    } cases[] = {
        {"AYearAtFiveSeconds", every(0, 5, 300), 0},
        {"StepsUpToSixteenBits", every(1000, 65534 / 127, 128), 0},
        {"APauseOfADayWithinABlock", joined(every(0, 5, 10), every(86400, 5, 300)), 118},
        {"APauseOfADayAtABlocksStart", joined(every(0, 5, 128), every(86400, 5, 200)), 0},
        {"TheClockSetBack", joined(every(500, 5, 10), every(100, 5, 200)), 80},
        {"OffsetsNearTheirLimit", {2147480000, -5, 2147483000, 0}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun run;
        for (const std::int64_t s : c.Seconds)
            ASSERT_TRUE(run.Append(static_cast<double>(s), 20.5f));
        ASSERT_EQ(run.Size(), c.Seconds.size());
        EXPECT_EQ(run.Far.size(), c.Far);
        for (std::size_t i = 0; i < c.Seconds.size(); ++i)
            ASSERT_EQ(run.SecondsAt(i), static_cast<double>(c.Seconds[i])) << "reading " << i;
        // Equal neighbours still count as sorted, so Ordered means that the seconds never go back,
        // not that they grow.
        const bool ordered = std::is_sorted(c.Seconds.begin(), c.Seconds.end());
        EXPECT_EQ(run.Ordered, ordered);
        double low;
        double high;
        run.SecondsRange(low, high);
        EXPECT_EQ(low, static_cast<double>(*std::min_element(c.Seconds.begin(), c.Seconds.end())));
        EXPECT_EQ(high, static_cast<double>(*std::max_element(c.Seconds.begin(), c.Seconds.end())));
        // The bounds are searched only in ordered runs; with the clock set back there is no single
        // place where a value belongs.
        if (!ordered)
            continue;
        for (const std::int64_t s : c.Seconds)
            for (const double probe : {s - 0.5, static_cast<double>(s), s + 0.5}) {
                // The standard algorithms on the plain list give the expected index. Their
                // comparisons take the arguments in opposite order: lower_bound passes the element
                // first, upper_bound the probe.
                const auto lower =
                    std::lower_bound(c.Seconds.begin(), c.Seconds.end(), probe,
                                     [](std::int64_t at, double p) { return at < p; });
                const auto upper =
                    std::upper_bound(c.Seconds.begin(), c.Seconds.end(), probe,
                                     [](double p, std::int64_t at) { return p < at; });
                ASSERT_EQ(run.LowerBound(probe),
                          static_cast<std::size_t>(lower - c.Seconds.begin()))
                    << probe;
                ASSERT_EQ(run.UpperBound(probe),
                          static_cast<std::size_t>(upper - c.Seconds.begin()))
                    << probe;
            }
    }
}

TEST(TempLogParser, ARunKeepsFourBytesAReadingAndItsOrder) {
    // The first reading sets the base at 3000000000. The next lies 5 s after it and the failed one
    // 10 s before it; both are kept, and the step back makes the run unordered.
    TTempLogParser parser = Parsed(Header("14:03:21", "22.12.2026") + Record("20.0", 3000000000) +
                                   Record("20.1", 3000000005) + Record("+INF", 2999999990) +
                                   Record("20.2", 100) + Record("20.3", -3000));
    ASSERT_EQ(parser.Runs().size(), 1u);
    const TRun& run = parser.Runs()[0];
    // 100 and -3000 lie more than 2^31 s before the first reading: no run
    // spans 68 years, so they are skipped as lines that cannot be read.
    EXPECT_EQ(parser.Skipped(), 2u);
    ASSERT_EQ(run.Size(), 3u);
    EXPECT_EQ(run.SecondsAt(0), 3000000000.0);
    EXPECT_EQ(run.SecondsAt(2), 2999999990.0);
    EXPECT_FALSE(run.Ordered);
    EXPECT_EQ(run.Failed, 1u);
    double low;
    double high;
    run.SecondsRange(low, high);
    // The lowest seconds belong to the failed reading: it has no temperature, but its time still
    // counts in the range.
    EXPECT_EQ(low, 2999999990.0);
    EXPECT_EQ(high, 3000000005.0);
    // The size per reading is checked when the test is compiled: sizeof does not evaluate its
    // operand, so no element is read.
    static_assert(sizeof(run.Steps[0]) + sizeof(run.Tenths[0]) == 4);

    // Ordered: the bounds of a span of seconds.
    const TTempLogParser ordered = Parsed(Header("14:03:21", "22.12.2026") + Record("1.0", 0) +
                                          Record("1.0", 5) + Record("1.0", 5) + Record("1.0", 10));
    const TRun& line = ordered.Runs()[0];
    // For the seconds 0, 5, 5, 10 the readings at 5 are those from LowerBound up to but not
    // including UpperBound, here 1 and 2.
    EXPECT_EQ(line.LowerBound(5), 1u);
    EXPECT_EQ(line.UpperBound(5), 3u);
    EXPECT_EQ(line.LowerBound(4.5), 1u);
    // Past the last reading the bound equals the size of the run, so it is an end and not an index
    // to read from.
    EXPECT_EQ(line.UpperBound(10.5), 4u);
    EXPECT_EQ(line.LowerBound(-1), 0u);
}
