// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filelock.h"

#include <cerrno>
#include <io.h>
#include <windows.h>

namespace Platform {

bool LockForWriting(std::FILE* file) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    // A byte no record reaches (2^63 - 2^32): the lock stands for the whole
    // file among its writers and keeps no reader from its content.
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    const DWORD error = ::GetLastError();
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : EIO;
    return false;
}

} // namespace Platform
