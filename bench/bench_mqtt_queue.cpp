// SPDX-License-Identifier: GPL-3.0-or-later
// watch --mqtt after an outage: 10,000 readings (two messages each, the
// temperature and the state) queued while no broker listens, then Debian's
// mosquitto started on that port, and the time until the last of them is
// acknowledged. Fails when any is left unsent or it takes 10 s or more.
// Run by hand:
//   build/default/bench/hv5bench_mqtt_queue [READINGS]
#include "ctl/mqtt.h"
#include "tests/support/netpeers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

pid_t StartBroker(const std::filesystem::path& dir, int port) {
    const std::string config = (dir / "mosquitto.conf").string();
    std::ofstream(config) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                          << "user root\nmax_queued_messages 0\n";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", config.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    const long long readings = argc > 1 ? std::atoll(argv[1]) : 10000;
    const long long messages = 2 * readings;
    constexpr double BudgetS = 10.0;
    char pattern[] = "/tmp/hv5benchmqtt.XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const int port = FreeLoopbackPort();

    Ctl::TMqttOptions options;
    options.Url = "mqtt://127.0.0.1:" + std::to_string(port);
    options.Prefix = "hv5/bench";
    options.Queue = messages + 10;
    auto publisher = Ctl::StartMqtt(options, {2});
    for (long long i = 0; i < readings; ++i) {
        Ctl::TPublishedReading reading;
        reading.Port = "COM1";
        reading.Address = 2;
        reading.Sequence = i + 1;
        reading.Time = "2026-12-25T00:00:00+00:00";
        reading.Tenths = 215;
        publisher->Reading(reading);
    }
    std::ostringstream quiet;
    publisher->Report(quiet);

    const auto start = std::chrono::steady_clock::now();
    const pid_t broker = StartBroker(dir, port);
    // The connection comes from a report after the broker is up; Finish
    // then waits until the queue is empty and everything acknowledged.
    std::ostringstream said;
    while (said.str().find("is back") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        publisher->Report(said);
    }
    std::ostringstream unsent;
    publisher->Finish(unsent, 60000);
    std::cerr << unsent.str();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    publisher.reset();
    kill(broker, SIGTERM);
    waitpid(broker, nullptr, 0);
    std::filesystem::remove_all(dir);
    // One more: the status "offline" that Finish queues behind them.
    std::printf("%lld queued readings (%lld messages) delivered %.2f s after the broker was "
                "started (allowed: under %.0f s)\n",
                readings, messages + 1, seconds, BudgetS);
    if (!unsent.str().empty() || seconds >= BudgetS) {
        std::printf("not all delivered in time\n");
        return 1;
    }
    return 0;
}
