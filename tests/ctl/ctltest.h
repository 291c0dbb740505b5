// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// hv5ctl run in-process against the simulated controller behind the
// in-process device, on its virtual clock: every wait returns at once, and
// the clock the commands read moves by what they slept.
#include "ctl/ctl.h"
#include "sim/controller.h"
#include "sim/simcomm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The lines of a command's output, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CtlTest : public testing::Test {
protected:
    // The wall clock of the readings: a fixed moment plus the virtual time.
    static constexpr std::chrono::seconds Epoch{1'800'000'000}; // 2027-01-15 08:00:00 UTC

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Sim::TControllerOptions options;
        options.FixedTemperature = 23.5;
        Controller = std::make_unique<Sim::THv5Controller>(options);
        Device = std::make_unique<Sim::TSimComm>(*Controller);
        Device->Accept("COM1");
        Device->Install(true);
        std::string pattern = (std::filesystem::temp_directory_path() / "hv5ctl.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        // Every write's audit line goes to the test's own folder.
        ::setenv("HV5_AUDIT", File("audit.log").c_str(), 1);
    }
    void TearDown() override {
        Device->Uninstall();
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }

    // Runs one command line with stdin's text; Out and Err hold what it printed.
    int Run(const std::vector<std::string>& args, bool terminal = false,
            const std::string& stdinText = {}) {
        Out.str("");
        Err.str("");
        std::istringstream in(stdinText);
        Ctl::TCtlIo io{Out, Err, terminal,
                       [this] {
                           return std::chrono::system_clock::time_point(Epoch) +
                                  std::chrono::milliseconds(Device->Now());
                       },
                       &in};
        return Ctl::RunCtl(args, io);
    }

    std::string File(const std::string& name) const { return (Dir / name).string(); }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void WriteBytes(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Requests that reached the controller, and how many of them wrote.
    std::size_t Requests() const { return Device->Requests().size(); }
    std::size_t Writes() const {
        std::size_t writes = 0;
        for (const auto& frame : Device->Requests())
            writes += frame.size() > 1 && frame[1] == 0x06;
        return writes;
    }

    std::unique_ptr<Sim::THv5Controller> Controller;
    std::unique_ptr<Sim::TSimComm> Device;
    std::filesystem::path Dir;
    std::ostringstream Out;
    std::ostringstream Err;
};
