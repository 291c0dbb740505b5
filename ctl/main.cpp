// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl: the HV5 controller from the command line.
#include "ctl/ctl.h"
#include "platform/terminal.h"

#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The log's header takes the region's time and date texts, as hv5panel's
    // does; numbers stay with "." whatever the region says.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    Ctl::TCtlIo io{std::cout, std::cerr, false, {}};
    io.ErrIsTerminal = Platform::IsTerminal(stderr);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return Ctl::RunCtl(args, io);
}
