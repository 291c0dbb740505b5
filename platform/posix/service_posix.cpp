// SPDX-License-Identifier: GPL-3.0-or-later
// systemd runs the watch from its unit file (hv5-watch@.service): nothing of
// a service is done by the program here.
#include "platform/service.h"

namespace Platform {

namespace {

const char* const NoManager = "no service manager of the program's own on this system";

} // namespace

bool HasServiceManager() {
    return false;
}

std::string InstallService(const TServiceSpec&) {
    return NoManager;
}

std::string RemoveService(const std::string&) {
    return NoManager;
}

std::string StartService(const std::string&) {
    return NoManager;
}

std::string StopService(const std::string&, unsigned) {
    return NoManager;
}

std::vector<std::string> ServicesNamed(const std::string&) {
    return {};
}

std::string ServiceFolder(const std::string& name) {
    return "/var/lib/hv5/" + name;
}

int RunAsService(const std::string&, const std::string&, const std::function<int()>&,
                 std::string& message) {
    message = NoManager;
    return -1;
}

void ReportServiceEvent(const std::string&, bool, const std::string&) {}

} // namespace Platform
