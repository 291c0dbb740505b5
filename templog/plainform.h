// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the system's own conversion to Windows-1250 writes for a character
// that the code page lacks: glibc's iconv with CP1250//TRANSLIT on POSIX,
// Windows' best fit on Windows. The log's regional texts keep the bytes they
// had while the system converted them. One file per system, picked by the
// build; used by cp1250.cpp only.
#include <string_view>

// For a character that Windows-1250 lacks: its bytes, "?" where the system
// has no plainer form.
std::string_view PlainFormOf(char32_t character);
