// SPDX-License-Identifier: GPL-3.0-or-later
// The network ports' sockets on Windows: Winsock 2. The error numbers are
// Winsock's (WSAECONNREFUSED ...), which FormatMessage reads like any other.
#include "platform/socket.h"

#include "platform/socketcalls.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

namespace Platform::Net {

namespace System {

// Owns the list getaddrinfo returned, so that the portable code can hold it without seeing
// Winsock's types.
struct TAddresses {
    addrinfo* Head = nullptr;
};

void TAddressesFree::operator()(TAddresses* addresses) const {
    // One call frees the whole chain, not just its first entry.
    if (addresses->Head)
        freeaddrinfo(addresses->Head);
    delete addresses;
}

// WSAStartup once for the process; its WSACleanup is left to the exit.
bool Ready(std::uint32_t& error) {
    // A local static is initialised once even if several threads arrive together. A failure is
    // remembered too, and each later call reports the same code. WSAStartup returns its error
    // directly, since WSAGetLastError cannot be relied on before it succeeds.
    static const int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0)
        error = static_cast<std::uint32_t>(result);
    return result == 0;
}

int Lookup(const std::string& host, const std::string& port, TAddressList& found) {
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses; fixing stream and TCP keeps an address from being listed once
    // for each socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* head = nullptr;
    const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &head);
    if (code != 0)
        return code; // a WSA error number
    found.reset(new TAddresses{head});
    return 0;
}

std::size_t Count(const TAddresses& addresses) {
    std::size_t count = 0;
    for (const addrinfo* a = addresses.Head; a; a = a->ai_next)
        ++count;
    return count;
}

// Begins a connect to one address without waiting for it. The index must be below Count, as the
// walk does not look for the end of the list. On success the caller owns the socket, and pending
// says whether FinishConnect is still needed.
TSocket StartConnect(const TAddresses& addresses, std::size_t index, bool& pending, int& error) {
    const addrinfo* a = addresses.Head;
    for (std::size_t i = 0; i < index; ++i)
        a = a->ai_next;
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return NoSocket;
    }
    u_long nonBlocking = 1;
    // Set before connect, which would otherwise block until the system's own timeout.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        // Read before closesocket, which may change the last error.
        error = WSAGetLastError();
        closesocket(s);
        return NoSocket;
    }
    pending = false;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
        const int started = WSAGetLastError();
        // On a non-blocking socket this is the normal answer: the connect is under way.
        if (started != WSAEWOULDBLOCK) {
            error = started;
            closesocket(s);
            return NoSocket;
        }
        pending = true;
    }
    return static_cast<TSocket>(s);
}

// Waits for the pending connect until the deadline and returns 0 if it succeeded, else the error
// number. The socket stays open in both cases, so closing it is left to the caller.
int FinishConnect(TSocket s, TSteadyClock::time_point deadline) {
    WSAPOLLFD p{static_cast<SOCKET>(s), POLLOUT, 0};
    const int r = WSAPoll(&p, 1, MsUntil(deadline, TSteadyClock::now()));
    if (r < 0)
        return WSAGetLastError();
    if (r == 0)
        return WSAETIMEDOUT;
    // Becoming writable marks the end of the attempt, not its success; SO_ERROR holds the outcome.
    int soError = 0;
    int length = sizeof soError;
    if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0)
        return WSAGetLastError();
    // A refused connect may show in the events alone, with SO_ERROR still 0.
    if (soError == 0 && (p.revents & (POLLERR | POLLHUP)))
        return WSAECONNREFUSED;
    return soError;
}

// Sends small pieces at once instead of holding them back to be joined. The socket works without
// it, so a failure is ignored.
void SetNoDelay(TSocket s) {
    const BOOL on = TRUE;
    setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

int TimedOut() {
    return WSAETIMEDOUT;
}

int Unreachable() {
    return WSAEHOSTUNREACH;
}

} // namespace System

namespace {

// Returns 1 when ready, 0 when the time ran out and -1 with the error set. An error or hang-up on
// the socket also counts as ready, and the next receive or send then shows it. A negative timeout
// waits without limit.
int Wait(TSocket s, short events, int timeoutMs, std::uint32_t& error) {
    WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
    const int r = WSAPoll(&p, 1, timeoutMs);
    if (r < 0) {
        error = static_cast<std::uint32_t>(WSAGetLastError());
        return -1;
    }
    return r > 0 ? 1 : 0;
}

} // namespace

int WaitReadable(TSocket s, int timeoutMs, std::uint32_t& error) {
    return Wait(s, POLLRDNORM, timeoutMs, error);
}

int WaitWritable(TSocket s, int timeoutMs, std::uint32_t& error) {
    return Wait(s, POLLWRNORM, timeoutMs, error);
}

// Returns how many sockets are ready and marks them in the items; on -1 the marks keep their old
// values.
int WaitAnyReadable(std::vector<TWaitItem>& items, int timeoutMs, std::uint32_t& error) {
    std::vector<WSAPOLLFD> fds;
    fds.reserve(items.size());
    for (const TWaitItem& item : items)
        fds.push_back({static_cast<SOCKET>(item.Socket), POLLRDNORM, 0});
    const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    if (ready < 0) {
        error = static_cast<std::uint32_t>(WSAGetLastError());
        return -1;
    }
    // Both lists are in the same order. Any event counts, so a closed or broken socket is marked
    // too and its reader learns of it from Receive.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].Ready = fds[i].revents != 0;
    return ready;
}

// A positive result is the number of bytes, 0 means nothing has come yet, ReceiveClosed that the
// peer ended the connection, and -1 any other failure. Note that recv's own 0 means closed, so the
// two are swapped round here.
long Receive(TSocket s, void* buffer, std::uint32_t count, std::uint32_t& error) {
    const int n =
        recv(static_cast<SOCKET>(s), static_cast<char*>(buffer), static_cast<int>(count), 0);
    if (n > 0)
        return n;
    if (n == 0) {
        error = ClosedError();
        return ReceiveClosed;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    error = static_cast<std::uint32_t>(code);
    return -1;
}

// May take fewer bytes than given, or 0 when the send buffer is full; the caller must send the
// rest later.
long Send(TSocket s, const void* bytes, std::uint32_t count, std::uint32_t& error) {
    const int n =
        send(static_cast<SOCKET>(s), static_cast<const char*>(bytes), static_cast<int>(count), 0);
    if (n >= 0)
        return n;
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    error = static_cast<std::uint32_t>(code);
    return -1;
}

void Close(TSocket s) {
    closesocket(static_cast<SOCKET>(s));
}

// Keeps another program from binding the same port while this one listens. It has to be set before
// bind to take effect.
void SetListenerOptions(TSocket s) {
    const BOOL on = TRUE;
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

std::string SocketErrorText(std::uint32_t error) {
    // English where the system has it, else in its own language.
    for (const WORD language : {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)}) {
        // A text too long for the buffer makes the call return 0, which leads on to the next
        // language and at last to the bare number.
        char text[256] = {};
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, language, text, sizeof text, nullptr);
        std::string message(text, length);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.'))
            message.pop_back();
        if (!message.empty())
            return message;
    }
    return "Winsock error " + std::to_string(error);
}

void ClearSocketError() {
    WSASetLastError(0);
}

std::uint32_t LastSocketError() {
    return static_cast<std::uint32_t>(WSAGetLastError());
}

bool MakeNonBlocking(TSocket s) {
    u_long on = 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0;
}

// The address and port of the peer's end or of this one; an empty address and port 0 if the socket
// has none, for example when the peer is gone.
void Address(TSocket s, bool peer, std::string& ip, int& port) {
    // Large enough for an IPv4 or an IPv6 address, as the socket's family is not known here.
    sockaddr_storage address{};
    int size = sizeof address;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    const auto name = peer ? getpeername : getsockname;
    const bool known =
        name(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0;
    ip = known ? host : "";
    port = known ? std::atoi(service) : 0;
}

// An orderly close has no error number in Winsock, so Receive reports it under this one.
std::uint32_t ClosedError() {
    return WSAECONNRESET;
}

// The second code means that the name exists but has no address, which comes to the same for a
// caller who wants to connect.
bool IsNoSuchHost(std::uint32_t error) {
    return error == WSAHOST_NOT_FOUND || error == WSANO_DATA;
}

THandle HandleOf(TSocket s) {
    // A socket is a kernel handle of its own: never equal to a port's.
    return reinterpret_cast<THandle>(s);
}

} // namespace Platform::Net
