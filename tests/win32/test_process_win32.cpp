// SPDX-License-Identifier: GPL-3.0-or-later
// Child programs on Windows (under Wine): the exit code, the environment
// given over the caller's, a missing program, and a kill of one that hangs.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls until the child ends, or fails after `limit`.
Platform::TProcessExit WaitFor(Platform::TProcess& child, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (const auto exit = child.Poll())
            return *exit;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the child did not end";
    return {};
}

TEST(ProcessWin32, ExitCodeAndTheGivenEnvironment) {
    std::string error;
    // cmd expands the variable: the exit code is the value the child saw.
    auto child = Platform::StartProcess({"cmd.exe", "/c", "exit", "%HV5_ALARM_ADDRESS%"},
                                        {"HV5_ALARM_ADDRESS=37"}, error);
    ASSERT_TRUE(child) << error;
    const Platform::TProcessExit exit = WaitFor(*child);
    EXPECT_FALSE(exit.Signalled);
    EXPECT_EQ(exit.Code, 37);
    // Asked again, the same.
    EXPECT_EQ(child->Poll()->Code, 37);
}

TEST(ProcessWin32, MissingProgramIsAnError) {
    std::string error;
    auto child = Platform::StartProcess({"hv5-no-such-page.exe"}, {}, error);
    EXPECT_FALSE(child);
    EXPECT_FALSE(error.empty());
}

TEST(ProcessWin32, HangingChildIsKilled) {
    std::string error;
    // A loop that never ends: a step of 0.
    auto child =
        Platform::StartProcess({"cmd.exe", "/c", "for /l %i in (0,0,1) do @rem"}, {}, error);
    ASSERT_TRUE(child) << error;
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(child->Poll()) << "it ended by itself";
    const auto start = std::chrono::steady_clock::now();
    child->Kill();
    WaitFor(*child, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace
