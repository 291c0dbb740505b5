// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Serves a simulated controller on a pseudo-terminal, with the timing of a
// real 1200-baud line. POSIX only.
#include "sim/controller.h"
#include "sim/wire.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

namespace Sim {

struct TServerOptions {
    std::chrono::milliseconds Processing = DefaultProcessing;
    // Called on the server thread for each request frame (incoming = true)
    // and each reply as it starts on the wire; must not block for long.
    std::function<void(bool incoming, std::span<const std::uint8_t> frame)> Trace;
    // false: a reply goes out whole as soon as the processing time has
    // passed since the request's last byte, at the pseudo-terminal's speed,
    // for measuring what the master itself costs.
    bool Paced = true;
};

// A pseudo-terminal whose slave side is the controller's serial port. Frames
// are delimited by their length (8 bytes for functions 3 and 6) or by 3.5
// characters of silence. A reply starts once the request has had its time on
// the wire, the processing time and any late fault have passed, and its bytes
// are then paced one character time apart, so that it is complete about 160
// ms after the request was written.
//
// The server keeps a slave descriptor of its own open, so that clients may
// close and reopen the slave at will. Whenever the last client has closed
// the slave, the server puts the line settings back to those it started with,
// so that every open finds the same device: Wine's SetCommState fails on a
// pseudo-terminal that kept an earlier client's settings, because the only
// change left, parity, is one a pseudo-terminal cannot store. Not copyable;
// Start and Stop from one thread.
class TSimServer {
public:
    // Throws std::system_error when no pseudo-terminal can be had.
    explicit TSimServer(THv5Controller& controller, TServerOptions options = {});
    // Several controllers on the one line, each at its own address; the
    // caller keeps them alive while the server runs.
    TSimServer(std::vector<THv5Controller*> controllers, TServerOptions options);
    ~TSimServer(); // stops
    TSimServer(const TSimServer&) = delete;
    TSimServer& operator=(const TSimServer&) = delete;

    const std::string& SlavePath() const { return Path; }

    void Start(); // starts the server thread; does nothing when running
    // Returns promptly, also in the middle of a reply, once the thread has ended.
    void Stop();

private:
    void Serve();
    // Waits until the deadline or a stop request; false on stop.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    void Reply(std::span<const std::uint8_t> request, std::chrono::steady_clock::time_point first,
               std::chrono::steady_clock::time_point last);
    // Writes the bytes at once, as far as the pty takes them.
    void WriteReply(const std::vector<std::uint8_t>& reply);
    // After a client has closed the slave: restores the start-up settings
    // when no client holds it any more.
    void WatchClients();
    // Whether a descriptor other than the server's own, in any process whose
    // open files we may read, refers to the slave.
    bool ClientHoldsTheSlave() const;

    std::vector<THv5Controller*> Controllers;
    TServerOptions Options;
    int Master = -1;
    int OwnSlave = -1;
    termios StartSettings{};
    int Watch = -1; // inotify on the slave's closes; -1 if none could be had
    int WakeRead = -1;
    int WakeWrite = -1;
    std::string Path;
    std::thread Thread;
};

} // namespace Sim
