// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1250 both ways: the code page itself, and what the writer makes of
// a regional text that holds characters the code page lacks, compared with
// the converter the POSIX build used before (glibc's iconv,
// CP1250//TRANSLIT). tests/win32 compares it with Windows' own.
#include "templog/cp1250.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <optional>
#include <string>

namespace {

std::string Utf8Of(char32_t c) {
    std::string out;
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
    return out;
}

// iconv's bytes for text; nothing when iconv cannot convert all of it.
std::optional<std::string> Iconv(iconv_t converter, const std::string& text) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[64];
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
        return std::nullopt;
    return std::string(buffer, out);
}

class Cp1250Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        Strict = iconv_open("CP1250", "UTF-8");
        Translit = iconv_open("CP1250//TRANSLIT", "UTF-8");
        Back = iconv_open("UTF-8", "CP1250");
        ASSERT_NE(Strict, reinterpret_cast<iconv_t>(-1));
        ASSERT_NE(Back, reinterpret_cast<iconv_t>(-1));
        ASSERT_NE(Translit, reinterpret_cast<iconv_t>(-1));
    }
    void TearDown() override {
        iconv_close(Strict);
        iconv_close(Translit);
        iconv_close(Back);
        std::setlocale(LC_ALL, "C");
    }
    iconv_t Strict;
    iconv_t Translit;
    iconv_t Back;
};

} // namespace

TEST_F(Cp1250Test, EveryByteOfTheCodePageComesBackAsItself) {
    int unused = 0;
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const char16_t c = UnicodeFromCp1250(static_cast<unsigned char>(byte));
        const std::string bytes(1, static_cast<char>(byte));
        if (c == 0xFFFD) {
            ++unused;
            EXPECT_EQ(Iconv(Back, bytes), std::nullopt) << "iconv knows a character for it";
            continue;
        }
        EXPECT_EQ(Iconv(Back, bytes), Utf8Of(c)) << "the code page's own character";
        EXPECT_EQ(Cp1250FromUtf8(Utf8Of(c)), bytes);
    }
    EXPECT_EQ(unused, 5); // 0x81, 0x83, 0x88, 0x90, 0x98
}

// Every character of the first plane, and some beyond: what iconv converts
// exactly, the converter converts the same; for the rest it writes iconv's
// transliteration or "?", never anything else.
TEST_F(Cp1250Test, OtherCharactersAreWhatIconvTransliteratesOrAQuestionMark) {
    int transliterated = 0;
    for (char32_t c = 0x80; c < 0x10400; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string text = Utf8Of(c);
        const std::string ours = Cp1250FromUtf8(text);
        const std::optional<std::string> exact = Iconv(Strict, text);
        if (exact) {
            ASSERT_EQ(ours, *exact) << std::hex << static_cast<unsigned>(c);
            continue;
        }
        // The Ethiopic syllables are romanized by the LC_CTYPE of the
        // Ethiopian and Eritrean locales, which CI does not generate; cases
        // of theirs are in the table below.
        if (ours != "?" && !(c >= 0x1200 && c <= 0x139F)) {
            ++transliterated;
            ASSERT_EQ(ours, Iconv(Translit, text)) << std::hex << static_cast<unsigned>(c);
        }
    }
    EXPECT_GT(transliterated, 50) << "the letters of the C library's regional texts";
}

TEST(Cp1250, RegionalTextsAndBrokenUtf8) {
    struct TCase {
        const char* Name;
        std::string Utf8;
        std::string Cp1250;
    };
    const TCase cases[] = {
        {"ASCII", "14:03:21", "14:03:21"},
        {"Polish letters", "ąćęłńóśźż ĄŚŹŻ",
         "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF \xA5\x8C\x8F\xAF"},
        {"no-break space", "14\xC2\xA0h", "14\xA0h"},
        {"narrow no-break space before PM", "2:03:21\xE2\x80\xAFPM", "2:03:21\xA0PM"},
        {"Latvian ā", "pirmdien\xC4\x81", "pirmdiena"},
        {"Danish æ, Icelandic þ", "\xC3\xA6 \xC3\xBE", "ae th"},
        {"Greek μ", "\xCF\x80.\xCE\xBC.", "?.u."},
        {"combining acute accent vanishes", "a\xCC\x81", "a"},
        {"Japanese", "\xE5\x8D\x88\xE5\x89\x8D", "??"},
        // wal_ET's AM and PM markers, as iconv romanized them in wal_ET.UTF-8
        {"Ethiopic", "\xE1\x88\x9B\xE1\x88\x88\xE1\x8B\xB6 \xE1\x89\x83\xE1\x88\x9B",
         "maledo qama"},
        {"beyond the first plane", "\xF0\x9F\x98\x80", "?"},
        {"replacement character", "\xEF\xBF\xBD", "?"},
        {"lone continuation byte",
         "1\x80"
         "2",
         "1?2"},
        {"cut sequence at the end", "1\xE2\x80", "1??"},
        {"cut sequence before ASCII",
         "\xC4"
         "1",
         "?1"},
        {"overlong form", "\xC0\xAF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"empty", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Cp1250FromUtf8(c.Utf8), c.Cp1250);
    }
}
