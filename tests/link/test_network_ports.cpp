// SPDX-License-Identifier: GPL-3.0-or-later
// The network ports (tcp://, rfc2217://, mbtcp://) under TModBus, against
// real peers on loopback: ser2net in front of hv5sim's pseudo-terminal, a
// Modbus TCP server of libmodbus, and servers that misbehave on purpose.
#include "link/bustrace.h"
#include "link/tmodbus.h"
#include "platform/netcomm.h"
#include "platform/sleep.h"
#include "sim/controller.h"
#include "tests/support/netpeers.h"
#include "tests/support/pty.h"
#include "tests/support/simprogram.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string Name(const char* scheme, std::uint16_t port, const std::string& query = "") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + query;
}

// ---------------------------------------------------------------------------
// Port names

TEST(NetworkPortNames, SplitOrRefused) {
    struct TCase {
        const char* Name;
        bool Valid;
        Platform::TNetKind Kind;
        const char* Host;
        const char* Port;
        int Unit;
    };
    using K = Platform::TNetKind;
    const TCase cases[] = {
        {"tcp://127.0.0.1:4001", true, K::Raw, "127.0.0.1", "4001", -1},
        {"TCP://server.lab:23", true, K::Raw, "server.lab", "23", -1},
        {"rfc2217://[::1]:2217", true, K::Rfc2217, "::1", "2217", -1},
        {"mbtcp://gw:502", true, K::ModbusTcp, "gw", "502", -1},
        {"mbtcp://gw:502?unit=7", true, K::ModbusTcp, "gw", "502", 7},
        {"mbtcp://gw:502?unit=255", true, K::ModbusTcp, "gw", "502", 255},
        {"mbtcp://gw:502?unit=0", false, K::Raw, "", "", 0},
        {"mbtcp://gw:502?unit=256", false, K::Raw, "", "", 0},
        {"mbtcp://gw:502?unit=", false, K::Raw, "", "", 0},
        {"mbtcp://gw:502?slave=3", false, K::Raw, "", "", 0},
        {"tcp://gw:502?unit=3", false, K::Raw, "", "", 0},
        {"tcp://gw", false, K::Raw, "", "", 0},
        {"tcp://:4001", false, K::Raw, "", "", 0},
        {"tcp://gw:0", false, K::Raw, "", "", 0},
        {"tcp://gw:65536", false, K::Raw, "", "", 0},
        {"tcp://gw:40x1", false, K::Raw, "", "", 0},
        {"tcp://::1:4001", false, K::Raw, "", "", 0},
        {"tcp://[::1]4001", false, K::Raw, "", "", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(Platform::IsNetworkPortName(c.Name));
        Platform::TNetAddress a;
        ASSERT_EQ(Platform::ParseNetworkPortName(c.Name, a), c.Valid);
        if (!c.Valid)
            continue;
        EXPECT_EQ(a.Kind, c.Kind);
        EXPECT_EQ(a.Host, c.Host);
        EXPECT_EQ(a.Port, c.Port);
        EXPECT_EQ(a.Unit, c.Unit);
    }
    for (const char* device : {"COM1", "/dev/ttyUSB0", "tcp:/x:1", "udp://x:1"})
        EXPECT_FALSE(Platform::IsNetworkPortName(device)) << device;
}

// The first thing wrong with a name, for a user who typed it.
TEST(NetworkPortNames, AMalformedNameSaysWhatIsWrong) {
    using F = Platform::TNetNameFault;
    const struct {
        const char* Name;
        F Fault;
    } cases[] = {
        {"tcp://127.0.0.1:4001", F::None},
        {"mbtcp://gw:502?unit=7", F::None},
        {"rfc2217://[::1]:2217", F::None},
        {"COM1", F::NotNetwork},
        {"udp://x:1", F::NotNetwork},
        {"mbtcp://gw:502?slave=3", F::BadOption},
        {"tcp://gw:502?unit=3", F::BadOption},
        {"mbtcp://gw:502?unit=256", F::BadUnit},
        {"mbtcp://gw:502?unit=", F::BadUnit},
        {"mbtcp://gw:502?unit=300", F::BadUnit},
        {"mbtcp://gw:502?unit=0", F::BroadcastUnit},
        {"tcp://gw:70000", F::BadPort},
        {"tcp://gw:4001 ", F::BadPort},
        {"mbtcp://gw:502?foo=1", F::BadOption},
        {"tcp://::1:4001", F::NeedsBrackets},
        {"tcp://[::1:4001", F::NeedsBrackets},
        {"tcp://gw", F::NoPort},
        {"tcp://[::1]4001", F::NoPort},
        {"tcp://:4001", F::NoHost},
        {"tcp://[]:4001", F::NoHost},
        {"tcp://gw:0", F::BadPort},
        {"tcp://gw:65536", F::BadPort},
        {"tcp://gw:40x1", F::BadPort},
        {"tcp://gw:", F::BadPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Platform::TNetAddress a;
        a.Host = "untouched";
        EXPECT_EQ(Platform::CheckNetworkPortName(c.Name, a), c.Fault);
        if (c.Fault != F::None) {
            EXPECT_EQ(a.Host, "untouched");
        }
    }
}

// A malformed network name is an open failure of that name, not a device path.
TEST(NetworkPortNames, MalformedNameFailsTheOpen) {
    TModBus link(DeferOpen);
    try {
        link.ChangePort("tcp://nowhere");
        FAIL() << "opened";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        EXPECT_EQ(e.SysError, static_cast<std::uint32_t>(EINVAL));
        EXPECT_NE(CommErrorTextEnglish(e).find("tcp://nowhere"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// ser2net in front of hv5sim

class Ser2NetPorts : public TSimProgramTest {
protected:
    Ser2NetPorts() : TSimProgramTest(HV5SIM_PROGRAM) {}
    void SetUp() override {
        TSimProgramTest::SetUp();
        Platform::SetSleep(nullptr);
        StartSim({"--temp", "21.5", "--processing", "20"});
        Server = std::make_unique<TSer2Net>(Dir, Sim->Device());
    }
    void TearDown() override {
        Server.reset();
        TSimProgramTest::TearDown();
    }
    // The speed the pseudo-terminal is set to now.
    speed_t PtySpeed() {
        const int fd = open(Sim->Device().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        termios t{};
        const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
        if (fd >= 0)
            close(fd);
        return ok ? cfgetospeed(&t) : B0;
    }

    std::unique_ptr<TSer2Net> Server;
};

// Reads, a write read back and a restart, in both wait modes, over both of
// ser2net's kinds of connection.
TEST_F(Ser2NetPorts, TransactionsAsOnTheLine) try {
    for (const char* scheme : {"tcp", "rfc2217"}) {
        for (const TWaitMode mode : {TWaitMode::Fixed, TWaitMode::Fast}) {
            SCOPED_TRACE(std::string(scheme) + (mode == TWaitMode::Fast ? " fast" : " fixed"));
            // ser2net closes the device some time after its client has gone
            // and resets a client that comes meanwhile.
            Server->WaitUntilIdle();
            TModBus link(DeferOpen);
            link.WaitMode = mode;
            const std::uint16_t port = scheme[0] == 't' ? Server->RawPort() : Server->TelnetPort();
            link.ChangePort(Name(scheme, port));
            std::uint16_t value = 0;
            ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
            EXPECT_EQ(value, 215);
            ASSERT_EQ(link.WriteRegister(RegSetpoint, 655, link.Address), MbOk);
            ASSERT_EQ(link.ReadRegister(RegSetpoint, value, link.Address), MbOk);
            EXPECT_EQ(value, 655);
            std::uint8_t cell = 0;
            EXPECT_EQ(link.ReadEeprom(EeBusAddress, cell), MbOk);
            EXPECT_EQ(cell, 2);
            EXPECT_EQ(link.Restart(), MbOk);
            // A controller that restarts answers again after its start-up.
            bool answered = false;
            for (int i = 0; i < 20 && !answered; ++i)
                answered = link.ReadRegister(RegTemperature, value, link.Address) == MbOk;
            EXPECT_TRUE(answered);
        }
    }
} catch (const ECommError& e) {
    FAIL() << CommErrorTextEnglish(e);
}

// The link sets ser2net's line to 1200 baud through RFC 2217 (ser2net's own
// setting is 9600); parity cannot be seen on a pseudo-terminal.
TEST_F(Ser2NetPorts, Rfc2217SetsTheServersLine) try {
    TModBus link(DeferOpen);
    link.ChangePort(Name("rfc2217", Server->TelnetPort()));
    EXPECT_EQ(PtySpeed(), B1200);
    EXPECT_EQ(link.State().BaudRate, 1200u);
    EXPECT_EQ(link.State().Parity, 2);
    // Reading and writing go on at the new setting.
    std::uint16_t value = 0;
    EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
} catch (const ECommError& e) {
    FAIL() << CommErrorTextEnglish(e);
}

// ser2net sends a reply as the bytes come off the line, in more than one
// segment; with delayed acknowledgements the second would wait for ours,
// and every second reply would come some 23 ms late. The port acknowledges
// at once: the replies take the same time, within the jitter of a busy
// machine.
TEST_F(Ser2NetPorts, EveryReplyOnTimeThroughSer2Net) try {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // The bus monitor's RX lines: the time from the request to its reply.
        TBusTrace trace(out);
        TModBus link(DeferOpen);
        link.WaitMode = TWaitMode::Fast;
        link.ChangePort(Name("tcp", Server->RawPort()));
        for (int i = 0; i < 12; ++i) {
            std::uint16_t value = 0;
            ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
        }
    }
    std::fclose(out);
    std::vector<double> ms;
    std::istringstream lines(std::string(text, size));
    std::free(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" RX ") != std::string::npos)
            ms.push_back(std::stod(line));
    ASSERT_EQ(ms.size(), 12u);
    const double fastest = *std::min_element(ms.begin(), ms.end());
    const auto late =
        std::count_if(ms.begin(), ms.end(), [&](double m) { return m > fastest + 12; });
    EXPECT_LE(late, 3) << ::testing::PrintToString(ms);
} catch (const ECommError& e) {
    FAIL() << CommErrorTextEnglish(e);
}

// The server stopped: the next transaction is a port error; reopening fails
// while it is away and succeeds once it is back, on the same link. The port
// is COM1, which HV5_COM1 maps to the network port.
TEST_F(Ser2NetPorts, ServerStoppedAndStartedAgain) {
    const TScopedEnv com1("HV5_COM1", Name("tcp", Server->RawPort()).c_str());
    TModBus link(DeferOpen);
    link.ChangePort("COM1");
    std::uint16_t value = 0;
    ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
    Server->Stop();
    EXPECT_THROW(link.ReadRegister(RegTemperature, value, link.Address), ECommError);
    try {
        link.Reopen();
        FAIL() << "reopened with no server";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        EXPECT_EQ(e.SysError, static_cast<std::uint32_t>(ECONNREFUSED));
    }
    Server->Start();
    link.Reopen();
    EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
    EXPECT_EQ(value, 215);
}

// ---------------------------------------------------------------------------
// Modbus TCP: libmodbus's server holding the controller's registers

class TModbusTcpServer {
public:
    TModbusTcpServer() : Port(FreeLoopbackPort()) {
        Context = modbus_new_tcp("127.0.0.1", Port);
        Mapping = modbus_mapping_new(0, 0, 102, 0);
        if (!Context || !Mapping)
            throw std::runtime_error("libmodbus");
        Mapping->tab_registers[RegTemperature] = 215;
        Mapping->tab_registers[RegSetpoint] = 400;
        ListenFd = modbus_tcp_listen(Context, 1);
        if (ListenFd < 0)
            throw std::runtime_error(modbus_strerror(errno));
        Thread = std::thread([this] { Serve(); });
    }
    ~TModbusTcpServer() {
        Stopping.store(true);
        Thread.join();
        close(ListenFd);
        modbus_mapping_free(Mapping);
        modbus_free(Context);
    }
    std::vector<int> Units() {
        std::lock_guard lock(Mutex);
        return SeenUnits;
    }
    std::uint16_t Register(int reg) {
        std::lock_guard lock(Mutex);
        return Mapping->tab_registers[reg];
    }

    const std::uint16_t Port;

private:
    void Serve() {
        modbus_set_indication_timeout(Context, 0, 50000);
        while (!Stopping.load()) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(ListenFd, &set);
            timeval wait{0, 20000};
            if (select(ListenFd + 1, &set, nullptr, nullptr, &wait) <= 0)
                continue;
            int listenFd = ListenFd;
            if (modbus_tcp_accept(Context, &listenFd) < 0)
                continue;
            std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
            while (!Stopping.load()) {
                const int n = modbus_receive(Context, query);
                if (n < 0 && errno == ETIMEDOUT)
                    continue;
                if (n < 0)
                    break;
                if (n == 0)
                    continue;
                std::lock_guard lock(Mutex);
                SeenUnits.push_back(query[6]);
                modbus_reply(Context, query, n, Mapping);
            }
            modbus_close(Context);
        }
    }

    modbus_t* Context = nullptr;
    modbus_mapping_t* Mapping = nullptr;
    int ListenFd = -1;
    std::atomic<bool> Stopping{false};
    std::mutex Mutex;
    std::vector<int> SeenUnits;
    std::thread Thread;
};

TEST(ModbusTcpPort, TransactionsThroughLibmodbus) {
    Platform::SetSleep(nullptr);
    TModbusTcpServer server;
    for (const TWaitMode mode : {TWaitMode::Fixed, TWaitMode::Fast}) {
        TModBus link(DeferOpen);
        link.WaitMode = mode;
        link.ChangePort(Name("mbtcp", server.Port));
        std::uint16_t value = 0;
        ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
        EXPECT_EQ(value, 215);
        ASSERT_EQ(link.WriteRegister(RegSetpoint, 655, link.Address), MbOk);
        EXPECT_EQ(server.Register(RegSetpoint), 655);
        // Register 200 is outside the map: libmodbus answers with an
        // exception, which is no reading.
        EXPECT_NE(link.ReadRegister(200, value, link.Address), MbOk);
        ASSERT_EQ(link.ReadRegister(RegSetpoint, value, link.Address), MbOk);
        EXPECT_EQ(value, 655);
    }
    // The unit id is the frame's address unless unit= says otherwise; the
    // reply still carries the link's address.
    TModBus link(DeferOpen);
    link.Address = 7;
    link.ChangePort(Name("mbtcp", server.Port));
    std::uint16_t value = 0;
    ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
    link.ChangePort(Name("mbtcp", server.Port, "?unit=1"));
    ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
    const std::vector<int> units = server.Units();
    ASSERT_GE(units.size(), 2u);
    EXPECT_EQ(units[0], 2);
    EXPECT_EQ(units[units.size() - 2], 7);
    EXPECT_EQ(units.back(), 1);
}

// ---------------------------------------------------------------------------
// Faults

// The RTU reply of the controller at address 2 to a read of one register.
std::vector<std::uint8_t> ReadReply(std::uint16_t value) {
    std::vector<std::uint8_t> r = {2, 3, 2, static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value)};
    const std::uint16_t crc = TModBus::Crc16(r.data(), 5);
    r.push_back(static_cast<std::uint8_t>(crc >> 8));
    r.push_back(static_cast<std::uint8_t>(crc));
    return r;
}

void Answer(int fd, const std::vector<std::uint8_t>& bytes) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "short write";
}

TEST(NetworkPortFaults, RefusedNamesTheHostAndTheReason) {
    const std::uint16_t port = FreeLoopbackPort();
    TModBus link(DeferOpen);
    try {
        link.ChangePort(Name("tcp", port));
        FAIL() << "connected";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        EXPECT_EQ(e.SysError, static_cast<std::uint32_t>(ECONNREFUSED));
        const std::string text = CommErrorTextEnglish(e);
        EXPECT_NE(text.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
        EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
    }
    EXPECT_FALSE(link.IsOpen());
}

// A listener whose accept queue is full drops further connection requests:
// to the client it is a host that never answers.
TEST(NetworkPortFaults, ConnectGivesUpAfterThreeSeconds) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    std::vector<int> fillers;
    // Fill the queue: connections that complete without an accept.
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TModBus link(DeferOpen);
    const Clock::time_point start = Clock::now();
    try {
        link.ChangePort(Name("tcp", ntohs(a.sin_port)));
        ADD_FAILURE() << "connected";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        EXPECT_EQ(e.SysError, static_cast<std::uint32_t>(ETIMEDOUT));
        EXPECT_NE(CommErrorTextEnglish(e).find("timed out"), std::string::npos);
    }
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LE(took, std::chrono::milliseconds(3500));
    for (const int fd : fillers)
        close(fd);
    close(listener);
}

// Peers that accept and then misbehave, one case each; after each, a peer
// that behaves on the next connection shows that the link goes on.
TEST(NetworkPortFaults, MisbehavingPeers) {
    Platform::SetSleep(nullptr);
    struct TCase {
        const char* What;
        // What the peer does with the first request of its first connection.
        std::function<void(int fd)> FirstAnswer;
        int Status;          // of the first read; 1: a port error (ECommError)
        bool SameConnection; // whether the second read goes on without Reopen
    };
    const TCase cases[] = {
        {"never answers", [](int) {}, MbShortReply, true},
        {"answers late",
         [](int fd) {
             std::this_thread::sleep_for(std::chrono::milliseconds(400));
             Answer(fd, ReadReply(111));
         },
         MbShortReply, true},
        {"answers in pieces",
         [](int fd) {
             for (const std::uint8_t b : ReadReply(215)) {
                 Answer(fd, {b});
                 std::this_thread::sleep_for(std::chrono::milliseconds(8));
             }
         },
         MbOk, true},
        {"sends garbage",
         [](int fd) {
             Answer(fd, {0x55, 0xAA, 0x00, 0xFF, 0x13, 0x37, 0x42});
         },
         MbBadReply, true},
        {"resets in the middle of the reply",
         [](int fd) {
             const std::vector<std::uint8_t> reply = ReadReply(215);
             Answer(fd, {reply.begin(), reply.begin() + 3});
             ResetConnection(fd);
             throw 0; // the handler ends the connection
         },
         1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        int connections = 0;
        TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
            const bool first = connections++ == 0;
            bool answeredFirst = false;
            while (!stop.load()) {
                const std::vector<std::uint8_t> request = ReceiveWithin(fd, 20);
                if (request.empty())
                    continue;
                if (first && !answeredFirst) {
                    answeredFirst = true;
                    try {
                        c.FirstAnswer(fd);
                    } catch (int) {
                        return;
                    }
                    continue;
                }
                Answer(fd, ReadReply(215));
            }
        });
        TModBus link(DeferOpen);
        link.ChangePort(Name("tcp", server.Port()));
        std::uint16_t value = 0;
        if (c.Status == 1) {
            EXPECT_THROW(link.ReadRegister(RegTemperature, value, link.Address), ECommError);
        } else {
            EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), c.Status);
        }
        if (!c.SameConnection)
            link.Reopen();
        // A late reply must not pass for the next one: it carried 111.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        value = 0;
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
        EXPECT_EQ(value, 215);
    }
}

// How a connection that ends is told: an orderly close is the server's, a
// reset is the system's reason; a host that does not resolve is named.
TEST(NetworkPortFaults, AnEndIsToldAsItCame) {
    Platform::SetSleep(nullptr);
    const struct {
        const char* What;
        bool Reset;
        const char* Text;
    } cases[] = {
        {"closed", false, "the server closed the connection"},
        {"reset", true, "Connection reset by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
            while (!stop.load() && ReceiveWithin(fd, 20).empty()) {
            }
            if (c.Reset)
                ResetConnection(fd);
        });
        TModBus link(DeferOpen);
        link.ChangePort(Name("tcp", server.Port()));
        std::uint16_t value = 0;
        try {
            link.ReadRegister(RegTemperature, value, link.Address);
            FAIL() << "read on";
        } catch (const ECommError& e) {
            const std::string text = CommErrorTextEnglish(e);
            EXPECT_NE(text.find(c.Text), std::string::npos) << text;
        }
    }
    TModBus link(DeferOpen);
    try {
        link.ChangePort("tcp://nosuch.invalid:4001");
        FAIL() << "connected";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        const std::string text = CommErrorTextEnglish(e);
        EXPECT_NE(text.find("no such host nosuch.invalid"), std::string::npos) << text;
        EXPECT_NE(CommErrorText(e).find("nie ma hosta o nazwie nosuch.invalid"), std::string::npos);
    }
}

// An RFC 2217 server that sets another line than asked is named with what it
// answered.
TEST(NetworkPortFaults, Rfc2217ServerAnswersAnotherParity) {
    TLoopbackServer server([](int fd, const std::atomic<bool>& stop) {
        AnswerLineSettings(fd, [](std::uint8_t command, const std::vector<std::uint8_t>& value) {
            return command == 3 ? std::vector<std::uint8_t>{1} : value; // 1: NONE
        });
        while (!stop.load() && ReceiveWithin(fd, 20).empty()) {
        }
    });
    TModBus link(DeferOpen);
    try {
        link.ChangePort(Name("rfc2217", server.Port()));
        FAIL() << "opened";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceSetState);
        const std::string text = CommErrorTextEnglish(e);
        EXPECT_NE(text.find("the RFC 2217 server answered parity EVEN with parity NONE"),
                  std::string::npos)
            << text;
        EXPECT_NE(CommErrorText(e).find("odpowiedział: bez parzystości (NONE)"), std::string::npos)
            << CommErrorText(e);
    }
}

// ---------------------------------------------------------------------------
// A Modbus TCP gateway in front of a 1200-baud line

class GatewayPort : public ::testing::Test {
protected:
    static Sim::TControllerOptions Options() {
        Sim::TControllerOptions options;
        options.Address = 2;
        options.FixedTemperature = 21.5;
        return options;
    }
    GatewayPort()
        : Controller(Options()),
          Gateway([this](const std::vector<std::uint8_t>& rtu) { return Controller.Answer(rtu); }) {
        Platform::SetSleep(nullptr);
    }
    Sim::THv5Controller Controller;
    TModbusGateway Gateway;
};

// The gateway answers late but whole; a silent unit's request, given up on,
// is answered (0B) before the next request goes, so that the gateway never
// holds two of ours and the next reading is on time.
TEST_F(GatewayPort, NoRequestIsLeftBehind) {
    TModBus link(DeferOpen);
    link.WaitMode = TWaitMode::Fast;
    link.ChangePort(Name("mbtcp", Gateway.Port()));
    std::uint16_t value = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
    EXPECT_EQ(value, 215);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    for (int round = 0; round < 2; ++round) {
        link.Address = 3; // silent: the gateway answers 0B after 1 s
        EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbShortReply);
        link.Address = 2;
        value = 0;
        ASSERT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbOk);
        EXPECT_EQ(value, 215);
    }
    EXPECT_EQ(Gateway.MostQueued(), 1u);
    EXPECT_EQ(Gateway.Requests(), 5u);
    EXPECT_GE(Platform::NetworkDrops().StaleReplies, 2u);
}

// ---------------------------------------------------------------------------
// A peer that floods: the connection keeps MaxInputBytes for the link, the
// rest is counted and thrown away, and the transaction fails. (Peers that
// never stop, against hv5ctl under a memory cap: tests/ctl/test_network.cpp.)

TEST(NetworkPortFaults, FloodIsBoundedAndCounted) {
    Platform::SetSleep(nullptr);
    std::vector<std::uint8_t> flood(4096, 0x55);
    TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
        while (!stop.load() && ReceiveWithin(fd, 20).empty()) {
        }
        // 4 MiB at most: the test's own process is the victim here, and a
        // fault must not take the machine's memory.
        for (int i = 0; i < 1024 && !stop.load(); ++i) {
            if (send(fd, flood.data(), flood.size(), MSG_NOSIGNAL) < 0)
                return; // the client has gone
        }
    });
    const std::uint64_t before = Platform::NetworkDrops().OverflowBytes;
    TModBus link(DeferOpen);
    link.ChangePort(Name("tcp", server.Port()));
    std::uint16_t value = 0;
    EXPECT_EQ(link.ReadRegister(RegTemperature, value, link.Address), MbBadReply);
    // The stale bytes go before the next request: the queue never holds more
    // than a reply can be.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(link.InQueue(), Platform::MaxInputBytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(Platform::NetworkDrops().OverflowBytes, before);
}

} // namespace
