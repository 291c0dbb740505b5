// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a reader that follows a file another program appends to needs to
// know of the file it has open: which file it is (so that a name now leading
// to another file is seen), how long it is and when it was last written.
// One implementation per system (posix/filestamp_posix.cpp: fstat;
// win32/filestamp_win32.cpp: the handle's file index and volume).
#include <cstdint>
#include <cstdio>

namespace Platform {

struct TFileStamp {
    // Together they name the file on this machine for as long as it exists.
    std::uint64_t Volume = 0;
    std::uint64_t Index = 0;
    std::uint64_t Size = 0;
    std::int64_t ModifiedMs = 0; // since the Unix epoch
};

// The stamp of the open file; false when the system cannot give it.
bool StampOf(std::FILE* file, TFileStamp& stamp);

} // namespace Platform
