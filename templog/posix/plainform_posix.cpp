// SPDX-License-Identifier: GPL-3.0-or-later
// glibc's iconv, CP1250//TRANSLIT, as it converted the regional texts of the
// C library: for every character that the LC_TIME data of glibc's locales
// hold and Windows-1250 lacks (month and day names included, which some
// short dates carry), its answer in C.UTF-8 and pl_PL.UTF-8, and for the
// Ethiopic syllables the answer of the Ethiopian and Eritrean locales whose
// texts hold them (their LC_CTYPE romanizes them; C.UTF-8 gives "?"). Any
// other character became "?" there as well: strftime writes nothing else.
#include "templog/plainform.h"

#include <algorithm>
#include <iterator>

namespace {

struct TPlainForm {
    char32_t Character;
    const char* Text;
};

// Sorted by character.
constexpr TPlainForm PlainForms[] = {
    {0x00C0, "A"},  {0x00C6, "AE"},   {0x00C8, "E"},    {0x00CC, "I"},    {0x00D2, "O"},
    {0x00E0, "a"},  {0x00E5, "a"},    {0x00E6, "ae"},   {0x00E8, "e"},    {0x00EA, "e"},
    {0x00EC, "i"},  {0x00EF, "i"},    {0x00F0, "d"},    {0x00F1, "n"},    {0x00F2, "o"},
    {0x00F8, "o"},  {0x00F9, "u"},    {0x00FB, "u"},    {0x00FE, "th"},   {0x0101, "a"},
    {0x0109, "c"},  {0x010B, "c"},    {0x0113, "e"},    {0x0114, "E"},    {0x0115, "e"},
    {0x0117, "e"},  {0x011E, "G"},    {0x011F, "g"},    {0x0120, "G"},    {0x0121, "g"},
    {0x0126, "H"},  {0x0127, "h"},    {0x012B, "i"},    {0x0130, "I"},    {0x0131, "i"},
    {0x0135, "j"},  {0x014B, "n"},    {0x014D, "o"},    {0x016B, "u"},    {0x016D, "u"},
    {0x0190, "E"},  {0x01B0, "u"},    {0x021B, "t"},    {0x0253, "b"},    {0x0257, "d"},
    {0x025B, "e"},  {0x02BB, "\x91"}, {0x02BC, "\x92"}, {0x0300, ""},     {0x0301, ""},
    {0x0305, ""},   {0x030C, ""},     {0x030D, ""},     {0x0313, ""},     {0x0358, ""},
    {0x03BC, "u"},  {0x05B7, ""},     {0x05B8, ""},     {0x05BC, ""},     {0x05BF, ""},
    {0x064F, ""},   {0x0650, ""},     {0x0652, ""},     {0x0653, ""},     {0x0654, ""},
    {0x0655, ""},   {0x0657, ""},     {0x1206, "ho"},   {0x1208, "le"},   {0x1213, "Ha"},
    {0x121B, "ma"}, {0x1230, "se"},   {0x1234, "sE"},   {0x1240, "qe"},   {0x1243, "qa"},
    {0x1246, "qo"}, {0x1262, "bi"},   {0x1263, "ba"},   {0x1270, "te"},   {0x12A8, "ke"},
    {0x12CB, "wa"}, {0x12D3, "`a"},   {0x12D5, "`I"},   {0x12F0, "de"},   {0x12F1, "du"},
    {0x12F6, "do"}, {0x1303, "ja"},   {0x1309, "gu"},   {0x1321, "Tu"},   {0x134B, "fa"},
    {0x1361, ":"},  {0x1E25, "h"},    {0x1E37, "l"},    {0x1E3C, "L"},    {0x1E4B, "n"},
    {0x1E5B, "r"},  {0x1E62, "S"},    {0x1E63, "s"},    {0x1E6D, "t"},    {0x1E70, "T"},
    {0x1E71, "t"},  {0x1EA3, "a"},    {0x1EAD, "a"},    {0x1EB8, "E"},    {0x1EB9, "e"},
    {0x1ECB, "i"},  {0x1ECC, "O"},    {0x1ECD, "o"},    {0x1EE5, "u"},    {0x1EE7, "u"},
    {0x1EE9, "u"},  {0x2009, " "},    {0x200B, ""},     {0x202F, "\xA0"}, {0x207F, "n"},
};

} // namespace

std::string_view PlainFormOf(char32_t character) {
    const TPlainForm* const plain = std::lower_bound(
        std::begin(PlainForms), std::end(PlainForms), character,
        [](const TPlainForm& form, char32_t wanted) { return form.Character < wanted; });
    if (plain != std::end(PlainForms) && plain->Character == character)
        return plain->Text;
    return "?";
}
