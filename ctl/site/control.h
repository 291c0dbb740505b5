// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A write that the page asks for, and how the watch carried it out.
#include <cstdint>
#include <optional>
#include <string>

namespace Site {

// What the page may do with a controller's program.
enum class TProgramAction : std::uint8_t { None, Start, Pause, Resume, Stop };

struct TControl {
    int Address = 0;
    std::optional<int> SetpointTenths;
    std::optional<bool> Heating;
    std::optional<bool> Display;
    TProgramAction Program = TProgramAction::None;
    std::string
        ProgramFile;    // Start: a file's name in the page's program folder, no folder of its own
    std::string Client; // the requester's address, for the record of writes
};

struct TControlResult {
    bool Done = false;   // every register written
    std::string Message; // why not, in words
};

} // namespace Site
