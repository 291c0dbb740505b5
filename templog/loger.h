// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The temperature log: temp.log in the working directory, one header block
// per logging run and one line per reading.
//
// The bytes of the file are the same on every system: Windows-1250 text,
// lines ending in CR LF, "." as decimal point whatever the locale, "+INF" for
// a failed reading. No Qt here: the C runtime's stream and clock only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

// temp.log could not be opened. The message (UTF-8) names the file with its
// full path and gives the system's reason; SystemError is that reason's
// errno (0 when no system call failed), for a caller that words it in
// another language.
class ELogError : public std::runtime_error {
public:
    explicit ELogError(const std::string& message, int systemError = 0)
        : std::runtime_error(message), SystemError(systemError) {}
    int SystemError;
};

// temp.log is being written by another writer (another hv5panel or hv5ctl
// watch, in this process or another): refused, so that two runs never
// interleave their records in one file, and nothing was written to it.
class ELogHeld : public ELogError {
public:
    explicit ELogHeld(const std::string& fullPath);
    std::string Path; // the full path, UTF-8
};

// The calendar clock that TLog reads, time() unless a test put another in
// its place. Replace it only while no TLog is in use.
using TLogClock = std::time_t (*)();
void SetLogClock(TLogClock clock); // nullptr restores time()
// The time on that clock now: what a record written now would carry.
std::time_t LogClockNow();

// The file operations TLog goes through: the C runtime's and the system's,
// unless a test put others in place (a full disk). Each returns as its
// counterpart does and sets errno when it fails.
struct TLogFileOps {
    std::size_t (*Write)(const void* bytes, std::size_t count, std::FILE* file); // fwrite
    int (*Flush)(std::FILE* file);                                               // fflush
    int (*Length)(std::FILE* file, std::uint64_t& length);  // the file's size; 0 or -1
    int (*Truncate)(std::FILE* file, std::uint64_t length); // ftruncate; 0 or -1
};
// The system's operations, for replacements that chain to them.
const TLogFileOps& SystemLogFileOps();
// nullptr restores the system's. The operations are read at each call, so a
// test may switch what its own ones do while a TLog is in use; replace the
// table itself only while none is.
void SetLogFileOps(const TLogFileOps* ops);

// A file of records that takes each record whole or not at all, through
// the file operations above: temp.log's writer, for every file of records
// (hv5ctl watch's CSV too). The file must be open for appending and
// unbuffered, so that a write that failed leaves nothing behind in the
// stream to reach the file later, glued to a record after it.
struct TRecordFile {
    std::FILE* File = nullptr;
    std::uint64_t Committed = 0; // the file's length after the last whole write
    bool CutPending = false;     // a cut back to Committed has failed: retry it first
    int Error = 0;               // errno of the latest failed Write; 0 after one that worked

    // The bytes on disk (written and flushed), or false with the file cut
    // back to where it ended before and Error set; a cut back that fails is
    // tried again before the next write adds anything. Allocates nothing.
    bool Write(const char* bytes, std::size_t count);
};

// Not thread-safe by itself: construction, Begin and destruction run on the
// GUI thread, Append on the polling thread, and the callers make sure that
// the two never overlap and that a run's Begin completes before its first
// Append.
class TLog {
public:
    // Opens temp.log for appending, creating it if missing; never truncates.
    // The file is this log's alone while it is open (Platform::LockForWriting):
    // throws ELogHeld when another writer has it, ELogError when it cannot be
    // opened.
    TLog();
    // The same for a log of another name (hv5ctl watch --log FILE).
    explicit TLog(const std::string& path);
    ~TLog(); // flushes and closes
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // Starts a run: the separator, the start line with the locale's time of
    // day and short date, the column header. They wait in memory and go to
    // the file with the run's first record (or at the destruction), so that
    // a run's header is in the file whole, right in front of its records,
    // or not at all. The elapsed seconds of the records count from here.
    void Begin();
    // One record: the temperature in degrees Celsius with one decimal, or
    // "+INF" for positive infinity (a failed reading), and the seconds since
    // Begin, with the run's header in front if that is still waiting. True
    // when all of it is on disk (written and flushed). False when a write,
    // the flush or the file's length failed: the file is then cut back to
    // where it ended before, on its last complete line, nothing of the
    // record stays buffered, a waiting header goes on waiting, and
    // ErrorText says why. Each later call tries again on its own, so logging
    // resumes by itself when, say, the full disk has room again; the
    // record's seconds then show the gap. Allocates nothing.
    bool Append(float temperature);

    // Before each record, the log checks that its path still names the file
    // it has open. When the file was deleted or renamed meanwhile, it opens
    // the path anew (creating it), starts it with the run's header and
    // writes the record there; if that open fails, or another writer has
    // the new file (EWOULDBLOCK, which ErrorText tells as such), Append fails
    // with its reason and the next one tries again. (On Windows an open file cannot
    // be deleted or renamed.)
    // True once after such a new start, for the caller to say so; then false
    // until the next one.
    bool TakeStartedAnew();
    // In Polish, UTF-8: that the file was deleted or renamed and is
    // written anew under its path.
    std::string StartedAnewText() const;

    // The errno of the latest failed Append; 0 once a record went to disk.
    int LastError() const { return Records.Error; }
    // In Polish, UTF-8: the file's full path and the system's reason for
    // LastError.
    std::string ErrorText() const;
    // The log's full path, UTF-8, as the messages name it.
    const std::string& FullName() const { return Path; }

private:
    // Header and record whole or not at all: false, with the file as it was.
    bool WriteWhole(const char* record, std::size_t length);
    // False, with Records.Error set, when the path names another file or none and it
    // cannot be opened anew.
    bool FollowPath();

    TRecordFile Records;
    std::FILE*& File = Records.File;
    std::time_t StartTime;
    std::time_t LastTime;
    std::string Path;          // the full path, UTF-8, for the messages
    std::string PendingHeader; // Begin's lines, until they are on disk
    std::string RunHeader;     // Begin's lines, for a file started anew
    bool StartedAnew = false;
};
