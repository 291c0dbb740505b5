// SPDX-License-Identifier: GPL-3.0-or-later
// hv5sim: a simulated HV5 controller on a pseudo-terminal.
#include "sim/controller.h"
#include "sim/server.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the command line, sets up one simulated controller per bus address and serves them all on
// one pseudo-terminal until a signal ends the run. ReadOptions fills TSettings or gives an exit
// code; MakeControllers turns the settings into controllers, and main hands pointers to them to
// the server, so they must outlive it. The stop signals are blocked before the server is made, and
// the device path is printed before it is started. Standard output carries the path and the
// optional trace, and the start message and errors go to standard error.
struct TSettings {
    std::string Link;
    // One controller per address; none given: one, at its EEPROM's address.
    std::vector<std::uint8_t> Addresses;
    // Serves as a pattern for all controllers: its Address stays unset, and MakeControllers fills
    // it in on a copy for each address.
    Sim::TControllerOptions Controller;
    Sim::TFaults Faults;
    std::chrono::milliseconds Processing = Sim::DefaultProcessing;
    bool Trace = false;
    bool Paced = true;
};

constexpr std::string_view AddressPlaceholder = "{address}";

// A usage error as hv5ctl reports one: what is wrong, the usage line, where
// the options are listed; exit code 2.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "hv5sim: %s\nusage: hv5sim [OPTIONS]\n(hv5sim --help lists the options)\n",
                 message.c_str());
    return 2;
}

// A number of type T from low to high, with what it is in the message:
// "wants a bus address from 1 to 247, not '0'".
template <typename T> CLI::Validator Within(T low, T high, const char* what) {
    // An empty string from the lambda means the text is accepted; anything else becomes the error
    // message. The limits are captured by value because Within has returned long before the parser
    // calls the lambda.
    return CLI::Validator(
        [=](std::string& text) {
            T value{};
            // The comparisons are negated so that NaN, for which both are false, is refused.
            if (!CLI::detail::lexical_cast(text, value) || !(value >= low) || !(value <= high))
                return std::string("wants ") + what + ", not '" + text + "'";
            return std::string();
        },
        "", "Within");
}

// "2", "2,3,7", "2-5" or a mix such as "2,4-6": each address 1 to 247, none
// twice. An empty string when the text is good, else what is wrong with it.
std::string ParseAddresses(const std::string& text, std::vector<std::uint8_t>& addresses) {
    // Starts afresh, so the result depends on this text alone. For "2,4-6" the first pass adds 2
    // and the second adds 4, 5 and 6.
    addresses.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
        // The search starts at the second character, so a leading minus is left as part of the
        // number and not taken for a range without a start.
        const std::size_t dash = item.find('-', 1);
        unsigned low = 0;
        unsigned high = 0;
        // A single number is a range of one: the comma expression copies low to high and yields
        // true.
        const bool numbers = dash == std::string::npos
                                 ? CLI::detail::lexical_cast(item, low) && (high = low, true)
                                 : CLI::detail::lexical_cast(item.substr(0, dash), low) &&
                                       CLI::detail::lexical_cast(item.substr(dash + 1), high);
        // Checked before the loop, so the numbers added below fit a byte. A range written
        // backwards, such as 5-2, is refused too.
        if (!numbers || low < 1 || high > 247 || low > high)
            return "wants bus addresses from 1 to 247 (N, A-B or a list of them with commas), "
                   "not '" +
                   item + "'";
        for (unsigned a = low; a <= high; ++a) {
            // Catches overlaps as well as plain repeats: "2-4,3" fails on the 3.
            if (std::find(addresses.begin(), addresses.end(), a) != addresses.end())
                return "names bus address " + std::to_string(a) + " twice";
            addresses.push_back(static_cast<std::uint8_t>(a));
        }
        if (comma == std::string::npos)
            return {};
        at = comma + 1;
    }
}

// The EEPROM file of the controller at this address: {address} in the name
// replaced by the number.
std::string EepromFileFor(const std::string& pattern, unsigned address) {
    // With address 3, "hv5-{address}.bin" becomes "hv5-3.bin". Each occurrence is replaced, and a
    // name without the placeholder comes back unchanged. The loop ends because the digits put in
    // never contain the placeholder.
    std::string path = pattern;
    for (std::size_t at = path.find(AddressPlaceholder); at != std::string::npos;
         at = path.find(AddressPlaceholder, at))
        path.replace(at, AddressPlaceholder.size(), std::to_string(address));
    return path;
}

// A flag takes no value: CLI11 would read --trace=yes as --trace.
CLI::Option* Flag(CLI::App& app, const char* name, bool& target, const char* description) {
    return app.add_flag(name, target, description)->disable_flag_override();
}

// -1 when the simulator is to run with settings filled in; otherwise the
// exit code, the output written: 0 after --help or --version on stdout, 2
// after a usage error on stderr.
int ReadOptions(int argc, char** argv, TSettings& settings) {
    // The options below keep references to settings and to local variables, which are filled while
    // parse runs; the locals are carried over to settings after it.
    CLI::App app{"Simulates an HV5 temperature controller (Modbus RTU slave, 1200 baud 8E1) "
                 "on a pseudo-terminal and prints its device path on the first line.",
                 "hv5sim"};
    app.set_version_flag("--version", std::string("hv5sim ") + HV5_VERSION,
                         "Print the program's version");
    app.footer("Runs until SIGINT or SIGTERM.");
    const CLI::Validator notEmpty(
        [](const std::string& text) { return text.empty() ? "needs a value" : std::string(); }, "",
        "NotEmpty");
    // stdout carries the device's path, and the EEPROM file is read and
    // written again: neither can be "-".
    const CLI::Validator notStdio(
        [](const std::string& text) {
            return text == "-" ? "wants a file name; '-' (stdin or stdout) cannot be one here"
                               : std::string();
        },
        "", "NotStdio");
    app.add_option("--link", settings.Link,
                   "Make PATH a symbolic link to the device (HV5_COM1=PATH)")
        ->type_name("PATH")
        ->check(notEmpty)
        ->check(notStdio);
    // Only gives the parser a place for the text. The addresses themselves reach settings through
    // the validator, as a side effect of checking it.
    std::string addresses;
    app.add_option("--address", addresses,
                   "Bus address 1-247, stored in the EEPROM (default: its cell, 2; a cell "
                   "of 0 or 248-255 puts the controller at 2); a list (2,3,7 or 2-5) puts one "
                   "controller at each on the one line")
        ->type_name("N[,N|A-B...]")
        ->check(CLI::Validator(
            [&settings](std::string& text) { return ParseAddresses(text, settings.Addresses); }, "",
            "Addresses"));
    app.add_option("--eeprom", settings.Controller.EepromFile,
                   "Keep the 256 EEPROM cells in FILE across runs; with several addresses, "
                   "{address} in FILE stands for each one's number")
        ->type_name("FILE")
        ->check(notEmpty)
        ->check(notStdio);
    // A plain number cannot say whether --temp was given, so the value goes to the optional
    // FixedTemperature only if the option was present.
    double temperature = 0;
    CLI::Option* temperatureOption =
        app.add_option("--temp", temperature,
                       "Hold the measured temperature at T deg C (may be negative)")
            ->type_name("T")
            ->check(Within(-3276.8, 3276.7, "degrees from -3276.8 to 3276.7"));
    // min() for a double is the smallest normal positive value, so 0 is refused here with a usage
    // message before the constructor would throw. The upper limit keeps out infinity.
    app.add_option("--tau", settings.Controller.TimeConstantS,
                   "Time constant of the temperature in seconds (default 60)")
        ->type_name("S")
        ->check(Within(std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                       "seconds, more than 0"));
    std::uint32_t processing = static_cast<std::uint32_t>(Sim::DefaultProcessing.count());
    app.add_option("--processing", processing, "Time between a request and its reply (default 20)")
        ->type_name("MS")
        ->check(Within(0u, 60000u, "milliseconds from 0 to 60000"));
    Flag(app, "--trace", settings.Trace, "Print each request and reply with a time stamp");
    // The option is worded as a negative and the setting as a positive, so it is turned round
    // after parsing.
    bool unpaced = false;
    Flag(app, "--no-pacing", unpaced,
         "Send each reply whole after the processing time, without a 1200-baud line's timing "
         "(for benchmarks)");
    const char* faults = "Faults";
    Flag(app, "--silent", settings.Faults.Silent, "Never answer")->group(faults);
    Flag(app, "--exception", settings.Faults.Exception,
         "Answer every request with an exception reply")
        ->group(faults);
    app.add_option("--late", settings.Faults.LateMs, "Answer MS milliseconds late")
        ->type_name("MS")
        ->check(Within(0u, 60000u, "milliseconds from 0 to 60000"))
        ->group(faults);
    Flag(app, "--corrupt-crc", settings.Faults.CorruptCrc, "Send replies with a wrong CRC")
        ->group(faults);
    app.add_option("--surplus", settings.Faults.Surplus, "Send N extra bytes after each reply")
        ->type_name("N")
        ->check(Within(0u, 256u, "a count from 0 to 256"))
        ->group(faults);
    app.add_option("--drop", settings.Faults.Drop, "Lose a share P (0-1) of the replies at random")
        ->type_name("P")
        ->check(Within(0.0, 1.0, "a share from 0 to 1"))
        ->group(faults);
    app.add_option("--seed", settings.Faults.Seed, "Seed of --drop (default 1)")
        ->type_name("N")
        ->check(Within(0u, std::numeric_limits<std::uint32_t>::max(), "a whole number"))
        ->group(faults);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0; exit then prints
        // the text asked for.
        if (error.get_exit_code() == 0)
            return app.exit(error); // --help, --version
        if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr)
            return UsageError(error.what());
        // CLI11 joins them in reverse; here they are in the order given.
        std::string extras;
        for (const std::string& extra : app.remaining(true))
            extras += (extras.empty() ? "" : " ") + extra;
        return UsageError(std::string(app.remaining(true).size() > 1
                                          ? "The following arguments were not expected: "
                                          : "The following argument was not expected: ") +
                          extras);
    }
    // Depends on two options, which may come in either order, so it can be checked only after
    // parsing. A shared file would have the controllers overwrite each other's cells. A single
    // address needs no placeholder.
    if (settings.Addresses.size() > 1 && !settings.Controller.EepromFile.empty() &&
        settings.Controller.EepromFile.find(AddressPlaceholder) == std::string::npos)
        return UsageError("--eeprom: several addresses want {address} in FILE, one file each");
    settings.Paced = !unpaced;
    if (*temperatureOption)
        settings.Controller.FixedTemperature = temperature;
    settings.Processing = std::chrono::milliseconds(processing);
    return -1;
}

// Prints one line per frame: the local time with milliseconds, the direction and the bytes in
// hexadecimal.
void PrintFrame(bool incoming, std::span<const std::uint8_t> frame) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The time since the epoch in milliseconds, of which the remainder by 1000 is the part
    // strftime cannot print.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("%s.%03d %s", stamp, static_cast<int>(ms), incoming ? "in " : "out");
    for (const std::uint8_t byte : frame)
        std::printf(" %02X", byte);
    std::printf("\n");
    // Standard output is usually buffered in blocks when it goes to a pipe or file; flushing shows
    // each frame as it happens.
    std::fflush(stdout);
}

// Replaces an earlier link, never a file or directory of someone else's.
void MakeLink(const std::string& link, const std::string& target) {
    struct stat info {};
    // lstat looks at the name itself, not at what it points to, so a link left by an earlier run
    // counts as a link even if its device is gone.
    if (::lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
        throw std::runtime_error(link + " exists and is not a symbolic link; not replacing it");
    // symlink fails when the name exists, so the new link is made under a temporary name and
    // renamed over the old one; in this way the name is never missing in between. The process id
    // keeps simulators running at the same time apart.
    const std::string temp = link + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        throw std::runtime_error("cannot make the link " + temp + ": " + std::strerror(errno));
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        // unlink may change errno, and the message needs the reason rename failed.
        const int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot make the link " + link + ": " + std::strerror(error));
    }
}

// Removes the link only while it still points at our device: another
// simulator may have taken the name since.
void RemoveLink(const std::string& link, const std::string& target) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink does not end the text with a zero byte, so the comparison uses the length it
    // returned. A name that is missing or not a link gives -1 and is left alone.
    if (n >= 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

// One controller per address, each with its own state and EEPROM file, all
// with the same faults.
std::vector<std::unique_ptr<Sim::THv5Controller>> MakeControllers(const TSettings& settings) {
    // Held by pointer because a controller contains a mutex and cannot be moved; the addresses
    // handed to the server also stay the same as the vector grows.
    std::vector<std::unique_ptr<Sim::THv5Controller>> controllers;
    const auto add = [&](Sim::TControllerOptions options) {
        controllers.push_back(std::make_unique<Sim::THv5Controller>(std::move(options)));
        // Each controller gets the same seed, but its own random sequence.
        controllers.back()->SetFaults(settings.Faults);
    };
    // Without --address the option stays unset, so the address cell in the EEPROM decides.
    if (settings.Addresses.empty())
        add(settings.Controller);
    for (const std::uint8_t address : settings.Addresses) {
        // A fresh copy for each address, so that the placeholder is still in the file name for the
        // next one.
        Sim::TControllerOptions options = settings.Controller;
        options.Address = address;
        if (!options.EepromFile.empty())
            options.EepromFile = EepromFileFor(options.EepromFile, address);
        add(std::move(options));
    }
    return controllers;
}

} // namespace

int main(int argc, char** argv) {
    TSettings settings;
    // ReadOptions has already written its output here; -1 is the only result that lets the run go
    // on.
    if (const int exitCode = ReadOptions(argc, argv, settings); exitCode >= 0)
        return exitCode;

    // The signals that end the run are taken by sigwait below; every thread
    // started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked before the server is made. A thread with these signals unblocked could take one and
    // end the process by its default action, without the tidying up below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe, such as a trace whose reader has left,
    // returns an error instead of ending the simulator.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // Declared before the server and so destroyed after it, which keeps the plain pointers in
        // bus valid for as long as the server exists.
        const std::vector<std::unique_ptr<Sim::THv5Controller>> controllers =
            MakeControllers(settings);
        std::vector<Sim::THv5Controller*> bus;
        std::string at;
        for (const auto& controller : controllers) {
            bus.push_back(controller.get());
            // Asks the controller and not the settings, because the address may come from the
            // EEPROM or be the factory one. Three controllers give a text such as "2,3,7".
            at += (at.empty() ? "" : ",") + std::to_string(controller->BusAddress());
        }
        Sim::TServerOptions serverOptions;
        serverOptions.Processing = settings.Processing;
        serverOptions.Paced = settings.Paced;
        if (settings.Trace)
            serverOptions.Trace = PrintFrame;
        Sim::TSimServer server(bus, serverOptions);

        // Made before the path is printed, so whoever waits for the first line can use the link at
        // once.
        if (!settings.Link.empty())
            MakeLink(settings.Link, server.SlavePath());
        std::printf("%s\n", server.SlavePath().c_str());
        // A script reading the path through a pipe would otherwise wait for it until the buffer
        // filled or the program ended.
        std::fflush(stdout);
        // Goes to standard error, so that the first line of standard output holds nothing but the
        // path.
        std::fprintf(stderr, "hv5sim: %s at bus address%s %s on %s%s%s; stop with Ctrl+C\n",
                     bus.size() > 1 ? "controllers" : "controller", bus.size() > 1 ? "es" : "",
                     at.c_str(), server.SlavePath().c_str(),
                     settings.Link.empty() ? "" : ", linked as ", settings.Link.c_str());

        server.Start();
        int signal = 0;
        // sigwait returns 0 once it has taken one of the blocked signals; on an error the wait is
        // simply repeated.
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        // The server is stopped before the link goes, and RemoveLink still needs its path to tell
        // whether the link is ours.
        server.Stop();
        if (!settings.Link.empty())
            RemoveLink(settings.Link, server.SlavePath());
    } catch (const std::exception& error) {
        // Failures at run time, such as an EEPROM file of the wrong size or a link name taken by a
        // regular file, end with 1, apart from the 2 of a usage error.
        std::fprintf(stderr, "hv5sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
