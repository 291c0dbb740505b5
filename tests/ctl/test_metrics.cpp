// SPDX-License-Identifier: GPL-3.0-or-later
// watch --metrics as a program: hv5ctl against hv5sim on a pseudo-terminal,
// scraped every second by Debian's prometheus server, which each test starts
// on a free loopback port and asks through its HTTP API; and the endpoint
// attacked by clients that send without end, trickle or hold sockets open,
// while the watch runs under a memory cap.
#include "ctl/metrics.h"
#include "tests/ctl/programtest.h"
#include "tests/support/netpeers.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A socket bound to a free loopback port, listening while it lives.
class TListeningSocket {
public:
    TListeningSocket() : Fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(Fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(Fd, 1) != 0 ||
            getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no free loopback port");
        Port = ntohs(address.sin_port);
    }
    ~TListeningSocket() { close(Fd); }
    TListeningSocket(const TListeningSocket&) = delete;
    TListeningSocket& operator=(const TListeningSocket&) = delete;

    int Fd;
    int Port = 0;
};

// prometheus scraping 127.0.0.1:target every second, its data in dir.
class TPrometheus {
public:
    // extra: more of prometheus.yml (rule_files, alerting).
    TPrometheus(const fs::path& dir, int target, const std::string& extra = {})
        : Port(FreeLoopbackPort()) {
        const fs::path config = dir / "prometheus.yml";
        std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                              << "scrape_configs:\n  - job_name: hv5\n    static_configs:\n"
                              << "      - targets: ['127.0.0.1:" << target << "']\n"
                              << extra;
        Process.emplace(
            std::vector<std::string>{"/usr/bin/prometheus", "--config.file=" + config.string(),
                                     "--storage.tsdb.path=" + (dir / "tsdb").string(),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(Port)});
    }

    // The value of the query's only series, or nothing when it has none (or
    // prometheus does not answer yet).
    std::optional<double> Value(const std::string& query) {
        httplib::Client client("127.0.0.1", Port);
        const httplib::Params params{{"query", query}};
        const auto response = client.Get("/api/v1/query", params, httplib::Headers{});
        if (!response || response->status != 200)
            return std::nullopt;
        const nlohmann::json answer = nlohmann::json::parse(response->body);
        const nlohmann::json& result = answer.at("data").at("result");
        if (result.size() != 1)
            return std::nullopt;
        return std::stod(result[0].at("value")[1].get<std::string>());
    }
    // Asks until the answer is want (nothing: no series), at most wait.
    bool Becomes(const std::string& query, std::optional<double> want,
                 std::chrono::seconds wait = 20s) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            if (Value(query) == want)
                return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }

    const int Port;

private:
    std::optional<TChildProcess> Process;
};

class CtlMetrics : public CtlProgram {};

// Prometheus sees hv5sim's temperature, and while hv5sim is gone no
// temperature at all and hv5_up at 0, with the port's failures counted.
TEST_F(CtlMetrics, PrometheusSeesTheTemperatureAndTheOutage) {
    StartSim({"--temp", "31.5"});
    const int port = FreeLoopbackPort();
    TChildProcess watch =
        Ctl({"watch", "--interval", "0.5", "--metrics", "127.0.0.1:" + std::to_string(port)});
    ASSERT_NE(watch.ReadLine(), "") << watch.Errors();
    TPrometheus prometheus(Dir, port);
    const std::string labels = "{address=\"2\",port=\"COM1\"}";
    EXPECT_TRUE(prometheus.Becomes("hv5_temperature_celsius" + labels, 31.5));
    EXPECT_EQ(prometheus.Value("hv5_up"), 1.0);
    EXPECT_EQ(prometheus.Value("hv5_setpoint_celsius"), 40.0);

    StopSim();
    EXPECT_TRUE(prometheus.Becomes("hv5_up" + labels, 0.0, 10s));
    EXPECT_TRUE(prometheus.Becomes("hv5_temperature_celsius", std::nullopt, 5s))
        << "no stale temperature while the controller is away";
    EXPECT_GT(prometheus.Value("hv5_transactions_total{result=\"port_error\"}").value_or(0), 0);
    watch.Stop(SIGTERM);
}

// One watch of several controllers: a series for each address, under one
// HELP and TYPE per family, the silent one down and without a temperature.
TEST_F(CtlMetrics, ASeriesForEachController) {
    StartSim({"--address", "2,3", "--temp", "31.5", "--no-pacing"});
    const int port = FreeLoopbackPort();
    TChildProcess watch = Ctl({"--fast", "--delay", "100", "watch", "-a", "2,3,7", "--interval",
                               "0.5", "--metrics", "127.0.0.1:" + std::to_string(port)});
    ASSERT_NE(watch.ReadLine(), "") << watch.Errors();
    httplib::Client client("127.0.0.1", port);
    std::string page;
    for (int i = 0; i < 40 && page.find("address=\"7\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        const auto response = client.Get("/metrics");
        page = response ? response->body : "";
    }
    watch.Stop(SIGTERM);
    const auto series = [](const char* address) {
        return std::string("{port=\"COM1\",address=\"") + address + "\"}";
    };
    for (const char* address : {"2", "3"}) {
        EXPECT_NE(page.find("hv5_up" + series(address) + " 1\n"), std::string::npos) << page;
        EXPECT_NE(page.find("hv5_temperature_celsius" + series(address) + " 31.5\n"),
                  std::string::npos)
            << page;
    }
    EXPECT_NE(page.find("hv5_up" + series("7") + " 0\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("hv5_temperature_celsius" + series("7")), std::string::npos) << page;
    for (const char* family :
         {"hv5_up", "hv5_temperature_celsius", "hv5_transactions_total", "hv5_reconnects_total"}) {
        const std::string type = std::string("# TYPE ") + family + " ";
        EXPECT_NE(page.find(type), std::string::npos) << family;
        EXPECT_EQ(page.find(type), page.rfind(type)) << family;
    }
}

// A port that something else listens on: exit 2, and the system's reason.
TEST_F(CtlMetrics, PortInUseIsUsage) {
    StartSim();
    const TListeningSocket taken;
    std::string err;
    EXPECT_EQ(
        RunCtl({"watch", "--count", "1", "--metrics", std::to_string(taken.Port)}, nullptr, &err),
        2);
    EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(taken.Port) +
                       ": Address already in use"),
              std::string::npos)
        << err;
    EXPECT_EQ(RunCtl({"watch", "--count", "1", "--metrics", ""}, nullptr, &err), 2);
    EXPECT_NE(err.find("--metrics: wants PORT"), std::string::npos) << err;
    for (const char* bad : {"host:", "127.0.0.1:0", "127.0.0.1:70000", "[::1]", "x:1y"}) {
        EXPECT_EQ(RunCtl({"watch", "--count", "1", "--metrics", bad}, nullptr, &err), 2) << bad;
        EXPECT_NE(err.find("--metrics wants"), std::string::npos) << bad << ": " << err;
    }
}

// What a client of the endpoint does to it.
enum class TAttackKind {
    HugeHeader,  // a header line of 20 MB, as fast as the socket takes it
    HugeBody,    // a body of 200 MB announced and sent
    SlowHeaders, // a header line a second, never the blank line
    IdleSockets, // connected, sending nothing
};

int ConnectTo(int port) {
    const int fd = ConnectLoopback(static_cast<std::uint16_t>(port));
    timeval wait{0, 200000}; // so that an attacker notices the end of the test soon
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    return fd;
}

// sockets threads, each a client of the kind, connecting again whenever the
// server closes it, until the object ends.
class TAttackers {
public:
    TAttackers(int port, TAttackKind kind, int sockets) {
        for (int i = 0; i < sockets; ++i)
            Threads.emplace_back([this, port, kind] { Attack(port, kind); });
    }
    ~TAttackers() {
        Stopping = true;
        for (std::thread& t : Threads)
            t.join();
    }
    TAttackers(const TAttackers&) = delete;
    TAttackers& operator=(const TAttackers&) = delete;

    std::atomic<long long> Connections{0};

private:
    bool SendAll(int fd, const std::string& text) {
        for (std::size_t sent = 0; sent < text.size() && !Stopping;) {
            const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
        }
        return !Stopping;
    }
    void Attack(int port, TAttackKind kind) {
        const std::string chunk(64 * 1024, 'a');
        while (!Stopping) {
            const int fd = ConnectTo(port);
            if (fd < 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            ++Connections;
            bool open = true;
            switch (kind) {
            case TAttackKind::HugeHeader:
                open = SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: ");
                for (int i = 0; open && i < 20 * 16; ++i)
                    open = SendAll(fd, chunk);
                break;
            case TAttackKind::HugeBody:
                open = SendAll(fd, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                   "200000000\r\n\r\n");
                for (int i = 0; open && i < 200 * 16; ++i)
                    open = SendAll(fd, chunk);
                break;
            case TAttackKind::SlowHeaders:
                open = SendAll(fd, "GET /metrics HTTP/1.1\r\n");
                while (open && !Stopping) {
                    for (int i = 0; i < 10 && !Stopping; ++i)
                        std::this_thread::sleep_for(100ms);
                    open = SendAll(fd, "X-Slow: 1\r\n");
                }
                break;
            case TAttackKind::IdleSockets:
                while (!Stopping) {
                    char byte;
                    if (recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
                        break; // closed by the server
                    std::this_thread::sleep_for(100ms);
                }
                break;
            }
            close(fd);
        }
    }

    std::atomic<bool> Stopping{false};
    std::vector<std::thread> Threads;
};

struct TAttackCase {
    const char* Name;
    TAttackKind Kind;
    int Sockets;
};

void PrintTo(const TAttackCase& c, std::ostream* out) {
    *out << c.Name;
}

class CtlMetricsAttacked : public CtlProgram, public ::testing::WithParamInterface<TAttackCase> {
protected:
    // hv5ctl with the arguments, under a cap on its address space, so that a
    // fault takes only it. The sanitizers reserve far more address space than
    // they use, so their builds run it without the cap, and the bound on its
    // resident memory is the check.
    TChildProcess CappedCtl(const std::vector<std::string>& args) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const std::string cap = ":";
#else
        const std::string cap = "ulimit -v 524288"; // 512 MB
#endif
        std::vector<std::string> all{"/bin/sh", "-c", cap + " && exec \"$0\" \"$@\"",
                                     HV5CTL_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
#if defined(__SANITIZE_ADDRESS__)
        // A small quarantine, so that what it keeps of freed memory does
        // not hide what the watch itself holds.
        return TChildProcess(
            all,
            {PortSetting(), "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=16"});
#else
        return TChildProcess(all, {PortSetting()});
#endif
    }
};

// While the endpoint is attacked, the readings come on time, a scrape is
// answered at once, the memory stays under 64 MB (a bound of 30 clients' 8 KiB
// heads and pages, far from the 20 MB each sends), and SIGTERM ends the
// watch within 5 s.
TEST_P(CtlMetricsAttacked, ReadingsOnTimeScrapeAnsweredSigtermObeyed) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and its (small, see CappedCtl)
    // quarantine of freed memory: 62 to 86 MB seen.
    constexpr long MaxResidentKb = 160 * 1024;
#else
    constexpr long MaxResidentKb = 64 * 1024;
#endif
    StartSim({"--temp", "31.5"});
    const int port = FreeLoopbackPort();
    TChildProcess watch =
        CappedCtl({"watch", "--interval", "0.5", "--metrics", "127.0.0.1:" + std::to_string(port)});
    ASSERT_NE(watch.ReadLine(), "") << watch.Errors();
    std::optional<TAttackers> attackers(std::in_place, port, GetParam().Kind, GetParam().Sockets);
    long maxResident = 0;
    std::string scrape;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(500ms);
        maxResident = std::max(maxResident, ResidentKb(watch.ProcessId()));
        if (i == 6) {
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(2);
            client.set_read_timeout(2);
            const auto response = client.Get("/metrics");
            scrape = response ? std::to_string(response->status) + "\n" + response->body
                              : "no answer: " + httplib::to_string(response.error());
        }
    }
    int readings = 0;
    while (watch.ReadLine(100ms) != "")
        ++readings;
    const auto stopAsked = std::chrono::steady_clock::now();
    const int exit = watch.Stop(SIGTERM, 5s);
    const auto stopTook = std::chrono::steady_clock::now() - stopAsked;
    const long long connections = attackers->Connections;
    attackers.reset();

    EXPECT_EQ(exit, 0) << watch.Errors();
    EXPECT_LT(stopTook, 5s);
    EXPECT_NE(scrape.find("hv5_up{port=\"COM1\",address=\"2\"} 1\n"), std::string::npos) << scrape;
    EXPECT_EQ(scrape.rfind("200\n", 0), 0u) << scrape;
    // A reading each 0.5 s, but for a few that a machine busy with the
    // attack delays past their slot.
    const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(stopAsked - start);
    EXPECT_GE(readings, static_cast<int>(window.count() / 500 * 7 / 10)) << window.count() << " ms";
    EXPECT_LT(maxResident, MaxResidentKb);
    EXPECT_GE(connections, GetParam().Sockets);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, CtlMetricsAttacked,
    ::testing::Values(TAttackCase{"HugeHeaders", TAttackKind::HugeHeader, 30},
                      TAttackCase{"HugeBodies", TAttackKind::HugeBody, 20},
                      TAttackCase{"SlowHeaders", TAttackKind::SlowHeaders, 40},
                      TAttackCase{"IdleSockets", TAttackKind::IdleSockets, 300}),
    [](const ::testing::TestParamInfo<TAttackCase>& info) { return info.param.Name; });

// A watch with a count ends on time while slow clients hold sockets open:
// its end waits for none of them.
TEST_F(CtlMetrics, CountEndsOnTimeWithSlowClients) {
    StartSim();
    const int port = FreeLoopbackPort();
    TChildProcess watch = Ctl({"watch", "--interval", "1", "--count", "6", "--metrics",
                               "127.0.0.1:" + std::to_string(port)});
    ASSERT_NE(watch.ReadLine(), "") << watch.Errors();
    const auto start = std::chrono::steady_clock::now();
    const TAttackers attackers(port, TAttackKind::SlowHeaders, 40);
    EXPECT_EQ(watch.Wait(10s), 0) << watch.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6500ms);
}

// What the endpoint answers to requests over its limits, and to the
// ordinary ones: the status line, and whether it closes the connection.
TEST_F(CtlMetrics, AnswersToRequestsOverTheLimits) {
    StartSim();
    const int port = FreeLoopbackPort();
    TChildProcess watch =
        Ctl({"watch", "--interval", "0.5", "--metrics", "127.0.0.1:" + std::to_string(port)});
    ASSERT_NE(watch.ReadLine(), "") << watch.Errors();
    struct TCase {
        const char* Name;
        std::string Request;
        const char* Status;
        bool Closes;
    };
    const TCase cases[] = {
        {"a scrape", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"a scrape with a query", "GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"Connection: close", "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK", true},
        {"another path", "GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
        {"another method", "DELETE /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         false},
        {"a header of 9000 bytes",
         "GET /metrics HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", true},
        {"a request line of 9000 bytes", "GET /" + std::string(9000, 'a'),
         "HTTP/1.1 414 URI Too Long", true},
        {"a body of 9000 bytes", "POST /metrics HTTP/1.1\r\nContent-Length: 9000\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", true},
        {"a chunked body", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 501 Not Implemented", true},
        {"no version", "GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"a head never ended", "GET /metrics HTTP/1.1\r\nX-Slow: 1\r\n",
         "HTTP/1.1 408 Request Timeout", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int fd = ConnectTo(port);
        ASSERT_GE(fd, 0);
        timeval wait{8, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ASSERT_EQ(send(fd, c.Request.data(), c.Request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.Request.size()));
        std::string answer;
        char buffer[4096];
        const auto start = std::chrono::steady_clock::now();
        // Until the end of the answer's head and its body (Content-Length).
        for (;;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
            const std::size_t head = answer.find("\r\n\r\n");
            const std::size_t length = answer.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos &&
                answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
                break;
        }
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.Status) << answer;
        EXPECT_EQ(answer.find("Connection: close\r\n") != std::string::npos, c.Closes) << answer;
        // A connection closed is closed at once; one kept takes a second request.
        const std::string again = "GET /metrics HTTP/1.1\r\n\r\n";
        send(fd, again.data(), again.size(), MSG_NOSIGNAL);
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        EXPECT_EQ(got > 0, !c.Closes) << std::string(buffer, got > 0 ? got : 0);
        close(fd);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
    }
    watch.Stop(SIGTERM);
}

// hv5_alarm: 0 for each rule watched from the start, 1 while raised, back to
// 0 when cleared; each address's rules under its labels, and a page that
// promtool takes.
TEST_F(CtlMetrics, AlarmGaugePerRuleFromTheStart) {
    const int port = FreeLoopbackPort();
    std::unique_ptr<Ctl::TPublisher> metrics = Ctl::StartMetrics(std::to_string(port));
    const auto page = [port] {
        httplib::Client client("127.0.0.1", port);
        const auto response = client.Get("/metrics");
        return response && response->status == 200 ? response->body : std::string();
    };
    const auto alarmLines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("hv5_alarm{", 0) == 0)
                lines.push_back(line);
        return lines;
    };
    EXPECT_EQ(page().find("hv5_alarm"), std::string::npos) << "no rules, no family";
    metrics->AlarmRules("COM1", 2, {"high", "lost"});
    metrics->AlarmRules("COM1", 3, {"band"});
    const std::string first = page();
    EXPECT_EQ(alarmLines(first),
              (std::vector<std::string>{R"(hv5_alarm{port="COM1",address="2",rule="high"} 0)",
                                        R"(hv5_alarm{port="COM1",address="2",rule="lost"} 0)",
                                        R"(hv5_alarm{port="COM1",address="3",rule="band"} 0)"}));
    Ctl::TPublishedAlarm alarm{"COM1",  2, "lost", true, 30, 30, "2027-01-03T05:00:00+01:00",
                               {"lost"}};
    metrics->Alarm(alarm);
    const std::string raised = page();
    EXPECT_EQ(alarmLines(raised),
              (std::vector<std::string>{R"(hv5_alarm{port="COM1",address="2",rule="high"} 0)",
                                        R"(hv5_alarm{port="COM1",address="2",rule="lost"} 1)",
                                        R"(hv5_alarm{port="COM1",address="3",rule="band"} 0)"}));
    alarm.Raised = false;
    alarm.RaisedRules.clear();
    metrics->Alarm(alarm);
    EXPECT_EQ(alarmLines(page()), alarmLines(first));

    const fs::path file = Dir / "page.txt";
    std::ofstream(file) << raised;
    TChildProcess check({"/bin/sh", "-c", "promtool check metrics < '" + file.string() + "'"});
    EXPECT_EQ(check.Wait(), 0) << check.Output() << check.Errors() << raised;
}

// A program's series: its segment (0 once the run is over), the seconds
// left only while known, and the set temperature as the program wrote it
// or the controller last gave it, whichever came last; a page promtool
// takes.
TEST_F(CtlMetrics, ProgramSegmentRemainingAndSetpoint) {
    const int port = FreeLoopbackPort();
    std::unique_ptr<Ctl::TPublisher> metrics = Ctl::StartMetrics(std::to_string(port));
    const auto page = [port] {
        httplib::Client client("127.0.0.1", port);
        const auto response = client.Get("/metrics");
        return response && response->status == 200 ? response->body : std::string();
    };
    // The samples of the page whose names start with one of the families.
    const auto samples = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            for (const char* family :
                 {"hv5_program_", "hv5_setpoint_celsius{", "# TYPE hv5_program"})
                if (line.rfind(family, 0) == 0)
                    lines.push_back(line);
        return lines;
    };
    metrics->State({500, true, true, 2});
    metrics->Reading({"COM1", 2, 1, "2027-01-03T05:00:00+01:00", 215, 0, {}});
    EXPECT_EQ(samples(page()),
              (std::vector<std::string>{R"(hv5_setpoint_celsius{port="COM1",address="2"} 50.0)"}))
        << "no program, no program series";

    Ctl::TPublishedProgram p;
    p.Port = "COM1";
    p.Address = 2;
    p.Name = "Utwardzanie 120";
    p.File = "cure.toml";
    p.Segment = 1;
    p.Segments = 3;
    p.Kind = "ramp";
    p.Phase = "running";
    p.ElapsedS = 60;
    p.RemainingS = 13140.04;
    p.SetpointTenths = 211;
    metrics->Program(p);
    const std::string running = page();
    EXPECT_EQ(
        samples(running),
        (std::vector<std::string>{
            R"(hv5_setpoint_celsius{port="COM1",address="2"} 21.1)",
            "# TYPE hv5_program_segment gauge", R"(hv5_program_segment{port="COM1",address="2"} 1)",
            "# TYPE hv5_program_remaining_seconds gauge",
            R"(hv5_program_remaining_seconds{port="COM1",address="2"} 13140)"}));

    // A wait: the end is not known; the controller's own set temperature
    // read after the program's write is what holds, also when the program
    // hands on its last write again.
    p.Segment = 2;
    p.Kind = "wait";
    p.Phase = "waiting";
    p.RemainingS.reset();
    metrics->Program(p);
    metrics->State({1200, true, true, 2});
    metrics->Program(p);
    EXPECT_EQ(samples(page()),
              (std::vector<std::string>{R"(hv5_setpoint_celsius{port="COM1",address="2"} 120.0)",
                                        "# TYPE hv5_program_segment gauge",
                                        R"(hv5_program_segment{port="COM1",address="2"} 2)"}));

    p.Phase = "ended";
    p.Segment = 3;
    metrics->Program(p);
    EXPECT_EQ(samples(page()),
              (std::vector<std::string>{R"(hv5_setpoint_celsius{port="COM1",address="2"} 120.0)",
                                        "# TYPE hv5_program_segment gauge",
                                        R"(hv5_program_segment{port="COM1",address="2"} 0)"}));

    const fs::path file = Dir / "page.txt";
    std::ofstream(file) << running;
    TChildProcess check({"/bin/sh", "-c", "promtool check metrics < '" + file.string() + "'"});
    EXPECT_EQ(check.Wait(), 0) << check.Output() << check.Errors() << running;
}

// The shipped alerting rules, their numbers edited as a site does (high at
// 25 °C, for 2 s), evaluated by Prometheus on the watch's metrics, and
// Alertmanager delivering the firing alert to a webhook, then the resolved
// one once the oven is back below; the watch's own hv5_alarm follows.
TEST_F(CtlMetrics, AlertmanagerDeliversTheFiringAndTheResolvedAlert) {
    // The webhook receiver: Alertmanager's notifications as they come.
    std::mutex lock;
    std::vector<nlohmann::json> notes;
    httplib::Server hook;
    hook.Post("/hook", [&](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard<std::mutex> held(lock);
        notes.push_back(nlohmann::json::parse(request.body));
        response.status = 200;
    });
    const int hookPort = hook.bind_to_any_port("127.0.0.1");
    std::thread hookThread([&hook] { hook.listen_after_bind(); });
    const auto noted = [&](const std::string& status, std::chrono::seconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard<std::mutex> held(lock);
                for (const nlohmann::json& note : notes)
                    for (const nlohmann::json& alert : note.at("alerts"))
                        if (alert.at("labels").at("alertname") == "HV5TemperatureHigh" &&
                            alert.at("status") == status && alert.at("labels").at("rule") == "high")
                            return true;
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };

    const int amPort = FreeLoopbackPort();
    std::ofstream(Dir / "alertmanager.yml")
        << "route:\n  receiver: hook\n  group_wait: 1s\n  group_interval: 1s\n"
        << "  repeat_interval: 1h\nreceivers:\n  - name: hook\n    webhook_configs:\n"
        << "      - url: http://127.0.0.1:" << hookPort << "/hook\n        send_resolved: true\n";
    TChildProcess alertmanager(
        {"/usr/bin/prometheus-alertmanager", "--config.file=" + (Dir / "alertmanager.yml").string(),
         "--storage.path=" + (Dir / "am").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(amPort), "--cluster.listen-address="});

    std::ifstream shipped(HV5_ALERTS);
    std::string rules{std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()};
    ASSERT_NE(rules.find("hv5_temperature_celsius > 300"), std::string::npos);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"> 300", "> 25"}, {"for: 1m", "for: 2s"}})
        for (std::size_t at = rules.find(from); at != std::string::npos;
             at = rules.find(from, at + to.size()))
            rules.replace(at, from.size(), to);
    std::ofstream(Dir / "hv5-alerts.yml") << rules;

    StartSim({"--temp", "30"});
    const int port = FreeLoopbackPort();
    TChildProcess watch =
        Ctl({"watch", "--interval", "0.5", "--metrics", "127.0.0.1:" + std::to_string(port),
             "--alarm-high", "25", "--alarm-delay", "2"});
    ASSERT_NE(watch.ReadLine(), "") << watch.Errors();
    TPrometheus prometheus(Dir, port,
                           "rule_files:\n  - " + (Dir / "hv5-alerts.yml").string() +
                               "\nalerting:\n  alertmanagers:\n    - static_configs:\n"
                               "        - targets: ['127.0.0.1:" +
                               std::to_string(amPort) + "']\n");
    const std::string alarm = "hv5_alarm{address=\"2\",port=\"COM1\",rule=\"high\"}";
    EXPECT_TRUE(prometheus.Becomes(alarm, 1.0, 30s)) << watch.Errors();
    // The rule's for, the evaluation and Alertmanager's group wait: seconds.
    EXPECT_TRUE(noted("firing", 40s)) << alertmanager.Errors();

    StopSim();
    StartSim({"--temp", "20"});
    EXPECT_TRUE(prometheus.Becomes(alarm, 0.0, 30s)) << watch.Errors();
    EXPECT_TRUE(noted("resolved", 60s)) << alertmanager.Errors();
    watch.Stop(SIGTERM);
    alertmanager.Stop(SIGTERM);
    hook.stop();
    hookThread.join();
}

} // namespace
