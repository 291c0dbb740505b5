// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hostname.h"

#include <windows.h>

namespace Platform {

std::string HostName() {
    // The ANSI name: a DNS host name is letters, digits and '-' only.
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || name[0] == '\0')
        return "localhost";
    return std::string(name, size);
}

} // namespace Platform
