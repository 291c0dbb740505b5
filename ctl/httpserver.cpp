// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's HTTP server: one thread that polls the listening socket, a
// wake-up pipe and every client, all non-blocking, so that no client can
// hold the thread (or the end of the watch) up, and each limit is checked as
// the bytes come in, never after a whole line has been stored.
#include "ctl/httpserver.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Ctl {

namespace {

using TMs = long long;

TMs NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

struct TClient {
    int Fd = -1;
    std::string In;  // what came and is not answered yet
    std::string Out; // the answer being sent
    std::size_t Sent = 0;
    bool Writing = false;
    bool CloseAfter = false; // once Out is sent
    int Served = 0;
    TMs ReadySince = 0; // when it became ready for its next request
    TMs Deadline = 0;   // for the whole request, or for the answer
};

// The end of the head in text: the index after its blank line, or npos.
std::size_t HeadEnd(const std::string& text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n')
            return at + 2;
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n')
            return at + 3;
    }
    return std::string::npos;
}

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    default:
        return "Internal Server Error";
    }
}

std::string Answer(int status, const std::string& type, const std::string& body, bool close,
                   bool withBody = true) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    text += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 405)
        text += "Allow: GET, HEAD\r\n";
    if (close)
        text += "Connection: close\r\n";
    text += "\r\n";
    if (withBody)
        text += body;
    return text;
}

std::string Failure(int status) {
    return Answer(status, "text/plain; charset=utf-8", std::string(Reason(status)) + "\n", true);
}

} // namespace

THttpServer::THttpServer(const std::string& host, int port, THttpLimits limits) : Limits(limits) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(gai_strerror(rc));
    int error = 0;
    for (const addrinfo* a = found; a != nullptr && ListenFd < 0; a = a->ai_next) {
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
        ListenFd = fd;
    }
    freeaddrinfo(found);
    if (ListenFd < 0)
        throw std::runtime_error(std::strerror(error != 0 ? error : EADDRNOTAVAIL));
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (getsockname(ListenFd, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
        BoundPort = ntohs(bound.ss_family == AF_INET6
                              ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                              : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    if (pipe2(WakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = errno;
        close(ListenFd);
        throw std::runtime_error(std::strerror(error));
    }
}

THttpServer::~THttpServer() {
    if (Serving.joinable()) {
        const char stop = 's';
        while (write(WakeFds[1], &stop, 1) < 0 && errno == EINTR) {
        }
        Serving.join();
    }
    close(WakeFds[0]);
    close(WakeFds[1]);
    close(ListenFd);
}

void THttpServer::Get(const std::string& path, TPage page) {
    Pages[path] = std::move(page);
}

void THttpServer::Start() {
    // The thread takes no signal: SIGINT and SIGTERM are the watch's, whose
    // thread must see them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    Serving = std::thread([this] { Serve(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void THttpServer::Serve() {
    std::list<TClient> clients;
    const auto drop = [&clients](std::list<TClient>::iterator c) {
        close(c->Fd);
        return clients.erase(c);
    };
    // The answer to the request at the head of c.In, if it is all there;
    // false while more must come.
    const auto answerRequest = [this](TClient& c) {
        const std::size_t end = HeadEnd(c.In);
        if (end == std::string::npos || end > Limits.MaxHeadBytes) {
            if (end == std::string::npos && c.In.size() <= Limits.MaxHeadBytes)
                return false;
            const bool lineEnded = c.In.find('\n') < Limits.MaxHeadBytes;
            c.Out = Failure(lineEnded ? 431 : 414);
            c.CloseAfter = true;
            return true;
        }
        const std::string_view head(c.In.data(), end);
        const std::size_t lineEnd = head.find('\n');
        const std::string_view line = Trim(head.substr(0, lineEnd));
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 = line.rfind(' ');
        const auto fail = [&c](int status) {
            c.Out = Failure(status);
            c.CloseAfter = true;
            return true;
        };
        if (space1 == std::string_view::npos || space1 == space2 ||
            line.substr(space2 + 1, 7) != "HTTP/1.")
            return fail(400);
        // Copies: the head leaves c.In below.
        const std::string method(line.substr(0, space1));
        const std::string target(line.substr(space1 + 1, space2 - space1 - 1));
        bool close = line.substr(space2 + 1) == "HTTP/1.0";
        std::size_t bodySize = 0;
        for (std::size_t at = lineEnd + 1; at < end;) {
            const std::size_t next = head.find('\n', at);
            const std::string_view field = head.substr(at, next - at);
            at = next + 1;
            const std::size_t colon = field.find(':');
            if (colon == std::string_view::npos)
                continue; // the blank line
            const std::string name = Lower(Trim(field.substr(0, colon)));
            const std::string_view value = Trim(field.substr(colon + 1));
            if (name == "connection")
                close = close ? Lower(value) != "keep-alive" : Lower(value) == "close";
            else if (name == "transfer-encoding")
                return fail(501); // no chunked bodies: a GET has none
            else if (name == "content-length") {
                const auto r = std::from_chars(value.data(), value.data() + value.size(), bodySize);
                if (r.ec != std::errc{} || r.ptr != value.data() + value.size())
                    return fail(400);
                if (bodySize > Limits.MaxBodyBytes)
                    return fail(413);
            }
        }
        if (c.In.size() < end + bodySize)
            return false;
        c.In.erase(0, end + bodySize);
        ++c.Served;
        c.CloseAfter = close || c.Served >= Limits.KeepAliveRequests;
        const std::string path = target.substr(0, target.find('?'));
        const auto page = Pages.find(path);
        if (page == Pages.end()) {
            c.Out = Answer(404, "text/plain; charset=utf-8", "Not Found\n", c.CloseAfter);
        } else if (method != "GET" && method != "HEAD") {
            c.Out = Answer(405, "text/plain; charset=utf-8", "Method Not Allowed\n", c.CloseAfter);
        } else {
            try {
                c.Out = Answer(200, page->second.ContentType, page->second.Body(), c.CloseAfter,
                               method == "GET");
            } catch (const std::exception&) {
                c.Out = Failure(500);
                c.CloseAfter = true;
            }
        }
        return true;
    };
    const auto startWriting = [this](TClient& c, TMs now) {
        c.Writing = true;
        c.Sent = 0;
        c.Deadline = now + Limits.WriteMs;
    };

    std::vector<pollfd> fds;
    for (;;) {
        TMs now = NowMs();
        TMs nextDeadline = now + 60000;
        fds.assign({{WakeFds[0], POLLIN, 0}, {ListenFd, POLLIN, 0}});
        for (const TClient& c : clients) {
            fds.push_back({c.Fd, static_cast<short>(c.Writing ? POLLOUT : POLLIN), 0});
            nextDeadline = std::min(nextDeadline, c.Deadline);
        }
        const int ready =
            poll(fds.data(), fds.size(), static_cast<int>(std::max<TMs>(0, nextDeadline - now)));
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        now = NowMs();

        std::size_t i = 2;
        for (auto c = clients.begin(); c != clients.end(); ++i) {
            const short events = ready > 0 ? fds[i].revents : 0;
            bool keep = true;
            if (!c->Writing && (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t got = recv(c->Fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    c->In.append(buffer, static_cast<std::size_t>(got));
                    if (answerRequest(*c))
                        startWriting(*c, now);
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    keep = false;
                }
            }
            if (keep && c->Writing && (events & (POLLOUT | POLLHUP | POLLERR)) != 0) {
                const ssize_t sent =
                    send(c->Fd, c->Out.data() + c->Sent, c->Out.size() - c->Sent, MSG_NOSIGNAL);
                if (sent > 0)
                    c->Sent += static_cast<std::size_t>(sent);
                else if (errno != EAGAIN && errno != EINTR)
                    keep = false;
                if (keep && c->Sent == c->Out.size()) {
                    if (c->CloseAfter) {
                        keep = false;
                    } else {
                        c->Writing = false;
                        c->Out.clear();
                        c->ReadySince = now;
                        c->Deadline = now + Limits.RequestMs;
                        if (answerRequest(*c)) // one sent together with the last
                            startWriting(*c, now);
                    }
                }
            }
            if (keep && now >= c->Deadline) {
                // A request not whole in time is told so, as far as the
                // socket takes it at once; a connection idle between
                // requests just closes.
                if (!c->Writing && !c->In.empty()) {
                    const std::string late = Failure(408);
                    [[maybe_unused]] const ssize_t ignored =
                        send(c->Fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                keep = false;
            }
            c = keep ? std::next(c) : drop(c);
        }

        if ((fds[1].revents & POLLIN) != 0) {
            for (int accepted = 0; accepted < 16; ++accepted) {
                const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                if (static_cast<int>(clients.size()) >= Limits.MaxClients) {
                    auto oldest = clients.end();
                    for (auto c = clients.begin(); c != clients.end(); ++c)
                        if (!c->Writing &&
                            (oldest == clients.end() || c->ReadySince < oldest->ReadySince))
                            oldest = c;
                    if (oldest == clients.end()) {
                        close(fd);
                        continue;
                    }
                    drop(oldest);
                }
                TClient c;
                c.Fd = fd;
                c.ReadySince = now;
                c.Deadline = now + Limits.RequestMs;
                clients.push_back(std::move(c));
            }
        }
    }
    for (const TClient& c : clients)
        close(c.Fd);
}

} // namespace Ctl
