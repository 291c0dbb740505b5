// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of a window program on a stop signal: SIGTERM (kill, a shutdown),
// SIGHUP (a logout, the terminal gone) and SIGINT (Ctrl+C in the program's
// terminal). Nobody is left to answer a box then, so the program ends
// without asking, but only once the command under way has finished, so that
// no transaction and no record is cut in half.
class QWidget;

namespace Vcl {

// Watches for the stop signals from now on; the signal handler only writes a
// byte to a pipe that the event loop watches. When one comes:
// - StopRequested() becomes true, and every box (ShowMessageBox, the
//   exception box included) is passed over instead of shown: its caption and
//   text go to standard error, and it answers as Escape would (IdOk, IdNo).
//   A modal dialog open at that moment is rejected.
// - Once no command runs (TBusyScope) and no modal dialog is open, window is
//   closed. Its close handler is to check StopRequested() and accept without
//   the closing question; the event loop then ends with the last window.
// A command under way ends first, with all its transactions; the box it
// shows at its end is passed over. Call on the GUI thread after window
// exists; a second call moves the watch to another window. Once window is
// destroyed, StopRequested() is false again. POSIX only: Windows delivers no
// such signals to a window program, and there it does nothing.
void EndOnStopSignals(QWidget* window);

// True from a stop signal until the watched window is destroyed.
bool StopRequested();

} // namespace Vcl
