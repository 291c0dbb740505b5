// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hostname.h"

#include <unistd.h>

namespace Platform {

// Gives the system's host name, or localhost when the call fails or the name is empty.
std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

} // namespace Platform
