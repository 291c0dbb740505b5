// SPDX-License-Identifier: GPL-3.0-or-later
// The params round trip and the commands of the panel through the hv5ctl
// program against hv5sim: about 20 s of real line time, so labelled slow.
#include "tests/ctl/programtest.h"

namespace {

using namespace std::chrono_literals;

TEST_F(CtlProgram, ParamsRoundTripAndSetAgainstHv5sim) {
    StartSim();
    std::string out;
    std::string err;
    const std::string file = (Dir / "params.txt").string();
    ASSERT_EQ(RunCtl({"--fast", "params", "--save", file}, &out, &err), 0) << err;
    EXPECT_NE(out.find("Kp      = 2.5\n"), std::string::npos) << out;

    // The technician edits the file and puts it back.
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto kp = text.find("Kp = 2.5\n");
    ASSERT_NE(kp, std::string::npos) << text;
    text.replace(kp, 9, "Kp = 1.25 # softer\n");
    std::ofstream(file) << text;
    ASSERT_EQ(RunCtl({"--fast", "params", "--load", file}, &out, &err), 0) << err;
    EXPECT_NE(out.find("Kp      = 1.25\nTi      = 120\n"), std::string::npos) << out;
    EXPECT_NE(out.find("read back the same"), std::string::npos) << out;
    EXPECT_EQ(err, "") << "no progress when stderr is no terminal";

    ASSERT_EQ(RunCtl({"set", "--setpoint", "55.55", "-p", "COM1"}, &out, &err), 0) << err;
    EXPECT_EQ(out, "set temperature  55.6 C\n");
}

// The same through a pipe: params --save - writes the file alone to stdout,
// and params --load - takes it from stdin, edited on the way.
TEST_F(CtlProgram, ParamsRoundTripThroughAPipe) {
    StartSim();
    const std::string ctl = HV5CTL_PROGRAM;
    TChildProcess pipeline({"/bin/sh", "-c",
                            "set -e; '" + ctl +
                                "' --fast params --save - | sed 's/^Kp = 2.5$/Kp = 1.25/' | '" +
                                ctl + "' --fast params --load -"},
                           {PortSetting()});
    ASSERT_EQ(pipeline.Wait(60s), 0) << pipeline.Errors();
    const std::string out = pipeline.Output();
    EXPECT_NE(out.find("Kp      = 1.25\nTi      = 120\nTd      = 30\nTp      = 1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("written from stdin and read back the same"), std::string::npos) << out;
    EXPECT_EQ(pipeline.Errors(), "");
}

} // namespace
