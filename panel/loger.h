#pragma once
// The temperature log: temp.log in the working directory, one header block
// per logging run and one line per reading.
//
// The bytes of the file are the same on every system: Windows-1250 text,
// lines ending in CR LF, "." as decimal point whatever the locale, "+INF" for
// a failed reading. No Qt here: the C runtime's stream and clock only.
#include <cstdio>
#include <ctime>
#include <stdexcept>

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

// Not thread-safe by itself: construction, Begin and destruction run on the
// GUI thread, Append on the polling thread, and the callers make sure that
// the two never overlap and that a run's Begin completes before its first
// Append.
class TLog {
public:
    // Opens temp.log for appending, creating it if missing; never truncates.
    // Throws ELogError when it cannot be opened.
    TLog();
    ~TLog(); // flushes and closes
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // Starts a run: the separator, the start line with the locale's time of
    // day and short date, the column header. Not flushed until the next
    // Append or the destruction. The elapsed seconds of the records count
    // from here.
    void Begin();
    // One record: the temperature in degrees Celsius with one decimal, or
    // "+INF" for positive infinity (a failed reading), and the seconds since
    // Begin. Flushed before it returns. Allocates nothing.
    void Append(float temperature);

private:
    std::FILE* File;
    std::time_t StartTime;
    std::time_t LastTime;
};
