// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/program/duration.h"

#include <array>
#include <cstddef>

namespace Program {

namespace {

struct TUnit {
    std::string_view Name;
    long long Ms;
};
// In the order a duration must name them. "min" before "s" matters for the
// match only in that each is tried at its own place.
constexpr std::array<TUnit, 3> Units{{{"h", 3'600'000}, {"min", 60'000}, {"s", 1'000}}};

// Beyond this a program is surely a typo, and the sums stay far from overflow.
constexpr long long LongestMs = 10'000LL * 3'600'000;

} // namespace

std::optional<long long> ParseDuration(std::string_view text) {
    long long total = 0;
    std::size_t at = 0;
    std::size_t nextUnit = 0;
    while (at < text.size()) {
        long long number = 0;
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            number = number * 10 + (text[at] - '0');
            if (number > LongestMs)
                return std::nullopt;
            ++at;
        }
        if (at == digits)
            return std::nullopt;
        std::size_t unit = nextUnit;
        while (unit < Units.size() && text.substr(at, Units[unit].Name.size()) != Units[unit].Name)
            ++unit;
        if (unit == Units.size())
            return std::nullopt;
        at += Units[unit].Name.size();
        nextUnit = unit + 1;
        total += number * Units[unit].Ms;
        if (total > LongestMs)
            return std::nullopt;
    }
    if (total == 0)
        return std::nullopt;
    return total;
}

std::string ClockText(long long ms) {
    const long long seconds = ms / 1000;
    const auto two = [](long long n) {
        std::string text(n < 10 ? 1 : 0, '0');
        return text += std::to_string(n);
    };
    return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

std::string DurationText(long long ms) {
    std::string text;
    long long rest = ms;
    for (const TUnit& unit : Units) {
        if (rest >= unit.Ms) {
            text += std::to_string(rest / unit.Ms) + std::string(unit.Name);
            rest %= unit.Ms;
        }
    }
    // What is left is under a second, which no file can give.
    return text.empty() ? "0s" : text;
}

} // namespace Program
