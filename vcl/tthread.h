// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A worker thread driven from the GUI thread, in the manner of the VCL's
// TThread: created suspended, paused and resumed by a handshake, talking to
// the window only through blocking synchronized calls.
//
// The owner thread is the one that constructs the TThread (the GUI thread).
// Every public operation except Terminated, Finished and FatalException must
// be called on it. Execute and Synchronize run on the worker.
//
// Waits never deadlock: while the owner waits in Suspend or EndThread it runs
// the worker's pending synchronized calls itself; otherwise they run in its
// event loop, modal loops (message boxes) included. A QCoreApplication must
// exist while the worker makes synchronized calls. The one wait that could
// never end, Suspend or EndThread called from inside one of this thread's
// own synchronized calls (the worker waits for that call to return) or on
// the worker itself, throws std::logic_error instead.
//
// Ending: a derived class whose Execute uses its own members must call
// EndThread first thing in its destructor, since the base destructor runs
// only after those members are gone. The base destructor calls it again as a
// last resort (a no-op when the thread has ended); in a debug build (NDEBUG
// not defined) a thread that still runs at that point aborts the program
// with a message instead, since its Execute may already have used what is gone.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Vcl {

class TThreadDispatcher;

class TThread {
public:
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    // Lets the thread run its ticks: the first call starts it, later ones
    // release it from its pause point. Does nothing once it has ended: an
    // ended thread does not run again.
    void Resume();
    // Asks the thread to pause and returns once it rests at its pause point
    // (or at once if it has not been started, rests already, or has ended).
    // Serves the thread's synchronized calls meanwhile. Throws
    // std::logic_error inside one of them or on the worker.
    void Suspend();
    // Sets the terminate request. Does not wake a paused thread.
    void Terminate();
    // Sets the terminate request, wakes the thread wherever it rests, waits
    // until Execute has returned, serving its synchronized calls meanwhile,
    // and releases the system thread. Idempotent. Throws std::logic_error
    // inside one of the thread's synchronized calls or on the worker.
    void EndThread();

    // Any thread.
    bool Terminated() const { return TerminateRequested.load(std::memory_order_acquire); }
    // Execute has returned or been left by an exception, or EndThread ended
    // a thread that had never run.
    bool Finished() const;
    // The exception that left Execute, once Finished; null otherwise.
    std::exception_ptr FatalException() const;

    // handler runs on the owner thread, through its event loop, after
    // Execute has ended for whatever reason, unless this TThread is destroyed
    // first. It must not destroy the TThread itself (post that instead). Set
    // it before the first Resume.
    void SetOnTerminate(std::function<void()> handler);

protected:
    // Always created suspended: a class that wants to run at once calls
    // Resume at the end of its own constructor.
    TThread();

    // The thread's body, run on the worker once it is first resumed. Loops
    // of ticks call PausePoint at the start of each tick.
    virtual void Execute() = 0;

    // Worker: rests here while a pause is requested and no terminate
    // request is set. Returns false once the thread is to end.
    bool PausePoint();
    // Worker: runs method on the owner thread and blocks until it has run.
    // An exception that leaves method is thrown again here. Called on the
    // owner thread, runs method at once.
    void Synchronize(const std::function<void()>& method);

private:
    friend class TThreadDispatcher;

    struct TPendingCall {
        const std::function<void()>* Method;
        bool Done;
        std::exception_ptr Error;
    };

    void Run();
    // Owner, with Lock held by held: runs the pending calls one by one,
    // releasing the lock while each runs.
    void ServePending(std::unique_lock<std::mutex>& held);
    void ServeFromEventLoop();
    void NotifyTerminated();
    // With Lock held: throws when a wait for the worker, asked for by the
    // operation, could never end.
    void CheckWaitCanEnd(const char* operation) const;

    mutable std::mutex Lock;
    std::condition_variable Changed; // state changed, or a call is pending
    bool Started;
    bool PauseRequested;
    bool Resting;
    bool Ended;
    std::atomic<bool> TerminateRequested;
    std::exception_ptr Fatal;
    std::deque<TPendingCall*> Pending;
    int Serving = 0; // synchronized calls of this thread under way on the owner
    std::thread::id WorkerId;
    std::function<void()> TerminateHandler; // owner thread only

    const std::thread::id Owner;
    std::unique_ptr<TThreadDispatcher> Dispatcher; // lives on the owner thread
    std::thread Worker;
};

} // namespace Vcl
