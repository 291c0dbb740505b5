/*
 * Runs Execute on a worker thread that its owner starts, pauses and ends, and lets that worker
 * have calls run on the owner's thread. Lock guards the state flags and the Pending queue; Changed
 * wakes whoever waits on them, and each waiter tests its own condition again. Synchronize queues a
 * call and blocks until the owner has served it, from its event loop or while waiting in Suspend
 * or EndThread. A pause is cooperative: it takes hold when the worker reaches PausePoint.
 */
#include "tthread.h"

#include <QMetaObject>
#include <QObject>

namespace Vcl {

TThread::TThread()
    : Started(false), PauseRequested(false), Resting(false), Ended(false),
      TerminateRequested(false), TerminateReceiver(nullptr), Owner(std::this_thread::get_id()),
      Dispatcher(std::make_unique<QObject>()) {}

TThread::~TThread() {
    EndThread();
    // Drops the drain requests still queued for it, which point at this object.
    Dispatcher.reset();
}

// The first call starts the worker and later ones end a pause; once Execute has ended, a call does
// nothing.
void TThread::Resume() {
    std::unique_lock held(Lock);
    if (Ended)
        return;
    PauseRequested = false;
    if (!Started) {
        // The worker's first step takes Lock, so it waits until we are done.
        Worker = std::thread(&TThread::Run, this);
        Started = true;
        return;
    }
    Changed.notify_all();
}

void TThread::Suspend() {
    std::unique_lock held(Lock);
    if (!Started || Ended)
        return;
    PauseRequested = true;
    // Queued calls are served while waiting: a worker blocked in Synchronize could not reach
    // PausePoint, and both threads would wait for each other.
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
    TerminateRequested.store(true, std::memory_order_release);
    // Wakes a worker resting in PausePoint, so that it can see the request and leave.
    Changed.notify_all();
    while (Started && !Ended) {
        if (!Pending.empty())
            ServePending(held);
        else
            Changed.wait(held);
    }
    held.unlock();
    // Not joinable when the worker never started or an earlier call has joined it, so EndThread
    // may be called again.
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

void TThread::SetOnTerminate(QObject* receiver, std::function<void()> handler) {
    std::lock_guard held(Lock);
    TerminateReceiver = receiver;
    TerminateHandler = std::move(handler);
}

bool TThread::PausePoint() {
    std::unique_lock held(Lock);
    if (PauseRequested && !Terminated()) {
        Resting = true;
        // Tells Suspend that the worker rests now; the wait below releases Lock, so that Suspend
        // can go on.
        Changed.notify_all();
        Changed.wait(held, [this] { return !PauseRequested || Terminated(); });
        Resting = false;
    }
    return !Terminated();
}

void TThread::Synchronize(const std::function<void()>& method) {
    // The owner runs the method directly: queued, it would wait for itself.
    if (std::this_thread::get_id() == Owner) {
        method();
        return;
    }
    // Only a pointer to this local is queued, so the function must not return before Done is set.
    // An exception from the method comes back in Error and is thrown again here, on the worker.
    TPendingCall call{&method, false, nullptr};
    std::unique_lock held(Lock);
    Pending.push_back(&call);
    // Wakes an owner that waits in Suspend or EndThread ...
    Changed.notify_all();
    held.unlock();
    // ... and one that runs its event loop. Posted without our lock, so that
    // Qt's queue lock is never taken inside ours.
    QMetaObject::invokeMethod(
        Dispatcher.get(), [this] { ServeFromEventLoop(); }, Qt::QueuedConnection);
    held.lock();
    Changed.wait(held, [&call] { return call.Done; });
    if (call.Error)
        std::rethrow_exception(call.Error);
}

void TThread::ServePending(std::unique_lock<std::mutex>& held) {
    while (!Pending.empty()) {
        TPendingCall* call = Pending.front();
        Pending.pop_front();
        // Released during the call, so that the method may itself use functions that take Lock.
        held.unlock();
        std::exception_ptr error;
        try {
            (*call->Method)();
        } catch (...) {
            error = std::current_exception();
        }
        held.lock();
        // call lives on the worker's stack: once Done is seen it may be gone.
        call->Error = error;
        call->Done = true;
        Changed.notify_all();
    }
}

// Finds the queue empty, and does nothing, when Suspend or EndThread has already served the call
// that posted it.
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
    QObject* receiver;
    std::function<void()> handler;
    {
        // Receiver and handler are copied under Lock, together with the end state, so that the
        // posting below needs neither Lock nor the members.
        std::lock_guard held(Lock);
        Fatal = fatal;
        Ended = true;
        receiver = TerminateReceiver;
        handler = TerminateHandler;
        Changed.notify_all();
    }
    if (receiver != nullptr && handler)
        QMetaObject::invokeMethod(receiver, std::move(handler), Qt::QueuedConnection);
}

} // namespace Vcl
