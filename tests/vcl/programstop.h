// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// hv5panel and hv5tool as a logout, a shutdown or kill finds them. For the
// end-to-end tests that run a window program in a child process (they link
// hv5testsupport as well as hv5guitest).
#include "tests/support/childprocess.h"
#include "tests/vcl/guitest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace GuiTest {

// Starts the program (args, env) once for each stop signal. Idle on its
// window, it must end at once with exit status 0 and ask nothing: a closing
// question would wait for nobody, for ever.
inline void ExpectEveryStopSignalEndsItAtOnce(const std::vector<std::string>& args,
                                              const std::vector<std::string>& env) {
    const std::string name = std::filesystem::path(args.front()).filename().string();
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        TChildProcess program(args, env);
        // The three are taken over together; SIGHUP tells when (a library
        // catches SIGTERM alone before the window exists).
        ASSERT_TRUE(WaitUntilCatches(program.ProcessId(), SIGHUP))
            << name << " never took the signal over: " << program.Errors();
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        EXPECT_EQ(program.Stop(signal, std::chrono::seconds(10)), 0) << program.Errors();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(program.Errors().find("Czy na pewno"), std::string::npos) << program.Errors();
    }
}

} // namespace GuiTest
