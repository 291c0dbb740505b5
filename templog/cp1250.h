#pragma once
// Windows-1250, temp.log's character set, to and from Unicode: the one
// conversion that the writer and the reader of the log share. No Qt, no
// system calls: the same bytes on every system.
#include <string>
#include <string_view>

// The character of a Windows-1250 byte; U+FFFD for the five bytes that the
// code page leaves unused.
char16_t UnicodeFromCp1250(unsigned char byte);

// UTF-8 text as Windows-1250 bytes. A character that Windows-1250 lacks
// becomes its plain Latin form where the regional texts of the C library
// have one (ā: a, æ: ae, narrow no-break space: no-break space; combining
// marks vanish), otherwise "?", as iconv's CP1250//TRANSLIT gives it; a
// byte that is no part of a well-formed UTF-8 sequence becomes "?" too.
std::string Cp1250FromUtf8(std::string_view utf8);
