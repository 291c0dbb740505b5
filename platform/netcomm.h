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
//
// A connection keeps at most MaxInputBytes for the link: no reply is
// longer, and a peer that sends without end must not take the memory. What
// comes beyond is thrown away and counted (NetworkDrops), as a UART drops
// what overruns its buffer; the link then reads what it kept, which fails
// its checks.
#include "platform/comm.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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
    BadUnit,       // unit= without a number in 0 ... 255 (0: BroadcastUnit)
    NeedsBrackets, // an IPv6 address without its [ ] (or without the ])
    NoPort,        // no ":PORT" after the host
    NoHost,
    BadPort,       // not a number in 1 ... 65535
    BroadcastUnit, // unit=0: a gateway sends it to every controller behind it
};
// What is wrong, in English, for the command lines' messages ("the port
// must be a number from 1 to 65535"); empty for None.
const char* NetNameFaultText(TNetNameFault fault);
// Splits a network port name into address; address is untouched unless the
// result is None.
TNetNameFault CheckNetworkPortName(const std::string& name, TNetAddress& address);
// The same, true for None.
bool ParseNetworkPortName(const std::string& name, TNetAddress& address);

// The bytes a connection keeps for the link, and those of one Telnet
// sub-negotiation (a COM-PORT answer is a few bytes, a signature text a few
// dozen).
inline constexpr std::size_t MaxInputBytes = 512;
inline constexpr std::size_t MaxSubOptionBytes = 64;

// What the network ports have thrown away since the program started, over
// all connections: bytes beyond MaxInputBytes or beyond a sub-negotiation's
// bound, bytes that cannot be a Modbus TCP frame, and Modbus TCP replies
// that were not the one awaited (a late answer to a request given up on,
// another unit's). Any thread.
struct TNetDrops {
    std::uint64_t OverflowBytes = 0;
    std::uint64_t StaleReplies = 0;
};
TNetDrops NetworkDrops();

// A Modbus TCP gateway answers every request, after its own time-out for a
// unit that is silent (commonly 1 s), and works through the requests of a
// connection in order. A request sent while the one before is still
// unanswered would wait behind it and be answered late: the port first
// waits up to this long for the answer it gave up on (thrown away as stale),
// then connects anew.
inline constexpr std::uint32_t GatewayAnswerMs = 2000;

// What a network port did on its wire, for the bus monitor, in order:
//   Sent      a Modbus TCP frame as it went (MBAP header and PDU)
//   Received  a Modbus TCP frame taken as the reply; Frame its RTU form as
//             the link reads it
//   Dropped   bytes thrown away, Why says why: "stale" (the reply to an
//             earlier transaction), "unit" (another unit's), "header" (not a
//             Modbus TCP frame), "overflow" (beyond the bounds above),
//             "unread" (a Modbus TCP reply that came after the link had
//             given up on it, thrown away as the next request goes);
//             Bytes holds a frame's bytes or the first 16, Count all
struct TWireEvent {
    enum class TKind : std::uint8_t { Sent, Received, Dropped };
    TKind Kind = TKind::Dropped;
    std::chrono::steady_clock::time_point Time;
    std::vector<std::uint8_t> Bytes;
    std::vector<std::uint8_t> Frame;
    std::uint64_t Count = 0;
    const char* Why = "";
};
// Recording is off unless a monitor asks for it (nested: on while any has).
void RecordWireEvents(bool on);
// Whether h is a network port whose wire carries other frames than the
// link's RTU frames (mbtcp): its Sent and Received events are the trace.
bool FramesDifferOnWire(THandle h);
// The events recorded for h since the last call, oldest first; at most 64,
// further drops summed into the last. Empty for a handle not a network
// port's. The thread that uses the port.
std::vector<TWireEvent> TakeWireEvents(THandle h);

// The comm layer that serves network names itself and hands every other name,
// and every handle not its own, to devices. Comm() is this over SystemComm()
// unless a test has put another in place.
TCommApi& NetworkAndDevices();

} // namespace Platform
