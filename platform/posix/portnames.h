// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Port names on POSIX: "COM1" ... "COM9" (in any case, as on Windows) are the
// PC's serial ports /dev/ttyS0 ... /dev/ttyS8, unless the environment variable
// HV5_COM1 ... HV5_COM9 names another device (a pseudo-terminal of the
// simulated controller, a USB adapter); an empty variable counts as unset.
// Any other name is a device path as it stands.
#include <string>

namespace Platform {

std::string PortPathFor(const char* name);

} // namespace Platform
