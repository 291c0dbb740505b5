// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filelock.h"

#include <cerrno>
#include <sys/file.h>

namespace Platform {

// Takes an exclusive flock without waiting; a signal only repeats the attempt, any other failure
// gives false.
bool LockForWriting(std::FILE* file) {
    int result;
    do
        result = ::flock(::fileno(file), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace Platform
