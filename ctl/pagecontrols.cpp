// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/pagecontrols.h"

#include "ctl/http.h"
#include "ctl/output.h"
#include "ctl/programwatch.h"
#include "ctl/site/tenths.h"
#include "link/registers.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace Ctl {

// Carries out what the page has asked for and reports each outcome back under its ticket. Serve
// takes the waiting requests and passes program actions to Programs; the others become register
// writes on the shared link, each attempt with an audit entry. The station's settings are then
// read again through ReadSettings before the ticket is finished. The port state and the stations
// are held by reference, so Serve works on the watch's current data.
TPageControls::TPageControls(const TContext& c, THttpSite& http, TProgramWatch* programs,
                             std::string programDir, std::deque<TStation>& stations,
                             const bool& portDown, std::function<void(TStation&)> readSettings)
    : Context(c), Http(http), Programs(programs), ProgramDir(std::move(programDir)),
      Stations(stations), PortDown(portDown), ReadSettings(std::move(readSettings)) {}

void TPageControls::Serve() {
    for (const auto& [ticket, control] : Http.TakeControls()) {
        if (control.Program != Site::TProgramAction::None) {
            const Site::TControlResult result =
                Programs
                    ? Programs->Control(control, ProgramDir)
                    : Site::TControlResult{false, "no program folder is given (--program-dir)"};
            if (!result.Done)
                Context.Io.Err << "hv5ctl: the page at " << control.Client
                               << " asked for a program action at address " << control.Address
                               << ": " << result.Message << '\n';
            Http.Finish(ticket, result);
            continue;
        }
        // Stays null if no station has this address. The writes still go out; only the stored set
        // temperature and the reading back are left out.
        TStation* station = nullptr;
        for (TStation& s : Stations)
            if (s.Address == control.Address)
                station = &s;
        TModBus& link = Context.Controller.Link;
        // The link is shared and keeps this address after Serve returns.
        link.Address = static_cast<std::uint8_t>(control.Address);
        std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;
        std::string what;
        if (control.SetpointTenths) {
            // A negative temperature travels as two's complement: -5.0 C is -50 tenths and goes
            // out as 65486. The cast to int16_t after the write turns it back.
            writes.emplace_back(RegSetpoint, static_cast<std::uint16_t>(*control.SetpointTenths));
            what += " set temperature " + TenthsText(*control.SetpointTenths) + " C";
        }
        if (control.Display) {
            writes.emplace_back(RegDisplay, *control.Display ? 1 : 0);
            what += std::string(" display ") + (*control.Display ? "on" : "off");
        }
        if (control.Heating) {
            writes.emplace_back(RegHeating, *control.Heating ? 1 : 0);
            what += std::string(" heating ") + (*control.Heating ? "on" : "off");
        }
        // Starts as done, so a request without any setting succeeds with no write, provided the
        // port is open.
        Site::TControlResult result{true, {}};
        if (PortDown)
            result = {false, "the port " + Context.Common.Port + " is not open"};
        // Each write has its audit line, with the client that asked for it.
        const std::string note = "the page at " + control.Client;
        for (const auto& [reg, value] : writes) {
            // The first failure stops the rest, and a closed port stops them all before any audit
            // entry. Writes already made are not undone.
            if (!result.Done)
                break;
            Audit::TWrite audit = Audit::RegisterWrite(reg, std::nullopt, value);
            // A failure comes either as a status or as an exception. Both end up in result, so
            // that the audit entry and Finish still follow.
            try {
                const int status = link.WriteRegister(reg, value, link.Address);
                if (status != MbOk)
                    result = {false, StatusText(ETransaction{
                                         "write register " + std::to_string(reg), status, false,
                                         control.Address, link.Delay, std::nullopt})};
            } catch (const ECommError& error) {
                result = {false, "port error: " + PortErrorText(error)};
            }
            audit.Taken = result.Done;
            audit.Note = result.Done ? note : note + ": " + result.Message;
            Audited(Context, audit);
            if (result.Done && reg == RegSetpoint && station != nullptr)
                station->SetpointTenths = static_cast<std::int16_t>(value);
        }
        // The line names every setting asked for, including those skipped after a failure.
        Context.Io.Err << "hv5ctl: the page at " << control.Client << " wrote to address "
                       << control.Address << ":" << what << ": "
                       << (result.Done ? "done" : result.Message) << '\n';
        if (station != nullptr && !PortDown) {
            // Starts the round of settings afresh, after a failed write too. ReadSettings must
            // advance StateRead on each call, even when a read fails, or this loop would not end.
            station->StateRead = 0;
            while (station->StateRead < StateRegisters.size())
                ReadSettings(*station);
        }
        // Comes after the reading back, so that the station holds the new settings when the page
        // gets its answer.
        Http.Finish(ticket, result);
    }
}

} // namespace Ctl
