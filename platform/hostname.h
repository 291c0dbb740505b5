// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This machine's name, as the network knows it.
#include <string>

namespace Platform {

// The host name (on Windows the computer's DNS host name, which needs no
// Winsock started); "localhost" when the system names none. Any thread.
std::string HostName();

} // namespace Platform
