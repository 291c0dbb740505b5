// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the simulator's tests.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace SimTest {

using TBytes = std::vector<std::uint8_t>;

// "02 03 00 00" -> bytes.
inline TBytes Hex(std::string_view text) {
    TBytes bytes;
    std::string digits;
    for (const char c : text) {
        if (c == ' ')
            continue;
        digits += c;
        // Pairs form across spaces, so "0203" and "02 03" give the same bytes; a lone digit at the
        // end is dropped.
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

inline std::string ToHex(const TBytes& bytes) {
    std::string text;
    // Exactly a space, two digits and the terminating zero.
    char buffer[4];
    for (const std::uint8_t b : bytes) {
        // No space goes before the first byte, and an empty vector gives "", which the tests
        // compare with silence.
        std::snprintf(buffer, sizeof buffer, "%s%02X", text.empty() ? "" : " ", b);
        text += buffer;
    }
    return text;
}

// A clock that moves only when the test says so.
struct TManualClock {
    std::chrono::steady_clock::time_point Now{};
    void Advance(double seconds) {
        Now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    }
    auto Function() {
        // The function holds a pointer to this clock, so the clock must outlive whoever calls it
        // and must not be moved.
        return [this] { return Now; };
    }
};

// A fresh directory, removed with everything in it.
struct TTempDir {
    std::filesystem::path Path;
    TTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hv5simtest.XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern holds the real path only after this
        // call.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        Path = pattern;
    }
    ~TTempDir() {
        // With an error_code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // The order is unspecified and subdirectories are not entered.
        for (const auto& entry : std::filesystem::directory_iterator(Path))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

} // namespace SimTest
