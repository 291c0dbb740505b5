// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows-1250, temp.log's character set, to and from Unicode: the one
// conversion that the writer and the reader of the log share. No Qt, no
// system calls.
#include <string>
#include <string_view>

// The character of a Windows-1250 byte; U+FFFD for the five bytes that the
// code page leaves unused.
char16_t UnicodeFromCp1250(unsigned char byte);

// UTF-8 text as Windows-1250 bytes. A character that Windows-1250 lacks
// becomes what the system's own conversion made of it (plainform.h): a
// plainer form such as "a" for "ā", or "?". A byte that is no part of a
// well-formed UTF-8 sequence becomes "?".
std::string Cp1250FromUtf8(std::string_view utf8);
