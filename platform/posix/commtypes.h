// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records of the comm layer on POSIX. They keep the shape of the Windows
// records so that TCommPort reads the same on every system.
#include <cstdint>

namespace Platform {

using THandle = std::intptr_t;
inline constexpr THandle InvalidHandle = -1;

// Device-control record. Only DCBlength and the four line settings have a
// meaning to the port; the rest is the device's and is handed back as read.
struct TDcb {
    std::uint32_t DCBlength;
    std::uint32_t BaudRate;
    std::uint32_t Flags;
    std::uint16_t wReserved;
    std::uint16_t XonLim;
    std::uint16_t XoffLim;
    std::uint8_t ByteSize;
    std::uint8_t Parity;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits; // 0 one, 1 one and a half, 2 two
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    std::uint16_t wReserved1;
};
static_assert(sizeof(TDcb) == 28);

struct TCommTimeouts {
    std::uint32_t ReadIntervalTimeout;
    std::uint32_t ReadTotalTimeoutMultiplier;
    std::uint32_t ReadTotalTimeoutConstant;
    std::uint32_t WriteTotalTimeoutMultiplier;
    std::uint32_t WriteTotalTimeoutConstant;
};

struct TComStat {
    std::uint32_t Flags;
    std::uint32_t cbInQue;
    std::uint32_t cbOutQue;
};

} // namespace Platform
