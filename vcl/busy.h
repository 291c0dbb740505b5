// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A command that blocks the GUI thread with its transactions.
//
// While a TBusyScope lives, the application shows the busy cursor and takes
// no user input: clicks, keys and the wheel are dropped, not queued for
// later. A close from the title bar (or the window manager) is held and
// handed to its window once the outermost scope has ended, so that the
// program answers it when the command is done instead of losing it.
// Platform::Sleep called on the GUI thread keeps the windows painting: it
// runs the event loop (paint, timers, posted events) until the time has
// passed, so the desktop does not take the program for hung. On other
// threads Sleep is unchanged.
//
// A sleep that was installed before the scope (a test's fast clock) stays in
// charge of the time: the scope runs pending events once and then hands the
// wait to it. Scopes nest; the outermost one restores everything, also when
// an exception leaves it. Create and destroy on the GUI thread only.

namespace Vcl {

class TBusyScope {
public:
    TBusyScope();
    ~TBusyScope();
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

    // True while a scope lives on the GUI thread.
    static bool Active();
};

} // namespace Vcl
