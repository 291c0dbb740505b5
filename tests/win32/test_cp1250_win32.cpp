// SPDX-License-Identifier: GPL-3.0-or-later
// On Windows temp.log's regional texts get the bytes that the system's own
// conversion to code page 1250 gave them (best fit, "?" as the default
// character): every character of the first plane, characters beyond it, and
// the long time and short date of every locale the system knows.
#include "templog/cp1250.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The reference the tests compare with. Flags of 0 leave the best fit on, and a failing call,
// which returns 0, yields an empty string.
std::string SystemCp1250(const std::wstring& text) {
    if (text.empty())
        return {};
    char narrow[1024];
    const int size = WideCharToMultiByte(1250, 0, text.data(), static_cast<int>(text.size()),
                                         narrow, sizeof narrow, "?", nullptr);
    return std::string(narrow, static_cast<std::size_t>(size > 0 ? size : 0));
}

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    char narrow[4096];
    // For CP_UTF8 the last two arguments must be null or the call fails. WC_ERR_INVALID_CHARS is
    // left out because with it a lone surrogate would fail too.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         narrow, sizeof narrow, nullptr, nullptr);
    return std::string(narrow, static_cast<std::size_t>(size > 0 ? size : 0));
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // unsigned char keeps the index in range: a signed 0xB9 would be negative, and so would its
    // shifted value. Here it gives "B9 ".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
        text += ' ';
    }
    return text;
}

// names carries the address of the caller's vector. Returning TRUE keeps the enumeration going;
// FALSE would stop it after this locale.
BOOL CALLBACK AddLocale(LPWSTR name, DWORD, LPARAM names) {
    reinterpret_cast<std::vector<std::wstring>*>(names)->push_back(name);
    return TRUE;
}

} // namespace

TEST(Win32Cp1250, EveryCharacterOfTheFirstPlaneAsTheSystemConvertsIt) {
    for (unsigned c = 1; c <= 0xFFFF; ++c) {
        // Half of a surrogate pair is no character by itself; the next test covers those.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::wstring text(1, static_cast<wchar_t>(c));
        // ASSERT stops at the first difference, where EXPECT could report tens of thousands.
        ASSERT_EQ(Hex(Cp1250FromUtf8(Utf8(text))), Hex(SystemCp1250(text))) << std::hex << c;
    }
}

TEST(Win32Cp1250, CharactersBeyondTheFirstPlaneAndLoneSurrogates) {
    // Written as UTF-16 units, since wchar_t has 16 bits on Windows: 0xD83D gives 0x3D << 10 =
    // 0xF400, 0xDE00 adds 0x200, and with 0x10000 that is 0x1F600.
    const std::wstring cases[] = {
        {L'a', 0xD83D, 0xDE00, L'b'}, // U+1F600
        {0xD83A, 0xDD51},             // an Adlam digit
        {L'a', 0xD83D, L'b'},         // a lone high surrogate
        {L'a', 0xDE00},               // a lone low surrogate
    };
    for (const std::wstring& text : cases)
        EXPECT_EQ(Hex(Cp1250FromUtf8(Utf8(text))), Hex(SystemCp1250(text)));
}

TEST(Win32Cp1250, EveryLocalesTimeAndDateTexts) {
    std::vector<std::wstring> names;
    ASSERT_TRUE(
        EnumSystemLocalesEx(AddLocale, LOCALE_ALL, reinterpret_cast<LPARAM>(&names), nullptr));
    // Keeps the loops below from passing on an empty or very short list.
    ASSERT_GT(names.size(), 100u);
    for (const std::wstring& name : names) {
        for (WORD month = 1; month <= 12; ++month) {
            // One hour before noon and one after, so that both day-half markers appear in locales
            // with a 12-hour clock.
            for (WORD hour : {7, 19}) {
                SYSTEMTIME time{};
                time.wYear = 2026;
                time.wMonth = month;
                time.wDay = 22;
                time.wHour = hour;
                time.wMinute = 4;
                time.wSecond = 9;
                wchar_t text[128];
                int length = GetTimeFormatEx(name.c_str(), 0, &time, nullptr, text, 128);
                // The returned length counts the closing null, hence the - 1; a failure returns 0
                // and gives an empty text. The copy is needed because the date call below reuses
                // the buffer.
                const std::wstring timeText(text, length > 0 ? length - 1 : 0);
                length = GetDateFormatEx(name.c_str(), DATE_SHORTDATE, &time, nullptr, text, 128,
                                         nullptr);
                const std::wstring dateText(text, length > 0 ? length - 1 : 0);
                for (const std::wstring& wide : {timeText, dateText})
                    ASSERT_EQ(Hex(Cp1250FromUtf8(Utf8(wide))), Hex(SystemCp1250(wide)))
                        << std::string(name.begin(), name.end());
            }
        }
    }
}
