// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watch's HTTP server: cpp-httplib's routing and answers, with every
// client read and written by bounds of its own, so that no client can take
// the watch's memory, its readings' time or its end:
// - a request's line and headers together are at most MaxHeadBytes (414 when
//   the line alone is longer, else 431), checked as the bytes come in, never
//   after a whole line has been stored; a body at most MaxBodyBytes (413), a
//   chunked one not at all (501);
// - a whole request must arrive within RequestMs of the moment the
//   connection was ready for it (accepted, or its last answer sent), however
//   the bytes trickle in (408 and closed); an answer waits at most WriteMs
//   for the client to take each part of it;
// - at most MaxClients connections wait for a whole request: one more closes
//   the oldest of them. Only a whole request takes one of Threads threads,
//   so a client that asks at once is answered while others trickle or hold
//   sockets open;
// - a connection serves at most KeepAliveRequests requests.
// So its memory is bounded by MaxClients times (MaxHeadBytes + MaxBodyBytes)
// and Threads answers, and a stop (the destructor) ends every wait on a
// client at once.
//
// HTTPS (with a certificate and its key) is cpp-httplib's own TLS server
// on Threads threads with read and write time-outs of RequestMs and WriteMs:
// it has the bounds of the threads and the time-outs, not those above.
//
// Knows nothing of what it serves: the caller adds the routes.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace Site {

struct TServerLimits {
    std::size_t MaxHeadBytes = 8192;
    std::size_t MaxBodyBytes = 8192;
    int RequestMs = 5000;
    int WriteMs = 5000;
    int MaxClients = 64;
    int Threads = 16;
    int KeepAliveRequests = 100;
};

struct TTls {
    std::string CertFile; // PEM
    std::string KeyFile;  // PEM
};

class TServer {
public:
    // Binds and listens on host:port at once. Throws std::runtime_error with
    // the reason (the system's, for a port in use) when it cannot, and
    // std::invalid_argument for a certificate and key it cannot use.
    TServer(const std::string& host, int port, const std::optional<TTls>& tls = std::nullopt,
            TServerLimits limits = {});
    // Stops at once, waiting for no client (see above).
    ~TServer();
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    // The server to add routes to; before Start only.
    httplib::Server& Routes();
    // Starts serving, on threads that take no signal.
    void Start();

private:
    class TBounded;
    std::unique_ptr<httplib::Server> Server;
    TBounded* Bounded = nullptr; // Server, when it is the bounded one
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Served{false};
    std::thread Serving;
};

} // namespace Site
