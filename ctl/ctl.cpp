// SPDX-License-Identifier: GPL-3.0-or-later
// RunCtl: the command line parsed, the link set up, the command run, and
// what ended it turned into its message and exit code.
#include "ctl/ctl.h"

#include "ctl/commands.h"
#include "ctl/output.h"
#include "ctl/service.h"
#include "link/bustrace.h"
#include "platform/netcomm.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <ostream>

namespace Ctl {

using nlohmann::json;

namespace {

// Failures travel as exceptions, and where one is caught decides how much of the run it ends. In a
// list of addresses an ETransaction costs only the controller it came from; with a single address
// it unwinds to RunCtl, as port, file and usage errors do in both cases. The link's Address is the
// state shared on the way: it starts as the first address, the loop over the list moves it, and
// the controller's register accesses use it.
void SetUpLink(TModBus& link, const TCommon& common) {
    link.Address = static_cast<std::uint8_t>(common.Address);
    link.Delay = common.Delay;
    link.WaitMode = common.Fast ? TWaitMode::Fast : TWaitMode::Fixed;
}

// A network port's name is checked before anything is opened: a malformed
// one is bad usage with the parser's reason, and so is a Modbus TCP unit
// that cannot stand for what the command asks of it. Throws EUsage.
void CheckNetworkPort(const TCommandLine& line) {
    const std::string& port = line.Common.Port;
    const std::string mapped = Platform::MappedPortName(port.c_str());
    if (!Platform::IsNetworkPortName(mapped))
        return;
    const std::string name = mapped == port ? port : port + " (" + mapped + ")";
    Platform::TNetAddress address;
    const Platform::TNetNameFault fault = Platform::CheckNetworkPortName(mapped, address);
    if (fault != Platform::TNetNameFault::None)
        throw EUsage{"port " + name + ": " + Platform::NetNameFaultText(fault), ""};
    if (address.Unit < 0)
        return;
    const std::string unit = "?unit=" + std::to_string(address.Unit);
    const std::string instead =
        "; without ?unit= the unit is the bus address, and the gateway finds each controller";
    if (line.Common.Addresses.size() > 1)
        throw EUsage{"port " + name + ": " + unit +
                         " sends every request to that one unit, so a list of addresses "
                         "would read one controller as many" +
                         instead,
                     ""};
    if (line.Command == TCommand::Scan)
        throw EUsage{"port " + name + ": " + unit +
                         " sends every request to that one unit, so a scan would find it at "
                         "every address" +
                         instead,
                     ScanUsage};
    // After the restart the controller answers at its new address: the unit
    // follows it when it was the old one; another unit is the gateway's own
    // mapping, which cannot be known here.
    if (line.Command == TCommand::Address && line.Address.Restart &&
        address.Unit != line.Common.Address)
        throw EUsage{"port " + name +
                         ": address --restart checks the controller at its new "
                         "address, and " +
                         unit + " (not the bus address " + std::to_string(line.Common.Address) +
                         ") leaves no way to reach it there" + instead,
                     "address NEW [--restart]"};
}

// Without an exception code the field is JSON null, so the object has the same keys for every
// failure.
int ReportTransaction(const TContext& context, const ETransaction& failure) {
    return ReportError(context.Io, context.Common.Json, TransactionMessage(failure), ExitController,
                       {{"transaction", failure.What},
                        {"address", failure.Address},
                        {"status", failure.Status},
                        {"exception", failure.Exception ? json(*failure.Exception) : json()}});
}

// Runs the command at each address of -a in turn, the link moved to it. A
// controller that fails is reported and the others go on; the exit code is
// the worst of them. A port error, a file or usage error, or a signal ends
// the whole run.
int ForEachAddress(const TContext& context, const std::function<int(std::size_t)>& run) {
    const std::vector<int>& addresses = context.Common.Addresses;
    // A single address gets no heading line, and its ETransaction is left to RunCtl, which reports
    // it through the same function.
    if (addresses.size() == 1)
        return run(0);
    int worst = ExitDone;
    for (std::size_t n = 0; n < addresses.size(); ++n) {
        context.Controller.Link.Address = static_cast<std::uint8_t>(addresses[n]);
        if (!context.Common.Json)
            context.Line("[address " + std::to_string(addresses[n]) + "]");
        int code = ExitDone;
        try {
            code = run(n);
        } catch (const ETransaction& failure) {
            code = ReportTransaction(context, failure);
        }
        // A code from ExitSignalBase up means a signal ended the command, so the remaining
        // addresses are not started.
        if (code >= ExitSignalBase)
            return code;
        // Relies on the exit codes rising with severity; a later success cannot hide an earlier
        // failure.
        worst = std::max(worst, code);
    }
    return worst;
}

int RunCommand(const TContext& context, const TCommandLine& line,
               const std::vector<TParamsLoad>& loads) {
    const auto& save = line.Params.Save;
    switch (line.Command) {
    case TCommand::Status:
        return ForEachAddress(context, [&](std::size_t) { return Status(context); });
    case TCommand::Set:
        return Set(context, line.Set);
    case TCommand::Params:
        return ForEachAddress(context, [&](std::size_t n) {
            if (!loads.empty())
                return LoadParams(context, loads[n].Params, loads[n].Path);
            const int address = context.Common.Addresses[n];
            return ShowParams(context, save ? std::optional(ForAddress(*save, address)) : save);
        });
    case TCommand::Address:
        return ChangeAddress(context, line.Address);
    case TCommand::Restart:
        return Restart(context);
    case TCommand::Scan:
        return Scan(context, line.Scan);
    case TCommand::Watch:
        return Watch(context, line.Watch);
    case TCommand::Program:
        if (line.Program.Action == TProgramAction::Run)
            return ProgramRun(context, line.Program);
        break;
    case TCommand::None:
        break;
    }
    return Usage(context.Io, context.Common.Json, "no command", {});
}

int ReportPort(const TContext& context, const ECommError& error) {
    const std::string& port = context.Common.Port;
    return ReportError(context.Io, context.Common.Json,
                       "port " + port + ": " + PortErrorText(error), ExitPort, {{"port", port}});
}

int ReportFile(TCtlIo& io, bool json, const EFileError& error) {
    return ReportError(io, json, error.Message, ExitUsage);
}

} // namespace

int RunCtl(const std::vector<std::string>& args, TCtlIo& io) {
    if (!args.empty() && args[0] == "service")
        return RunServiceCommand(args, io);
    TCommandLine line;
    if (const std::optional<int> ended = ParseCommandLine(args, io, line))
        return *ended;
    try {
        CheckNetworkPort(line);
    } catch (const EUsage& usage) {
        return Usage(io, line.Common.Json, usage.Message, usage.Usage);
    }
    std::vector<TParamsLoad> loaded;
    try {
        // A program file is checked without a port: nothing is sent for it.
        if (line.Command == TCommand::Program && line.Program.Action == TProgramAction::Check)
            return ProgramCheck(io, line.Common, line.Program);
        // A run's state is read from its file alone.
        if (line.Command == TCommand::Program && line.Program.Action == TProgramAction::Status)
            return ProgramStatus(io, line.Common, line.Program);
        loaded = ParamsToLoad(line, io);
    } catch (const EFileError& error) {
        return ReportFile(io, line.Common.Json, error);
    }

    std::optional<TBusTrace> trace;
    if (line.Common.Trace)
        trace.emplace(stderr);
    TModBus link(DeferOpen);
    SetUpLink(link, line.Common);
    TController controller(link);
    Audit::TAuditLog audit("hv5ctl", line.Common.Audit);
    const TContext context{io, line.Common, controller, &audit};
    try {
        link.ChangePort(line.Common.Port);
        return RunCommand(context, line, loaded);
    } catch (const ETransaction& failure) {
        return ReportTransaction(context, failure);
    } catch (const ECommError& error) {
        return ReportPort(context, error);
    } catch (const EUsage& usage) {
        return Usage(io, context.Common.Json, usage.Message, usage.Usage);
    } catch (const EFileError& error) {
        return ReportFile(io, context.Common.Json, error);
    } catch (const std::exception& error) {
        return ReportError(io, context.Common.Json, error.what(), ExitUsage);
    }
}

} // namespace Ctl
