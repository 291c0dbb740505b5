// SPDX-License-Identifier: GPL-3.0-or-later
// hv5panel's way to the chart: the reading's context menu starts hv5plot,
// found beside the program or on PATH, with temp.log's absolute path as its
// one argument and no shell in between.
#include "panel/plotstart.h"
#include "tests/panel/paneltest.h"
#include "vcl/application.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The context menu of reading, as a right click opens it.
QMenu* OpenMenu(QLineEdit* reading) {
    emit reading->customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = nullptr;
    // The menu need not be up when the signal returns, so the event loop runs in slices of 5 ms,
    // at most 100 of them, about half a second in all. A popup that is no QMenu casts to null and
    // the wait goes on. Null comes back when the time runs out.
    for (int i = 0; i < 100 && !menu; ++i) {
        QTest::qWait(5);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    return menu;
}

// Takes null, so a test can pass OpenMenu's result straight in and assert once: null means no
// menu, or no such action in it.
QAction* PlotAction(QMenu* menu) {
    return menu ? menu->findChild<QAction*>(QStringLiteral("PlotAction")) : nullptr;
}

// A stand-in hv5plot on PATH that writes its argument count and arguments,
// one a line, beside itself.
class TStubPlot {
public:
    TStubPlot() : SavedPath(qgetenv("PATH")) {
        const QString program = Dir.filePath(QStringLiteral("hv5plot"));
        QFile stub(program);
        EXPECT_TRUE(stub.open(QIODevice::WriteOnly));
        // The script writes args.tmp and renames it when it is complete, so a test that polls for
        // args.txt never reads half a file. The count comes first: one argument "a b" gives the
        // lines "1" and "a b", where a split one would give "2", "a" and "b".
        stub.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                   "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
        // Closed before anything runs it: this flushes the script to disk, and Linux can refuse to
        // execute a file still open for writing.
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Put in front, so the stub wins over an hv5plot installed elsewhere on PATH, while the
        // script still finds dirname and mv in the folders behind it.
        qputenv("PATH", Dir.path().toLocal8Bit() + ":" + SavedPath);
    }
    ~TStubPlot() { qputenv("PATH", SavedPath); }
    QString Program() const { return Dir.filePath(QStringLiteral("hv5plot")); }
    QString Arguments() const { return Dir.filePath(QStringLiteral("args.txt")); }

private:
    QTemporaryDir Dir;
    QByteArray SavedPath;
};

struct TStart {
    QString Program;
    QStringList Arguments;
};

} // namespace

class PlotStartFixture : public PanelTest::TPanelFixture {
protected:
    void TearDown() override {
        // The test's starter captures locals by reference, and they are gone once the test body
        // has returned. It is dropped here because gtest calls TearDown even after a failed
        // ASSERT.
        SetPlotStarter({});
        PanelTest::TPanelFixture::TearDown();
    }
};

TEST_F(PlotStartFixture, TheReadingsMenuStartsThePlotOnThisLog) {
    TStubPlot stub;
    std::vector<TStart> starts;
    // Only records the call and reports success, so no process runs and no error box is due.
    SetPlotStarter([&](const QString& program, const QStringList& arguments) {
        starts.push_back({program, arguments});
        return true;
    });
    OpenForm();
    const QRect before = Form->TempEdit->geometry();
    QMenu* menu = OpenMenu(Form->TempEdit);
    ASSERT_NE(menu, nullptr);
    QAction* plot = PlotAction(menu);
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->text(), QStringLiteral("Wykres temperatury"));
    EXPECT_EQ(Vcl::LongHint(menu->property("hint").toString()),
              QString::fromUtf8("Pokazuje wykres temperatury z pliku temp.log."));
    emit menu->hovered(plot);
    EXPECT_EQ(Form->StatusBar->currentMessage(),
              QString::fromUtf8("Pokazuje wykres temperatury z pliku temp.log."));
    plot->trigger();
    menu->close();
    EXPECT_TRUE(Form->StatusBar->currentMessage().isEmpty());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Program, stub.Program());
    EXPECT_EQ(starts[0].Arguments, QStringList{QDir(QString::fromStdString(Dir.string()))
                                                   .absoluteFilePath(QStringLiteral("temp.log"))});
    EXPECT_TRUE(QFileInfo(starts[0].Arguments[0]).isAbsolute());
    EXPECT_TRUE(Boxes.Boxes.isEmpty());
    EXPECT_EQ(Form->TempEdit->geometry(), before);
}

TEST(PlotStart, StartsTheProgramWithOneArgumentAndNoShell) {
    TStubPlot stub;
    QTemporaryDir dir;
    // Blanks and a quote: a shell would split or choke on them.
    const QString log = dir.filePath(QStringLiteral("dziennik z 'dnia'/temp.log"));
    QLineEdit reading;
    AddPlotMenu(&reading, log);
    reading.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reading));
    QMenu* menu = OpenMenu(&reading);
    ASSERT_NE(PlotAction(menu), nullptr);
    PlotAction(menu)->trigger();
    menu->close();
    // The started program runs on its own, so its file is awaited, for about 5 seconds at most
    // (500 times 10 ms).
    for (int i = 0; i < 500 && !QFile::exists(stub.Arguments()); ++i)
        QTest::qWait(10);
    QFile written(stub.Arguments());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLocal8Bit(written.readAll()), QStringLiteral("1\n") + log + u'\n');
}

TEST(PlotStart, WithoutTheProgramTheUserIsTold) {
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    GuiTest::TBoxRecorder boxes;
    bool started = false;
    // The flag shows whether the starter was reached; with no program found it must not be.
    SetPlotStarter([&](const QString&, const QStringList&) { return started = true; });
    if (PlotProgram().isEmpty()) { // no hv5plot beside the test program either
        StartPlot(QStringLiteral("temp.log"));
        ASSERT_EQ(boxes.Boxes.size(), 1);
        EXPECT_EQ(boxes.Boxes[0],
                  (Vcl::TBoxRecord{QStringLiteral("Nie znaleziono programu hv5plot"),
                                   QStringLiteral("BLAD!"), Vcl::MbIconError}));
        EXPECT_FALSE(started);
    }
    // Found, but it does not start.
    TStubPlot stub;
    SetPlotStarter([](const QString&, const QStringList&) { return false; });
    StartPlot(QStringLiteral("temp.log"));
    // The box from the first half is there only if no hv5plot lay beside the test program. The
    // count therefore varies, and the last box is the one to check.
    ASSERT_FALSE(boxes.Boxes.isEmpty());
    EXPECT_EQ(boxes.Boxes.last().Text,
              QString::fromUtf8("Nie można uruchomić programu ") + stub.Program());
    SetPlotStarter({});
    qputenv("PATH", saved);
}
