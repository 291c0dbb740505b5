#pragma once
// Records of the comm layer on Windows: the native ones.
#include <windows.h>

namespace Platform {

using THandle = HANDLE;
inline const THandle InvalidHandle = INVALID_HANDLE_VALUE;
using TDcb = DCB;
using TCommTimeouts = COMMTIMEOUTS;
using TComStat = COMSTAT;

} // namespace Platform
