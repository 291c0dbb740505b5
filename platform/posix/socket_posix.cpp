// SPDX-License-Identifier: GPL-3.0-or-later
// The network ports' sockets on POSIX.
#include "platform/socket.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Platform::Net {

namespace {

using Clock = std::chrono::steady_clock;

// The resolver's codes as the error numbers that the port's texts know.
int ResolverError(int code) {
    switch (code) {
    case EAI_AGAIN:
        return EAGAIN;
    case EAI_SYSTEM:
        return errno;
    case EAI_MEMORY:
        return ENOMEM;
    default:
        return ENXIO; // no such host
    }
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

// getaddrinfo has no time-out of its own, and a resolver that does not
// answer holds it for much longer than the connect time-out: it runs on a
// thread of its own, which finishes on its own if nobody waits any more.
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
        state->Error = code == 0 ? 0 : ResolverError(code);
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

// One address: a non-blocking connect, waited for until the deadline.
int ConnectOne(const addrinfo& a, Clock::time_point deadline, int& error) {
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int r = 0;
        do {
            r = poll(&p, 1, MsUntil(deadline));
        } while (r < 0 && errno == EINTR);
        int soError = 0;
        socklen_t length = sizeof soError;
        if (r < 0)
            soError = errno;
        else if (r == 0)
            soError = ETIMEDOUT;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
            soError = errno;
        if (soError != 0) {
            error = soError;
            close(fd);
            return -1;
        }
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

TSocket Connect(const std::string& host, const std::string& port, std::uint32_t timeoutMs,
                std::uint32_t& error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::shared_ptr<TResolution> resolved = Resolve(host, port, deadline);
    if (!resolved) {
        error = ETIMEDOUT;
        return NoSocket;
    }
    if (resolved->Error != 0) {
        error = static_cast<std::uint32_t>(resolved->Error);
        return NoSocket;
    }
    int lastError = EHOSTUNREACH;
    for (const addrinfo* a = resolved->Addresses; a; a = a->ai_next) {
        const int fd = ConnectOne(*a, deadline, lastError);
        if (fd >= 0)
            return fd;
        if (lastError == ETIMEDOUT)
            break;
    }
    error = static_cast<std::uint32_t>(lastError);
    return NoSocket;
}

namespace {

int Wait(TSocket s, short events, int timeoutMs, std::uint32_t& error) {
    pollfd p{static_cast<int>(s), events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r >= 0)
            return r > 0 ? 1 : 0;
        if (errno != EINTR) {
            error = static_cast<std::uint32_t>(errno);
            return -1;
        }
    }
}

} // namespace

int WaitReadable(TSocket s, int timeoutMs, std::uint32_t& error) {
    return Wait(s, POLLIN, timeoutMs, error);
}

int WaitWritable(TSocket s, int timeoutMs, std::uint32_t& error) {
    return Wait(s, POLLOUT, timeoutMs, error);
}

long Receive(TSocket s, void* buffer, std::uint32_t count, std::uint32_t& error) {
    for (;;) {
        const ssize_t n = recv(static_cast<int>(s), buffer, count, 0);
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0) {
            error = ClosedError();
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = static_cast<std::uint32_t>(errno);
        return -1;
    }
}

long Send(TSocket s, const void* bytes, std::uint32_t count, std::uint32_t& error) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that is gone is an EPIPE here, not a SIGPIPE
        // that ends the program.
        const ssize_t n = send(static_cast<int>(s), bytes, count, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = static_cast<std::uint32_t>(errno);
        return -1;
    }
}

void Close(TSocket s) {
    close(static_cast<int>(s));
}

std::uint32_t ClosedError() {
    return ECONNRESET;
}

THandle HandleOf(TSocket s) {
    return static_cast<THandle>(s);
}

} // namespace Platform::Net
