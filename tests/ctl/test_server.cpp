// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's HTTP server in-process (ctl/site/server.h), on a loopback
// port, with routes of the test's own: what a client that sends requests
// together, trickles a body or does not read its answer gets, and a stop
// that waits for none of them. Its bounds against floods are tested on the
// program (test_metrics.cpp, test_http.cpp), under a memory cap.
#include "ctl/site/server.h"
#include "tests/support/netpeers.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class SiteServer : public ::testing::Test {
protected:
    SiteServer() {
        Server.emplace("127.0.0.1", Port, std::nullopt, Limits);
        httplib::Server& routes = Server->Routes();
        routes.Get("/small", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("small", "text/plain");
        });
        routes.Get("/huge", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(64 << 20, 'h'), "text/plain");
        });
        routes.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::to_string(request.body.size()), "text/plain");
        });
        Server->Start();
    }

    // The client's socket, with a time-out on its reads.
    int Client() const {
        const int fd = ConnectLoopback(Port);
        timeval wait{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return fd;
    }
    static void Send(int fd, const std::string& text) {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // What comes until count answers' bodies of known length have, or the
    // time-out.
    static std::string Answers(int fd, int count) {
        std::string text;
        char buffer[4096];
        for (;;) {
            int whole = 0;
            for (std::size_t at = 0;;) {
                const std::size_t head = text.find("\r\n\r\n", at);
                const std::size_t length = text.find("Content-Length: ", at);
                if (head == std::string::npos || length == std::string::npos || length > head)
                    break;
                const std::size_t end = head + 4 + std::stoul(text.substr(length + 16));
                if (end > text.size())
                    break;
                ++whole;
                at = end;
            }
            if (whole >= count)
                return text;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }

    Site::TServerLimits Limits;
    const std::uint16_t Port = FreeLoopbackPort();
    std::optional<Site::TServer> Server;
};

// Requests sent together, and one whose body trickles after its head: each
// is answered in turn, whole, on the one connection.
TEST_F(SiteServer, RequestsTogetherAndBodiesThatTrickleAreAnsweredInTurn) {
    const int fd = Client();
    Send(fd, "GET /small HTTP/1.1\r\n\r\nPOST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde"
             "GET /small HTTP/1.1\r\n\r\n");
    const std::string three = Answers(fd, 3);
    EXPECT_EQ(Count(three, "HTTP/1.1 200 OK\r\n"), 3) << three;
    EXPECT_NE(three.find("\r\n\r\nsmallHTTP/1.1 200 OK"), std::string::npos) << three;
    EXPECT_NE(three.find("\r\n\r\n5HTTP/1.1 200 OK"), std::string::npos) << three;

    const std::string body(Limits.MaxBodyBytes, 'b');
    Send(fd, "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        std::this_thread::sleep_for(20ms);
        Send(fd, body.substr(at, 1000));
    }
    const std::string echoed = Answers(fd, 1);
    EXPECT_NE(echoed.find("\r\n\r\n" + std::to_string(body.size())), std::string::npos) << echoed;
    close(fd);
}

// A stop waits for no client: not for one that does not read a huge
// answer, nor for ones that trickle their heads or hold their sockets idle.
TEST_F(SiteServer, AStopWaitsForNoClient) {
    const int reader = Client();
    Send(reader, "GET /huge HTTP/1.1\r\n\r\n");
    std::vector<int> others;
    for (int i = 0; i < 20; ++i) {
        others.push_back(Client());
        if (i % 2 == 0)
            Send(others.back(), "GET /small HTTP/1.1\r\nX-Slow: ");
    }
    std::this_thread::sleep_for(500ms); // the huge answer fills the socket's buffers
    const auto start = std::chrono::steady_clock::now();
    Server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    for (int fd : others)
        close(fd);
    close(reader);
}

} // namespace
