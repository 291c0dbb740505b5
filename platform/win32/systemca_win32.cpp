// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/systemca.h"

namespace Platform {

std::string SystemCaFolder() {
    return {};
}

} // namespace Platform
