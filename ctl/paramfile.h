// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The regulator parameters as a text file, for hv5ctl params --save and
// --load: one "name = value" line each for Kp, Ti, Td and Tp, optionally the
// stored bus address, and "#" comments.
//
//     # HV5 regulator parameters
//     Kp = 2.5
//     Ti = 120
//     Td = 30
//     Tp = 1
//     address = 2
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Ctl {

// The four parameters in the order of their EEPROM cells (EeKp, EeTi, EeTd,
// EeTp), and their names as the file and the text output spell them. The
// file is read with its names in any case, so files written with either
// spelling load alike.
inline constexpr std::array<const char*, 4> ParamNames = {"Kp", "Ti", "Td", "Tp"};
// Their JSON keys, snake_case as every key hv5ctl writes.
inline constexpr std::array<const char*, 4> ParamKeys = {"kp", "ti", "td", "tp"};

struct TParams {
    std::array<float, 4> Values{}; // Kp, Ti, Td, Tp
    std::optional<unsigned> Address;
};

// A file that cannot be taken: Line is its 1-based line, 0 for the file as a
// whole (a parameter missing).
class EParamFile : public std::runtime_error {
public:
    EParamFile(unsigned line, const std::string& message);
    unsigned Line;
};

// The shortest text that reads back as the same single-precision number:
// "2.5", "0.1", "1e+30"; "nan", "inf", "-inf" for what is not finite.
std::string FloatText(float value);

// The file's text: the comment lines (each prefixed "# "), then one line per
// parameter and the address, if given. Lines end in "\n".
std::string FormatParams(const TParams& params, std::string_view comment);

// Text from a file as a message quotes it: in single quotes, with control
// characters, escape sequences and bytes that are not UTF-8 shown as \xNN
// (a tab as \t, a backslash as \\), so that nothing from the file acts on
// the terminal.
std::string QuotedText(std::string_view text);

// Reads a file's text. Names are taken in any case; blanks around names and
// values, blank lines, "#" comments (also behind a value) and CR LF line ends
// are allowed, and a UTF-8 byte-order mark at the start. Each of Kp, Ti, Td
// and Tp must be there once with a finite number that single precision holds
// as written, to its rounding (0, or a normal single: neither one that
// becomes 0 or a subnormal); the address is optional, 1 to 255.
// Throws EParamFile for anything else: a missing, repeated or unknown name, a
// line without "=", a value that is not such a number.
TParams ParseParams(std::string_view text);

// What a good file may hold that the regulator can hardly use: a negative
// Kp, Ti or Td, a Tp of 0 or less. hv5tool's "Ustaw" writes such values as
// given, and so does params --load; these are the warnings it gives, one per
// value, each naming it. Empty when there is nothing to say.
std::vector<std::string> ParamDoubts(const TParams& params);

} // namespace Ctl
