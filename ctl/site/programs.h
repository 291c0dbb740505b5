// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program files that the page may start: the .toml files directly in
// one folder, each read whole by the program file's reader, as `hv5ctl
// program check` reads it. Only a plain name names one: no folder of its
// own, no hidden file, no link (not even one that stays in the folder).
//
// Reads the files each time it is asked, so that a file put there or
// mended is seen at once. Safe to call from any thread.
#include "ctl/program/programfile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Site {

struct TProgramEntry {
    std::string File;                 // its name in the folder
    std::string Name;                 // the file's name = "...", once read
    int Segments = 0;                 // once read
    std::optional<long long> TotalMs; // by the timeline, once read
    // The total counts a ramp from "current" from this temperature.
    int FromTenths = 0;
    std::vector<Program::TFault> Faults; // nothing wrong: none
    std::string Error;                   // it could not be read: why
    bool Usable() const { return Faults.empty() && Error.empty(); }
};

// The temperature a program whose start is "current" is timed from, as
// `hv5ctl program check` does without --start.
inline constexpr int ListedStartTenths = 200;
// A file larger than this is not read.
inline constexpr std::size_t MaxProgramBytes = 256 * 1024;
// At most this many files are listed, the first by name.
inline constexpr std::size_t MaxListedPrograms = 500;

// Whether the text is a plain name of a .toml file: no folder, no drive
// (':'), not hidden, no control character.
bool PlainProgramName(const std::string& file);

// The files of dir by name (at most MaxListedPrograms); none when dir is
// empty or cannot be read. truncated, when given, says whether more were
// left out.
std::vector<TProgramEntry> ListPrograms(const std::string& dir, bool* truncated = nullptr);

// The file of that plain name in dir, read; nothing when the name is not
// plain, or no such file is directly in dir.
std::optional<TProgramEntry> FindProgram(const std::string& dir, const std::string& file);

} // namespace Site
