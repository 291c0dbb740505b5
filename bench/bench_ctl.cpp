// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl params (34 transactions) with --fast, side by side with libmodbus
// doing the same 34 transactions, against the simulated controller's paced
// 1200-baud line (the server hv5sim runs, on a fresh pseudo-terminal for each
// run). Also the fixed wait, for scale. Fails when --fast takes longer than
// libmodbus plus 34 silences of 32 ms plus 5 ms a transaction.
//
//     build/default/bench/hv5bench_ctl [ROUNDS]
#include "ctl/ctl.h"
#include "sim/controller.h"
#include "sim/server.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Transactions = 34;
constexpr double SilenceMs = 32.0; // 3.5 characters at 1200 baud
constexpr double SlackMs = 5.0;    // allowed per transaction

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A fresh controller on a fresh pseudo-terminal for each measurement.
struct TLine {
    Sim::THv5Controller Controller;
    Sim::TSimServer Server{Controller};
    TLine() { Server.Start(); }
};

// The 17 EEPROM reads of params, each a pointer write and a data read.
double Libmodbus() {
    TLine line;
    modbus_t* ctx = modbus_new_rtu(line.Server.SlavePath().c_str(), 1200, 'E', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 2) != 0 ||
        modbus_set_response_timeout(ctx, 0, 300'000) != 0 || modbus_connect(ctx) != 0)
        throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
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
    modbus_close(ctx);
    modbus_free(ctx);
    return took;
}

double Hv5ctl(bool fast) {
    TLine line;
    std::ostringstream out;
    std::ostringstream err;
    Ctl::TCtlIo io{out, err, false, {}};
    std::vector<std::string> args = {"-p", line.Server.SlavePath(), "params"};
    if (fast)
        args.insert(args.begin(), "--fast");
    const auto start = Clock::now();
    const int code = Ctl::RunCtl(args, io);
    const double took = Seconds(Clock::now() - start);
    if (code != 0)
        throw std::runtime_error("hv5ctl params: exit " + std::to_string(code) + ": " + err.str());
    return took;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        std::vector<double> lib, fast, fixed;
        for (int round = 0; round < rounds; ++round) {
            lib.push_back(Libmodbus());
            fast.push_back(Hv5ctl(true));
            fixed.push_back(Hv5ctl(false));
            std::printf("round %d: libmodbus %.3f s, hv5ctl --fast %.3f s, hv5ctl %.3f s\n",
                        round + 1, lib.back(), fast.back(), fixed.back());
        }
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
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
