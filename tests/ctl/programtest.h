// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hv5ctl program as a user runs it, against the hv5sim program on a
// pseudo-terminal that HV5_COM1 names: real time, real line pacing.
#include "tests/support/childprocess.h"
#include "tests/support/simprogram.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

class CtlProgram : public TSimProgramTest {
protected:
    CtlProgram() : TSimProgramTest(HV5SIM_PROGRAM) {}

    // hv5ctl with COM1 leading to hv5sim's link (Dir/COM1).
    TChildProcess Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), HV5CTL_PROGRAM);
        return TChildProcess(std::move(args), {PortSetting()});
    }
    int RunCtl(std::vector<std::string> args, std::string* out = nullptr,
               std::string* err = nullptr) {
        TChildProcess child = Ctl(std::move(args));
        const int code = child.Wait();
        if (out)
            *out = child.Output();
        if (err)
            *err = child.Errors();
        return code;
    }
};
