// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <string>

namespace Platform {

using THandle = HANDLE;
inline const THandle InvalidHandle = INVALID_HANDLE_VALUE;
using TDcb = DCB;
using TCommTimeouts = COMMTIMEOUTS;
using TComStat = COMSTAT;

// The path CreateFileA is given for a port name. COM1 to COM9 are found under
// their plain names, a port from COM10 on only in the device namespace, as
// "\\.\COM10": names of the form COMn with n >= 10 get that prefix, every
// other name goes unchanged.
std::string DevicePath(const char* name);

} // namespace Platform
