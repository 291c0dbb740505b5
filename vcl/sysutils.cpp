// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/sysutils.h"

#include "vcl/vcl_exception.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace Vcl {

namespace {

// Converts integers and doubles to the user's text and back. std::to_chars and std::from_chars do
// the floating-point work in a locale-free form, and the code around them rearranges or checks the
// characters. DecimalSeparator is the one place that reads the locale; FloatToStr and StrToFloat
// both use it, so finite numbers written by one can be read by the other while the locale stays
// the same. The parsers report bad text through two helpers that throw and never return, and the
// code after those calls relies on that.
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}
// ASCII digits only: the parsers subtract '0' or narrow to char, which would garble the digits of
// other scripts.
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

[[noreturn]] void NotAnInteger(const QString& text) {
    throw EConvertError(("'" + text + "' nie jest poprawną liczbą całkowitą").toStdString());
}

[[noreturn]] void NotANumber(const QString& text) {
    throw EConvertError(("'" + text + "' nie jest poprawną liczbą").toStdString());
}

} // namespace

QChar DecimalSeparator() {
    const char* point = std::localeconv()->decimal_point;
    const QString text = QString::fromLocal8Bit(point ? point : "");
    return text.isEmpty() ? QChar(u'.') : text.front();
}

QString FloatToStr(double value) {
    // NaN and infinities must leave first: to_chars writes them without the "e" by which the text
    // is cut up below.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Also true for -0.0, so no minus sign is written for it.
    if (value == 0)
        return QStringLiteral("0");

    // 15 significant digits, correctly rounded: "[-]d.dddddddddddddde[+-]xx".
    // The exponent is taken after rounding, so 999999999999999.9 is 1E15.
    char buffer[40];
    // The longest result has 22 characters ("-", 15 digits, the point, "e-308"), so the buffer
    // cannot run out.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string text(buffer, result.ptr);
    const bool negative = text.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    const std::size_t e = text.find('e');
    // Drops the sign and the point: -1234.5 arrives as "-1.23450000000000e+03" and leaves digits
    // "12345" once the zeros are stripped, with exponent 3.
    std::string digits = text.substr(first, 1) + text.substr(first + 2, e - first - 2);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // from_chars for integers refuses a leading "+", so it is skipped; a minus is kept.
    const std::string exponentText = text.substr(text[e + 1] == '+' ? e + 2 : e + 1);
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    const QChar separator = DecimalSeparator();
    QString out;
    if (negative)
        out += u'-';
    if (exponent >= -4 && exponent <= 14) {
        if (exponent < 0) {
            out += u'0';
            out += separator;
            // 0.00012 has digits "12" and exponent -4: three zeros follow the separator.
            out += QString(-exponent - 1, u'0');
            out += QString::fromLatin1(digits);
        } else {
            // Digits before the separator. 1500 has digits "15" and whole 4, so two zeros are
            // added; 1234.5 is split after "1234".
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += QString::fromLatin1(digits);
                out += QString(static_cast<qsizetype>(whole - digits.size()), u'0');
            } else {
                out += QString::fromLatin1(digits.substr(0, whole));
                out += separator;
                out += QString::fromLatin1(digits.substr(whole));
            }
        }
    } else {
        out += QChar(digits.front());
        if (digits.size() > 1) {
            out += separator;
            out += QString::fromLatin1(digits.substr(1));
        }
        out += u'E';
        out += QString::number(exponent);
    }
    return out;
}

QString IntToStr(int value) {
    return QString::number(value);
}

int StrToInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Catches empty text, blanks alone and a sign without digits.
    if (i == n)
        NotAnInteger(text);
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i]))
            NotAnInteger(text);
        magnitude = magnitude * 10 + (text[i].unicode() - u'0');
        // Checked at each digit, so magnitude cannot overflow however long the text is. The limit
        // is one above the largest int because -2147483648 is valid.
        if (magnitude > std::int64_t{std::numeric_limits<int>::max()} + 1)
            NotAnInteger(text);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Refuses 2147483648 without a minus, which the loop lets through.
    if (value > std::numeric_limits<int>::max())
        NotAnInteger(text);
    return static_cast<int>(value);
}

double StrToFloat(const QString& text) {
    const QChar separator = DecimalSeparator();
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;

    // Checked here character by character and handed on in the one form that
    // from_chars reads whatever the locale: "[-]digits.digits[e[-]digits]".
    std::string plain;
    qsizetype i = begin;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        // A plus is dropped because from_chars does not accept one. With "," as separator,
        // "-,5E+3" becomes "-0.5e3".
        if (text[i] == u'-')
            plain += '-';
        ++i;
    }
    std::string whole, fraction;
    while (i < end && IsDigit(text[i]))
        whole += static_cast<char>(text[i++].unicode());
    if (i < end && text[i] == separator) {
        ++i;
        while (i < end && IsDigit(text[i]))
            fraction += static_cast<char>(text[i++].unicode());
    }
    if (whole.empty() && fraction.empty())
        NotANumber(text);
    plain += whole.empty() ? "0" : whole;
    if (!fraction.empty())
        plain += "." + fraction;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        plain += 'e';
        if (i < end && (text[i] == u'+' || text[i] == u'-')) {
            if (text[i] == u'-')
                plain += '-';
            ++i;
        }
        if (i == end || !IsDigit(text[i]))
            NotANumber(text);
        while (i < end && IsDigit(text[i]))
            plain += static_cast<char>(text[i++].unicode());
    }
    // With "," as separator, "1.5" stops at the point and is refused here.
    if (i != end)
        NotANumber(text);

    double value = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // When the number is out of range from_chars leaves value at 0, so without this check 1E400
    // would read as zero.
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size())
        NotANumber(text);
    return value;
}

} // namespace Vcl
