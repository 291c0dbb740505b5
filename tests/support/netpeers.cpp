// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/netpeers.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Takes the port in host byte order. Port 0 leaves the choice to bind, and getsockname then tells
// which one it took.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

// The socket is closed before the return, so nothing holds the port for the caller, who should
// bind it soon.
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

// The probe is a real connection: the server sees a client that comes and leaves at once.
bool Listening(std::uint16_t port) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// The caller owns the connected, blocking descriptor and must close it; -1 stands for any failure.
int ConnectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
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
    // Closing flushes the stream; ser2net reads the file as soon as Start runs it.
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
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

} // namespace

void TSer2Net::Start() {
    // With -n ser2net does not detach, so the process started here is the one that serves, and
    // Process can signal it and look into its /proc entry.
    Process = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-u", "-c", Config.string()});
    // Both ports must be up; 200 rounds of 50 ms allow about 10 seconds.
    for (int i = 0; i < 200; ++i) {
        if (ListedAsListening(Raw) && ListedAsListening(Telnet))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The error text lives in the object that reset destroys, so it is copied first.
    const std::string errors = Process->Errors();
    Process.reset();
    throw std::runtime_error("ser2net does not listen: " + errors);
}

void TSer2Net::WaitUntilIdle() {
    if (!Process)
        return;
    // Each open descriptor is a link here to what it has open. Links show the resolved path, so
    // Device must be that path and not a symbolic link to it. After 250 rounds of 20 ms, about 5
    // seconds, the wait ends without reporting whether the device is free.
    const fs::path fds = "/proc/" + std::to_string(Process->ProcessId()) + "/fd";
    for (int i = 0; i < 250; ++i) {
        bool holds = false;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fds, error)) {
            // A descriptor may be closed between the listing and this call; the path is then empty
            // and does not match.
            std::error_code ignored;
            holds = holds || fs::read_symlink(entry.path(), ignored) == Device;
        }
        if (!holds)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Stop gives SIGTERM its default wait; if ser2net still runs after that, reset destroys the
// TChildProcess, which kills it. A second call finds Process empty and does nothing.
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
    // The thread starts last because Run uses the listening socket and the handler. Clients that
    // connect before the first accept wait in the backlog.
    Thread = std::thread([this] { Run(); });
}

// The join lasts until a running handler returns, so a handler must watch the flag it is given.
// The socket is closed only when Run no longer polls it.
TLoopbackServer::~TLoopbackServer() {
    Stopping.store(true);
    Thread.join();
    close(ListenFd);
}

void TLoopbackServer::Run() {
    while (!Stopping.load()) {
        pollfd p{ListenFd, POLLIN, 0};
        // The 20 ms limit lets the loop notice Stopping when no client comes.
        if (poll(&p, 1, 20) <= 0)
            continue;
        const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Clients are served one after the other on this thread. The handler must not close the
        // descriptor, as the next line does.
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
        // Non-blocking, because connect would otherwise hang here once the queue is full. With a
        // backlog of 0 Linux still queues one connection, so four are more than enough. They stay
        // open until the destructor to keep the place taken.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        Fillers.push_back(fd);
    }
    // Gives the handshakes time to finish, as connect returned without waiting for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TFullListener::~TFullListener() {
    for (const int fd : Fillers)
        close(fd);
    close(ListenFd);
}

// Does one read of at most 512 bytes, so a longer message comes in parts. Time-out, closed
// connection and error all give an empty result.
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

// Lingering for zero seconds makes the later close send a reset and drop unsent data. Nothing
// happens until the caller closes the descriptor.
void ResetConnection(int fd) {
    const linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Returns true once commands 1 to 4 have each been answered at least once, in whatever order they
// come; false after 3 seconds, when the peer closes or when a send fails. Without an answer
// function the requested value is echoed as accepted.
bool AnswerLineSettings(int fd, const TComPortAnswer& answer) {
    constexpr std::uint8_t iac = 255, sb = 250, se = 240, comPort = 44;
    std::vector<std::uint8_t> in;
    bool answered[5] = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!(answered[1] && answered[2] && answered[3] && answered[4])) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        std::uint8_t chunk[256];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        in.insert(in.end(), chunk, chunk + n);
        // Whole sub-negotiations IAC SB 44 command value... IAC SE.
        for (std::size_t i = 0; i + 3 < in.size();) {
            if (in[i] != iac || in[i + 1] != sb || in[i + 2] != comPort) {
                ++i;
                continue;
            }
            std::size_t end = i + 3;
            // For FF FA 2C 01 00 00 25 80 FF F0 this stops at index 8. The command is 1, the value
            // is 00 00 25 80 (9600), and the reply carries command 101.
            while (end + 1 < in.size() && !(in[end] == iac && in[end + 1] == se))
                ++end;
            if (end + 1 >= in.size())
                break; // not whole yet
            const std::uint8_t command = in[i + 3];
            std::vector<std::uint8_t> value(in.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                                            in.begin() + static_cast<std::ptrdiff_t>(end));
            if (command >= 1 && command <= 4) {
                const std::vector<std::uint8_t> reply = answer ? answer(command, value) : value;
                std::vector<std::uint8_t> out = {iac, sb, comPort,
                                                 static_cast<std::uint8_t>(command + 100)};
                out.insert(out.end(), reply.begin(), reply.end());
                out.insert(out.end(), {iac, se});
                if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(out.size()))
                    return false;
                answered[command] = true;
            }
            // Removes the handled bytes with everything skipped before them, so the scan starts
            // again at 0.
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end) + 2);
            i = 0;
        }
    }
    return true;
}

// The CRC goes on low byte first: 01 03 00 00 00 0A gets C5 CD.
void AppendModbusCrc(std::vector<std::uint8_t>& frame) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : frame) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    frame.push_back(static_cast<std::uint8_t>(crc));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

TModbusGateway::TModbusGateway(TLine line) : TModbusGateway(std::move(line), TTiming{}) {}

// The server's thread can call Serve as soon as Server exists, so the members Serve uses must be
// initialised before it. The order of declaration in the class decides that, not this list.
TModbusGateway::TModbusGateway(TLine line, TTiming timing)
    : Line(std::move(line)), Timing(timing),
      Server(std::make_unique<TLoopbackServer>(
          [this](int fd, const std::atomic<bool>& stop) { Serve(fd, stop); })) {}

// Plays a gateway with one serial line: requests queue up, one at a time is on the line, and its
// answer is held back until due. Reading goes on meanwhile, so a client can send ahead.
void TModbusGateway::Serve(int fd, const std::atomic<bool>& stop) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::uint8_t> in;
    std::deque<std::vector<std::uint8_t>> queue; // whole MBAP frames
    bool working = false;
    Clock::time_point due;
    std::vector<std::uint8_t> answer;
    while (!stop.load()) {
        if (!working && !queue.empty()) {
            // The head goes onto the line now.
            const std::vector<std::uint8_t>& request = queue.front();
            // Drops transaction, protocol and length, and keeps the unit address and the request
            // itself, which with a CRC make the serial frame.
            std::vector<std::uint8_t> rtu(request.begin() + 6, request.end());
            AppendModbusCrc(rtu);
            std::vector<std::uint8_t> reply = Line(rtu);
            const Clock::time_point now = Clock::now();
            answer.assign(request.begin(), request.begin() + 7);
            // Address, function and CRC take 4 bytes, so anything shorter counts as silence. The
            // client then gets exception 0x0B; function 3 comes back as 0x83.
            if (reply.size() < 4) {
                due = now + std::chrono::milliseconds(Timing.SilentMs);
                answer.insert(answer.end(), {static_cast<std::uint8_t>(request[7] | 0x80), 0x0B});
            } else {
                // A character is 11 bits on the line. A request of 8 bytes and a reply of 7 at
                // 9600 baud take 15 * 11000 / 9600 = 17 ms, plus the turnaround.
                const std::uint64_t chars = rtu.size() + reply.size();
                due = now +
                      std::chrono::milliseconds(chars * 11000 / Timing.Baud + Timing.TurnaroundMs);
                answer.insert(answer.end(), reply.begin() + 1, reply.end() - 2);
            }
            const std::size_t pdu = answer.size() - 7;
            // The length field also counts the unit address: a reply part of 4 bytes gives 5.
            answer[4] = static_cast<std::uint8_t>((pdu + 1) >> 8);
            answer[5] = static_cast<std::uint8_t>(pdu + 1);
            working = true;
        }
        int waitMs = 20;
        if (working) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 20)));
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) > 0) {
            std::uint8_t chunk[512];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return; // closed: what it had asked for goes with it
            in.insert(in.end(), chunk, chunk + n);
            while (in.size() >= 7) {
                // The length field counts what follows the first 6 bytes, so a length of 6 means a
                // frame of 12.
                const std::size_t size = 6u + (in[4] << 8 | in[5]);
                if (in.size() < size)
                    break;
                queue.emplace_back(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size));
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size));
                ++RequestCount;
                std::size_t depth = queue.size();
                std::size_t deepest = Deepest.load();
                // Raises the maximum only: a failed exchange reloads deepest, and the loop ends
                // once the stored value is at least depth. The request on the line counts too,
                // since it leaves the queue only after its answer is sent.
                while (depth > deepest && !Deepest.compare_exchange_weak(deepest, depth)) {
                }
            }
        }
        if (working && Clock::now() >= due) {
            if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(answer.size()))
                return;
            queue.pop_front();
            working = false;
        }
    }
}
