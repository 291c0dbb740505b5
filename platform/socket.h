// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few socket calls that the network ports need, one implementation per
// system (posix/socket_posix.cpp: BSD sockets; win32/socket_win32.cpp:
// Winsock), picked by the build; Connect is one for all (socket.cpp), over
// the system calls of socketcalls.h. Every call reports a failure through error,
// a number that SystemErrorText can read (errno on POSIX, the Winsock code on
// Windows), taken right where the call failed.
#include "commtypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Net {

using TSocket = std::intptr_t;
inline constexpr TSocket NoSocket = -1;

// Resolves host and connects a TCP socket to it, within timeoutMs for both
// together: a resolver or a host that does not answer costs no more than
// that (ETIMEDOUT / WSAETIMEDOUT). The socket is non-blocking, with Nagle's
// delay off, since every frame is one small write that must go at once.
// Blocks the calling thread; any thread.
TSocket Connect(const std::string& host, const std::string& port, std::uint32_t timeoutMs,
                std::uint32_t& error);
// Waits up to timeoutMs (negative: without end) until the socket can be read
// (or has hung up): 1, 0 on time-out, -1 on failure.
int WaitReadable(TSocket s, int timeoutMs, std::uint32_t& error);
// Waits up to timeoutMs until the socket can take more output: 1, 0, -1.
int WaitWritable(TSocket s, int timeoutMs, std::uint32_t& error);
// One socket of WaitAnyReadable; Ready tells whether it can be read (or has
// hung up or failed, which the next Receive tells).
struct TWaitItem {
    TSocket Socket;
    bool Ready;
};
// Waits up to timeoutMs until any of items can be read: the number ready,
// 0 on time-out, -1 on failure.
int WaitAnyReadable(std::vector<TWaitItem>& items, int timeoutMs, std::uint32_t& error);
// What one non-blocking receive returned: the count, 0 when nothing is
// waiting, -1 on failure (a reset among them), ReceiveClosed when the peer
// has closed the connection in order (error is then ClosedError()). On
// Linux it also asks for the next segments to be acknowledged at once: the
// kernel falls back to delayed acknowledgements after a while, and a device
// server that sends a reply in two segments would hold the second until
// our acknowledgement of the first (40 ms at most).
inline constexpr long ReceiveClosed = -2;
long Receive(TSocket s, void* buffer, std::uint32_t count, std::uint32_t& error);
// What one non-blocking send took: the count (maybe 0), -1 on failure.
long Send(TSocket s, const void* bytes, std::uint32_t count, std::uint32_t& error);
void Close(TSocket s);
// Sets what a socket about to listen needs: its port taken again at once
// after a restart, and never shared with another listener, so that a port
// in use is refused (POSIX: SO_REUSEADDR without SO_REUSEPORT; Windows:
// SO_EXCLUSIVEADDRUSE, since its SO_REUSEADDR would take a port in use).
void SetListenerOptions(TSocket s);
// The error of the last socket call that failed on this thread (errno,
// WSAGetLastError), for a library's call that fails without saying why:
// cleared before it, read after it, 0 when none of its calls set one.
void ClearSocketError();
std::uint32_t LastSocketError();
// The system's text for a socket's error number, in English, the command-line
// tools' language; the number itself where the system has no text for it
// (Wine has none for Winsock's).
std::string SocketErrorText(std::uint32_t error);
// Makes a socket accepted by another library non-blocking, as Receive and
// Send want it: false when it cannot be.
bool MakeNonBlocking(TSocket s);
// The numeric address and the port of the socket's peer (peer) or of its own
// end; empty and 0 when the system cannot tell.
void Address(TSocket s, bool peer, std::string& ip, int& port);
// The error number of a connection that the peer has closed.
std::uint32_t ClosedError();
// Whether error is Connect's for a host name that does not resolve.
bool IsNoSuchHost(std::uint32_t error);
// The comm layer's handle for a socket: never one of a device's handles.
THandle HandleOf(TSocket s);

} // namespace Platform::Net
