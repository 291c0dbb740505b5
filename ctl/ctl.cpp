// SPDX-License-Identifier: GPL-3.0-or-later
// RunCtl: the command line parsed, the link set up, the command run, and
// what ended it turned into its message and exit code.
#include "ctl/ctl.h"

#include "ctl/commands.h"
#include "ctl/output.h"
#include "link/bustrace.h"

#include <exception>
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
    return Usage(context.Io, "no command", {});
}

int ReportTransaction(const TContext& context, const ETransaction& failure) {
    const std::string message = TransactionMessage(failure);
    context.Io.Err << "hv5ctl: " << message << '\n';
    if (context.Common.Json)
        context.Json({{"error",
                       {{"message", message},
                        {"transaction", failure.What},
                        {"address", failure.Address},
                        {"status", failure.Status},
                        {"exception", failure.Exception ? json(*failure.Exception) : json()}}}});
    return ExitController;
}

int ReportPort(const TContext& context, const ECommError& error) {
    const std::string& port = context.Common.Port;
    const std::string message = "port " + port + ": " + CommErrorTextEnglish(error);
    context.Io.Err << "hv5ctl: " << message << '\n';
    if (context.Common.Json)
        context.Json({{"error", {{"message", message}, {"port", port}}}});
    return ExitPort;
}

int ReportFile(TCtlIo& io, const EFileError& error) {
    io.Err << "hv5ctl: " << error.Message << '\n';
    return ExitUsage;
}

} // namespace

int RunCtl(const std::vector<std::string>& args, TCtlIo& io) {
    TCommandLine line;
    if (const std::optional<int> ended = ParseCommandLine(args, io, line))
        return *ended;
    std::optional<TParams> loaded;
    try {
        loaded = ParamsToLoad(line);
    } catch (const EFileError& error) {
        return ReportFile(io, error);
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
        return Usage(io, usage.Message, usage.Usage);
    } catch (const EFileError& error) {
        return ReportFile(io, error);
    } catch (const std::exception& error) {
        io.Err << "hv5ctl: " << error.what() << '\n';
        return ExitUsage;
    }
}

} // namespace Ctl
