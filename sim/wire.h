// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The controller's side of the wire: its registers and EEPROM cells, the
// frame check, and the timing of its serial line. Written down here on their
// own, not taken from the link, so that tests of the link against the
// simulator check one against the other.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Sim {

// Holding registers, 16 bits each; temperatures in tenths of a degree.
namespace Reg {
inline constexpr std::uint16_t Temperature = 0; // measured, signed
inline constexpr std::uint16_t Setpoint = 1;
inline constexpr std::uint16_t Display = 3;
inline constexpr std::uint16_t Heating = 4;
inline constexpr std::uint16_t EeAddress = 100;  // EEPROM cell pointer
inline constexpr std::uint16_t EeData = 101;     // the byte at the pointer
inline constexpr std::uint16_t Restart = 0xFFFF; // written to EeAddress
} // namespace Reg

// EEPROM cells: Kp, Ti, Td, Tp are big-endian IEEE-754 singles.
namespace Cell {
inline constexpr std::uint8_t Kp = 0;
inline constexpr std::uint8_t Ti = 4;
inline constexpr std::uint8_t Td = 8;
inline constexpr std::uint8_t Tp = 12;
inline constexpr std::uint8_t BusAddress = 32;
} // namespace Cell

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF), bit by bit. On
// the wire its low byte goes first.
constexpr std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Timing of the serial line: 1200 baud, 8 data bits, even parity, one stop
// bit, so 11 bits on the wire per character.

using namespace std::chrono_literals;

inline constexpr std::chrono::microseconds CharTime{11 * 1'000'000 / 1200}; // 9166 us
// A frame ends after this much silence on the line.
inline constexpr std::chrono::microseconds FrameSilence{CharTime * 7 / 2};
// How long a frame of n characters takes on the wire.
constexpr std::chrono::microseconds WireTime(std::size_t chars) {
    return CharTime * static_cast<long>(chars);
}

// A controller's time between the end of a request and the start of its reply.
inline constexpr std::chrono::milliseconds DefaultProcessing{20};

// The length of a request of this function code, 0 when the frame can only
// be delimited by silence.
constexpr std::size_t RequestLength(unsigned function) {
    return function == 0x03 || function == 0x06 ? 8 : 0;
}

} // namespace Sim
