// SPDX-License-Identifier: GPL-3.0-or-later
// The server's side of TCP on POSIX: BSD sockets, poll, and a pipe as the
// bell.
#include "platform/listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Platform::Net {

// Opens a listening socket, accepts connections, waits on sockets and wakes the waiter through a
// pipe. Listen makes a non-blocking socket; Poll tells when it can be read, and Accept then takes
// one connection, non-blocking as well. A byte that TBell writes into its pipe makes the reading
// end readable, so a Poll that includes that end returns. Listen and the bell's constructor throw
// on failure, while Accept and Poll report it in their result.
TSocket Listen(const std::string& host, int port, int& boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(gai_strerror(rc));
    int listening = -1;
    int error = 0;
    // Addresses are tried in the resolver's order until one binds and listens; error keeps the
    // latest failure for the exception.
    for (const addrinfo* a = found; a != nullptr && listening < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            error = errno;
            close(fd);
            continue;
        }
        listening = fd;
    }
    freeaddrinfo(found);
    if (listening < 0)
        throw std::runtime_error(std::strerror(error != 0 ? error : EADDRNOTAVAIL));
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // Port 0 lets the system choose, so the real number is read back; the requested one stands if
    // that fails.
    boundPort = port;
    if (getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
        boundPort = ntohs(bound.ss_family == AF_INET6
                              ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                              : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return listening;
}

TSocket Accept(TSocket listening) {
    for (;;) {
        const int fd =
            accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
            return fd >= 0 ? fd : NoSocket;
    }
}

int Poll(std::vector<TPollItem>& items, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(items.size());
    for (const TPollItem& item : items)
        fds.push_back(
            {static_cast<int>(item.Socket), static_cast<short>(item.Write ? POLLOUT : POLLIN), 0});
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    // A signal looks like a timeout: the caller gets 0 and can poll again.
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    // An error or hang-up counts as ready too, though it was not asked for; the next call on the
    // socket reveals it.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].Ready = fds[i].revents != 0;
    return ready;
}

TBell::TBell() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::strerror(errno));
    Heard = fds[0];
    Rung = fds[1];
}

TBell::~TBell() {
    close(static_cast<int>(Heard));
    close(static_cast<int>(Rung));
}

// A full pipe ends the loop with EAGAIN, and no wake-up is lost: the unread bytes already keep the
// reading end readable.
void TBell::Ring() {
    const char ring = 'r';
    while (write(static_cast<int>(Rung), &ring, 1) < 0 && errno == EINTR) {
    }
}

std::thread StartServingThread(std::function<void()> serve) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so signals are blocked before it exists and the
    // caller's own mask returns afterwards.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread serving(std::move(serve));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return serving;
}

} // namespace Platform::Net
