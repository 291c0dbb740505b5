// hv5sim: a simulated HV5 controller on a pseudo-terminal.
#include "controller.h"
#include "server.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *Usage =
    "usage: hv5sim [options]\n"
    "Simulates an HV5 temperature controller (Modbus RTU slave, 1200 baud 8E1)\n"
    "on a pseudo-terminal and prints its device path on the first line.\n"
    "\n"
    "  --link PATH        make PATH a symbolic link to the device (HV5_COM1=PATH)\n"
    "  --address N        bus address 1-247, stored in the EEPROM (default: its cell, 2)\n"
    "  --eeprom FILE      keep the 256 EEPROM cells in FILE across runs\n"
    "  --temp T           hold the measured temperature at T deg C (may be negative)\n"
    "  --tau S            time constant of the temperature in seconds (default 60)\n"
    "  --processing MS    time between a request and its reply (default 20)\n"
    "  --trace            print each request and reply with a time stamp\n"
    "faults:\n"
    "  --silent           never answer\n"
    "  --exception        answer every request with an exception reply\n"
    "  --late MS          answer MS milliseconds late\n"
    "  --corrupt-crc      send replies with a wrong CRC\n"
    "  --surplus N        send N extra bytes after each reply\n"
    "  --drop P           lose a share P (0-1) of the replies at random\n"
    "  --seed N           seed of --drop (default 1)\n"
    "  --help             print this text\n"
    "  --version          print the program's version\n"
    "Runs until SIGINT or SIGTERM.\n";

struct TBadOption {
    std::string Text;
};

struct TSettings {
    std::string Link;
    Sim::TControllerOptions Controller;
    Sim::TFaults Faults;
    std::chrono::milliseconds Processing = Sim::DefaultProcessing;
    bool Trace = false;
    bool Help = false;
    bool Version = false;
};

template <typename T>
T ParseNumber(std::string_view option, std::string_view text, T low, T high, const char *range) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= low) ||
        !(value <= high))
        throw TBadOption{std::string(option) + " wants " + range + ", not '" + std::string(text) +
                         "'"};
    return value;
}

TSettings ParseOptions(int argc, char **argv) {
    TSettings settings;
    for (int n = 1; n < argc; ++n) {
        std::string_view option = argv[n];
        std::optional<std::string_view> inlineValue;
        if (const auto eq = option.find('='); option.starts_with("--") && eq != option.npos) {
            inlineValue = option.substr(eq + 1);
            option = option.substr(0, eq);
        }
        auto value = [&]() -> std::string_view {
            if (inlineValue)
                return *inlineValue;
            if (n + 1 >= argc)
                throw TBadOption{std::string(option) + " needs a value"};
            return argv[++n];
        };
        auto flag = [&](bool &target) {
            if (inlineValue)
                throw TBadOption{std::string(option) + " takes no value"};
            target = true;
        };
        constexpr double anyDouble = std::numeric_limits<double>::max();
        constexpr std::uint32_t anyUint = std::numeric_limits<std::uint32_t>::max();

        if (option == "--help" || option == "-h") {
            flag(settings.Help);
        } else if (option == "--version") {
            flag(settings.Version);
        } else if (option == "--link") {
            settings.Link = value();
            if (settings.Link.empty())
                throw TBadOption{"--link needs a path"};
        } else if (option == "--address") {
            settings.Controller.Address = static_cast<std::uint8_t>(
                ParseNumber<unsigned>(option, value(), 1, 247, "a bus address from 1 to 247"));
        } else if (option == "--eeprom") {
            settings.Controller.EepromFile = value();
            if (settings.Controller.EepromFile.empty())
                throw TBadOption{"--eeprom needs a file name"};
        } else if (option == "--temp") {
            settings.Controller.FixedTemperature = ParseNumber<double>(
                option, value(), -3276.8, 3276.7, "degrees from -3276.8 to 3276.7");
        } else if (option == "--tau") {
            const double tau =
                ParseNumber<double>(option, value(), 0.0, anyDouble, "seconds, more than 0");
            if (tau <= 0.0)
                throw TBadOption{"--tau wants seconds, more than 0"};
            settings.Controller.TimeConstantS = tau;
        } else if (option == "--processing") {
            settings.Processing = std::chrono::milliseconds(ParseNumber<std::uint32_t>(
                option, value(), 0, 60000, "milliseconds from 0 to 60000"));
        } else if (option == "--trace") {
            flag(settings.Trace);
        } else if (option == "--silent") {
            flag(settings.Faults.Silent);
        } else if (option == "--exception") {
            flag(settings.Faults.Exception);
        } else if (option == "--late") {
            settings.Faults.LateMs = ParseNumber<std::uint32_t>(option, value(), 0, 60000,
                                                                "milliseconds from 0 to 60000");
        } else if (option == "--corrupt-crc") {
            flag(settings.Faults.CorruptCrc);
        } else if (option == "--surplus") {
            settings.Faults.Surplus =
                ParseNumber<std::uint32_t>(option, value(), 0, 256, "a count from 0 to 256");
        } else if (option == "--drop") {
            settings.Faults.Drop =
                ParseNumber<double>(option, value(), 0.0, 1.0, "a share from 0 to 1");
        } else if (option == "--seed") {
            settings.Faults.Seed =
                ParseNumber<std::uint32_t>(option, value(), 0, anyUint, "a whole number");
        } else {
            throw TBadOption{"unknown option '" + std::string(argv[n]) + "'"};
        }
    }
    return settings;
}

void PrintFrame(bool incoming, std::span<const std::uint8_t> frame) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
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
    std::fflush(stdout);
}

// Replaces an earlier link, never a file or directory of someone else's.
void MakeLink(const std::string &link, const std::string &target) {
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
        throw std::runtime_error(link + " exists and is not a symbolic link; not replacing it");
    const std::string temp = link + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        throw std::runtime_error("cannot make the link " + temp + ": " + std::strerror(errno));
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot make the link " + link + ": " + std::strerror(error));
    }
}

// Removes the link only while it still points at our device: another
// simulator may have taken the name since.
void RemoveLink(const std::string &link, const std::string &target) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n >= 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

} // namespace

int main(int argc, char **argv) {
    TSettings settings;
    try {
        settings = ParseOptions(argc, argv);
    } catch (const TBadOption &bad) {
        std::fprintf(stderr, "hv5sim: %s\n(hv5sim --help lists the options)\n", bad.Text.c_str());
        return 2;
    }
    if (settings.Help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (settings.Version) {
        std::printf("hv5sim %s\n", HV5_VERSION);
        return 0;
    }

    // The signals that end the run are taken by sigwait below; every thread
    // started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        Sim::THv5Controller controller(settings.Controller);
        controller.SetFaults(settings.Faults);
        Sim::TServerOptions serverOptions;
        serverOptions.Processing = settings.Processing;
        if (settings.Trace)
            serverOptions.Trace = PrintFrame;
        Sim::TSimServer server(controller, serverOptions);

        if (!settings.Link.empty())
            MakeLink(settings.Link, server.SlavePath());
        std::printf("%s\n", server.SlavePath().c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "hv5sim: controller at bus address %u on %s%s%s; stop with Ctrl+C\n",
                     controller.BusAddress(), server.SlavePath().c_str(),
                     settings.Link.empty() ? "" : ", linked as ", settings.Link.c_str());

        server.Start();
        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        server.Stop();
        if (!settings.Link.empty())
            RemoveLink(settings.Link, server.SlavePath());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "hv5sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
