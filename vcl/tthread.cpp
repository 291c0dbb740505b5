// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/tthread.h"

#include <QMetaObject>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace Vcl {

// Receives the worker's requests in the owner's event loop. They are posted
// by slot name and carry no data: what they are about waits in the TThread,
// under its lock. (A posted functor would carry its captures through Qt's
// queue, whose locking the thread sanitizer cannot see.) Deleting the
// dispatcher drops the requests still queued for it.
class TThreadDispatcher : public QObject {
    Q_OBJECT
public:
    explicit TThreadDispatcher(TThread* thread) : Thread(thread) {}

public slots:
    void ServePending() { Thread->ServeFromEventLoop(); }
    void NotifyTerminated() { Thread->NotifyTerminated(); }

private:
    TThread* const Thread;
};

TThread::TThread()
    : Started(false), PauseRequested(false), Resting(false), Ended(false),
      TerminateRequested(false), Owner(std::this_thread::get_id()),
      Dispatcher(std::make_unique<TThreadDispatcher>(this)) {}

TThread::~TThread() {
#ifndef NDEBUG
    {
        std::lock_guard held(Lock);
        if (Started && !Ended) {
            // The derived part is gone while its Execute may still use it.
            std::fprintf(stderr, "Vcl::TThread destroyed while its thread still runs: the "
                                 "derived class's destructor must call EndThread first\n");
            std::fflush(stderr);
            std::abort();
        }
    }
#endif
    EndThread();
    // Drops the drain requests still queued for it, which point at this object.
    Dispatcher.reset();
}

void TThread::Resume() {
    std::unique_lock held(Lock);
    if (Ended)
        return;
    PauseRequested = false;
    if (!Started) {
        // The worker's first step takes Lock, so it waits until we are done.
        Worker = std::thread(&TThread::Run, this);
        WorkerId = Worker.get_id();
        Started = true;
        return;
    }
    Changed.notify_all();
}

void TThread::Suspend() {
    std::unique_lock held(Lock);
    if (!Started || Ended)
        return;
    CheckWaitCanEnd("Suspend");
    PauseRequested = true;
    while (!Resting && !Ended) {
        if (!Pending.empty())
            ServePending(held);
        else
            Changed.wait(held);
    }
}

void TThread::Terminate() {
    TerminateRequested.store(true, std::memory_order_release);
}

void TThread::EndThread() {
    std::unique_lock held(Lock);
    if (Started && !Ended)
        CheckWaitCanEnd("EndThread");
    TerminateRequested.store(true, std::memory_order_release);
    Changed.notify_all();
    while (Started && !Ended) {
        if (!Pending.empty())
            ServePending(held);
        else
            Changed.wait(held);
    }
    // A thread that never ran ends here, without a tick.
    Ended = true;
    held.unlock();
    if (Worker.joinable())
        Worker.join();
}

bool TThread::Finished() const {
    std::lock_guard held(Lock);
    return Ended;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard held(Lock);
    return Fatal;
}

void TThread::SetOnTerminate(std::function<void()> handler) {
    TerminateHandler = std::move(handler);
}

bool TThread::PausePoint() {
    std::unique_lock held(Lock);
    if (PauseRequested && !Terminated()) {
        Resting = true;
        Changed.notify_all();
        Changed.wait(held, [this] { return !PauseRequested || Terminated(); });
        Resting = false;
    }
    return !Terminated();
}

void TThread::Synchronize(const std::function<void()>& method) {
    if (std::this_thread::get_id() == Owner) {
        method();
        return;
    }
    TPendingCall call{&method, false, nullptr};
    std::unique_lock held(Lock);
    Pending.push_back(&call);
    // Wakes an owner that waits in Suspend or EndThread ...
    Changed.notify_all();
    held.unlock();
    // ... and one that runs its event loop. Posted without our lock, so that
    // Qt's queue lock is never taken inside ours.
    QMetaObject::invokeMethod(Dispatcher.get(), "ServePending", Qt::QueuedConnection);
    held.lock();
    Changed.wait(held, [&call] { return call.Done; });
    if (call.Error)
        std::rethrow_exception(call.Error);
}

void TThread::CheckWaitCanEnd(const char* operation) const {
    if (std::this_thread::get_id() == WorkerId)
        throw std::logic_error(std::string("Vcl::TThread::") + operation +
                               " called on the thread's own worker would wait for itself");
    if (Serving > 0)
        throw std::logic_error(std::string("Vcl::TThread::") + operation +
                               " called inside one of the thread's synchronized calls would wait "
                               "for the worker, which waits for that call");
}

void TThread::ServePending(std::unique_lock<std::mutex>& held) {
    while (!Pending.empty()) {
        TPendingCall* call = Pending.front();
        Pending.pop_front();
        ++Serving;
        held.unlock();
        std::exception_ptr error;
        try {
            (*call->Method)();
        } catch (...) {
            error = std::current_exception();
        }
        held.lock();
        --Serving;
        // call lives on the worker's stack: once Done is seen it may be gone.
        call->Error = error;
        call->Done = true;
        Changed.notify_all();
    }
}

void TThread::ServeFromEventLoop() {
    std::unique_lock held(Lock);
    ServePending(held);
}

void TThread::Run() {
    std::exception_ptr fatal;
    try {
        Execute();
    } catch (...) {
        fatal = std::current_exception();
    }
    {
        std::lock_guard held(Lock);
        Fatal = fatal;
        Ended = true;
        Changed.notify_all();
    }
    // The owner joins this thread before it deletes the dispatcher, so the
    // dispatcher is still there.
    QMetaObject::invokeMethod(Dispatcher.get(), "NotifyTerminated", Qt::QueuedConnection);
}

void TThread::NotifyTerminated() {
    // A copy: the handler may lead to this thread's destruction later on.
    const std::function<void()> handler = TerminateHandler;
    if (handler)
        handler();
}

} // namespace Vcl

#include "tthread.moc"
