// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/paramfile.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Ctl {

// Writes and reads the regulator's parameters as text, one "name = value" to a line, with "#"
// before comments. FormatParams writes that form and ParseParams reads it, cutting the text into
// lines and leaving each value to AddressValue or ParamValue. Anything wrong ends the parse with
// an EParamFile that carries the line number, or 0 if no single line is at fault; QuotedText makes
// the file's text printable for its message. ParamDoubts looks at values already parsed and
// returns warnings instead of throwing.
EParamFile::EParamFile(unsigned line, const std::string& message)
    : std::runtime_error(message), Line(line) {}

// Without a precision, to_chars gives the shortest text that reads back as the same float, with
// "." in any locale. It adds no closing zero byte, so the string is built from result.ptr.
std::string FloatText(float value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string FormatParams(const TParams& params, std::string_view comment) {
    std::string text;
    std::size_t start = 0;
    // Each line of the comment gets its own "# ", otherwise the second one would be parsed as a
    // parameter. "a\nb" gives two lines; a line break at the very end adds no empty one.
    while (start < comment.size()) {
        std::size_t end = comment.find('\n', start);
        if (end == std::string_view::npos)
            end = comment.size();
        text += "# ";
        text += comment.substr(start, end - start);
        text += '\n';
        start = end + 1;
    }
    for (std::size_t n = 0; n < ParamNames.size(); ++n)
        text += std::string(ParamNames[n]) + " = " + FloatText(params.Values[n]) + "\n";
    // The line is left out when no address is set, and ParseParams then leaves Address unset as
    // well.
    if (params.Address)
        text += "address = " + std::to_string(*params.Address) + "\n";
    return text;
}

namespace {

// Whether bytes from at on form one whole UTF-8 character; its length.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and up would pass U+10FFFF, so these
    // lead bytes count as invalid.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // Must come before the loop, which would otherwise read past the end of a character cut short.
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t n = 1; n < length; ++n) {
        if ((static_cast<unsigned char>(text[at + n]) & 0xC0) != 0x80)
            return 0;
    }
    // U+0080 to U+009F: the C1 controls, CSI among them.
    if (lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)
        return 0;
    return length;
}

} // namespace

// Keeps printable ASCII and whole UTF-8 characters and writes other bytes as escapes, so control
// bytes do not reach the terminal: byte 0x1B comes out as \x1b. Each branch moves at forward,
// which ends the loop.
std::string QuotedText(std::string_view text) {
    static const char* const Hex = "0123456789abcdef";
    std::string quoted = "'";
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // The backslash is kept out here and doubled below, so that a typed \x1b can be told from
        // an escaped byte.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            quoted += static_cast<char>(byte);
            ++at;
        } else if (byte == '\\') {
            quoted += "\\\\";
            ++at;
        } else if (const std::size_t length = byte >= 0x80 ? Utf8Length(text, at) : 0) {
            quoted += text.substr(at, length);
            at += length;
        } else {
            // Only one byte is taken, even at the start of a broken character; the next pass
            // judges the following byte by itself.
            quoted += byte == '\t' ? std::string("\\t")
                                   : std::string("\\x") + Hex[byte >> 4] + Hex[byte & 15];
            ++at;
        }
    }
    return quoted + "'";
}

namespace {

// Also takes off the '\r' of Windows line ends, as ParseParams splits at '\n' alone. The casts
// matter because isspace is undefined for negative values.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Compares without regard to case, so "kp" finds Kp.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (std::tolower(static_cast<unsigned char>(a[n])) !=
            std::tolower(static_cast<unsigned char>(b[n])))
            return false;
    }
    return true;
}

// Parses the whole text as a number, "." as decimal point whatever the
// locale. Out of range: a number in the right form that a double cannot
// hold; tiny tells whether it is too small rather than too large.
enum class TNumber : std::uint8_t { Ok, NotANumber, OutOfRange };

TNumber ParseDouble(std::string_view text, double& value, bool& tiny) {
    // from_chars takes no leading '+', so it is removed here. "+-5" has to be refused apart, since
    // "-5" would then parse.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-'))
        return TNumber::NotANumber;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Tested before the error code: from_chars moves ptr past the whole number even when it is out
    // of range, so "1e999x" is no number rather than too large.
    if (result.ptr != text.data() + text.size())
        return TNumber::NotANumber;
    if (result.ec == std::errc{})
        return TNumber::Ok;
    if (result.ec != std::errc::result_out_of_range)
        return TNumber::NotANumber;
    // The decimal exponent of the first significant digit tells which end
    // of the range was passed.
    const std::size_t e = text.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        // from_chars leaves exponent at 0 when the digits do not fit, so a large value takes its
        // place and gets its sign below.
        if (parsed.ec == std::errc::result_out_of_range)
            exponent = 1'000'000;
        if (negative)
            exponent = -exponent;
    }
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // "123e400" has its first digit 3 places before the point: 400 + 3 - 1 = 402, too large.
    // "0.001e-400" has it 3 behind: -400 - 3 = -403, too small. With no digit but 0 it counts as
    // tiny.
    tiny = first == std::string_view::npos ||
           exponent + (first < point ? static_cast<long long>(point - first) - 1
                                     : -static_cast<long long>(first - point)) <
               0;
    return TNumber::OutOfRange;
}

// The value of an address line: a whole number from 1 to 255.
unsigned AddressValue(std::string_view valueText, unsigned lineNumber) {
    // Parsing into an unsigned refuses "-1" and "+5" at the sign; "12x" is refused because ptr
    // stops before the x.
    unsigned address = 0;
    const auto result =
        std::from_chars(valueText.data(), valueText.data() + valueText.size(), address);
    if (result.ec != std::errc{} || result.ptr != valueText.data() + valueText.size() ||
        valueText.empty() || address < 1 || address > 255)
        throw EParamFile(lineNumber, "address must be a whole number from 1 to 255, not " +
                                         QuotedText(valueText));
    return address;
}

// The value of a parameter's line: a finite number that a single holds as
// it is written, give or take a single's rounding.
float ParamValue(const char* paramName, std::string_view valueText, unsigned lineNumber) {
    const std::string name(paramName);
    double value = 0;
    bool tiny = false;
    const TNumber parsed = ParseDouble(valueText, value, tiny);
    const std::string tooSmall = name + " = " + QuotedText(valueText) +
                                 " is too small for single precision (below about 1.2e-38 it "
                                 "would be stored as 0 or lose digits)";
    const std::string tooLarge =
        name + " = " + QuotedText(valueText) + " is beyond single precision (about 3.4e38)";
    // Numbers that even a double cannot hold, such as 1e-400 or 1e400.
    if (parsed == TNumber::OutOfRange)
        throw EParamFile(lineNumber, tiny ? tooSmall : tooLarge);
    // from_chars accepts "inf" and "nan" as numbers, so they are turned away here.
    if (parsed != TNumber::Ok || !std::isfinite(value))
        throw EParamFile(lineNumber,
                         name + " must be a finite number, not " + QuotedText(valueText));
    // Up to half a step above the largest single still rounds to it.
    const double limit = double(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
    // The limit itself is excluded: it lies halfway to the next step, and the tie would round to
    // infinity.
    if (!(std::fabs(value) < limit))
        throw EParamFile(lineNumber, tooLarge);
    // Rounding alone passes the check below: for 0.1 the single is off by about 1.5e-9, and 0.1 *
    // 2^-24 allows about 6e-9. A written 0 skips the check.
    const auto single = static_cast<float>(value);
    // Below the normal range a single has fewer digits, down to none: 1e-50
    // would become 0.
    if (value != 0 && (std::fabs(single) < std::numeric_limits<float>::min() ||
                       std::fabs(double(single) - value) > std::fabs(value) * 0x1p-24))
        throw EParamFile(lineNumber, tooSmall);
    return single;
}

} // namespace

TParams ParseParams(std::string_view text) {
    // Notepad starts a UTF-8 file with a byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    TParams params;
    // Kept apart from the values, because 0 is a valid value and cannot stand for "not given".
    std::array<bool, 4> seen{};
    bool addressSeen = false;
    unsigned lineNumber = 0;
    std::size_t start = 0;
    // "<=" lets a text that ends in a line break have one last empty line, which is skipped. After
    // the last line start is size() + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counts blank and comment lines too, so that the number matches what an editor shows.
        ++lineNumber;
        // Cut before the search for '=', so "# Kp = 2" is no setting and a remark may follow a
        // value.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty())
            continue;

        // Only the first '=' divides: "Kp = 1 = 2" leaves "1 = 2" as the value, which ParamValue
        // refuses.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            throw EParamFile(lineNumber, "expected 'name = value', not " + QuotedText(line));
        const std::string_view name = Trim(line.substr(0, equals));
        const std::string_view valueText = Trim(line.substr(equals + 1));

        if (SameName(name, "address")) {
            if (addressSeen)
                throw EParamFile(lineNumber, "address is given twice");
            addressSeen = true;
            params.Address = AddressValue(valueText, lineNumber);
            continue;
        }

        // The size of the list stands for "not found".
        std::size_t index = ParamNames.size();
        for (std::size_t n = 0; n < ParamNames.size(); ++n) {
            if (SameName(name, ParamNames[n]))
                index = n;
        }
        if (index == ParamNames.size())
            throw EParamFile(lineNumber, "unknown name " + QuotedText(name) +
                                             " (known: Kp, Ti, Td, Tp, address)");
        const char* const paramName = ParamNames[index];
        // A second value is an error rather than a silent replacement of the first.
        if (seen[index])
            throw EParamFile(lineNumber, std::string(paramName) + " is given twice");
        seen[index] = true;
        params.Values[index] = ParamValue(paramName, valueText, lineNumber);
    }
    // The parameters may come in any order, but all must be there; only the address may be
    // missing.
    for (std::size_t n = 0; n < ParamNames.size(); ++n) {
        if (!seen[n])
            throw EParamFile(0, std::string(ParamNames[n]) + " is missing");
    }
    return params;
}

std::vector<std::string> ParamDoubts(const TParams& params) {
    // Indexed like ParamNames, so both lists must keep the same order.
    static const char* const Why[4] = {
        "is negative: a negative gain turns the regulator's action round",
        "is negative: an integral time is 0 or more",
        "is negative: a derivative time is 0 or more",
        "is no sampling time: Tp is the regulator's sampling time in seconds, above 0",
    };
    std::vector<std::string> doubts;
    for (std::size_t n = 0; n < ParamNames.size(); ++n) {
        const float value = params.Values[n];
        // The last parameter, Tp, must be above 0, and !(value > 0) catches NaN as well. For the
        // others 0 raises no doubt.
        if (n + 1 == ParamNames.size() ? !(value > 0) : value < 0)
            doubts.push_back(std::string(ParamNames[n]) + " = " + FloatText(value) + " " + Why[n]);
    }
    return doubts;
}

} // namespace Ctl
