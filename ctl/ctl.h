// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// hv5ctl, the HV5 controller from the command line: the whole program but its
// entry point, so that tests run it in-process on the simulated device with
// the platform's sleep and clock replaced.
//
// A file named "-" is stdin (params --load, --config) or stdout (params
// --save, watch --csv). Under --json every exit but 0 also leaves an object
// {"error": MESSAGE, "exit": CODE} on stdout.
//
// Exit codes: 0 done; 1 the controller did not answer or answered wrong (the
// message names the transaction and its status); 2 bad usage, or a file named
// on the command line that cannot be read, written or taken; 3 a port error;
// 128 + the signal's number when SIGINT or SIGTERM stopped params --load
// between two values (the message says which were written).
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace Ctl {

inline constexpr int ExitDone = 0;
inline constexpr int ExitController = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitPort = 3;
inline constexpr int ExitSignalBase = 128;

using TWallClock = std::function<std::chrono::system_clock::time_point()>;

class TPublisher;

// Where the program's output goes and what it may know of its surroundings.
struct TCtlIo {
    std::ostream& Out; // results: text, or JSON with --json
    std::ostream& Err; // messages, progress
    // Progress bars and counters go to Err only when it is a terminal.
    bool ErrIsTerminal = false;
    // The time of day stamped on watch's readings; the system's when empty.
    TWallClock WallClock;
    // What a file named "-" reads (params --load -); std::cin when null.
    std::istream* In = nullptr;
    // A publisher of the caller's own, handed all that watch and program run
    // hand theirs (ctl/site/publisher.h), from their thread; none when null.
    TPublisher* Publisher = nullptr;
};

// Runs one command line (without the program's name) and returns its exit
// code. Blocks for the command's transactions; watch runs until its count is
// reached or SIGINT comes (it catches SIGINT while it runs and puts the
// previous handler back when it ends). Throws nothing.
int RunCtl(const std::vector<std::string>& args, TCtlIo& io);

} // namespace Ctl
