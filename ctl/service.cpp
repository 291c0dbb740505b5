// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/service.h"

#include "platform/service.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <streambuf>
#include <system_error>

namespace Ctl {

namespace {

// Manages one watch service per bench name and is also the program the service manager starts.
// RunServiceCommand reads its arguments by position and passes the work to the platform layer.
// Install registers a command line "service run NAME --config FILE", which comes back through the
// same function and reaches RunService. That hands a body to Platform::RunAsService, and the body
// runs the watch through RunCtl with its messages going to a log file and the event log. The
// prefix below is in each service's name, and "remove --all" finds the services by it.
const char* const ServicePrefix = "hv5-watch-";
// The watch's own ending takes the reading under way and a flush of the MQTT
// queue (3 s at most); a stop that waits longer has met a watch that hangs.
constexpr unsigned StopTimeoutMs = 15000;

const char* const UsageText =
    "usage: hv5ctl service install NAME --config FILE [--manual] | remove NAME | remove --all | "
    "start NAME | stop NAME";

// Returns the exit code as well, so a caller can print and leave in one statement; a failure of
// the service manager ends with the same code as a usage error.
int Refuse(TCtlIo& io, const std::string& message) {
    io.Err << "hv5ctl service: " << message << '\n';
    return ExitUsage;
}

// A bench's name is part of a service's and a folder's name.
bool GoodName(const std::string& name) {
    // A leading '-' is kept for options, so "--config" in the place of NAME is refused here.
    if (name.empty() || name.size() > 64 || name[0] == '-')
        return false;
    // Plain ASCII ranges, whatever the locale. They leave out separators, dots, spaces and quotes,
    // because the name becomes part of a path and stands unquoted in the registered command line.
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

// The service's messages, line by line, to its log file and to the event log.
class TServiceLog : public std::streambuf {
public:
    // The file is held by reference and must outlive this buffer; RunService declares it first for
    // that reason.
    TServiceLog(std::ostream& file, std::string source) : File(file), Source(std::move(source)) {}
    ~TServiceLog() override {
        if (!Line.empty())
            Emit();
    }

    // A line of its own, an error in the event log when error says so.
    void Say(const std::string& text, bool error) {
        File << text << std::endl;
        Platform::ReportServiceEvent(Source, error, text);
    }

protected:
    // The buffer sets no put area, so each character written to the stream arrives here.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (c == '\n')
            Emit();
        else
            Line.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    void Emit() {
        Say(Line, false);
        Line.clear();
    }
    std::ostream& File;
    std::string Source;
    std::string Line;
};

int RunService(const std::string& name, const std::string& config, TCtlIo& console) {
    const std::string service = ServicePrefix + name;
    const std::string folder = Platform::ServiceFolder(name);
    int code = 0;
    std::string message;
    const std::function<int()> body = [&] {
        // Beside temp.log: what the watch prints and what it says.
        std::ofstream file("service.log", std::ios::app);
        TServiceLog log(file, service);
        std::ostream err(&log);
        // Output goes straight to the file, while errors pass through the log and so reach the
        // event log too.
        TCtlIo io{file, err, false, {}};
        log.Say("HV5 watch " + name + ": started, " + config, false);
        const std::string audit = (std::filesystem::path(folder) / "audit.log").string();
        code = RunCtl({"--audit", audit, "watch", "--config", config}, io);
        err.flush();
        log.Say("HV5 watch " + name + ": ended, exit " + std::to_string(code), code != 0);
        return code;
    };
    const int result = Platform::RunAsService(service, folder, body, message);
    // A negative result means the body could not be run as a service. The event log gets the
    // reason too, since a process started by the manager has no console that anyone reads.
    if (result < 0) {
        Platform::ReportServiceEvent(service, true, "HV5 watch " + name + ": " + message);
        return Refuse(console, message);
    }
    return result;
}

} // namespace

int RunServiceCommand(const std::vector<std::string>& args, TCtlIo& io) {
    if (!Platform::HasServiceManager())
        return Refuse(io, "systemd runs the watch here: copy /etc/hv5/example.conf to "
                          "/etc/hv5/NAME.conf, then systemctl enable --now hv5-watch@NAME");
    if (args.size() < 3)
        return Refuse(io, UsageText);
    const std::string& action = args[1];
    const std::string& name = args[2];
    // This has to come before GoodName, which would refuse "--all" for its dash.
    if (action == "remove" && name == "--all" && args.size() == 3) {
        int code = ExitDone;
        // One failure does not end the loop: the other services are still removed, and the exit
        // code tells of the failure.
        for (const std::string& each : Platform::ServicesNamed(ServicePrefix)) {
            const std::string failed = Platform::RemoveService(each);
            if (!failed.empty())
                code = Refuse(io, failed);
            else
                io.Out << "removed " << each << '\n';
        }
        return code;
    }
    if (!GoodName(name))
        return Refuse(io, "NAME '" + name + "': letters, digits, '-' and '_', 64 at most");
    const std::string service = ServicePrefix + name;
    const bool withConfig = args.size() >= 5 && args[3] == "--config";
    const bool manual = args.size() == 6 && args[5] == "--manual";
    if (withConfig && args.size() > 5 && !(action == "install" && manual))
        return Refuse(io, UsageText);
    std::string failed;
    if (action == "run" && withConfig)
        return RunService(name, args[4], io);
    if (action == "install" && withConfig) {
        std::error_code error;
        // Made absolute because the service starts later and perhaps in another working directory.
        const std::filesystem::path config = std::filesystem::absolute(args[4], error);
        if (error || !std::filesystem::is_regular_file(config, error))
            return Refuse(io, "--config " + args[4] + ": no such file");
        const std::string folder = Platform::ServiceFolder(name);
        failed = Platform::InstallService(
            {service, "HV5 watch " + name,
             "HV5 temperature controller watch: temp.log and the readings in " + folder,
             "service run " + name + " --config \"" + config.string() + "\"", folder, !manual});
        if (failed.empty())
            io.Out << "installed " << service << " (HV5 watch " << name << "), its files in "
                   << folder << '\n';
    } else if (args.size() != 3) {
        return Refuse(io, UsageText);
    } else if (action == "remove") {
        failed = Platform::RemoveService(service);
    } else if (action == "start") {
        failed = Platform::StartService(service);
    } else if (action == "stop") {
        failed = Platform::StopService(service, StopTimeoutMs);
    } else {
        return Refuse(io, UsageText);
    }
    return failed.empty() ? ExitDone : Refuse(io, failed);
}

} // namespace Ctl
