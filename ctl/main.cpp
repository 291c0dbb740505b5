// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl: the HV5 controller from the command line.
#include "ctl/ctl.h"
#include "platform/terminal.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The results are the program's answer: when they did not all reach stdout
// (a full disk, a file system gone), a script must not take the part that
// did for the whole. Checked once at the end, as every write went through
// the same stream.
int FinishOutput(int code) {
    errno = 0;
    std::cout.flush();
    bool failed = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed)
        return code;
    std::cerr << "hv5ctl: cannot write the results to stdout"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    return code == Ctl::ExitDone ? Ctl::ExitUsage : code;
}

} // namespace

int main(int argc, char** argv) {
    // The log's header takes the region's time and date texts, as hv5panel's
    // does; numbers stay with "." whatever the region says.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    Ctl::TCtlIo io{std::cout, std::cerr, false, {}};
    io.ErrIsTerminal = Platform::IsTerminal(stderr);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return FinishOutput(Ctl::RunCtl(args, io));
}
