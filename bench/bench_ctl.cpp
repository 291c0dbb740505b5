// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl params (34 transactions) with --fast, side by side with libmodbus
// doing the same 34 transactions, against the simulated controller's paced
// 1200-baud line (the server hv5sim runs, on a fresh pseudo-terminal for each
// run). Also the fixed wait, for scale. Fails when --fast takes longer than
// libmodbus plus 34 silences of 32 ms plus 5 ms a transaction, or with more
// than twice libmodbus's context switches (this process's, getrusage).
// With "scan": hv5ctl scan over 1 to 247 with one controller (at 247), and
// libmodbus doing the same with its response time-out (the wait for the
// first byte) at scan's first-byte limit; fails above half of 247 Delays.
//
// With "round": hv5ctl watch over N controllers on one hv5sim line without
// pacing, in fast mode: the cost of a round, from each reading's time stamp
// (the watch's wall clock), against N times one bare fast read of the link;
// fails above N reads plus 5 %.
//
//     build/default/bench/hv5bench_ctl [ROUNDS]
//     build/default/bench/hv5bench_ctl scan
// With "bus": the same watch on hv5sim's paced line, against libmodbus
// reading the same N controllers in turn; fails above 1.25 times libmodbus.
//
//     build/default/bench/hv5bench_ctl round [N=10] [ROUNDS=10]
//     build/default/bench/hv5bench_ctl bus [N=10] [ROUNDS=5]
#include "ctl/ctl.h"
#include "link/tmodbus.h"
#include "sim/controller.h"
#include "sim/server.h"

#include <modbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Transactions = 34;
constexpr double SilenceMs = 32.0; // 3.5 characters at 1200 baud
constexpr double SlackMs = 5.0;    // allowed per transaction

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// This process's context switches so far, voluntary and not.
long Switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

long LastSwitches = 0; // of the latest measurement

// A fresh controller on a fresh pseudo-terminal for each measurement.
struct TLine {
    Sim::THv5Controller Controller;
    Sim::TSimServer Server{Controller};
    explicit TLine(Sim::TControllerOptions options = {}) : Controller(std::move(options)) {
        Server.Start();
    }
};

Sim::TControllerOptions At247() {
    Sim::TControllerOptions options;
    options.Address = 247;
    return options;
}

// The 17 EEPROM reads of params, each a pointer write and a data read.
double Libmodbus() {
    TLine line;
    modbus_t* ctx = modbus_new_rtu(line.Server.SlavePath().c_str(), 1200, 'E', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 2) != 0 ||
        modbus_set_response_timeout(ctx, 0, 300'000) != 0 || modbus_connect(ctx) != 0)
        throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
    const long switches = Switches();
    const auto start = Clock::now();
    for (int cell = 0; cell < 17; ++cell) {
        const int address = cell < 16 ? cell : 32;
        std::uint16_t value = 0;
        if (modbus_write_register(ctx, 100, address) != 1 ||
            modbus_read_registers(ctx, 101, 1, &value) != 1)
            throw std::runtime_error(std::string("libmodbus transaction: ") +
                                     modbus_strerror(errno));
    }
    const double took = Seconds(Clock::now() - start);
    LastSwitches = Switches() - switches;
    modbus_close(ctx);
    modbus_free(ctx);
    return took;
}

// hv5ctl scan 1-247 and libmodbus's equivalent, with the controller at 247.
int Scan() {
    constexpr double DelayMs = 300.0;
    double lib = 0;
    {
        TLine line(At247());
        modbus_t* ctx = modbus_new_rtu(line.Server.SlavePath().c_str(), 1200, 'E', 8, 1);
        // Scan's first-byte limit at 1200 baud and the default turnaround.
        if (!ctx || modbus_set_response_timeout(ctx, 0, 143'000) != 0 || modbus_connect(ctx) != 0)
            throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
        int found = 0;
        const auto start = Clock::now();
        for (int address = 1; address <= 247; ++address) {
            std::uint16_t value = 0;
            modbus_set_slave(ctx, address);
            found += modbus_read_registers(ctx, 0, 1, &value) == 1;
        }
        lib = Seconds(Clock::now() - start);
        modbus_close(ctx);
        modbus_free(ctx);
        std::printf("libmodbus: 247 addresses in %.3f s, %d found\n", lib, found);
    }
    TLine line(At247());
    std::ostringstream out;
    std::ostringstream err;
    Ctl::TCtlIo io{out, err, false, {}};
    const auto start = Clock::now();
    const int code = Ctl::RunCtl({"-p", line.Server.SlavePath(), "scan"}, io);
    const double took = Seconds(Clock::now() - start);
    const double budget = 0.5 * 247 * DelayMs / 1000;
    std::printf("hv5ctl scan: 247 addresses in %.3f s (%.1f ms each), exit %d: %s"
                "budget %.3f s (half of 247 Delays)\n",
                took, took * 1000 / 247, code, out.str().c_str(), budget);
    return code == 0 && took <= budget ? 0 : 1;
}

double Hv5ctl(bool fast) {
    TLine line;
    std::ostringstream out;
    std::ostringstream err;
    Ctl::TCtlIo io{out, err, false, {}};
    std::vector<std::string> args = {"-p", line.Server.SlavePath(), "params"};
    if (fast)
        args.insert(args.begin(), "--fast");
    const long switches = Switches();
    const auto start = Clock::now();
    const int code = Ctl::RunCtl(args, io);
    const double took = Seconds(Clock::now() - start);
    LastSwitches = Switches() - switches;
    if (code != 0)
        throw std::runtime_error("hv5ctl params: exit " + std::to_string(code) + ": " + err.str());
    return took;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// N controllers at 1 to N on one line: unpaced, answering at once, or
// paced as a 1200-baud line.
struct TBus {
    std::vector<std::unique_ptr<Sim::THv5Controller>> Controllers;
    std::unique_ptr<Sim::TSimServer> Server;
    explicit TBus(int n, bool paced = false) {
        std::vector<Sim::THv5Controller*> line;
        for (int address = 1; address <= n; ++address) {
            Sim::TControllerOptions options;
            options.Address = static_cast<std::uint8_t>(address);
            options.FixedTemperature = 20 + address;
            Controllers.push_back(std::make_unique<Sim::THv5Controller>(options));
            line.push_back(Controllers.back().get());
        }
        Sim::TServerOptions serverOptions;
        if (!paced) {
            serverOptions.Paced = false;
            serverOptions.Processing = std::chrono::milliseconds(0);
        }
        Server = std::make_unique<Sim::TSimServer>(line, serverOptions);
        Server->Start();
    }
};

// The median time of a fast read of register 0, back to back, in ms.
double OneRead(const std::string& port, int reads) {
    TModBus link(DeferOpen);
    link.ChangePort(port);
    link.WaitMode = TWaitMode::Fast;
    link.Address = 1;
    std::vector<double> took;
    for (int n = 0; n <= reads; ++n) {
        std::uint16_t value = 0;
        const auto start = Clock::now();
        if (link.ReadRegister(0, value, link.Address) != MbOk)
            throw std::runtime_error("a bare read failed");
        if (n > 0) // the first has no silence to keep before it
            took.push_back(Seconds(Clock::now() - start) * 1000);
    }
    return Median(took);
}

// A round's cost from the time stamps of its n readings: from the first
// reading to the last, the first one's own cost taken as the mean of the
// others'. Median of the rounds, in ms.
double RoundCost(const std::vector<Clock::time_point>& stamps, int n) {
    std::vector<double> costs;
    for (std::size_t first = 0; first + static_cast<std::size_t>(n) <= stamps.size();
         first += static_cast<std::size_t>(n))
        costs.push_back(Seconds(stamps[first + static_cast<std::size_t>(n) - 1] - stamps[first]) *
                        1000 * n / (n - 1));
    return Median(costs);
}

// hv5ctl --fast watch over controllers 1 to n on port, rounds rounds every
// intervalS seconds, its logs in a scratch folder: the time stamp of each
// reading, in order. Throws when the watch fails or misses a reading.
std::vector<Clock::time_point> WatchStamps(const std::string& port, int n, int rounds,
                                           double intervalS) {
    char scratch[] = "/tmp/hv5benchround.XXXXXX";
    if (::mkdtemp(scratch) == nullptr)
        throw std::runtime_error("no scratch folder");
    std::vector<Clock::time_point> stamps;
    std::ostringstream out;
    std::ostringstream err;
    Ctl::TCtlIo io{out, err, false, [&stamps] {
                       stamps.push_back(Clock::now());
                       return std::chrono::system_clock::now();
                   }};
    const int code =
        Ctl::RunCtl({"--fast", "-p", port, "watch", "-a", "1-" + std::to_string(n), "--interval",
                     std::to_string(intervalS), "--count", std::to_string(rounds), "--log",
                     std::string(scratch) + "/t{address}.log"},
                    io);
    std::filesystem::remove_all(scratch);
    if (code != 0 || stamps.size() != static_cast<std::size_t>(n * rounds))
        throw std::runtime_error("hv5ctl watch: exit " + std::to_string(code) + ": " + err.str());
    return stamps;
}

// The watch's rounds over n controllers on one unpaced line, costed as
// RoundCost does, against n bare fast reads. Prints the ratio; fails above
// 1.05.
int Round(int n, int rounds) {
    if (n < 2)
        throw std::runtime_error("a round wants 2 controllers or more");
    const TBus bus(n);
    const std::string port = bus.Server->SlavePath();
    const double read = OneRead(port, 50);
    const double intervalS = std::max(0.5, std::ceil(n * read * 1.2 / 100) / 10);
    const double round = RoundCost(WatchStamps(port, n, rounds, intervalS), n);
    const double ratio = round / (n * read);
    std::printf("one fast read (median of 50): %.2f ms; a watch round of %d controllers (median "
                "of %d): %.2f ms, %.2f ms a reading\n",
                read, n, rounds, round, round / n);
    std::printf("round / (%d x one read) = %.3f (allowed: 1.050)\n", n, ratio);
    return ratio <= 1.05 ? 0 : 1;
}

// hv5ctl watch over n controllers on one paced line in fast mode, against
// libmodbus reading the same register of the same n controllers in turn:
// both rounds costed from their readings' time stamps. Prints the ratio;
// fails above 1.25 (the silence before each request, 32 ms of a reading's
// 158 ms, which libmodbus does not keep, and 5 ms a reading).
int PacedRound(int n, int rounds) {
    if (n < 2)
        throw std::runtime_error("a round wants 2 controllers or more");
    double lib = 0;
    {
        const TBus bus(n, true);
        modbus_t* ctx = modbus_new_rtu(bus.Server->SlavePath().c_str(), 1200, 'E', 8, 1);
        if (!ctx || modbus_set_response_timeout(ctx, 0, 300'000) != 0 || modbus_connect(ctx) != 0)
            throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
        std::vector<Clock::time_point> stamps;
        for (int r = 0; r < rounds; ++r)
            for (int address = 1; address <= n; ++address) {
                std::uint16_t value = 0;
                modbus_set_slave(ctx, address);
                if (modbus_read_registers(ctx, RegTemperature, 1, &value) != 1)
                    throw std::runtime_error(std::string("libmodbus read: ") +
                                             modbus_strerror(errno));
                stamps.push_back(Clock::now());
            }
        modbus_close(ctx);
        modbus_free(ctx);
        lib = RoundCost(stamps, n);
    }
    const TBus bus(n, true);
    const double intervalS = std::ceil(n * 0.2 * 1.2 * 10) / 10;
    const double ours = RoundCost(WatchStamps(bus.Server->SlavePath(), n, rounds, intervalS), n);
    const double ratio = ours / lib;
    std::printf("a round of %d controllers on the paced line (median of %d): libmodbus %.1f ms "
                "(%.1f ms a reading), hv5ctl --fast watch %.1f ms (%.1f ms a reading), ratio %.3f "
                "(allowed: 1.250)\n",
                n, rounds, lib, lib / n, ours, ours / n, ratio);
    return ratio <= 1.25 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "bus") {
        try {
            return PacedRound(argc > 2 ? std::atoi(argv[2]) : 10,
                              argc > 3 ? std::atoi(argv[3]) : 5);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    if (argc > 1 && std::string(argv[1]) == "round") {
        try {
            return Round(argc > 2 ? std::atoi(argv[2]) : 10, argc > 3 ? std::atoi(argv[3]) : 10);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    if (argc > 1 && std::string(argv[1]) == "scan") {
        try {
            return Scan();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        std::vector<double> lib, fast, fixed, libSwitches, fastSwitches;
        for (int round = 0; round < rounds; ++round) {
            lib.push_back(Libmodbus());
            libSwitches.push_back(static_cast<double>(LastSwitches));
            fast.push_back(Hv5ctl(true));
            fastSwitches.push_back(static_cast<double>(LastSwitches));
            fixed.push_back(Hv5ctl(false));
            std::printf("round %d: libmodbus %.3f s (%ld switches), hv5ctl --fast %.3f s (%ld "
                        "switches), hv5ctl %.3f s\n",
                        round + 1, lib.back(), static_cast<long>(libSwitches.back()), fast.back(),
                        static_cast<long>(fastSwitches.back()), fixed.back());
        }
        const double ls = Median(libSwitches);
        const double fs = Median(fastSwitches);
        std::printf("context switches, median: libmodbus %.0f, hv5ctl --fast params %.0f (allowed: "
                    "%.0f)\n",
                    ls, fs, 2 * ls);
        const double l = Median(lib);
        const double f = Median(fast);
        const double x = Median(fixed);
        const double budget = l + Transactions * (SilenceMs + SlackMs) / 1000.0;
        std::printf("%d transactions, median of %d: libmodbus %.3f s (%.1f ms each), "
                    "hv5ctl --fast params %.3f s (%.1f ms each), hv5ctl params %.3f s "
                    "(%.1f ms each)\n",
                    Transactions, rounds, l, l * 1000 / Transactions, f, f * 1000 / Transactions, x,
                    x * 1000 / Transactions);
        std::printf("--fast above libmodbus: %.1f ms per transaction (allowed: %.0f of silence + "
                    "%.0f); budget %.3f s\n",
                    (f - l) * 1000 / Transactions, SilenceMs, SlackMs, budget);
        if (f > budget) {
            std::printf("--fast is over its budget\n");
            return 1;
        }
        if (fs > 2 * ls) {
            std::printf("--fast switches context more than twice as often as libmodbus\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
