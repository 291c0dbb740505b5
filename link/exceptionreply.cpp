// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/exceptionreply.h"

#include <cstdio>

std::optional<std::uint8_t> TakeExceptionReply(TModBus& link) {
    if (!link.IsOpen())
        return std::nullopt;
    // An exception reply is 5 bytes; a few more than that are not one.
    std::uint8_t bytes[16] = {};
    const std::uint32_t waiting = link.InQueue();
    if (waiting == 0)
        return std::nullopt;
    const std::uint32_t count =
        link.Receive(bytes, waiting < sizeof bytes ? waiting : std::uint32_t{sizeof bytes});
    if (count != 5 || waiting != 5 || bytes[0] != link.Address || (bytes[1] & 0x80) == 0)
        return std::nullopt;
    const std::uint16_t crc = TModBus::Crc16(bytes, 3);
    if (bytes[3] != crc >> 8 || bytes[4] != (crc & 0xFF))
        return std::nullopt;
    return bytes[2];
}

std::string ExceptionText(std::uint8_t code) {
    const char* meaning = "unknown code";
    switch (code) {
    case 0x01:
        meaning = "illegal function";
        break;
    case 0x02:
        meaning = "illegal data address";
        break;
    case 0x03:
        meaning = "illegal data value";
        break;
    case 0x04:
        meaning = "server device failure";
        break;
    case 0x05:
        meaning = "acknowledge";
        break;
    case 0x06:
        meaning = "server device busy";
        break;
    case 0x08:
        meaning = "memory parity error";
        break;
    case 0x0A:
        meaning = "gateway path unavailable";
        break;
    case 0x0B:
        meaning = "gateway target device failed to respond";
        break;
    default:
        break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "exception %02X, %s", static_cast<unsigned>(code), meaning);
    return text;
}
