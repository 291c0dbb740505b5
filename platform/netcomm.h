// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ports that reach a controller over the network, as further kinds of the
// comm layer beside the serial devices:
//
//   tcp://HOST:PORT       RTU frames, CRC included, over a TCP connection: a
//                         serial device server in raw mode, whose line
//                         settings are its own.
//   rfc2217://HOST:PORT   the same through Telnet with RFC 2217 port control:
//                         SetState sets the server's line and checks its answer.
//   mbtcp://HOST:PORT[?unit=N]
//                         Modbus TCP through a gateway. The link still writes
//                         and reads RTU frames: a request (address, PDU, CRC)
//                         goes out as MBAP header + PDU, with the unit id = the
//                         frame's address unless unit= says otherwise; the
//                         reply comes back as address + PDU + a CRC computed
//                         here, so the link's checks stay those of the line.
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
#include "platform/comm.h"

#include <cstdint>
#include <string>

namespace Platform {

// Resolving and connecting together take at most this long.
inline constexpr std::uint32_t ConnectTimeoutMs = 3000;

enum class TNetKind : std::uint8_t { Raw, Rfc2217, ModbusTcp };

struct TNetAddress {
    TNetKind Kind = TNetKind::Raw;
    std::string Host;
    std::string Port;
    int Unit = -1; // mbtcp's unit= ; -1: the frame's own address
};

// Whether name starts with one of the three schemes (in any case).
bool IsNetworkPortName(const std::string& name);
// What is wrong with a network port name, the first fault found.
enum class TNetNameFault : std::uint8_t {
    None,
    NotNetwork,    // none of the three schemes
    BadOption,     // a "?..." other than mbtcp's unit=
    BadUnit,       // unit= without a number in 0 ... 255
    NeedsBrackets, // an IPv6 address without its [ ] (or without the ])
    NoPort,        // no ":PORT" after the host
    NoHost,
    BadPort, // not a number in 1 ... 65535
};
// Splits a network port name into address; address is untouched unless the
// result is None.
TNetNameFault CheckNetworkPortName(const std::string& name, TNetAddress& address);
// The same, true for None.
bool ParseNetworkPortName(const std::string& name, TNetAddress& address);

// The comm layer that serves network names itself and hands every other name,
// and every handle not its own, to devices. Comm() is this over SystemComm()
// unless a test has put another in place.
TCommApi& NetworkAndDevices();

} // namespace Platform
