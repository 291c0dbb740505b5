// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of a window program, read before any window exists.
#include <string>

namespace Vcl {

struct TCommandLine {
    // --port NAME: the port to open at start instead of COM1; a COM name,
    // on Linux a device path, or a network port (a malformed one is refused
    // with the reason). HV5_COMn still maps a COM name.
    std::string Port = "COM1";
    // Set by the program before ReadCommandLine when it keeps a log: it then
    // also takes --log FILE and --documents.
    bool WithLog = false;
    // --log FILE: the log's file instead of temp.log in the working directory.
    std::string Log;
    // --documents: the log in the user's documents folder (HV5/temp.log),
    // as the menu entry starts the program.
    bool Documents = false;
    // --audit FILE: the audit log of the writes to the controller instead of
    // HV5_AUDIT or audit.log in the user's HV5 folder (Audit::DefaultPath).
    std::string Audit;
};

// Reads --help, --version, --port NAME, --audit FILE and, WithLog, --log FILE and
// --documents (not both). Returns -1 when the program is to
// go on with options filled in; otherwise the program's exit code, the
// output written: 0 after the help or the version on stdout, 2 after a
// message on stderr for an unknown option, a missing value, a stray
// argument or a malformed network port (with what is wrong with it). Qt's
// own options (-style, -platform, -session and the like) are passed over,
// left for QApplication. program is the name printed ("hv5panel"), summary
// one line of what it does.
int ReadCommandLine(int argc, const char* const* argv, const char* program, const char* summary,
                    TCommandLine& options);

// Whether Qt finds a window system to open the window on. On Linux: the
// platform named by Qt's -platform option, else by QT_QPA_PLATFORM, else the
// one Qt picks itself (Wayland with WAYLAND_DISPLAY, X11 with DISPLAY or
// -display); xcb needs DISPLAY or -display, wayland needs WAYLAND_DISPLAY,
// any other named platform (offscreen, eglfs, vnc...) is taken as found.
// Elsewhere always true: a Windows session has its desktop.
bool DisplayFound(int argc, const char* const* argv);

// Before QApplication, which aborts the program without a display: -1 when
// DisplayFound, otherwise 2 after one line on stderr that says so and how
// to get one.
int CheckDisplay(int argc, const char* const* argv, const char* program);

} // namespace Vcl
