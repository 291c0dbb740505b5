// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes: the real box shows exactly the text, caption, icon and
// buttons asked for and returns the answer given; the hook takes every box.
#include "tests/vcl/guitest.h"
#include "vcl/messagebox.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// Runs look at the box that is up, once it is up, then answers it by
// pressing the button with the text press (or the key Escape when press is
// empty).
void WhenBoxIsUp(std::function<void(QMessageBox*)> look, QString press) {
    // Must be started before ShowMessageBox, which blocks until the box is answered; the box's own
    // event loop then fires the timer. It lives on the heap because this function returns long
    // before that.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, look, press] {
        // The cast gives null while no box is up, or when the modal widget is of another type; the
        // next tick then tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before look and the key or click, which may run events: another tick would
        // answer twice. Deletion is deferred because the timer's own handler is still running.
        poll->stop();
        poll->deleteLater();
        look(box);
        if (press.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons())
            if (button->text() == press) {
                button->click();
                return;
            }
        ADD_FAILURE() << "no button " << press.toStdString();
        // Ends the box all the same, so that the test fails instead of hanging in the modal loop.
        box->done(0);
    });
    poll->start(5);
}

QStringList ButtonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    // The order of a message box's buttons depends on the platform and style, so the texts are
    // compared sorted.
    texts.sort();
    return texts;
}

struct TRealBoxCase {
    unsigned Flags;
    QMessageBox::Icon Icon;
    QStringList Buttons; // sorted
    QString Press;       // empty: Escape
    int Answer;
};

TEST(MessageBox, RealBoxShowsWhatWasAskedAndReturnsTheAnswer) {
    // The rows with an empty Press answer with Escape: it gives IdOk when OK is the sole button
    // and IdNo for a Yes/No question.
    const TRealBoxCase cases[] = {
        {Vcl::MbOk | Vcl::MbIconError, QMessageBox::Critical, {"OK"}, "OK", Vcl::IdOk},
        {Vcl::MbOk | Vcl::MbIconWarning, QMessageBox::Warning, {"OK"}, "", Vcl::IdOk},
        {Vcl::MbOk | Vcl::MbIconInformation, QMessageBox::Information, {"OK"}, "OK", Vcl::IdOk},
        {Vcl::MbYesNo | Vcl::MbIconQuestion,
         QMessageBox::Question,
         {"Nie", "Tak"},
         "Tak",
         Vcl::IdYes},
        {Vcl::MbYesNo | Vcl::MbIconQuestion,
         QMessageBox::Question,
         {"Nie", "Tak"},
         "Nie",
         Vcl::IdNo},
        {Vcl::MbYesNo | Vcl::MbIconQuestion, QMessageBox::Question, {"Nie", "Tak"}, "", Vcl::IdNo},
    };
    const QString text = QString::fromUtf8("Czy na pewno chcesz wyjść?");
    for (const TRealBoxCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.Flags << " press \""
                                        << c.Press.toStdString() << '"');
        bool looked = false;
        // The lambda may capture locals by reference because ShowMessageBox returns only after the
        // box has been looked at and answered.
        WhenBoxIsUp(
            [&](QMessageBox* box) {
                looked = true;
                EXPECT_EQ(box->text(), text);
                EXPECT_EQ(box->windowTitle(), "Pytanie");
                EXPECT_EQ(box->icon(), c.Icon);
                EXPECT_EQ(ButtonTexts(box), c.Buttons);
                EXPECT_TRUE(box->isModal());
            },
            c.Press);
        EXPECT_EQ(Vcl::ShowMessageBox(text, "Pytanie", c.Flags), c.Answer);
        // Without this, a call that returned the right answer but showed no box would pass.
        EXPECT_TRUE(looked);
    }
}

TEST(MessageBox, HookTakesEveryBoxAndAnswersIt) {
    GuiTest::TBoxRecorder boxes;
    // One answer for two boxes: the first takes IdNo, and the second, with none left, gets IdOk.
    boxes.Answers = {Vcl::IdNo};
    EXPECT_EQ(Vcl::ShowMessageBox("a", "b", Vcl::MbYesNo | Vcl::MbIconQuestion), Vcl::IdNo);
    EXPECT_EQ(Vcl::ShowMessageBox("c", "d", Vcl::MbOk | Vcl::MbIconWarning), Vcl::IdOk);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_EQ(boxes.Boxes.size(), 2);
    // The flags are written as numbers here, which pins the values of the constants as well:
    // MbYesNo with MbIconQuestion is 0x24, MbOk with MbIconWarning is 0x30.
    EXPECT_EQ(boxes.Boxes[0], (Vcl::TBoxRecord{"a", "b", 0x24}));
    EXPECT_EQ(boxes.Boxes[1], (Vcl::TBoxRecord{"c", "d", 0x30}));
}

TEST(MessageBox, HookMayReplaceItselfWhileAnswering) {
    int calls = 0;
    Vcl::SetMessageBoxHook([&calls](const Vcl::TBoxRecord&) {
        ++calls;
        // Replaces the hook while its own closure is still running, so the caller must keep that
        // closure alive until it returns. The first call still gives IdYes, the second goes to the
        // new hook and gives IdNo, and calls stays at 1.
        Vcl::SetMessageBoxHook([](const Vcl::TBoxRecord&) { return Vcl::IdNo; });
        return Vcl::IdYes;
    });
    EXPECT_EQ(Vcl::ShowMessageBox("x", "y", Vcl::MbYesNo), Vcl::IdYes);
    EXPECT_EQ(Vcl::ShowMessageBox("x", "y", Vcl::MbYesNo), Vcl::IdNo);
    EXPECT_EQ(calls, 1);
    // The hook outlasts the test, so it is cleared for the tests that follow.
    Vcl::SetMessageBoxHook({});
}

// A posted box must not hold up what was queued behind it: a worker
// thread's next synchronized call, say, posted before the box came up.
TEST(PostMessageBox, CallsQueuedBehindItAreServedWhileItIsUp) {
    GuiTest::TBoxRecorder boxes;
    bool queuedRan = false;
    bool ranWhileUp = false;
    // Plays the part of a box that stays up: the hook does not return until the queued call has
    // run or the time is over.
    boxes.OnBox = [&](const Vcl::TBoxRecord&) {
        // The box's modal loop, for up to 2 s.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (queuedRan)
                loop.exit(0);
        });
        // The limit turns a call that is never served into a failed check instead of a hang.
        QTimer::singleShot(2000, &loop, [&loop] { loop.exit(1); });
        poll.start(1);
        if (!queuedRan)
            loop.exec();
        ranWhileUp = queuedRan;
    };
    QObject context;
    Vcl::PostMessageBox(&context, "a", "b", Vcl::MbOk | Vcl::MbIconError);
    // Posted after the box and to the same object, so it stands behind the box in the event queue.
    QMetaObject::invokeMethod(
        &context, [&] { queuedRan = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(boxes.Boxes.isEmpty()) << "shown inside the call";
    // Longer than the 2 s that the simulated box may take, so this limit matters only when no box
    // comes at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (boxes.Boxes.isEmpty() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0], (Vcl::TBoxRecord{"a", "b", 0x10}));
    EXPECT_TRUE(ranWhileUp);
}

TEST(PostMessageBox, NotShownWhenItsContextIsGoneOrItIsNoLongerWanted) {
    GuiTest::TBoxRecorder boxes;
    auto context = std::make_unique<QObject>();
    Vcl::PostMessageBox(context.get(), "gone", "b", Vcl::MbOk);
    // Destroyed before the event loop has run, so the box is still pending when its context goes.
    context.reset();
    QObject kept;
    Vcl::PostMessageBox(&kept, "unwanted", "b", Vcl::MbOk, [] { return false; });
    Vcl::PostMessageBox(&kept, "wanted", "b", Vcl::MbOk, [] { return true; });
    // An absent box cannot be waited for, so a fixed number of passes gives each posted box its
    // chance to appear.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Exactly one box: "wanted" also proves that the passes were enough for a posted box to be
    // shown.
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Text, "wanted");
}

} // namespace
