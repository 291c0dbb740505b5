// SPDX-License-Identifier: GPL-3.0-or-later
// Windows' best fit (WideCharToMultiByte to code page 1250 without
// WC_NO_BEST_FIT_CHARS, "?" as the default character), as the regional
// texts from GetTimeFormatEx and GetDateFormatEx were converted: the first
// plane's characters that the code page lacks and that the best fit writes
// as one of its own; the rest became "?" there, a character beyond the first
// plane one "?" for each of its two UTF-16 units.
#include "templog/plainform.h"

#include <algorithm>
#include <iterator>

namespace {

// Looks up the substitute text for one character in a constant table of pairs. PlainFormOf first
// sorts out characters beyond the first plane, then finds the row by binary search, and falls back
// to a question mark when no row matches exactly. The table is built at compile time and is not
// changed afterwards, so calls share no changing state and may come in any order. The search
// relies on the rows standing in ascending order of their character. The result is a view of
// constant text, so the caller has nothing to free.
struct TPlainForm {
    // The search key. Keys must rise from row to row without a repeat: a row out of place can be
    // missed by the binary search or hide its neighbours, and of two rows with the same key only
    // the first would be found. A new row therefore goes in at its numerical place, not at the
    // end.
    char32_t Character;
    // One byte of the code page as a zero-terminated literal, not UTF-8: 0x00AF has the single
    // byte 0x97. A literal lives as long as the program, which is why PlainFormOf can return a
    // view of it without a copy. The view's length comes from the terminating zero, so a zero byte
    // could not be given as a substitute here.
    const char* Text;
};

// Sorted by character. The first five are no characters: the system keeps
// the five bytes that the code page leaves unused for the C1 controls of the
// same number.
constexpr TPlainForm PlainForms[] = {
    {0x0081, "\x81"}, {0x0083, "\x83"}, {0x0088, "\x88"}, {0x0090, "\x90"}, {0x0098, "\x98"},
    {0x00A1, "!"},    {0x00A2, "c"},    {0x00A3, "L"},    {0x00A5, "Y"},    {0x00AA, "a"},
    {0x00AF, "\x97"}, {0x00B2, "2"},    {0x00B3, "3"},    {0x00B9, "1"},    {0x00BA, "o"},
    {0x00BC, "1"},    {0x00BD, "1"},    {0x00BE, "3"},    {0x00C0, "A"},    {0x00C3, "A"},
    {0x00C5, "A"},    {0x00C6, "A"},    {0x00C8, "E"},    {0x00CA, "E"},    {0x00CC, "I"},
    {0x00CF, "I"},    {0x00D1, "N"},    {0x00D2, "O"},    {0x00D5, "O"},    {0x00D8, "O"},
    {0x00D9, "U"},    {0x00DB, "U"},    {0x00E0, "a"},    {0x00E3, "a"},    {0x00E5, "a"},
    {0x00E6, "a"},    {0x00E8, "e"},    {0x00EA, "e"},    {0x00EC, "i"},    {0x00EF, "i"},
    {0x00F1, "n"},    {0x00F2, "o"},    {0x00F5, "o"},    {0x00F8, "o"},    {0x00F9, "u"},
    {0x00FB, "u"},    {0x00FF, "y"},    {0x0100, "A"},    {0x0101, "a"},    {0x0108, "C"},
    {0x0109, "c"},    {0x010A, "C"},    {0x010B, "c"},    {0x0112, "E"},    {0x0113, "e"},
    {0x0114, "E"},    {0x0115, "e"},    {0x0116, "E"},    {0x0117, "e"},    {0x011C, "G"},
    {0x011D, "g"},    {0x011E, "G"},    {0x011F, "g"},    {0x0120, "G"},    {0x0121, "g"},
    {0x0122, "G"},    {0x0123, "g"},    {0x0124, "H"},    {0x0125, "h"},    {0x0126, "H"},
    {0x0127, "h"},    {0x0128, "I"},    {0x0129, "i"},    {0x012A, "I"},    {0x012B, "i"},
    {0x012C, "I"},    {0x012D, "i"},    {0x012E, "I"},    {0x012F, "i"},    {0x0130, "I"},
    {0x0131, "i"},    {0x0134, "J"},    {0x0135, "j"},    {0x0136, "K"},    {0x0137, "k"},
    {0x013B, "L"},    {0x013C, "l"},    {0x0145, "N"},    {0x0146, "n"},    {0x014C, "O"},
    {0x014D, "o"},    {0x014E, "O"},    {0x014F, "o"},    {0x0152, "O"},    {0x0153, "o"},
    {0x0156, "R"},    {0x0157, "r"},    {0x015C, "S"},    {0x015D, "s"},    {0x0166, "T"},
    {0x0167, "t"},    {0x0168, "U"},    {0x0169, "u"},    {0x016A, "U"},    {0x016B, "u"},
    {0x016C, "U"},    {0x016D, "u"},    {0x0172, "U"},    {0x0173, "u"},    {0x0174, "W"},
    {0x0175, "w"},    {0x0176, "Y"},    {0x0177, "y"},    {0x0178, "Y"},    {0x0180, "b"},
    {0x0189, "\xD0"}, {0x0191, "F"},    {0x0192, "f"},    {0x0197, "I"},    {0x019A, "l"},
    {0x019F, "O"},    {0x01A0, "O"},    {0x01A1, "o"},    {0x01AB, "t"},    {0x01AE, "T"},
    {0x01AF, "U"},    {0x01B0, "u"},    {0x01B6, "z"},    {0x01C0, "|"},    {0x01C3, "!"},
    {0x01CD, "A"},    {0x01CE, "a"},    {0x01CF, "I"},    {0x01D0, "i"},    {0x01D1, "O"},
    {0x01D2, "o"},    {0x01D3, "U"},    {0x01D4, "u"},    {0x01D5, "U"},    {0x01D6, "u"},
    {0x01D7, "U"},    {0x01D8, "u"},    {0x01D9, "U"},    {0x01DA, "u"},    {0x01DB, "U"},
    {0x01DC, "u"},    {0x01DE, "A"},    {0x01DF, "a"},    {0x01E4, "G"},    {0x01E5, "g"},
    {0x01E6, "G"},    {0x01E7, "g"},    {0x01E8, "K"},    {0x01E9, "k"},    {0x01EA, "O"},
    {0x01EB, "o"},    {0x01EC, "O"},    {0x01ED, "o"},    {0x01F0, "j"},    {0x0261, "g"},
    {0x02B9, "'"},    {0x02BA, "\x22"}, {0x02BB, "\x91"}, {0x02BC, "'"},    {0x02C4, "^"},
    {0x02C6, "^"},    {0x02C8, "'"},    {0x02C9, "\xAF"}, {0x02CA, "\xB4"}, {0x02CB, "`"},
    {0x02CD, "_"},    {0x02DA, "\xB0"}, {0x02DC, "~"},    {0x0300, "`"},    {0x0301, "\xB4"},
    {0x0302, "^"},    {0x0303, "~"},    {0x0304, "\xAF"}, {0x0305, "\xAF"}, {0x0306, "\xA2"},
    {0x0307, "\xFF"}, {0x0308, "\xA8"}, {0x030A, "\xB0"}, {0x030C, "\xA1"}, {0x030E, "\x22"},
    {0x0327, "\xB8"}, {0x0331, "_"},    {0x0332, "_"},    {0x037E, ";"},    {0x03B2, "\xDF"},
    {0x03BC, "\xB5"}, {0x04BB, "h"},    {0x0589, ":"},    {0x066A, "%"},    {0x2000, " "},
    {0x2001, " "},    {0x2002, " "},    {0x2003, " "},    {0x2004, " "},    {0x2005, " "},
    {0x2006, " "},    {0x2010, "-"},    {0x2011, "-"},    {0x2024, "\x95"}, {0x2032, "'"},
    {0x2033, "\x94"}, {0x2035, "`"},    {0x203C, "!"},    {0x2044, "/"},    {0x2070, "\xB0"},
    {0x2074, "4"},    {0x2075, "5"},    {0x2076, "6"},    {0x2077, "7"},    {0x2078, "8"},
    {0x2080, "0"},    {0x2081, "1"},    {0x2082, "2"},    {0x2083, "3"},    {0x2084, "4"},
    {0x2085, "5"},    {0x2086, "6"},    {0x2087, "7"},    {0x2088, "8"},    {0x2089, "9"},
    {0x20A4, "\xA3"}, {0x2102, "C"},    {0x2107, "E"},    {0x210A, "g"},    {0x210B, "H"},
    {0x210C, "H"},    {0x210D, "H"},    {0x210E, "h"},    {0x2110, "I"},    {0x2111, "I"},
    {0x2112, "L"},    {0x2113, "l"},    {0x2115, "N"},    {0x2118, "P"},    {0x2119, "P"},
    {0x211A, "Q"},    {0x211B, "R"},    {0x211C, "R"},    {0x211D, "R"},    {0x2124, "Z"},
    {0x2128, "Z"},    {0x212A, "K"},    {0x212B, "\xC5"}, {0x212C, "B"},    {0x212D, "C"},
    {0x212E, "e"},    {0x212F, "e"},    {0x2130, "E"},    {0x2131, "F"},    {0x2133, "M"},
    {0x2134, "o"},    {0x2190, "\x8B"}, {0x2191, "^"},    {0x2192, "\x9B"}, {0x2193, "\xA1"},
    {0x2194, "-"},    {0x2195, "|"},    {0x21A8, "|"},    {0x2205, "\xD8"}, {0x2212, "-"},
    {0x2213, "\xB1"}, {0x2215, "/"},    {0x2216, "\x5C"}, {0x2217, "*"},    {0x2218, "\xB0"},
    {0x2219, "\x95"}, {0x221F, "L"},    {0x2223, "|"},    {0x2236, ":"},    {0x223C, "~"},
    {0x226A, "\xAB"}, {0x226B, "\xBB"}, {0x22C5, "\xB7"}, {0x2302, "\xA6"}, {0x2303, "^"},
    {0x2329, "<"},    {0x232A, ">"},    {0x2500, "\xA6"}, {0x2502, "-"},    {0x250C, "-"},
    {0x2510, "\xAC"}, {0x2514, "L"},    {0x2518, "-"},    {0x251C, "+"},    {0x2524, "+"},
    {0x252C, "T"},    {0x2534, "+"},    {0x253C, "+"},    {0x2550, "="},    {0x2551, "\xA6"},
    {0x2554, "-"},    {0x2557, "\xAC"}, {0x255A, "L"},    {0x255D, "-"},    {0x2560, "\xA6"},
    {0x2563, "\xA6"}, {0x2566, "T"},    {0x2569, "\xA6"}, {0x256C, "+"},    {0x2580, "-"},
    {0x2584, "-"},    {0x2588, "-"},    {0x2591, "-"},    {0x2592, "-"},    {0x2593, "-"},
    {0x25A0, "\xA6"}, {0x25AC, "-"},    {0x25B2, "^"},    {0x25BA, ">"},    {0x25BC, "\xA1"},
    {0x25C4, "<"},    {0x25CB, "0"},    {0x25D8, "\x95"}, {0x25D9, "0"},    {0x263A, "\xA2"},
    {0x263B, "\xA2"}, {0x263C, "0"},    {0x2640, "+"},    {0x2642, ">"},    {0x2660, "\xA6"},
    {0x2663, "\xA6"}, {0x2665, "\xA6"}, {0x2666, "\xA6"}, {0x266A, "d"},    {0x266B, "d"},
    {0x2758, "|"},    {0x275B, "\x91"}, {0x275C, "\x92"}, {0x275D, "\x93"}, {0x275E, "\x94"},
    {0x3000, " "},    {0x3008, "<"},    {0x3009, ">"},    {0x300A, "\xAB"}, {0x300B, "\xBB"},
    {0x301A, "["},    {0x301B, "]"},    {0x301D, "\x93"}, {0x301E, "\x94"}, {0x301F, "\x84"},
    {0x30FB, "\xB7"}, {0x30FC, "\x97"}, {0xFF01, "!"},    {0xFF02, "\x22"}, {0xFF03, "#"},
    {0xFF04, "$"},    {0xFF05, "%"},    {0xFF06, "&"},    {0xFF07, "'"},    {0xFF08, "("},
    {0xFF09, ")"},    {0xFF0A, "*"},    {0xFF0B, "+"},    {0xFF0C, ","},    {0xFF0D, "-"},
    {0xFF0E, "."},    {0xFF0F, "/"},    {0xFF10, "0"},    {0xFF11, "1"},    {0xFF12, "2"},
    {0xFF13, "3"},    {0xFF14, "4"},    {0xFF15, "5"},    {0xFF16, "6"},    {0xFF17, "7"},
    {0xFF18, "8"},    {0xFF19, "9"},    {0xFF1A, ":"},    {0xFF1B, ";"},    {0xFF1C, "<"},
    {0xFF1D, "="},    {0xFF1E, ">"},    {0xFF20, "@"},    {0xFF21, "A"},    {0xFF22, "B"},
    {0xFF23, "C"},    {0xFF24, "D"},    {0xFF25, "E"},    {0xFF26, "F"},    {0xFF27, "G"},
    {0xFF28, "H"},    {0xFF29, "I"},    {0xFF2A, "J"},    {0xFF2B, "K"},    {0xFF2C, "L"},
    {0xFF2D, "M"},    {0xFF2E, "N"},    {0xFF2F, "O"},    {0xFF30, "P"},    {0xFF31, "Q"},
    {0xFF32, "R"},    {0xFF33, "S"},    {0xFF34, "T"},    {0xFF35, "U"},    {0xFF36, "V"},
    {0xFF37, "W"},    {0xFF38, "X"},    {0xFF39, "Y"},    {0xFF3A, "Z"},    {0xFF3B, "["},
    {0xFF3C, "\x5C"}, {0xFF3D, "]"},    {0xFF3E, "^"},    {0xFF3F, "_"},    {0xFF40, "`"},
    {0xFF41, "a"},    {0xFF42, "b"},    {0xFF43, "c"},    {0xFF44, "d"},    {0xFF45, "e"},
    {0xFF46, "f"},    {0xFF47, "g"},    {0xFF48, "h"},    {0xFF49, "i"},    {0xFF4A, "j"},
    {0xFF4B, "k"},    {0xFF4C, "l"},    {0xFF4D, "m"},    {0xFF4E, "n"},    {0xFF4F, "o"},
    {0xFF50, "p"},    {0xFF51, "q"},    {0xFF52, "r"},    {0xFF53, "s"},    {0xFF54, "t"},
    {0xFF55, "u"},    {0xFF56, "v"},    {0xFF57, "w"},    {0xFF58, "x"},    {0xFF59, "y"},
    {0xFF5A, "z"},    {0xFF5B, "{"},    {0xFF5C, "|"},    {0xFF5D, "}"},    {0xFF5E, "~"},
};

} // namespace

// Expects a character that the caller could not write in the code page itself. The table has no
// rows for characters with a place of their own there, so a plain 'A' (0x0041) finds no row and
// comes back as "?", just like an unknown one. The result is one byte long for the first plane and
// two for the planes beyond it.
std::string_view PlainFormOf(char32_t character) {
    if (character > 0xFFFF)
        return "??";
    // Finds the first row whose character is not below the wanted one, which is not yet a match:
    // 0x00C5 lands on its own row, but 0x00A4, which has none, lands on 0x00A5. The comparison
    // takes the row first and the key second, the order in which std::lower_bound passes them.
    const TPlainForm* const plain = std::lower_bound(
        std::begin(PlainForms), std::end(PlainForms), character,
        [](const TPlainForm& form, char32_t wanted) { return form.Character < wanted; });
    // The end has to be ruled out before the row is read: 0xFFFD lies above the last key, 0xFF5E,
    // so the search returns the end and there is no row to look at. The comparison then rejects a
    // mere neighbour; without it 0x00A4 would be given the "Y" of 0x00A5.
    if (plain != std::end(PlainForms) && plain->Character == character)
        return plain->Text;
    // Reached both for a gap between two rows and for a character above the last one. Since the
    // caller gets "?" rather than an empty view, a character does not vanish from the converted
    // text.
    return "?";
}
