// SPDX-License-Identifier: GPL-3.0-or-later
// watch --http as a program: hv5ctl against hv5sim on a pseudo-terminal,
// asked through cpp-httplib's client and through raw sockets that misbehave.
#include "ctl/ctl.h"
#include "tests/ctl/programtest.h"
#include "tests/support/netpeers.h"

#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* Token = "a-token-of-the-bench-0123456789";

class CtlHttp : public CtlProgram {
protected:
    // The watch on the page's port, under a cap of its address space, so
    // that a fault under attack cannot take the machine.
    // AddressSanitizer reserves terabytes of address space for its shadow:
    // there the resident memory, which the test watches too, is the bound.
    TChildProcess Watch(const std::vector<std::string>& options) {
#if defined(__SANITIZE_ADDRESS__)
        std::string line = std::string("exec ") + HV5CTL_PROGRAM;
#else
        std::string line =
            "ulimit -v " + std::to_string(AddressSpaceKb) + " && exec " + HV5CTL_PROGRAM;
#endif
        for (const std::string& option : options)
            line += " '" + option + "'";
#if defined(__SANITIZE_ADDRESS__)
        // A small quarantine, so that what it keeps of freed memory does not
        // hide what the watch itself holds.
        return TChildProcess({"/bin/sh", "-c", line},
                             {PortSetting(), "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16"});
#else
        return TChildProcess({"/bin/sh", "-c", line}, {PortSetting()});
#endif
    }
    // Waits until the page answers; false after 10 s.
    bool Serving() const {
        httplib::Client client("127.0.0.1", Port);
        for (int i = 0; i < 200; ++i) {
            if (const auto r = client.Get("/api/controllers"); r && r->status == 200)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    nlohmann::json Controllers() const {
        httplib::Client client("127.0.0.1", Port);
        const auto r = client.Get("/api/controllers");
        return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
    }
    // A client that sends the request line and the start of a header, then
    // a byte of it each period, until stop or the server closes.
    void Trickle(const std::string& line, std::chrono::milliseconds period,
                 const std::atomic<bool>& stop) const {
        const int fd = ConnectLoopback(Port);
        const std::string head = line + " HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        while (!stop && send(fd, "a", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(period);
        close(fd);
    }
    std::string TokenFile() {
        const fs::path path = Dir / "token";
        std::ofstream(path) << Token << "\n";
        return path.string();
    }

    static constexpr long AddressSpaceKb = 1024 * 1024;
    int Port = FreeLoopbackPort();
};

TEST_F(CtlHttp, WritesNeedTheTokenAndReachTheController) {
    StartSim({"--trace"});
    const fs::path audit = Dir / "audit.log";
    TChildProcess watch = Watch({"--audit", audit.string(), "watch", "--interval", "1", "--http",
                                 std::to_string(Port), "--http-token-file", TokenFile()});
    ASSERT_TRUE(Serving()) << watch.Errors();
    httplib::Client client("127.0.0.1", Port);
    const std::string body = R"({"setpoint_c": 65.5, "heating": true})";
    const auto none = client.Post("/api/controllers/2", body, "application/json");
    const auto wrong = client.Post("/api/controllers/2", {{"Authorization", "Bearer not-it"}}, body,
                                   "application/json");
    ASSERT_TRUE(none && wrong);
    EXPECT_EQ(none->status, 401);
    EXPECT_EQ(wrong->status, 403);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(audit) && fs::file_size(audit) > 0);
    // A write request (function 06) is "02 06" on the line: none went out.
    EXPECT_EQ(Sim->Process().Output().find("in  02 06"), std::string::npos)
        << Sim->Process().Output();

    const auto right =
        client.Post("/api/controllers/2", {{"Authorization", std::string("Bearer ") + Token}}, body,
                    "application/json");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200) << right->body;
    const std::string line = Sim->Process().Output();
    EXPECT_NE(line.find("in  02 06 00 01 02 8F"), std::string::npos) << line; // 65.5 C
    EXPECT_NE(line.find("in  02 06 00 04 00 01"), std::string::npos) << line; // heating on
    // The page shows what the controller read back at once.
    const nlohmann::json state = Controllers()["controllers"][0];
    EXPECT_DOUBLE_EQ(state["setpoint_c"].get<double>(), 65.5);
    EXPECT_EQ(state["heating"], true);
    EXPECT_EQ(watch.Stop(SIGTERM), ::Ctl::ExitDone) << watch.Errors();
    // Each write has its audit line, with the client's address.
    std::ifstream lines(audit);
    std::vector<std::string> audited;
    for (std::string line; std::getline(lines, line);)
        audited.push_back(line);
    ASSERT_EQ(audited.size(), 2u);
    for (const char* field : {"\t2\tregister 1 setpoint\t-\t65.5\tyes\tthe page at 127.0.0.1",
                              "\t2\tregister 4 heating\t-\ton\tyes\tthe page at 127.0.0.1"})
        EXPECT_TRUE(std::any_of(audited.begin(), audited.end(),
                                [&](const std::string& l) { return l.find(field) != l.npos; }))
            << field << " in\n"
            << audited[0] << "\n"
            << audited[1];
    EXPECT_NE(watch.Errors().find("the page at 127.0.0.1 wrote to address 2: set temperature "
                                  "65.5 C heating on: done"),
              std::string::npos)
        << watch.Errors();
}

TEST_F(CtlHttp, BadClientsLeaveTheReadingsOnTimeAndTheMemoryBounded) {
    StartSim({"--no-pacing"});
    TChildProcess watch =
        Watch({"--fast", "--json", "watch", "--interval", "0.5", "--http", std::to_string(Port)});
    ASSERT_TRUE(Serving()) << watch.Errors();
    std::atomic<bool> stop{false};
    std::vector<std::thread> peers;
    // Slow clients: a request line, then a header byte a second.
    for (int i = 0; i < 6; ++i)
        peers.emplace_back([&] { Trickle("GET /api/controllers", 1s, stop); });
    // A request line without end, as fast as the socket takes it.
    peers.emplace_back([&] {
        while (!stop) {
            const int fd = ConnectLoopback(Port);
            std::string line = "GET /";
            line.append(1 << 20, 'a');
            while (!stop && send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
            }
            close(fd);
        }
    });
    // Huge headers: lines of 64 kB, again and again.
    for (int i = 0; i < 2; ++i)
        peers.emplace_back([&] {
            while (!stop) {
                const int fd = ConnectLoopback(Port);
                std::string huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Huge: ";
                huge.append(64 * 1024, 'h');
                for (int n = 0; n < 64 && !stop; ++n)
                    if (send(fd, huge.data(), huge.size(), MSG_NOSIGNAL) < 0)
                        break;
                close(fd);
            }
        });
    // And 200 quick clients at once, each asking again as soon as answered.
    std::atomic<int> answered{0};
    for (int i = 0; i < 200; ++i)
        peers.emplace_back([&] {
            httplib::Client client("127.0.0.1", Port);
            client.set_read_timeout(10, 0);
            while (!stop)
                if (const auto r = client.Get("/api/controllers"); r && r->status == 200)
                    ++answered;
        });
    long most = 0;
    int readings = 0;
    const auto end = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < end) {
        most = std::max(most, ResidentKb(watch.ProcessId()));
        if (!watch.ReadLine(100ms).empty())
            ++readings;
    }
    stop = true;
    for (std::thread& peer : peers)
        peer.join();
    // A reading each 0.5 s: 12 in 6 s, give or take the start.
    EXPECT_GE(readings, 10);
    EXPECT_GT(answered.load(), 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and its small quarantine (Watch).
    EXPECT_LT(most, 192 * 1024);
#else
    EXPECT_LT(most, 64 * 1024);
#endif
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Controllers()["controllers"].size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    // Clients that trickle their requests hold no stop up: SIGTERM ends the
    // watch within 2 s (the reading under way, and the server's threads).
    stop = false;
    std::vector<std::thread> trickling;
    for (int i = 0; i < 4; ++i)
        trickling.emplace_back([&] { Trickle("GET /", 500ms, stop); });
    std::this_thread::sleep_for(1s);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(watch.Stop(SIGTERM, 10s), ::Ctl::ExitDone) << watch.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    stop = true;
    for (std::thread& t : trickling)
        t.join();
    EXPECT_EQ(watch.Errors().find("bad_alloc"), std::string::npos) << watch.Errors();
}

// Which listener answers what: --metrics alone serves no page and --http
// alone no /metrics; the same address for both is one listener with both
// (named as a port, and as an address and a port); two addresses are two
// listeners, each with its own.
TEST_F(CtlHttp, ThePageAndMetricsShareOneListenerOnOneAddress) {
    StartSim();
    const int other = FreeLoopbackPort();
    const std::string port = std::to_string(Port);
    struct TAsked {
        int Port;
        const char* Path;
        int Status;
    };
    struct TCase {
        const char* Name;
        std::vector<std::string> Options;
        std::vector<TAsked> Asked;
    };
    const TCase cases[] = {
        {"--metrics alone",
         {"--metrics", port},
         {{Port, "/metrics", 200}, {Port, "/", 404}, {Port, "/api/controllers", 404}}},
        {"--http alone", {"--http", port}, {{Port, "/", 200}, {Port, "/metrics", 404}}},
        {"one address",
         {"--http", port, "--metrics", "127.0.0.1:" + port},
         {{Port, "/metrics", 200}, {Port, "/", 200}, {Port, "/api/controllers", 200}}},
        {"two addresses",
         {"--http", port, "--metrics", std::to_string(other)},
         {{Port, "/", 200},
          {Port, "/metrics", 404},
          {other, "/metrics", 200},
          {other, "/", 404},
          {other, "/api/controllers", 404}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"watch", "--interval", "0.5"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        TChildProcess watch = Watch(args);
        ASSERT_NE(watch.ReadLine(5s), "") << watch.Errors();
        for (const TAsked& asked : c.Asked) {
            httplib::Client client("127.0.0.1", asked.Port);
            const auto answer = client.Get(asked.Path);
            ASSERT_TRUE(answer) << asked.Path << " on " << asked.Port;
            EXPECT_EQ(answer->status, asked.Status) << asked.Path << " on " << asked.Port;
            if (std::string(asked.Path) == "/metrics" && asked.Status == 200) {
                EXPECT_EQ(answer->get_header_value("Content-Type"),
                          "text/plain; version=0.0.4; charset=utf-8");
                EXPECT_NE(answer->body.find("hv5_up{port=\"COM1\",address=\"2\"} 1\n"),
                          std::string::npos)
                    << answer->body;
            }
        }
        EXPECT_EQ(watch.Stop(SIGTERM), ::Ctl::ExitDone) << watch.Errors();
    }
}

// A port that something else holds is a usage error for either option,
// with the system's reason, though the other option's port was free.
TEST_F(CtlHttp, APortInUseIsUsageForEither) {
    StartSim();
    httplib::Server holder;
    const std::string held = std::to_string(holder.bind_to_any_port("127.0.0.1"));
    const std::string port = std::to_string(Port);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--http", held, "--metrics", port}, "--http cannot listen on 127.0.0.1:" + held},
        {{"--http", port, "--metrics", held}, "--metrics cannot listen on 127.0.0.1:" + held},
    };
    for (const auto& [options, said] : cases) {
        std::vector<std::string> args{"watch", "--count", "1"};
        args.insert(args.end(), options.begin(), options.end());
        std::string err;
        EXPECT_EQ(RunCtl(args, nullptr, &err), ::Ctl::ExitUsage) << said;
        EXPECT_NE(err.find(said + ": Address already in use"), std::string::npos) << err;
    }
}

TEST_F(CtlHttp, AnAddressBeyondLoopbackWithoutTokenIsReadOnlyAndSaysSo) {
    StartSim();
    std::string err;
    EXPECT_EQ(RunCtl({"watch", "--count", "1", "--http", "0.0.0.0:" + std::to_string(Port)},
                     nullptr, &err),
              ::Ctl::ExitDone)
        << err;
    EXPECT_NE(err.find("the page is at http://0.0.0.0:" + std::to_string(Port) +
                       "/, read-only (no --http-token-file): anyone who reaches 0.0.0.0 can "
                       "read it"),
              std::string::npos)
        << err;
}

TEST_F(CtlHttp, ServesHttpsWithACertificate) {
    StartSim();
    const std::string cert = (Dir / "cert.pem").string();
    const std::string key = (Dir / "key.pem").string();
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                           "-keyout '" +
                           key + "' -out '" + cert + "' 2>/dev/null")
                              .c_str()),
              0);
    TChildProcess watch = Watch({"watch", "--interval", "1", "--http", std::to_string(Port),
                                 "--http-cert", cert, "--http-key", key});
    httplib::SSLClient client("127.0.0.1", Port);
    client.enable_server_certificate_verification(false);
    int status = 0;
    for (int i = 0; i < 100 && status == 0; ++i) {
        if (const auto answer = client.Get("/api/controllers"))
            status = answer->status;
        else
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200) << watch.Errors();
    // Plain HTTP on that port gets no page.
    httplib::Client plain("127.0.0.1", Port);
    const auto refused = plain.Get("/api/controllers");
    EXPECT_TRUE(!refused || refused->status != 200);
    EXPECT_EQ(watch.Stop(SIGTERM), ::Ctl::ExitDone) << watch.Errors();
    EXPECT_NE(watch.Errors().find("the page is at https://127.0.0.1:" + std::to_string(Port)),
              std::string::npos)
        << watch.Errors();
}

// The watch hands its alarms to the page: the rules of each address, and the
// silent one's lost alarm raised; the program folder is listed, and a file
// from outside it is refused before it reaches the watch.
TEST_F(CtlHttp, PageShowsTheAlarmsAndTheProgramFolder) {
    StartSim();
    const fs::path programs = Dir / "programs";
    fs::create_directories(programs);
    std::ofstream(programs / "cure.toml") << "name = \"Utwardzanie 120\"\nstart = 20.0\n"
                                          << "[[segment]]\nramp = 120.0\nrate = 60.0\n";
    std::ofstream(Dir / "outside.toml") << "name = \"x\"\n[[segment]]\nstep = 40.0\n";
    TChildProcess watch = Watch({"-a", "2,7", "watch", "--interval", "1", "--alarm-lost", "2",
                                 "--http", std::to_string(Port), "--http-token-file", TokenFile(),
                                 "--program-dir", programs.string()});
    ASSERT_TRUE(Serving()) << watch.Errors();
    nlohmann::json list;
    for (int i = 0; i < 150; ++i) {
        list = Controllers()["controllers"];
        if (list.size() == 2 && list[1]["alarm"].is_object() &&
            list[1]["alarm"]["raised"] == nlohmann::json{"lost"})
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(list.size(), 2u) << list;
    EXPECT_EQ(list[1]["alarm"]["raised"], nlohmann::json{"lost"}) << list << watch.Errors();
    EXPECT_EQ(list[1]["alarm"]["last"]["rule"], "lost") << list;
    EXPECT_EQ(list[0]["alarm"]["rules"], nlohmann::json{"lost"}) << list;
    EXPECT_EQ(list[0]["alarm"]["raised"], nlohmann::json::array()) << list;
    EXPECT_EQ(Controllers()["programs"], true);

    httplib::Client client("127.0.0.1", Port);
    const auto listed = client.Get("/api/programs");
    ASSERT_TRUE(listed);
    const nlohmann::json files = nlohmann::json::parse(listed->body)["programs"];
    ASSERT_EQ(files.size(), 1u) << listed->body;
    EXPECT_EQ(files[0]["file"], "cure.toml");
    EXPECT_DOUBLE_EQ(files[0]["total_s"].get<double>(), 6000.0);
    const auto outside =
        client.Post("/api/programs/2", {{"Authorization", std::string("Bearer ") + Token}},
                    R"({"action":"start","file":"../outside.toml"})", "application/json");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 400) << outside->body;
    watch.Stop(SIGTERM); // its exit says that address 7 never answered
    EXPECT_EQ(watch.Errors().find("the page at"), std::string::npos) << watch.Errors();
}

TEST_F(CtlHttp, OptionsThatCannotWorkAreUsageErrors) {
    StartSim();
    const fs::path shortToken = Dir / "short";
    std::ofstream(shortToken) << "abc\n";
    const std::string port = std::to_string(Port);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--http-token-file", TokenFile()}, "go with --http"},
        {{"--http", "x"}, "--http wants PORT"},
        {{"--http", "70000"}, "--http wants PORT"},
        {{"--http", port, "--http-cert", "c.pem"}, "--http-cert and --http-key go together"},
        {{"--http", port, "--http-token-file", shortToken.string()}, "16 characters or more"},
        {{"--http", port, "--http-token-file", (Dir / "none").string()}, "cannot read"},
        {{"--http", port, "--http-cert", (Dir / "none").string(), "--http-key",
          (Dir / "none").string()},
         "not a usable PEM certificate"},
        {{"--program-dir", Dir.string()}, "go with --http"},
        {{"--http", port, "--program-dir", (Dir / "none").string()}, "is not a folder"},
        {{"--http", port, "--program-dir", TokenFile()}, "is not a folder"},
    };
    for (const auto& [options, said] : cases) {
        std::vector<std::string> args{"watch", "--count", "1"};
        args.insert(args.end(), options.begin(), options.end());
        std::string err;
        EXPECT_EQ(RunCtl(args, nullptr, &err), ::Ctl::ExitUsage) << options.back();
        EXPECT_NE(err.find(said), std::string::npos) << err;
    }
}

} // namespace
