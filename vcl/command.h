// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frame of a window command whose transactions block the GUI thread, the
// same in every window: the window's command controls locked while it runs,
// its transactions under a TBusyScope, and an exception from them shown in
// the standard exception box (ShowException, with the program's own error
// texts), after which the controls come back and the window goes on.
//
// The window hands over how it locks its controls; what it does before,
// between and after the transactions stays in its handler. Create on the GUI
// thread, one object per run of a command.
#include <functional>

namespace Vcl {

class TCommand {
public:
    // Disables (true) or enables (false) the window's command controls.
    using TLock = std::function<void(bool)>;

    // Locks the controls: lock(true). An empty lock: the command locks nothing.
    explicit TCommand(TLock lock = {});
    // Unlock, also when an exception leaves the handler.
    ~TCommand();
    TCommand(const TCommand&) = delete;
    TCommand& operator=(const TCommand&) = delete;

    // Runs transactions inside a TBusyScope and returns true when they return;
    // the controls stay locked. When they throw (anything), the scope ends,
    // then failed runs (the window's own record of the failure), then the
    // exception box shows the error, then Unlock; the result is false.
    bool Run(const std::function<void()>& transactions, const std::function<void()>& failed = {});
    // Gives the controls back: lock(false), the first time only.
    void Unlock();

private:
    TLock Lock;
    bool Locked;
};

} // namespace Vcl
