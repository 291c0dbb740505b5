// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filestamp.h"

#include <sys/stat.h>

namespace Platform {

// Fills the stamp from fstat of the open file, leaving it untouched on failure. Seconds and
// nanoseconds merge into milliseconds: 5 s and 250000000 ns give 5250.
bool StampOf(std::FILE* file, TFileStamp& stamp) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0)
        return false;
    stamp.Volume = static_cast<std::uint64_t>(info.st_dev);
    stamp.Index = static_cast<std::uint64_t>(info.st_ino);
    stamp.Size = static_cast<std::uint64_t>(info.st_size);
    stamp.ModifiedMs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return true;
}

} // namespace Platform
