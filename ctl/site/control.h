// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A write that the page asks for, and how the watch carried it out.
#include <optional>
#include <string>

namespace Site {

struct TControl {
    int Address = 0;
    std::optional<int> SetpointTenths;
    std::optional<bool> Heating;
    std::optional<bool> Display;
    std::string Client; // the requester's address, for the record of writes
};

struct TControlResult {
    bool Done = false;   // every register written
    std::string Message; // why not, in words
};

} // namespace Site
