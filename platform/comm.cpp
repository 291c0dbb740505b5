// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/comm.h"

#include "platform/netcomm.h"

#include <atomic>

namespace Platform {

namespace {
// Null means NetworkAndDevices(). SetComm's release store pairs with Comm's acquire load, so a
// thread that sees a new layer sees it initialised.
std::atomic<TCommApi*> CurrentComm{nullptr};
}

TCommApi& Comm() {
    TCommApi* api = CurrentComm.load(std::memory_order_acquire);
    return api ? *api : NetworkAndDevices();
}

void SetComm(TCommApi* api) {
    CurrentComm.store(api, std::memory_order_release);
}

} // namespace Platform
