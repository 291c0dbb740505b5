// SPDX-License-Identifier: GPL-3.0-or-later
// The serving thread on Windows: a console's Ctrl+C and a service's stop come
// to handlers of their own, not to a thread, so a plain thread.
#include "platform/servingthread.h"

namespace Platform {

std::thread StartServingThread(std::function<void()> serve) {
    return std::thread(std::move(serve));
}

} // namespace Platform
