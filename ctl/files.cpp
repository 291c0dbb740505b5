// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Ctl {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EFileError{"cannot read " + path + ": " + std::strerror(errno)};
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw EFileError{"cannot read " + path + ": " + std::strerror(errno)};
    return text;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        throw EFileError{"cannot write " + path + ": " + std::strerror(errno)};
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        std::remove(temporary.c_str());
        throw EFileError{"cannot write " + path + ": " + std::strerror(error ? error : EIO)};
    }
    // rename does not replace an existing file everywhere (Windows).
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        std::remove(temporary.c_str());
        throw EFileError{"cannot write " + path + ": " + std::strerror(renameError)};
    }
}

} // namespace Ctl
