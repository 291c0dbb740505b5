// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program run as a service of the system's own service manager, where the
// program itself talks to it (Windows' Service Control Manager). Where the
// system starts programs from a unit file instead (systemd), none of this is
// there and HasServiceManager() says so.
//
// The service's stop (a stop request, the machine shutting down) reaches the
// program as SIGTERM through raise(), once: the handler the program has set
// with std::signal runs as it would for a kill under systemd, so the
// program's own ending (the reading under way finished, its summary) is the
// same on both systems.
#include <functional>
#include <string>
#include <vector>

namespace Platform {

// Whether hv5ctl installs and runs services itself on this system.
bool HasServiceManager();

// What a service is made of when installed.
struct TServiceSpec {
    std::string Name;        // the key, ASCII letters, digits, '-', '_'
    std::string DisplayName; // what the services' list shows
    std::string Description;
    std::string Arguments;  // the command line after this program's own path
    std::string Folder;     // its state folder, made readable by Users
    bool WithSystem = true; // starts with the system, else only when asked
};

// Each returns "" when done, else a message that says what failed and why.
// Installs a service that runs as LocalService (and starts with the system
// when WithSystem says so),
// makes its folder (SYSTEM, Administrators and LocalService may change it,
// Users may read it) and registers its event source.
std::string InstallService(const TServiceSpec& spec);
// Stops the service when it runs, then removes it and its event source; the
// folder and its files stay.
std::string RemoveService(const std::string& name);
std::string StartService(const std::string& name);
// Asks the service to stop and waits until it has, up to timeoutMs.
std::string StopService(const std::string& name, unsigned timeoutMs);
// The names of the installed services whose names start with prefix.
std::vector<std::string> ServicesNamed(const std::string& prefix);

// The folder of the named service's state: %ProgramData%\HV5\NAME.
std::string ServiceFolder(const std::string& name);

// Runs body as the named service when the service manager started this
// process: the service is reported running, body runs in folder (made the
// working directory), and its return value is the service's exit code.
// Returns body's value, or -1 with message set when the process was not
// started by the service manager (or the folder cannot be entered).
int RunAsService(const std::string& name, const std::string& folder,
                 const std::function<int()>& body, std::string& message);

// A line to the system's event log under the service's source.
void ReportServiceEvent(const std::string& name, bool error, const std::string& text);

} // namespace Platform
