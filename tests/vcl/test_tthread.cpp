// SPDX-License-Identifier: GPL-3.0-or-later
// The thread layer: creation suspended, the pause handshake, blocking
// synchronized calls, and ends that never deadlock.
#include "vcl/tthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the event loop until done() holds; false after 10 s.
bool ServeUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the owner and the worker did, in the order they did it.
class TEventLog {
public:
    void Add(const char* event) {
        std::lock_guard<std::mutex> hold(Lock);
        Events.emplace_back(event);
    }
    std::vector<std::string> Read() const {
        std::lock_guard<std::mutex> hold(Lock);
        return Events;
    }

private:
    mutable std::mutex Lock;
    std::vector<std::string> Events;
};

// A loop of ticks as the polling thread has it: pause point, a synchronized
// call, work on its own members.
class TTickThread : public Vcl::TThread {
public:
    ~TTickThread() override { EndThread(); }

    std::atomic<int> Ticks{0}; // counted by the worker
    std::atomic<bool> InTick{false};
    std::vector<int> Seen;        // written only by the synchronized calls
    std::thread::id SyncThread;   // where the last synchronized call ran
    std::vector<int> Scratch;     // the worker's own member, used to the end
    std::function<void()> OnTick; // run by the worker inside each tick
    // Set before the first Resume: hears when Execute is left and when the
    // members start to go.
    TEventLog* Log = nullptr;

protected:
    void Execute() override {
        // Taken now: once the owner destroys the thread, Log may be gone.
        struct TLeaving {
            TEventLog* Log;
            ~TLeaving() {
                if (Log)
                    Log->Add("Execute left");
            }
        } leaving{Log};
        while (PausePoint()) {
            InTick = true;
            const int tick = ++Ticks;
            Synchronize([this, tick] {
                Seen.push_back(tick);
                SyncThread = std::this_thread::get_id();
            });
            Scratch.assign(64, tick);
            if (OnTick)
                OnTick();
            InTick = false;
            std::this_thread::sleep_for(200us);
        }
    }

private:
    // The last member declared, so the first to go.
    struct TFirstToGo {
        const TTickThread& Thread;
        ~TFirstToGo() {
            if (Thread.Log)
                Thread.Log->Add(Thread.Finished() ? "members go, thread finished"
                                                  : "members go, thread running");
        }
    } Witness{*this};
};

TEST(ThreadLayer, CreatedSuspendedRunsNothingUntilResumed) {
    auto thread = std::make_unique<TTickThread>();
    std::this_thread::sleep_for(20ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(thread->Ticks, 0);
    thread->Suspend(); // not started: returns at once
    EXPECT_FALSE(thread->Finished());
    thread.reset(); // ends without a tick
}

TEST(ThreadLayer, SynchronizedCallsRunOnTheOwnerInTickOrder) {
    TTickThread thread;
    thread.Resume();
    ASSERT_TRUE(ServeUntil([&] { return thread.Seen.size() >= 20; }));
    thread.Suspend();
    ASSERT_GE(thread.Seen.size(), 20u);
    for (std::size_t i = 0; i < thread.Seen.size(); ++i)
        ASSERT_EQ(thread.Seen[i], static_cast<int>(i) + 1);
    EXPECT_EQ(thread.SyncThread, std::this_thread::get_id());
}

TEST(ThreadLayer, SuspendReturnsWithTheThreadAtRestAndResumeGoesOn) {
    TTickThread thread;
    thread.Resume();
    ASSERT_TRUE(ServeUntil([&] { return thread.Ticks >= 3; }));
    for (int cycle = 0; cycle < 5; ++cycle) {
        // No event loop runs here: Suspend serves the pending call itself.
        thread.Suspend();
        EXPECT_FALSE(thread.InTick);
        const int ticks = thread.Ticks;
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(thread.Ticks, ticks) << "a paused thread ticks on";
        EXPECT_EQ(thread.Seen.back(), ticks) << "each tick's call ran before the pause";
        thread.Suspend(); // resting already
        thread.Resume();
        ASSERT_TRUE(ServeUntil([&] { return thread.Ticks >= ticks + 2; }));
    }
}

// The ends that must not deadlock: the owner waits in EndThread while the
// worker is created, paused, in a tick, or waiting for a synchronized call
// that no event loop will serve.
TEST(ThreadLayer, EndThreadServesAWaitingCallAndJoins) {
    struct TCase {
        const char* Name;
        std::function<void(TTickThread&)> Reach;
    };
    const TCase cases[] = {{"created", [](TTickThread&) {}},
                           {"paused",
                            [](TTickThread& t) {
                                t.Resume();
                                ServeUntil([&] { return t.Ticks >= 2; });
                                t.Suspend();
                            }},
                           {"waiting for a synchronized call",
                            [](TTickThread& t) {
                                t.Resume();
                                // No processEvents from here on: the worker blocks in its call.
                                const auto deadline = std::chrono::steady_clock::now() + 10s;
                                while (t.Ticks < 1 && std::chrono::steady_clock::now() < deadline)
                                    std::this_thread::sleep_for(1ms);
                                std::this_thread::sleep_for(5ms);
                            }},
                           {"running", [](TTickThread& t) {
                                t.Resume();
                                ServeUntil([&] { return t.Ticks >= 5; });
                            }}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto thread = std::make_unique<TTickThread>();
        c.Reach(*thread);
        const int ticks = thread->Ticks;
        thread->Terminate();
        thread->EndThread();
        EXPECT_TRUE(thread->Finished());
        EXPECT_LE(thread->Ticks, ticks + 1) << "at most the tick under way completes";
        EXPECT_EQ(thread->Seen.size(), static_cast<std::size_t>(thread->Ticks.load()))
            << "every tick's synchronized call ran";
        EXPECT_FALSE(thread->FatalException());
    }
}

TEST(ThreadLayer, DestroyingARunningThreadStopsItBeforeItsMembersGo) {
    // The worker has left Execute, and the thread is finished, before the
    // first member's destructor runs. Under the address sanitizer a worker
    // that outlived Scratch would fault as well.
    const std::vector<std::string> inOrder = {"Execute left", "members go, thread finished"};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TEventLog log;
        auto thread = std::make_unique<TTickThread>();
        thread->Log = &log;
        thread->Resume();
        ASSERT_TRUE(ServeUntil([&] { return thread->Ticks >= 1; }));
        thread.reset();
        EXPECT_EQ(log.Read(), inOrder);
    }
}

TEST(ThreadLayer, ExceptionInTheWorkerEndsItAndIsKept) {
    int notified = 0;
    TTickThread thread;
    thread.OnTick = [&thread] {
        if (thread.Ticks == 3)
            throw std::runtime_error("device gone");
    };
    thread.SetOnTerminate([&] {
        ++notified;
        EXPECT_TRUE(thread.Finished());
    });
    thread.Resume();
    ASSERT_TRUE(ServeUntil([&] { return notified == 1; }));
    EXPECT_EQ(thread.Ticks, 3);
    ASSERT_TRUE(thread.FatalException());
    try {
        std::rethrow_exception(thread.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "device gone");
    }
    // An ended thread: Suspend returns at once, Resume does not run it again.
    thread.Suspend();
    thread.Resume();
    std::this_thread::sleep_for(10ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(thread.Ticks, 3);
    EXPECT_EQ(notified, 1);
}

TEST(ThreadLayer, ExceptionInASynchronizedCallReachesTheWorker) {
    class TThrowingSync : public Vcl::TThread {
    public:
        ~TThrowingSync() override { EndThread(); }
        bool After = false;

    protected:
        void Execute() override {
            Synchronize([] { throw std::logic_error("in the window"); });
            After = true;
        }
    } thread;
    thread.Resume();
    ASSERT_TRUE(ServeUntil([&] { return thread.Finished(); }));
    EXPECT_FALSE(thread.After);
    ASSERT_TRUE(thread.FatalException());
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::logic_error);
}

TEST(ThreadLayer, NoTerminateNotificationAfterTheThreadIsGone) {
    int notified = 0;
    {
        TTickThread thread;
        thread.SetOnTerminate([&notified] { ++notified; });
        thread.Resume();
        ServeUntil([&] { return thread.Ticks >= 1; });
    } // ended by its destruction, with its notification still queued
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(notified, 0);
}

TEST(ThreadLayer, ManyQuickPauseAndResumeCyclesLoseNoTick) {
    TTickThread thread;
    for (int cycle = 0; cycle < 200; ++cycle) {
        thread.Resume();
        if (cycle % 3 == 0)
            QCoreApplication::processEvents();
        thread.Suspend();
        ASSERT_EQ(thread.Seen.size(), static_cast<std::size_t>(thread.Ticks.load()));
    }
    for (std::size_t i = 0; i < thread.Seen.size(); ++i)
        ASSERT_EQ(thread.Seen[i], static_cast<int>(i) + 1);
}

// A thread whose synchronized call and worker run hooks of the test.
class THookThread : public Vcl::TThread {
public:
    ~THookThread() override { EndThread(); }

    std::function<void()> InSync;   // on the owner, inside each synchronized call
    std::function<void()> OnWorker; // on the worker, once per tick

protected:
    void Execute() override {
        while (PausePoint()) {
            if (OnWorker)
                OnWorker();
            Synchronize([this] {
                if (InSync)
                    InSync();
            });
            std::this_thread::sleep_for(200us);
        }
    }
};

// The waits that could never end, the worker waiting for the very call that
// asks for them, or the worker asking for a wait on itself, throw instead.
TEST(ThreadLayer, AWaitThatCouldNeverEndThrowsInsteadOfHanging) {
    enum class TWhere { SyncFromEventLoop, SyncFromOwnersSuspend, Worker };
    struct TCase {
        const char* Name;
        bool End; // EndThread, else Suspend
        TWhere Where;
        const char* Says;
    };
    const TCase cases[] = {
        {"Suspend in a call served by the event loop", false, TWhere::SyncFromEventLoop,
         "synchronized"},
        {"EndThread in a call served by the event loop", true, TWhere::SyncFromEventLoop,
         "synchronized"},
        {"Suspend in a call served by the owner's Suspend", false, TWhere::SyncFromOwnersSuspend,
         "synchronized"},
        {"EndThread in a call served by the owner's Suspend", true, TWhere::SyncFromOwnersSuspend,
         "synchronized"},
        {"Suspend on the worker", false, TWhere::Worker, "worker"},
        {"EndThread on the worker", true, TWhere::Worker, "worker"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THookThread thread;
        std::atomic<bool> asked{false};
        std::string message; // written once, before asked is set
        auto ask = [&] {
            if (asked)
                return;
            try {
                if (c.End)
                    thread.EndThread();
                else
                    thread.Suspend();
                message = "returned";
            } catch (const std::logic_error& e) {
                message = e.what();
            }
            asked = true;
        };
        if (c.Where == TWhere::Worker)
            thread.OnWorker = ask;
        else
            thread.InSync = ask;
        thread.Resume();
        if (c.Where == TWhere::SyncFromOwnersSuspend) {
            // No event loop runs: the owner's own wait serves the call.
            while (!asked) {
                thread.Suspend();
                thread.Resume();
            }
        } else {
            ASSERT_TRUE(ServeUntil([&] { return asked.load(); })) << "hangs";
        }
        EXPECT_NE(message.find(c.Says), std::string::npos) << message;
        EXPECT_NE(message.find(c.End ? "EndThread" : "Suspend"), std::string::npos) << message;
        // Nothing was disturbed: the thread still pauses and ends as it should.
        thread.Suspend();
        EXPECT_FALSE(thread.Finished());
        thread.EndThread();
        EXPECT_TRUE(thread.Finished());
        EXPECT_FALSE(thread.FatalException());
    }
}

#ifndef NDEBUG
// A subclass that forgot EndThread: its part is gone while its Execute may
// still run. A debug build stops right there, saying why.
TEST(ThreadLayerDeathTest, DestroyingAThreadThatStillRunsAbortsInADebugBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static std::atomic<bool> running{false};
            class TForgetful : public Vcl::TThread {
            protected:
                void Execute() override {
                    running = true;
                    while (PausePoint())
                        std::this_thread::sleep_for(1ms);
                }
            };
            auto thread = std::make_unique<TForgetful>();
            thread->Resume();
            while (!running)
                std::this_thread::sleep_for(1ms);
            thread.reset();
        },
        "destroyed while its thread still runs");
}
#endif

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
