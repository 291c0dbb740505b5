// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 to the UTF-16 of Windows' W calls and back: Polish letters, a
// character beyond 16 bits, the empty text, and a length that leaves out
// the terminating zero.
#include "platform/win32/widetext.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
    const char* Name;
    std::string Utf8;
    std::wstring Utf16;
};

TEST(WideText, BothWaysGiveTheSameText) {
    const TCase cases[] = {
        {"Empty", "", L""},
        {"Ascii", "COM1", L"COM1"},
        {"Polish", "Błąd inicjalizacji portu: żółć",
         L"B\u0142\u0105d inicjalizacji portu: "
         L"\u017c\u00f3\u0142\u0107"},
        {"Degrees", "25.3 °C", L"25.3 \u00b0C"},
        // A surrogate pair in UTF-16, four bytes in UTF-8.
        {"BeyondSixteenBits", "\xf0\x9f\x8c\xa1", L"\xd83c\xdf21"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Platform::Wide(c.Utf8), c.Utf16);
        EXPECT_EQ(Platform::Narrow(c.Utf16), c.Utf8);
        EXPECT_EQ(Platform::Narrow(c.Utf16.c_str()), c.Utf8);
        EXPECT_EQ(Platform::Narrow(c.Utf16.c_str(), c.Utf16.size()), c.Utf8);
    }
}

TEST(WideText, ALengthTakesOnlyThatManyUnits) {
    const wchar_t text[] = L"\u017c\u00f3\u0142w\0rest";
    EXPECT_EQ(Platform::Narrow(text, 2), "żó");
    EXPECT_EQ(Platform::Narrow(text, 0), "");
    EXPECT_EQ(Platform::Narrow(text), "żółw");
}

} // namespace
