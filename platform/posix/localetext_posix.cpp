// SPDX-License-Identifier: GPL-3.0-or-later
// The texts come from the C library's locale (LC_TIME for the patterns,
// LC_CTYPE for their character set), which a Qt application sets from the
// environment at start.
#include "platform/localetext.h"

#include <langinfo.h>

#include <cwchar>
#include <string_view>

namespace {

// The pattern without its time-zone conversions (%Z, %z): the log's start
// line gives the time of day alone. Blanks that stood before a dropped
// conversion go with it.
std::string WithoutTimeZone(const char* pattern) {
    std::string result;
    for (const char* p = pattern; *p != '\0';) {
        if (*p != '%') {
            result += *p++;
            continue;
        }
        const char* start = p++;
        // flags, width and the E/O modifiers that may stand between % and
        // the conversion character
        while (*p != '\0' &&
               std::string_view("_-0^#EO123456789").find(*p) != std::string_view::npos)
            ++p;
        if (*p == '\0')
            break;
        const char conversion = *p++;
        if (conversion == 'Z' || conversion == 'z') {
            while (!result.empty() && result.back() == ' ')
                result.pop_back();
            continue;
        }
        result.append(start, p);
    }
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    return result;
}

void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Formatted(const std::string& pattern, const std::tm& local) {
    if (pattern.empty())
        return {};
    char text[256];
    // 0 means an empty result as well as one that did not fit; either way
    // nothing stands in the text's place.
    const std::size_t length = std::strftime(text, sizeof text, pattern.c_str(), &local);
    return std::string(text, length);
}

// The locale's multibyte text as UTF-8. The C library's wide characters are
// Unicode code points (__STDC_ISO_10646__); a sequence that the locale
// cannot decode becomes U+FFFD.
std::string Utf8FromLocale(const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text)
        ascii = ascii && c < 0x80;
    if (ascii || std::string_view(nl_langinfo(CODESET)) == "UTF-8")
        return text;

    std::string result;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t wide = 0;
        std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        char32_t character = static_cast<char32_t>(wide);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{};
            length = 1;
            character = 0xFFFD;
        } else if (length == 0) {
            length = 1;
        }
        at += length;
        if (character >= 0x110000 || (character >= 0xD800 && character <= 0xDFFF))
            character = 0xFFFD;
        PutUtf8(result, character);
    }
    return result;
}

} // namespace

std::string LocaleTimeText(const std::tm& local) {
    return Utf8FromLocale(Formatted(WithoutTimeZone(nl_langinfo(T_FMT)), local));
}

std::string LocaleDateText(const std::tm& local) {
    return Utf8FromLocale(Formatted(nl_langinfo(D_FMT), local));
}
