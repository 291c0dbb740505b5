// SPDX-License-Identifier: GPL-3.0-or-later
// hv5panel, the HV5 control and logging program: one window on COM1 (or the
// port of --port), the temperature log temp.log in the working directory (or
// the file of --log, or the documents folder's HV5/ with --documents).
#include "link/bustrace.h"
#include "link/tmodbus.h"
#include "panel/mainform.h"
#include "vcl/application.h"
#include "vcl/commandline.h"
#include "vcl/stopsignals.h"

#include <QtGlobal>

int main(int argc, char** argv) {
    // Before any window: --help, --version and a bad option end here.
    Vcl::TCommandLine options;
    options.WithLog = true;
    const int exitCode = Vcl::ReadCommandLine(
        argc, argv, "hv5panel",
        "hv5panel: the HV5 temperature controller's control and logging "
        "program (temp.log in the working directory unless --log or --documents)",
        options);
    if (exitCode >= 0)
        return exitCode;
    if (const int noDisplay = Vcl::CheckDisplay(argc, argv, "hv5panel"); noDisplay >= 0)
        return noDisplay;
    Vcl::SetErrorText(CommErrorTextOf);
    // On X11, Qt hands a repaint to the server in shared memory and, before
    // the next one, waits for the server to be done with it: a round trip
    // through Qt's X event thread for each step of the bar, twice a second
    // all through a run, which costs more than sending the few KiB of a
    // step over the socket. A user's own setting stays in force.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    const std::unique_ptr<TBusTrace> trace = TraceFromEnvironment();
    return Vcl::RunApplication(argc, argv, [&options] {
        auto* form = new TMForm(nullptr, options.Port, PanelLogPath(options));
        if (!options.Audit.empty())
            form->AuditLog = Audit::TAuditLog("hv5panel", options.Audit);
        // A logout, a shutdown or kill: the record under way is written
        // whole and the log closed before the program ends.
        Vcl::EndOnStopSignals(form);
        return form;
    });
}
