// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/programwatch.h"

#include "ctl/interrupt.h"
#include "ctl/output.h"
#include "ctl/program/duration.h"
#include "ctl/program/timeline.h"
#include "ctl/stopsignal.h"
#include "link/exceptionreply.h"
#include "link/registers.h"
#include "platform/replacefile.h"
#include "platform/sleep.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace Ctl {

using nlohmann::json;

namespace {

// The state is replaced after every event and write at once, and after a
// reading that moved a clock of the run (a hold's counted time, a wait's
// time) at most this often: a power cut costs a hold no more than the time
// since the last reading, and the disk no more than a write a second.
constexpr std::uint64_t StateEveryMs = 1000;

std::string Celsius(int tenths) {
    return TenthsText(tenths) + " C";
}

// The names are picked by the event kind's numeric value, with no check of the range, so they must
// stand in the order of TEventKind, and a new kind needs its name at the same place. They are the
// "event" values of the JSON lines that Tell writes.
const char* EventName(Program::TEventKind kind) {
    constexpr const char* Names[] = {"started",      "resumed",    "segment",      "soak_paused",
                                     "soak_goes_on", "ramp_waits", "ramp_goes_on", "wait_over",
                                     "timed_out",    "failed",     "silent",       "answers",
                                     "lost",         "finished"};
    return Names[static_cast<std::size_t>(kind)];
}

bool Ended(Program::TRunPhase phase) {
    return phase == Program::TRunPhase::Finished || phase == Program::TRunPhase::Failed;
}

// A file's name as the page may give it: a name alone, of a .toml file.
bool PlainProgramName(const std::string& name) {
    constexpr std::string_view Suffix = ".toml";
    // At least one character must stand before the suffix, and a leading dot is refused.
    // "bake.toml" passes; ".toml", ".bake.toml" and "bake.TOML" do not. With separators and colons
    // refused below, "../bake.toml" fails too, so Control can join the name to its folder as a
    // single component.
    if (name.size() <= Suffix.size() || name.front() == '.' ||
        name.compare(name.size() - Suffix.size(), Suffix.size(), Suffix) != 0)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

} // namespace

std::string ProgramStatePath(const TProgramSettings& s, const std::string& program, int address) {
    namespace fs = std::filesystem;
    // A given state path goes first. Otherwise the state lies in the log's folder, or in the
    // current one when there is no log, under the program's stem and address: bake.toml at address
    // 5 with the log logs/run.jsonl gives logs/bake-5.state. The program's own folder plays no
    // part, so files of one name in two folders share a state path at the same address.
    if (!s.State.empty())
        return ForAddress(s.State, address);
    const fs::path folder =
        s.Log.empty() ? fs::path() : fs::path(ForAddress(s.Log, address)).parent_path();
    const std::string name =
        fs::path(program).stem().string() + "-" + std::to_string(address) + ".state";
    return (folder / name).string();
}

// Tells two cases apart: no file gives nothing, while a file that StateFromJson refuses throws, so
// that a damaged state is not taken for a new start. The text is read twice, first for the run
// itself and then for the keys that SaveState adds around it.
std::optional<TKeptState> ReadKeptState(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    const std::string text = ReadWholeFile(path);
    std::string why;
    std::optional<Program::TRunState> run = Program::StateFromJson(text, why);
    if (!run)
        throw EFileError{path + " is not a program run's state (" + why +
                         "): remove it to start anew"};
    TKeptState kept{*run, {}, {}, {}, 0, false};
    const json extra = json::parse(text, nullptr, false);
    // These keys are not needed to go on, so a missing one gets a default. Without written_ms the
    // time is 0, and the state's age then counts from 1970.
    kept.File = extra.value("file", "");
    kept.Name = extra.value("name", "");
    kept.Written = extra.value("written", "");
    kept.WrittenMs = extra.value("written_ms", std::int64_t{0});
    kept.Paused = extra.value("paused", false);
    return kept;
}

const char* PhaseWords(Program::TRunPhase phase) {
    switch (phase) {
    case Program::TRunPhase::Starting:
        return "starting";
    case Program::TRunPhase::Running:
        return "running";
    case Program::TRunPhase::Finished:
        return "finished";
    case Program::TRunPhase::Failed:
        return "failed";
    }
    return "?";
}

// A clock set back since the state was written would give a negative age; it reads as zero. The
// rest is cut to whole seconds, 61,999 ms to 61,000.
std::string AgoText(std::int64_t ms) {
    return Program::DurationText(std::max<std::int64_t>(ms, 0) / 1000 * 1000);
}

std::int64_t UnixMs(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// Sorts the arguments into files with an address and files without one, then allows just one kind.
// A single plain file is repeated for each address of -a; files with addresses stand for
// themselves and leave that list unused.
std::vector<std::pair<int, std::string>> ProgramFiles(const std::vector<int>& addresses,
                                                      const std::string& file,
                                                      const std::vector<std::string>& programs,
                                                      const char* usage) {
    std::vector<std::pair<int, std::string>> files;
    std::vector<std::string> single;
    if (!file.empty())
        single.push_back(file);
    for (const std::string& given : programs) {
        // The first equals sign splits, so "5=a=b.toml" is the file a=b.toml for address 5. A
        // plain file whose name holds such a sign has to be given with its address.
        const std::size_t equals = given.find('=');
        if (equals == std::string::npos) {
            single.push_back(given);
            continue;
        }
        int address = 0;
        const std::string number = given.substr(0, equals);
        std::size_t used = 0;
        try {
            address = std::stoi(number, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // stoi stops at the first character that is no digit, so the length it used must match the
        // whole text: "5x" uses 1 of 2 and is refused. Where it throws, used is 0 and the empty or
        // unreadable number fails here as well.
        if (used != number.size() || number.empty() || address < 1 || address > 255)
            throw EUsage{"--program " + given + ": ADDR wants a bus address from 1 to 255", usage};
        // Numbers are compared, not texts, so "5" and "05" name the same address twice.
        for (const auto& [seen, file] : files)
            if (seen == address)
                throw EUsage{"--program names address " + number + " twice", usage};
        files.emplace_back(address, given.substr(equals + 1));
    }
    if (!files.empty() && !single.empty())
        throw EUsage{"give each controller its program (--program ADDR=FILE), or one FILE for "
                     "every address of -a, not both",
                     usage};
    if (single.size() > 1)
        throw EUsage{"one FILE for every address of -a; for a program each: --program ADDR=FILE",
                     usage};
    if (files.empty() && single.empty())
        throw EUsage{"a program file is needed: FILE, or --program ADDR=FILE", usage};
    if (files.empty())
        for (const int address : addresses)
            files.emplace_back(address, single.front());
    return files;
}

TProgramWatch::TProgramWatch(const TContext& c, TProgramSettings settings, TWallClock wall)
    : Context(c), Settings(std::move(settings)), Wall(std::move(wall)) {}

TProgramWatch::~TProgramWatch() = default;

// The run is built whole in a local value, and whatever can be refused throws before RunList is
// touched. Control relies on this: a program that fails to start from the page leaves the other
// runs as they were. False means that there is nothing to run.
bool TProgramWatch::Add(int address, const std::string& path, const char* usage) {
    TRun fresh;
    fresh.Address = address;
    fresh.Path = path;
    fresh.Text = ReadWholeFile(path);
    Program::TProgramRead read = Program::ReadProgram(fresh.Text);
    if (!read.Program) {
        // Every fault in words, then the one line that ends the command.
        for (const Program::TFault& fault : read.Faults)
            Context.Io.Err << Program::FaultText(path, fault) << '\n';
        throw EFileError{std::to_string(read.Faults.size()) +
                         (read.Faults.size() == 1 ? " fault in " : " faults in ") + path +
                         "; nothing was sent"};
    }
    fresh.Program = std::move(*read.Program);
    fresh.StatePath = ProgramStatePath(Settings, path, address);
    // Two runs with one state path would replace each other's state. The same address is let
    // through, because the new run takes the place of the old one there.
    for (const TRun& other : RunList)
        if (other.Address != address && other.StatePath == fresh.StatePath)
            throw EUsage{"two controllers would keep their state in " + fresh.StatePath +
                             ": --state with {address}",
                         usage};
    TakeState(fresh, usage);
    if (fresh.Done)
        return false;
    // An ended run at the address gives its place to the new one.
    TRun* run = Find(address);
    if (run == nullptr)
        run = &RunList.emplace_back();
    // The station belongs to the address and may have been attached long before, while the fresh
    // run has none. It is saved across the assignment, which would otherwise clear it.
    TStation* const station = run->Station;
    *run = std::move(fresh);
    run->Station = station;
    return true;
}

// Chooses between a new runner, a resumed one, none at all and a refusal. Without --resume, a
// state under way is refused and anything else starts anew. With auto, no state starts anew, an
// ended one leaves nothing to do, and one under way goes on if it is recent enough. A plain
// --resume accepts only a state under way.
void TProgramWatch::TakeState(TRun& r, const char* usage) {
    const std::optional<TKeptState> kept = ReadKeptState(r.StatePath);
    const Program::TProgram& program = r.Program;
    const std::string hash = Program::FileHash(r.Text);
    const bool underWay = kept && !Ended(kept->Run.Phase);
    const std::string where = kept ? "segment " + std::to_string(kept->Run.Segment + 1) + " of " +
                                         std::to_string(program.Segments.size())
                                   : std::string();
    const std::int64_t age = kept ? UnixMs(Wall()) - kept->WrittenMs : 0;
    // The run at hand is not in RunList yet, so Several alone would miss it. A list that already
    // holds another run is enough to name the address.
    const std::string who =
        Several() || !RunList.empty() ? "address " + std::to_string(r.Address) + ": " : "";
    if (Settings.Resume.empty()) {
        if (underWay)
            throw EUsage{"a run of " + r.Path + " is under way in " + r.StatePath + " (" + where +
                             ", left " + AgoText(age) +
                             " ago): --resume goes on with it; remove the file to start anew",
                         usage};
        r.Runner.emplace(program, hash);
        return;
    }
    if (!underWay && Settings.Resume == "auto") {
        if (kept)
            Context.Io.Err << "hv5ctl: " << who << "the run of " << r.Path << " in " << r.StatePath
                           << " has " << PhaseWords(kept->Run.Phase)
                           << (kept->Written.empty() ? "" : " (" + kept->Written + ")")
                           << "; nothing to do (remove the file to run it again)\n";
        if (kept) {
            // The run gets no Runner here. Done makes Add return false before the run reaches the
            // list, so the methods that use the Runner never meet it.
            r.Done = true;
            return;
        }
        r.Runner.emplace(program, hash);
        return;
    }
    if (!kept)
        throw EUsage{"--resume: there is no state " + r.StatePath +
                         " to go on from (a new run starts without --resume)",
                     usage};
    if (!underWay)
        throw EUsage{"--resume: the run in " + r.StatePath + " has " + PhaseWords(kept->Run.Phase) +
                         "; a new run starts without --resume",
                     usage};
    // The segment number and counted time refer to these exact bytes. The hash covers the whole
    // file, so even a changed comment in it stops the resume.
    if (kept->Run.FileHash != hash)
        throw EUsage{r.Path + " has changed since its run's state " + r.StatePath +
                         " was written: a changed program cannot go on where the old one was; "
                         "put the old file back, or remove the state to start anew",
                     usage};
    // Only auto has this limit; a plain --resume goes on after any length of time. With a limit of
    // 600,000 ms, an age of 600,000 still passes and 600,001 does not.
    if (Settings.Resume == "auto" && age > program.ResumeWithinMs)
        throw EUsage{"the run of " + r.Path + " was left " + AgoText(age) +
                         " ago, longer than its resume_within " +
                         Program::DurationText(program.ResumeWithinMs) +
                         ": the load may be spoiled, so it waits for a person's --resume",
                     usage};
    Context.Io.Err << "hv5ctl: " << who << "going on with " << r.Path << " in " << where
                   << "; the oven was left for " << AgoText(age)
                   << (kept->Written.empty() ? "" : " (since " + kept->Written + ")") << '\n';
    if (kept->Paused)
        Context.Io.Err << "hv5ctl: " << who << "the run was paused from the page when it was "
                       << "left, and goes on now\n";
    // The runner gets the kept state in place of a bare hash. The kept pause is not copied into
    // the run, so a paused run starts moving again with the resume.
    r.Runner.emplace(program, kept->Run);
}

std::vector<int> TProgramWatch::Addresses() const {
    std::vector<int> addresses;
    for (const TRun& r : RunList)
        addresses.push_back(r.Address);
    return addresses;
}

// Add keeps at most one run to an address, so the first match is the only one. Ended runs are
// found too; callers that want a live run have to test Done themselves.
TProgramWatch::TRun* TProgramWatch::Find(int address) {
    for (TRun& r : RunList)
        if (r.Address == address)
            return &r;
    return nullptr;
}

const TProgramWatch::TRun* TProgramWatch::Find(int address) const {
    for (const TRun& r : RunList)
        if (r.Address == address)
            return &r;
    return nullptr;
}

// Stations count as well as runs: a watched controller without a program is reason enough for
// messages to name the address.
bool TProgramWatch::Several() const {
    return RunList.size() > 1 || Stations.size() > 1;
}

std::string TProgramWatch::Who(const TRun& r) const {
    return Several() ? "address " + std::to_string(r.Address) + ": " : std::string();
}

// The pointer is kept, both in the list and in the run, so the station must outlive this object's
// use of it. The list also tells Control which addresses are watched, for programs started later.
void TProgramWatch::Attach(TStation& station) {
    Stations.push_back(&station);
    for (TRun& r : RunList)
        if (r.Address == station.Address)
            r.Station = &station;
}

// The publishers and the port flag are kept by address and must outlive the runs. Until this call
// Publish returns at once, so each run's first picture is sent from here.
void TProgramWatch::Connect(const std::vector<std::unique_ptr<TPublisher>>& publishers,
                            bool& portDown, bool csvToStdout) {
    Publishers = &publishers;
    PortDown = &portDown;
    CsvToStdout = csvToStdout;
    for (const TRun& r : RunList)
        Publish(r);
}

// The earliest time at which ServeDue has work, or nothing. A write asked earlier gives a time in
// the past, so it is due at once. After a failed write WriteNow is down and the write is left out;
// otherwise a controller that does not answer would be due again without end.
std::optional<std::uint64_t> TProgramWatch::NextDueMs() const {
    std::optional<std::uint64_t> due;
    const auto take = [&due](std::uint64_t at) { due = due ? std::min(*due, at) : at; };
    for (const TRun& r : RunList) {
        if (r.Done || r.Paused)
            continue;
        if (r.NextTickMs)
            take(*r.NextTickMs);
        if (r.WriteNow && (r.PendingSetpoint || r.PendingHeating))
            take(r.AskedMs);
    }
    return due;
}

void TProgramWatch::ServeDue() {
    // What has come due, the earliest first, one transaction at a time: a
    // write whose time has come goes before any reading, even one that is
    // overdue (a reading late by a transaction costs nothing; a write late
    // is a ramp off its line).
    for (;;) {
        // The clock is read anew on each turn because the transaction before took time, and
        // another run may have come due meanwhile. Every turn moves on: a tick sets its next time
        // afresh, and a write either clears what was pending or lowers WriteNow.
        const std::uint64_t now = Platform::MonotonicMs();
        TRun* next = nullptr;
        std::uint64_t due = UINT64_MAX;
        bool tick = false;
        for (TRun& r : RunList) {
            if (r.Done || r.Paused)
                continue;
            if (r.NextTickMs && *r.NextTickMs <= now && *r.NextTickMs < due) {
                next = &r;
                due = *r.NextTickMs;
                tick = true;
            }
            if (r.WriteNow && (r.PendingSetpoint || r.PendingHeating) && r.AskedMs <= now &&
                r.AskedMs < due) {
                next = &r;
                due = r.AskedMs;
                tick = false;
            }
        }
        // The signal is looked at between transactions, so no further one starts from here after
        // it; what on_stop asks for is sent by StopRun.
        if (next == nullptr || Interrupted)
            return;
        if (tick)
            Tick(*next, next->Reading);
        else
            WritePending(*next);
    }
}

// An empty value means that the controller gave no reading. It is still passed on to Tick, so that
// the runner learns of the silence, but Tick writes nothing without a reading. A paused run keeps
// its latest reading up to date without moving its clock.
void TProgramWatch::Reading(TStation& station, std::optional<int> tenths) {
    TRun* r = Find(station.Address);
    if (r == nullptr || r->Done)
        return;
    r->Reading = tenths;
    // After SIGINT/SIGTERM the round's readings are still recorded, but the
    // runs send nothing more until their on_stop.
    if (r->Paused || Interrupted)
        return;
    Tick(*r, tenths);
}

bool TProgramWatch::Runs(int address) const {
    const TRun* r = Find(address);
    return r != nullptr && !r->Done;
}

bool TProgramWatch::AllEnded() const {
    // An empty list counts as ended, which is the case when --resume=auto found each run finished
    // already.
    return std::all_of(RunList.begin(), RunList.end(), [](const TRun& r) { return r.Done; });
}

std::optional<TProgramWatch::TRecordPart> TProgramWatch::RecordPart(int address) const {
    const TRun* r = Find(address);
    if (r == nullptr || !r->Runner)
        return std::nullopt;
    const std::size_t count = r->Program.Segments.size();
    TRecordPart part;
    part.SetpointTenths = r->Written;
    // The state's segment can stand past the last one once the program is over: with 4 segments
    // and state 4, the smaller of 5 and 4 keeps the record at 4. Only a program without segments
    // gives 0, and then the kind stays empty.
    part.Segment = std::min(r->Runner->State().Segment + 1, count);
    part.Kind =
        part.Segment > 0 ? Program::KindName(r->Program.Segments[part.Segment - 1].Kind) : "";
    return part;
}

std::optional<double> TProgramWatch::RampRate(int address) const {
    const TRun* r = Find(address);
    if (r == nullptr || r->Done || !r->Runner || r->Paused)
        return std::nullopt;
    const Program::TTimeline& t = r->Runner->Timeline();
    const std::size_t n = r->Runner->State().Segment;
    if (n >= t.Segments.size() || t.Segments[n].Kind != Program::TSegmentKind::Ramp)
        return std::nullopt;
    const Program::TTimelineSegment& ramp = t.Segments[n];
    const long long length = ramp.EndMs - ramp.StartMs;
    if (length <= 0)
        return 0.0;
    // Degrees per minute, negative for a falling ramp: from 200 to 1200 tenths in 3,600,000 ms is
    // 100 C in 60 minutes, about 1.67. A ramp of no length gives 0 above, while nothing at all
    // means that no ramp is under way.
    return (ramp.ToTenths - ramp.FromTenths) / 10.0 / (static_cast<double>(length) / 60000.0);
}

std::optional<bool> TProgramWatch::Heating(int address) const {
    const TRun* r = Find(address);
    return r == nullptr ? std::nullopt : r->HeatingWritten;
}

// One step of a run, from a new reading or from the clock. The runner decides, its events are
// told, its wishes become pending writes, and then come the write, the audit, the end, the saved
// state and the published picture. The order matters: the audit and the state have to reflect what
// the write achieved, and the next due time is set last.
void TProgramWatch::Tick(TRun& r, std::optional<int> reading) {
    Program::TProgramRunner& runner = *r.Runner;
    const std::size_t segmentBefore = runner.State().Segment;
    // A tick on the clock, or a reading that came after the clock's due time:
    // what it writes is measured from that time.
    if (r.NextTickMs && *r.NextTickMs <= Platform::MonotonicMs() && !r.DueMs)
        r.DueMs = r.NextTickMs;
    const std::uint64_t tickMs = Platform::MonotonicMs();
    const bool waitedBefore = runner.WaitsForOven();
    const Program::TTick tick = runner.Tick(static_cast<long long>(tickMs), reading);
    const std::string time = IsoLocalTime(Wall());
    for (const Program::TRunEvent& event : tick.Events)
        Tell(r, time, event);
    // A newer wish replaces one not yet written, so after a failed write the controller gets the
    // current set temperature and not a queue of old ones.
    if (tick.Heating)
        r.PendingHeating = tick.Heating;
    if (tick.SetpointTenths)
        r.PendingSetpoint = tick.SetpointTenths;
    if (tick.Heating || tick.SetpointTenths)
        r.AskedMs = tickMs;
    // With a reading at hand the controller is taken to answer, so writing is allowed again after
    // a failure. Just one write goes out here; a heating switch still pending is left to ServeDue,
    // which can serve other runs in between.
    if (reading) {
        r.WriteNow = true;
        WritePending(r);
    }
    // The audit trail has a line for each segment's start and each resume,
    // once its first write is done, not for every tenth of a ramp.
    for (const Program::TRunEvent& event : tick.Events)
        if (event.Kind == Program::TEventKind::SegmentStarted ||
            event.Kind == Program::TEventKind::Resumed)
            SegmentStarted(r, event);
    const bool changed = !tick.Events.empty() || tick.Heating || tick.SetpointTenths ||
                         runner.State().Segment != segmentBefore;
    if (runner.Ended()) {
        // The end's writes go out before the run leaves the loop.
        while (r.WriteNow && (r.PendingSetpoint || r.PendingHeating))
            WritePending(r);
        // From here on the loop skips this run, which is why the end's writes had to go first.
        // That loop cannot hang: each turn clears one pending write or, on failure, lowers
        // WriteNow, and a write that failed is not tried again after this.
        r.Done = true;
        if (runner.State().Phase == Program::TRunPhase::Failed)
            ExitCode = std::max(ExitCode, ExitController);
    }
    // With the set temperature written or none asked, no lateness is left to measure. If it is
    // still pending, the first due time stays, and a later success is measured from there.
    if (!r.PendingSetpoint)
        r.DueMs.reset();
    SaveState(r, changed || r.Done);
    if (changed || r.Done || waitedBefore != runner.WaitsForOven())
        Publish(r);
    r.NextTickMs.reset();
    // While the controller is silent nothing is due by time: the readings
    // find it again.
    if (const std::optional<long long> in = runner.NextDueMs(); in && r.Reading && !r.Done)
        r.NextTickMs = tickMs + static_cast<std::uint64_t>(std::max(*in, 0LL));
}

// Sends one register write and turns both kinds of failure into false: a port error, which also
// raises the shared port flag, and a bad or refusing reply from the controller. The caller keeps
// its pending value on false and so can try again. The link is shared by all runs, so its address
// is set anew each time.
bool TProgramWatch::WriteRegister(TRun& r, std::uint16_t reg, std::uint16_t value,
                                  const char* what) {
    TModBus& link = Context.Controller.Link;
    link.Address = static_cast<std::uint8_t>(r.Address);
    int status = MbShortReply;
    ++Sent;
    try {
        status = link.WriteRegister(reg, value, link.Address);
    } catch (const ECommError& error) {
        Context.Io.Err << "hv5ctl: " << Who(r) << "port " << Context.Common.Port << ": "
                       << PortErrorText(error) << "; the " << what << " is written again\n";
        if (PortDown)
            *PortDown = true;
        return false;
    }
    if (status == MbOk)
        return true;
    const ETransaction failure{std::string("write register ") + std::to_string(reg) + " (" +
                                   RegisterName(reg) + ")",
                               status,
                               false,
                               r.Address,
                               link.Delay,
                               TakeExceptionReply(link)};
    Context.Io.Err << "hv5ctl: " << TransactionMessage(failure) << "; written again after the "
                   << "next reading\n";
    return false;
}

void TProgramWatch::WritePending(TRun& r) {
    // One transaction: the loop serves what fell due meanwhile before the
    // next. The set temperature before the heating is switched on: the
    // controller never heats towards the value it held before the program.
    if (r.PendingSetpoint) {
        // A negative set temperature travels as its 16-bit two's complement: -50 tenths go out as
        // 65486. On failure WriteNow goes down, and the value waits for the next reading instead
        // of being repeated at once.
        if (!WriteRegister(r, RegSetpoint, static_cast<std::uint16_t>(*r.PendingSetpoint),
                           "set temperature")) {
            r.WriteNow = false;
            return;
        }
        // Written changes only after the controller took the value, so the record, the page and
        // the stop message show what was written and not what was merely asked. The station gets
        // the same value.
        r.Written = r.PendingSetpoint;
        if (r.Station != nullptr)
            r.Station->SetpointTenths = r.Written;
        r.PendingSetpoint.reset();
        // Only writes that the clock asked for have a due time. One due at 10,000 ms and done at
        // 10,040 counts as 40 ms late; clearing the time keeps it from being counted twice.
        if (r.DueMs) {
            ++DueWrites;
            LatestMs = std::max(LatestMs, Platform::MonotonicMs() - *r.DueMs);
            r.DueMs.reset();
        }
        Publish(r);
        return;
    }
    if (!r.PendingHeating)
        return;
    const bool taken = WriteRegister(r, RegHeating, *r.PendingHeating ? 1 : 0, "heating switch");
    // The attempt is recorded whether or not it was taken. It is done while the value is still
    // pending, as it is cleared only after success.
    AuditWrite(r, RegHeating, *r.PendingHeating ? 1 : 0, taken,
               r.Runner->Ended() ? "the end" : "the start");
    if (!taken) {
        r.WriteNow = false;
        return;
    }
    r.HeatingWritten = r.PendingHeating;
    // This has to come before the reset below: under --json, TellLine takes the heating's value
    // from PendingHeating.
    TellLine(r, "heating", std::string("heating ") + OnOff(*r.PendingHeating));
    r.PendingHeating.reset();
    Publish(r);
}

// Lines that come from the watch itself and not from the runner's events. JSON goes to stdout as
// an object, plain text goes there as a line, and with the CSV on stdout the text moves to stderr
// so that the table stays whole.
void TProgramWatch::TellLine(const TRun& r, const std::string& event, const std::string& message) {
    const std::string time = IsoLocalTime(Wall());
    if (Context.Common.Json) {
        json line = {{"time", time}, {"address", r.Address}, {"event", event}};
        if (event == "heating")
            line["heating"] = r.PendingHeating.value_or(false);
        else
            line["message"] = message;
        Context.Json(line);
    } else if (CsvToStdout) {
        Context.Io.Err << "hv5ctl: " << time << "  " << Who(r) << message << '\n';
    } else {
        Context.Line(time + "  " + Who(r) + message);
    }
}

// The time is handed in, so that all events of one tick carry the same one. Segments are numbered
// from 1 here, as in the status.
void TProgramWatch::Tell(const TRun& r, const std::string& time, const Program::TRunEvent& event) {
    if (Context.Common.Json) {
        Context.Json({{"time", time},
                      {"address", r.Address},
                      {"event", EventName(event.Kind)},
                      {"segment", event.Segment + 1},
                      {"message", event.Text}});
        return;
    }
    const std::string line = time + "  " + Who(r) + event.Text;
    // stdout holds the CSV alone under --csv -.
    if (CsvToStdout)
        Context.Io.Err << "hv5ctl: " << line << '\n';
    else
        Context.Line(line);
}

void TProgramWatch::SegmentStarted(const TRun& r, const Program::TRunEvent& event) {
    const Program::TTimeline& timeline = r.Runner->Timeline();
    // For an empty timeline size() - 1 wraps to a huge number, which does no harm because the next
    // statement tests for empty before it uses the index. Otherwise an event past the last segment
    // is held to the last one.
    const std::size_t n = std::min(event.Segment, timeline.Segments.size() - 1);
    const int target =
        timeline.Segments.empty() ? r.Runner->State().StartTenths : timeline.Segments[n].ToTenths;
    // The line gives the segment's target and not the tenth just written: a ramp from 200 to 1200
    // is recorded once, as 1200. It counts as taken when no set temperature is pending any more,
    // which is why Tick calls this after its write.
    AuditWrite(r, RegSetpoint, static_cast<std::uint16_t>(target), !r.PendingSetpoint, event.Text);
}

void TProgramWatch::AuditWrite(const TRun& r, std::uint16_t reg, std::uint16_t value, bool taken,
                               const std::string& why, const std::string& client) {
    // The link may still carry the address of the run served before, so it is set to this run's
    // before the line is recorded.
    Context.Controller.Link.Address = static_cast<std::uint8_t>(r.Address);
    Audit::TWrite write = Audit::RegisterWrite(reg, std::nullopt, value);
    write.Taken = taken;
    write.Note = "program " + r.Program.Name + ": " + why +
                 (client.empty() ? std::string() : " (the page at " + client + ")");
    Audited(Context, write);
}

void TProgramWatch::SaveState(TRun& r, bool force) {
    const std::uint64_t now = Platform::MonotonicMs();
    json state = json::parse(Program::StateToJson(r.Runner->State()));
    if (r.Paused)
        state["paused"] = true;
    // The text for the comparison is taken at this point on purpose. The pause is in it, so that a
    // change of it is seen; the time of writing is added later, since with it no two texts would
    // be equal and the state would be replaced without need.
    const std::string run = state.dump();
    // An unforced save needs both a change and a full second since the last successful one: saved
    // at 5,000 ms, a changed state waits at 5,999 and is written at 6,000.
    if (!force && (run == r.StateSaved || now - r.StateSavedMs < StateEveryMs))
        return;
    const auto wall = Wall();
    state["file"] = r.Path;
    state["name"] = r.Program.Name;
    state["address"] = r.Address;
    state["written"] = IsoLocalTime(wall);
    state["written_ms"] = UnixMs(wall);
    Platform::TReplaceError error;
    const bool written = Platform::ReplaceFile(r.StatePath, state.dump() + "\n", error);
    if (!written && !r.StateFile.Failing)
        Context.Io.Err << "hv5ctl: cannot write the state " << r.StatePath << ": "
                       << (error.NotRegular.empty() ? std::strerror(static_cast<int>(error.Error))
                                                    : "it is " + error.NotRegular)
                       << "; the run goes on, but a resume would go back to the last state "
                          "written\n";
    if (written && r.StateFile.Failing)
        Context.Io.Err << "hv5ctl: the state " << r.StatePath << " is written again\n";
    // Messages appear only when the outcome changes, one at the first failure and one when writing
    // works again, while each failed attempt is counted as lost. The exit code stays raised even
    // after a recovery.
    r.StateFile.Failing = !written;
    if (!written) {
        ++r.StateFile.Lost;
        ExitCode = std::max(ExitCode, ExitUsage);
        return;
    }
    // Set only after success. After a failure the old text stays, so the next unforced call still
    // sees a difference and tries again without waiting another second.
    r.StateSaved = run;
    r.StateSavedMs = now;
}

// Ends a run early, for a signal or for the page. The runner is not told, so the saved phase is
// still the one under way and TakeState accepts it for --resume. What becomes of the oven depends
// on the program's on_stop: the heating goes off, or all stays as last written.
void TProgramWatch::StopRun(TRun& r, const std::string& why, const std::string& client) {
    const Program::TRunState& state = r.Runner->State();
    std::string left;
    if (r.Program.OnStop == Program::TOnStop::HeatingOff) {
        // One attempt is made. A failure is told in the message and the audit, but the run ends
        // all the same.
        const bool off = WriteRegister(r, RegHeating, 0, "heating switch");
        AuditWrite(r, RegHeating, 0, off, "stopped (on_stop)", client);
        left = off ? "the heating is off" : "the heating could not be switched off";
        if (off)
            r.HeatingWritten = false;
    } else {
        left = std::string("the set temperature stays ") +
               (r.Written ? "at " + Celsius(*r.Written) : "as it was") + ", the heating as it is";
    }
    SaveState(r, true);
    r.Done = true;
    // The runner's state knows no such phase; this word takes precedence in Publish, which would
    // otherwise show the run as still going.
    r.EndPhase = "stopped";
    Publish(r);
    const std::string message = why + ": the program " + r.Program.Name + " stops in segment " +
                                std::to_string(state.Segment + 1) + "; " + left + " (on_stop); " +
                                "its state is kept in " + r.StatePath +
                                ", from which --resume goes on";
    if (Context.Common.Json)
        Context.Json({{"time", IsoLocalTime(Wall())},
                      {"address", r.Address},
                      {"event", "stopped"},
                      {"segment", state.Segment + 1},
                      {"message", message}});
    else
        Context.Io.Err << "hv5ctl: " << Who(r) << message << '\n';
}

void TProgramWatch::Stop(int signal) {
    for (TRun& r : RunList)
        if (!r.Done)
            StopRun(r, TStopSignals::Name(signal), {});
}

void TProgramWatch::Summary(std::ostream& err) const {
    // Says nothing when no write was due by the clock. LatestMs is the greatest delay of all runs
    // together, not the last one.
    if (DueWrites > 0)
        err << "hv5ctl: " << DueWrites << " set temperatures written on the clock, "
            << "the latest " << LatestMs << " ms after its due time\n";
}

// Builds the picture of a run from the runner's state, the timeline and what was really written,
// and hands it to each publisher. It changes nothing in the run, so it may be called after any
// change; without publishers or a runner it does nothing.
void TProgramWatch::Publish(const TRun& r) const {
    if (Publishers == nullptr || Publishers->empty() || !r.Runner)
        return;
    const Program::TProgramRunner& runner = *r.Runner;
    const Program::TRunState& s = runner.State();
    TPublishedProgram p;
    p.Port = Context.Common.Port;
    p.Address = r.Address;
    p.Name = r.Program.Name;
    p.File = r.Path;
    p.Segments = static_cast<int>(r.Program.Segments.size());
    p.SetpointTenths = r.Written;
    const bool begun = s.Phase != Program::TRunPhase::Starting;
    if (r.Program.Segments.empty())
        return;
    const std::size_t n = std::min(s.Segment, r.Program.Segments.size() - 1);
    const Program::TSegmentKind kind = r.Program.Segments[n].Kind;
    // 0 stands for a run that still waits for its first reading; after that segments count from 1,
    // and past the end the last number stays.
    p.Segment = begun ? static_cast<int>(std::min(s.Segment + 1, r.Program.Segments.size())) : 0;
    p.Kind = begun ? Program::KindName(kind) : "";
    // The first match wins, so the order is part of the meaning: an end goes before a pause, and a
    // pause before whatever the segment does. A hold that waits for the oven is "held", and
    // "soaking" only while it does not wait.
    if (r.EndPhase != nullptr)
        p.Phase = r.EndPhase;
    else if (s.Phase == Program::TRunPhase::Finished)
        p.Phase = "ended";
    else if (s.Phase == Program::TRunPhase::Failed)
        p.Phase = "failed";
    else if (r.Paused)
        p.Phase = "paused";
    else if (begun && kind == Program::TSegmentKind::Wait)
        p.Phase = "waiting";
    else if (begun && runner.WaitsForOven())
        p.Phase = "held";
    else if (begun && kind == Program::TSegmentKind::Hold)
        p.Phase = "soaking";
    else
        p.Phase = "running";
    const Program::TTimeline& t = runner.Timeline();
    if (begun && s.Segment < t.Segments.size()) {
        // The place on the timeline, without the time spent waiting: a segment that starts at
        // 3,600,000 ms with 600,000 counted gives 4,200 s. It can therefore be less than the time
        // since the start.
        const long long at = t.Segments[s.Segment].StartMs + s.CountedMs;
        p.ElapsedS = static_cast<double>(at) / 1000.0;
        // In a wait, a pause or an ended run nobody can tell when the program will be over, so the
        // time left and the expected end stay unset. Otherwise the end is the present time plus
        // what the timeline has left, as if the oven kept up.
        if (kind != Program::TSegmentKind::Wait && !r.Done && !r.Paused) {
            const long long left = std::max(0LL, t.TotalMs - at);
            p.RemainingS = static_cast<double>(left) / 1000.0;
            p.ExpectedEnd = IsoLocalTime(Wall() + std::chrono::milliseconds(left));
        }
    } else if (begun) {
        p.ElapsedS = static_cast<double>(t.TotalMs) / 1000.0;
        p.RemainingS = 0.0;
    }
    for (const auto& publisher : *Publishers)
        publisher->Program(p);
}

// Carries out what the page asks of a program. A refusal comes back as false with the words for
// the page, and in most cases before anything is changed. The run is looked up once at the top,
// and an ended one counts as not active, so a new program may start in its place.
Site::TControlResult TProgramWatch::Control(const Site::TControl& control,
                                            const std::string& programDir) {
    namespace fs = std::filesystem;
    TRun* r = Find(control.Address);
    const bool active = r != nullptr && !r->Done;
    const std::string client = control.Client;
    // Records the page's request as such; the register writes that follow from it get lines of
    // their own through AuditWrite.
    const auto audit = [&](const std::string& action, const TRun& run) {
        Context.Controller.Link.Address = static_cast<std::uint8_t>(run.Address);
        Audit::TWrite write{"program", std::nullopt, action, true, "the page at " + client};
        Audited(Context, write);
    };
    switch (control.Program) {
    case Site::TProgramAction::None:
        return {true, {}};
    case Site::TProgramAction::Start: {
        if (programDir.empty())
            return {false, "no program folder is given (--program-dir)"};
        if (!PlainProgramName(control.ProgramFile))
            return {false, "'" + control.ProgramFile +
                               "' is not the name of a .toml file in the program folder"};
        const fs::path path = fs::path(programDir) / control.ProgramFile;
        std::error_code error;
        // symlink_status does not follow links, so a link in the folder is refused even when it
        // points to a regular file.
        if (!fs::is_regular_file(fs::symlink_status(path, error)))
            return {false, control.ProgramFile + " is no regular file in the program folder"};
        // This test has to stand before the state is removed below: the file there could be the
        // one that the active run resumes from.
        if (active)
            return {false, "the program " + r->Program.Name + " runs at address " +
                               std::to_string(control.Address) + ": stop it first"};
        if (std::find_if(Stations.begin(), Stations.end(), [&](const TStation* s) {
                return s->Address == control.Address;
            }) == Stations.end())
            return {false, "address " + std::to_string(control.Address) + " is not watched"};
        // A start from the page is a new run: the state of an earlier one at
        // the address, stopped or ended, gives way to it.
        const std::string state = ProgramStatePath(Settings, path.string(), control.Address);
        fs::remove(state, error);
        // The file checked whole first: its faults are the page's answer.
        try {
            // Add reads the file again, but it prints the faults to stderr and throws only their
            // number. This first reading gathers their full text for the page.
            const Program::TProgramRead read = Program::ReadProgram(ReadWholeFile(path.string()));
            if (!read.Program) {
                std::string faults;
                for (const Program::TFault& fault : read.Faults)
                    faults += (faults.empty() ? "" : "; ") +
                              Program::FaultText(control.ProgramFile, fault);
                return {false, faults + "; nothing was sent"};
            }
        } catch (const EFileError& failure) {
            return {false, failure.Message};
        }
        const TProgramSettings kept = Settings;
        // The --resume of the command line must not apply to a start from the page, or TakeState
        // would look for an old run to continue. The settings are shared with later calls, so each
        // way out below puts them back.
        Settings.Resume.clear();
        try {
            Add(control.Address, path.string(), "");
        } catch (const EFileError& failure) {
            Settings = kept;
            return {false, failure.Message};
        } catch (const EUsage& usage) {
            Settings = kept;
            return {false, usage.Message};
        }
        Settings = kept;
        // Looked up again because r was found before Add and is null if the address had no run.
        // Add keeps the station of a run it replaces, but an entry made new has none, so it is set
        // here.
        TRun& run = *Find(control.Address);
        for (TStation* s : Stations)
            if (s->Address == control.Address)
                run.Station = s;
        audit("start " + control.ProgramFile, run);
        Context.Io.Err << "hv5ctl: the page at " << client << " started the program "
                       << run.Program.Name << " (" << control.ProgramFile << ") at address "
                       << control.Address << '\n';
        Publish(run);
        return {true, {}};
    }
    case Site::TProgramAction::Pause:
    case Site::TProgramAction::Resume: {
        const bool pause = control.Program == Site::TProgramAction::Pause;
        if (!active)
            return {false, "no program runs at address " + std::to_string(control.Address)};
        if (r->Paused == pause)
            return {false,
                    std::string("the program is ") + (pause ? "paused" : "running") + " already"};
        r->Paused = pause;
        // The clock stands from the last reading to the next one after the
        // resume; the set temperature stays as it was written.
        r->Runner->Held();
        // No tick is due by the clock any more. After a resume the next reading starts the run
        // moving and sets the next due time.
        r->NextTickMs.reset();
        // A set temperature left pending by an earlier failure may go out at once after the
        // resume, without waiting for a reading.
        if (!pause && r->PendingSetpoint)
            r->WriteNow = true;
        // Forced, so that the pause is on disk at once and a later start can report it.
        SaveState(*r, true);
        audit(pause ? "pause" : "resume", *r);
        TellLine(*r, pause ? "paused" : "resumed",
                 std::string("the page at ") + client +
                     (pause ? " paused the program: its clock and set temperature are held"
                            : " resumed the program: it goes on where it was"));
        Publish(*r);
        return {true, {}};
    }
    case Site::TProgramAction::Stop: {
        if (!active)
            return {false, "no program runs at address " + std::to_string(control.Address)};
        // Recorded first, so that the request stands in the audit trail before the heating write
        // that StopRun may add.
        audit("stop", *r);
        StopRun(*r, "the page at " + client, client);
        return {true, {}};
    }
    }
    return {false, "unknown program action"};
}

} // namespace Ctl
