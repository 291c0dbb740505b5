// SPDX-License-Identifier: GPL-3.0-or-later
// watch --metrics as a program: hv5ctl against hv5sim on a pseudo-terminal,
// scraped every second by Debian's prometheus server, which each test starts
// on a free loopback port and asks through its HTTP API.
#include "tests/ctl/programtest.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

int FreeLoopbackPort() {
    const TListeningSocket socket;
    return socket.Port;
}

// prometheus scraping 127.0.0.1:target every second, its data in dir.
class TPrometheus {
public:
    TPrometheus(const fs::path& dir, int target) : Port(FreeLoopbackPort()) {
        const fs::path config = dir / "prometheus.yml";
        std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                              << "scrape_configs:\n  - job_name: hv5\n    static_configs:\n"
                              << "      - targets: ['127.0.0.1:" << target << "']\n";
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
    for (const char* bad : {"host:", "127.0.0.1:0", "127.0.0.1:70000", "[::1]", "x:1y"}) {
        EXPECT_EQ(RunCtl({"watch", "--count", "1", "--metrics", bad}, nullptr, &err), 2) << bad;
        EXPECT_NE(err.find("--metrics wants"), std::string::npos) << bad << ": " << err;
    }
}

} // namespace
