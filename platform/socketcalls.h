// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system calls under the one Connect of platform/socket.cpp, given by
// each system's socket file (posix/socket_posix.cpp, win32/socket_win32.cpp).
// Error numbers are the system's own (errno, Winsock's), taken right where
// the call failed. For platform/ only.
#include "platform/commtimeouts.h"
#include "platform/socket.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Platform::Net::System {

// What the resolver found, in the system's own form.
struct TAddresses;
struct TAddressesFree {
    void operator()(TAddresses* addresses) const;
};
using TAddressList = std::unique_ptr<TAddresses, TAddressesFree>;

// Makes the system's sockets usable (Winsock's start-up, once): false, with
// error, when they cannot be.
bool Ready(std::uint32_t& error);
// Resolves host and port for a TCP connection; blocks for as long as the
// resolver takes. 0 with found filled, or the error number.
int Lookup(const std::string& host, const std::string& port, TAddressList& found);
std::size_t Count(const TAddresses& addresses);
// Starts a non-blocking connect to the index-th address: the socket, or
// NoSocket with error. pending tells that the connect goes on and must be
// waited for with FinishConnect.
TSocket StartConnect(const TAddresses& addresses, std::size_t index, bool& pending, int& error);
// Waits until deadline for a pending connect to end: 0 once connected,
// TimedOut() when the time ran out, else the error that ended it.
int FinishConnect(TSocket s, TSteadyClock::time_point deadline);
// Every frame is one small write that must go at once: Nagle's delay off.
void SetNoDelay(TSocket s);
int TimedOut();    // ETIMEDOUT, WSAETIMEDOUT
int Unreachable(); // EHOSTUNREACH, WSAEHOSTUNREACH: a name with no address

} // namespace Platform::Net::System
