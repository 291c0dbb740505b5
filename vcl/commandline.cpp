// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/commandline.h"

#include "platform/netcomm.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace Vcl {

namespace {

// QApplication takes these from the same command line (a session manager
// restarts a program with -session, a user may ask for -style): they are
// left to it, with the value that follows those that take one.
bool IsQtOption(std::string_view arg, bool& takesValue) {
    static constexpr std::string_view withValue[] = {
        "-style",         "-stylesheet",      "-platform",     "-platformpluginpath",
        "-platformtheme", "-plugin",          "-session",      "-display",
        "-geometry",      "-qwindowgeometry", "-qwindowtitle", "-qwindowicon",
        "-name",          "-title",           "-qmljsdebugger"};
    static constexpr std::string_view flags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb",
                                                 "-sync"};
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-')
        return false;
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const std::string_view option : withValue)
        if (name == option) {
            takesValue = name.size() == arg.size();
            return true;
        }
    for (const std::string_view option : flags)
        if (arg == option) {
            takesValue = false;
            return true;
        }
    return false;
}

} // namespace

int ReadCommandLine(int argc, const char* const* argv, const char* program, const char* summary,
                    TCommandLine& options) {
    CLI::App app{summary, program};
    app.set_version_flag("--version", std::string(program) + " " + HV5_VERSION);
    app.add_option("--port", options.Port,
                   "open this port at start instead of COM1: a COM name (HV5_COMn maps it), "
                   "a device path such as /dev/ttyUSB0, or a network port: tcp://HOST:PORT, "
                   "rfc2217://HOST:PORT, mbtcp://HOST:PORT[?unit=N]")
        ->type_name("NAME");
    if (options.WithLog) {
        auto* log = app.add_option("--log", options.Log,
                                   "append the temperature log to this file instead of "
                                   "temp.log in the working directory")
                        ->type_name("FILE");
        app.add_flag("--documents", options.Documents,
                     "keep the log in the documents folder's HV5/ (created when missing), "
                     "as the menu entry does")
            ->excludes(log);
    }
    app.footer("Without options the program opens COM1.");
    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> ours;
    for (int n = 1; n < argc; ++n) {
        bool takesValue = false;
        if (IsQtOption(argv[n], takesValue)) {
            n += takesValue ? 1 : 0;
            continue;
        }
        ours.emplace_back(argv[n]);
    }
    std::reverse(ours.begin(), ours.end());
    try {
        app.parse(ours);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << program << ": " << error.what() << '\n'
                  << "Try '" << program << " --help' for the options.\n";
        return 2;
    }
    if (options.Port.empty()) {
        std::cerr << program << ": --port needs a port name\n";
        return 2;
    }
    Platform::TNetAddress address;
    const Platform::TNetNameFault fault = Platform::CheckNetworkPortName(options.Port, address);
    if (fault != Platform::TNetNameFault::None && fault != Platform::TNetNameFault::NotNetwork) {
        std::cerr << program << ": --port " << options.Port << ": "
                  << Platform::NetNameFaultText(fault) << '\n';
        return 2;
    }
    if (options.WithLog && options.Log.empty() && app.count("--log") > 0) {
        std::cerr << program << ": --log needs a file name\n";
        return 2;
    }
    return -1;
}

} // namespace Vcl
