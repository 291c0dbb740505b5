// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/appendfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

std::FILE* OpenAppendNoWait(const char* path, std::string& why) {
    // O_NONBLOCK: a FIFO with no reader fails with ENXIO instead of blocking,
    // and a serial device does not wait for its carrier.
    const int fd =
        ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
            why = "a FIFO with no reader";
        else if (error == ENXIO && ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode))
            why = "a socket, which cannot be opened as a file";
        else
            why = std::strerror(error);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        why = "not a regular file, a terminal or a FIFO";
        ::close(fd);
        return nullptr;
    }
    // Writes wait as on any stream: a line is written whole or not at all.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

} // namespace Platform
