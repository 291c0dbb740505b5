// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/commandline.h"

#include "platform/netcomm.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vcl {

namespace {

// QApplication takes these from the same command line (a session manager
// restarts a program with -session, a user may ask for -style): they are
// left to it, with the value that follows those that take one.
bool IsQtOption(std::string_view arg, bool& takesValue) {
    // Each of these consumes the next argument unless its value is attached with an equals sign.
    static constexpr std::string_view withValue[] = {
        "-style",         "-stylesheet",      "-platform",     "-platformpluginpath",
        "-platformtheme", "-plugin",          "-session",      "-display",
        "-geometry",      "-qwindowgeometry", "-qwindowtitle", "-qwindowicon",
        "-name",          "-title",           "-qmljsdebugger"};
    static constexpr std::string_view flags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb",
                                                 "-sync"};
    // A lone "-", a plain word and anything starting with "--" stay with the program's own parser.
    // The size test comes first so that arg[1] exists. takesValue is not written when the result
    // is false.
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-')
        return false;
    // Without an equals sign find gives npos and substr keeps the whole argument.
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const std::string_view option : withValue)
        if (name == option) {
            // "-style" has 6 characters in name and in arg, so the value is the next argument;
            // "-style=fusion" has 6 against 13, so it is already inside.
            takesValue = name.size() == arg.size();
            return true;
        }
    // Flags are compared with the whole argument, so "-sync=1" does not match and goes to CLI11,
    // unlike the options above.
    for (const std::string_view option : flags)
        if (arg == option) {
            takesValue = false;
            return true;
        }
    return false;
}

// Descriptions get what the names leave of a line: 79 - 18 = 61 columns.
constexpr std::size_t HelpWidth = 79;
constexpr std::size_t NameColumn = 18;

// text in lines of at most width columns (a longer word stands alone), every
// line after the first indented by indent spaces.
std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent) {
    // Fills each line greedily. column counts the bytes of the current line without its indent, so
    // a caller that indents takes the indent off width first. With width 5 and indent 2, "aa bb
    // cc" puts "bb" on the first line (2 + 1 + 2 = 5) and breaks before "cc" (5 + 1 + 2 = 8).
    std::string out;
    std::size_t column = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // Two spaces in a row give an empty word; skipping it collapses them into one.
        if (word.empty())
            continue;
        // The test for column > 0 keeps a word longer than width from leaving an empty line before
        // it.
        if (column > 0 && column + 1 + word.size() > width) {
            out += '\n' + std::string(indent, ' ');
            column = 0;
        } else if (column > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

// CLI11's table with the descriptions wrapped into their own column and
// nothing else in the names' column than the name and its value: which
// options go together the descriptions say.
class THelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        // Without a type size or a type name nothing follows the option's name.
        if (option->get_type_size() != 0 && !option->get_type_name().empty())
            return " " + option->get_type_name();
        return {};
    }
    std::string make_option(const CLI::Option* option, bool positional) const override {
        std::string name = "  " + make_option_name(option, positional) + make_option_opts(option);
        const std::string description =
            Wrapped(make_option_desc(option), HelpWidth - NameColumn, NameColumn);
        // A name of up to 17 characters keeps at least one space before its description: "
        // --documents" has 13 and is padded to 18. A longer one has the line to itself, and the
        // description starts below it in the same column.
        if (name.size() + 1 > NameColumn)
            name += '\n' + std::string(NameColumn, ' ');
        else
            name.resize(NameColumn, ' ');
        return name + description + '\n';
    }
    std::string make_description(const CLI::App* app) const override {
        return Wrapped(app->get_description(), HelpWidth, 0) + "\n\n";
    }
};

} // namespace

// CLI11 writes into options while it parses, so they may be partly filled when the result is not
// -1. The checks after the parse refuse values that CLI11 lets through as plain strings, and the
// first one that fails decides the message.
int ReadCommandLine(int argc, const char* const* argv, const char* program, const char* summary,
                    TCommandLine& options) {
    CLI::App app{summary, program};
    app.formatter(std::make_shared<THelpFormatter>());
    app.set_version_flag("--version", std::string(program) + " " + HV5_VERSION);
    app.add_option("--port", options.Port,
                   "open this port at start instead of COM1: a COM name (HV5_COMn maps it), "
                   "a device path such as /dev/ttyUSB0, or a network port: tcp://HOST:PORT, "
                   "rfc2217://HOST:PORT, mbtcp://HOST:PORT[?unit=N]")
        ->type_name("NAME");
    app.add_option("--audit", options.Audit,
                   "append the line of every write to the controller to this file instead of "
                   "HV5_AUDIT or audit.log in the documents folder's HV5/")
        ->type_name("FILE");
    // Registered only on request, so without WithLog both names are unknown options to the parser.
    if (options.WithLog) {
        auto* log = app.add_option("--log", options.Log,
                                   "append the temperature log to this file instead of "
                                   "temp.log in the working directory (not with --documents)")
                        ->type_name("FILE");
        // An exclusion in CLI11 works both ways, so this one call refuses the pair in either
        // order.
        app.add_flag("--documents", options.Documents,
                     "keep the log in the documents folder's HV5/ (created when missing), "
                     "as the menu entry does (not with --log)")
            ->excludes(log);
    }
    app.footer("Without options the program opens COM1.");
    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> ours;
    for (int n = 1; n < argc; ++n) {
        bool takesValue = false;
        if (IsQtOption(argv[n], takesValue)) {
            // Steps over the Qt option's value too. When the option is the last argument, n merely
            // passes argc and the loop ends.
            n += takesValue ? 1 : 0;
            continue;
        }
        ours.emplace_back(argv[n]);
    }
    std::reverse(ours.begin(), ours.end());
    try {
        // CLI11 reports help and version by exceptions that derive from ParseError. Their handlers
        // must stay ahead of the general one, or --help would end as an error with 2.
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
    // The default is COM1, so an empty name here normally means that an empty one was given.
    if (options.Port.empty()) {
        std::cerr << program << ": --port needs a port name\n";
        return 2;
    }
    // Only the verdict counts here; the address is dropped when the function returns.
    Platform::TNetAddress address;
    const Platform::TNetNameFault fault = Platform::CheckNetworkPortName(options.Port, address);
    // NotNetwork passes: it covers COM names and device paths, and whether such a port exists is
    // not tested here.
    if (fault != Platform::TNetNameFault::None && fault != Platform::TNetNameFault::NotNetwork) {
        std::cerr << program << ": --port " << options.Port << ": "
                  << Platform::NetNameFaultText(fault) << '\n';
        return 2;
    }
    // An empty Audit is normal when the option is absent; count tells that from an empty name
    // given explicitly.
    if (options.Audit.empty() && app.count("--audit") > 0) {
        std::cerr << program << ": --audit needs a file name\n";
        return 2;
    }
    // WithLog must be tested first, because count throws for an option that was never registered.
    if (options.WithLog && options.Log.empty() && app.count("--log") > 0) {
        std::cerr << program << ": --log needs a file name\n";
        return 2;
    }
    return -1;
}

#ifndef _WIN32
namespace {

// A variable set to an empty text counts as not set.
bool VariableSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace
#endif

bool DisplayFound(int argc, const char* const* argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return true;
#else
    // The environment gives the starting value and the arguments overwrite it, so the last
    // -platform wins.
    std::string platform;
    bool displayOption = false;
    if (const char* named = std::getenv("QT_QPA_PLATFORM"))
        platform = named;
    for (int n = 1; n < argc; ++n) {
        const std::string_view arg = argv[n];
        if (arg.starts_with("-platform="))
            platform = arg.substr(10);
        else if (arg == "-platform" && n + 1 < argc)
            platform = argv[n + 1];
        else if (arg == "-display" || arg.starts_with("-display="))
            displayOption = true;
    }
    // "xcb:option=value", "offscreen:configfile=...": the name comes first.
    platform = platform.substr(0, platform.find(':'));
    // QT_QPA_PLATFORM may name alternatives: "wayland;xcb".
    if (platform.empty())
        return VariableSet("WAYLAND_DISPLAY") || VariableSet("DISPLAY") || displayOption;
    // A view into platform, which must not change from here on. The alternatives are tried in
    // order and one usable name is enough: "wayland;xcb" with only DISPLAY set fails on the first
    // and succeeds on the second.
    std::string_view rest = platform;
    while (!rest.empty()) {
        const std::string_view name = rest.substr(0, rest.find(';'));
        // The last name has no semicolon after it, and removing more than is left would be
        // undefined. For "wayland;xcb" the steps are 8 and then min(3, 4) = 3.
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
        if (name == "xcb") {
            if (VariableSet("DISPLAY") || displayOption)
                return true;
        } else if (name.starts_with("wayland")) {
            // The prefix match also takes in variants such as "wayland-egl".
            if (VariableSet("WAYLAND_DISPLAY"))
                return true;
        } else if (!name.empty()) {
            // Empty names, as between two semicolons, are passed over and do not count as a
            // platform.
            return true;
        }
    }
    return false;
#endif
}

int CheckDisplay(int argc, const char* const* argv, const char* program) {
    // The same convention as ReadCommandLine: -1 to go on, otherwise the exit code.
    if (DisplayFound(argc, argv))
        return -1;
    std::cerr << program
              << ": no display (DISPLAY and WAYLAND_DISPLAY are not set): run it on a desktop, "
                 "or on a virtual one with xvfb-run "
              << program << "\n";
    return 2;
}

} // namespace Vcl
