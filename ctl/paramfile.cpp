// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/paramfile.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace Ctl {

EParamFile::EParamFile(unsigned line, const std::string& message)
    : std::runtime_error(message), Line(line) {}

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
    if (params.Address)
        text += "address = " + std::to_string(*params.Address) + "\n";
    return text;
}

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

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

// The whole text as a number, "." as decimal point whatever the locale.
bool ParseDouble(std::string_view text, double& value) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-'))
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// The value of an address line: a whole number from 1 to 255.
unsigned AddressValue(std::string_view valueText, unsigned lineNumber) {
    unsigned address = 0;
    const auto result =
        std::from_chars(valueText.data(), valueText.data() + valueText.size(), address);
    if (result.ec != std::errc{} || result.ptr != valueText.data() + valueText.size() ||
        valueText.empty() || address < 1 || address > 255)
        throw EParamFile(lineNumber, "address must be a whole number from 1 to 255, not '" +
                                         std::string(valueText) + "'");
    return address;
}

// The value of a parameter's line: a finite number that a single holds.
float ParamValue(const char* paramName, std::string_view valueText, unsigned lineNumber) {
    double value = 0;
    if (!ParseDouble(valueText, value) || !std::isfinite(value))
        throw EParamFile(lineNumber, std::string(paramName) + " must be a finite number, not '" +
                                         std::string(valueText) + "'");
    // Up to half a step above the largest single still rounds to it.
    const double limit = double(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
    if (!(std::fabs(value) < limit))
        throw EParamFile(lineNumber, std::string(paramName) + " = " + std::string(valueText) +
                                         " is beyond single precision (about 3.4e38)");
    return static_cast<float>(value);
}

} // namespace

TParams ParseParams(std::string_view text) {
    TParams params;
    std::array<bool, 4> seen{};
    bool addressSeen = false;
    unsigned lineNumber = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty())
            continue;

        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            throw EParamFile(lineNumber,
                             "expected 'name = value', not '" + std::string(line) + "'");
        const std::string_view name = Trim(line.substr(0, equals));
        const std::string_view valueText = Trim(line.substr(equals + 1));

        if (SameName(name, "address")) {
            if (addressSeen)
                throw EParamFile(lineNumber, "address is given twice");
            addressSeen = true;
            params.Address = AddressValue(valueText, lineNumber);
            continue;
        }

        std::size_t index = ParamNames.size();
        for (std::size_t n = 0; n < ParamNames.size(); ++n) {
            if (SameName(name, ParamNames[n]))
                index = n;
        }
        if (index == ParamNames.size())
            throw EParamFile(lineNumber, "unknown name '" + std::string(name) +
                                             "' (known: Kp, Ti, Td, Tp, address)");
        const char* const paramName = ParamNames[index];
        if (seen[index])
            throw EParamFile(lineNumber, std::string(paramName) + " is given twice");
        seen[index] = true;
        params.Values[index] = ParamValue(paramName, valueText, lineNumber);
    }
    for (std::size_t n = 0; n < ParamNames.size(); ++n) {
        if (!seen[n])
            throw EParamFile(0, std::string(ParamNames[n]) + " is missing");
    }
    return params;
}

} // namespace Ctl
