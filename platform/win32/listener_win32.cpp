// SPDX-License-Identifier: GPL-3.0-or-later
// The server's side of TCP on Windows: Winsock 2 and WSAPoll. WSAPoll waits
// on sockets only, so the bell is a pair of connected loopback sockets.
#include "platform/listener.h"

#include "platform/socketcalls.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace Platform::Net {

namespace {

// Opens listening sockets, accepts connections from them and waits on many sockets at once, all in
// non-blocking mode. Listen and the bell's constructor throw std::runtime_error, mostly with the
// system's text for the Winsock code, while Accept and Poll report through their return values.
// The bell is built from the same calls: it listens on a loopback port, connects to it and accepts
// the other end, so that a byte sent into Rung makes Heard readable and can end a wait in Poll.
std::string WinsockText(int code) {
    char text[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "Winsock error " + std::to_string(code) : message;
}

void NonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// Must come before the first Winsock call in Listen: getaddrinfo and socket fail until Winsock has
// been started.
void Start() {
    std::uint32_t error = 0;
    if (!System::Ready(error))
        throw std::runtime_error(WinsockText(static_cast<int>(error)));
}

} // namespace

// Tries the resolved addresses in order and keeps the first that can be bound and listened on; the
// caller owns that socket. With port 0 the system picks a free port, and boundPort tells which.
TSocket Listen(const std::string& host, int port, int& boundPort) {
    Start();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(WinsockText(rc));
    SOCKET listening = INVALID_SOCKET;
    int error = 0;
    for (const addrinfo* a = found; a != nullptr && listening == INVALID_SOCKET; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = WSAGetLastError();
            continue;
        }
        // Windows lets SO_REUSEADDR take a port another program listens on:
        // exclusive use instead, so that a port in use is refused.
        const BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on);
        if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || listen(s, 64) != 0) {
            // Read before closesocket, which may overwrite the thread's last error.
            error = WSAGetLastError();
            closesocket(s);
            continue;
        }
        NonBlocking(s);
        listening = s;
    }
    freeaddrinfo(found);
    // The error is that of the last address that failed; WSAEADDRNOTAVAIL stands in when none was
    // recorded.
    if (listening == INVALID_SOCKET)
        throw std::runtime_error(WinsockText(error != 0 ? error : WSAEADDRNOTAVAIL));
    sockaddr_storage bound{};
    int size = sizeof bound;
    // The requested port stands if getsockname fails.
    boundPort = port;
    if (getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
        boundPort = ntohs(bound.ss_family == AF_INET6
                              ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                              : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return static_cast<TSocket>(listening);
}

// NoSocket means either that no connection is waiting or that accept failed; the two are not told
// apart. The new socket belongs to the caller.
TSocket Accept(TSocket listening) {
    const SOCKET s = accept(static_cast<SOCKET>(listening), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return NoSocket;
    NonBlocking(s);
    return static_cast<TSocket>(s);
}

// An item waits for output or for input, not both. Ready is set by any returned event, errors and
// hang-ups included, so it does not promise data. On -1 the Ready flags keep their old values.
int Poll(std::vector<TPollItem>& items, int timeoutMs) {
    std::vector<WSAPOLLFD> fds;
    fds.reserve(items.size());
    for (const TPollItem& item : items)
        fds.push_back({static_cast<SOCKET>(item.Socket),
                       static_cast<SHORT>(item.Write ? POLLWRNORM : POLLRDNORM), 0});
    const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    if (ready < 0)
        return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].Ready = fds[i].revents != 0;
    return ready;
}

TBell::TBell() {
    int port = 0;
    const TSocket listening = Listen("127.0.0.1", 0, port);
    std::uint32_t error = 0;
    // Connect can finish before Accept is called on this same thread, because the system completes
    // the handshake for a listening socket and queues the connection.
    Rung = Connect("127.0.0.1", std::to_string(port), 3000, error);
    if (Rung == NoSocket) {
        Close(listening);
        throw std::runtime_error(WinsockText(static_cast<int>(error)));
    }
    // The listening socket is non-blocking, so Accept may find nothing yet: up to 300 tries with a
    // pause of 10 ms after each failure, about 3 s.
    for (int tries = 0; tries < 300 && Heard == NoSocket; ++tries) {
        Heard = Accept(listening);
        if (Heard == NoSocket)
            Sleep(10);
    }
    Close(listening);
    if (Heard == NoSocket) {
        // A constructor that throws gets no destructor call, so Rung must be closed here.
        Close(Rung);
        throw std::runtime_error("the loopback socket pair could not be made");
    }
}

TBell::~TBell() {
    Close(Heard);
    Close(Rung);
}

void TBell::Ring() {
    const char ring = 'r';
    std::uint32_t error = 0;
    // The result can be ignored when the buffer is full: the unread bytes already keep Heard
    // readable.
    Send(Rung, &ring, 1, error);
}

// The caller must join or detach the returned thread before it is destroyed, and an exception that
// leaves serve ends the whole program.
std::thread StartServingThread(std::function<void()> serve) {
    return std::thread(std::move(serve));
}

} // namespace Platform::Net
