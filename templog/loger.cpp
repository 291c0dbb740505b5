// SPDX-License-Identifier: GPL-3.0-or-later
#include "templog/loger.h"

#include "platform/filelock.h"
#include "platform/localetext.h"
#include "templog/cp1250.h"
#include "templog/logformat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::atomic<TLogClock> LogClock{nullptr};

// The longest record: two numbers and the separators, with room to spare.
constexpr std::size_t RecordRoom = 128;

std::time_t Now() {
    const TLogClock clock = LogClock.load(std::memory_order_acquire);
    return clock ? clock() : std::time(nullptr);
}

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &moment);
#else
    localtime_r(&moment, &local);
#endif
    return local;
}

std::size_t SystemWrite(const void* bytes, std::size_t count, std::FILE* file) {
    return std::fwrite(bytes, 1, count, file);
}

int SystemFlush(std::FILE* file) {
    return std::fflush(file);
}

int SystemLength(std::FILE* file, std::uint64_t& length) {
#ifdef _WIN32
    const __int64 size = _filelengthi64(_fileno(file));
    if (size < 0)
        return -1;
    length = static_cast<std::uint64_t>(size);
#else
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return -1;
    length = static_cast<std::uint64_t>(status.st_size);
#endif
    return 0;
}

int SystemTruncate(std::FILE* file, std::uint64_t length) {
#ifdef _WIN32
    const errno_t error = _chsize_s(_fileno(file), static_cast<__int64>(length));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
#else
    return ftruncate(fileno(file), static_cast<off_t>(length));
#endif
}

constexpr TLogFileOps SystemOps{SystemWrite, SystemFlush, SystemLength, SystemTruncate};
std::atomic<const TLogFileOps*> LogFileOps{&SystemOps};

const TLogFileOps& Ops() {
    return *LogFileOps.load(std::memory_order_acquire);
}

// As UTF-8 on every system (string() would give Windows' ANSI code page).
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string FullPath(const char* name) {
    std::error_code ignored;
    return Utf8(std::filesystem::absolute(name, ignored));
}

// The record's numbers, independent of the C library's numeric locale (a Qt
// application has set it from the environment, where "," may be the
// separator). Infinity and NaN get the texts of the C runtime the log format
// comes from, which printf would not write.
char* PutNumber(char* out, char* end, double value, int decimals) {
    if (std::isinf(value)) {
        const std::string_view text = value > 0 ? LogFailedReading : "-INF";
        return std::copy(text.begin(), text.end(), out);
    }
    if (std::isnan(value))
        return std::copy("NAN", "NAN" + 3, out);
    return std::to_chars(out, end, value, std::chars_format::fixed, decimals).ptr;
}

} // namespace

std::time_t LogClockNow() {
    return Now();
}

void SetLogClock(TLogClock clock) {
    LogClock.store(clock, std::memory_order_release);
}

const TLogFileOps& SystemLogFileOps() {
    return SystemOps;
}

void SetLogFileOps(const TLogFileOps* ops) {
    LogFileOps.store(ops ? ops : &SystemOps, std::memory_order_release);
}

ELogHeld::ELogHeld(const std::string& fullPath)
    : ELogError("Plik dziennika " + fullPath +
                " jest już zapisywany przez inny program (hv5panel albo hv5ctl watch). Zakończ "
                "go albo wskaż inny plik dziennika."),
      Path(fullPath) {}

TLog::TLog() : TLog("temp.log") {}

TLog::TLog(const std::string& name) : StartTime(0), LastTime(0), Path(FullPath(name.c_str())) {
    // Binary, so that the CR LF below are the file's line ends on every system.
    File = std::fopen(name.c_str(), "ab");
    if (File == nullptr) {
        const int error = errno;
        throw ELogError("Nie można otworzyć pliku dziennika " + Path + ": " + std::strerror(error),
                        error);
    }
    // Taken before anything is written: a second writer leaves the first's
    // file as it was.
    if (!Platform::LockForWriting(File)) {
        const int error = errno;
        std::fclose(File);
        if (error == EWOULDBLOCK)
            throw ELogHeld(Path);
        throw ELogError("Nie można zablokować pliku dziennika " + Path +
                        " do zapisu: " + std::strerror(error));
    }
    // Unbuffered: a write that failed leaves nothing behind in the stream to
    // reach the file later, glued to a record after it.
    std::setvbuf(File, nullptr, _IONBF, 0);
    // Reserved now, so that a header with a record behind it allocates
    // nothing.
    PendingHeader.reserve(256 + RecordRoom);
}

TLog::~TLog() {
    // A header without records still reaches the file, whole or not at all.
    if (!PendingHeader.empty())
        WriteWhole(nullptr, 0);
    std::fclose(File);
}

std::string TLog::ErrorText() const {
    if (Records.Error == EWOULDBLOCK)
        return ELogHeld(Path).what();
    return "Nie można zapisać pliku dziennika " + Path + ": " +
           std::generic_category().message(Records.Error);
}

bool TRecordFile::Write(const char* bytes, std::size_t count) {
    const TLogFileOps& ops = Ops();
    errno = 0;
    std::uint64_t before = Committed;
    bool whole;
    if (CutPending)
        whole = ops.Truncate(File, Committed) == 0;
    else
        whole = ops.Length(File, before) == 0;
    if (whole)
        CutPending = false;
    whole = whole && (count == 0 || ops.Write(bytes, count, File) == count) && ops.Flush(File) == 0;
    if (whole) {
        Committed = before + count;
        Error = 0;
        return true;
    }
    Error = errno != 0 ? errno : EIO;
    std::clearerr(File);
    // Back to the last complete line; if even that fails, the next write
    // tries the cut again before it adds anything.
    Committed = before;
    CutPending = ops.Truncate(File, before) != 0;
    return false;
}

bool TLog::WriteWhole(const char* record, std::size_t length) {
    // A waiting header and the record go in one write, so that nothing (a
    // kill, a crash) can come between them and leave a header alone. The
    // record borrows the header's reserved room: no allocation.
    const std::size_t headerLength = PendingHeader.size();
    const char* bytes = record;
    std::size_t count = length;
    if (headerLength > 0 && length > 0) {
        PendingHeader.append(record, length);
        bytes = PendingHeader.data();
        count = PendingHeader.size();
    } else if (headerLength > 0) {
        bytes = PendingHeader.data();
        count = headerLength;
    }
    const bool whole = Records.Write(bytes, count);
    PendingHeader.resize(headerLength);
    if (whole)
        PendingHeader.clear();
    return whole;
}

bool TLog::FollowPath() {
#ifdef _WIN32
    return true;
#else
    struct stat named;
    struct stat open;
    if (::stat(Path.c_str(), &named) == 0 && ::fstat(fileno(File), &open) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        return true;
    std::FILE* const fresh = std::fopen(Path.c_str(), "ab");
    if (fresh == nullptr) {
        Records.Error = errno;
        return false;
    }
    // The file now under the name may be another writer's: left alone.
    if (!Platform::LockForWriting(fresh)) {
        Records.Error = errno;
        std::fclose(fresh);
        return false;
    }
    std::setvbuf(fresh, nullptr, _IONBF, 0);
    std::fclose(File);
    File = fresh;
    std::uint64_t length = 0;
    Records.Committed = Ops().Length(File, length) == 0 ? length : 0;
    Records.CutPending = false;
    // A header still waiting is this run's; otherwise the run's header again.
    if (PendingHeader.empty())
        PendingHeader.assign(RunHeader);
    StartedAnew = true;
    return true;
#endif
}

bool TLog::TakeStartedAnew() {
    const bool started = StartedAnew;
    StartedAnew = false;
    return started;
}

std::string TLog::StartedAnewText() const {
    return "Plik dziennika " + Path +
           " został usunięty lub przemianowany podczas rejestracji. Zapis trwa w nowym pliku "
           "o tej nazwie, od nagłówka bieżącej rejestracji";
}

void TLog::Begin() {
    const std::tm local = LocalTime(Now());
    const std::string timeText = Cp1250FromUtf8(LocaleTimeText(local));
    const std::string dateText = Cp1250FromUtf8(LocaleDateText(local));

    // The previous run's header, if it is still waiting (a run without a
    // record on disk), goes first, as it would have on its own.
    if (!PendingHeader.empty())
        WriteWhole(nullptr, 0);
    RunHeader = LogHeaderBlock(timeText, dateText);
    // Room for a record behind it (WriteWhole): Append allocates nothing.
    PendingHeader.reserve(RunHeader.size() + RecordRoom);
    PendingHeader.assign(RunHeader);
    StartTime = Now();
}

bool TLog::Append(float temperature) {
    LastTime = Now();
    const double elapsed = static_cast<double>(LastTime - StartTime);

    if (!FollowPath())
        return false;
    char record[RecordRoom];
    char* const end = record + sizeof record;
    char* out = PutNumber(record, end, static_cast<double>(temperature), LogTemperatureDecimals);
    out = std::copy(LogFieldSeparator.begin(), LogFieldSeparator.end(), out);
    out = PutNumber(out, end, elapsed, 0);
    out = std::copy(LogLineEnd.begin(), LogLineEnd.end(), out);
    return WriteWhole(record, static_cast<std::size_t>(out - record));
}
