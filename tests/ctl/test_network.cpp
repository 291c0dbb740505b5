// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl on network ports: through ser2net (raw and RFC 2217) in front of
// hv5sim's pseudo-terminal, and a watch that outlives a server restart.
#include "ctl/ctl.h"
#include "tests/ctl/programtest.h"
#include "tests/support/netpeers.h"

#include <thread>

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

} // namespace
