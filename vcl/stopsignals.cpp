// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/stopsignals.h"

#include "vcl/busy.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Vcl {

namespace {

bool Stopping = false; // GUI thread only

// How often a stop looks again whether the command or a dialog has ended.
constexpr int RetryMs = 50;

[[maybe_unused]] void EndWhenIdle(const QPointer<QWidget>& window) {
    if (!window)
        return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // A box shown before the signal; one shown after it is passed over.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QTimer::singleShot(RetryMs, window, [window] { EndWhenIdle(window); });
        return;
    }
    if (TBusyScope::Active()) {
        // The command's transactions run in the scope's own loop, this timer
        // with them; the scope ends when the last of them has.
        QTimer::singleShot(RetryMs, window, [window] { EndWhenIdle(window); });
        return;
    }
    window->close();
}

} // namespace

bool StopRequested() {
    return Stopping;
}

#ifndef _WIN32
namespace {

int StopPipe[2] = {-1, -1};
QPointer<QSocketNotifier> Notifier;

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe has a stop waiting already.
    (void)!::write(StopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void EndOnStopSignals(QWidget* window) {
    if (StopPipe[0] < 0 && ::pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    delete Notifier;
    Stopping = false;
    auto* notifier = new QSocketNotifier(StopPipe[0], QSocketNotifier::Read, window);
    Notifier = notifier;
    const QPointer<QWidget> target = window;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [target] {
        char bytes[64];
        while (::read(StopPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (Stopping)
            return; // already on its way
        Stopping = true;
        EndWhenIdle(target);
    });
    // The stop belongs to this window's program run.
    QObject::connect(notifier, &QObject::destroyed, [] { Stopping = false; });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}
#else
void EndOnStopSignals(QWidget*) {}
#endif

} // namespace Vcl
