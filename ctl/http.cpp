// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http through cpp-httplib: the page's handlers (ctl/site/api.h) on
// a server of their own, over TLS with --http-cert and --http-key.
#include "ctl/http.h"

#include "ctl/commands.h"
#include "ctl/metrics.h"
#include "ctl/site/api.h"
#include "ctl/site/history.h"
#include "ctl/site/hub.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Ctl {

namespace {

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

class THttpServer : public THttpSite {
public:
    THttpServer(const THttpOptions& o, const std::vector<int>& addresses,
                const std::map<int, std::string>& logPaths, double intervalS, std::ostream& err);
    ~THttpServer() override;
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    void State(const TPublishedState& state) override { Hub.State(state); }
    void Reading(const TPublishedReading& reading) override { Hub.Reading(reading); }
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
    int ListenPort = 0;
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
    const bool tls = !o.Cert.empty();
    if (tls) {
        auto server = std::make_unique<httplib::SSLServer>(o.Cert.c_str(), o.Key.c_str());
        if (!server->is_valid())
            throw EUsage{"--http-cert " + o.Cert + " and --http-key " + o.Key +
                             " are not a usable PEM certificate and its key",
                         WatchUsage};
        Server = std::move(server);
    } else {
        Server = std::make_unique<httplib::Server>();
    }
    Server->new_task_queue = [] { return new httplib::ThreadPool(ServerThreads); };
    Server->set_payload_max_length(MaxBody);
    Server->set_read_timeout(5, 0);
    Server->set_write_timeout(5, 0);
    Server->set_keep_alive_timeout(5);
    Site::RegisterSite(*Server, Hub, History, access);
    errno = 0;
    if (!Server->bind_to_port(at.Host, at.Port)) {
        const int error = errno;
        throw EUsage{"--http cannot listen on " + at.Host + ":" + std::to_string(at.Port) + ": " +
                         (error != 0 ? std::strerror(error) : "the address is not usable"),
                     WatchUsage};
    }
    ListenPort = at.Port;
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

// Shuts down (without closing: the server's threads close them) the
// process's connections to the local port, so that a thread blocked reading a
// client that trickles its request returns at once.
void ShutDownClients(int port) {
    const std::filesystem::path fds = "/proc/self/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{})
            continue;
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            continue;
        int localPort = 0;
        if (local.ss_family == AF_INET)
            localPort = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
        else if (local.ss_family == AF_INET6)
            localPort = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
        sockaddr_storage peer{};
        size = sizeof peer;
        if (localPort == port && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
            shutdown(fd, SHUT_RDWR);
    }
}

THttpServer::~THttpServer() {
    // The live streams and the writes that wait end first, so that the
    // server's threads are free to stop.
    Hub.Stop();
    // A stop waits for no client: one that still holds a thread after a
    // moment (a request trickling in) has its connection shut down.
    const auto start = std::chrono::steady_clock::now();
    bool shut = false;
    while (!Served) {
        Server->stop();
        if (!shut && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200)) {
            ShutDownClients(ListenPort);
            shut = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Serving.join();
}

} // namespace

void CheckHttpOptions(const THttpOptions& o) {
    if (o.Listen.empty()) {
        if (!o.TokenFile.empty() || !o.Cert.empty() || !o.Key.empty())
            throw EUsage{"--http-token-file, --http-cert and --http-key go with --http",
                         WatchUsage};
        return;
    }
    HttpListenAddress(o.Listen);
    if (o.Cert.empty() != o.Key.empty())
        throw EUsage{"--http-cert and --http-key go together", WatchUsage};
}

std::unique_ptr<THttpSite> StartHttp(const THttpOptions& o, const std::vector<int>& addresses,
                                     const std::map<int, std::string>& logPaths, double intervalS,
                                     std::ostream& err) {
    return std::make_unique<THttpServer>(o, addresses, logPaths, intervalS, err);
}

} // namespace Ctl
