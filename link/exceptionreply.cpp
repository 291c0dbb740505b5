// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/exceptionreply.h"

#include <cstdio>

// Recognises a Modbus exception reply left in the link's input queue and turns its code, or a
// failed transaction's status, into words. The bytes must be looked at before the next
// transaction, which empties the queue. The code found here is then handed to the text functions,
// which share one table of meanings.
std::optional<std::uint8_t> TakeExceptionReply(TModBus& link) {
    // InQueue throws cePortClosed on a closed port; this check makes that case an empty result
    // instead.
    if (!link.IsOpen())
        return std::nullopt;
    // An exception reply is 5 bytes; a few more than that are not one.
    std::uint8_t bytes[16] = {};
    const std::uint32_t waiting = link.InQueue();
    if (waiting == 0)
        return std::nullopt;
    const std::uint32_t count =
        link.Receive(bytes, waiting < sizeof bytes ? waiting : std::uint32_t{sizeof bytes});
    // Both counts matter: waiting rules out longer input, and count a read that delivered fewer
    // bytes than were queued.
    if (count != 5 || waiting != 5 || bytes[0] != link.Address || (bytes[1] & 0x80) == 0)
        return std::nullopt;
    // Crc16 returns the first CRC byte on the wire in its high half: 02 83 02 gives 0x30F1, so the
    // reply must end in 30 F1.
    const std::uint16_t crc = TModBus::Crc16(bytes, 3);
    if (bytes[3] != crc >> 8 || bytes[4] != (crc & 0xFF))
        return std::nullopt;
    return bytes[2];
}

namespace {

struct TExceptionMeaning {
    std::uint8_t Code;
    const char* English;
    const char* Polish;
};

constexpr TExceptionMeaning Meanings[] = {
    {0x01, "illegal function", "niedozwolona funkcja"},
    {0x02, "illegal data address", "niedozwolony adres danych"},
    {0x03, "illegal data value", "niedozwolona wartość danych"},
    {0x04, "server device failure", "awaria urządzenia"},
    {0x05, "acknowledge", "przyjęto, polecenie w toku"},
    {0x06, "server device busy", "urządzenie zajęte"},
    {0x08, "memory parity error", "błąd parzystości pamięci"},
    {0x0A, "gateway path unavailable", "ścieżka bramki niedostępna"},
    {0x0B, "gateway target device failed to respond", "urządzenie za bramką nie odpowiada"},
};

const TExceptionMeaning* MeaningOf(std::uint8_t code) {
    for (const TExceptionMeaning& m : Meanings)
        if (m.Code == code)
            return &m;
    // Codes missing from the table, such as 0x07, end here, and both text functions then use their
    // fallback words.
    return nullptr;
}

// "word 04, meaning": the code in two hex digits whatever the locale.
std::string CodeAndMeaning(const char* word, std::uint8_t code, const char* meaning) {
    // Two hex digits and the terminating zero fit, as a one-byte code never exceeds FF.
    char number[4];
    std::snprintf(number, sizeof number, "%02X", static_cast<unsigned>(code));
    return std::string(word) + " " + number + ", " + meaning;
}

} // namespace

std::string ExceptionText(std::uint8_t code) {
    const TExceptionMeaning* m = MeaningOf(code);
    return CodeAndMeaning("exception", code, m ? m->English : "unknown code");
}

std::string ExceptionTextPolish(std::uint8_t code) {
    const TExceptionMeaning* m = MeaningOf(code);
    return CodeAndMeaning("wyjątek", code, m ? m->Polish : "nieznany kod");
}

// The exception is tested first because such a reply comes with MbShortReply, which alone would
// read as an incomplete answer.
std::string FailedStatusTextPolish(int status, std::optional<std::uint8_t> exception) {
    if (exception)
        return "sterownik odrzucił żądanie: " + ExceptionTextPolish(*exception) + ", status " +
               std::to_string(status);
    if (status == MbBadReply)
        return "błędna odpowiedź (adres, funkcja, długość lub CRC), status -1";
    return "brak pełnej odpowiedzi sterownika, status " + std::to_string(status);
}
