// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial devices present on this machine, for the port list: one
// implementation per system, picked by the build. No Qt; any thread.
#include <string>
#include <vector>

namespace Platform {

// The devices a user may choose besides the COM names, in the order a user
// looks for them. On Linux: the stable names /dev/serial/by-id/* (sorted),
// then /dev/ttyUSB* and /dev/ttyACM* by number, then the /dev/ttyS* behind
// which the kernel found a UART (it registers placeholders for missing
// ones). On Windows: none beyond the COM names. Opens no device for writing
// and never throws; a folder that cannot be read gives nothing.
std::vector<std::string> SerialDevices();

// The same, with the file system rooted at root (a test's fake tree with
// dev/ and sys/class/tty/ in it); the names are given as the system names
// them ("/dev/ttyUSB0"), without the root.
std::vector<std::string> SerialDevicesUnder(const std::string& root);

} // namespace Platform
