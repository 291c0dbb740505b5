// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl on network ports: through ser2net (raw and RFC 2217) in front of
// hv5sim's pseudo-terminal, a watch that outlives a server restart, port
// names that are bad usage, peers that never stop sending (hv5ctl under a
// memory cap), and a Modbus TCP gateway that answers as real ones do.
#include "ctl/ctl.h"
#include "sim/controller.h"
#include "tests/ctl/programtest.h"
#include "tests/support/netpeers.h"

#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class CtlNetwork : public CtlProgram {
protected:
    void SetUp() override {
        CtlProgram::SetUp();
        StartSim({"--temp", "21.5"});
        Server = std::make_unique<TSer2Net>(Dir, Sim->Device());
    }
    void TearDown() override {
        Server.reset();
        CtlProgram::TearDown();
    }
    std::string Port(const char* scheme) const {
        const std::uint16_t port =
            std::string(scheme) == "tcp" ? Server->RawPort() : Server->TelnetPort();
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    }
    // One command on the port; ser2net is given the time to let the device go first.
    int RunOn(const char* scheme, std::vector<std::string> args, std::string& out,
              std::string& err) {
        Server->WaitUntilIdle();
        args.insert(args.begin(), {"-p", Port(scheme)});
        return RunCtl(std::move(args), &out, &err);
    }

    std::unique_ptr<TSer2Net> Server;
};

TEST_F(CtlNetwork, StatusSetParamsAndRestart) {
    for (const char* scheme : {"tcp", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        std::string out;
        std::string err;
        ASSERT_EQ(RunOn(scheme, {"--fast", "--json", "status"}, out, err), 0) << err;
        EXPECT_EQ(nlohmann::json::parse(out)["temperature_c"], 21.5);
        ASSERT_EQ(RunOn(scheme, {"set", "--setpoint", "55.5"}, out, err), 0) << err;
        EXPECT_EQ(out, "set temperature  55.5 C\n");
        ASSERT_EQ(RunOn(scheme, {"--fast", "--json", "params"}, out, err), 0) << err;
        EXPECT_EQ(nlohmann::json::parse(out)["address"], 2) << out;
        ASSERT_EQ(RunOn(scheme, {"restart"}, out, err), 0) << err;
    }
}

// ser2net stopped and started under a watch: the readings in between fail,
// the watch reconnects by itself, and its counters tell.
TEST_F(CtlNetwork, WatchGoesOnAcrossAServerRestart) {
    const std::string log = (Dir / "temp.log").string();
    TChildProcess watch =
        Ctl({"-p", Port("tcp"), "watch", "--interval", "0.5", "--count", "10", "--log", log});
    ASSERT_NE(watch.ReadLine().find("21.5 C"), std::string::npos) << watch.Errors();
    Server->Stop();
    std::string line = watch.ReadLine();
    EXPECT_NE(line.find("no reading: port error"), std::string::npos) << line;
    ASSERT_NE(watch.ReadLine().find("no reading"), std::string::npos);
    Server->Start();
    int code = watch.Wait(std::chrono::seconds(20));
    const std::string rest = watch.Output();
    EXPECT_NE(rest.find("21.5 C"), std::string::npos) << rest;
    EXPECT_EQ(code, Ctl::ExitPort);
    const std::string errors = watch.Errors();
    EXPECT_NE(errors.find("is open again"), std::string::npos) << errors;
    EXPECT_NE(errors.find(" 1 reconnects"), std::string::npos) << errors;
    std::ifstream in(log, std::ios::binary);
    const std::string logText{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // One run: one header, +INF between readings.
    EXPECT_EQ(logText.find("Temp [st C]"), logText.rfind("Temp [st C]")) << logText;
    EXPECT_NE(logText.find("+INF"), std::string::npos) << logText;
    EXPECT_NE(logText.rfind("21.5\t"), logText.find("21.5\t")) << logText;
}

// hv5ctl as a child of its own, with no port mapping.
TChildProcess Hv5ctl(std::vector<std::string> args) {
    args.insert(args.begin(), HV5CTL_PROGRAM);
    return TChildProcess(std::move(args));
}

// ---------------------------------------------------------------------------
// Port names that are bad usage: exit 2 with the reason, before any connect.

struct TNameCase {
    const char* Name;
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
};

class CtlPortNames : public ::testing::TestWithParam<TNameCase> {};

TEST_P(CtlPortNames, ExitAndMessage) {
    const TNameCase& c = GetParam();
    TChildProcess ctl = Hv5ctl(c.Args);
    EXPECT_EQ(ctl.Wait(), c.Exit) << ctl.Errors();
    EXPECT_NE(ctl.Errors().find(c.Says), std::string::npos) << ctl.Errors();
    EXPECT_EQ(ctl.Errors().find("Invalid argument"), std::string::npos) << ctl.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Names, CtlPortNames,
    ::testing::Values(
        TNameCase{"NoPort", {"-p", "tcp://gw", "status"}, 2, "tcp://gw: no :PORT after the host"},
        TNameCase{"PortZero", {"-p", "tcp://gw:0", "status"}, 2, "a number from 1 to 65535"},
        TNameCase{"Port70000", {"-p", "tcp://gw:70000", "status"}, 2, "a number from 1 to 65535"},
        TNameCase{"Ipv6WithoutBrackets", {"-p", "tcp://::1:502", "status"}, 2, "in brackets"},
        TNameCase{"Unit300", {"-p", "mbtcp://gw:502?unit=300", "status"}, 2, "1 to 255"},
        TNameCase{"UnknownOption", {"-p", "mbtcp://gw:502?foo=1", "status"}, 2, "?unit=N"},
        TNameCase{"TrailingSpace", {"-p", "tcp://gw:4001 ", "status"}, 2, "1 to 65535"},
        TNameCase{"NoHost", {"-p", "rfc2217://:2217", "status"}, 2, "no host"},
        TNameCase{"BroadcastUnit", {"-p", "mbtcp://gw:502?unit=0", "status"}, 2, "broadcast"},
        TNameCase{"UnitWithAList",
                  {"-p", "mbtcp://gw:502?unit=1", "-a", "2,3,7", "status"},
                  2,
                  "a list of addresses would read one controller"},
        TNameCase{"UnitWithScan",
                  {"-p", "mbtcp://gw:502?unit=1", "scan", "--from", "2", "--to", "6"},
                  2,
                  "a scan would find it at every address"},
        TNameCase{"UnitNotTheAddressWithRestart",
                  {"-p", "mbtcp://gw:502?unit=1", "-a", "7", "address", "2", "--restart"},
                  2,
                  "leaves no way to reach it"},
        TNameCase{"NoSuchHost",
                  {"-p", "tcp://nosuch.invalid:4001", "status"},
                  3,
                  "no such host nosuch.invalid"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Peers that never stop sending, against a watch under a memory cap: the
// watch stays within MemoryBoundKb of resident memory, each reading fails,
// and the watch goes on to its count.

enum class TFlood : std::uint8_t {
    RawFlood,     // tcp://: bytes without end after the first request
    RawTrickle,   // tcp://: a reply that never ends, a byte every 2 ms
    TelnetFlood,  // rfc2217://: data bytes without end
    TelnetSubNeg, // rfc2217://: IAC SB 44 and never IAC SE
    MbtcpFlood,   // mbtcp://: bytes that are no frame, without end
    MbtcpStale,   // mbtcp://: whole frames of another transaction, without end
};

struct TFloodCase {
    const char* Name;
    TFlood Mode;
    const char* Scheme;
    const char* Summary; // a piece of the watch's last line on stderr
};

// What the flood peer sends, again and again.
std::vector<std::uint8_t> FloodBytes(TFlood mode) {
    switch (mode) {
    case TFlood::MbtcpStale: {
        std::vector<std::uint8_t> frames;
        for (int i = 0; i < 256; ++i)
            frames.insert(frames.end(), {0xFF, 0xF0, 0, 0, 0, 5, 2, 3, 2, 0, 0xD7});
        return frames;
    }
    case TFlood::RawTrickle:
        return {0x55};
    default:
        return std::vector<std::uint8_t>(8192, 0x55);
    }
}

// Writes bytes again and again until stop or the client goes.
void SendWithoutEnd(int fd, const std::vector<std::uint8_t>& bytes, int pauseMs,
                    const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        if (send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN)
            return;
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

class CtlFloodingPeer : public ::testing::TestWithParam<TFloodCase> {
protected:
    static constexpr long MemoryBoundKb = 64 * 1024;
    static constexpr long AddressSpaceKb = 1024 * 1024; // ulimit -v
};

TEST_P(CtlFloodingPeer, WatchStaysBoundedAndGoesOn) {
    const TFloodCase& c = GetParam();
    const std::vector<std::uint8_t> flood = FloodBytes(c.Mode);
    TLoopbackServer peer([&](int fd, const std::atomic<bool>& stop) {
        if (std::string(c.Scheme) == "rfc2217" && !AnswerLineSettings(fd))
            return;
        while (!stop.load() && ReceiveWithin(fd, 20).empty()) {
        }
        if (c.Mode == TFlood::TelnetSubNeg) {
            const std::uint8_t start[] = {255, 250, 44};
            if (send(fd, start, sizeof start, MSG_NOSIGNAL) != sizeof start)
                return;
        }
        SendWithoutEnd(fd, flood, c.Mode == TFlood::RawTrickle ? 2 : 0, stop);
    });
    const std::string port = std::string(c.Scheme) + "://127.0.0.1:" + std::to_string(peer.Port());
    TChildProcess watch({"/bin/sh", "-c",
                         "ulimit -v " + std::to_string(AddressSpaceKb) + " && exec " +
                             HV5CTL_PROGRAM + " -p " + port +
                             " --delay 200 watch --interval 1 --count 4"});
    long most = 0;
    int code = TChildProcess::TimedOut;
    for (int i = 0; i < 400 && code == TChildProcess::TimedOut; ++i) {
        most = std::max(most, ResidentKb(watch.ProcessId()));
        code = watch.Wait(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(code, Ctl::ExitController) << watch.Errors();
    EXPECT_LT(most, MemoryBoundKb);
    const std::string out = watch.Output();
    int failed = 0;
    for (std::size_t at = out.find("no reading"); at != std::string::npos;
         at = out.find("no reading", at + 1))
        ++failed;
    EXPECT_EQ(failed, 4) << out;
    EXPECT_NE(watch.Errors().find(c.Summary), std::string::npos) << watch.Errors();
    EXPECT_EQ(watch.Errors().find("bad_alloc"), std::string::npos) << watch.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, CtlFloodingPeer,
    ::testing::Values(
        TFloodCase{"RawFlood", TFlood::RawFlood, "tcp", "bytes dropped beyond a reply's length"},
        TFloodCase{"RawTrickle", TFlood::RawTrickle, "tcp", "4 replies failed a check"},
        TFloodCase{"TelnetFlood", TFlood::TelnetFlood, "rfc2217",
                   "bytes dropped beyond a reply's length"},
        TFloodCase{"TelnetSubNegotiation", TFlood::TelnetSubNeg, "rfc2217",
                   "bytes dropped beyond a reply's length"},
        TFloodCase{"MbtcpFlood", TFlood::MbtcpFlood, "mbtcp",
                   "bytes dropped beyond a reply's length"},
        TFloodCase{"MbtcpStale", TFlood::MbtcpStale, "mbtcp", "stale replies dropped"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// A Modbus TCP gateway in front of a 1200-baud line (tests/support/netpeers.h)

class CtlGateway : public ::testing::Test {
protected:
    static Sim::TControllerOptions At(std::uint8_t address) {
        Sim::TControllerOptions options;
        options.Address = address;
        options.FixedTemperature = 21.5;
        return options;
    }
    explicit CtlGateway(std::uint8_t address = 2)
        : Controller(At(address)),
          Gateway([this](const std::vector<std::uint8_t>& rtu) { return Controller.Answer(rtu); }) {
    }
    std::string Port(const std::string& query = "") const {
        return "mbtcp://127.0.0.1:" + std::to_string(Gateway.Port()) + query;
    }
    int Run(std::vector<std::string> args, std::string& out, std::string& err) {
        TChildProcess ctl = Hv5ctl(std::move(args));
        const int code = ctl.Wait(std::chrono::seconds(60));
        out = ctl.Output();
        err = ctl.Errors();
        return code;
    }

    Sim::THv5Controller Controller;
    TModbusGateway Gateway;
};

// Silent addresses on both sides of the controller: the gateway's 0B comes
// after 1 s, long after the delay, and the scan still finds the controller;
// status right after it is answered at once.
TEST_F(CtlGateway, ScanFindsTheControllerAndLeavesNothingBehind) {
    std::string out;
    std::string err;
    ASSERT_EQ(Run({"-p", Port(), "scan", "--from", "1", "--to", "4"}, out, err), 0) << err;
    EXPECT_EQ(out, "address 2: answered, temperature 21.5 C\n");
    ASSERT_EQ(Run({"-p", Port(), "--json", "status"}, out, err), 0) << err;
    EXPECT_EQ(nlohmann::json::parse(out)["temperature_c"], 21.5);
    EXPECT_EQ(Gateway.MostQueued(), 1u);
}

class CtlGatewayAt7 : public CtlGateway {
protected:
    CtlGatewayAt7() : CtlGateway(7) {}
};

// unit= names the old address: after the restart it follows the new one.
TEST_F(CtlGatewayAt7, AddressRestartFollowsTheUnit) {
    std::string out;
    std::string err;
    ASSERT_EQ(Run({"-p", Port("?unit=7"), "-a", "7", "address", "2", "--restart"}, out, err), 0)
        << err;
    EXPECT_EQ(out, "stored address 2, restarted, answers at 2\n");
    EXPECT_EQ(Controller.BusAddress(), 2);
}

// The trace shows the frames as on the wire, transaction ids and all, and
// names the answer to a request given up on.
TEST_F(CtlGateway, TraceShowsTheWireAndTheStaleAnswer) {
    std::string out;
    std::string err;
    EXPECT_EQ(Run({"-p", Port(), "--trace", "-a", "3,2", "status"}, out, err), 1) << err;
    const char* const lines[] = {
        " TX 00 01 00 00 00 06 03 03 00 00 00 01\n", " RX none short\n",
        " RX 00 01 00 00 00 03 03 83 0B stale\n",    " TX 00 02 00 00 00 06 02 03 00 00 00 01\n",
        " RX 00 02 00 00 00 05 02 03 02 00 D7\n",
    };
    std::size_t at = 0;
    for (const char* line : lines) {
        at = err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << err;
    }
    // No RTU frame with a CRC the wire never carried.
    EXPECT_EQ(err.find("TX 02 03 00 00 00 01 84 39"), std::string::npos) << err;
    EXPECT_NE(out.find("temperature      21.5 C"), std::string::npos) << out;
}

} // namespace
