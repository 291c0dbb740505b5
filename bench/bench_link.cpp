// SPDX-License-Identifier: GPL-3.0-or-later
// Measures what a ReadRegister transaction costs above its Delay: 50
// transactions with the real 300 ms wait against a controller on a
// pseudo-terminal that answers at once. Prints the median and exits non-zero
// when the overhead reaches 2 ms.
#include "bench/instantcontroller.h"
#include "link/tmodbus.h"
#include "tests/support/pty.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

// Must stay even: the median averages the two middle samples, ms[24] and ms[25] for 50.
constexpr int Transactions = 50;
constexpr double OverheadLimitMs = 2.0;

int Run() {
    TInstantController controller;
    // Set before link is constructed, since link is given no path and this variable is the only
    // thing here that names the pseudo-terminal.
    TScopedEnv com1("HV5_COM1", controller.Path().c_str());
    TModBus link;

    std::vector<double> ms;
    ms.reserve(Transactions);
    for (int i = 0; i < Transactions; ++i) {
        std::uint16_t value = 0;
        const auto start = std::chrono::steady_clock::now();
        const int status = link.ReadRegister(RegTemperature, value, link.Address);
        const auto end = std::chrono::steady_clock::now();
        // One bad status or wrong value ends the run, so the median rests on 50 correct reads or
        // is not printed.
        if (status != MbOk || value != 235) {
            std::fprintf(stderr, "transaction %d failed: status %d, value %u\n", i + 1, status,
                         value);
            return 2;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }

    // Sorting also puts the minimum and maximum at the ends, where the printout takes them.
    std::sort(ms.begin(), ms.end());
    const double median = (ms[Transactions / 2 - 1] + ms[Transactions / 2]) / 2;
    // With a Delay of 300, a median of 301.4 ms gives 1.4 and passes; 302.0 gives 2.0 and fails,
    // as the limit itself is excluded.
    const double overhead = median - link.Delay;
    std::printf("%d ReadRegister transactions on %s: min %.1f ms, max %.1f ms\n", Transactions,
                controller.Path().c_str(), ms.front(), ms.back());
    std::printf("median %.1f ms per transaction, overhead %.1f ms above Delay (%d ms)\n", median,
                overhead, static_cast<int>(link.Delay));
    if (overhead >= OverheadLimitMs) {
        std::printf("overhead is not below %.0f ms\n", OverheadLimitMs);
        return 1;
    }
    return 0;
}

} // namespace

int main() {
    try {
        return Run();
    } catch (const ECommError& e) {
        std::fprintf(stderr, "%s\n", CommErrorText(e).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    // Reached only after an exception; 1 is kept for a completed measurement over the limit.
    return 2;
}
