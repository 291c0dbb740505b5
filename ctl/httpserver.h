// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small HTTP/1.1 server for GET pages of the watch (platform/listener.h's
// sockets, one thread of its own), bounded against clients that misbehave:
// - a request's line and headers together are at most MaxHeadBytes (431 or
//   414 and the connection closed), a body at most MaxBodyBytes (413);
// - a whole request must arrive within RequestMs of the moment the
//   connection was ready for it (accepted, or the last answer sent), however
//   the bytes trickle in (408 and closed); an answer must leave within
//   WriteMs, or the connection is closed;
// - at most MaxClients connections are held: one more evicts the oldest that
//   has not sent a whole request, so that a client that asks at once is
//   answered while others hold sockets open;
// - a connection serves at most KeepAliveRequests requests.
// So its memory is bounded by MaxClients times (MaxHeadBytes + a page), and
// a stop (the destructor) closes every socket and ends the thread at once,
// without waiting for any client.
#include "platform/listener.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace Ctl {

struct THttpLimits {
    std::size_t MaxHeadBytes = 8192;
    std::size_t MaxBodyBytes = 8192;
    int RequestMs = 5000;
    int WriteMs = 5000;
    int MaxClients = 64;
    int KeepAliveRequests = 100;
};

class THttpServer {
public:
    struct TPage {
        std::string ContentType;
        std::function<std::string()> Body; // called from the server's thread
    };

    // Binds and listens on host:port at once; throws std::runtime_error
    // (the system's reason) when it cannot. Serves nothing until Start.
    THttpServer(const std::string& host, int port, THttpLimits limits = {});
    // Stops at once: closes the listening socket and every client's.
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // The page at path (no query); before Start only.
    void Get(const std::string& path, TPage page);
    // Starts the thread that serves.
    void Start();
    // The port it listens on (the one given, or the system's pick for 0).
    int Port() const { return BoundPort; }

private:
    void Serve();

    THttpLimits Limits;
    std::map<std::string, TPage> Pages;
    int BoundPort = 0;
    Platform::Net::TSocket Listening;
    std::unique_ptr<Platform::Net::TBell> Bell; // rung by the destructor to end Serve
    std::thread Serving;
};

} // namespace Ctl
