// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a publisher shows of a program's progress, as one JSON object: the
// MQTT topic's payload and the page's "program" field are the same text.
#include "ctl/site/publisher.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace Ctl {

// address, name, file, segment, segments, kind, phase, elapsed_s,
// remaining_s, expected_end and setpoint_c; a text that is not known (an
// empty one) and a time or temperature that is not known are null. Times
// to the tenth of a second.
inline nlohmann::json ProgramJson(const TPublishedProgram& p) {
    const auto text = [](const std::string& s) {
        return s.empty() ? nlohmann::json() : nlohmann::json(s);
    };
    const auto seconds = [](double s) { return std::round(s * 10) / 10; };
    return {
        {"address", p.Address},
        {"name", text(p.Name)},
        {"file", text(p.File)},
        {"segment", p.Segment},
        {"segments", p.Segments},
        {"kind", text(p.Kind)},
        {"phase", text(p.Phase)},
        {"elapsed_s", seconds(p.ElapsedS)},
        {"remaining_s", p.RemainingS ? nlohmann::json(seconds(*p.RemainingS)) : nlohmann::json()},
        {"expected_end", text(p.ExpectedEnd)},
        {"setpoint_c", p.SetpointTenths
                           ? nlohmann::json(static_cast<double>(*p.SetpointTenths) / 10.0)
                           : nlohmann::json()}};
}

// Whether the phase is a run's last: "ended", "stopped" or "failed".
inline bool ProgramOver(const TPublishedProgram& p) {
    return p.Phase == "ended" || p.Phase == "stopped" || p.Phase == "failed";
}

} // namespace Ctl
