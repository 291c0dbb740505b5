// SPDX-License-Identifier: GPL-3.0-or-later
// The network ports' sockets on POSIX: BSD sockets and poll.
#include "platform/socket.h"

#include "platform/comm.h"
#include "platform/socketcalls.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Net {

namespace {

// The resolver's codes as the error numbers that the port's texts know.
int ResolverError(int code) {
    // Folds getaddrinfo's own code range, which overlaps with errno values, into errno numbers, so
    // that callers of Lookup handle one kind of error.
    switch (code) {
    case EAI_AGAIN:
        return EAGAIN;
    case EAI_SYSTEM:
        // EAI_SYSTEM means that the reason is in errno, so no other system call may come between
        // getaddrinfo and this read.
        return errno;
    case EAI_MEMORY:
        return ENOMEM;
    default:
        return ENXIO; // no such host
    }
}

} // namespace

namespace System {

// Owns the linked list that getaddrinfo allocated. It must go back through freeaddrinfo, which is
// why TAddressesFree releases the list first and the struct after it.
struct TAddresses {
    addrinfo* Head = nullptr;
};

void TAddressesFree::operator()(TAddresses* addresses) const {
    if (addresses->Head)
        freeaddrinfo(addresses->Head);
    delete addresses;
}

bool Ready(std::uint32_t&) {
    return true;
}

// Returns 0 and fills found, or returns an error number and leaves found as it was. Blocks for as
// long as the resolver takes.
int Lookup(const std::string& host, const std::string& port, TAddressList& found) {
    addrinfo hints{};
    // AF_UNSPEC asks for IPv4 and IPv6 alike. The socket type and protocol below keep an address
    // from being listed once for each type of socket.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* head = nullptr;
    const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &head);
    if (code != 0)
        return ResolverError(code);
    found.reset(new TAddresses{head});
    return 0;
}

std::size_t Count(const TAddresses& addresses) {
    std::size_t count = 0;
    for (const addrinfo* a = addresses.Head; a; a = a->ai_next)
        ++count;
    return count;
}

// Starts a connection to the address at index, which must be below Count(addresses), since the
// walk along the list has no check for its end. The caller owns the returned socket. With pending
// true, FinishConnect must tell the outcome; with pending false, the connection already stands.
TSocket StartConnect(const TAddresses& addresses, std::size_t index, bool& pending, int& error) {
    const addrinfo* a = addresses.Head;
    for (std::size_t i = 0; i < index; ++i)
        a = a->ai_next;
    // Non-blocking from birth, so that connect returns at once, and close-on-exec in the same
    // call, so that a child started by another thread meanwhile cannot inherit the descriptor.
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
        error = errno;
        return NoSocket;
    }
    pending = false;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            // Saved before close, which may overwrite errno.
            error = errno;
            close(fd);
            return NoSocket;
        }
        pending = true;
    }
    return fd;
}

// Returns 0 once connected, else an error number; the socket stays open either way and remains the
// caller's to close.
int FinishConnect(TSocket s, TSteadyClock::time_point deadline) {
    pollfd p{static_cast<int>(s), POLLOUT, 0};
    int r = 0;
    do {
        // The time left is worked out anew on each turn, so interruptions by signals do not push
        // the deadline back.
        r = poll(&p, 1, MsUntil(deadline, TSteadyClock::now()));
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno;
    if (r == 0)
        return ETIMEDOUT;
    // A failed connect makes the socket writable too; only SO_ERROR tells success (0) from
    // failure, such as ECONNREFUSED.
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        return errno;
    return soError;
}

// Turns off Nagle's algorithm, so that small writes go out without waiting for earlier data to be
// acknowledged.
void SetNoDelay(TSocket s) {
    const int on = 1;
    setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int TimedOut() {
    return ETIMEDOUT;
}

int Unreachable() {
    return EHOSTUNREACH;
}

} // namespace System

namespace {

// Returns 1 when poll reports the socket, 0 on a timeout, -1 with error set. An error or hang-up
// also counts as 1, and the next Receive or Send then brings out the reason.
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

// Unlike Wait, it returns 0 when a signal interrupts it, so the caller's loop gets a turn; the
// Ready marks are then left untouched.
int WaitAnyReadable(std::vector<TWaitItem>& items, int timeoutMs, std::uint32_t& error) {
    std::vector<pollfd> fds;
    fds.reserve(items.size());
    for (const TWaitItem& item : items)
        fds.push_back({static_cast<int>(item.Socket), POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
        if (errno == EINTR)
            return 0;
        error = static_cast<std::uint32_t>(errno);
        return -1;
    }
    // Any event counts, POLLERR and POLLHUP included, so that a broken connection is noticed by
    // reading from it.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].Ready = fds[i].revents != 0;
    return ready;
}

// Returns the bytes read, 0 when nothing is there yet, ReceiveClosed when the peer has ended its
// stream, or -1 on an error. count must be above 0, because recv's 0 for an empty buffer would
// pass for a close.
long Receive(TSocket s, void* buffer, std::uint32_t count, std::uint32_t& error) {
    for (;;) {
        const ssize_t n = recv(static_cast<int>(s), buffer, count, 0);
        if (n > 0) {
            // The kernel clears the flag again by itself: set after each read.
            const int on = 1;
            setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return static_cast<long>(n);
        }
        if (n == 0) {
            error = ClosedError();
            return ReceiveClosed;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = static_cast<std::uint32_t>(errno);
        return -1;
    }
}

// May take only part of the bytes: with 1000 given and room for 600 it can return 600, and the
// caller sends the rest. On a non-blocking socket 0 means that the send buffer is full;
// WaitWritable tells when to go on.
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

// Must come before bind to have an effect: it lets a restarted listener take its port while old
// connections still linger in TIME_WAIT.
void SetListenerOptions(TSocket s) {
    const int on = 1;
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::string SocketErrorText(std::uint32_t error) {
    return SystemErrorTextEnglish(error);
}

void ClearSocketError() {
    errno = 0;
}

// Read it directly after the failed call, as later calls may change errno. The value belongs to
// the calling thread.
std::uint32_t LastSocketError() {
    return static_cast<std::uint32_t>(errno);
}

bool MakeNonBlocking(TSocket s) {
    // The present flags are read first because F_SETFL replaces the whole set.
    const int flags = fcntl(static_cast<int>(s), F_GETFL);
    return flags >= 0 && fcntl(static_cast<int>(s), F_SETFL, flags | O_NONBLOCK) == 0;
}

// Gives the peer's address or the socket's own, as numbers, so no name lookup can delay it. When
// either step fails, as for the peer of an unconnected socket, ip is empty and port is 0.
void Address(TSocket s, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    const auto name = peer ? getpeername : getsockname;
    const bool known =
        name(static_cast<int>(s), reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0;
    ip = known ? host : "";
    port = known ? std::atoi(service) : 0;
}

std::uint32_t ClosedError() {
    return ECONNRESET;
}

bool IsNoSuchHost(std::uint32_t error) {
    return error == ENXIO; // the resolver's "no such name" (ResolverError)
}

THandle HandleOf(TSocket s) {
    return static_cast<THandle>(s);
}

} // namespace Platform::Net
