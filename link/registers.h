// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HV5 controller's holding registers and EEPROM cells.
#include <cmath>
#include <cstdint>

// Holding registers, 16 bits each. Temperatures are tenths of a degree Celsius.
inline constexpr std::uint16_t RegTemperature = 0; // measured, signed
inline constexpr std::uint16_t RegSetpoint = 1;    // set temperature, read back unsigned
inline constexpr std::uint16_t RegDisplay = 3;     // 0 off, anything else on; written 0 or 1
inline constexpr std::uint16_t RegHeating = 4;     // as RegDisplay
inline constexpr std::uint16_t RegEeAddress = 100; // EEPROM cell pointer; 0xFFFF restarts
inline constexpr std::uint16_t RegEeData = 101;    // the byte at the pointer, low byte

inline constexpr std::uint16_t RestartCommand = 0xFFFF;

// The set temperature as RegSetpoint holds it: degrees rounded to the nearest
// tenth, 0 to 6553.5. False, and tenths untouched, for a value outside that
// range or not a number: a wrapped -1 would order the heater to 6552.6 degrees.
inline bool SetpointTenths(double celsius, std::uint16_t& tenths) {
    const double rounded = std::round(celsius * 10.0);
    if (!(rounded >= 0.0 && rounded <= 65535.0))
        return false;
    tenths = static_cast<std::uint16_t>(rounded);
    return true;
}

// EEPROM cells, one byte each. Kp, Ti, Td and Tp are IEEE-754 single precision
// numbers, the most significant byte in the lowest of their four cells.
inline constexpr std::uint8_t EeKp = 0;
inline constexpr std::uint8_t EeTi = 4;
inline constexpr std::uint8_t EeTd = 8;
inline constexpr std::uint8_t EeTp = 12;
inline constexpr std::uint8_t EeBusAddress = 32;

// Bus addresses each program accepts, and why (docs/PROGRAMS.md has the
// same table). 0 is the broadcast, to which no controller replies.
struct TAddressRange {
    int Lowest;
    int Highest;
    bool Holds(int a) const { return a >= Lowest && a <= Highest; }
};
// hv5tool's "Aktualizuj": 2 (the factory address) to 254, as its warning box names them.
inline constexpr TAddressRange ToolAddresses{2, 254};
// hv5tool's "Zmień": the same, so that "Aktualizuj" takes every address the tool stores.
inline constexpr TAddressRange ToolNewAddresses{2, 254};
// hv5panel's "Port": 2 to 255, as its own warning box names them; 255 too, unlike hv5tool.
inline constexpr TAddressRange PanelAddresses{2, 255};
// hv5ctl -a, one address or a list, and scan --from/--to: every address a
// controller can be reached at, 248 to 255 included, which hv5panel talks to
// and hv5tool stores: hv5ctl finds such a controller and can move it back.
inline constexpr TAddressRange CtlAddresses{1, 255};
// scan without --from/--to: Modbus's slave addresses; 248 to 255 on request.
inline constexpr TAddressRange CtlScanAddresses{1, 247};
// hv5ctl address NEW: Modbus's slave addresses only. Modbus reserves 248 to
// 255, and a gateway (mbtcp://) may not pass them on, so hv5ctl puts no
// controller there.
inline constexpr TAddressRange CtlNewAddresses{1, 247};
