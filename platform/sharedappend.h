// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file that several writers append to at once, each a record at a time
// (the audit log: hv5panel, hv5tool and hv5ctl may all write to it), and
// what such a record says of who wrote it and when. One implementation per
// system. No Qt.
#include <cstddef>
#include <ctime>
#include <string>

namespace Platform {

// Appends the bytes to the file at path (UTF-8), creating it if missing, as
// one write of the system: O_APPEND and one write() on POSIX, an append-only
// handle (FILE_APPEND_DATA) and one WriteFile on Windows, so that the
// records of several writers never interleave inside one another. Around
// the write it holds a short lock of the file's writers, waited for at most
// a second and given back at once (never the one-writer lock of
// LockForWriting). Under that lock, a file whose last byte is not endBefore
// (a writer cut off in mid-record by a crash) gets endBefore in front of the
// bytes, so that the remnant stays a record of its own and this one starts
// at the beginning of a line. The bytes are flushed to the disk before it
// returns (fdatasync; FlushFileBuffers). Opens and closes the file on every
// call: a file that was moved away is created anew under its path.
// True when all of it is written; false with error, the system's reason, in
// the system's words (UTF-8).
bool AppendShared(const std::string& path, const char* bytes, std::size_t count, char endBefore,
                  std::string& error);

// Creates the folder and the ones above it that are missing. True when it
// exists afterwards; false with error as above.
bool MakeFolders(const std::string& path, std::string& error);

// The name of the user this process runs as, UTF-8: the login name (POSIX:
// the effective user's; "root (sudo: NAME)" when sudo started it), or the
// number when the system names none.
std::string UserName();

// The user's documents folder, UTF-8, where QStandardPaths::DocumentsLocation
// finds it too: POSIX XDG_DOCUMENTS_DIR of user-dirs.dirs, else
// $HOME/Documents; Windows the Documents known folder. Empty when there is no
// home to find it in.
std::string DocumentsFolder();

// The offset of local time from UTC at the moment, in minutes east.
int UtcOffsetMinutes(std::time_t moment);

} // namespace Platform
