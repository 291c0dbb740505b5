// SPDX-License-Identifier: GPL-3.0-or-later
// The audit line of every write hv5ctl sends.
#include "ctl/commands.h"
#include "ctl/output.h"

#include <ostream>

namespace Ctl {

bool Audited(const TContext& c, const Audit::TWrite& write) {
    if (c.AuditLog == nullptr)
        return true;
    std::optional<std::chrono::system_clock::time_point> when;
    if (c.Io.WallClock)
        when = c.Io.WallClock();
    TModBus& link = c.Controller.Link;
    if (c.AuditLog->Append(link.Name(), link.Address, write, when))
        return true;
    // The controller has the write already: it is not undone for the
    // line, but nobody is left believing the line is there.
    c.Io.Err << "hv5ctl: warning: " << c.AuditLog->ErrorText() << "; " << write.What << " = "
             << write.New << " was sent to the controller at address " << int{link.Address}
             << " without its audit line\n";
    return false;
}

void AuditedSend(const TContext& c, Audit::TWrite write, const std::function<void()>& send) {
    try {
        send();
    } catch (const ETransaction& failure) {
        write.Taken = false;
        write.Note = TransactionMessage(failure);
        Audited(c, write);
        throw;
    } catch (const ECommError& error) {
        write.Taken = false;
        write.Note = "port error: " + PortErrorText(error);
        Audited(c, write);
        throw;
    }
    write.Taken = true;
    Audited(c, write);
}

} // namespace Ctl
