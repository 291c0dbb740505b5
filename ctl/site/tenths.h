// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A temperature in tenths of a degree, as every output of hv5ctl words it:
// its reports, the MQTT topics and /metrics give the same text.
#include <nlohmann/json.hpp>

#include <string>

namespace Ctl {

// Tenths of a degree as text: 235 -> "23.5", -50 -> "-5.0".
std::string TenthsText(int tenths);

// Tenths of a degree as degrees in JSON: 235 -> 23.5.
nlohmann::json TenthsJson(int tenths);

const char* OnOff(bool on);

} // namespace Ctl
