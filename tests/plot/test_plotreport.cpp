// SPDX-License-Identifier: GPL-3.0-or-later
// The window's report: the view exported and printed, the figures beside
// the chart, the band, the set temperature and a program's segments drawn.
#include "plot/plotform.h"
#include "tests/plot/plottest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace PlotTest;

namespace {

// Each test writes a log or CSV into a scratch folder, opens it in a real TPlotForm and then
// checks one way the view leaves the window: exported file, printed page, clipboard, figures table
// or drawn lines. The expected numbers are worked out from the readings the test itself wrote, so
// changing a generated log means working them out again.
class PlotReportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    // Path must exist already, as the form reads it in Open(). The fixed size bounds the plot's
    // pixel width, which the thinning test counts on. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    void OpenForm(const QString& path) {
        Form = std::make_unique<TPlotForm>(path);
        Form->Open();
        Form->resize(1100, 600);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        // Runs the event loop briefly, so that redraws queued by showing the window are done
        // before a test looks at it.
        QTest::qWait(20);
    }
    // The figure's cell in the table's column of all runs.
    QString Cell(const char* figure) const {
        // Rows are found by their heading, not by number, so reordering the table does not break
        // the tests. A figure missing from the table gives "(none)", which then shows up in the
        // failed comparison.
        for (int r = 0; r < Form->FiguresTable->rowCount(); ++r)
            if (Form->FiguresTable->verticalHeaderItem(r)->text() == QString::fromUtf8(figure))
                return Form->FiguresTable->item(r, 0)->text();
        return QStringLiteral("(none)");
    }
    // Declared before Form, and so destroyed after it: the window is gone before its folder is
    // removed.
    QTemporaryDir Dir;
    std::unique_ptr<TPlotForm> Form;
};

// The same moment, in local time, as the "14:03:21", "22.12.2026" that the logs below start with.
// The two must be changed together, since spans and expected times are counted from here.
const QDateTime Start(QDate(2026, 12, 22), QTime(14, 3, 21));

TEST_F(PlotReportTest, ZoomedViewExportsJustThatRange) {
    const QString log = Dir.filePath(QStringLiteral("temp.log"));
    WriteFile(log, LogRun("14:03:21", "22.12.2026", 200, 5));
    OpenForm(log);
    // Both ends fall exactly on readings (one every 5 s), so the export has to include its bounds:
    // 14:03:21 plus 100 s is 14:05:01, and plus 300 s is 14:08:21.
    const double from = static_cast<double>(Start.addSecs(100).toMSecsSinceEpoch());
    const double to = static_cast<double>(Start.addSecs(300).toMSecsSinceEpoch());
    Form->SetSpan(from, to);
    QTest::qWait(20);
    QString error;
    const QString png = Dir.filePath(QStringLiteral("view.png"));
    const QString csv = Dir.filePath(QStringLiteral("view.csv"));
    // An empty QSize asks for the picture at the view's own size, which is checked below once both
    // files are written.
    ASSERT_TRUE(Form->ExportView(png, QSize(), Plot::TCsvStyle::Plain, error))
        << error.toStdString();
    ASSERT_TRUE(Form->ExportView(csv, QSize(), Plot::TCsvStyle::Plain, error))
        << error.toStdString();
    EXPECT_EQ(QImage(png).size(), Form->View->size());
    // At a size given, the window stays as it was.
    const QSize window = Form->View->size();
    ASSERT_TRUE(Form->ExportView(png, QSize(640, 400), Plot::TCsvStyle::Plain, error));
    EXPECT_EQ(QImage(png).size(), QSize(640, 400));
    EXPECT_EQ(Form->View->size(), window);
    // Compared exactly: drawing at another size must leave the range as SetSpan set it, not merely
    // near it.
    EXPECT_EQ(Form->View->xAxis->range().lower, from);
    EXPECT_EQ(Form->View->xAxis->range().upper, to);

    // The CSV twin: the readings from 100 s to 300 s, every 5 s.
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    // The heading, then (300 - 100) / 5 + 1 = 41 readings, as both ends count.
    ASSERT_EQ(rows.size(), 1 + 41);
    EXPECT_EQ(rows.front(), "run,time,seconds,temperature_c");
    EXPECT_TRUE(rows[1].startsWith("1,2026-12-22T14:05:01")) << rows[1].toStdString();
    EXPECT_TRUE(rows.back().startsWith("1,2026-12-22T14:08:21")) << rows.back().toStdString();

    // The Polish style for a spreadsheet.
    ASSERT_TRUE(Form->ExportView(csv, QSize(), Plot::TCsvStyle::Polish, error));
    // The file was read to its end before it was exported again, so it is reopened to read the new
    // content from the start.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        file.readAll().startsWith("\xEF\xBB\xBFrun;time;seconds;temperature_c\n1;2026-12-22 "
                                  "14:05:01;100;"));
    // The format goes by the file's extension, and one that is not supported is refused with
    // false.
    EXPECT_FALSE(Form->ExportView(Dir.filePath(QStringLiteral("view.bmp")), QSize(),
                                  Plot::TCsvStyle::Plain, error));
    // A workbook of the same readings (read back by LibreOffice in the
    // program's tests).
    const QString book = Dir.filePath(QStringLiteral("view.xlsx"));
    ASSERT_TRUE(Form->ExportView(book, QSize(), Plot::TCsvStyle::Plain, error))
        << error.toStdString();
    QFile workbook(book);
    ASSERT_TRUE(workbook.open(QIODevice::ReadOnly));
    // An xlsx workbook is a ZIP archive, and those begin with the letters PK.
    EXPECT_TRUE(workbook.read(2) == "PK");
}

TEST_F(PlotReportTest, FiguresBesideTheChartFollowTheSpanAndTheBand) {
    // 20.0, 20.5, ... every 10 s: 100 readings, the 10th of each ten failed.
    const QString log = Dir.filePath(QStringLiteral("temp.log"));
    // i / 2 is a whole-number division, so readings go in pairs: 20.0, 20.0, 21.0, 21.0 and so on.
    // The last good one, i = 98, gives the highest value, 20 + 49 = 69.0; i = 99 is a failed one.
    std::string text = Header("14:03:21", "22.12.2026");
    for (int i = 0; i < 100; ++i)
        text += Record(i % 10 == 9 ? "+INF" : std::to_string(20 + i / 2) + ".0", i * 10);
    WriteFile(log, text);
    OpenForm(log);
    // Failed readings are counted among all the readings as well as on their own.
    EXPECT_EQ(Cell("Odczyty"), QStringLiteral("100"));
    EXPECT_EQ(Cell("Błędne odczyty"), QStringLiteral("10"));
    EXPECT_EQ(Cell("Najniższa [st C]"), QStringLiteral("20.0"));
    EXPECT_EQ(Cell("Najwyższa [st C]"), QStringLiteral("69.0"));
    // With no band set the figure is a dash, not a time of zero.
    EXPECT_EQ(Cell("W paśmie"), QString::fromUtf8("–"));

    // The band from the window: 30 to 39.9 holds readings 20 to 39 less
    // the failed 29 and 39: 18 readings of 10 s.
    Form->BandLowEdit->setValue(30.0);
    Form->BandHighEdit->setValue(39.9);
    Form->BandChk->setChecked(true);
    QTest::qWait(20);
    ASSERT_TRUE(Form->Band());
    EXPECT_EQ(Form->Band()->Low, 30.0);
    EXPECT_EQ(Cell("W paśmie"), QStringLiteral("3 min 00 s"));
    // 39 (failed) to 99; the first 20 readings stand for 200 s
    EXPECT_EQ(Cell("Najdłużej poza pasmem"), QStringLiteral("10 min 00 s"));
    // Zoomed to the first 100 s: ten readings.
    Form->SetSpan(static_cast<double>(Start.toMSecsSinceEpoch()),
                  static_cast<double>(Start.addSecs(95).toMSecsSinceEpoch()));
    // The span ends at 95 s, between the tenth reading (90 s) and the eleventh (100 s), so no
    // reading lies on its edge.
    QTest::qWait(20);
    EXPECT_EQ(Cell("Odczyty"), QStringLiteral("10"));
    // The failed tenth reading is left out of the mean: 20, 20, 21, 21, 22, 22, 23, 23 and 24 add
    // up to 196, and 196 / 9 = 21.78.
    EXPECT_EQ(Cell("Średnia [st C]"), QStringLiteral("21.78"));
    Form->BandChk->setChecked(false);
    EXPECT_FALSE(Form->Band());
}

TEST_F(PlotReportTest, PrintedPageHasTheChartAndTheFigures) {
    const QString log = Dir.filePath(QStringLiteral("temp.log"));
    // Every 50th of the 200 readings fails, which makes 4. The other 196 stand for 5 s each, 980 s
    // in all, hence the 16 min 20 s looked for on the page.
    WriteFile(log, LogRun("14:03:21", "22.12.2026", 200, 5, 50));
    OpenForm(log);
    Form->SetBand(Plot::TBand{20, 30});
    const QString pdf = Dir.filePath(QStringLiteral("page.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    Form->PrintTo(printer);
    // The test never sets the orientation, so landscape has to come from PrintTo.
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    QProcess text;
    // The -layout option keeps the table's columns apart, so that " 200 " and " 4 " can be found
    // with spaces around them; the final "-" sends the text to standard output. The tool has to be
    // installed: waitForFinished() fails if it could not start.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(20000));
    const QString page = QString::fromUtf8(text.readAllStandardOutput());
    for (const char* expected : {"temp.log", "Od 22.12.2026 14:0", "pasmo 20.0", "Razem",
                                 "Najniższa", "W paśmie", "16 min 20 s", " 200 ", " 4 "})
        EXPECT_TRUE(page.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                << page.toStdString();
    // The chart is a picture on the page, at three times a screen's pixels.
    QProcess images;
    images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    ASSERT_TRUE(images.waitForFinished(20000));
    const QList<QByteArray> listed = images.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(listed.size(), 3); // a heading, a rule and the chart
    // The columns are page, image number, type and width. simplified() squeezes the padding
    // between them to single spaces, and the space after 3300 makes sure the whole number is
    // matched.
    EXPECT_TRUE(listed[2].simplified().startsWith("1 0 image 3300 ")) << listed[2].toStdString();
}

TEST_F(PlotReportTest, ToolbarWithThePlatformsShortcutsAndCopy) {
    const QString log = Dir.filePath(QStringLiteral("temp.log"));
    WriteFile(log, LogRun("14:03:21", "22.12.2026", 20, 5));
    OpenForm(log);
    EXPECT_EQ(Form->ExportAct->text(), QString::fromUtf8("Eksportuj widok…"));
    EXPECT_EQ(Form->PrintAct->text(), QString::fromUtf8("Drukuj…"));
    EXPECT_EQ(Form->CopyAct->text(), QStringLiteral("Kopiuj"));
    EXPECT_EQ(Form->ExportAct->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(Form->PrintAct->shortcut(), QKeySequence(QKeySequence::Print));
    EXPECT_EQ(Form->CopyAct->shortcut(), QKeySequence(QKeySequence::Copy));
    // Cleared first, so that a picture left on the clipboard earlier cannot pass for the one
    // copied here.
    QApplication::clipboard()->clear();
    QTest::keySequence(Form.get(), QKeySequence::Copy);
    const QImage copied = QApplication::clipboard()->image();
    // The copy is in device pixels, which outnumber the widget's own on a scaled screen.
    EXPECT_EQ(copied.size(), Form->View->size() * Form->View->devicePixelRatio());
}

TEST_F(PlotReportTest, ExportDialogWritesTheFileAtTheSizeGiven) {
    const QString log = Dir.filePath(QStringLiteral("temp.log"));
    WriteFile(log, LogRun("14:03:21", "22.12.2026", 20, 5));
    OpenForm(log);
    const QString png = Dir.filePath(QStringLiteral("dialog.png"));
    bool answered = false;
    // Queued before the action is triggered, because trigger() does not return while the modal
    // dialog is open. The dialog's own event loop runs this function, which fills in the fields
    // and accepts.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        dialog->findChild<QLineEdit*>(QStringLiteral("path"))->setText(png);
        dialog->findChild<QRadioButton*>(QStringLiteral("givenSize"))->setChecked(true);
        const QList<QSpinBox*> sizes = dialog->findChildren<QSpinBox*>();
        // The boxes are told apart only by their order, width and then height; the 800 x 300
        // picture confirms it.
        if (sizes.size() == 2) {
            sizes[0]->setValue(800);
            sizes[1]->setValue(300);
        }
        answered = true;
        dialog->accept();
    });
    Form->ExportAct->trigger();
    // Stays false if no dialog was found, so the test stops here instead of blaming the picture.
    ASSERT_TRUE(answered);
    EXPECT_EQ(QImage(png).size(), QSize(800, 300));
    EXPECT_TRUE(Form->StatusBar->currentMessage().startsWith(QStringLiteral("Zapisano ")));
}

TEST_F(PlotReportTest, CtlCsvDrawsTheSetTemperatureAndSegments) {
    const QString csv = Dir.filePath(QStringLiteral("program.csv"));
    std::string text = "time,address,temperature_c,setpoint_c,segment\n";
    // Rows 0 to 29 are segment 1 at 50 degrees, rows 30 to 59 segment 2 at 80. The temperature
    // only reaches 79, so an axis going up to 80 shows that the set temperature was counted in its
    // range.
    for (int i = 0; i < 60; ++i) {
        // The time is written with its offset, +01:00, so each row names one exact moment, while
        // the run's label in the picker shows Start's local time.
        const QString time = Start.addSecs(i * 10).toOffsetFromUtc(3600).toString(Qt::ISODate);
        text += time.toStdString() + ",1," + std::to_string(20 + i) + ".0," +
                (i < 30 ? "50.0,1\n" : "80.0,2\n");
    }
    WriteFile(csv, text);
    OpenForm(csv);
    QTest::qWait(20);
    EXPECT_EQ(Form->DrawnSetpointLines(), 1);
    EXPECT_EQ(Form->RunCmb->itemText(1), QStringLiteral("1. 22.12.2026 14:03:21, adres 1"));
    EXPECT_EQ(Form->DrawnSegments(), 4); // two spans and their names
    // The set temperature is within the range of the axis.
    EXPECT_GE(Form->View->yAxis->range().upper, 80.0);
    QString error;
    const QString out = Dir.filePath(QStringLiteral("view.csv"));
    ASSERT_TRUE(Form->ExportView(out, QSize(), Plot::TCsvStyle::Plain, error));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("run,time,seconds,temperature_c,setpoint_c,segment\n"));
    // Row 30, the first of segment 2: 30 * 10 = 300 s, and 20 + 30 = 50 degrees.
    EXPECT_TRUE(bytes.contains(",300,50.0,80.0,2\n")) << bytes.toStdString();
}

// A set temperature changed at every reading, several times a pixel
// column: each column of the line keeps its first, lowest, highest and last
// value (the bar drawn there, and the height it hands on), and no more than
// four points.
TEST_F(PlotReportTest, ManySetTemperatureStepsKeepWhatEachColumnShows) {
    const QString csv = Dir.filePath(QStringLiteral("steps.csv"));
    std::string text = "time,temperature_c,setpoint_c\n";
    std::vector<std::pair<double, double>> steps;
    // 9000 steps over 25 hours, in a plot narrower than the window's 1100 pixels, put about eight
    // or more in each column.
    for (int i = 0; i < 9000; ++i) {
        const QDateTime at = Start.addSecs(i * 10).toOffsetFromUtc(3600);
        // 7 and 40 share no factor, so the set temperature runs through all 40 values from 50 to
        // 89 before repeating, and no two neighbours are equal: 50, 57, 64, 71, 78, 85, 52.
        const double setpoint = 50 + (i * 7) % 40;
        text += at.toString(Qt::ISODate).toStdString() + ",60.0," + std::to_string(setpoint) + "\n";
        steps.emplace_back(static_cast<double>(at.toMSecsSinceEpoch()), setpoint);
    }
    WriteFile(csv, text);
    OpenForm(csv);
    ASSERT_EQ(Form->DrawnSetpointLines(), 1);
    const QCPGraph* line = nullptr;
    for (int g = 0; g < Form->View->graphCount(); ++g)
        if (Form->View->graph(g)->name() == QStringLiteral("Temperatura zadana"))
            line = Form->View->graph(g);
    ASSERT_NE(line, nullptr);
    const double from = Form->View->xAxis->range().lower;
    const double to = Form->View->xAxis->range().upper;
    const int columns = Form->View->axisRect()->width();
    // Milliseconds of the time axis per pixel. The steps and the drawn points are sorted into
    // columns by the same formula, so they can be compared column by column.
    const double perColumn = (to - from) / columns;
    const auto columnOf = [&](double key) { return std::floor((key - from) / perColumn); };
    EXPECT_LT(line->dataCount(), 4 * columns + 2);
    // The bound above grows with the plot's width; this one shows that the line was thinned at any
    // width.
    EXPECT_LT(line->dataCount(), static_cast<int>(steps.size()) / 2);
    // Column by column: what the steps show there, and what is drawn.
    std::map<double, std::vector<double>> shown;
    std::map<double, std::vector<double>> drawn;
    for (const auto& [key, value] : steps)
        shown[columnOf(key)].push_back(value);
    for (auto point = line->data()->constBegin(); point != line->data()->constEnd(); ++point)
        drawn[columnOf(point->key)].push_back(point->value);
    for (const auto& [column, values] : shown) {
        SCOPED_TRACE(column);
        // A column that has steps must not be left without a point. This is an ASSERT because the
        // checks below take the front and the extremes of its list, which must not be empty.
        ASSERT_TRUE(drawn.count(column));
        const std::vector<double>& kept = drawn[column];
        EXPECT_LE(kept.size(), 4u);
        // Points are stored in order of time, so the front of each list is the earliest in its
        // column.
        EXPECT_EQ(kept.front(), values.front());
        EXPECT_EQ(*std::min_element(kept.begin(), kept.end()),
                  *std::min_element(values.begin(), values.end()));
        EXPECT_EQ(*std::max_element(kept.begin(), kept.end()),
                  *std::max_element(values.begin(), values.end()));
    }
    // The last step held to the last reading.
    EXPECT_EQ((line->data()->constEnd() - 1)->value, steps.back().second);
}

} // namespace
