// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/command.h"

#include "vcl/application.h"
#include "vcl/busy.h"

#include <exception>
#include <utility>

namespace Vcl {

TCommand::TCommand(TLock lock) : Lock(std::move(lock)), Locked(static_cast<bool>(Lock)) {
    if (Locked)
        Lock(true);
}

TCommand::~TCommand() {
    Unlock();
}

bool TCommand::Run(const std::function<void()>& transactions, const std::function<void()>& failed) {
    try {
        TBusyScope busy;
        transactions();
        return true;
    } catch (...) {
        // The busy scope has ended: the box takes input and shows the usual cursor.
        if (failed)
            failed();
        ShowException(std::current_exception());
    }
    Unlock();
    return false;
}

void TCommand::Unlock() {
    if (!Locked)
        return;
    Locked = false;
    Lock(false);
}

} // namespace Vcl
