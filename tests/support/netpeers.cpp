// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/netpeers.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Address and port are stored in network byte order, as the socket calls expect. With port 0, bind
// picks a free port, which the caller then reads back with getsockname.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

// Binds to port 0 so that the kernel picks the number, then closes the socket. Nothing holds the
// port after the return, so the caller should bind it soon.
std::uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    return ntohs(a.sin_port);
}

// Makes a real connection and closes it at once, so the server on that port sees a client come and
// go.
bool Listening(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

TSer2Net::TSer2Net(const fs::path& dir, const std::string& device)
    : Config(dir / "ser2net.yaml"), Device(device), Raw(FreeLoopbackPort()),
      Telnet(FreeLoopbackPort()) {
    std::ofstream out(Config);
    out << "connection: &raw\n"
        << "  accepter: tcp,127.0.0.1," << Raw << "\n"
        << "  connector: serialdev," << device << ",9600n81,local\n"
        << "connection: &rfc2217\n"
        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << Telnet << "\n"
        << "  connector: serialdev," << device << ",9600n81,local\n";
    // ser2net reads the file as it starts, so the text must have left the stream's buffer before
    // Start.
    out.close();
    Start();
}

TSer2Net::~TSer2Net() {
    Stop();
}

namespace {

// Whether /proc/net/tcp lists a listening socket on 127.0.0.1:port. A probe
// by connecting would not do: ser2net opens the device for every client,
// and resets the next client while it is still closing it.
bool ListedAsListening(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. An accepted connection has the same local address and port but
        // another state, so the address alone would not do.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

} // namespace

void TSer2Net::Start() {
    Process = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-u", "-c", Config.string()});
    // 200 rounds of 50 ms make the 10 s limit. Both ports must be listed in the same round.
    for (int i = 0; i < 200; ++i) {
        if (ListedAsListening(Raw) && ListedAsListening(Telnet))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The error text must be fetched before reset destroys the process object that holds it.
    const std::string errors = Process->Errors();
    Process.reset();
    throw std::runtime_error("ser2net does not listen: " + errors);
}

// Looks through the process's descriptor links for one that points to Device, in 250 rounds of 20
// ms. The link names the resolved path, so Device must not itself be a symbolic link. Running out
// of time is not reported.
void TSer2Net::WaitUntilIdle() {
    if (!Process)
        return;
    const fs::path fds = "/proc/" + std::to_string(Process->ProcessId()) + "/fd";
    for (int i = 0; i < 250; ++i) {
        bool holds = false;
        std::error_code error;
        // With an error code, a directory that cannot be opened gives an empty range, so a process
        // that has gone counts as idle.
        for (const auto& entry : fs::directory_iterator(fds, error)) {
            std::error_code ignored;
            holds = holds || fs::read_symlink(entry.path(), ignored) == Device;
        }
        if (!holds)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// May be called again, or after a Start that threw: Process is null then. The config file and port
// numbers stay, which lets Start bring the same ports back.
void TSer2Net::Stop() {
    if (Process)
        Process->Stop(SIGTERM);
    Process.reset();
}

TLoopbackServer::TLoopbackServer(THandler handler) : Handler(std::move(handler)) {
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (ListenFd < 0 || bind(ListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(ListenFd, 4) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    PortNumber = ntohs(a.sin_port);
    // The thread starts last, because Run uses ListenFd as soon as it begins.
    Thread = std::thread([this] { Run(); });
}

// The join comes before the close, since Run polls ListenFd until it ends. A handler still at work
// must notice the stop flag and return, or the join waits for it.
TLoopbackServer::~TLoopbackServer() {
    Stopping.store(true);
    Thread.join();
    close(ListenFd);
}

void TLoopbackServer::Run() {
    while (!Stopping.load()) {
        pollfd p{ListenFd, POLLIN, 0};
        // The 20 ms limit bounds how long a set Stopping flag goes unnoticed while no client
        // comes.
        if (poll(&p, 1, 20) <= 0)
            continue;
        const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Runs on the accepting thread, so a further client waits in the backlog until the handler
        // returns. The descriptor is closed below; the handler must not close it itself.
        Handler(fd, Stopping);
        close(fd);
    }
}

TFullListener::TFullListener() {
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (ListenFd < 0 || bind(ListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(ListenFd, 0) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (ListenFd >= 0)
            close(ListenFd);
        throw std::runtime_error("cannot make a listener on 127.0.0.1");
    }
    PortNumber = ntohs(a.sin_port);
    // Connections that complete without an accept fill the queue.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a filler that finds the queue full would otherwise hold up the
        // constructor in connect. The result is not checked: a pending connection is expected
        // here.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        Fillers.push_back(fd);
    }
    // Gives the handshakes time to finish, so that the queue is full before the test's client
    // connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TFullListener::~TFullListener() {
    for (const int fd : Fillers)
        close(fd);
    close(ListenFd);
}

// Does a single read of at most 512 bytes, so a longer message, or one that comes in pieces, needs
// further calls.
std::vector<std::uint8_t> ReceiveWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return {};
    std::uint8_t chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0)
        return {};
    return {chunk, chunk + n};
}

// Only sets the option; the reset goes out at the later close, which also discards unsent data. A
// TLoopbackServer handler can call this and return, and the close in Run then resets the client.
void ResetConnection(int fd) {
    const linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}
