// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded server: cpp-httplib's routing and answers, its connections
// held and read here (TBounded's lobby) until a request is whole.
#include "ctl/site/server.h"

#include "platform/servingthread.h"
#include "platform/socket.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace Site {

namespace {

namespace Net = Platform::Net;
using TClock = std::chrono::steady_clock;

// Every wait on a client is cut in steps of this, to see a stop or an
// eviction soon.
constexpr int StepMs = 50;

const char* Reason(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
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
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

// The whole answer to a request refused before cpp-httplib saw it.
std::string Failure(int status) {
    const std::string body = std::string(Reason(status)) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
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

// The end of a head that starts at from: the index after its blank line, or
// npos.
std::size_t HeadEnd(const std::string& text, std::size_t from) {
    for (std::size_t at = text.find('\n', from); at != std::string::npos;
         at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n')
            return at + 2;
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n')
            return at + 3;
    }
    return std::string::npos;
}

// A client's connection, while it waits in the lobby for a whole request
// and while a worker serves that request.
struct TConnection {
    Net::TSocket Socket = Net::NoSocket;
    std::string In;                // what came and is not served yet
    TClock::time_point ReadySince; // when it became ready for its next request
    std::size_t Head = 0;          // of the request at the start of In, once whole: its head
    std::size_t Whole = 0;         // and the head with its body
    bool Close = false;            // the client asks to close after it
    int Served = 0;
    bool Fresh = true; // bytes in In that Check has not seen
};
using TConnectionPtr = std::unique_ptr<TConnection>;

void Drop(TConnectionPtr& c) {
    if (c)
        Net::Close(c->Socket);
    c.reset();
}

} // namespace

// The connections are held in a lobby, one thread that polls every one of
// them and reads what comes as it comes, against the bounds; a request whole
// with its body goes to one of Threads workers, which cpp-httplib's handlers
// run on and which never wait for a client's bytes, only for it to take the
// answer. So a client that trickles or idles holds a socket of the lobby,
// never a worker.
class TServer::TBounded : public httplib::Server {
public:
    TBounded(const TServerLimits& limits, const std::atomic<bool>& stopping)
        : Limits(limits), Stopping(stopping) {
        // cpp-httplib hands each connection accepted to its task queue: here
        // into the lobby at once, on the accepting thread.
        new_task_queue = [this] { return NewQueue(); };
    }

private:
    class TStream;
    class TQueue;
    httplib::TaskQueue* NewQueue();

    bool process_and_close_socket(socket_t socket) override {
        const auto s = static_cast<Net::TSocket>(socket);
        if (Stopping || !Net::MakeNonBlocking(s)) {
            Net::Close(s);
            return true;
        }
        auto c = std::make_unique<TConnection>();
        c->Socket = s;
        c->ReadySince = TClock::now();
        Enter(std::move(c));
        return true;
    }

    void Enter(TConnectionPtr c) {
        {
            const std::lock_guard<std::mutex> guard(Lock);
            Incoming.push_back(std::move(c));
        }
        LobbyWake.notify_one();
    }
    bool Ending() const { return Stopping || Done; }

    // What the head at the start of c says: 0 while more must come (or the
    // request is whole, c.Whole set), else the status it is refused with.
    int Check(TConnection& c) const {
        const std::size_t most = Limits.MaxHeadBytes;
        const std::size_t end = HeadEnd(c.In, 0);
        if (end == std::string::npos || end > most) {
            if (end == std::string::npos && c.In.size() <= most)
                return 0;
            const std::size_t lineEnd = c.In.find('\n');
            return lineEnd != std::string::npos && lineEnd < most ? 431 : 414;
        }
        const std::string_view head(c.In.data(), end);
        const std::size_t lineEnd = head.find('\n');
        const std::string_view line = Trim(head.substr(0, lineEnd));
        // METHOD TARGET HTTP/1.x, or the connection is not worth keeping.
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 = line.rfind(' ');
        if (space1 == std::string_view::npos || space1 == space2 ||
            line.substr(space2 + 1, 7) != "HTTP/1.")
            return 400;
        bool close = line.substr(space2 + 1) == "HTTP/1.0";
        std::size_t body = 0;
        for (std::size_t at = lineEnd + 1; at < head.size();) {
            const std::size_t next = head.find('\n', at);
            const std::string_view field = head.substr(at, next - at);
            at = next + 1;
            const std::size_t colon = field.find(':');
            if (colon == std::string_view::npos)
                continue; // the blank line
            const std::string name = Lower(Trim(field.substr(0, colon)));
            const std::string_view value = Trim(field.substr(colon + 1));
            if (name == "connection") {
                close = close ? Lower(value) != "keep-alive" : Lower(value) == "close";
            } else if (name == "transfer-encoding") {
                return 501; // no chunked bodies: none of ours needs one
            } else if (name == "content-length") {
                const auto r = std::from_chars(value.data(), value.data() + value.size(), body);
                if (r.ec != std::errc{} || r.ptr != value.data() + value.size())
                    return 400;
                if (body > Limits.MaxBodyBytes)
                    return 413;
            }
        }
        c.Head = end;
        c.Close = close;
        if (c.In.size() >= end + body)
            c.Whole = end + body;
        return 0;
    }

    // How many bytes c may still take in: up to the end of its head's bound,
    // or of its body.
    std::size_t Room(const TConnection& c) const {
        if (c.Head == 0)
            return Limits.MaxHeadBytes + 1 - std::min(c.In.size(), Limits.MaxHeadBytes + 1);
        return c.Whole != 0 ? 0 : c.Head + Limits.MaxBodyBytes - c.In.size();
    }

    void Refuse(TConnectionPtr& c, int status) {
        // As much as the socket takes at once: a client that does not read
        // is not waited for.
        const std::string answer = Failure(status);
        std::uint32_t error = 0;
        Net::Send(c->Socket, answer.data(), static_cast<std::uint32_t>(answer.size()), error);
        Drop(c);
    }

    void Lobby() {
        std::vector<TConnectionPtr> waiting;
        std::vector<Net::TWaitItem> items;
        std::uint32_t error = 0;
        while (!Ending()) {
            {
                std::unique_lock<std::mutex> held(Lock);
                if (waiting.empty())
                    LobbyWake.wait_for(held, std::chrono::milliseconds(StepMs * 10),
                                       [this] { return Ending() || !Incoming.empty(); });
                for (TConnectionPtr& c : Incoming)
                    waiting.push_back(std::move(c));
                Incoming.clear();
            }
            // One more than the bound closes the oldest, which has not sent a
            // whole request (those go to the workers at once).
            while (waiting.size() > static_cast<std::size_t>(Limits.MaxClients)) {
                const auto oldest =
                    std::min_element(waiting.begin(), waiting.end(),
                                     [](const TConnectionPtr& a, const TConnectionPtr& b) {
                                         return a->ReadySince < b->ReadySince;
                                     });
                Drop(*oldest);
                waiting.erase(oldest);
            }
            if (waiting.empty())
                continue;
            items.clear();
            for (const TConnectionPtr& c : waiting)
                items.push_back({c->Socket, false});
            // A short wait: a connection that a worker hands back, or a new
            // one, is looked at soon.
            if (Net::WaitAnyReadable(items, PollMs, error) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
            const TClock::time_point now = TClock::now();
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                TConnectionPtr& c = waiting[i];
                // Only what is new is checked: heads of 8 KiB that trickle
                // are not read again at every turn.
                bool fresh = std::exchange(c->Fresh, false);
                if (items[i].Ready && Room(*c) > 0) {
                    char buffer[4096];
                    const long got = Net::Receive(
                        c->Socket, buffer,
                        static_cast<std::uint32_t>(std::min(Room(*c), sizeof buffer)), error);
                    if (got < 0) {
                        Drop(c);
                        continue;
                    }
                    c->In.append(buffer, static_cast<std::size_t>(got));
                    fresh = fresh || got > 0;
                }
                if (const int status = fresh ? Check(*c) : 0; status != 0) {
                    Refuse(c, status);
                } else if (c->Whole != 0) {
                    {
                        const std::lock_guard<std::mutex> guard(Lock);
                        Ready.push_back(std::move(c));
                    }
                    WorkerWake.notify_one();
                } else if (now >= c->ReadySince + std::chrono::milliseconds(Limits.RequestMs)) {
                    // A request begun and not whole in time is told so; a
                    // connection idle between requests just closes.
                    if (c->In.empty())
                        Drop(c);
                    else
                        Refuse(c, 408);
                }
            }
            waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());
        }
        for (TConnectionPtr& c : waiting)
            Drop(c);
    }

    void Work();

    void Halt() {
        {
            const std::lock_guard<std::mutex> guard(Lock);
            Done = true;
        }
        LobbyWake.notify_all();
        WorkerWake.notify_all();
    }
    // After every thread has ended.
    void CloseAll() {
        for (TConnectionPtr& c : Incoming)
            Drop(c);
        for (TConnectionPtr& c : Ready)
            Drop(c);
        Incoming.clear();
        Ready.clear();
    }

    static constexpr int PollMs = 5;

    const TServerLimits Limits;
    const std::atomic<bool>& Stopping;
    std::mutex Lock;
    std::condition_variable LobbyWake;
    std::condition_variable WorkerWake;
    std::vector<TConnectionPtr> Incoming; // for the lobby
    std::deque<TConnectionPtr> Ready;     // whole requests, for the workers
    bool Done = false;
};

// A whole request as cpp-httplib reads it (it ends where the request does),
// and the client's socket as it writes the answer, every wait bounded and
// ended by a stop.
class TServer::TBounded::TStream : public httplib::Stream {
public:
    TStream(const TBounded& server, const TConnection& c) : Server(server), C(c) {}

    bool is_readable() const override { return At < C.Whole; }
    bool is_writable() const override {
        std::uint32_t error = 0;
        return Net::WaitWritable(C.Socket, 0, error) == 1;
    }
    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, C.Whole - At);
        std::memcpy(ptr, C.In.data() + At, n);
        At += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        const TClock::time_point due =
            TClock::now() + std::chrono::milliseconds(Server.Limits.WriteMs);
        std::size_t sent = 0;
        std::uint32_t error = 0;
        while (sent < size) {
            if (Server.Ending() || TClock::now() >= due)
                return -1;
            const long n = Net::Send(
                C.Socket, ptr + sent,
                static_cast<std::uint32_t>(std::min<std::size_t>(size - sent, 1 << 16)), error);
            if (n < 0)
                return -1;
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (Net::WaitWritable(C.Socket, StepMs, error) < 0)
                return -1;
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Net::Address(C.Socket, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Net::Address(C.Socket, false, ip, port);
    }
    socket_t socket() const override { return static_cast<socket_t>(C.Socket); }

private:
    const TBounded& Server;
    const TConnection& C;
    std::size_t At = 0;
};

void TServer::TBounded::Work() {
    for (;;) {
        TConnectionPtr c;
        {
            std::unique_lock<std::mutex> held(Lock);
            WorkerWake.wait(held, [this] { return Ending() || !Ready.empty(); });
            if (Ending())
                return;
            c = std::move(Ready.front());
            Ready.pop_front();
        }
        const bool last = c->Close || ++c->Served >= Limits.KeepAliveRequests;
        bool closed = false;
        bool sent = false;
        {
            TStream stream(*this, *c);
            sent = process_request(stream, last, closed, {});
        }
        if (!sent || closed || last || Ending()) {
            Drop(c);
            continue;
        }
        c->In.erase(0, c->Whole);
        c->Head = c->Whole = 0;
        c->Close = false;
        c->Fresh = true;
        c->ReadySince = TClock::now();
        Enter(std::move(c));
    }
}

// cpp-httplib's task queue: the lobby and the workers, for as long as it
// listens.
class TServer::TBounded::TQueue : public httplib::TaskQueue {
public:
    explicit TQueue(TBounded& server) : Server(server) {
        Threads.emplace_back([this] { Server.Lobby(); });
        for (int n = 0; n < Server.Limits.Threads; ++n)
            Threads.emplace_back([this] { Server.Work(); });
    }
    ~TQueue() override { shutdown(); }
    TQueue(const TQueue&) = delete;
    TQueue& operator=(const TQueue&) = delete;

    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {
        Server.Halt();
        for (std::thread& t : Threads)
            if (t.joinable())
                t.join();
        Server.CloseAll();
    }

private:
    TBounded& Server;
    std::vector<std::thread> Threads;
};

httplib::TaskQueue* TServer::TBounded::NewQueue() {
    return new TQueue(*this);
}

TServer::TServer(const std::string& host, int port, const std::optional<TTls>& tls,
                 TServerLimits limits) {
    if (tls) {
        auto server =
            std::make_unique<httplib::SSLServer>(tls->CertFile.c_str(), tls->KeyFile.c_str());
        if (!server->is_valid())
            throw std::invalid_argument("not a usable PEM certificate and its key");
        const std::size_t threads = static_cast<std::size_t>(limits.Threads);
        server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        Server = std::move(server);
    } else {
        auto server = std::make_unique<TBounded>(limits, Stopping);
        Bounded = server.get();
        Server = std::move(server);
    }
    // cpp-httplib's own choice (SO_REUSEPORT) would let a second watch share
    // the port, each getting some of the clients.
    Server->set_socket_options(
        [](socket_t socket) { Net::SetListenerOptions(static_cast<Net::TSocket>(socket)); });
    Server->set_payload_max_length(limits.MaxBodyBytes);
    Server->set_read_timeout(limits.RequestMs / 1000, limits.RequestMs % 1000 * 1000);
    Server->set_write_timeout(limits.WriteMs / 1000, limits.WriteMs % 1000 * 1000);
    Server->set_keep_alive_timeout(limits.RequestMs / 1000);
    Server->set_keep_alive_max_count(static_cast<std::size_t>(limits.KeepAliveRequests));
    // An error of cpp-httplib's own (no such path) says what it is; handled,
    // so that cpp-httplib gives its length.
    const httplib::Server::HandlerWithResponse said = [](const httplib::Request&,
                                                         httplib::Response& response) {
        if (!response.body.empty() || response.has_header("Content-Type"))
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_content(std::string(Reason(response.status)) + "\n",
                             "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    };
    Server->set_error_handler(said);
    Net::ClearSocketError();
    if (!Server->bind_to_port(host, port)) {
        // The failed bind's, which closing its socket leaves as it was.
        const std::uint32_t error = Net::LastSocketError();
        throw std::runtime_error(error != 0 ? Net::SocketErrorText(error)
                                            : "the address is not usable");
    }
}

TServer::~TServer() {
    Stopping = true;
    if (!Serving.joinable())
        Start(); // bound, never started: its socket closes with the stop below
    while (!Served) {
        Server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Serving.join();
}

httplib::Server& TServer::Routes() {
    return *Server;
}

void TServer::Start() {
    Serving = Platform::StartServingThread([this] {
        Server->listen_after_bind();
        Served = true;
    });
}

} // namespace Site
