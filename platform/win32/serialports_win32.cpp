// SPDX-License-Identifier: GPL-3.0-or-later
// On Windows the COM names are the serial devices: COM1 to COM4 are in the
// list already, and a program reaches any other port by its COM name.
#include "platform/serialports.h"

namespace Platform {

std::vector<std::string> SerialDevices() {
    return {};
}

std::vector<std::string> SerialDevicesUnder(const std::string&) {
    return {};
}

} // namespace Platform
