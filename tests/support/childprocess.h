// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program of ours run by a test as a user runs it: in a child process of
// its own, its standard output and error on pipes that the test reads. No
// GoogleTest here, so that programs outside the tests can use it too.
//
// How the child starts:
// - args[0] is the program's path (PATH is not searched), args its argv.
// - Its standard input is /dev/null; it inherits no other descriptor of the
//   test (a pty master the test holds must hang up when the test closes it).
// - Its environment is the test's, without any HV5_COM* variable (a port
//   mapping of the test or of the developer's shell never leads a child to
//   a device unasked), plus env's "NAME=value" entries, which replace a
//   variable of the same name.
// - Every signal starts at its default action and none is blocked, whatever
//   the test process ignores or blocks (a shell's background job ignores
//   SIGINT, for one).
// The constructor throws std::runtime_error when the program cannot start.
//
// A thread of the object reads both pipes while the child writes, so the
// child never blocks on a full pipe however long the test leaves it alone.
// Destruction kills (SIGKILL) a child that has not been waited for, reaps it
// and stops that thread. The public operations are for one thread at a time.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TChildProcess {
public:
    // What Wait returns for a child still running when the time is up.
    static constexpr int TimedOut = -1000;

    explicit TChildProcess(std::vector<std::string> args, const std::vector<std::string>& env = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The next line of standard output that ReadLine has not returned yet,
    // without its newline; waits for it until wait has passed. Empty when no
    // whole line came in time or the output ended first.
    std::string ReadLine(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Waits until the child has exited and all its output is read. Returns
    // its exit code, -N when signal N ended it, TimedOut when it still runs
    // after wait (it is left running). Once it has returned an exit, it
    // returns the same again at once.
    int Wait(std::chrono::milliseconds wait = std::chrono::seconds(30));
    // Sends the signal; nothing once the child has been waited for.
    void Signal(int signal);
    // Signal, then Wait.
    int Stop(int signal, std::chrono::milliseconds wait = std::chrono::seconds(10));

    // The child's process id; -1 once it has been waited for.
    pid_t ProcessId() const { return Pid; }

    // Standard output read so far that ReadLine has not returned.
    std::string Output() const;
    // Standard error read so far.
    std::string Errors() const;

private:
    void Collect(); // the reading thread

    pid_t Pid = -1; // -1 once reaped
    std::optional<int> Exit;
    int OutFd = -1;
    int ErrFd = -1;
    int WakeFds[2] = {-1, -1}; // written by the destructor to stop Collect

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::string OutText;
    std::string ErrText;
    bool OutputEnded = false;
    std::thread Reader;
};

// The resident memory of a process in kB, from /proc; 0 once it is gone.
long ResidentKb(pid_t pid);
