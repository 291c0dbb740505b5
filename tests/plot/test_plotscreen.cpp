// SPDX-License-Identifier: GPL-3.0-or-later
// The chart window on a Polish desktop at scale 2: a 2048 x 1536 headless
// screen seen through QT_SCALE_FACTOR=2 as 1024 x 768, under pl_PL.UTF-8
// (ctest sets the three).
#include "plot/plotform.h"
#include "tests/plot/plottest.h"
#include "vcl/application.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace PlotTest;

namespace {

class PlotScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Path = Dir.filePath(QStringLiteral("temp.log"));
    }
    void OpenForm() {
        Form = std::make_unique<TPlotForm>(Path);
        Form->Open();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        QTest::qWait(20);
        Form->View->replot();
    }
    QTemporaryDir Dir;
    QString Path;
    std::unique_ptr<TPlotForm> Form;
};

TEST_F(PlotScreenTest, AtScaleTwoTheWindowFitsWithItsTimeAxisAndStatusBar) {
    ASSERT_EQ(qgetenv("QT_SCALE_FACTOR"), "2");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1024, 768));
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 2000, 5, 50));
    OpenForm();
    EXPECT_TRUE(available.contains(Form->frameGeometry()))
        << Form->frameGeometry().width() << "x" << Form->frameGeometry().height();
    // The time axis with its labels inside the chart, the plot of a
    // readable height, the status bar whole inside the window.
    const QRect plot = Form->View->axisRect()->rect();
    const QRect outer = Form->View->axisRect()->outerRect();
    EXPECT_GE(plot.height(), 200);
    EXPECT_LE(outer.bottom(), Form->View->height());
    EXPECT_FALSE(Form->View->xAxis->tickVectorLabels().isEmpty());
    EXPECT_TRUE(Form->StatusBar->isVisible());
    const QRect status(Form->StatusBar->mapTo(Form.get(), QPoint(0, 0)), Form->StatusBar->size());
    EXPECT_GT(status.height(), 0);
    EXPECT_TRUE(Form->rect().contains(status));
    EXPECT_TRUE(Form->CountLabel->isVisible());
    // The icon drawn for twice the size asked: sharp at scale 2.
    const QPixmap icon = Form->windowIcon().pixmap(QSize(32, 32), 2.0);
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(32, 32));
    // Drawn, not a transparent square: the picture's centre is opaque.
    EXPECT_GT(qAlpha(icon.toImage().pixel(32, 32)), 0);
}

// Six runs at scale 2: every legend entry whole inside the chart, in as
// many rows as they take; the chart's hint whole in the status bar of a
// narrow window, the counts giving way to it.
TEST_F(PlotScreenTest, AtScaleTwoTheLegendAndTheHintAreWhole) {
    std::string log;
    for (const char* time :
         {"07:00:00", "08:00:00", "09:00:00", "10:00:00", "11:00:00", "12:00:00"})
        log += LogRun(time, "28.12.2026", 50, 60);
    WriteFile(Path, log);
    OpenForm();
    for (const int width : {1000, 700, 480}) {
        SCOPED_TRACE(width);
        Form->resize(width, 600);
        QTest::qWait(50);
        Form->View->replot();
        QCPLegend* legend = Form->View->legend;
        int entries = 0;
        for (int i = 0; i < legend->itemCount(); ++i) {
            QCPAbstractLegendItem* item = legend->item(i);
            if (!item)
                continue; // an empty cell of the last row
            ++entries;
            EXPECT_TRUE(Form->View->rect().contains(item->outerRect()))
                << i << ": " << item->outerRect().x() << "+" << item->outerRect().width();
            EXPECT_GE(item->outerRect().width(), item->minimumOuterSizeHint().width())
                << "entry " << i << " cut";
        }
        EXPECT_EQ(entries, 6);

        const QString hint = Vcl::LongHint(Form->View->property("hint").toString());
        Form->StatusBar->showMessage(hint);
        const QRect bar = Form->StatusBar->contentsRect();
        const int counts = Form->CountLabel->isVisibleTo(Form.get())
                               ? Form->CountLabel->parentWidget()->width()
                               : 0;
        if (Form->StatusBar->fontMetrics().horizontalAdvance(hint) + 30 < bar.width()) {
            EXPECT_LE(Form->StatusBar->fontMetrics().horizontalAdvance(hint),
                      bar.width() - counts - 10)
                << "the hint is cut behind the counts";
        }
        Form->StatusBar->clearMessage();
        EXPECT_TRUE(Form->CountLabel->isVisibleTo(Form.get())) << "the counts did not come back";
    }
}

TEST_F(PlotScreenTest, OneNumberFormatOnTheAxisInTheReadOutAndInTheStatusBar) {
    // Polish groups numbers of five digits and more ("12 345", but "1234").
    const QLocale polish;
    ASSERT_EQ(polish.name(), QStringLiteral("pl_PL"));
    ASSERT_EQ(polish.decimalPoint(), QStringLiteral(","));
    const QString group = polish.groupSeparator();
    // 12,345 readings of 12345.6 and 12350.0 degrees (beyond the register,
    // but the reader takes them).
    std::string log = Header("14:00:00", "22.12.2026");
    for (int k = 0; k < 12345; ++k)
        log += Record(k < 6000 ? "12345.6" : "12350.0", k * 5);
    WriteFile(Path, log);
    OpenForm();

    EXPECT_EQ(Form->CountLabel->text(),
              QStringLiteral("1 przebieg, 12") + group + QString::fromUtf8("345 odczytów"));
    // Ticks such as "12 346,0": grouped, a decimal comma, as QLocale writes.
    const QList<QString> ticks = Form->View->yAxis->tickVectorLabels();
    ASSERT_FALSE(ticks.isEmpty());
    for (const QString& tick : ticks) {
        SCOPED_TRACE(tick.toStdString());
        EXPECT_TRUE(tick.contains(group));
        bool ok = false;
        EXPECT_EQ(polish.toString(polish.toDouble(tick, &ok), 'f', 1), tick);
        EXPECT_TRUE(ok);
    }
    // The reading under the pointer, in the status bar.
    const Plot::TRun& run = Form->File->Runs().front();
    const QPointF at(Form->View->xAxis->coordToPixel(static_cast<double>(run.MsAt(0))),
                     Form->View->yAxis->coordToPixel(12345.6));
    emit Form->View->Pointed(at);
    EXPECT_TRUE(Form->StatusBar->currentMessage().endsWith(QStringLiteral("12") + group +
                                                           QStringLiteral("345,6 st C")))
        << Form->StatusBar->currentMessage().toStdString();
}

} // namespace
