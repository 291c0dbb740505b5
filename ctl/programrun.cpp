// SPDX-License-Identifier: GPL-3.0-or-later
// program run: each controller's program, checked whole, then followed by
// the watch's loop (programwatch.h); program status: a run's state from its
// file.
#include "ctl/commands.h"
#include "ctl/output.h"
#include "ctl/program/duration.h"
#include "ctl/program/programfile.h"
#include "ctl/program/runstate.h"
#include "ctl/program/timeline.h"
#include "ctl/programwatch.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Ctl {

using nlohmann::json;

namespace {

std::string Celsius(int tenths) {
    return TenthsText(tenths) + " C";
}

inline constexpr const char* RunUsage =
    "program run FILE|--program [ADDR=]FILE... [--interval S] [--log FILE] [--csv FILE] "
    "[--state FILE] [--resume[=auto]]";

} // namespace

// Settles which file belongs to which address, refuses options that cannot work together, then
// lets the watch object take each program and its state before WatchPrograms takes over. A refusal
// is thrown, so it leaves before that loop is entered.
int ProgramRun(const TContext& c, const TProgramOptions& o) {
    const auto files = ProgramFiles(c.Common.Addresses, o.File, o.Programs, RunUsage);
    if (files.size() > 1 && !o.Log.empty() && !HasAddressPlaceholder(o.Log))
        throw EUsage{"program run --log with several controllers wants {address} in FILE, one "
                     "log each",
                     RunUsage};
    if (files.size() > 1 && !o.State.empty() && !HasAddressPlaceholder(o.State))
        throw EUsage{"program run --state with several controllers wants {address} in FILE",
                     RunUsage};
    if (IsStdio(o.Log) || IsStdio(o.State))
        throw EUsage{"--log and --state want files, which a resume reads back", RunUsage};
    if (IsStdio(o.Csv) && c.Common.Json)
        throw EUsage{"--json and --csv - both want stdout: give the file a name, or leave out "
                     "--json",
                     RunUsage};
    // A clock given in Io takes the place of the system's; ProgramStatus falls back in the same
    // way. The ages and written times of a state come from this clock.
    const TWallClock wall =
        c.Io.WallClock ? c.Io.WallClock : [] { return std::chrono::system_clock::now(); };
    // Every file read and checked, and every state taken, before a frame.
    TProgramWatch programs(c, {o.Log, o.State, o.Resume}, wall);
    // Add throws for a faulty file or a state it may not take, which ends the command. It returns
    // false for a run that --resume=auto finds already ended; that run is left out and the others
    // are still added.
    for (const auto& [address, path] : files)
        programs.Add(address, path, RunUsage);
    // The copy keeps the other watch options as given, while interval, log and CSV come from the
    // program's own options and Count is set to 0 whatever it was.
    TWatchOptions watch = o.Watch;
    watch.Interval = o.Interval;
    watch.Count = 0;
    watch.Log = o.Log;
    watch.Csv = o.Csv;
    return WatchPrograms(c, watch, programs);
}

// Finds the state files by the same rules as a run does, reads each, and adds what the program
// file can still tell. It only reads and prints: nothing is sent to a controller and no state is
// changed.
int ProgramStatus(TCtlIo& io, const TCommon& common, const TProgramOptions& o) {
    constexpr const char* Usage = "program status [FILE|--program [ADDR=]FILE...] [--log FILE] "
                                  "[--state FILE]";
    std::vector<std::pair<int, std::string>> states; // address (0: unknown), state file
    try {
        // With --state alone there is no program file to pair with an address, so the path is
        // taken as it stands and 0 marks the address as unknown; both forms of output then leave
        // the address out.
        if (o.File.empty() && o.Programs.empty() && !o.State.empty())
            states.emplace_back(0, o.State);
        else
            for (const auto& [address, file] :
                 ProgramFiles(common.Addresses, o.File, o.Programs, Usage))
                states.emplace_back(address, ProgramStatePath({o.Log, o.State, {}}, file, address));
    } catch (const EUsage& usage) {
        // The qualified name is needed: the local constant Usage hides the function of that name.
        return Ctl::Usage(io, common.Json, usage.Message, usage.Usage);
    }
    const TWallClock wall =
        io.WallClock ? io.WallClock : [] { return std::chrono::system_clock::now(); };
    int code = ExitDone;
    for (const auto& [address, path] : states) {
        const std::optional<TKeptState> kept = ReadKeptState(path);
        // A missing state does not stop the listing. The other states are still shown, and the
        // code of this error is what the command returns in the end.
        if (!kept) {
            code = ReportError(io, common.Json, "no run's state in " + path, ExitUsage,
                               {{"state", path}});
            continue;
        }
        const Program::TRunState& run = kept->Run;
        const std::int64_t age = UnixMs(wall()) - kept->WrittenMs;
        // Segments are numbered from 0 in the state and from 1 for the reader. Times are divided
        // as doubles, so 1500 ms show as 1.5 s. The address, paused, kind and remaining_s are
        // added below only where they are known or apply.
        json status = {
            {"state", path},
            {"file", kept->File},
            {"name", kept->Name},
            {"phase", PhaseWords(run.Phase)},
            {"segment", run.Segment + 1},
            {"elapsed_s", run.ElapsedMs / 1000.0},
            {"counted_s", run.CountedMs / 1000.0},
            {"waited_s", run.WaitedMs / 1000.0},
            {"setpoint_c", run.SetpointTenths ? TenthsJson(*run.SetpointTenths) : json()},
            {"written", kept->Written},
            {"age_s", age / 1000}};
        if (address != 0)
            status["address"] = address;
        if (kept->Paused)
            status["paused"] = true;
        // What the file says of the segment, and the time left by its
        // timeline, while the file is the one the state was kept for.
        std::string kind;
        std::string file = "the file " + kept->File;
        std::optional<long long> remaining;
        std::size_t count = 0;
        std::error_code missing;
        // The form with an error code keeps exists from throwing; a path that cannot be looked up
        // counts as not there.
        if (!kept->File.empty() && std::filesystem::exists(kept->File, missing)) {
            const std::string text = ReadWholeFile(kept->File);
            const Program::TProgramRead read = Program::ReadProgram(text);
            // The hash comes before any use of the program: the segment number and counted time
            // mean something only for the very bytes the run was started with. In a changed file
            // the same number could name another segment.
            if (Program::FileHash(text) != run.FileHash) {
                file += " has changed since";
            } else if (read.Program) {
                count = read.Program->Segments.size();
                const Program::TTimeline t = Program::MakeTimeline(*read.Program, run.StartTenths);
                if (run.Segment < t.Segments.size()) {
                    const Program::TTimelineSegment& at = t.Segments[run.Segment];
                    kind = Program::KindName(at.Kind);
                    // Counted time is used, not elapsed time, because waiting for the oven brings
                    // the end no nearer. With a total of 5,400,000 ms and a segment that starts at
                    // 3,600,000, 600,000 counted leave 1,200,000 ms, 20 minutes.
                    remaining = std::max(0LL, t.TotalMs - at.StartMs - run.CountedMs);
                } else {
                    remaining = 0;
                }
                file.clear();
            }
        } else {
            file += " is not there";
        }
        if (!kind.empty())
            status["kind"] = kind;
        if (remaining)
            status["remaining_s"] = *remaining / 1000.0;
        // Under --json each state is one object on a line of its own, and the text below is
        // skipped.
        if (common.Json) {
            io.Out << status.dump() << '\n' << std::flush;
            continue;
        }
        // The three durations are cut to whole seconds before they become text: 61,999 ms is given
        // as 61,000. The count and the kind appear only if the unchanged program file supplied
        // them.
        io.Out << (address != 0 ? "address " + std::to_string(address) + ": " : std::string())
               << "program " << QuotedText(kept->Name) << " (" << kept->File << "), "
               << PhaseWords(run.Phase) << (kept->Paused ? ", paused from the page" : "") << '\n'
               << "  segment " << run.Segment + 1
               << (count > 0 ? " of " + std::to_string(count) : std::string())
               << (kind.empty() ? "" : " (" + kind + ")") << ", "
               << Program::DurationText(run.ElapsedMs / 1000 * 1000) << " into it, "
               << Program::DurationText(run.CountedMs / 1000 * 1000) << " counted, "
               << Program::DurationText(run.WaitedMs / 1000 * 1000) << " waited for the oven\n";
        if (run.SetpointTenths)
            io.Out << "  set temperature " << Celsius(*run.SetpointTenths) << '\n';
        if (remaining)
            io.Out << "  " << Program::ClockText(*remaining)
                   << " left by the timeline, if the oven keeps up\n";
        if (!file.empty())
            io.Out << "  " << file << '\n';
        io.Out << "  state written " << kept->Written << ", " << AgoText(age) << " ago (" << path
               << ")\n"
               << std::flush;
    }
    return code;
}

} // namespace Ctl
