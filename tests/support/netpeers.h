// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Network peers on loopback for the tests of the network ports: Debian's
// ser2net in front of a device, and small TCP servers whose behaviour the
// test chooses. Every one listens on 127.0.0.1 only.
#include "tests/support/childprocess.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A TCP port of 127.0.0.1 that nothing listens on at the moment of the call.
std::uint16_t FreeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:port.
bool Listening(std::uint16_t port);
// A blocking socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(std::uint16_t port);

// ser2net (-n -u) serving device on two ports of its own: raw TCP on
// RawPort() and Telnet with RFC 2217 on TelnetPort(). The device starts at
// 9600n81, so that the settings of an RFC 2217 client can be seen on it.
// Its config lives in dir. The constructor returns once both ports listen,
// and throws std::runtime_error if ser2net does not get there in 10 s.
// Destruction stops it.
class TSer2Net {
public:
    TSer2Net(const std::filesystem::path& dir, const std::string& device);
    ~TSer2Net();
    TSer2Net(const TSer2Net&) = delete;
    TSer2Net& operator=(const TSer2Net&) = delete;

    std::uint16_t RawPort() const { return Raw; }
    std::uint16_t TelnetPort() const { return Telnet; }
    // Waits (5 s at most) until ser2net holds the device no more: it closes
    // it some time after its client has gone, and resets a client that
    // comes meanwhile.
    void WaitUntilIdle();
    // Stops it (SIGTERM) and waits; Start again later on the same ports.
    void Stop();
    void Start();

private:
    std::filesystem::path Config;
    std::string Device;
    std::uint16_t Raw;
    std::uint16_t Telnet;
    std::unique_ptr<TChildProcess> Process;
};

// A TCP server on 127.0.0.1 whose every connection the test's handler
// serves on a thread of the server's: handler(fd, stop) reads and writes
// the accepted socket as it likes and returns to close it. One connection
// at a time. Destruction stops accepting, sets stop and joins.
class TLoopbackServer {
public:
    using THandler = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit TLoopbackServer(THandler handler);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    std::uint16_t Port() const { return PortNumber; }

private:
    void Run();

    THandler Handler;
    int ListenFd = -1;
    std::uint16_t PortNumber = 0;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

// A listener on 127.0.0.1 whose accept queue is full: it drops every further
// connection request, so that to a client it is a host that never answers.
// Destruction closes it and the connections that fill it.
class TFullListener {
public:
    TFullListener(); // throws std::runtime_error when a socket call fails
    ~TFullListener();
    TFullListener(const TFullListener&) = delete;
    TFullListener& operator=(const TFullListener&) = delete;

    std::uint16_t Port() const { return PortNumber; }

private:
    int ListenFd = -1;
    std::vector<int> Fillers;
    std::uint16_t PortNumber = 0;
};

// Reads whatever arrives on fd within ms (poll + read); empty on time-out
// or close.
std::vector<std::uint8_t> ReceiveWithin(int fd, int ms);
// Makes the close of fd that follows a TCP reset rather than an orderly end
// (SO_LINGER 0).
void ResetConnection(int fd);

// The server's side of RFC 2217 for a test peer: reads fd until the client's
// four line settings (SET-BAUDRATE ... SET-STOPSIZE) have come, and answers
// each with the value asked for, or with what answer returns for it when
// answer is given. false when the client closed first or 3 s passed.
using TComPortAnswer = std::function<std::vector<std::uint8_t>(
    std::uint8_t command, const std::vector<std::uint8_t>& value)>;
bool AnswerLineSettings(int fd, const TComPortAnswer& answer = {});

// A Modbus TCP gateway in front of a serial line, as real ones behave. It
// answers a request only once the reply would be whole on the line: the
// request's and the reply's bytes at Baud (11-bit characters) plus
// TurnaroundMs after the request came. A unit that does not answer gets
// exception 0B ("target device failed to respond") after SilentMs. It works
// through a connection's requests one at a time and in order, the next
// waiting until the one before is answered; a connection that closes takes
// its waiting requests with it. Line answers one RTU request (the unit id as
// its address, CRC included) with the RTU reply, or with nothing for
// silence; it runs on the gateway's thread when the gateway starts on the
// request. One connection at a time.
class TModbusGateway {
public:
    using TLine = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& rtu)>;
    struct TTiming {
        std::uint32_t Baud = 1200;
        std::uint32_t TurnaroundMs = 70; // the controller's and the gateway's own
        std::uint32_t SilentMs = 1000;
    };
    explicit TModbusGateway(TLine line);
    TModbusGateway(TLine line, TTiming timing);

    std::uint16_t Port() const { return Server->Port(); }
    // Requests taken, and the most that were waiting at once (the one being
    // worked on included).
    std::size_t Requests() const { return RequestCount.load(); }
    std::size_t MostQueued() const { return Deepest.load(); }

private:
    void Serve(int fd, const std::atomic<bool>& stop);

    TLine Line;
    TTiming Timing;
    std::atomic<std::size_t> RequestCount{0};
    std::atomic<std::size_t> Deepest{0};
    std::unique_ptr<TLoopbackServer> Server;
};

// CRC-16/MODBUS appended to frame, low byte first, as the line carries it.
void AppendModbusCrc(std::vector<std::uint8_t>& frame);
