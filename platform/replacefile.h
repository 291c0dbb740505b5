// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving a file by replacing it whole: for every save and export that a
// program writes over a file the user named. One implementation per system.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// <windows.h> makes ReplaceFile a macro for its ReplaceFileA or ReplaceFileW;
// ours keeps its own name wherever that header came first.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

namespace Platform {

// Why ReplaceFile did not replace the file.
struct TReplaceError {
    // What the target is when it is not a regular file: "a directory", "a
    // device", "a FIFO", "a socket", "not a regular file"; empty otherwise.
    std::string NotRegular;
    // The system's error number (errno, or GetLastError on Windows) of the
    // call that failed; 0 when the target was refused for what it is.
    std::uint32_t Error = 0;
};

// Puts bytes under path as one step: a reader sees the old file or the new
// one, never a part, and a failure leaves the old file as it was.
// - Only a regular file or a name that is not there yet is replaced; a
//   directory, a device, a FIFO or a socket is refused untouched.
// - A symbolic link is followed, to its end: its final target is replaced,
//   the link stays.
// - The new file keeps the old one's permissions (and, where the caller may
//   set them, its owner and group); a new name gets the default permissions
//   of a newly created file.
// - The temporary file lives in the target's own folder (a rename within one
//   file system) and is removed when anything fails.
// The path is in UTF-8. Returns false and fills error when the file was not
// replaced. Blocks for the writes and the flush to the disk.
bool ReplaceFile(const std::string& path, std::string_view bytes, TReplaceError& error);

// Puts the next piece of the new file down; false when it could not.
using TPieceWriter = std::function<bool(std::string_view piece)>;
// ReplaceFile with the content made as it is written, so that it is never
// whole in memory: produce hands each piece to the writer it is given, and
// returns false to give up (a write that failed, or a fault of its own). The
// file is then not replaced, and error.Error is the failed write's error
// number, or 0 when produce gave up on its own.
bool ReplaceFileWith(const std::string& path,
                     const std::function<bool(const TPieceWriter&)>& produce, TReplaceError& error);

// The failure in English, for the command-line tools: "it is a directory",
// or the system's text ("No space left on device").
std::string ReplaceErrorTextEnglish(const TReplaceError& error);

} // namespace Platform
