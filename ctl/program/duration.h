// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Durations as a program file writes them: whole hours, minutes and seconds
// in that order, each at most once, without blanks: "90s", "15min", "2h",
// "1h30min", "1h30min15s".
#include <optional>
#include <string>
#include <string_view>

namespace Program {

// The duration in milliseconds; nothing for text that is not one, or for 0.
std::optional<long long> ParseDuration(std::string_view text);

// A length as the timeline shows it: "1:30:00" (hours:minutes:seconds), the
// seconds rounded down.
std::string ClockText(long long ms);
// A length in the file's own words, whole seconds: "1h30min", "1min30s", "0s".
std::string DurationText(long long ms);

} // namespace Program
