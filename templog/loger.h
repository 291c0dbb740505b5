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
// full path and gives the system's reason.
class ELogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The calendar clock that TLog reads, time() unless a test put another in
// its place. Replace it only while no TLog is in use.
using TLogClock = std::time_t (*)();
void SetLogClock(TLogClock clock); // nullptr restores time()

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

// Not thread-safe by itself: construction, Begin and destruction run on the
// GUI thread, Append on the polling thread, and the callers make sure that
// the two never overlap and that a run's Begin completes before its first
// Append.
class TLog {
public:
    // Opens temp.log for appending, creating it if missing; never truncates.
    // Throws ELogError when it cannot be opened.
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

    // The errno of the latest failed Append; 0 once a record went to disk.
    int LastError() const { return Error; }
    // In Polish, UTF-8: the file's full path and the system's reason for
    // LastError.
    std::string ErrorText() const;
    // The log's full path, UTF-8, as the messages name it.
    const std::string& FullName() const { return Path; }

private:
    // Header and record whole or not at all: false, with the file as it was.
    bool WriteWhole(const char* record, std::size_t length);

    std::FILE* File;
    std::time_t StartTime;
    std::time_t LastTime;
    std::string Path;          // the full path, UTF-8, for the messages
    std::string PendingHeader; // Begin's lines, until they are on disk
    std::uint64_t Committed;   // the file's length after the last whole write
    bool CutPending;           // a cut back to Committed has failed: retry it first
    int Error;
};
