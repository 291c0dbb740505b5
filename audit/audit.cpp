// SPDX-License-Identifier: GPL-3.0-or-later
#include "audit/audit.h"

#include "link/registers.h"
#include "platform/sharedappend.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace Audit {

namespace {

// Keeps a log of the values written to a device, one line of tab-separated fields per write.
// RegisterWrite, ParameterWrite, AddressWrite and RestartWrite put a change into words as a
// TWrite; FormatLine sets the time, program, user, port and address before it, and ParseLine reads
// such a line back by the same field positions. Escape turns tabs and line ends inside a field
// into backslash sequences, so the raw characters only ever separate. TAuditLog::Append formats
// the line, makes the folder and appends, leaving the reason for a failure in two languages.
constexpr std::size_t FieldCount = 10;
constexpr char Separator = '\t';
constexpr char LineEnd = '\n';

// Indexed by the n of ParameterWrite, so the order matters.
const char* const ParameterNames[] = {"Kp", "Ti", "Td", "Tp"};

// Splits a count of tenths by whole division: 1205 gives 120.5. It is called with an unsigned
// 16-bit register value, so the largest result is 6553.5.
std::string TenthsText(int tenths) {
    const int whole = tenths / 10;
    const int tenth = tenths % 10;
    return std::to_string(whole) + "." + std::to_string(tenth < 0 ? -tenth : tenth);
}

std::string OnOff(std::uint16_t value) {
    return value != 0 ? "on" : "off";
}

// Without a precision to_chars gives the shortest text that reads back as the same float: 0.1f is
// logged as 0.1, not as 0.100000001.
std::string FloatText(float value) {
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

// 2027-01-03T14:05:09+01:00, from the calendar alone: no C runtime call
// whose thread safety differs between systems.
std::string TimeText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto utc = floor<seconds>(when);
    // Asked for this very moment, so a time in summer gets the summer offset even when it is
    // formatted in winter.
    const int offset = Platform::UtcOffsetMinutes(system_clock::to_time_t(utc));
    // The offset is added before the day is split off, so the date moves along: 23:30 UTC at +60
    // minutes is 00:30 of the next day.
    const auto local = utc + minutes(offset);
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(local - day);
    // The sign is printed on its own, so the hours and minutes must be positive: -90 becomes
    // -01:30.
    const int shown = offset < 0 ? -offset : offset;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), offset < 0 ? '-' : '+', shown / 60,
                  shown % 60);
    return text;
}

// Starts with one empty field, so n separators give n + 1 fields and an empty last one, such as a
// missing note, is still counted.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == Separator)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

} // namespace

// An unknown old value leaves Old unset, which FormatLine writes as "-".
TWrite RegisterWrite(std::uint16_t reg, std::optional<std::uint16_t> old, std::uint16_t value) {
    TWrite write;
    // Shared by the old and the new value, so both appear in the same form. A register without a
    // case here is logged as its plain number.
    auto text = [reg](std::uint16_t v) {
        switch (reg) {
        case RegSetpoint:
            return TenthsText(v);
        case RegDisplay:
        case RegHeating:
            return OnOff(v);
        default:
            return std::to_string(v);
        }
    };
    // The names carry their leading space, so a register without one leaves no blank at the end of
    // What.
    const char* name = reg == RegSetpoint  ? " setpoint"
                       : reg == RegDisplay ? " display"
                       : reg == RegHeating ? " heating"
                                           : "";
    write.What = "register " + std::to_string(reg) + name;
    if (old)
        write.Old = text(*old);
    write.New = text(value);
    return write;
}

// n must be 0 to 3, as it picks the name. Each parameter takes four bytes in a row: n = 2 gives
// "eeprom 8-11 Td".
TWrite ParameterWrite(int n, std::optional<float> old, float value) {
    TWrite write;
    write.What = "eeprom " + std::to_string(4 * n) + "-" + std::to_string(4 * n + 3) + " " +
                 ParameterNames[n];
    if (old)
        write.Old = FloatText(*old);
    write.New = FloatText(value);
    return write;
}

TWrite AddressWrite(std::optional<std::uint8_t> old, std::uint8_t value) {
    TWrite write;
    write.What = "eeprom " + std::to_string(EeBusAddress) + " address";
    if (old)
        write.Old = std::to_string(*old);
    // to_string takes the byte as an int, so address 65 is logged as 65 and not as the letter A.
    write.New = std::to_string(value);
    return write;
}

// Old stays unset: this is a command, with no earlier value that it replaces.
TWrite RestartWrite() {
    TWrite write;
    write.What = "register " + std::to_string(RegEeAddress) + " restart";
    write.New = std::to_string(RestartCommand);
    return write;
}

// The backslash is doubled as well, or Unescape could not tell a typed \t from an escaped tab.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
std::string Escape(const std::string& field) {
    std::string escaped;
    escaped.reserve(field.size());
    for (const char c : field) {
        // Where plain char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters in the test below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                // Backslash, x, two digits and the terminating zero.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                escaped += hex;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

// The strict reverse of Escape: a sequence that Escape cannot write is mostly refused, not guessed
// at. After false, text holds the part read so far.
bool Unescape(const std::string& field, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto byte = static_cast<unsigned char>(field[i]);
        // Escape leaves no raw control character, so one found here means the field was not
        // written by it.
        if (byte < 0x20 || byte == 0x7F)
            return false;
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the field has none.
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            text += '\\';
            break;
        case 't':
            text += '\t';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 'x': {
            unsigned value = 0;
            // i is on the x, so the two digits are at i + 1 and i + 2 and both must lie within the
            // field.
            if (i + 2 >= field.size())
                return false;
            const auto result =
                std::from_chars(field.data() + i + 1, field.data() + i + 3, value, 16);
            // from_chars stops at the first character that is no hex digit, so \x1G ends one short
            // and is refused.
            if (result.ptr != field.data() + i + 3)
                return false;
            text += static_cast<char>(value);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string FormatLine(std::chrono::system_clock::time_point when, const std::string& program,
                       const std::string& user, const std::string& port, int address,
                       const TWrite& write) {
    // The order is the file format, and ParseLine uses the same indexes: 0 is the time, 4 the
    // address, 5 to 7 the change, 8 whether it was taken, 9 the note. Moving one means changing
    // both, and lines already written would be misread.
    const std::string fields[FieldCount] = {TimeText(when),
                                            program,
                                            user,
                                            port,
                                            std::to_string(address),
                                            write.What,
                                            write.Old.value_or("-"),
                                            write.New,
                                            write.Taken ? "yes" : "no",
                                            write.Note};
    std::string line;
    for (std::size_t i = 0; i < FieldCount; ++i) {
        if (i > 0)
            line += Separator;
        line += Escape(fields[i]);
    }
    line += LineEnd;
    return line;
}

// parsed is filled only after the last check, so a refused line leaves it as it was.
bool ParseLine(const std::string& line, TLine& parsed) {
    std::string body = line;
    // The line end is optional, so a line read with or without it will do.
    if (!body.empty() && body.back() == LineEnd)
        body.pop_back();
    // Split first, unescape after: the other way round, a tab restored inside a field would count
    // as a separator.
    const std::vector<std::string> raw = SplitFields(body);
    if (raw.size() != FieldCount)
        return false;
    std::string f[FieldCount];
    for (std::size_t i = 0; i < FieldCount; ++i)
        if (!Unescape(raw[i], f[i]))
            return false;
    // The time's shape: 2027-01-03T14:05:09+01:00.
    const std::string& t = f[0];
    // Counted from 0, the date's dashes are at 4 and 7, T at 10, the colons at 13 and 16, the
    // offset's sign at 19 and its colon at 22.
    if (t.size() != 25 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || (t[19] != '+' && t[19] != '-') || t[22] != ':')
        return false;
    int address = -1;
    const auto number = std::from_chars(f[4].data(), f[4].data() + f[4].size(), address);
    // The number must fill the field: "12x" stops at the x, and an empty field sets ec. Starting
    // from -1 is no matter, as a failed read is refused anyway.
    if (number.ec != std::errc{} || number.ptr != f[4].data() + f[4].size() || address < 0 ||
        address > 255)
        return false;
    // User, port, new value and note may be empty; the program and what was written may not.
    if (f[1].empty() || f[5].empty() || (f[8] != "yes" && f[8] != "no"))
        return false;
    parsed.Time = f[0];
    parsed.Program = f[1];
    parsed.User = f[2];
    parsed.Port = f[3];
    parsed.Address = address;
    parsed.Write.What = f[5];
    parsed.Write.Old = f[6] == "-" ? std::nullopt : std::optional<std::string>(f[6]);
    parsed.Write.New = f[7];
    parsed.Write.Taken = f[8] == "yes";
    parsed.Write.Note = f[9];
    return true;
}

// HV5_AUDIT set to nothing counts as not set. An empty result means there is no place for the log,
// and Append turns that into its error.
std::string DefaultPath() {
    if (const char* path = std::getenv("HV5_AUDIT"); path != nullptr && *path != '\0')
        return path;
    const std::string documents = Platform::DocumentsFolder();
    if (documents.empty())
        return {};
    return documents + "/HV5/audit.log";
}

// The user and the path are settled once, so changing HV5_AUDIT later does not move this object's
// log.
TAuditLog::TAuditLog(std::string program, std::string path)
    : Program(std::move(program)), User(Platform::UserName()),
      File(path.empty() ? DefaultPath() : std::move(path)) {}

// On false, Error and ErrorPolish say why; a later success clears both, so they describe the
// latest call.
bool TAuditLog::Append(const std::string& port, int address, const TWrite& write,
                       std::optional<std::chrono::system_clock::time_point> when) {
    if (File.empty()) {
        Error = "audit log: no place for it (no HV5_AUDIT and no home folder)";
        ErrorPolish = "dziennik zmian: brak miejsca na niego (brak HV5_AUDIT i folderu domowego)";
        return false;
    }
    const std::string line = FormatLine(when.value_or(std::chrono::system_clock::now()), Program,
                                        User, port, address, write);
    std::string reason;
    // Looks for either slash, as Windows paths may use both. A bare file name, or a file right
    // under the root, leaves folder empty: there is nothing to create.
    const std::size_t slash = File.find_last_of("/\\");
    const std::string folder =
        slash == std::string::npos || slash == 0 ? std::string() : File.substr(0, slash);
    bool done = true;
    // The append is tried only if the folder is there, so the error names the first step that
    // failed.
    if (!folder.empty() && !Platform::MakeFolders(folder, reason)) {
        done = false;
        Error = "audit log " + File + ": cannot create its folder " + folder + ": " + reason;
        ErrorPolish =
            "dziennik zmian " + File + ": nie można utworzyć folderu " + folder + ": " + reason;
    } else if (!Platform::AppendShared(File, line.data(), line.size(), LineEnd, reason)) {
        done = false;
        Error = "audit log " + File + ": " + reason;
        ErrorPolish = "dziennik zmian " + File + ": " + reason;
    }
    if (done) {
        Error.clear();
        ErrorPolish.clear();
    }
    return done;
}

} // namespace Audit
