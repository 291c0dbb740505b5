// SPDX-License-Identifier: GPL-3.0-or-later
// address and restart: the controller's bus address (EEPROM cell 32), which
// it takes at its next start.
#include "ctl/commands.h"
#include "ctl/output.h"
#include "link/registers.h"
#include "platform/netcomm.h"
#include "platform/sleep.h"

#include <ostream>

namespace Ctl {

using nlohmann::json;

namespace {

// After a restart the controller may need a moment before it answers.
constexpr int RestartTries = 5;
constexpr std::uint32_t RestartPauseMs = 200;

// The port that reaches the controller at its new address: a Modbus TCP
// port's unit= follows the address (hv5ctl takes unit= here only when it
// names the old address); every other port as it is.
std::string PortAfterRestart(const std::string& port, std::uint8_t address) {
    const std::string mapped = Platform::MappedPortName(port.c_str());
    Platform::TNetAddress net;
    if (!Platform::ParseNetworkPortName(mapped, net) || net.Unit < 0)
        return port;
    return mapped.substr(0, mapped.find('?')) + "?unit=" + std::to_string(address);
}

// Restarts the controller and waits until it answers at its new address;
// throws the last failed reading's ETransaction when it never does.
void RestartAndReach(const TContext& c, std::uint8_t address) {
    TController& ctl = c.Controller;
    AuditedSend(c, Audit::RestartWrite(), [&ctl] { ctl.Restart(); });
    const std::string port = PortAfterRestart(ctl.Link.Name(), address);
    if (port != ctl.Link.Name())
        ctl.Link.ChangePort(port);
    ctl.Link.Address = address;
    for (int attempt = 1;; ++attempt) {
        try {
            ctl.Read(RegTemperature);
            return;
        } catch (ETransaction& failure) {
            if (attempt == RestartTries) {
                failure.What += " after the restart";
                throw;
            }
        }
        Platform::Sleep(RestartPauseMs);
    }
}

} // namespace

int ChangeAddress(const TContext& c, const TAddressOptions& o) {
    TController& ctl = c.Controller;
    const auto address = static_cast<std::uint8_t>(o.NewAddress);
    AuditedSend(c, Audit::AddressWrite(std::nullopt, address),
                [&] { ctl.WriteCell(EeBusAddress, address); });
    const std::uint8_t stored = ctl.ReadCell(EeBusAddress);
    if (stored != address)
        return ReportError(c.Io, c.Common.Json,
                           "the bus address cell reads back " + std::to_string(stored) +
                               " after writing " + std::to_string(address),
                           ExitController, {{"address", address}, {"read_back", stored}});
    bool answers = false;
    if (o.Restart) {
        RestartAndReach(c, address);
        answers = true;
    }
    if (c.Common.Json) {
        json result = {{"address", address}, {"restarted", o.Restart}};
        if (o.Restart)
            result["answers"] = answers;
        c.Json(result);
    } else if (o.Restart) {
        c.Line("stored address " + std::to_string(address) + ", restarted, answers at " +
               std::to_string(address));
    } else {
        c.Line("stored address " + std::to_string(address) +
               "; the controller answers at it after a restart (hv5ctl restart)");
    }
    return ExitDone;
}

int Restart(const TContext& c) {
    AuditedSend(c, Audit::RestartWrite(), [&c] { c.Controller.Restart(); });
    if (c.Common.Json)
        c.Json({{"restarted", true}});
    else
        c.Line("restarted");
    return ExitDone;
}

} // namespace Ctl
