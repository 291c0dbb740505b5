// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/output.h"

#include "ctl/paramfile.h"
#include "link/exceptionreply.h"
#include "link/registers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <utility>

namespace Ctl {

using nlohmann::json;

// Turns results into the words and JSON that hv5ctl puts out. A failed transaction is described by
// StatusText, and TransactionMessage puts its name and address in front; port errors go through
// PortErrorText instead. ReportError takes a finished message, writes it to the error stream and,
// on request, adds one JSON object on the output stream by way of AddError. The converters for
// registers, cells, numbers and times keep no state. TProgress does: Drawn holds the length of the
// last line drawn, which Show needs to blank leftovers and Clear needs to wipe the bar.
std::string StatusText(const ETransaction& t) {
    // An exception reply is still an answer, so it is told first: neither "no complete reply" nor
    // "failed its checks" would fit it.
    if (t.Exception) {
        char status[16];
        std::snprintf(status, sizeof status, t.Combined ? "0x%02X" : "%d",
                      t.Combined ? static_cast<unsigned>(t.Status & 0xFF)
                                 : static_cast<unsigned>(t.Status));
        return ExceptionText(*t.Exception) + " (the controller at " + std::to_string(t.Address) +
               " refused the request with an exception reply; status " + status + ")";
    }
    const std::string noReply = "no complete reply within " + std::to_string(t.Delay) +
                                " ms (no controller at " + std::to_string(t.Address) +
                                ", or an exception reply)";
    if (t.Combined) {
        char hex[8];
        // A combined status is shown as its low byte, so -2 reads 0xFE.
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(t.Status & 0xFF));
        // MbBadReply's low byte is 0xFF: in the OR it hides every other status.
        const bool checkFailed = (t.Status & 0xFF) == (MbBadReply & 0xFF);
        return std::string("status ") + hex + ", " +
               (checkFailed ? "a reply failed its checks (address, function, length or CRC)"
                            : noReply);
    }
    if (t.Status == MbBadReply)
        return "status -1, the reply failed its checks (address, function, length, CRC, or an "
               "echo that differs from the request)";
    return "status " + std::to_string(t.Status) + ", " + noReply;
}

// Splits at the first line break: "Access denied.\nClose the other program." becomes "Access
// denied; close the other program". Text without a line break only loses its closing period.
std::string PortErrorText(const ECommError& error) {
    std::string text = CommErrorTextEnglish(error);
    const auto withoutPeriod = [](std::string sentence) {
        if (!sentence.empty() && sentence.back() == '.')
            sentence.pop_back();
        return sentence;
    };
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return withoutPeriod(text);
    std::string advice = withoutPeriod(text.substr(lineEnd + 1));
    // front() needs a character, so advice that is empty stays out, and the "; " with it.
    if (!advice.empty())
        advice.front() =
            static_cast<char>(std::tolower(static_cast<unsigned char>(advice.front())));
    return withoutPeriod(text.substr(0, lineEnd)) + (advice.empty() ? "" : "; " + advice);
}

std::string TransactionMessage(const ETransaction& t) {
    return t.What + " at address " + std::to_string(t.Address) + " failed: " + StatusText(t);
}

// Replaces "error" and "exit" if result already has them. result must be an object or null, since
// nlohmann::json throws when another kind is indexed by a name.
void AddError(json& result, const std::string& message, int exit) {
    result["error"] = message;
    result["exit"] = exit;
}

// The bool named json hides the alias of that name here, so fields needs its full type. It is a
// copy: the caller's object does not gain the two entries.
int ReportError(TCtlIo& io, bool json, const std::string& message, int exit,
                nlohmann::json fields) {
    io.Err << "hv5ctl: " << message << '\n';
    if (json) {
        AddError(fields, message, exit);
        io.Out << fields.dump() << '\n' << std::flush;
    }
    return exit;
}

const char* RegisterName(std::uint16_t reg) {
    switch (reg) {
    case RegTemperature:
        return "temperature";
    case RegSetpoint:
        return "set temperature";
    case RegDisplay:
        return "display";
    case RegHeating:
        return "heating";
    case RegEeAddress:
        return "EEPROM pointer";
    case RegEeData:
        return "EEPROM data";
    default:
        return "?";
    }
}

std::string CellName(std::uint8_t cell) {
    if (cell == EeBusAddress)
        return "bus address";
    // Four floats of four bytes fill cells 0 to 15. Cell 6 gives 6 / 4 = 1 and 6 % 4 + 1 = 3, so
    // "Ti, byte 3".
    if (cell < 16)
        return std::string(ParamNames[cell / 4]) + ", byte " + std::to_string(cell % 4 + 1);
    return "?";
}

// Widening the float directly would carry its rounding error into the double; going through the
// shortest text gives the double nearest to that text.
json FloatJson(float value) {
    if (!std::isfinite(value))
        return nullptr;
    return std::strtod(FloatText(value).c_str(), nullptr);
}

namespace {

// Days from the civil date (proleptic Gregorian), for whole differences.
long long DaysOf(const std::tm& t) {
    // The year is counted from March, so that a leap day comes last and shifts no later month;
    // January and February belong to the year before.
    const long long y = t.tm_year + 1900 - (t.tm_mon < 2 ? 1 : 0);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long m = t.tm_mon + 1;
    // Days since 1 March: 1 April has m = 4, so (153 * 1 + 2) / 5 + 1 - 1 = 31.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

} // namespace

std::string IsoLocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t moment = std::chrono::system_clock::to_time_t(when);
    // One thread: the C library's shared results are read at once.
    const std::tm local = *std::localtime(&moment);
    // local is a copy, because gmtime may overwrite the buffer that localtime returned.
    const std::tm utc = *std::gmtime(&moment);
    // Both break down the same moment: their difference is the offset.
    const long long offset = (DaysOf(local) - DaysOf(utc)) * 86400 +
                             (local.tm_hour - utc.tm_hour) * 3600LL +
                             (local.tm_min - utc.tm_min) * 60LL + (local.tm_sec - utc.tm_sec);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // The sign is written apart from the size. Local 00:30 on the 2nd against UTC 23:30 on the 1st
    // gives 86400 - 23 * 3600 = 3600 s, hence +01:00.
    const long long minutes = std::llabs(offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

TProgress::TProgress(TCtlIo& io, std::string label, int total)
    : Io(io), Label(std::move(label)), Total(total) {}

TProgress::~TProgress() {
    Clear();
}

void TProgress::Show(int done, const std::string& note) {
    // With nothing drawn Drawn stays 0, so Clear writes nothing to a redirected stream either. The
    // test also keeps Total from dividing by 0.
    if (!Io.ErrIsTerminal || Total <= 0)
        return;
    constexpr int Width = 30;
    // done must lie from 0 to Total, or one of the two string lengths below would be negative. 7
    // of 20 fills 7 * 30 / 20 = 10 places.
    const int filled = static_cast<int>(static_cast<long long>(done) * Width / Total);
    std::string line = "\r" + Label + " [" + std::string(filled, '#') +
                       std::string(Width - filled, '.') + "] " + std::to_string(done) + "/" +
                       std::to_string(Total);
    if (!note.empty())
        line += "  " + note;
    // Blanks over the rest of a longer line before it.
    const std::size_t length = line.size();
    if (length < Drawn)
        line += std::string(Drawn - length, ' ');
    // Holds the length without the padding, as the blanks leave nothing to wipe.
    Drawn = length;
    Io.Err << line << std::flush;
}

// Setting Drawn to 0 makes a second call, such as the destructor's, do nothing.
void TProgress::Clear() {
    if (Drawn == 0)
        return;
    Io.Err << "\r" << std::string(Drawn, ' ') << "\r" << std::flush;
    Drawn = 0;
}

} // namespace Ctl
