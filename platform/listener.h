// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server's side of TCP, for the watch's HTTP server: a listening socket,
// the connections it accepts (non-blocking, as the network ports' are, so
// that socket.h's Receive, Send and Close serve them), one wait over many
// sockets, and a bell that another thread rings to end that wait. One
// implementation per system (posix/listener_posix.cpp: BSD sockets, poll
// and a pipe; win32/listener_win32.cpp: Winsock, WSAPoll and a pair of
// loopback sockets), picked by the build.
#include "platform/socket.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Platform::Net {

// Binds host:port (port 0: the system's pick, given back in boundPort) and
// listens, non-blocking. Throws std::runtime_error with the system's reason.
TSocket Listen(const std::string& host, int port, int& boundPort);
// The next connection that waits, non-blocking; NoSocket when none does.
TSocket Accept(TSocket listening);

// One socket of a Poll: Write waits until it takes output, else until it
// can be read; Ready says whether it can now (or has hung up or failed, so
// that the next Receive or Send tells which).
struct TPollItem {
    TSocket Socket;
    bool Write;
    bool Ready;
};
// Waits up to timeoutMs for any of items: the number ready, 0 when the time
// ran out or a signal came, -1 when the wait itself failed.
int Poll(std::vector<TPollItem>& items, int timeoutMs);

// Rung by any thread, heard by a Poll on Socket(). Throws std::runtime_error
// when it cannot be made.
class TBell {
public:
    TBell();
    ~TBell();
    TBell(const TBell&) = delete;
    TBell& operator=(const TBell&) = delete;

    void Ring();
    TSocket Socket() const { return Heard; }

private:
    TSocket Heard = NoSocket;
    TSocket Rung = NoSocket;
};

// A thread for serving that takes no signal: SIGINT and SIGTERM stay the
// caller's, whose thread must see them (POSIX; on Windows a plain thread).
std::thread StartServingThread(std::function<void()> serve);

} // namespace Platform::Net
