// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/site/tenths.h"

#include <cstdlib>

namespace Ctl {

std::string TenthsText(int tenths) {
    const int whole = std::abs(tenths) / 10;
    const int tenth = std::abs(tenths) % 10;
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
    // "-" + std::to_string(...) once this is inlined.
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(whole);
    text += '.';
    text += std::to_string(tenth);
    return text;
}

nlohmann::json TenthsJson(int tenths) {
    return tenths / 10.0;
}

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

} // namespace Ctl
