// SPDX-License-Identifier: GPL-3.0-or-later
// hv5plot as a user runs it: options, exit codes, and --export to PNG, SVG
// and CSV with no display at all.
#include "tests/plot/plottest.h"

#ifdef HV5CTL_PATH
#include "tests/support/childprocess.h"
#include "tests/support/simprogram.h"

#include <chrono>
#endif

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace PlotTest;

namespace {

// The outcome of one run of the program. Tests compare Exit with the program's own codes, so the
// two negative values RunPlot puts there can never be mistaken for one.
struct TResult {
    // Stays -1 when the program did not start or did not end in time; -2 stands for a crash. The
    // exit codes the program chooses itself are 0 or more.
    int Exit = -1;
    // Standard output as it came. Pictures and PDF must be checked here, because decoding them as
    // UTF-8 for Out would replace bytes that are no valid text.
    QByteArray OutBytes;
    QString Out;
    QString Err;
};

// Without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: an export must find
// Qt's offscreen platform by itself. Without XDG_RUNTIME_DIR either, as in
// cron or a bare ssh command.
TResult RunPlot(const QStringList& arguments, const QString& folder = QString(),
                const QByteArray& input = QByteArray()) {
    // Runs the program to its end and collects what it wrote. Relative names among the arguments
    // resolve against folder when one is given, otherwise against the test's own current
    // directory, so a caller without a folder passes absolute paths or cleans up after itself.
    QProcess process;
    // Read afresh at each call, so a variable the test sets with qputenv beforehand reaches the
    // program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(QStringLiteral(HV5PLOT_PATH), arguments);
    // QProcess buffers the input until the program has started, and closes the channel once it is
    // written. With no input the program sees the end of its standard input at once, so a run that
    // reads "-" cannot wait for a terminal.
    process.write(input);
    process.closeWriteChannel();
    TResult result;
    // Covers both a failed start and a run longer than 60 seconds. After kill() the second wait
    // reaps the process, so that the QProcess is not destroyed while it still runs; the result
    // keeps its Exit of -1 and empty texts.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means something only after a normal exit, so a signal such as the one from
    // abort() is turned into -2 here. A test expecting exit 2 therefore cannot pass on a crash.
    result.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.OutBytes = process.readAllStandardOutput();
    result.Out = QString::fromUtf8(result.OutBytes);
    result.Err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

TEST(PlotProgram, HelpAndVersion) {
    const TResult version = RunPlot({QStringLiteral("--version")});
    EXPECT_EQ(version.Exit, 0);
    // Compared whole, line end included: anything more on standard output fails the test.
    EXPECT_EQ(version.Out, QStringLiteral("hv5plot " HV5_VERSION "\n"));
    const TResult help = RunPlot({QStringLiteral("--help")});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_TRUE(help.Out.startsWith(QStringLiteral("usage: hv5plot"))) << help.Out.toStdString();
    EXPECT_TRUE(help.Out.contains(QStringLiteral("--export")));
    // As a terminal of 80 columns shows it, every line whole.
    for (const QString& line : help.Out.split(u'\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();
}

TEST(PlotProgram, BadUsageExitsWithTwo) {
    // Each entry is one command line to be refused. Several are a step away from one that other
    // tests accept: --band=121:119 has its limits swapped, --band=120 lacks the second one, and
    // --from stands alone without the --stats or --export it goes with. An option that begins to
    // accept one of these has to leave the list.
    const QStringList cases[] = {
        {QStringLiteral("--bogus")},
        {QStringLiteral("--export")},
        {QStringLiteral("--export"), QStringLiteral("out.txt")},
        {QStringLiteral("--run"), QStringLiteral("0")},
        {QStringLiteral("--run=x")},
        {QStringLiteral("--size"), QStringLiteral("5x5")},
        {QStringLiteral("--size=800")},
        {QStringLiteral("-"), QStringLiteral("-")},
        {QStringLiteral("--export"), QStringLiteral("out.csv"), QStringLiteral("a.log"),
         QStringLiteral("b.log")},
        {QStringLiteral("--stats"), QStringLiteral("--export"), QStringLiteral("out.csv")},
        {QStringLiteral("--json")},
        {QStringLiteral("--export=out.csv"), QStringLiteral("--csv-style=excel")},
        {QStringLiteral("--export=out.png"), QStringLiteral("--csv-style=pl")},
        {QStringLiteral("--from=2026-12-22T10:00:00")},
        {QStringLiteral("--stats"), QStringLiteral("--from=22.12.2026 10:00")},
        {QStringLiteral("--stats"), QStringLiteral("--from=2026-12-22T11:00:00"),
         QStringLiteral("--to=2026-12-22T10:00:00")},
        {QStringLiteral("--stats"), QStringLiteral("--band=120")},
        {QStringLiteral("--stats"), QStringLiteral("--band=121:119")},
    };
    // No working folder is given and the logs named here are never created, so the refusal has to
    // come from the arguments. Exit 2 with the usage text sets it apart from the exit 1 of a file
    // that cannot be read or written.
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const TResult result = RunPlot(arguments);
        EXPECT_EQ(result.Exit, 2);
        EXPECT_TRUE(result.Err.contains(QStringLiteral("usage: hv5plot")))
            << result.Err.toStdString();
    }
}

namespace {

// A night's log made for its figures: a ramp from 20 to 110 degrees, a soak
// at 119.8 and 120.2, two failed readings, then cooling; a reading a minute.
std::string SoakLog() {
    // The expected figures of the tests below follow from these 45 readings. The 43 good ones add
    // up to 650 for the ramp, 30 x 120 = 3600 for the soak and 240 for the cooling; 4490 / 43 =
    // 104.4186, shown as 104.42. Changing one value here means working out the mean, the extremes
    // and the band times again.
    std::string log = Header("10:00:00", "22.12.2026");
    // One counter runs through all the phases, so that reading k is taken k minutes after the
    // header's 10:00:00 and no phase leaves a gap.
    int k = 0;
    for (; k < 10; ++k)
        log += Record(std::to_string(20 + 10 * k) + ".0", 60 * k);
    // Readings 10 to 39, from 10:10 to 10:39. Even ones are 119.8 and odd ones 120.2, fifteen of
    // each, so their mean is exactly 120 and both lie inside the band 119.5:120.5.
    for (; k < 40; ++k)
        log += Record(k % 2 ? "120.2" : "119.8", 60 * k);
    // Readings 40 and 41. They count as readings and as failed, but have no temperature and so
    // take no part in the mean.
    for (; k < 42; ++k)
        log += Record("+INF", 60 * k);
    // Readings 42 to 44; the last, at 10:44, is the "last" time the tests expect.
    for (const char* cooling : {"100.0", "80.0", "60.0"})
        log += Record(cooling, 60 * k++);
    return log;
}

// SoakLog() as temp.log in dir; its path.
QString WriteSoakLog(const QTemporaryDir& dir) {
    // The path is absolute, so callers can run the program without naming a working folder. The
    // file goes when dir does, hence dir must outlive its use.
    const QString log = dir.filePath(QStringLiteral("temp.log"));
    WriteFile(log, SoakLog());
    return log;
}

// The given time on the log's day, in the zone the test runs in, so that expected texts hold on a
// machine in any zone.
QString LocalIso(int hour, int minute) {
    // With its offset, "+00:00" too, as hv5plot writes it.
    const QDateTime local(QDate(2026, 12, 22), QTime(hour, minute));
    // Whole minutes, negative west of Greenwich. The sign is written apart and the digits come
    // from the absolute value: -210 gives "-", 210 / 60 = 03 and 210 % 60 = 30, thus "-03:30".
    const int offset = local.offsetFromUtc() / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(std::abs(offset) / 60, 2, 10, QChar(u'0'))
               .arg(std::abs(offset) % 60, 2, 10, QChar(u'0'));
}

} // namespace

// The same log goes through the text form and the JSON form, then through JSON over part of its
// time, and last without a band.
TEST(PlotProgram, StatsOfARunAsTextAndJson) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = WriteSoakLog(dir);
    const TResult text =
        RunPlot({QStringLiteral("--stats"), QStringLiteral("--band=119.5:120.5"), log});
    ASSERT_EQ(text.Exit, 0) << text.Err.toStdString();
    // The lines are looked for one by one, so the order and any further lines are left open. In
    // band is 30 min because a reading holds until the next one: the soak begins at 10:10 and the
    // reading of 10:39 lasts to 10:40. The longest time outside is the ramp, 10:00 to 10:10,
    // against only two minutes of cooling from 10:42 to 10:44.
    for (const char* line :
         {"run 1 (temp.log)", "  readings          45", "  failed            2",
          "  lowest            20.0", "  highest           120.2", "  mean              104.42",
          "  in band           1800 s (30 min 00 s)", "  longest outside   600 s (10 min 00 s)",
          "whole"})
        EXPECT_TRUE(text.Out.contains(QString::fromUtf8(line))) << line << "\n"
                                                                << text.Out.toStdString();

    // One range of time with the figures expected for it; an empty Range means the whole log.
    struct TCase {
        QStringList Range;
        qint64 Readings;
        qint64 Failed;
        double Mean;
        qint64 InBand;
        qint64 LongestOutside;
        QString First;
        QString Last;
    };
    // In the second case both ends belong to the range: readings 10 to 40 make 31, the one at
    // 10:40 being the first failed one. The thirty good ones give the mean of 120.0, and none lies
    // outside the band. One end is written with its UTC offset and the other without, so both
    // forms have to mean local time.
    const TCase cases[] = {
        {{}, 45, 2, 104.42, 1800, 600, LocalIso(10, 0), LocalIso(10, 44)},
        // The soak alone: the last reading's time is cut at --to.
        {{QStringLiteral("--from=") + LocalIso(10, 10), QStringLiteral("--to=2026-12-22T10:40:00")},
         31,
         1,
         120.0,
         1800,
         0,
         LocalIso(10, 10),
         LocalIso(10, 40)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Range.join(u' ').toStdString());
        const TResult json =
            RunPlot(QStringList{QStringLiteral("--stats"), QStringLiteral("--json"),
                                QStringLiteral("--band=119.5:120.5")} +
                    c.Range + QStringList{log});
        // An ASSERT here leaves the whole test, not just this case, since the parsing below would
        // make no sense of a failed run.
        ASSERT_EQ(json.Exit, 0) << json.Err.toStdString();
        const QJsonObject out = QJsonDocument::fromJson(json.OutBytes).object();
        ASSERT_EQ(out[QStringLiteral("runs")].toArray().size(), 1) << json.Out.toStdString();
        const QJsonObject run = out[QStringLiteral("runs")].toArray()[0].toObject();
        // The log holds a single run, so the figures of that run and those of the whole must
        // agree, and one loop checks them both.
        for (const QJsonObject& figures : {run, out[QStringLiteral("whole")].toObject()}) {
            EXPECT_EQ(figures[QStringLiteral("first")].toString(), c.First);
            EXPECT_EQ(figures[QStringLiteral("last")].toString(), c.Last);
            EXPECT_EQ(figures[QStringLiteral("readings")].toInteger(), c.Readings);
            EXPECT_EQ(figures[QStringLiteral("failed")].toInteger(), c.Failed);
            // Equal to within a few units in the last place, so the program has to give the mean
            // rounded to two decimals: the unrounded 104.4186 would fail.
            EXPECT_DOUBLE_EQ(figures[QStringLiteral("mean")].toDouble(), c.Mean);
            EXPECT_EQ(figures[QStringLiteral("in_band_s")].toInteger(), c.InBand);
            EXPECT_EQ(figures[QStringLiteral("longest_outside_s")].toInteger(), c.LongestOutside);
        }
        EXPECT_EQ(run[QStringLiteral("run")].toInt(), 1);
        EXPECT_DOUBLE_EQ(run[QStringLiteral("highest")].toDouble(), 120.2);
        // The range leaves out the ramp, so the lowest reading rises from 20.0 to the soak's lower
        // value. The highest stays at 120.2 in both cases.
        EXPECT_DOUBLE_EQ(run[QStringLiteral("lowest")].toDouble(),
                         c.Range.isEmpty() ? 20.0 : 119.8);
    }
    // Without a band its figures are null.
    const TResult plain = RunPlot({QStringLiteral("--stats"), QStringLiteral("--json"), log});
    const QJsonObject whole =
        QJsonDocument::fromJson(plain.OutBytes).object()[QStringLiteral("whole")].toObject();
    // QJsonValue::isNull() is false for a key that is absent, so this asks for the key to be there
    // with the value null, not merely left out.
    EXPECT_TRUE(whole[QStringLiteral("in_band_s")].isNull());
    EXPECT_TRUE(whole[QStringLiteral("longest_outside_s")].isNull());
}

// A range has to cut the CSV and the picture alike; both exports here use the same two options.
TEST(PlotProgram, ExportOfARange) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = WriteSoakLog(dir);
    const QString csv = dir.filePath(QStringLiteral("soak.csv"));
    const QStringList range{QStringLiteral("--from=") + LocalIso(10, 10),
                            QStringLiteral("--to=") + LocalIso(10, 15)};
    const TResult result =
        RunPlot(QStringList{QStringLiteral("--export"), csv} + range + QStringList{log});
    ASSERT_EQ(result.Exit, 0) << result.Err.toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    // The header and the readings of 10:10 to 10:15. Both ends are included, which makes six rows
    // and not five; trimmed() has removed the last line end, so no empty piece follows.
    ASSERT_EQ(rows.size(), 1 + 6);
    // The seconds still count from the start of the run, not of the range: the first row kept is
    // at 600. The run keeps its number too.
    EXPECT_TRUE(rows[1].startsWith("1," + LocalIso(10, 10).toLatin1() + ",600,119.8"))
        << rows[1].toStdString();
    // The picture of the same range.
    const QString png = dir.filePath(QStringLiteral("soak.png"));
    ASSERT_EQ(
        RunPlot(QStringList{QStringLiteral("--export"), png, QStringLiteral("--band=119.5:120.5")} +
                range + QStringList{log})
            .Exit,
        0);
    // The size used when no --size is given.
    EXPECT_EQ(QImage(png).size(), QSize(1200, 700));
}

// A spreadsheet file opened by LibreOffice Calc headless in locale, with
// the CSV filter's options infilter where given: each cell of its sheets in
// order, as its type and value ("float=20", "date=2026-12-22T10:00:00",
// "string=").
QStringList SheetCells(const QString& path, const char* locale, const QString& infilter) {
    // Calc's result goes beside its input, and HOME points there as well, which keeps the user's
    // own settings out of the test. The folder should therefore be a temporary one.
    const QString folder = QFileInfo(path).absolutePath();
    QProcess office;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    office.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--norestore")};
    if (!infilter.isEmpty())
        arguments.append(QStringLiteral("--infilter=") + infilter);
    arguments += QStringList{QStringLiteral("--convert-to"), QStringLiteral("fods"),
                             QStringLiteral("--outdir"), folder, path};
    office.start(QStringLiteral("soffice"), arguments);
    // Starting the office program can be slow, hence two minutes. A failure is recorded without
    // leaving the caller, as an ASSERT cannot be used in a function that returns a value; the
    // empty list then fails the caller's check of the size.
    if (!office.waitForFinished(120000) || office.exitCode() != 0) {
        ADD_FAILURE() << "soffice: " << office.readAllStandardError().toStdString();
        return {};
    }
    // completeBaseName() drops only the last ending, as the conversion does: soak.xlsx becomes
    // soak.fods.
    QFile sheet(folder + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(".fods"));
    if (!sheet.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no " << sheet.fileName().toStdString();
        return {};
    }
    const QString xml = QString::fromUtf8(sheet.readAll());
    // Group 1 is the type, group 2 the content of office:value or office:date-value. The second
    // part is optional because text cells carry no such attribute, and they come out as "string=".
    // [^>]* keeps a match within one tag. A cell without a type is not matched at all, so empty
    // cells shift the positions of those behind them.
    const QRegularExpression cell(
        QStringLiteral("<table:table-cell[^>]*office:value-type=\"(\\w+)\"(?:[^>]*office:(?:date-)?"
                       "value=\"([^\"]*)\")?"));
    QStringList cells;
    for (auto match = cell.globalMatch(xml); match.hasNext();) {
        const auto found = match.next();
        cells.append(found.captured(1) + u'=' + found.captured(2));
    }
    return cells;
}

// The Polish CSV and the workbook opened by LibreOffice Calc: numbers are
// numbers and the time a date, whatever the locale LibreOffice runs in.
class PlotSpreadsheet : public ::testing::TestWithParam<const char*> {};

// Cells come as one flat list, so row n of the readings, counted from 0, starts at 4 + 4 * n. A
// number or a date that Calc took for text would show as "string=".
TEST_P(PlotSpreadsheet, PolishCsvOpensAsNumbersAndDates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = WriteSoakLog(dir);
    const QString csv = dir.filePath(QStringLiteral("soak.csv"));
    ASSERT_EQ(
        RunPlot({QStringLiteral("--export"), csv, QStringLiteral("--csv-style=pl"), log}).Exit, 0);
    // ";" (59), '"' (34), UTF-8 (76), from line 1; Polish (1045) for the
    // numbers and dates.
    const QStringList cells = SheetCells(csv, GetParam(), QStringLiteral("CSV:59,34,76,1,,1045"));
    // The header's four texts, then the rows: run, time, seconds,
    // temperature.
    ASSERT_GE(cells.size(), 4 + 11 * 4);
    // The date is the local time as the log has it, with no offset.
    EXPECT_EQ(cells.mid(4, 4),
              (QStringList{QStringLiteral("float=1"), QStringLiteral("date=2026-12-22T10:00:00"),
                           QStringLiteral("float=0"), QStringLiteral("float=20")}));
    // Row 10, the first of the soak, has a decimal part: 119.8 is a number only if the decimal
    // sign in the file suits the import language.
    EXPECT_EQ(cells.mid(4 + 4 * 10, 4),
              (QStringList{QStringLiteral("float=1"), QStringLiteral("date=2026-12-22T10:10:00"),
                           QStringLiteral("float=600"), QStringLiteral("float=119.8")}));
}

// The list runs through both sheets without a break, so the positions on the second depend on the
// exact number of typed cells on the first.
TEST_P(PlotSpreadsheet, WorkbookHoldsTheReadingsAndTheFigures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = WriteSoakLog(dir);
    const QString book = dir.filePath(QStringLiteral("soak.xlsx"));
    // Local times an hour off UTC in winter: the sheet holds the local one.
    const QByteArray zone = qgetenv("TZ");
    // Must come before RunPlot, which copies the environment when called. In Warsaw 10:00 in
    // December is 09:00 UTC, so a workbook holding UTC would fail the dates below.
    qputenv("TZ", "Europe/Warsaw");
    const TResult result =
        RunPlot({QStringLiteral("--export"), book, QStringLiteral("--band=119.5:120.5"), log});
    // Put back before the first ASSERT that follows, because a failing one returns from the test
    // and would leave the zone changed for the tests after it.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ASSERT_EQ(result.Exit, 0) << result.Err.toStdString();
    const QStringList cells = SheetCells(book, GetParam(), QString());
    // "Przebieg 1": Czas, Sekundy, Temperatura; a row a reading (a failed
    // one without its temperature).
    ASSERT_GE(cells.size(), 3 + 45 * 3 - 2);
    // Reading k starts at 3 + 3 * k, behind the three headings. This holds up to k = 40, the first
    // reading without a temperature; from 41 on the rows start earlier.
    EXPECT_EQ(cells.mid(3, 3),
              (QStringList{QStringLiteral("date=2026-12-22T10:00:00"), QStringLiteral("float=0"),
                           QStringLiteral("float=20")}));
    EXPECT_EQ(cells.mid(3 + 3 * 10, 3),
              (QStringList{QStringLiteral("date=2026-12-22T10:10:00"), QStringLiteral("float=600"),
                           QStringLiteral("float=119.8")}));
    // The first failed reading: its date and its seconds are followed directly by the date of the
    // next, as the missing temperature leaves no typed cell between them.
    EXPECT_EQ(cells.mid(3 + 3 * 40, 3),
              (QStringList{QStringLiteral("date=2026-12-22T10:40:00"), QStringLiteral("float=2400"),
                           QStringLiteral("date=2026-12-22T10:41:00")}));
    // "Liczby": the run's figures, then all of them ("Razem").
    const qsizetype figures = 3 + 45 * 3 - 2 + 11;
    // (Razem has no file: an empty cell, which has no type.)
    ASSERT_EQ(cells.size(), figures + 11 + 10);
    // SheetCells gives no content for texts, so the first two cells can only be checked for their
    // type. The numbers are those of SoakLog() with the band of the command line.
    EXPECT_EQ(cells.mid(figures, 11),
              (QStringList{QStringLiteral("string="), QStringLiteral("string="),
                           QStringLiteral("date=2026-12-22T10:00:00"),
                           QStringLiteral("date=2026-12-22T10:44:00"), QStringLiteral("float=45"),
                           QStringLiteral("float=2"), QStringLiteral("float=20"),
                           QStringLiteral("float=120.2"), QStringLiteral("float=104.42"),
                           QStringLiteral("float=1800"), QStringLiteral("float=600")}));
    // The row of totals has three typed cells before its figures, its name and the two dates,
    // where the run's row has four. With a single run the seven figures repeat those above.
    EXPECT_EQ(cells.mid(figures + 11 + 3, 7).join(u' '),
              QStringLiteral("float=45 float=2 float=20 float=120.2 float=104.42 float=1800 "
                             "float=600"));
}

// Runs both spreadsheet tests once for each locale, which GetParam() hands to SheetCells.
INSTANTIATE_TEST_SUITE_P(Locales, PlotSpreadsheet, ::testing::Values("pl_PL.UTF-8", "C.UTF-8"),
                         [](const auto& info) {
                             // Test names may not hold the "." and "-" of the locale names, so the
                             // first letter picks a plain one. A third locale needs a name of its
                             // own here, as gtest refuses duplicates.
                             return std::string(info.param[0] == 'p' ? "Polish" : "C");
                         });

// One log of two runs with a broken line between them goes through PNG, SVG and CSV, each time
// with the options written in another way.
TEST(PlotProgram, ExportWithoutADisplay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // ./temp.log when no file is named.
    WriteFile(dir.filePath(QStringLiteral("temp.log")),
              LogRun("14:03:21", "22.12.2026", 300, 5, 20) + "\xFF garbage\r\n" +
                  LogRun("15:00:00", "22.12.2026", 100, 5));

    const TResult png = RunPlot({QStringLiteral("--export"), QStringLiteral("out.png"),
                                 QStringLiteral("--size"), QStringLiteral("800x500")},
                                dir.path());
    ASSERT_EQ(png.Exit, 0) << png.Err.toStdString();
    // The space after "line" matters: it tells the singular from "lines".
    EXPECT_TRUE(png.Err.contains(QStringLiteral("skipped 1 line ")));
    const QImage image(dir.filePath(QStringLiteral("out.png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 500));
    // The two runs' colours and the red of the failed readings are there.
    bool blue = false, red = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Wide limits allow for a change of shade, yet leave out the background and the greys,
            // where red is as strong as blue. A blue line's edge blended half into white, (128,
            // 128, 255), does not count either, so one pixel of nearly the full colour has to
            // exist.
            blue = blue || (c.blue() > 150 && c.red() < 80 && c.green() < 130);
            red = red || (c.red() > 180 && c.green() < 60 && c.blue() < 60);
        }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(red);

    const TResult svg =
        RunPlot({QStringLiteral("--export=out.svg"), QStringLiteral("temp.log")}, dir.path());
    ASSERT_EQ(svg.Exit, 0) << svg.Err.toStdString();
    QSvgRenderer renderer(dir.filePath(QStringLiteral("out.svg")));
    EXPECT_TRUE(renderer.isValid());
    // With no --size the SVG has the same measure as a PNG.
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 1200, 700));

    // The one export here run without a working folder: the log is named by its full path and
    // out.csv lands in the test's own current directory.
    const TResult csv =
        RunPlot({QStringLiteral("--export"), QStringLiteral("out.csv"), QStringLiteral("--run"),
                 QStringLiteral("2"), dir.filePath(QStringLiteral("temp.log"))});
    ASSERT_EQ(csv.Exit, 0) << csv.Err.toStdString();
    QFile file(QStringLiteral("out.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    // Removed before the checks, so that a failing ASSERT does not leave the file behind in the
    // current directory.
    file.remove();
    // Deliberately not trimmed: after the final line end split() yields one empty piece, which
    // proves that the last row is ended and that no blank line follows.
    ASSERT_EQ(rows.size(), 1 + 100 + 1); // header, readings, nothing behind the last line end
    EXPECT_EQ(rows[0], "run,time,seconds,temperature_c");
    // Local time with its offset from UTC, whatever the zone the test runs in.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2,2026-12-22T15:00:00[+-]\\d\\d:\\d\\d,0,"))
                    .match(QString::fromLatin1(rows[1]))
                    .hasMatch())
        << rows[1].toStdString();
}

// An export says only its own messages, none of Qt's notes on what the
// offscreen platform lacks; every format alike.
TEST(PlotProgram, ExportSaysNothingOfItsOwnAccord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("temp.log")), LogRun("14:03:21", "22.12.2026", 30, 5));
    for (const char* target : {"out.png", "out.svg", "out.pdf", "out.csv"}) {
        SCOPED_TRACE(target);
        const TResult result =
            RunPlot({QStringLiteral("--export"), QString::fromLatin1(target)}, dir.path());
        EXPECT_EQ(result.Exit, 0);
        EXPECT_EQ(result.Err, QString()) << result.Err.toStdString();
        EXPECT_EQ(result.Out, QString()) << result.Out.toStdString();
        EXPECT_TRUE(QFileInfo(dir.filePath(QString::fromLatin1(target))).size() > 0);
    }
}

// The window without a display: one line that says so, exit 2, instead of
// Qt's abort.
TEST(PlotProgram, TheWindowWithoutADisplaySaysSoInOneLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("temp.log")), LogRun("14:03:21", "22.12.2026", 30, 5));
    const TResult result = RunPlot({QStringLiteral("temp.log")}, dir.path());
    // An abort inside Qt would be reported by RunPlot as -2.
    EXPECT_EQ(result.Exit, 2);
    EXPECT_TRUE(result.Err.startsWith(QStringLiteral("hv5plot: no display")))
        << result.Err.toStdString();
    // Together with the check that the text ends in a line end, a single line end means exactly
    // one line.
    EXPECT_EQ(result.Err.count(u'\n'), 1) << result.Err.toStdString();
    EXPECT_TRUE(result.Err.endsWith(u'\n'));
}

// Exit 1 stands for a file that cannot be read or written, exit 2 for a request that does not fit.
TEST(PlotProgram, ExportFailures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TResult missing = RunPlot(
        {QStringLiteral("--export"), QStringLiteral("out.png"), QStringLiteral("nosuch.log")},
        dir.path());
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_TRUE(missing.Err.contains(QStringLiteral("nosuch.log")));
    // The log is missed before anything is written, or at least nothing is left of it.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out.png"))));

    WriteFile(dir.filePath(QStringLiteral("temp.log")), LogRun("14:03:21", "22.12.2026", 10, 5));
    for (const char* target :
         {"no/such/dir/out.png", "no/such/dir/out.svg", "no/such/dir/out.csv"}) {
        SCOPED_TRACE(target);
        const TResult result =
            RunPlot({QStringLiteral("--export"), QString::fromLatin1(target)}, dir.path());
        EXPECT_EQ(result.Exit, 1);
        EXPECT_TRUE(result.Err.contains(QStringLiteral("cannot write ")))
            << result.Err.toStdString();
    }
    const TResult run = RunPlot({QStringLiteral("--export"), QStringLiteral("out.csv"),
                                 QStringLiteral("--run"), QStringLiteral("5")},
                                dir.path());
    // The log has one run, so number 5 is treated like a wrong option rather than a failed file.
    EXPECT_EQ(run.Exit, 2);
}

// "-" (or "-.png" and the like) as the export's name: standard output, in the
// format that --format or the name's ending gives.
TEST(PlotProgram, ExportToStandardOutput) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("temp.log")), LogRun("14:03:21", "22.12.2026", 30, 5));
    const struct {
        QStringList Arguments;
        const char* Format;
    } cases[] = {
        {{QStringLiteral("--export"), QStringLiteral("-.csv")}, "csv"},
        {{QStringLiteral("--export"), QStringLiteral("-"), QStringLiteral("--format"),
          QStringLiteral("csv")},
         "csv"},
        {{QStringLiteral("--export"), QStringLiteral("-"), QStringLiteral("--format=png"),
          QStringLiteral("--size"), QStringLiteral("640x480")},
         "png"},
        {{QStringLiteral("--export"), QStringLiteral("-.svg")}, "svg"},
        {{QStringLiteral("--export"), QStringLiteral("-.pdf")}, "pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        const TResult result = RunPlot(c.Arguments, dir.path());
        ASSERT_EQ(result.Exit, 0) << result.Err.toStdString();
        const std::string format = c.Format;
        if (format == "csv") {
            EXPECT_TRUE(result.OutBytes.startsWith("run,time,seconds,temperature_c\n"));
            EXPECT_EQ(result.OutBytes.count('\n'), 1 + 30);
        } else if (format == "png") {
            // The bytes are read as PNG by name, not by guessing, and the size shows that --size
            // applies to standard output too.
            EXPECT_EQ(QImage::fromData(result.OutBytes, "PNG").size(), QSize(640, 480));
        } else if (format == "svg") {
            QSvgRenderer renderer(result.OutBytes);
            EXPECT_TRUE(renderer.isValid());
        } else {
            EXPECT_TRUE(result.OutBytes.startsWith("%PDF-"));
        }
        // Nothing written beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("temp.log")});
    }
    // A bare "-" has no ending to tell the format, --format needs an export to apply to, and an
    // unknown format is refused.
    for (const QStringList& bad :
         {QStringList{QStringLiteral("--export"), QStringLiteral("-")},
          QStringList{QStringLiteral("--format"), QStringLiteral("png")},
          QStringList{QStringLiteral("--export"), QStringLiteral("-"), QStringLiteral("--format"),
                      QStringLiteral("gif")}}) {
        SCOPED_TRACE(bad.join(u' ').toStdString());
        EXPECT_EQ(RunPlot(bad, dir.path()).Exit, 2);
    }
}

// An export replaces a regular file whole, through a symbolic link to its
// target; what is no regular file is refused and left as it is.
TEST(PlotProgram, ExportReplacesOnlyARegularFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("temp.log")), LogRun("14:03:21", "22.12.2026", 30, 5));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    // Opening a FIFO for writing blocks while nobody reads it. A program that tried would hang
    // until RunPlot gives up and returns -1, so exit 1 also shows that the FIFO was not opened
    // that way.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.csv"))).constData(), 0600), 0);
    for (const char* target : {"folder.csv", "fifo.csv"}) {
        SCOPED_TRACE(target);
        const TResult result =
            RunPlot({QStringLiteral("--export"), QString::fromLatin1(target)}, dir.path());
        EXPECT_EQ(result.Exit, 1);
        EXPECT_TRUE(
            result.Err.contains(QStringLiteral("cannot write ") + QString::fromLatin1(target)))
            << result.Err.toStdString();
    }
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("folder.csv"))).isDir());

    WriteFile(dir.filePath(QStringLiteral("old.csv")), "old");
    // link.csv becomes a symbolic link to old.csv, whose three bytes hold no line end; any rows
    // counted at the end must come from the export.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("old.csv")),
                            dir.filePath(QStringLiteral("link.csv"))));
    const TResult linked =
        RunPlot({QStringLiteral("--export"), QStringLiteral("link.csv")}, dir.path());
    ASSERT_EQ(linked.Exit, 0) << linked.Err.toStdString();
    // Renaming a finished file over the link itself would have turned it into a regular file and
    // left old.csv as it was.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("link.csv"))).isSymLink());
    QFile file(dir.filePath(QStringLiteral("old.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 1 + 30);
}

// Two logs in one picture, one of them from standard input: both colours.
TEST(PlotProgram, SeveralLogsAndStandardInputInOnePicture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("a.log")), LogRun("14:00:00", "22.12.2026", 300, 5));
    const std::string other = LogRun("14:10:00", "22.12.2026", 300, 5);
    const TResult png = RunPlot({QStringLiteral("--export"), QStringLiteral("out.png"),
                                 QStringLiteral("a.log"), QStringLiteral("-")},
                                dir.path(), QByteArray::fromStdString(other));
    ASSERT_EQ(png.Exit, 0) << png.Err.toStdString();
    const QImage image(dir.filePath(QStringLiteral("out.png")));
    ASSERT_FALSE(image.isNull());
    bool blue = false, green = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // No pixel can satisfy both tests, since blue has to be above 150 in one and below 90
            // in the other.
            blue = blue || (c.blue() > 150 && c.red() < 80 && c.green() < 130);
            green = green || (c.green() > 130 && c.red() < 80 && c.blue() < 90);
        }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(green);

    // Standard input alone, to CSV.
    const TResult csv =
        RunPlot({QStringLiteral("--export"), QStringLiteral("out.csv"), QStringLiteral("-")},
                dir.path(), QByteArray::fromStdString(other));
    ASSERT_EQ(csv.Exit, 0) << csv.Err.toStdString();
    QFile file(dir.filePath(QStringLiteral("out.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 1 + 300);
}

// An export onto the log it reads would destroy the log: refused, whatever
// the name the same file goes by, and the log is left as it was.
TEST(PlotProgram, ExportOntoItsOwnInputIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("x.csv"));
    const std::string bytes = LogRun("14:03:21", "22.12.2026", 10, 5);
    WriteFile(log, bytes);
    ASSERT_TRUE(QFile::link(log, dir.filePath(QStringLiteral("link.png"))));
    // Has to exist for "./sub/../x.csv" to resolve, and holds the permitted export at the end.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // A hard link is a second name of equal standing: resolving the paths still gives two
    // different ones, and only the identity of the file on its device shows they are one.
    ASSERT_EQ(::link(QFile::encodeName(log).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("hard.svg"))).constData()),
              0);
    const struct {
        const char* Output;
        const char* Input;
    } cases[] = {
        {"x.csv", "x.csv"},    {"./sub/../x.csv", "x.csv"}, {"link.png", "x.csv"},
        {"x.csv", "link.png"}, {"hard.svg", "x.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Output) + " from " + c.Input);
        const TResult result = RunPlot({QStringLiteral("--export"), QString::fromLatin1(c.Output),
                                        QString::fromLatin1(c.Input)},
                                       dir.path());
        EXPECT_EQ(result.Exit, 2);
        EXPECT_TRUE(result.Err.contains(QString::fromLatin1(c.Output))) << result.Err.toStdString();
        // Checked after each case, since a refusal that came after the file was opened for writing
        // would already have emptied the log.
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), bytes);
    }
    // Another file of the same name elsewhere is no input.
    const TResult other =
        RunPlot({QStringLiteral("--export"), QStringLiteral("sub/x.csv"), QStringLiteral("x.csv")},
                dir.path());
    EXPECT_EQ(other.Exit, 0) << other.Err.toStdString();
}

#ifdef HV5CTL_PATH
// hv5ctl watch --log writes hv5panel's format; hv5plot reads it back whole.
TEST(PlotProgram, ReadsWhatHv5ctlWatchLogs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("COM1"));
    // Its port is the simulator's pseudo-terminal, never a real serial port:
    // TSimProgram returns only once the link leads there.
    TSimProgram sim(HV5SIM_PATH, link.toStdString(), {"--temp", "23.5"});
    const QString log = dir.filePath(QStringLiteral("temp.log"));
    TChildProcess ctl({HV5CTL_PATH, "-p", link.toStdString(), "watch", "--interval", "0.5",
                       "--count", "4", "--log", log.toStdString(), "--csv",
                       dir.filePath(QStringLiteral("watch.csv")).toStdString()});
    // Four readings half a second apart take about two seconds; the rest is room for a slow
    // machine.
    const int ctlExit = ctl.Wait(std::chrono::seconds(30));
    ASSERT_NE(ctlExit, TChildProcess::TimedOut);
    // 1 when a reading failed (a loaded machine can make the simulator late):
    // it is then logged as +INF, which is read back as well.
    EXPECT_TRUE(ctlExit == 0 || ctlExit == 1) << ctl.Errors();
    sim.Stop();

    const TResult csv =
        RunPlot({QStringLiteral("--export"), dir.filePath(QStringLiteral("out.csv")), log});
    ASSERT_EQ(csv.Exit, 0) << csv.Err.toStdString();
    EXPECT_FALSE(csv.Err.contains(QString::fromUtf8("Pominięto"))) << csv.Err.toStdString();
    QFile file(dir.filePath(QStringLiteral("out.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    ASSERT_EQ(rows.size(), 1 + 4);
    // A row without a temperature is accepted only if the watch itself reported a failed reading;
    // after exit 0 all four must show the simulator's 23.5.
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(rows[i].startsWith("1,") &&
                    (rows[i].endsWith(",23.5") || (ctlExit == 1 && rows[i].endsWith(","))))
            << rows[i].toStdString();

    // Its CSV file read as a log: the same readings, at the same times.
    const TResult again =
        RunPlot({QStringLiteral("--export"), dir.filePath(QStringLiteral("again.csv")),
                 dir.filePath(QStringLiteral("watch.csv"))});
    ASSERT_EQ(again.Exit, 0) << again.Err.toStdString();
    EXPECT_TRUE(again.Err.isEmpty()) << again.Err.toStdString();
    QFile twin(dir.filePath(QStringLiteral("again.csv")));
    ASSERT_TRUE(twin.open(QIODevice::ReadOnly));
    const QList<QByteArray> twinRows = twin.readAll().trimmed().split('\n');
    ASSERT_EQ(twinRows.size(), rows.size());
    for (int i = 1; i < rows.size(); ++i) {
        // run,time,seconds,temperature_c: the seconds count from the log's
        // header there, from the first reading here; the CSV's set
        // temperature (the simulator's 40.0 once it has been read) and its
        // empty segment follow.
        const QList<QByteArray> a = rows[i].split(',');
        const QList<QByteArray> b = twinRows[i].split(',');
        // split() keeps the empty piece after the final comma, so the empty segment counts as the
        // sixth field.
        ASSERT_EQ(b.size(), 6);
        // Compared as text. A failed reading is empty in both files and so matches as well.
        EXPECT_EQ(a[3], b[3]);
        EXPECT_TRUE(b[4].isEmpty() || b[4] == "40.0") << b[4].toStdString();
        // Both times carry their UTC offset, so moments are compared and not texts; a second
        // either way is allowed.
        const qint64 apart =
            QDateTime::fromString(QString::fromLatin1(a[1]), Qt::ISODate)
                .secsTo(QDateTime::fromString(QString::fromLatin1(b[1]), Qt::ISODate));
        EXPECT_LE(std::abs(apart), 1) << a[1].toStdString() << " " << b[1].toStdString();
    }
}
#endif
