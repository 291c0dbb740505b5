// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a program's run keeps to go on after a power cut or a kill: a small
// value, and its text in the state file. Pure: the caller writes and reads
// the file (atomically replaced).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Program {

enum class TRunPhase : std::uint8_t {
    Starting, // no reading yet
    Running,
    Finished, // its end reached
    Failed    // a max_wait with on_timeout "fail", or the controller lost
};

// What a run needs to go on where it was, and nothing more.
struct TRunState {
    std::string FileHash;              // FileHash of the program file's bytes
    int StartTenths = 0;               // the start, once the run has begun
    bool Begun = false;                // StartTenths is known: the first reading came
    std::size_t Segment = 0;           // the segment under way
    long long ElapsedMs = 0;           // answered time spent in it
    long long CountedMs = 0;           // its own clock: a ramp's place, a hold's counted time
    long long WaitedMs = 0;            // the time it waited for the oven
    bool GaveUp = false;               // max_wait passed with "continue": it waits no more
    std::optional<int> SetpointTenths; // the last set temperature asked
    TRunPhase Phase = TRunPhase::Starting;
};

// FNV-1a, 64 bits, of the file's bytes, as "fnv1a64:" and 16 hex digits:
// tells a changed file from the one a state was kept for.
std::string FileHash(std::string_view bytes);

// The state as a small JSON object, and back. StateFromJson returns nothing
// and sets why for text that is not such a state.
std::string StateToJson(const TRunState& state);
std::optional<TRunState> StateFromJson(std::string_view text, std::string& why);

} // namespace Program
