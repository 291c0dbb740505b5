#include "loger.h"

#include "localetext.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::atomic<TLogClock> LogClock{nullptr};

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

void Write(std::FILE* file, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
}

// The record's numbers, independent of the C library's numeric locale (a Qt
// application has set it from the environment, where "," may be the
// separator). Infinity and NaN get the texts of the C runtime the log format
// comes from, which printf would not write.
char* PutNumber(char* out, char* end, double value, int decimals) {
    if (std::isinf(value)) {
        const char* text = value > 0 ? "+INF" : "-INF";
        return std::copy(text, text + 4, out);
    }
    if (std::isnan(value))
        return std::copy("NAN", "NAN" + 3, out);
    return std::to_chars(out, end, value, std::chars_format::fixed, decimals).ptr;
}

} // namespace

void SetLogClock(TLogClock clock) {
    LogClock.store(clock, std::memory_order_release);
}

TLog::TLog() : File(nullptr), StartTime(0), LastTime(0) {
    // Binary, so that the CR LF below are the file's line ends on every system.
    File = std::fopen("temp.log", "ab");
    if (File == nullptr) {
        const int error = errno;
        std::error_code ignored;
        const std::filesystem::path path = std::filesystem::absolute("temp.log", ignored);
        throw ELogError("Nie można otworzyć pliku dziennika " + path.string() + ": " +
                        std::strerror(error));
    }
}

TLog::~TLog() {
    std::fflush(File);
    std::fclose(File);
}

void TLog::Begin() {
    const std::tm local = LocalTime(Now());
    const std::string timeText = LocaleTimeText(local);
    const std::string dateText = LocaleDateText(local);

    Write(File, std::string(57, '-') + "\r\n");
    // "Rozpoczęto", with the ę of Windows-1250
    Write(File, "Rozpocz\xEAto log o godzinie: " + timeText + ". W dniu: " + dateText + "\r\n");
    Write(File, "Temp [st C]\tCzas [s]\r\n");
    StartTime = Now();
}

void TLog::Append(float temperature) {
    LastTime = Now();
    const double elapsed = static_cast<double>(LastTime - StartTime);

    char record[128];
    char* const end = record + sizeof record;
    char* out = PutNumber(record, end, static_cast<double>(temperature), 1);
    *out++ = '\t';
    *out++ = '\t';
    out = PutNumber(out, end, elapsed, 0);
    *out++ = '\r';
    *out++ = '\n';
    std::fwrite(record, 1, static_cast<std::size_t>(out - record), File);
    std::fflush(File);
}
