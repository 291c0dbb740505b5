// SPDX-License-Identifier: GPL-3.0-or-later
// The network ports' sockets on Windows: Winsock 2. The error numbers are
// Winsock's (WSAECONNREFUSED ...), which FormatMessage reads like any other.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform::Net {

namespace {

using Clock = std::chrono::steady_clock;

// WSAStartup once for the process; its WSACleanup is left to the exit.
bool Started(std::uint32_t& error) {
    static const int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0)
        error = static_cast<std::uint32_t>(result);
    return result == 0;
}

struct TResolution {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    int Error = 0;
    addrinfo* Addresses = nullptr;
    ~TResolution() {
        if (Addresses)
            freeaddrinfo(Addresses);
    }
};

// getaddrinfo has no time-out of its own: it runs on a thread of its own,
// which finishes on its own if nobody waits any more.
std::shared_ptr<TResolution> Resolve(const std::string& host, const std::string& port,
                                     Clock::time_point deadline) {
    auto state = std::make_shared<TResolution>();
    std::thread([state, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        std::lock_guard lock(state->Mutex);
        state->Addresses = found;
        state->Error = code; // a WSA error number
        state->Finished = true;
        state->Done.notify_all();
    }).detach();
    std::unique_lock lock(state->Mutex);
    if (!state->Done.wait_until(lock, deadline, [&] { return state->Finished; }))
        return nullptr;
    return state;
}

int MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

SOCKET ConnectOne(const addrinfo& a, Clock::time_point deadline, int& error) {
    const SOCKET s = socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = WSAGetLastError();
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        const int started = WSAGetLastError();
        if (started != WSAEWOULDBLOCK) {
            error = started;
            closesocket(s);
            return INVALID_SOCKET;
        }
        WSAPOLLFD p{s, POLLOUT, 0};
        const int r = WSAPoll(&p, 1, MsUntil(deadline));
        int soError = 0;
        int length = sizeof soError;
        if (r < 0)
            soError = WSAGetLastError();
        else if (r == 0)
            soError = WSAETIMEDOUT;
        else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) !=
                 0)
            soError = WSAGetLastError();
        else if (soError == 0 && (p.revents & (POLLERR | POLLHUP)))
            soError = WSAECONNREFUSED;
        if (soError != 0) {
            error = soError;
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

int Wait(TSocket s, short events, int timeoutMs, std::uint32_t& error) {
    WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
    const int r = WSAPoll(&p, 1, timeoutMs);
    if (r < 0) {
        error = static_cast<std::uint32_t>(WSAGetLastError());
        return -1;
    }
    return r > 0 ? 1 : 0;
}

} // namespace

TSocket Connect(const std::string& host, const std::string& port, std::uint32_t timeoutMs,
                std::uint32_t& error) {
    if (!Started(error))
        return NoSocket;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::shared_ptr<TResolution> resolved = Resolve(host, port, deadline);
    if (!resolved) {
        error = WSAETIMEDOUT;
        return NoSocket;
    }
    if (resolved->Error != 0) {
        error = static_cast<std::uint32_t>(resolved->Error);
        return NoSocket;
    }
    int lastError = WSAEHOSTUNREACH;
    for (const addrinfo* a = resolved->Addresses; a; a = a->ai_next) {
        const SOCKET s = ConnectOne(*a, deadline, lastError);
        if (s != INVALID_SOCKET)
            return static_cast<TSocket>(s);
        if (lastError == WSAETIMEDOUT)
            break;
    }
    error = static_cast<std::uint32_t>(lastError);
    return NoSocket;
}

int WaitReadable(TSocket s, int timeoutMs, std::uint32_t& error) {
    return Wait(s, POLLRDNORM, timeoutMs, error);
}

int WaitWritable(TSocket s, int timeoutMs, std::uint32_t& error) {
    return Wait(s, POLLWRNORM, timeoutMs, error);
}

long Receive(TSocket s, void* buffer, std::uint32_t count, std::uint32_t& error) {
    const int n =
        recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(count), 0);
    if (n > 0)
        return n;
    if (n == 0) {
        error = ClosedError();
        return -1;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    error = static_cast<std::uint32_t>(code);
    return -1;
}

long Send(TSocket s, const void* bytes, std::uint32_t count, std::uint32_t& error) {
    const int n =
        send(static_cast<SOCKET>(s), static_cast<const char*>(bytes), static_cast<int>(count), 0);
    if (n >= 0)
        return n;
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    error = static_cast<std::uint32_t>(code);
    return -1;
}

void Close(TSocket s) {
    closesocket(static_cast<SOCKET>(s));
}

std::uint32_t ClosedError() {
    return WSAECONNRESET;
}

THandle HandleOf(TSocket s) {
    // A socket is a kernel handle of its own: never equal to a port's.
    return reinterpret_cast<THandle>(s);
}

} // namespace Platform::Net
