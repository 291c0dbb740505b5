// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's HTTP server: one thread that polls the listening socket, a
// bell and every client, all non-blocking, so that no client can
// hold the thread (or the end of the watch) up, and each limit is checked as
// the bytes come in, never after a whole line has been stored.
#include "ctl/httpserver.h"

#include "platform/listener.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Ctl {

namespace {

using TMs = long long;

// Steady clock, so setting the system time neither expires nor prolongs a deadline. The values
// only mean something compared with each other.
TMs NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // tolower takes an int that must fit an unsigned char; a plain char above 127 may be negative,
    // hence the cast.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The result is a view into the caller's bytes and is valid only as long as they are. A '\r' is
// dropped at the back only, where it stays behind when a CRLF line is cut at its '\n'.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

namespace Net = Platform::Net;

// One connection, which alternates between two states: collecting a request in In, and sending Out
// while Writing is set. Serve moves it from one to the other, and each move sets a new Deadline.
struct TClient {
    Net::TSocket Socket = Net::NoSocket;
    // May also hold the start of a following request, which stays here until the current answer
    // has gone out.
    std::string In;  // what came and is not answered yet
    std::string Out; // the answer being sent
    std::size_t Sent = 0;
    // Chooses what Poll waits for on this socket. While it is set nothing is received, so In
    // cannot grow during an answer.
    bool Writing = false;
    bool CloseAfter = false; // once Out is sent
    int Served = 0;
    TMs ReadySince = 0; // when it became ready for its next request
    TMs Deadline = 0;   // for the whole request, or for the answer
};

// The end of the head in text: the index after its blank line, or npos.
std::size_t HeadEnd(const std::string& text) {
    // Accepts bare LF line ends as well as CRLF. In "a\r\n\r\nb" the first '\n' is at 2 and is
    // followed by "\r\n", so the result is 5, the index of "b".
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n')
            return at + 2;
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n')
            return at + 3;
    }
    return std::string::npos;
}

// A status without a case here gets the text of 500, so a new status needs its own case.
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

// Content-Length is the size of body even when withBody is false: a HEAD answer announces the
// length that a GET would have had.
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

// Announces that the connection closes, so the caller must really close it: by setting CloseAfter,
// or by dropping the client at once.
std::string Failure(int status) {
    return Answer(status, "text/plain; charset=utf-8", std::string(Reason(status)) + "\n", true);
}

} // namespace

// Listen fills in BoundPort while Listening is initialized. BoundPort must stay declared before
// Listening in the class, or its own initializer would set it back to 0 afterwards.
THttpServer::THttpServer(const std::string& host, int port, THttpLimits limits)
    : Limits(limits), Listening(Net::Listen(host, port, BoundPort)) {
    try {
        Bell = std::make_unique<Net::TBell>();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the socket is
        // closed here.
        Net::Close(Listening);
        throw;
    }
}

THttpServer::~THttpServer() {
    // Start may never have been called, and then there is no thread to end. Otherwise the thread
    // must be gone before the listening socket is closed, since it polls and accepts on it.
    if (Serving.joinable()) {
        Bell->Ring();
        Serving.join();
    }
    Net::Close(Listening);
}

void THttpServer::Get(const std::string& path, TPage page) {
    // A second page at the same path replaces the first. The map has no lock: the serving thread
    // reads it freely because it no longer changes after Start.
    Pages[path] = std::move(page);
}

void THttpServer::Start() {
    // To be called once: assigning to a std::thread that is still running ends the program.
    Serving = Net::StartServingThread([this] { Serve(); });
}

void THttpServer::Serve() {
    std::list<TClient> clients;
    // Returns the client after the dropped one, so that a loop can go on from there. The other
    // iterators of the list stay valid.
    const auto drop = [&clients](std::list<TClient>::iterator c) {
        Net::Close(c->Socket);
        return clients.erase(c);
    };
    // The answer to the request at the head of c.In, if it is all there;
    // false while more must come.
    const auto answerRequest = [this](TClient& c) {
        const std::size_t end = HeadEnd(c.In);
        // The limit holds for a complete head too, as one receive may bring both its end and too
        // many bytes. With the default of 8192, an unfinished head of 8192 bytes still waits and
        // one of 8193 is refused.
        if (end == std::string::npos || end > Limits.MaxHeadBytes) {
            if (end == std::string::npos && c.In.size() <= Limits.MaxHeadBytes)
                return false;
            // 431 if the request line ended within the limit, so that the headers are what is too
            // long; else 414. A missing '\n' gives npos, which is above the limit.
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
        // In "GET /metrics HTTP/1.1" the spaces are at 3 and 12, which makes the target the 8
        // characters from 4. A line with one space or none is refused.
        if (space1 == std::string_view::npos || space1 == space2 ||
            line.substr(space2 + 1, 7) != "HTTP/1.")
            return fail(400);
        // Copies: the head leaves c.In below.
        const std::string method(line.substr(0, space1));
        const std::string target(line.substr(space1 + 1, space2 - space1 - 1));
        // The default by version: 1.0 closes unless the client asks for keep-alive, later 1.x
        // stays open unless it asks for close.
        bool close = line.substr(space2 + 1) == "HTTP/1.0";
        std::size_t bodySize = 0;
        for (std::size_t at = lineEnd + 1; at < end;) {
            // Always found, since the head ends with a '\n'; next is never npos here.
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
                // The whole value must be digits: an empty one, "12x", "-1" or a number too big
                // for size_t gives 400.
                const auto r = std::from_chars(value.data(), value.data() + value.size(), bodySize);
                if (r.ec != std::errc{} || r.ptr != value.data() + value.size())
                    return fail(400);
                // Checked before the size is added to end below, so the sum cannot overflow.
                if (bodySize > Limits.MaxBodyBytes)
                    return fail(413);
            }
        }
        // Nothing has been consumed yet, so the same head is simply parsed again when more bytes
        // arrive.
        if (c.In.size() < end + bodySize)
            return false;
        // The body is thrown away unread, but it has to leave In, or it would be taken for the
        // start of the next request.
        c.In.erase(0, end + bodySize);
        ++c.Served;
        // With a limit of 100, the hundredth answer is the one that says close.
        c.CloseAfter = close || c.Served >= Limits.KeepAliveRequests;
        // Without a '?' find gives npos and the whole target is the path; "/metrics?x=1" becomes
        // "/metrics".
        const std::string path = target.substr(0, target.find('?'));
        const auto page = Pages.find(path);
        if (page == Pages.end()) {
            c.Out = Answer(404, "text/plain; charset=utf-8", "Not Found\n", c.CloseAfter);
        } else if (method != "GET" && method != "HEAD") {
            c.Out = Answer(405, "text/plain; charset=utf-8", "Method Not Allowed\n", c.CloseAfter);
        } else {
            try {
                // Body runs on this thread, so every other client waits while a page is made.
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

    std::vector<Net::TPollItem> items;
    std::uint32_t error = 0;
    for (;;) {
        TMs now = NowMs();
        // With no client the poll still wakes once a minute; otherwise it wakes at the earliest
        // deadline.
        TMs nextDeadline = now + 60000;
        // The bell is item 0, the listening socket item 1, and the clients follow from 2 in list
        // order. The loops below rely on these positions.
        items.assign({{Bell->Socket(), false, false}, {Listening, false, false}});
        for (const TClient& c : clients) {
            items.push_back({c.Socket, c.Writing, false});
            nextDeadline = std::min(nextDeadline, c.Deadline);
        }
        const int ready = Net::Poll(items, static_cast<int>(std::max<TMs>(0, nextDeadline - now)));
        // The bell comes before any client's work, so a stop starts no further answer. A failed
        // poll ends the serving too.
        if (ready < 0 || items[0].Ready)
            break;
        now = NowMs();

        // i advances with every client, dropped or kept, to stay in step with items. New
        // connections are accepted only after this loop, as they have no item yet.
        std::size_t i = 2;
        for (auto c = clients.begin(); c != clients.end(); ++i) {
            const bool ready = items[i].Ready;
            bool keep = true;
            if (!c->Writing && ready) {
                char buffer[4096];
                // A result of 0 matches neither branch below: the client is kept and polled again.
                const long got = Net::Receive(c->Socket, buffer, sizeof buffer, error);
                if (got > 0) {
                    c->In.append(buffer, static_cast<std::size_t>(got));
                    if (answerRequest(*c))
                        startWriting(*c, now);
                } else if (got < 0) {
                    keep = false; // closed, or failed
                }
            }
            // Also reached right after a request was completed above, so a short answer can leave
            // in the same round. What the socket does not take waits for the next poll.
            if (keep && c->Writing && ready) {
                const long sent =
                    Net::Send(c->Socket, c->Out.data() + c->Sent,
                              static_cast<std::uint32_t>(c->Out.size() - c->Sent), error);
                if (sent > 0)
                    c->Sent += static_cast<std::size_t>(sent);
                else if (sent < 0)
                    keep = false;
                if (keep && c->Sent == c->Out.size()) {
                    if (c->CloseAfter) {
                        keep = false;
                    } else {
                        c->Writing = false;
                        c->Out.clear();
                        c->ReadySince = now;
                        c->Deadline = now + Limits.RequestMs;
                        // Those bytes are already in In, so the socket may never become readable
                        // for them; without this call the request would wait until its deadline.
                        if (answerRequest(*c)) // one sent together with the last
                            startWriting(*c, now);
                    }
                }
            }
            // Comes after the reading, so a request completed in this round already has its new
            // write deadline. Bytes that trickle in do not move the deadline.
            if (keep && now >= c->Deadline) {
                // A request not whole in time is told so, as far as the
                // socket takes it at once; a connection idle between
                // requests just closes.
                if (!c->Writing && !c->In.empty()) {
                    const std::string late = Failure(408);
                    Net::Send(c->Socket, late.data(), static_cast<std::uint32_t>(late.size()),
                              error);
                }
                keep = false;
            }
            c = keep ? std::next(c) : drop(c);
        }

        if (items[1].Ready) {
            // At most 16 in a round, so that a flood of connections cannot keep the clients
            // waiting; the rest are still pending at the next poll.
            for (int accepted = 0; accepted < 16; ++accepted) {
                const Net::TSocket socket = Net::Accept(Listening);
                if (socket == Net::NoSocket)
                    break;
                if (static_cast<int>(clients.size()) >= Limits.MaxClients) {
                    auto oldest = clients.end();
                    // Looks for the client that has been waiting longest without an answer under
                    // way. If all are being answered, the newcomer is closed instead.
                    for (auto c = clients.begin(); c != clients.end(); ++c)
                        if (!c->Writing &&
                            (oldest == clients.end() || c->ReadySince < oldest->ReadySince))
                            oldest = c;
                    if (oldest == clients.end()) {
                        Net::Close(socket);
                        continue;
                    }
                    drop(oldest);
                }
                TClient c;
                c.Socket = socket;
                c.ReadySince = now;
                c.Deadline = now + Limits.RequestMs;
                clients.push_back(std::move(c));
            }
        }
    }
    // Answers still being sent are cut off here.
    for (const TClient& c : clients)
        Net::Close(c.Socket);
}

} // namespace Ctl
