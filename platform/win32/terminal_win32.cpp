// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal.h"

#include <io.h>

namespace Platform {

bool IsTerminal(std::FILE* stream) {
    return ::_isatty(::_fileno(stream)) != 0;
}

} // namespace Platform
