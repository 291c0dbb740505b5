// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A child program started without a shell and watched without blocking: the
// caller's loop asks now and then whether it has ended, and may kill it. One
// implementation per system.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

struct TProcessExit {
    bool Signalled = false; // ended by a signal (POSIX) or killed
    int Code = 0;           // its exit code, or the signal's number
};

class TProcess {
public:
    struct TImpl;
    explicit TProcess(std::unique_ptr<TImpl> impl);
    // A child still running is killed, with its process group, and reaped.
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // Its exit once it has ended, else none; never blocks. After an exit has
    // been returned, it is returned again.
    std::optional<TProcessExit> Poll();
    // Kills it and every process of its group (its own children too); Poll
    // gives the exit once the system has ended them.
    void Kill();

private:
    std::unique_ptr<TImpl> Impl;
};

// Starts argv[0] with the arguments argv[1...]: no shell sees them. A
// program name without a folder is looked up on PATH. The child gets the
// caller's environment with `environment` ("NAME=value") over it, the null
// device as input, the caller's output and error streams, no other open
// descriptor (not the serial port, nor the caller's sockets), and a process
// group of its own. On failure (no such program, not executable) returns
// nullptr and sets `error` to the system's text in English. Never waits for
// the child.
std::unique_ptr<TProcess> StartProcess(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       std::string& error);

// This machine's name, as the network knows it; empty if the system gives
// none.
std::string HostName();

} // namespace Platform
