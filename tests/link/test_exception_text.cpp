// SPDX-License-Identifier: GPL-3.0-or-later
// The words of an exception reply's code and of a failed transaction's
// status, as hv5ctl (English) and the windows (Polish) show them.
#include "link/exceptionreply.h"

#include <gtest/gtest.h>

namespace {

// Each row holds one code with both wordings, so the two languages are checked against the same
// input. The hex digits are upper case and padded to two: 0x0A must read "0A" and 0x01 must read
// "01". An unnamed code still yields a full text with its number.
TEST(ExceptionText, EachCodeInTwoHexDigitsWithItsMeaningInBothLanguages) {
    const struct {
        std::uint8_t Code;
        const char* English;
        const char* Polish;
    } cases[] = {
        {0x01, "exception 01, illegal function", "wyjątek 01, niedozwolona funkcja"},
        {0x02, "exception 02, illegal data address", "wyjątek 02, niedozwolony adres danych"},
        {0x04, "exception 04, server device failure", "wyjątek 04, awaria urządzenia"},
        {0x06, "exception 06, server device busy", "wyjątek 06, urządzenie zajęte"},
        {0x0A, "exception 0A, gateway path unavailable", "wyjątek 0A, ścieżka bramki niedostępna"},
        {0x0B, "exception 0B, gateway target device failed to respond",
         "wyjątek 0B, urządzenie za bramką nie odpowiada"},
        // Codes the standard leaves unnamed, among and after the named ones.
        {0x00, "exception 00, unknown code", "wyjątek 00, nieznany kod"},
        {0x07, "exception 07, unknown code", "wyjątek 07, nieznany kod"},
        {0xFF, "exception FF, unknown code", "wyjątek FF, nieznany kod"},
    };
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(static_cast<int>(c.Code));
        EXPECT_EQ(ExceptionText(c.Code), c.English);
        EXPECT_EQ(ExceptionTextPolish(c.Code), c.Polish);
    }
}

// When a code is present, its words take the place of the status's own description and only the
// number stays at the end: -2 with 0x02 gives the refusal and "status -2", without the words for a
// missing reply.
TEST(ExceptionText, AFailedStatusNamesTheRefusalBeforeWhatTheStatusSays) {
    const struct {
        int Status;
        // Empty means that no exception code is known, which differs from code 0x00: that one has
        // a text of its own.
        std::optional<std::uint8_t> Exception;
        const char* Words;
    } cases[] = {
        {MbShortReply, std::nullopt, "brak pełnej odpowiedzi sterownika, status -2"},
        {MbBadReply, std::nullopt, "błędna odpowiedź (adres, funkcja, długość lub CRC), status -1"},
        {MbShortReply, 0x02,
         "sterownik odrzucił żądanie: wyjątek 02, niedozwolony adres danych, status -2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Words);
        EXPECT_EQ(FailedStatusTextPolish(c.Status, c.Exception), c.Words);
    }
}

} // namespace
