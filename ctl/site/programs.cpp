// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/site/programs.h"

#include "ctl/program/timeline.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Site {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Extension = ".toml";

// The file of that name in dir, when it is a regular file there. A link is
// none, even one that stays in dir: the watch opens no link either, so
// what the page offers is what the watch will start.
std::optional<fs::path> InFolder(const fs::path& folder, const std::string& name) {
    std::error_code error;
    const fs::path path = folder / name;
    // symlink_status looks at the entry itself and not at a link's target, so a link to a regular
    // file fails this test, as does a missing name.
    if (!fs::is_regular_file(fs::symlink_status(path, error)) || error)
        return std::nullopt;
    return path;
}

// Hands back an entry even on failure: Error or Faults say why, and the fields not reached keep
// their defaults, so the file can still be shown as unusable.
TProgramEntry Read(const fs::path& path, const std::string& name) {
    TProgramEntry entry;
    entry.File = name;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        entry.Error = error.message();
        return entry;
    }
    // Checked before the text is loaded, to bound the memory used: 262144 bytes still pass, 262145
    // give "larger than 256 KiB".
    if (size > MaxProgramBytes) {
        entry.Error = "larger than " + std::to_string(MaxProgramBytes / 1024) + " KiB";
        return entry;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        entry.Error = "cannot be read";
        return entry;
    }
    Program::TProgramRead read = Program::ReadProgram(text);
    // Taken before the return below, so that a file that yields no program still says what is
    // wrong with it.
    entry.Faults = std::move(read.Faults);
    if (!read.Program)
        return entry;
    const Program::TProgram& program = *read.Program;
    entry.Name = program.Name;
    entry.Segments = static_cast<int>(program.Segments.size());
    entry.FromTenths = program.StartTenths.value_or(ListedStartTenths);
    entry.TotalMs = Program::MakeTimeline(program, entry.FromTenths).TotalMs;
    return entry;
}

// canonical resolves links in dir, so the folder may itself be reached by one; only the entries in
// it may not be links.
std::optional<fs::path> Folder(const std::string& dir) {
    if (dir.empty())
        return std::nullopt;
    std::error_code error;
    const fs::path folder = fs::canonical(dir, error);
    if (error || !fs::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

} // namespace

bool PlainProgramName(const std::string& file) {
    // The name must be longer than the extension: ".toml" (5) is refused, "a.toml" (6) passes.
    if (file.size() <= Extension.size() || file.size() > 255 || file.front() == '.')
        return false;
    if (file.compare(file.size() - Extension.size(), Extension.size(), Extension) != 0)
        return false;
    return std::none_of(file.begin(), file.end(), [](char c) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and count as a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f;
    });
}

std::vector<TProgramEntry> ListPrograms(const std::string& dir, bool* truncated) {
    if (truncated != nullptr)
        *truncated = false;
    std::vector<TProgramEntry> entries;
    const std::optional<fs::path> folder = Folder(dir);
    if (!folder)
        return entries;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (PlainProgramName(name))
            names.push_back(name);
    }
    // Directory order is unspecified; sorting before the cap makes the files kept the first by
    // name.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::optional<fs::path> path = InFolder(*folder, name);
        if (!path)
            continue;
        // Tested only after InFolder has accepted the name, so links and folders do not count, and
        // exactly 500 files leave truncated false.
        if (entries.size() == MaxListedPrograms) {
            if (truncated != nullptr)
                *truncated = true;
            break;
        }
        entries.push_back(Read(*path, name));
    }
    return entries;
}

std::optional<TProgramEntry> FindProgram(const std::string& dir, const std::string& file) {
    // Must come before the join in InFolder, where "../x.toml" would lead out of the folder.
    if (!PlainProgramName(file))
        return std::nullopt;
    const std::optional<fs::path> folder = Folder(dir);
    if (!folder)
        return std::nullopt;
    const std::optional<fs::path> path = InFolder(*folder, file);
    if (!path)
        return std::nullopt;
    return Read(*path, file);
}

} // namespace Site
