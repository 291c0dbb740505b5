// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audit log: one line for every write that a program of ours sends to a
// controller (hv5panel's and hv5tool's Ustaw, Zmień and Restart, hv5ctl's
// set, params --load, address, restart, and the steps of a program run),
// appended by all of them to one file. No Qt.
//
// A line is ten fields, UTF-8, separated by a TAB and ended by LF, the same
// bytes on every system:
//   TIME PROGRAM USER PORT ADDRESS WHAT OLD NEW TAKEN NOTE
// TIME is local time with its offset, 2027-01-03T14:05:09+01:00; ADDRESS the
// bus address in decimal; WHAT what was written ("register 1 setpoint",
// "eeprom 0-3 Kp", "eeprom 32 address", "register 100 restart", …); OLD the
// value before, "-" when the program did not read it; NEW the value written;
// TAKEN "yes" when the controller confirmed the write, "no" when it refused
// it or did not answer; NOTE why not, or what the write was part of.
// Inside a field, "\" is written "\\", TAB "\t", LF "\n", CR "\r" and any
// other control character "\xHH", so that no value can break a line or a
// field.
//
// Each line goes to the file whole or not at all with one write of the
// system (Platform::AppendShared), so several writers interleave whole
// lines only, and a writer killed meanwhile leaves every earlier line whole.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Audit {

// One write to one controller.
struct TWrite {
    std::string What;
    std::optional<std::string> Old; // nothing: not read
    std::string New;
    bool Taken = false;
    std::string Note;
};

// The writes the HV5's registers and cells take, worded as the log has
// them: the set temperature in °C with one decimal ("120.5"), display and
// heating "on"/"off", a PID parameter as the shortest text that reads back
// as the same single-precision number ("0.25"), the bus address in decimal.
TWrite RegisterWrite(std::uint16_t reg, std::optional<std::uint16_t> old, std::uint16_t value);
// n: 0 Kp, 1 Ti, 2 Td, 3 Tp (cells 4n to 4n+3).
TWrite ParameterWrite(int n, std::optional<float> old, float value);
TWrite AddressWrite(std::optional<std::uint8_t> old, std::uint8_t value);
TWrite RestartWrite();

// A line, read back: the fields as written, unescaped.
struct TLine {
    std::string Time;
    std::string Program;
    std::string User;
    std::string Port;
    int Address = 0;
    TWrite Write;
};

// The line of a write (with its LF). when is stamped in local time with its offset.
std::string FormatLine(std::chrono::system_clock::time_point when, const std::string& program,
                       const std::string& user, const std::string& port, int address,
                       const TWrite& write);
// False for a line that is not ten well-formed fields (a remnant of a
// write that a crash cut off, or no audit line at all); line may end in LF.
bool ParseLine(const std::string& line, TLine& parsed);
// Every field escaped as a line has it, and back.
std::string Escape(const std::string& field);
bool Unescape(const std::string& field, std::string& text);

// The log's place when a program names none: HV5_AUDIT when set and not
// empty; else audit.log in the user's HV5 folder (HV5 in the documents
// folder, Platform::DocumentsFolder, where hv5panel's menu entry keeps
// temp.log). Empty when neither is known.
std::string DefaultPath();

// A program's audit log. Every Append opens the file, appends the line
// and closes it, so that an object may live as long as the program and a
// file moved away is made anew. Any thread may call Append, one at a time.
class TAuditLog {
public:
    // path: the file, or empty for DefaultPath(). program: "hv5panel", … .
    // The user is Platform::UserName().
    TAuditLog(std::string program, std::string path = {});

    // Appends the write's line, stamped with when (now unless given), and
    // creates the file's folder when missing. True when the line is on
    // disk; false when it could not be written, with ErrorText saying why.
    // The write to the controller has been sent by then and is not undone:
    // the caller tells the user (LastErrorText) and goes on.
    bool Append(const std::string& port, int address, const TWrite& write,
                std::optional<std::chrono::system_clock::time_point> when = std::nullopt);

    // The file, UTF-8 (empty when no place is known: every Append fails).
    const std::string& Path() const { return File; }
    // Why the latest failed Append failed, in English: the file and the
    // system's reason. Empty after one that worked.
    const std::string& ErrorText() const { return Error; }
    // The same in Polish, for the windows.
    const std::string& ErrorTextPolish() const { return ErrorPolish; }

private:
    std::string Program;
    std::string User;
    std::string File;
    std::string Error;
    std::string ErrorPolish;
};

} // namespace Audit
