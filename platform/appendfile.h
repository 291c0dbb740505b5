// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening a file to append to without waiting for anybody: a trace or a log
// that the user names must never hold a program before its window appears.
// One implementation per system.
#include <cstdio>
#include <string>

namespace Platform {

// Opens path for appending (created when missing) and returns the stream, or
// nullptr with why set to the reason, in English, for the user. Never waits:
// a FIFO with no reader is refused at once, where a plain open would block
// until a reader comes. Regular files, character devices (a terminal,
// /dev/null) and FIFOs that have a reader are taken; anything else is
// refused. Once open, writes block as they do on any stream.
std::FILE* OpenAppendNoWait(const char* path, std::string& why);

} // namespace Platform
