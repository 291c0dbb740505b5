// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file of records has one writer: every writer takes the file for itself
// when it opens it, and a second one is refused instead of interleaving its
// records with the first's. One implementation per system.
#include <cstdio>

namespace Platform {

// Takes the open file for this stream's writer alone, without waiting. True
// when it is taken; false with errno set, EWOULDBLOCK when another writer
// has it (another process, or another open of the file in this one). The
// file is given back when the stream is closed, also when the process ends
// in any way.
// The lock binds only the writers that take it: readers (hv5plot following
// temp.log) read on while it is held. POSIX: flock, which goes with the open
// file description. Windows: LockFileEx on one byte far past any content, so
// that the lock, mandatory there, keeps no reader from the file's bytes.
bool LockForWriting(std::FILE* file);

} // namespace Platform
