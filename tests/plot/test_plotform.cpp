// SPDX-License-Identifier: GPL-3.0-or-later
// The chart window, headless: runs and picker, thinning to the plot's
// width, zoom and pan, following the end of a growing file.
#include "plot/plotform.h"
#include "tests/plot/plottest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace PlotTest;

class PlotFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Path = Dir.filePath(QStringLiteral("temp.log"));
    }
    void OpenForm() {
        Form = std::make_unique<TPlotForm>(Path);
        Form->Open();
        Form->resize(900, 560);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        QTest::qWait(20);
    }
    QTemporaryDir Dir;
    QString Path;
    std::unique_ptr<TPlotForm> Form;
};

TEST_F(PlotFormTest, RunsInThePickerAndSkippedLinesCounted) {
    WriteFile(Path, LogRun("14:03:21", "22.12.2026", 100, 5, 10) + "zly wiersz\r\n\x01\r\n" +
                        LogRun("", "", 20, 5) + LogRun("9:00:00", "23.12.2026", 50, 5));
    OpenForm();
    ASSERT_EQ(Form->RunCmb->count(), 4);
    EXPECT_EQ(Form->RunCmb->itemText(0), QStringLiteral("Wszystkie przebiegi"));
    EXPECT_EQ(Form->RunCmb->itemText(1), QStringLiteral("1. 22.12.2026 14:03:21"));
    EXPECT_EQ(Form->RunCmb->itemText(2), QStringLiteral("2. ok. 22.12.2026 14:11:36"));
    EXPECT_TRUE(Form->SkippedLabel->isVisible());
    EXPECT_EQ(Form->SkippedLabel->text(), QString::fromUtf8("Pominięto 2 wiersze"));
    EXPECT_EQ(Form->DrawnFailures(), 10);

    const QDateTime third(QDate(2026, 12, 23), QTime(9, 0, 0));
    Form->ShowRun(2);
    EXPECT_LE(Form->FromMs(), static_cast<double>(third.toMSecsSinceEpoch()));
    EXPECT_GE(Form->ToMs(), static_cast<double>(third.addSecs(245).toMSecsSinceEpoch()));
    EXPECT_LT(Form->ToMs() - Form->FromMs(), 3600e3);
    QTest::qWait(20);
    EXPECT_EQ(Form->DrawnFailures(), 0); // only the third run is drawn
    EXPECT_EQ(Form->DrawnPoints(), 50);
}

TEST_F(PlotFormTest, AMonthAtFiveSecondsIsThinnedToThePlotWidth) {
    WriteFile(Path, LogRun("00:00:00", "01.12.2026", 518400, 5, 5000));
    OpenForm();
    const qsizetype drawn = Form->DrawnPoints();
    EXPECT_GT(drawn, 500);
    // two per column of the plot, and two more where a failed reading splits one
    EXPECT_LE(drawn, 2 * Form->width() + 2 * 104);
    // Zoomed in to ten minutes, every reading there is drawn.
    const double start =
        static_cast<double>(QDateTime(QDate(2026, 12, 1), QTime(0, 0)).toMSecsSinceEpoch());
    Form->SetSpan(start + 86400e3, start + 86400e3 + 600e3);
    QTest::qWait(20);
    EXPECT_NEAR(static_cast<double>(Form->DrawnPoints()), 120.0 + 2.0, 2.0);
}

TEST_F(PlotFormTest, WheelZoomsAroundThePointerAndKeysPan) {
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 720, 5));
    OpenForm();
    const double from = Form->FromMs();
    const double to = Form->ToMs();
    const QPointF middle = Form->View->PlotArea().center();
    const double at = Form->View->MomentAt(middle.x());
    QWheelEvent wheel(middle, Form->View->mapToGlobal(middle), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form->View, &wheel);
    EXPECT_NEAR(Form->ToMs() - Form->FromMs(), (to - from) * 0.8, 1000.0);
    Form->View->replot();
    EXPECT_NEAR(Form->View->MomentAt(middle.x()), at, (to - from) / 100);

    const double span = Form->ToMs() - Form->FromMs();
    const double before = Form->FromMs();
    QTest::keyClick(Form->View, Qt::Key_Right);
    EXPECT_GT(Form->FromMs(), before);
    EXPECT_NEAR(Form->ToMs() - Form->FromMs(), span, 1.0);
    QTest::keyClick(Form->View, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(Form->FromMs(), from);
    EXPECT_DOUBLE_EQ(Form->ToMs(), to);
    // Zooming in stops at ten seconds.
    for (int i = 0; i < 60; ++i)
        Form->ZoomAt(at, 0.5);
    EXPECT_NEAR(Form->ToMs() - Form->FromMs(), 10e3, 1.0);
}

TEST_F(PlotFormTest, FollowsTheEndOfAGrowingFile) {
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 100, 5));
    OpenForm();
    const double end = Form->ToMs();
    AppendFile(Path, Record("25.0", 10000));
    ASSERT_TRUE(Form->File->Poll());
    QTest::qWait(20);
    EXPECT_GT(Form->ToMs(), end + 9000e3);

    // Looking at the past, the view stays where it is.
    Form->SetSpan(Form->FromMs(), Form->FromMs() + 60e3);
    const double from = Form->FromMs();
    AppendFile(Path, Record("25.0", 10005) + LogRun("15:00:00", "23.12.2026", 3, 5));
    ASSERT_TRUE(Form->File->Poll());
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(Form->FromMs(), from);
    EXPECT_EQ(Form->RunCmb->count(), 3);
}

// A log followed from its start (empty, or a header only) while a run
// writes its first readings: the time axis goes to the readings' own time
// once they come, failed ones alike, not the hour before the window opened.
TEST_F(PlotFormTest, AFollowedLogThatGetsItsFirstReadingsSpansTheirTime) {
    const QDateTime start = QDateTime::currentDateTime().addSecs(-30);
    const std::string header = Header(start.toString(QStringLiteral("HH:mm:ss")).toStdString(),
                                      start.toString(QStringLiteral("dd.MM.yyyy")).toStdString());
    const struct {
        const char* Name;
        std::string First;
        const char* Reading;
    } cases[] = {
        {"EmptyFileThenFailedReadings", "", "+INF"},
        {"HeaderThenFailedReadings", header, "+INF"},
        {"HeaderThenReadings", header, "21.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(Path, c.First);
        OpenForm();
        Form->Follow();
        std::string appended = c.First.empty() ? header : std::string();
        for (int seconds = 0; seconds <= 20; seconds += 5)
            appended += Record(c.Reading, seconds);
        AppendFile(Path, appended);
        ASSERT_TRUE(Form->File->Poll());
        QTest::qWait(20);
        const double first = static_cast<double>(
            QDateTime(start.date(), QTime::fromString(start.toString(QStringLiteral("HH:mm:ss"))))
                .toMSecsSinceEpoch());
        EXPECT_LE(Form->FromMs(), first);
        EXPECT_GE(Form->ToMs(), first + 20e3);
        EXPECT_LT(Form->ToMs() - Form->FromMs(), 60e3)
            << "the axis spans " << (Form->ToMs() - Form->FromMs()) / 1e3 << " s";
    }
}

// A log with no readings yet (an empty file, a header only): a plot of the
// window's width with an hour's time axis whose ticks stand apart, not a
// strip of a few pixels.
TEST_F(PlotFormTest, ALogWithoutReadingsGetsAWholeChart) {
    for (const std::string& content : {std::string(), Header("14:00:00", "22.12.2026")}) {
        SCOPED_TRACE(content.size());
        WriteFile(Path, content);
        OpenForm();
        Form->View->replot();
        const QRect plot = Form->View->axisRect()->rect();
        EXPECT_GT(plot.width(), Form->View->width() * 3 / 4);
        EXPECT_GT(plot.height(), 200);
        const QVector<double> ticks = Form->View->xAxis->tickVector();
        const QVector<QString> labels = Form->View->xAxis->tickVectorLabels();
        ASSERT_GE(ticks.size(), 2);
        const QFontMetrics metrics(Form->View->xAxis->tickLabelFont());
        for (qsizetype i = 1; i < ticks.size(); ++i)
            EXPECT_GT(Form->View->xAxis->coordToPixel(ticks[i]) -
                          Form->View->xAxis->coordToPixel(ticks[i - 1]),
                      metrics.horizontalAdvance(labels[i]))
                << "ticks " << labels[i - 1].toStdString() << " and " << labels[i].toStdString()
                << " overlap";
    }
}

TEST_F(PlotFormTest, AYearOfDailyRunsOpens) {
    std::string log;
    const QDate first(2020, 1, 1);
    for (int day = 0; day < 400; ++day)
        log +=
            LogRun("8:00:00",
                   first.addDays(day).toString(QStringLiteral("dd.MM.yyyy")).toStdString(), 3, 5);
    WriteFile(Path, log);
    OpenForm();
    EXPECT_EQ(Form->RunCmb->count(), 401);
    EXPECT_EQ(Form->DrawnPoints(), 1200);
    // One day in view: only that day's run is drawn.
    const double day =
        static_cast<double>(QDateTime(first.addDays(100), QTime(0, 0)).toMSecsSinceEpoch());
    Form->SetSpan(day, day + 86400e3);
    QTest::qWait(20);
    EXPECT_EQ(Form->DrawnPoints(), 3);
}

// The offscreen screen is 800 x 600: smaller than the chart would like.
TEST_F(PlotFormTest, TheWindowFitsTheAvailableScreen) {
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 10, 5));
    TPlotForm form(Path);
    form.Open();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect available = form.screen()->availableGeometry();
    ASSERT_LT(available.width(), 960);
    EXPECT_TRUE(available.contains(form.frameGeometry()))
        << form.frameGeometry().width() << "x" << form.frameGeometry().height();
    EXPECT_GE(form.width(), available.width() * 3 / 4);
}

// Few points get markers; a month of them is a plain line.
TEST_F(PlotFormTest, MarkersOnlyWhereThePointsStandApart) {
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 20, 5));
    OpenForm();
    EXPECT_TRUE(Form->MarkersShown());
    WriteFile(Path, LogRun("00:00:00", "01.12.2026", 100000, 5));
    OpenForm();
    EXPECT_FALSE(Form->MarkersShown());
}

// The time axis spans the readings with a small margin, not whole steps.
TEST_F(PlotFormTest, TheAxisSpansTheReadingsWithASmallMargin) {
    WriteFile(Path, LogRun("08:12:00", "22.12.2026", 8641, 10));
    OpenForm();
    const double first =
        static_cast<double>(QDateTime(QDate(2026, 12, 22), QTime(8, 12)).toMSecsSinceEpoch());
    const double last = first + 86400e3;
    EXPECT_LT(first - Form->FromMs(), 86400e3 * 0.02);
    EXPECT_GT(first - Form->FromMs(), 0);
    EXPECT_LT(Form->ToMs() - last, 86400e3 * 0.02);
    EXPECT_GT(Form->ToMs() - last, 0);
}

// Ticks fall on round times of the local clock, whatever the first reading's.
TEST_F(PlotFormTest, TimeTicksAtRoundSteps) {
    enum TRound { Hours, Midnights, Months };
    const struct {
        const char* Time;
        int Count;
        int Step;
        TRound Round;
    } cases[] = {
        {"08:12:07", 8641, 10, Hours},      // a day
        {"16:27:41", 518400, 5, Midnights}, // a month
        {"16:27:41", 8760, 3600, Months},   // a year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Count);
        WriteFile(Path, LogRun(c.Time, "22.11.2026", c.Count, c.Step));
        OpenForm();
        Form->View->replot();
        const QVector<double> ticks = Form->View->xAxis->tickVector();
        ASSERT_GE(ticks.size(), 3);
        for (double tick : ticks) {
            const QDateTime moment = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(tick));
            EXPECT_EQ(moment.time().second(), 0);
            EXPECT_EQ(moment.time().minute(), 0);
            if (c.Round != Hours) {
                EXPECT_EQ(moment.time().hour(), 0);
            }
            if (c.Round == Months) {
                EXPECT_EQ(moment.date().day(), 1);
            }
        }
        Form.reset();
    }
}

// Two logs in one chart: their runs in the picker under the file's name,
// a colour and a legend entry per file, both followed.
TEST_F(PlotFormTest, SeveralLogsInOneChart) {
    const QString other = Dir.filePath(QStringLiteral("piec2.log"));
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 100, 5, 10) + LogRun("", "", 20, 5));
    WriteFile(other, LogRun("14:05:00", "22.12.2026", 60, 5));
    Form = std::make_unique<TPlotForm>(QStringList{Path, other});
    Form->Open();
    Form->Follow();
    Form->resize(900, 560);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QTest::qWait(20);
    ASSERT_EQ(Form->RunCmb->count(), 4);
    EXPECT_EQ(Form->RunCmb->itemText(1), QStringLiteral("temp.log: 1. 22.12.2026 14:00:00"));
    EXPECT_EQ(Form->RunCmb->itemText(3), QStringLiteral("piec2.log: 1. 22.12.2026 14:05:00"));
    EXPECT_EQ(Form->DrawnPoints(), 100 - 10 + 20 + 60);
    // temp.log, piec2.log and the failed readings (a legend wrapped into rows
    // counts its empty cells among its items).
    QStringList legend;
    for (int i = 0; i < Form->View->legend->itemCount(); ++i)
        if (Form->View->legend->item(i) != nullptr)
            legend.append(static_cast<QCPPlottableLegendItem*>(Form->View->legend->item(i))
                              ->plottable()
                              ->name());
    EXPECT_EQ(legend, (QStringList{QStringLiteral("temp.log"), QStringLiteral("piec2.log"),
                                   QStringLiteral("Brak odczytu (+INF)")}));
    Form->ShowRun(2);
    QTest::qWait(20);
    EXPECT_EQ(Form->DrawnPoints(), 60);
    EXPECT_EQ(Form->DrawnFailures(), 0);

    Form->ShowRun(-1);
    AppendFile(other, Record("25.0", 300));
    ASSERT_TRUE(Form->Files[1]->Poll());
    QTest::qWait(20);
    EXPECT_EQ(Form->DrawnPoints(), 100 - 10 + 20 + 61);
    EXPECT_EQ(Form->CountLabel->text(),
              QString::fromUtf8("3 przebiegi, 181 odczytów (10 błędnych)"));
}

// Two ovens' temp.log: told apart by their folders.
TEST_F(PlotFormTest, LogsOfOneNameGoByTheirFolders) {
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("piec-1")));
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("piec-2")));
    const QStringList paths{Dir.filePath(QStringLiteral("piec-1/temp.log")),
                            Dir.filePath(QStringLiteral("piec-2/temp.log"))};
    for (const QString& path : paths)
        WriteFile(path, LogRun("14:00:00", "22.12.2026", 10, 5));
    Form = std::make_unique<TPlotForm>(paths);
    Form->Open();
    ASSERT_EQ(Form->RunCmb->count(), 3);
    EXPECT_EQ(Form->RunCmb->itemText(1), QStringLiteral("piec-1/temp.log: 1. 22.12.2026 14:00:00"));
    EXPECT_EQ(Form->RunCmb->itemText(2), QStringLiteral("piec-2/temp.log: 1. 22.12.2026 14:00:00"));
}

// The window's first paint comes before any replot of the chart (its fonts,
// layout and paint buffers); the chart is drawn right after it, and then
// drawn anew as the window asks, not held any longer. The file is read once
// that paint is over, not while the rest of the window is painted.
TEST_F(PlotFormTest, TheWindowIsPaintedBeforeTheChartIsDrawn) {
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 720, 5));
    Form = std::make_unique<TPlotForm>(Path);
    QSignalSpy replots(Form->View, &QCustomPlot::afterReplot);
    struct TPaintWatch : QObject {
        QSignalSpy* Replots = nullptr;
        int AtFirstPaint = -1;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && AtFirstPaint < 0)
                AtFirstPaint = static_cast<int>(Replots->count());
            return false;
        }
    } watch;
    watch.Replots = &replots;
    Form->View->installEventFilter(&watch);
    QSignalSpy loaded(Form->File, &Plot::TLogFile::Loaded);
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    Form->OpenInBackground();
    int heldAtFirstPaint = -1;
    qint64 firstPaintMs = -1;
    QObject::connect(Form->View, &TLogChartView::FirstPainted, Form.get(), [&] {
        heldAtFirstPaint = Form->File->Held();
        firstPaintMs = sinceOpen.elapsed();
    });
    Form->resize(900, 560);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(5000));
    QTest::qWait(20);
    EXPECT_EQ(watch.AtFirstPaint, 0);
    // On a loaded machine the window may come later than the load's hold
    // (0.2 s), which then reads anyway.
    if (firstPaintMs < 150) {
        EXPECT_EQ(heldAtFirstPaint, 1);
    }
    EXPECT_FALSE(Form->File->Held());
    ASSERT_GE(replots.count(), 1);
    EXPECT_FALSE(Form->View->xAxis->tickVectorLabels().isEmpty());
    EXPECT_EQ(Form->DrawnPoints(), 720);
    const qsizetype before = replots.count();
    Form->SetSpan(Form->FromMs(), Form->FromMs() + 600e3);
    QTest::qWait(20);
    EXPECT_GT(replots.count(), before);
}

// The window shows at once; the month is read by a worker and then drawn.
TEST_F(PlotFormTest, TheFileLoadsInTheBackground) {
    WriteFile(Path, LogRun("00:00:00", "01.12.2026", 518400, 5, 5000) +
                        LogRun("9:00:00", "31.12.2026", 50, 5));
    Form = std::make_unique<TPlotForm>(Path);
    QSignalSpy progress(Form->File, &Plot::TLogFile::Progress);
    QSignalSpy loaded(Form->File, &Plot::TLogFile::Loaded);
    Form->OpenInBackground(1);
    Form->show();
    // The result is taken on the window's thread only, from its event loop.
    EXPECT_TRUE(Form->File->Loading());
    EXPECT_TRUE(Form->File->Runs().empty());
    EXPECT_EQ(Form->File->Poll(), false);
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_TRUE(loaded[0][0].toBool());
    EXPECT_GE(progress.count(), 1);
    EXPECT_FALSE(Form->File->Loading());
    EXPECT_EQ(Form->File->Parser().Readings(), 518400u + 50u);
    EXPECT_EQ(Form->ShownRun(), 1);
    QTest::qWait(20);
    EXPECT_EQ(Form->DrawnPoints(), 50);
    EXPECT_EQ(Form->RunCmb->count(), 3);
    // Followed as after a load in the window's thread.
    AppendFile(Path, Record("25.0", 250));
    EXPECT_TRUE(Form->File->Poll());
    EXPECT_EQ(Form->File->Parser().Readings(), 518400u + 51u);
}

// A large followed file that is replaced is read again by the worker: the
// window keeps the old runs meanwhile, then shows the new file.
TEST_F(PlotFormTest, AReplacedLargeFileIsReadAgainInTheBackground) {
    WriteFile(Path, LogRun("00:00:00", "01.12.2026", 700000, 5));
    OpenForm();
    ASSERT_GT(QFileInfo(Path).size(), 8 << 20);
    const QString other = Dir.filePath(QStringLiteral("new.log"));
    WriteFile(other, LogRun("00:00:00", "02.12.2026", 700001, 5) + LogRun("", "", 5, 5));
    ASSERT_TRUE(QFile::remove(Path));
    ASSERT_TRUE(QFile::rename(other, Path));
    QSignalSpy loaded(Form->File, &Plot::TLogFile::Loaded);
    EXPECT_FALSE(Form->File->Poll());
    EXPECT_TRUE(Form->File->Loading());
    EXPECT_EQ(Form->File->Parser().Readings(), 700000u);
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(Form->File->Parser().Readings(), 700006u);
    EXPECT_EQ(Form->RunCmb->count(), 3);
}

TEST_F(PlotFormTest, ABackgroundLoadEndsWithTheWindowOrAMissingFile) {
    WriteFile(Path, LogRun("00:00:00", "01.12.2026", 518400, 5));
    for (int i = 0; i < 3; ++i) {
        Form = std::make_unique<TPlotForm>(Path);
        Form->OpenInBackground();
        QTest::qWait(i * 10);
        Form.reset(); // joins the worker; its result is dropped
    }
    QTest::qWait(20);

    Form = std::make_unique<TPlotForm>(Dir.filePath(QStringLiteral("nosuch.log")));
    QSignalSpy loaded(Form->File, &Plot::TLogFile::Loaded);
    Form->OpenInBackground();
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_FALSE(loaded[0][0].toBool());
    EXPECT_EQ(Form->CountLabel->text(), QStringLiteral("Brak pliku nosuch.log"));
}

TEST_F(PlotFormTest, ExtremeAndBrokenLogsAreDrawnWithoutFailing) {
    const std::string logs[] = {
        LogRun("23:59:59", "31.12.9999", 5, 5) + Record("20.0", 3000000000LL),
        LogRun("00:00:00", "01.01.0001", 5, 5) + Record("20.0", -3000000000LL),
        Header("12:00", "1/2/70") + Record("+INF", 0) + Record("+INF", 5),
        Header("", "") + Record("-99999.0", 0) + Record("99999.0", 0) + Record("5.0", -5),
        std::string("\xEF\xBB\xBF") + Header("25:00:00", "32.13.2026") + Record("1e3", 1),
        std::string(5000, '\n') + std::string(10000, '-') + "\r\n",
    };
    for (const std::string& log : logs) {
        WriteFile(Path, log);
        OpenForm();
        Form->ZoomAt((Form->FromMs() + Form->ToMs()) / 2, 0.001);
        Form->ZoomAt(Form->FromMs(), 1e6);
        QTest::keyClick(Form->View, Qt::Key_Right);
        Form->ShowRun(0);
        Form->ShowRun(-1);
        QTest::qWait(10);
        EXPECT_GE(Form->ToMs() - Form->FromMs(), 10e3);
        Form.reset();
    }
}
