// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a standard stream is a terminal (a console window on Windows): the
// command-line program shows progress only there. One implementation per
// system.
#include <cstdio>

namespace Platform {

bool IsTerminal(std::FILE* stream);

} // namespace Platform
