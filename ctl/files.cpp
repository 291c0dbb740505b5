// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/commands.h"
#include "platform/replacefile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>

namespace Ctl {

// Opened in binary mode, so the text holds the file's bytes as they are, line ends included; an
// empty file gives an empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EFileError{"cannot read " + path + ": " + std::strerror(errno)};
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw EFileError{"cannot read " + path + ": " + std::strerror(errno)};
    return text;
}

// Only a path that IsStdio accepts takes from in, and then up to its end, so a terminal or pipe
// blocks here until it is closed.
std::string ReadWholeInput(const std::string& path, std::istream& in) {
    if (!IsStdio(path))
        return ReadWholeFile(path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw EFileError{"cannot read stdin: " + std::string(std::strerror(errno))};
    return text;
}

// A false return is turned into the EFileError that the readers above throw too.
void WriteWholeFile(const std::string& path, const std::string& text) {
    Platform::TReplaceError error;
    if (!Platform::ReplaceFile(path, text, error))
        throw EFileError{"cannot write " + path + ": " + Platform::ReplaceErrorTextEnglish(error)};
}

} // namespace Ctl
