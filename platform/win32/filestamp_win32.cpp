// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filestamp.h"

#include <io.h>
#include <windows.h>

namespace Platform {

// Takes a file's identity (volume and index), size and last write time from one query of its open
// handle. When it returns false, stamp is left untouched.
bool StampOf(std::FILE* file, TFileStamp& stamp) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return false;
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    stamp.Volume = info.dwVolumeSerialNumber;
    stamp.Index = join(info.nFileIndexHigh, info.nFileIndexLow);
    stamp.Size = join(info.nFileSizeHigh, info.nFileSizeLow);
    // FILETIME counts 100 ns from 1601-01-01; 11644473600 s lie between
    // that and the Unix epoch.
    const std::uint64_t ticks =
        join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    // Ticks of 116444736000000000 divide to 11644473600000 ms and give 0, the start of 1970.
    // Earlier times come out negative, hence the cast to a signed type before the subtraction.
    stamp.ModifiedMs = static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;
    return true;
}

} // namespace Platform
