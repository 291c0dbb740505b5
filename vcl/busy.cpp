// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/busy.h"

#include "platform/sleep.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>

namespace Vcl {

namespace {

int Depth = 0; // GUI thread only
// The sleep in force before the outermost scope; read by every thread.
std::atomic<Platform::TSleepFn> ChainedSleep{nullptr};

bool IsUserInput(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Drops input instead of letting the event loop queue it: a click made while
// a command runs must not start another command after it.
class TInputBlocker : public QObject {
public:
    using QObject::QObject;

    // The window (or widget) whose close was held, if any.
    QPointer<QObject> CloseAsked;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A modal box shown meanwhile takes its input; Qt itself keeps the
        // windows behind it from getting any.
        if (QApplication::activeModalWidget())
            return false;
        if (event->type() == QEvent::Close && event->spontaneous()) {
            // Asked again when the command is done; the first request counts.
            if (!CloseAsked)
                CloseAsked = watched;
            event->ignore();
            return true;
        }
        return IsUserInput(event);
    }
};

TInputBlocker* Blocker = nullptr;

// Hands a held close to its widget: the close arrives at the window
// system's window, which belongs to a top-level widget. While the command's
// closing box is open, or another command runs, it waits for them.
void CloseAgain(QPointer<QObject> target) {
    if (!target)
        return;
    if (QApplication::activeModalWidget() || Depth > 0) {
        QTimer::singleShot(50, target, [target] { CloseAgain(target); });
        return;
    }
    if (target->isWidgetType()) {
        static_cast<QWidget*>(target.data())->close();
        return;
    }
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == qobject_cast<QWindow*>(target.data())) {
            top->close();
            return;
        }
}

void ChainSleep(std::uint32_t ms) {
    const Platform::TSleepFn chained = ChainedSleep.load(std::memory_order_acquire);
    (chained ? chained : Platform::RealSleep)(ms);
}

void BusySleep(std::uint32_t ms) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        ChainSleep(ms);
        return;
    }
    if (ChainedSleep.load(std::memory_order_acquire)) {
        // Someone else's clock measures the time: paint once and let it wait.
        QCoreApplication::processEvents();
        ChainSleep(ms);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    // A nested loop wakes for every event and ends with the timer.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(ms));
    loop.exec();
    // A timer may fire a fraction of a millisecond early; a sleep may not end early.
    const Clock::time_point now = Clock::now();
    if (now < deadline)
        Platform::RealSleep(static_cast<std::uint32_t>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
}

} // namespace

TBusyScope::TBusyScope() {
    if (Depth++ > 0)
        return;
    ChainedSleep.store(Platform::CurrentSleep(), std::memory_order_release);
    Platform::SetSleep(BusySleep);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        Blocker = new TInputBlocker;
        app->installEventFilter(Blocker);
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyScope::~TBusyScope() {
    if (--Depth > 0)
        return;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
    const QPointer<QObject> closeAsked = Blocker ? Blocker->CloseAsked : nullptr;
    delete Blocker; // removes itself from the application's filters
    Blocker = nullptr;
    Platform::SetSleep(ChainedSleep.load(std::memory_order_acquire));
    if (closeAsked)
        // From the event loop, after the command's own handler has returned
        // (and shown its box): the close then takes the usual path, the
        // closing question included.
        QTimer::singleShot(0, closeAsked, [closeAsked] { CloseAgain(closeAsked); });
}

bool TBusyScope::Active() {
    return Depth > 0;
}

} // namespace Vcl
