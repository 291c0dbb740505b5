// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appendfile.h"

#include <cerrno>
#include <cstring>

namespace Platform {

// A Windows open does not wait for the other end of a named pipe.
std::FILE* OpenAppendNoWait(const char* path, std::string& why) {
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr)
        why = std::strerror(errno);
    return file;
}

} // namespace Platform
