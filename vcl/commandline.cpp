#include "commandline.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace Vcl {

int ReadCommandLine(int argc, const char* const* argv, const char* program, const char* summary,
                    TCommandLine& options) {
    CLI::App app{summary, program};
    app.set_version_flag("--version", std::string(program) + " " + HV5_VERSION);
    app.add_option("--port", options.Port,
                   "open this port at start instead of COM1: a COM name (HV5_COMn maps it) "
                   "or a device path such as /dev/ttyUSB0")
        ->type_name("NAME");
    app.footer("Without options the program opens COM1.");
    try {
        app.parse(argc, argv);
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
    return -1;
}

} // namespace Vcl
