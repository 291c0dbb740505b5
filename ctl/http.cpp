// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http through cpp-httplib: the page's handlers (ctl/site/api.h) on
// a server of their own, over TLS with --http-cert and --http-key.
#include "ctl/http.h"

#include "ctl/commands.h"
#include "ctl/metrics.h"
#include "ctl/site/api.h"
#include "ctl/site/history.h"
#include "ctl/site/hub.h"
#include "platform/comm.h"

#include <httplib.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Ctl {

namespace {

// The few socket calls that differ under Winsock, which httplib.h includes
// (socket_t is its SOCKET there): no SIGPIPE to keep off a send, a socket
// closed by closesocket, poll named WSAPoll, the last call's error in
// WSAGetLastError, and SO_REUSEADDR, which there lets a second socket take
// a port that is in use, left off.
#ifdef _WIN32
constexpr int NoSignal = 0;
constexpr int ShutBoth = SD_BOTH;
void CloseSocket(socket_t s) {
    closesocket(s);
}
int PollSocket(pollfd& p, int ms) {
    return WSAPoll(&p, 1, ms);
}
void ClearSocketError() {
    WSASetLastError(0);
}
int SocketError() {
    return WSAGetLastError();
}
std::string SocketErrorText(int error) {
    return Platform::SystemErrorTextEnglish(static_cast<std::uint32_t>(error));
}
void ServerSocketOptions(httplib::Server& server) {
    server.set_socket_options([](socket_t s) {
        const BOOL yes = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes);
    });
}
#else
constexpr int NoSignal = MSG_NOSIGNAL;
constexpr int ShutBoth = SHUT_RDWR;
void CloseSocket(int s) {
    close(s);
}
int PollSocket(pollfd& p, int ms) {
    return poll(&p, 1, ms);
}
void ClearSocketError() {
    errno = 0;
}
int SocketError() {
    return errno;
}
std::string SocketErrorText(int error) {
    return std::strerror(error);
}
void ServerSocketOptions(httplib::Server&) {}
#endif

// Threads of the server: the live streams take at most MaxStreams of them,
// so that the rest always answer the page and its API.
constexpr std::size_t ServerThreads = 16;
constexpr std::size_t MaxStreams = 8;
// A request's body (a write is a few bytes of JSON).
constexpr std::size_t MaxBody = 16 * 1024;

TListenAddress HttpListenAddress(const std::string& text) {
    try {
        return ParseListenAddress(text);
    } catch (const EUsage&) {
        throw EUsage{"--http wants PORT, ADDR:PORT or [IPv6]:PORT, not '" + text + "'", WatchUsage};
    }
}

bool Loopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "::1" || host == "localhost";
}

std::string ReadToken(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        throw EUsage{"--http-token-file cannot read " + path + ": " + std::strerror(errno),
                     WatchUsage};
    std::string token;
    std::getline(file, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
        token.pop_back();
    // A token short enough to guess would make control open to anyone.
    if (token.size() < 16)
        throw EUsage{"--http-token-file: the first line of " + path +
                         " wants a token of 16 characters or more",
                     WatchUsage};
    return token;
}

// A request's head (its line and headers) is at most this, and a whole
// request must arrive within RequestMs of its first byte, however it
// trickles in; the next request of a kept-alive connection has KeepAliveMs
// to begin. cpp-httplib by itself keeps a request line whole, however long,
// and waits for each byte anew.
constexpr std::size_t MaxHeadBytes = 8192;
constexpr int RequestMs = 5000;
constexpr int KeepAliveMs = 5000;
constexpr int WriteMs = 5000;
constexpr int KeepAliveRequests = 100;

// A client's socket as cpp-httplib reads and writes it, with the bounds
// above, and an end of every wait once the server stops.
class TBoundedStream : public httplib::Stream {
public:
    TBoundedStream(socket_t fd, const std::atomic<bool>& stopping) : Fd(fd), Stopping(stopping) {}

    // A new request: its head and its time start now.
    void BeginRequest() {
        Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(RequestMs);
        HeadBytes = 0;
        InHead = true;
        Ends = 0;
    }
    // Waits at most ms for the next request's first byte; false after it, at
    // the client's end, or at the server's stop.
    bool AwaitRequest(int ms) {
        if (Begin < End)
            return true;
        return Wait(POLLIN, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    }

    bool is_readable() const override { return Begin < End; }
    bool is_writable() const override {
        pollfd p{Fd, POLLOUT, 0};
        return PollSocket(p, 0) == 1 && (p.revents & POLLOUT) != 0;
    }
    ssize_t read(char* ptr, std::size_t size) override {
        if (Begin == End) {
            if (!Wait(POLLIN, Due))
                return -1;
            const ssize_t got = recv(Fd, Buffer, sizeof Buffer, 0);
            if (got <= 0)
                return -1;
            Begin = 0;
            End = static_cast<std::size_t>(got);
        }
        std::size_t n = std::min(size, End - Begin);
        if (InHead) {
            // Up to the blank line that ends the head, counted against its
            // bound; the body after it is cpp-httplib's to bound.
            std::size_t i = 0;
            while (i < n) {
                const char c = Buffer[Begin + i++];
                if (++HeadBytes > MaxHeadBytes)
                    return -1;
                if (c == '\n' && ++Ends == 2) {
                    InHead = false;
                    break;
                }
                if (c != '\n' && c != '\r')
                    Ends = 0;
            }
            n = i;
        }
        std::memcpy(ptr, Buffer + Begin, n);
        Begin += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        if (!Wait(POLLOUT, std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteMs)))
            return -1;
        return send(Fd, ptr, size, NoSignal);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(getsockname, ip, port);
    }
    socket_t socket() const override { return Fd; }

private:
    // Waits for the event until due, in steps that look at the server's stop.
    bool Wait(short event, std::chrono::steady_clock::time_point due) const {
        for (;;) {
            if (Stopping)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  due - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd p{Fd, event, 0};
            const int ready = PollSocket(p, static_cast<int>(std::min<long long>(left, 100)));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0)
                return (p.revents & event) != 0;
        }
    }
    void Address(decltype(&getpeername) name, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        ip.clear();
        port = 0;
        if (name(Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

    socket_t Fd;
    const std::atomic<bool>& Stopping;
    char Buffer[4096];
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::chrono::steady_clock::time_point Due = std::chrono::steady_clock::now();
    std::size_t HeadBytes = 0;
    bool InHead = true;
    int Ends = 0; // line ends in a row at the end of what the head has had
};

// cpp-httplib's server with every client read through TBoundedStream.
class TBoundedServer : public httplib::Server {
public:
    explicit TBoundedServer(const std::atomic<bool>& stopping) : Stopping(stopping) {}

private:
    bool process_and_close_socket(socket_t fd) override {
        {
            TBoundedStream stream(fd, Stopping);
            bool closed = false;
            for (int n = 0; n < KeepAliveRequests && !closed; ++n) {
                if (!stream.AwaitRequest(n == 0 ? RequestMs : KeepAliveMs))
                    break;
                stream.BeginRequest();
                if (!process_request(stream, n + 1 == KeepAliveRequests, closed, {}))
                    break;
            }
        }
        shutdown(fd, ShutBoth);
        CloseSocket(fd);
        return true;
    }

    const std::atomic<bool>& Stopping;
};

class THttpServer : public THttpSite {
public:
    THttpServer(const THttpOptions& o, const std::vector<int>& addresses,
                const std::map<int, std::string>& logPaths, double intervalS, std::ostream& err);
    ~THttpServer() override;
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    void State(const TPublishedState& state) override { Hub.State(state); }
    void Reading(const TPublishedReading& reading) override { Hub.Reading(reading); }
    void AlarmRules(const std::string&, int address,
                    const std::vector<std::string>& rules) override {
        Hub.AlarmRules(address, rules);
    }
    void Alarm(const TPublishedAlarm& alarm) override { Hub.Alarm(alarm); }
    void Program(const TPublishedProgram& program) override { Hub.Program(program); }
    std::optional<int> Report(std::ostream&) override { return std::nullopt; }
    void Finish(std::ostream&, int) override {}
    std::vector<std::pair<std::uint64_t, Site::TControl>> TakeControls() override {
        return Hub.TakeControls();
    }
    void Finish(std::uint64_t ticket, const Site::TControlResult& result) override {
        Hub.Finish(ticket, result);
    }

private:
    Site::TSiteHub Hub;
    Site::THistory History;
    std::unique_ptr<httplib::Server> Server;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Served{false};
    std::thread Serving;
};

THttpServer::THttpServer(const THttpOptions& o, const std::vector<int>& addresses,
                         const std::map<int, std::string>& logPaths, double intervalS,
                         std::ostream& err)
    : Hub(addresses, logPaths) {
    const TListenAddress at = HttpListenAddress(o.Listen);
    Site::TSiteAccess access;
    if (!o.TokenFile.empty())
        access.Token = ReadToken(o.TokenFile);
    access.MaxStreams = MaxStreams;
    access.IntervalS = intervalS;
    access.ProgramDir = o.ProgramDir;
    const bool tls = !o.Cert.empty();
    if (tls) {
        auto server = std::make_unique<httplib::SSLServer>(o.Cert.c_str(), o.Key.c_str());
        if (!server->is_valid())
            throw EUsage{"--http-cert " + o.Cert + " and --http-key " + o.Key +
                             " are not a usable PEM certificate and its key",
                         WatchUsage};
        Server = std::move(server);
    } else {
        Server = std::make_unique<TBoundedServer>(Stopping);
    }
    Server->new_task_queue = [] { return new httplib::ThreadPool(ServerThreads); };
    Server->set_payload_max_length(MaxBody);
    Server->set_read_timeout(5, 0);
    Server->set_write_timeout(5, 0);
    Server->set_keep_alive_timeout(5);
    ServerSocketOptions(*Server);
    Site::RegisterSite(*Server, Hub, History, access);
    ClearSocketError();
    if (!Server->bind_to_port(at.Host, at.Port)) {
        const int error = SocketError();
        throw EUsage{"--http cannot listen on " + at.Host + ":" + std::to_string(at.Port) + ": " +
                         (error != 0 ? SocketErrorText(error) : "the address is not usable"),
                     WatchUsage};
    }
    Serving = std::thread([this] {
        Server->listen_after_bind();
        Served = true;
    });
    const std::string host = at.Host.find(':') != std::string::npos ? "[" + at.Host + "]" : at.Host;
    err << "hv5ctl: the page is at " << (tls ? "https://" : "http://") << host << ':' << at.Port
        << '/';
    if (!access.Token && !Loopback(at.Host))
        err << ", read-only (no --http-token-file): anyone who reaches " << at.Host
            << " can read it, no one can change a setting";
    else if (!access.Token)
        err << ", read-only (no --http-token-file)";
    else
        err << "; writes need the token of " << o.TokenFile;
    err << '\n';
}

THttpServer::~THttpServer() {
    // The live streams and the writes that wait end first, so that the
    // server's threads are free to stop.
    Hub.Stop();
    Stopping = true;
    while (!Served) {
        Server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Serving.join();
}

} // namespace

void CheckHttpOptions(const THttpOptions& o) {
    if (o.Listen.empty()) {
        if (!o.TokenFile.empty() || !o.Cert.empty() || !o.Key.empty() || !o.ProgramDir.empty())
            throw EUsage{"--http-token-file, --http-cert, --http-key and --program-dir go with "
                         "--http",
                         WatchUsage};
        return;
    }
    HttpListenAddress(o.Listen);
    if (o.Cert.empty() != o.Key.empty())
        throw EUsage{"--http-cert and --http-key go together", WatchUsage};
    if (!o.ProgramDir.empty()) {
        std::error_code error;
        if (!std::filesystem::is_directory(o.ProgramDir, error))
            throw EUsage{"--program-dir " + o.ProgramDir + " is not a folder" +
                             (error ? ": " + error.message() : std::string()),
                         WatchUsage};
    }
}

std::unique_ptr<THttpSite> StartHttp(const THttpOptions& o, const std::vector<int>& addresses,
                                     const std::map<int, std::string>& logPaths, double intervalS,
                                     std::ostream& err) {
    return std::make_unique<THttpServer>(o, addresses, logPaths, intervalS, err);
}

} // namespace Ctl
