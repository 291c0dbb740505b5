// SPDX-License-Identifier: GPL-3.0-or-later
// How soon an alarm is told. hv5ctl watch with --alarm-high, --mqtt and
// --on-alarm against the simulated controller on its paced 1200-baud line
// (hv5sim's server in this process, on a pseudo-terminal), whose
// temperature follows a schedule: below the limit, above it for longer than
// the delay, below again, CYCLES times. Debian's mosquitto runs on a
// loopback port with mosquitto_sub on the alarm topic, and the command
// writes the time its first line runs (`date`).
//
// Each raise and each clear is timed from the controller's reply that made
// it, at the reply's last byte on the line, to the message at the subscriber
// and to the command's start. Within a cycle no two readings have the same
// temperature, so the value an alarm carries names its reply. Each run is
// made without and with --fast (without it, the link waits its full Delay of
// 300 ms for every reply). Fails when any change is told 1 s or more after
// its reading, or is missed or told twice.
//
//     build/default/bench/hv5bench_alarm [CYCLES=8] [INTERVAL=1] [DELAY=3]
#include "sim/controller.h"
#include "sim/server.h"
#include "tests/support/childprocess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double HighLimitC = 40;
constexpr double GoalS = 1.0;
// A reply of a register (address, function, count, two bytes, CRC) on the
// line: 7 characters of 11 bits (8E1) at 1200 baud.
constexpr double ReplyOnLineS = 7 * 11 / 1200.0;
const std::string Prefix = "hv5/bench";

// Seconds since the epoch on the wall clock, which `date` and mosquitto_sub
// read too.
double WallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The temperature schedule: each cycle low for LowS, then high for the
// rest. Within a cycle the temperature climbs by a tenth a hundredth of the
// cycle, so that readings an interval apart never share a value.
struct TSchedule {
    double LowS = 0;
    double CycleS = 0;
    double At(double seconds) const {
        const double phase = std::fmod(seconds, CycleS);
        const double climb = std::floor(100 * phase / CycleS) / 10;
        return (phase < LowS ? 20.0 : 50.0) + climb;
    }
};

// The temperature replies the controller sent, each at its last byte on
// the line; filled on the server's thread.
class TReplies {
public:
    void Trace(bool incoming, std::span<const std::uint8_t> frame) {
        const std::lock_guard<std::mutex> guard(Lock);
        if (incoming) {
            LastRegister = frame.size() >= 4 && frame[1] == 3
                               ? std::optional<int>(frame[2] << 8 | frame[3])
                               : std::nullopt;
            return;
        }
        if (LastRegister != 0 || frame.size() < 5 || frame[1] != 3 || frame[2] != 2)
            return;
        const auto tenths = static_cast<std::int16_t>(frame[3] << 8 | frame[4]);
        Sent.push_back({WallNow() + ReplyOnLineS, tenths});
    }
    // The time of the latest reply of that temperature before the moment.
    std::optional<double> LatestBefore(int tenths, double moment) const {
        const std::lock_guard<std::mutex> guard(Lock);
        for (auto reply = Sent.rbegin(); reply != Sent.rend(); ++reply)
            if (reply->Tenths == tenths && reply->At <= moment)
                return reply->At;
        return std::nullopt;
    }
    std::size_t Count() const {
        const std::lock_guard<std::mutex> guard(Lock);
        return Sent.size();
    }

private:
    struct TReply {
        double At;
        int Tenths;
    };
    mutable std::mutex Lock;
    std::optional<int> LastRegister;
    std::vector<TReply> Sent;
};

// One change as told: when, raised or cleared, and the alarm's value.
struct TTold {
    double At = 0;
    std::string State;
    int Tenths = 0;
};

struct TRun {
    std::vector<TTold> Mqtt;
    std::vector<TTold> Command;
    std::string Errors; // the watch's standard error
};

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// mosquitto_sub on the alarm topic, ready once it has the retained marker.
std::unique_ptr<TChildProcess> Subscribe(int port) {
    const std::string p = std::to_string(port);
    TChildProcess marker({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", p, "-q", "1", "-r",
                          "-t", Prefix + "/ready", "-m", "yes"});
    if (marker.Wait() != 0)
        throw std::runtime_error("mosquitto_pub: " + marker.Errors());
    auto sub = std::make_unique<TChildProcess>(std::vector<std::string>{
        "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", p, "-q", "2", "-t", Prefix + "/ready",
        "-t", Prefix + "/2/alarm", "-F", "%U %r %t %p"});
    for (std::string line; line.find(" 1 " + Prefix + "/ready yes") == std::string::npos;) {
        line = sub->ReadLine(5s);
        if (line.empty())
            throw std::runtime_error("mosquitto_sub saw no marker: " + sub->Errors());
    }
    return sub;
}

TRun Measure(const std::string& device, int port, const fs::path& dir, bool fast, long long count,
             double interval, double delay) {
    const fs::path record = dir / (fast ? "calls-fast.txt" : "calls.txt");
    const fs::path script = dir / "record.sh";
    std::ofstream(script) << "echo \"$(date +%s.%N) $HV5_ALARM_STATE $HV5_ALARM_VALUE\" >> "
                          << Quoted(record) << "\n";
    std::unique_ptr<TChildProcess> sub = Subscribe(port);
    char number[32];
    std::vector<std::string> args{HV5CTL_PATH};
    if (fast)
        args.emplace_back("--fast");
    std::snprintf(number, sizeof number, "%g", interval);
    for (const std::string& arg : {std::string("watch"), std::string("--interval"),
                                   std::string(number), std::string("--count")})
        args.push_back(arg);
    args.push_back(std::to_string(count));
    std::snprintf(number, sizeof number, "%g", delay);
    for (const std::string& arg :
         {std::string("--alarm-high"), std::to_string(static_cast<int>(HighLimitC)),
          std::string("--alarm-delay"), std::string(number), std::string("--mqtt"),
          "mqtt://127.0.0.1:" + std::to_string(port), std::string("--mqtt-prefix"), Prefix,
          std::string("--on-alarm"), "/bin/sh " + Quoted(script)})
        args.push_back(arg);
    TChildProcess watch(args, {"HV5_COM1=" + device});
    const int code = watch.Wait(std::chrono::milliseconds(
        static_cast<long long>((static_cast<double>(count) * interval + 60) * 1000)));
    TRun run;
    run.Errors = watch.Errors();
    if (code != 0)
        throw std::runtime_error("hv5ctl watch: exit " + std::to_string(code) + ": " + run.Errors);
    std::this_thread::sleep_for(500ms); // the last message on its way to the subscriber
    sub->Signal(SIGTERM);
    sub->Wait();
    std::istringstream lines(sub->Output());
    const std::string topic = Prefix + "/2/alarm";
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        TTold told;
        std::string at, retained, name;
        fields >> at >> retained >> name;
        // What the broker kept from an earlier run is no change of this one.
        if (name != topic || retained != "0")
            continue;
        std::string text;
        std::getline(fields, text);
        const nlohmann::json payload = nlohmann::json::parse(text);
        if (payload.at("rule").is_null())
            continue; // the start's "nothing raised"
        told.At = std::stod(at);
        told.State = payload.at("state").get<std::string>();
        told.Tenths = static_cast<int>(std::lround(payload.at("value").get<double>() * 10));
        run.Mqtt.push_back(told);
    }
    std::ifstream calls(record);
    for (TTold told; calls >> told.At >> told.State;) {
        double value = 0;
        calls >> value;
        told.Tenths = static_cast<int>(std::lround(value * 10));
        run.Command.push_back(told);
    }
    return run;
}

struct TFigures {
    std::size_t Count = 0;
    double MinMs = 0, MedianMs = 0, MaxMs = 0;
};

TFigures Figures(std::vector<double> ms) {
    TFigures f;
    f.Count = ms.size();
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.MinMs = ms.front();
    f.MaxMs = ms.back();
    const std::size_t half = ms.size() / 2;
    f.MedianMs = ms.size() % 2 != 0 ? ms[half] : (ms[half - 1] + ms[half]) / 2;
    return f;
}

std::string FirstLineOf(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return line.substr(line.find(':') + 2);
    return "?";
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The latencies of one way of telling, by state; false when one is missing
// or goes over the goal.
bool Report(const char* mode, const char* way, const std::vector<TTold>& told,
            const TReplies& replies, int expectedRaises) {
    bool ok = true;
    std::map<std::string, std::vector<double>> ms;
    for (const TTold& t : told) {
        const std::optional<double> reply = replies.LatestBefore(t.Tenths, t.At);
        if (!reply) {
            std::printf("  %s %s %s at %.1f C: no reply of that temperature before it\n", mode, way,
                        t.State.c_str(), t.Tenths / 10.0);
            ok = false;
            continue;
        }
        ms[t.State].push_back((t.At - *reply) * 1000);
    }
    for (const char* state : {"raised", "cleared"}) {
        const TFigures f = Figures(ms[state]);
        std::printf("  %-9s %-7s %-8s %2zu   min %6.1f ms   median %6.1f ms   max %6.1f ms\n", mode,
                    way, state, f.Count, f.MinMs, f.MedianMs, f.MaxMs);
        ok = ok && static_cast<int>(f.Count) == expectedRaises && f.MaxMs < GoalS * 1000;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 8;
    const double interval = argc > 2 ? std::atof(argv[2]) : 1;
    const double delay = argc > 3 ? std::atof(argv[3]) : 3;
    if (cycles < 1 || interval < 0.5 || delay < 0) {
        std::fprintf(stderr, "usage: hv5bench_alarm [CYCLES>=1] [INTERVAL>=0.5] [DELAY>=0]\n");
        return 2;
    }
    // Low for three readings and a half, high for the delay and three more:
    // each high spell is raised, each low one clears it.
    TSchedule schedule;
    schedule.LowS = 3.5 * interval;
    schedule.CycleS = schedule.LowS + delay + 3.5 * interval;
    // The run ends in the middle of the low spell after the last high one.
    const auto count = static_cast<long long>(
        std::floor((cycles * schedule.CycleS + schedule.LowS / 2) / interval));

    char pattern[] = "/tmp/hv5benchalarm.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    int status = 1;
    try {
        const int port = FreeLoopbackPort();
        std::ofstream(dir / "mosquitto.conf")
            << "listener " << port << " 127.0.0.1\nallow_anonymous true\nuser root\n";
        TChildProcess broker({"/usr/sbin/mosquitto", "-c", (dir / "mosquitto.conf").string()});
        for (int i = 0; i < 100 && !Accepts(port); ++i)
            std::this_thread::sleep_for(50ms);
        if (!Accepts(port))
            throw std::runtime_error("mosquitto did not start: " + broker.Errors());

        std::printf("machine: %s, %u cores, load %s\n",
                    FirstLineOf("/proc/cpuinfo", "model name").c_str(),
                    std::thread::hardware_concurrency(), LoadAverage().c_str());
        std::printf("watch --interval %g, --alarm-high %g --alarm-delay %g; temperature %.1f s "
                    "below the limit, %.1f s above, %d cycles, %lld readings a run\n",
                    interval, HighLimitC, delay, schedule.LowS, schedule.CycleS - schedule.LowS,
                    cycles, count);
        bool ok = true;
        for (const bool fast : {false, true}) {
            TReplies replies;
            Sim::TControllerOptions options;
            options.Profile = [schedule](double seconds) { return schedule.At(seconds); };
            Sim::THv5Controller controller(options);
            Sim::TServerOptions serverOptions;
            serverOptions.Trace = [&replies](bool incoming, std::span<const std::uint8_t> frame) {
                replies.Trace(incoming, frame);
            };
            Sim::TSimServer server(controller, serverOptions);
            // COM1 leads to this pseudo-terminal and nowhere else.
            if (server.SlavePath().rfind("/dev/pts/", 0) != 0)
                throw std::runtime_error("not a pseudo-terminal: " + server.SlavePath());
            server.Start();
            const TRun run = Measure(server.SlavePath(), port, dir, fast, count, interval, delay);
            server.Stop();
            const char* mode = fast ? "--fast" : "(plain)";
            std::printf("%s: %zu readings; from the reply to:\n", mode, replies.Count());
            ok = Report(mode, "mqtt", run.Mqtt, replies, cycles) && ok;
            ok = Report(mode, "command", run.Command, replies, cycles) && ok;
            if (run.Errors.find("alarms raised: address 2 high " + std::to_string(cycles) +
                                " times") == std::string::npos) {
                std::printf("  the watch's summary is not %d raises:\n%s", cycles,
                            run.Errors.c_str());
                ok = false;
            }
        }
        std::printf("load %s at the end\n", LoadAverage().c_str());
        std::printf(ok ? "every change told within %.0f s of its reading\n"
                       : "OVER: a change missed, told twice or %.0f s or more after its reading\n",
                    GoalS);
        broker.Stop(SIGTERM);
        status = ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hv5bench_alarm: %s\n", error.what());
    }
    fs::remove_all(dir);
    return status;
}
