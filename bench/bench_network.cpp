// SPDX-License-Identifier: GPL-3.0-or-later
// What a read costs over tcp:// through ser2net against the same read on the
// pseudo-terminal itself, in the fast wait mode, with the simulated
// controller on its paced 1200-baud line: the request has its time on the
// wire, and the reply's bytes come one character time apart, so that the
// fast wait ends with the reply's last byte and sees whatever the network
// adds to it. Prints both medians and their ratio; exits non-zero when the
// network read costs more than 1.2 times the other.
#include "link/tmodbus.h"
#include "sim/controller.h"
#include "sim/server.h"
#include "tests/support/netpeers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <vector>

namespace {

constexpr int Transactions = 50;
constexpr double RatioLimit = 1.2;

// The median of Transactions reads on the port, in ms.
double MedianReadMs(const std::string& port) {
    TModBus link(DeferOpen);
    link.WaitMode = TWaitMode::Fast;
    link.ChangePort(port);
    std::vector<double> ms;
    for (int i = 0; i < Transactions; ++i) {
        std::uint16_t value = 0;
        const auto start = std::chrono::steady_clock::now();
        if (link.ReadRegister(RegTemperature, value, link.Address) != MbOk)
            throw std::runtime_error("a read failed on " + port);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

int Run() {
    Sim::THv5Controller controller;
    Sim::TSimServer line(controller);
    line.Start();
    const double direct = MedianReadMs(line.SlavePath());
    char dirName[] = "/tmp/hv5bench.XXXXXX";
    if (!mkdtemp(dirName))
        throw std::runtime_error("no scratch folder");
    const std::filesystem::path dir = dirName;
    double network = 0;
    {
        TSer2Net server(dir, line.SlavePath());
        network = MedianReadMs("tcp://127.0.0.1:" + std::to_string(server.RawPort()));
    }
    std::filesystem::remove_all(dir);
    const double ratio = network / direct;
    std::printf("fast read, median of %d: pty %.2f ms, tcp:// through ser2net %.2f ms, "
                "ratio %.3f (limit %.1f)\n",
                Transactions, direct, network, ratio, RatioLimit);
    return ratio <= RatioLimit ? 0 : 1;
}

} // namespace

int main() {
    try {
        return Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hv5bench_network: %s\n", e.what());
        return 2;
    }
}
