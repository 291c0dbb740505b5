// SPDX-License-Identifier: GPL-3.0-or-later
#include "templog/cp1250.h"

#include "templog/plainform.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// Windows-1250 above 0x7F; U+FFFD where the code page leaves a byte unused.
constexpr char16_t Cp1250High[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Lies above 0x10FFFF, the highest value the decoder accepts, so it can't be mistaken for a
// decoded character.
constexpr char32_t NoCharacter = 0xFFFFFFFF;

// The code point that starts at text[at], and the length of its sequence;
// NoCharacter and 1 for a byte that starts no well-formed sequence.
char32_t NextCharacter(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    length = 1;
    if (lead < 0x80)
        return lead;
    std::size_t count;
    char32_t value;
    char32_t lowest;
    // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms of characters
    // below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3, value = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        return NoCharacter;
    }
    // A sequence cut off by the end of the text is malformed. This test also keeps the loop below
    // from reading past the end.
    if (text.size() - at < count)
        return NoCharacter;
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return NoCharacter;
        value = value << 6 | (byte(i) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past Unicode's end: E0 80 80 decodes to 0,
    // below the 0x800 that three bytes must reach, and ED A0 80 gives the surrogate 0xD800.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return NoCharacter;
    length = count;
    return value;
}

void PutCharacter(std::string& out, char32_t character) {
    if (character < 0x80) {
        out += static_cast<char>(character);
        return;
    }
    // The cast drops the upper bits, so U+120AC would be found here as the euro sign 0x20AC. The
    // test for 0xFFFF below rules that out, and the one for 0xFFFD keeps U+FFFD from matching an
    // unused byte's entry.
    const char16_t* const found =
        std::find(std::begin(Cp1250High), std::end(Cp1250High), static_cast<char16_t>(character));
    if (character != 0xFFFD && character <= 0xFFFF && found != std::end(Cp1250High)) {
        // The place in the table is the byte less 0x80: U+0160 stands at index 10 and becomes
        // 0x8A.
        out += static_cast<char>(0x80 + (found - std::begin(Cp1250High)));
        return;
    }
    out += PlainFormOf(character);
}

} // namespace

char16_t UnicodeFromCp1250(unsigned char byte) {
    return byte < 0x80 ? char16_t{byte} : Cp1250High[byte - 0x80];
}

std::string Cp1250FromUtf8(std::string_view utf8) {
    std::string result;
    result.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t length;
        const char32_t character = NextCharacter(utf8, at, length);
        if (character == NoCharacter)
            result += '?';
        else
            PutCharacter(result, character);
        at += length;
    }
    return result;
}
