// SPDX-License-Identifier: GPL-3.0-or-later
// RunCtl: the command line parsed, the link set up, the command run, and
// what ended it turned into its message and exit code.
#include "ctl/ctl.h"

#include "ctl/commands.h"
#include "ctl/output.h"
#include "link/bustrace.h"

#include <exception>
#include <iostream>
#include <ostream>

namespace Ctl {

using nlohmann::json;

namespace {

void SetUpLink(TModBus& link, const TCommon& common) {
    link.Address = static_cast<std::uint8_t>(common.Address);
    link.Delay = common.Delay;
    link.WaitMode = common.Fast ? TWaitMode::Fast : TWaitMode::Fixed;
}

int RunCommand(const TContext& context, const TCommandLine& line,
               const std::optional<TParams>& loaded) {
    switch (line.Command) {
    case TCommand::Status:
        return Status(context);
    case TCommand::Set:
        return Set(context, line.Set);
    case TCommand::Params:
        return loaded ? LoadParams(context, *loaded, *line.Params.Load)
                      : ShowParams(context, line.Params.Save);
    case TCommand::Address:
        return ChangeAddress(context, line.Address);
    case TCommand::Restart:
        return Restart(context);
    case TCommand::Scan:
        return Scan(context, line.Scan);
    case TCommand::Watch:
        return Watch(context, line.Watch);
    case TCommand::None:
        break;
    }
    return Usage(context.Io, context.Common.Json, "no command", {});
}

int ReportTransaction(const TContext& context, const ETransaction& failure) {
    return ReportError(context.Io, context.Common.Json, TransactionMessage(failure), ExitController,
                       {{"transaction", failure.What},
                        {"address", failure.Address},
                        {"status", failure.Status},
                        {"exception", failure.Exception ? json(*failure.Exception) : json()}});
}

int ReportPort(const TContext& context, const ECommError& error) {
    const std::string& port = context.Common.Port;
    return ReportError(context.Io, context.Common.Json,
                       "port " + port + ": " + CommErrorTextEnglish(error), ExitPort,
                       {{"port", port}});
}

int ReportFile(TCtlIo& io, bool json, const EFileError& error) {
    return ReportError(io, json, error.Message, ExitUsage);
}

} // namespace

int RunCtl(const std::vector<std::string>& args, TCtlIo& io) {
    TCommandLine line;
    if (const std::optional<int> ended = ParseCommandLine(args, io, line))
        return *ended;
    std::optional<TParams> loaded;
    try {
        loaded = ParamsToLoad(line, io.In ? *io.In : std::cin);
    } catch (const EFileError& error) {
        return ReportFile(io, line.Common.Json, error);
    }

    std::optional<TBusTrace> trace;
    if (line.Common.Trace)
        trace.emplace(stderr);
    TModBus link(DeferOpen);
    SetUpLink(link, line.Common);
    TController controller(link);
    const TContext context{io, line.Common, controller};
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
