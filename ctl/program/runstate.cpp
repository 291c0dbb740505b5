// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/program/runstate.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

namespace Program {

namespace {

// The state file's format; a reader refuses any other.
constexpr int StateFormat = 1;

// TRunPhase is the index here, both when StateToJson writes the name and when StateFromJson casts
// the found place back, so the names must stand in the enum's order: 2 is "finished" both ways.
constexpr std::array<const char*, 4> PhaseNames = {"starting", "running", "finished", "failed"};

} // namespace

std::string FileHash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        // The cast keeps a byte at 0 to 255. Where char is signed, 0x80 would otherwise widen with
        // ones in its upper bits and give another hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    std::string text = "fnv1a64:";
    constexpr const char* hex = "0123456789abcdef";
    // The highest four bits come first and leading zeros stay, so the text has one length and two
    // hashes can be compared as plain strings.
    for (int shift = 60; shift >= 0; shift -= 4)
        text += hex[(hash >> shift) & 15];
    return text;
}

// The phase goes out as its name, and a set temperature not yet asked as null instead of a missing
// key, because the reader asks for every key.
std::string StateToJson(const TRunState& state) {
    nlohmann::json json = {
        {"format", StateFormat},
        {"hash", state.FileHash},
        {"phase", PhaseNames[static_cast<std::size_t>(state.Phase)]},
        {"begun", state.Begun},
        {"start_tenths", state.StartTenths},
        {"segment", state.Segment},
        {"elapsed_ms", state.ElapsedMs},
        {"counted_ms", state.CountedMs},
        {"waited_ms", state.WaitedMs},
        {"gave_up", state.GaveUp},
        {"setpoint_tenths",
         state.SetpointTenths ? nlohmann::json(*state.SetpointTenths) : nlohmann::json()},
    };
    return json.dump() + "\n";
}

std::optional<TRunState> StateFromJson(std::string_view text, std::string& why) {
    // With false as its last argument, parse gives a discarded value for broken text instead of
    // throwing, so the fault ends up in why.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    // A missing format counts as 0 and is refused like a foreign one.
    if (json.value("format", 0) != StateFormat) {
        why = "not a program state of format " + std::to_string(StateFormat);
        return std::nullopt;
    }
    // at() throws for a missing key and get() for a value of the wrong type; both become the text
    // of why.
    try {
        TRunState state;
        state.FileHash = json.at("hash").get<std::string>();
        const std::string phase = json.at("phase").get<std::string>();
        std::size_t n = 0;
        while (n < PhaseNames.size() && phase != PhaseNames[n])
            ++n;
        if (n == PhaseNames.size()) {
            why = "no phase '" + phase + "'";
            return std::nullopt;
        }
        state.Phase = static_cast<TRunPhase>(n);
        state.Begun = json.at("begun").get<bool>();
        state.StartTenths = json.at("start_tenths").get<int>();
        state.Segment = json.at("segment").get<std::size_t>();
        state.ElapsedMs = json.at("elapsed_ms").get<long long>();
        state.CountedMs = json.at("counted_ms").get<long long>();
        state.WaitedMs = json.at("waited_ms").get<long long>();
        state.GaveUp = json.at("gave_up").get<bool>();
        if (!json.at("setpoint_tenths").is_null())
            state.SetpointTenths = json.at("setpoint_tenths").get<int>();
        if (state.ElapsedMs < 0 || state.CountedMs < 0 || state.WaitedMs < 0) {
            why = "a negative time";
            return std::nullopt;
        }
        return state;
    } catch (const nlohmann::json::exception& error) {
        why = error.what();
        return std::nullopt;
    }
}

} // namespace Program
