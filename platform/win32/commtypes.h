#pragma once
// Records of the comm layer on Windows: the native ones.
//
// Everything that includes the link sees <windows.h> through this header, so
// keep its macros down: no min/max macros, none of the rarely used parts.
// Other macros remain (ERROR from wingdi.h, CreateFile and the other A/W
// name switches); code that shares those names must not include the link.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace Platform {

using THandle = HANDLE;
inline const THandle InvalidHandle = INVALID_HANDLE_VALUE;
using TDcb = DCB;
using TCommTimeouts = COMMTIMEOUTS;
using TComStat = COMSTAT;

} // namespace Platform
