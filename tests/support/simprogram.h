// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hv5sim program on a fresh pseudo-terminal behind a link, for the tests
// that run one of our programs against it on real time, real line pacing.
#include "tests/support/childprocess.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// hv5sim in a child process (TChildProcess), linked as the given path.
class TSimProgram {
public:
    // Runs `program --link link args...` and returns once hv5sim has
    // printed its device and the link leads to it, a pseudo-terminal: never
    // a real serial port. Throws std::runtime_error otherwise, saying what
    // hv5sim wrote on its standard error; the child is killed then.
    TSimProgram(const std::string& program, const std::filesystem::path& link,
                std::vector<std::string> args = {});
    // Stops it with SIGTERM unless it has been stopped.
    ~TSimProgram();
    TSimProgram(const TSimProgram&) = delete;
    TSimProgram& operator=(const TSimProgram&) = delete;

    // The pseudo-terminal's slave, "/dev/pts/N".
    const std::string& Device() const { return Path; }
    // Ends it with the signal and waits for it (10 s at most); its exit code
    // (TChildProcess::Wait). SIGTERM: it removes its link and ends with 0,
    // as when the adapter is pulled out; SIGKILL: gone at once, its link
    // left behind.
    int Stop(int signal = SIGTERM);
    TChildProcess& Process() { return Child; }

private:
    TChildProcess Child;
    std::string Path;
    bool Stopped = false;
};

// A fixture for those tests: a scratch folder Dir of its own, hv5sim started
// and stopped on Dir/COM1 when the test says, and the ways to point a
// program at it. TearDown stops hv5sim, puts HV5_COM1 back and removes Dir
// with everything in it.
class TSimProgramTest : public ::testing::Test {
protected:
    // program: the path of hv5sim.
    explicit TSimProgramTest(std::string program);
    void SetUp() override;
    void TearDown() override;

    // Starts hv5sim on Link() with the further options (TSimProgram); one
    // still running is stopped (SIGTERM) first.
    void StartSim(std::vector<std::string> args = {});
    // Stops it (TSimProgram::Stop) and returns its exit code.
    int StopSim(int signal = SIGTERM);

    std::filesystem::path Link() const { return Dir / "COM1"; }
    // "HV5_COM1=<Link()>", for a child's environment: COM1 is hv5sim then.
    std::string PortSetting() const;
    // Points the program in this process at device as its COM1 (HV5_COM1,
    // until TearDown) on real time (Platform::SetSleep(nullptr)). With no
    // device: Link(), hv5sim's.
    void UseInThisProcess(const std::string& device = {});

    std::filesystem::path Dir;
    std::unique_ptr<TSimProgram> Sim;

private:
    std::string Program;
    std::optional<TScopedEnv> PortVariable;
};
