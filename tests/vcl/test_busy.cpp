// SPDX-License-Identifier: GPL-3.0-or-later
// The busy scope: while a command blocks the GUI thread, the window paints
// and its timers run, input is dropped (not queued for later), and the sleep
// that was in force keeps measuring the time.
#include "platform/sleep.h"
#include "tests/vcl/guitest.h"
#include "vcl/busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Exercises the busy scope on a real window that holds a button and a line edit. Before each test
// the fixture zeroes the sleep totals and shows the window; afterwards it checks that no scope is
// left and resets the sleep. The tests send input or sleep while a scope is alive, then look at
// clicks, text, visibility, cursor and the installed sleep once it has ended. The totals are
// atomic because one test sleeps on a second thread too.
std::atomic<int> CountedSleeps{0};
std::atomic<std::uint32_t> CountedMs{0};
void CountingSleep(std::uint32_t ms) {
    ++CountedSleeps;
    CountedMs += ms;
}

class BusyTest : public ::testing::Test {
protected:
    void SetUp() override {
        CountedSleeps = 0;
        CountedMs = 0;
        Window.resize(200, 100);
        Button.setGeometry(10, 10, 80, 25);
        Edit.setGeometry(10, 50, 80, 21);
        QObject::connect(&Button, &QPushButton::clicked, [this] { ++Clicks; });
        Window.show();
        // The native window must exist before a test runs, since CloseFromTheTitleBar sends its
        // event to windowHandle(), which is null until the widget has been shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    }
    void TearDown() override {
        EXPECT_FALSE(Vcl::TBusyScope::Active());
        Platform::SetSleep(nullptr);
    }

    // Declared before its children on purpose: members are destroyed in reverse order, so Button
    // and Edit leave the window first. The other way round the window would delete children that
    // are not on the heap.
    QWidget Window;
    QPushButton Button{"Odczyt", &Window};
    QLineEdit Edit{&Window};
    int Clicks = 0;
};

// Marked spontaneous and sent to the QWindow rather than the widget, the event takes the path of a
// close that comes from the window system, not of a call to close().
void CloseFromTheTitleBar(QWidget& window) {
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    QApplication::sendEvent(window.windowHandle(), &close);
}

TEST_F(BusyTest, DropsClicksAndKeysHoldsTheTitleBarCloseUntilTheEndAndRestoresThem) {
    {
        Vcl::TBusyScope busy;
        EXPECT_TRUE(Vcl::TBusyScope::Active());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QTest::mouseClick(&Button, Qt::LeftButton);
        Edit.setFocus();
        QTest::keyClicks(&Edit, "12");
        CloseFromTheTitleBar(Window);
        CloseFromTheTitleBar(Window);
        // Even a sleep of 0 ms inside the scope must not let a held close through.
        Platform::Sleep(0);
        EXPECT_TRUE(Window.isVisible()) << "closed in the middle of the command";
    }
    EXPECT_TRUE(Window.isVisible()) << "closed before the event loop ran again";
    // The end of the scope only makes the close due; this pass of the event loop delivers it. A
    // click or key that had been queued instead of dropped would also show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(Clicks, 0) << "a click made while busy ran after all";
    EXPECT_EQ(Edit.text(), "");
    EXPECT_FALSE(Window.isVisible()) << "the close asked for meanwhile was lost";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    QTest::mouseClick(&Button, Qt::LeftButton);
    QTest::keyClicks(&Edit, "12");
    EXPECT_EQ(Clicks, 1);
    EXPECT_EQ(Edit.text(), "12");
    // With no scope alive the close takes effect inside the call, so no event pass is needed
    // before the check.
    CloseFromTheTitleBar(Window);
    EXPECT_FALSE(Window.isVisible());
}

TEST_F(BusyTest, HeldCloseWaitsForTheBoxThatEndsTheCommand) {
    GuiTest::TEventCounter closes(QEvent::Close);
    Window.installEventFilter(&closes);
    {
        Vcl::TBusyScope busy;
        CloseFromTheTitleBar(Window);
    }
    // The command's box: a modal dialog open while the close is due.
    QDialog box(&Window);
    box.setModal(true);
    box.show();
    // qWait runs the event loop, so a close that was merely posted at the end of the scope would
    // have been counted by now.
    QTest::qWait(150);
    EXPECT_EQ(closes.Count, 0) << "the close came while the command's box was open";
    EXPECT_TRUE(Window.isVisible());
    box.close();
    QTest::qWait(150);
    EXPECT_EQ(closes.Count, 1);
    EXPECT_FALSE(Window.isVisible());
}

TEST_F(BusyTest, ChainsToTheSleepInstalledBeforeOnEveryThread) {
    Platform::SetSleep(CountingSleep);
    {
        Vcl::TBusyScope busy;
        Platform::Sleep(300);
        std::thread other([] { Platform::Sleep(500); });
        // The join blocks the GUI thread, so a sleep that needed the GUI thread's event loop would
        // hang here. Both calls must reach CountingSleep: 300 + 500 = 800 ms in 2 calls.
        other.join();
    }
    EXPECT_EQ(CountedSleeps, 2);
    EXPECT_EQ(CountedMs, 800u);
    EXPECT_EQ(Platform::CurrentSleep(), &CountingSleep);
}

TEST_F(BusyTest, NestedScopesRestoreAtTheOutermostAndWhenAnExceptionLeaves) {
    Platform::SetSleep(CountingSleep);
    try {
        Vcl::TBusyScope outer;
        { Vcl::TBusyScope inner; }
        EXPECT_TRUE(Vcl::TBusyScope::Active());
        // The inner scope has already ended, yet the outer one's sleep must still be installed;
        // restoring at the first end would put CountingSleep back too early.
        EXPECT_NE(Platform::CurrentSleep(), &CountingSleep);
        QTest::mouseClick(&Button, Qt::LeftButton);
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(Vcl::TBusyScope::Active());
    EXPECT_EQ(Platform::CurrentSleep(), &CountingSleep);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Clicks, 0);
    QTest::mouseClick(&Button, Qt::LeftButton);
    EXPECT_EQ(Clicks, 1);
}

// On real time the GUI thread's sleep runs the event loop: paints and timers
// go on, and the sleep lasts its time. Another thread just sleeps.
TEST_F(BusyTest, RealSleepOnTheGuiThreadKeepsTheWindowPainting) {
    GuiTest::TEventCounter paints(QEvent::Paint);
    Button.installEventFilter(&paints);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // update() only schedules a repaint, and several may merge into one paint event, hence the
        // lower limit for paints than for ticks below.
        Button.update();
    });
    timer.start(10);
    QCoreApplication::processEvents();
    // Forgets the paints that came from showing the window, so that only those made during the
    // sleep count.
    paints.Count = 0;

    using Clock = std::chrono::steady_clock;
    Vcl::TBusyScope busy;
    const auto start = Clock::now();
    Platform::Sleep(150);
    const auto slept = Clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(150));
    EXPECT_LT(slept, std::chrono::milliseconds(1000));
    // A 10 ms timer could fire about 15 times in 150 ms; asking for 5 ticks and 3 paints leaves
    // room for a loaded machine.
    EXPECT_GE(ticks, 5);
    EXPECT_GE(paints.Count, 3);

    const int ticksBefore = ticks;
    std::thread other([] { Platform::Sleep(50); });
    // The GUI thread is blocked in join, so ticks can grow only if the other thread's sleep ran
    // its events.
    other.join();
    EXPECT_EQ(ticks, ticksBefore) << "the other thread's sleep ran the GUI thread's loop";
}

} // namespace
