// The texts come from the C library's locale (LC_TIME for the patterns,
// LC_CTYPE for their character set), which a Qt application sets from the
// environment at start.
#include "localetext.h"

#include <langinfo.h>

#include <cerrno>
#include <iconv.h>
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

std::string Formatted(const std::string& pattern, const std::tm& local) {
    if (pattern.empty())
        return {};
    char text[256];
    // 0 means an empty result as well as one that did not fit; either way
    // nothing stands in the text's place.
    const std::size_t length = std::strftime(text, sizeof text, pattern.c_str(), &local);
    return std::string(text, length);
}

std::string Cp1250FromLocale(const std::string& text) {
    bool ascii = true;
    for (unsigned char c : text)
        ascii = ascii && c < 0x80;
    if (ascii)
        return text;

    std::string result;
    iconv_t converter = iconv_open("CP1250//TRANSLIT", nl_langinfo(CODESET));
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : text)
            result += c < 0x80 ? static_cast<char>(c) : '?';
        return result;
    }
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[64];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(buffer, out);
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // A character that Windows-1250 cannot carry, or a broken sequence:
        // a question mark in its place, and on with the next byte.
        result += '?';
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return result;
}

} // namespace

std::string LocaleTimeText(const std::tm& local) {
    return Cp1250FromLocale(Formatted(WithoutTimeZone(nl_langinfo(T_FMT)), local));
}

std::string LocaleDateText(const std::tm& local) {
    return Cp1250FromLocale(Formatted(nl_langinfo(D_FMT), local));
}
