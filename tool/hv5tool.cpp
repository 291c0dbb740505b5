// SPDX-License-Identifier: GPL-3.0-or-later
// hv5tool, the HV5 service program: one window on COM1 (or the port of
// --port); when that port cannot be opened, the user picks another or ends
// the program with exit status 1.
#include "link/bustrace.h"
#include "link/tmodbus.h"
#include "tool/main.h"
#include "vcl/application.h"
#include "vcl/commandline.h"
#include "vcl/stopsignals.h"

int main(int argc, char** argv) {
    // Before any window: --help, --version and a bad option end here.
    Vcl::TCommandLine options;
    const int exitCode = Vcl::ReadCommandLine(
        argc, argv, "hv5tool",
        "hv5tool: the HV5 temperature controller's service program (bus address, regulator "
        "parameters, restart)",
        options);
    if (exitCode >= 0)
        return exitCode;
    if (const int noDisplay = Vcl::CheckDisplay(argc, argv, "hv5tool"); noDisplay >= 0)
        return noDisplay;
    Vcl::SetErrorText(CommErrorTextOf);
    const std::unique_ptr<TBusTrace> trace = TraceFromEnvironment();
    return Vcl::RunApplication(argc, argv, [&options] {
        TMainForm* form = OpenToolForm(options.Port, PickToolPort);
        // A logout, a shutdown or kill ends the program without the closing
        // question, a command under way (Ustaw) after its last cell.
        if (form && !options.Audit.empty())
            form->AuditLog = Audit::TAuditLog("hv5tool", options.Audit);
        if (form)
            Vcl::EndOnStopSignals(form);
        return form;
    });
}
