// SPDX-License-Identifier: GPL-3.0-or-later
// program run: each controller's program followed on the one bus, its set
// temperature written at its due times, its readings recorded as watch
// records them, and its state kept for a resume; program status: a run's
// state from its file.
#include "ctl/commands.h"
#include "ctl/csvfile.h"
#include "ctl/interrupt.h"
#include "ctl/output.h"
#include "ctl/program/duration.h"
#include "ctl/program/programfile.h"
#include "ctl/program/runner.h"
#include "ctl/program/runstate.h"
#include "ctl/program/timeline.h"
#include "ctl/station.h"
#include "ctl/stopsignal.h"
#include "link/exceptionreply.h"
#include "link/registers.h"
#include "platform/replacefile.h"
#include "platform/sleep.h"
#include "templog/loger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Ctl {

using nlohmann::json;

namespace {

inline constexpr const char* RunUsage =
    "program run FILE|--program [ADDR=]FILE... [--interval S] [--log FILE] [--csv FILE] "
    "[--state FILE] [--resume[=auto]]";

// The state is replaced after every event and write at once, and after a
// reading that moved a clock of the run (a hold's counted time, a wait's
// time) at most this often: a power cut costs a hold no more than the time
// since the last reading, and the disk no more than a write a second.
constexpr std::uint64_t StateEveryMs = 1000;

std::string Celsius(int tenths) {
    return TenthsText(tenths) + " C";
}

const char* EventName(Program::TEventKind kind) {
    constexpr const char* Names[] = {"started",      "resumed",    "segment",      "soak_paused",
                                     "soak_goes_on", "ramp_waits", "ramp_goes_on", "wait_over",
                                     "timed_out",    "failed",     "silent",       "answers",
                                     "lost",         "finished"};
    return Names[static_cast<std::size_t>(kind)];
}

// One program of the run: the file and what it says, for one address.
struct TProgramSource {
    int Address = 0;
    std::string Path;
    std::string Text;
    Program::TProgram Program;
};

// The state file of a program at an address, when --state names none:
// beside the log (or in the working folder), named after the program.
std::string DefaultStatePath(const TProgramOptions& o, const std::string& program, int address) {
    namespace fs = std::filesystem;
    const fs::path folder =
        o.Log.empty() ? fs::path() : fs::path(ForAddress(o.Log, address)).parent_path();
    const std::string name =
        fs::path(program).stem().string() + "-" + std::to_string(address) + ".state";
    return (folder / name).string();
}

std::string StatePath(const TProgramOptions& o, const std::string& program, int address) {
    return o.State.empty() ? DefaultStatePath(o, program, address) : ForAddress(o.State, address);
}

// The addresses and their program files, from FILE, -a and --program.
// Throws EUsage.
std::vector<std::pair<int, std::string>> ProgramFiles(const TCommon& common,
                                                      const TProgramOptions& o, const char* usage) {
    std::vector<std::pair<int, std::string>> files;
    std::vector<std::string> single;
    if (!o.File.empty())
        single.push_back(o.File);
    for (const std::string& given : o.Programs) {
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
        if (used != number.size() || number.empty() || address < 1 || address > 255)
            throw EUsage{"--program " + given + ": ADDR wants a bus address from 1 to 255", usage};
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
        for (const int address : common.Addresses)
            files.emplace_back(address, single.front());
    return files;
}

std::int64_t UnixMs(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// A state file as run keeps it: the runner's state and, beside it, what a
// person reading it or a resume needs to know of it.
struct TKeptState {
    Program::TRunState Run;
    std::string File;
    std::string Name;
    std::string Written; // ISO 8601, local
    std::int64_t WrittenMs = 0;
};

// The state file's contents; none when there is no such file. Throws
// EFileError for one that cannot be read or is no state.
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
    TKeptState kept{*run, {}, {}, {}, 0};
    const json extra = json::parse(text, nullptr, false);
    kept.File = extra.value("file", "");
    kept.Name = extra.value("name", "");
    kept.Written = extra.value("written", "");
    kept.WrittenMs = extra.value("written_ms", std::int64_t{0});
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

bool Ended(Program::TRunPhase phase) {
    return phase == Program::TRunPhase::Finished || phase == Program::TRunPhase::Failed;
}

// "2h 5min" for a time that has passed, to the second.
std::string Ago(std::int64_t ms) {
    return Program::DurationText(std::max<std::int64_t>(ms, 0) / 1000 * 1000);
}

// One controller of the run: its program, its runner, its files and what
// has been written to it.
struct TRunStation {
    TStation Station;
    TProgramSource Source;
    std::string StatePath;
    std::optional<Program::TProgramRunner> Runner;
    std::optional<int> Reading;         // the last answered reading, until one fails
    std::optional<int> Written;         // the set temperature the controller took last
    std::optional<int> PendingSetpoint; // asked, not yet taken
    std::optional<bool> PendingHeating;
    // The pending writes are to go out now, one transaction at a time, since
    // the asking (AskedMs); after a write that failed, only after the next
    // reading.
    bool WriteNow = false;
    std::uint64_t AskedMs = 0;
    std::uint64_t NextReadMs = 0;
    std::optional<std::uint64_t> NextTickMs;
    // The due time of the set temperature asked by a tick on the clock, until
    // the controller has taken it.
    std::optional<std::uint64_t> DueMs;
    std::uint64_t StateSavedMs = 0;
    std::string StateSaved; // the runner's part of the last state written
    TOutputState StateFile;
    bool Done = false;
};

class TProgramRun {
public:
    // Reads and checks every file, and opens the logs: nothing is sent
    // before all of it has been taken. Throws EFileError, EUsage.
    TProgramRun(const TContext& c, const TProgramOptions& o);
    int Run();

private:
    // The state of each address, checked against --resume; decides whether
    // the station is new, resumed or has nothing to do. Throws EUsage.
    void TakeState(TRunStation& s);
    void Read(TRunStation& s);
    void Tick(TRunStation& s, std::optional<int> reading);
    bool WriteRegister(TRunStation& s, std::uint16_t reg, std::uint16_t value, const char* what);
    void WritePending(TRunStation& s);
    void Record(TRunStation& s, const std::string& time, std::optional<int> tenths);
    void Tell(const TRunStation& s, const std::string& time, const Program::TRunEvent& event);
    // The audit line of a segment's start (or a resume): the set temperature
    // it goes to, and whether the controller has taken what was asked so far.
    void SegmentStarted(const TRunStation& s, const Program::TRunEvent& event);
    // The audit line of one write the run sent.
    void AuditWrite(const TRunStation& s, std::uint16_t reg, std::uint16_t value, bool taken,
                    const std::string& why);
    void SaveState(TRunStation& s, bool force);
    void Stop(TRunStation& s, int signal);
    std::string Who(const TRunStation& s) const {
        return Several() ? "address " + std::to_string(s.Station.Address) + ": " : std::string();
    }
    bool Several() const { return Stations.size() > 1; }

    const TContext& Context;
    const TProgramOptions& Options;
    TController& Controller;
    std::deque<TRunStation> Stations;
    std::optional<TCsvFile> Csv;
    bool CsvToStdout = false;
    TOutputState CsvState;
    TWallClock Wall;
    bool PortDown = false;
    std::uint64_t Start = 0;
    // The set-temperature writes that fell due on the clock, and the latest
    // of them from its due time to the controller's reply.
    long long DueWrites = 0;
    std::uint64_t LatestMs = 0;
    int Code = ExitDone;
};

TProgramRun::TProgramRun(const TContext& c, const TProgramOptions& o)
    : Context(c), Options(o), Controller(c.Controller) {
    Wall = c.Io.WallClock ? c.Io.WallClock : [] { return std::chrono::system_clock::now(); };
    const auto files = ProgramFiles(c.Common, o, RunUsage);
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
    for (const auto& [address, path] : files) {
        TRunStation& s = Stations.emplace_back();
        s.Station.Address = address;
        s.Source.Address = address;
        s.Source.Path = path;
        s.Source.Text = ReadWholeFile(path);
        Program::TProgramRead read = Program::ReadProgram(s.Source.Text);
        if (!read.Program) {
            // Every fault in words, then the one line that ends the command.
            for (const Program::TFault& fault : read.Faults)
                c.Io.Err << Program::FaultText(path, fault) << '\n';
            throw EFileError{std::to_string(read.Faults.size()) +
                             (read.Faults.size() == 1 ? " fault in " : " faults in ") + path +
                             "; nothing was sent"};
        }
        s.Source.Program = std::move(*read.Program);
        s.StatePath = StatePath(o, path, address);
        for (const TRunStation& other : Stations)
            if (&other != &s && other.StatePath == s.StatePath)
                throw EUsage{"two controllers would keep their state in " + s.StatePath +
                                 ": --state with {address}",
                             RunUsage};
        TakeState(s);
    }
    for (TRunStation& s : Stations) {
        if (o.Log.empty() || s.Done)
            continue;
        s.Station.LogPath = ForAddress(o.Log, s.Station.Address);
        OpenLog(s.Station);
    }
    CsvToStdout = IsStdio(o.Csv);
    if (CsvToStdout)
        c.Line(ProgramCsvColumns);
    else if (!o.Csv.empty())
        Csv.emplace(o.Csv, ProgramCsvColumns);
    for (TRunStation& s : Stations)
        if (s.Station.Log)
            s.Station.Log->Begin();
}

void TProgramRun::TakeState(TRunStation& s) {
    const std::optional<TKeptState> kept = ReadKeptState(s.StatePath);
    const Program::TProgram& program = s.Source.Program;
    const std::string hash = Program::FileHash(s.Source.Text);
    const bool underWay = kept && !Ended(kept->Run.Phase);
    const std::string where = kept ? "segment " + std::to_string(kept->Run.Segment + 1) + " of " +
                                         std::to_string(program.Segments.size())
                                   : std::string();
    const std::int64_t age = kept ? UnixMs(Wall()) - kept->WrittenMs : 0;
    if (Options.Resume.empty()) {
        if (underWay)
            throw EUsage{"a run of " + s.Source.Path + " is under way in " + s.StatePath + " (" +
                             where + ", left " + Ago(age) +
                             " ago): --resume goes on with it; remove the file to start anew",
                         RunUsage};
        s.Runner.emplace(program, hash);
        return;
    }
    if (!underWay && Options.Resume == "auto") {
        if (kept)
            Context.Io.Err << "hv5ctl: " << Who(s) << "the run of " << s.Source.Path << " in "
                           << s.StatePath << " has " << PhaseWords(kept->Run.Phase)
                           << (kept->Written.empty() ? "" : " (" + kept->Written + ")")
                           << "; nothing to do (remove the file to run it again)\n";
        if (kept) {
            s.Done = true;
            return;
        }
        s.Runner.emplace(program, hash);
        return;
    }
    if (!kept)
        throw EUsage{"--resume: there is no state " + s.StatePath +
                         " to go on from (a new run "
                         "starts without --resume)",
                     RunUsage};
    if (!underWay)
        throw EUsage{"--resume: the run in " + s.StatePath + " has " + PhaseWords(kept->Run.Phase) +
                         "; a new run starts without --resume",
                     RunUsage};
    if (kept->Run.FileHash != hash)
        throw EUsage{s.Source.Path + " has changed since its run's state " + s.StatePath +
                         " was written: a changed program cannot go on where the old one was; "
                         "put the old file back, or remove the state to start anew",
                     RunUsage};
    if (Options.Resume == "auto" && age > program.ResumeWithinMs)
        throw EUsage{"the run of " + s.Source.Path + " was left " + Ago(age) +
                         " ago, longer than its resume_within " +
                         Program::DurationText(program.ResumeWithinMs) +
                         ": the load may be spoiled, so it waits for a person's --resume",
                     RunUsage};
    Context.Io.Err << "hv5ctl: " << Who(s) << "going on with " << s.Source.Path << " in " << where
                   << "; the oven was left for " << Ago(age)
                   << (kept->Written.empty() ? "" : " (since " + kept->Written + ")") << '\n';
    s.Runner.emplace(program, kept->Run);
}

int TProgramRun::Run() {
    const TInterruptCatch interruptCatch;
    Start = Platform::MonotonicMs();
    const auto intervalMs = static_cast<std::uint64_t>(std::llround(Options.Interval * 1000));
    for (TRunStation& s : Stations)
        s.NextReadMs = Start;
    for (;;) {
        // The next thing due: a write whose time has come before any
        // reading, even one that is overdue (a reading late by a transaction
        // costs nothing; a write late is a ramp off its line); else whatever
        // comes first, the controllers in their order.
        TRunStation* next = nullptr;
        std::uint64_t due = UINT64_MAX;
        bool tick = false;
        bool write = false;
        const std::uint64_t before = Platform::MonotonicMs();
        for (TRunStation& s : Stations) {
            if (s.Done)
                continue;
            if (s.NextTickMs && *s.NextTickMs <= before && *s.NextTickMs < due) {
                next = &s;
                due = *s.NextTickMs;
                tick = true;
                write = false;
            }
            if (s.WriteNow && (s.PendingSetpoint || s.PendingHeating) && s.AskedMs < due) {
                next = &s;
                due = s.AskedMs;
                tick = false;
                write = true;
            }
        }
        const auto take = [&](TRunStation& s, std::uint64_t at, bool isTick) {
            if (at < due || (at == due && isTick && !tick)) {
                next = &s;
                due = at;
                tick = isTick;
            }
        };
        const bool overdue = tick || write;
        for (TRunStation& s : Stations) {
            if (s.Done || overdue)
                continue;
            if (s.NextTickMs)
                take(s, *s.NextTickMs, true);
            take(s, s.NextReadMs, false);
        }
        if (next == nullptr || !WaitUntil(due))
            break;
        TRunStation& s = *next;
        const std::uint64_t now = Platform::MonotonicMs();
        if (write) {
            WritePending(s);
        } else if (tick) {
            Tick(s, s.Reading);
        } else {
            // Each reading has its slot at start + n * interval: the time of
            // the transactions does not add up; a slot missed is skipped.
            s.NextReadMs = Start + ((now - Start) / intervalMs + 1) * intervalMs;
            Read(s);
        }
        if (Interrupted)
            break;
    }
    if (Interrupted) {
        for (TRunStation& s : Stations)
            if (!s.Done)
                Stop(s, Interrupted);
    }
    for (const TRunStation& s : Stations) {
        if (s.Station.Failed > 0)
            Context.Io.Err << "hv5ctl: " << Who(s) << s.Station.Failed << " of "
                           << s.Station.Readings << " readings failed\n";
        if (s.Station.Lost > 0)
            Context.Io.Err << "hv5ctl: " << s.Station.Lost << " of " << s.Station.Readings
                           << " readings are not in " << s.Station.LogPath << '\n';
    }
    if (DueWrites > 0)
        Context.Io.Err << "hv5ctl: " << DueWrites << " set temperatures written on the clock, "
                       << "the latest " << LatestMs << " ms after its due time\n";
    if (CsvState.Lost > 0)
        Context.Io.Err << "hv5ctl: " << CsvState.Lost << " lines are not in " << Options.Csv
                       << '\n';
    return Code;
}

void TProgramRun::Read(TRunStation& s) {
    TModBus& link = Controller.Link;
    link.Address = static_cast<std::uint8_t>(s.Station.Address);
    std::optional<int> reading;
    ++s.Station.Readings;
    try {
        if (PortDown) {
            link.Reopen();
            Context.Io.Err << "hv5ctl: port " << Context.Common.Port << " is open again\n";
        }
        PortDown = false;
        std::uint16_t value = 0;
        if (link.ReadRegister(RegTemperature, value, link.Address) == MbOk)
            reading = static_cast<std::int16_t>(value);
        else
            TakeExceptionReply(link);
    } catch (const ECommError& error) {
        if (!PortDown)
            Context.Io.Err << "hv5ctl: port " << Context.Common.Port << ": " << PortErrorText(error)
                           << "; the programs' clocks stand, and the port is opened again at "
                              "each reading\n";
        PortDown = true;
    }
    if (!reading)
        ++s.Station.Failed;
    s.Reading = reading;
    Record(s, IsoLocalTime(Wall()), reading);
    Tick(s, reading);
}

void TProgramRun::Tick(TRunStation& s, std::optional<int> reading) {
    Program::TProgramRunner& runner = *s.Runner;
    const std::size_t segmentBefore = runner.State().Segment;
    // A tick on the clock, or a reading that came after the clock's due time:
    // what it writes is measured from that time.
    if (s.NextTickMs && *s.NextTickMs <= Platform::MonotonicMs() && !s.DueMs)
        s.DueMs = s.NextTickMs;
    const std::uint64_t tickMs = Platform::MonotonicMs();
    const Program::TTick tick = runner.Tick(static_cast<long long>(tickMs), reading);
    const std::string time = IsoLocalTime(Wall());
    for (const Program::TRunEvent& event : tick.Events)
        Tell(s, time, event);
    if (tick.Heating)
        s.PendingHeating = tick.Heating;
    if (tick.SetpointTenths)
        s.PendingSetpoint = tick.SetpointTenths;
    if (tick.Heating || tick.SetpointTenths)
        s.AskedMs = tickMs;
    if (reading) {
        s.WriteNow = true;
        WritePending(s);
    }
    // The audit trail has a line for each segment's start and each resume,
    // once its first write is done, not for every tenth of a ramp.
    for (const Program::TRunEvent& event : tick.Events)
        if (event.Kind == Program::TEventKind::SegmentStarted ||
            event.Kind == Program::TEventKind::Resumed)
            SegmentStarted(s, event);
    const bool changed = !tick.Events.empty() || tick.Heating || tick.SetpointTenths ||
                         runner.State().Segment != segmentBefore;
    if (runner.Ended()) {
        // The end's writes go out before the station leaves the loop.
        while (s.WriteNow && (s.PendingSetpoint || s.PendingHeating))
            WritePending(s);
        s.Done = true;
        if (runner.State().Phase == Program::TRunPhase::Failed)
            Code = std::max(Code, ExitController);
    }
    if (!s.PendingSetpoint)
        s.DueMs.reset();
    SaveState(s, changed || s.Done);
    s.NextTickMs.reset();
    // While the controller is silent nothing is due by time: the readings
    // find it again.
    if (const std::optional<long long> in = runner.NextDueMs(); in && s.Reading && !s.Done)
        s.NextTickMs = tickMs + static_cast<std::uint64_t>(std::max(*in, 0LL));
}

bool TProgramRun::WriteRegister(TRunStation& s, std::uint16_t reg, std::uint16_t value,
                                const char* what) {
    TModBus& link = Controller.Link;
    link.Address = static_cast<std::uint8_t>(s.Station.Address);
    int status = MbShortReply;
    try {
        status = link.WriteRegister(reg, value, link.Address);
    } catch (const ECommError& error) {
        Context.Io.Err << "hv5ctl: " << Who(s) << "port " << Context.Common.Port << ": "
                       << PortErrorText(error) << "; the " << what << " is written again\n";
        PortDown = true;
        return false;
    }
    if (status == MbOk)
        return true;
    const ETransaction failure{std::string("write register ") + std::to_string(reg) + " (" +
                                   RegisterName(reg) + ")",
                               status,
                               false,
                               s.Station.Address,
                               link.Delay,
                               TakeExceptionReply(link)};
    Context.Io.Err << "hv5ctl: " << TransactionMessage(failure) << "; written again after the "
                   << "next reading\n";
    return false;
}

void TProgramRun::WritePending(TRunStation& s) {
    // One transaction: the loop serves what fell due meanwhile before the
    // next. The set temperature before the heating is switched on: the
    // controller never heats towards the value it held before the program.
    if (s.PendingSetpoint) {
        if (!WriteRegister(s, RegSetpoint, static_cast<std::uint16_t>(*s.PendingSetpoint),
                           "set temperature")) {
            s.WriteNow = false;
            return;
        }
        s.Written = s.PendingSetpoint;
        s.PendingSetpoint.reset();
        if (s.DueMs) {
            ++DueWrites;
            LatestMs = std::max(LatestMs, Platform::MonotonicMs() - *s.DueMs);
            s.DueMs.reset();
        }
        return;
    }
    if (!s.PendingHeating)
        return;
    const bool taken = WriteRegister(s, RegHeating, *s.PendingHeating ? 1 : 0, "heating switch");
    AuditWrite(s, RegHeating, *s.PendingHeating ? 1 : 0, taken,
               s.Runner->Ended() ? "the end" : "the start");
    if (!taken) {
        s.WriteNow = false;
        return;
    }
    if (Context.Common.Json)
        Context.Json({{"time", IsoLocalTime(Wall())},
                      {"address", s.Station.Address},
                      {"event", "heating"},
                      {"heating", *s.PendingHeating}});
    else if (!CsvToStdout)
        Context.Line(IsoLocalTime(Wall()) + "  " + Who(s) + "heating " + OnOff(*s.PendingHeating));
    s.PendingHeating.reset();
}

void TProgramRun::Record(TRunStation& s, const std::string& time, std::optional<int> tenths) {
    const std::size_t count = s.Source.Program.Segments.size();
    const std::size_t segment = std::min(s.Runner->State().Segment + 1, count);
    const std::string setpoint = s.Written ? TenthsText(*s.Written) : std::string();
    if (s.Station.Log)
        NoteLogWrite(Context.Io.Err, s.Station,
                     s.Station.Log->Append(tenths ? static_cast<float>(*tenths) / 10.0f
                                                  : std::numeric_limits<float>::infinity()));
    const std::string line = time + "," + std::to_string(s.Station.Address) + "," +
                             (tenths ? TenthsText(*tenths) : std::string()) + "," + setpoint + "," +
                             std::to_string(segment);
    if (CsvToStdout) {
        Context.Line(line);
        return;
    }
    if (Csv) {
        const bool written = Csv->Write(line + "\n");
        if (!written && !CsvState.Failing)
            Context.Io.Err << "hv5ctl: cannot write to " << Options.Csv << ": "
                           << std::strerror(Csv->LastError())
                           << "; the run goes on, and so does the CSV file with the next line "
                              "that can be written\n";
        if (written && CsvState.Failing)
            Context.Io.Err << "hv5ctl: " << Options.Csv << " is written again\n";
        CsvState.Failing = !written;
        CsvState.Lost += written ? 0 : 1;
    }
    const char* kind =
        segment > 0 ? Program::KindName(s.Source.Program.Segments[segment - 1].Kind) : "";
    if (Context.Common.Json) {
        Context.Json({{"time", time},
                      {"address", s.Station.Address},
                      {"temperature_c", tenths ? TenthsJson(*tenths) : json()},
                      {"setpoint_c", s.Written ? TenthsJson(*s.Written) : json()},
                      {"segment", segment},
                      {"kind", kind}});
        return;
    }
    Context.Line(time + "  " + Who(s) + (tenths ? Celsius(*tenths) : std::string("no reading")) +
                 (setpoint.empty() ? "" : "  set " + setpoint + " C") + "  segment " +
                 std::to_string(segment) + " " + kind);
}

void TProgramRun::Tell(const TRunStation& s, const std::string& time,
                       const Program::TRunEvent& event) {
    if (Context.Common.Json) {
        Context.Json({{"time", time},
                      {"address", s.Station.Address},
                      {"event", EventName(event.Kind)},
                      {"segment", event.Segment + 1},
                      {"message", event.Text}});
        return;
    }
    const std::string line = time + "  " + Who(s) + event.Text;
    // stdout holds the CSV alone under --csv -.
    if (CsvToStdout)
        Context.Io.Err << "hv5ctl: " << line << '\n';
    else
        Context.Line(line);
}

void TProgramRun::SegmentStarted(const TRunStation& s, const Program::TRunEvent& event) {
    const Program::TTimeline& timeline = s.Runner->Timeline();
    const std::size_t n = std::min(event.Segment, timeline.Segments.size() - 1);
    const int target =
        timeline.Segments.empty() ? s.Runner->State().StartTenths : timeline.Segments[n].ToTenths;
    AuditWrite(s, RegSetpoint, static_cast<std::uint16_t>(target), !s.PendingSetpoint, event.Text);
}

void TProgramRun::AuditWrite(const TRunStation& s, std::uint16_t reg, std::uint16_t value,
                             bool taken, const std::string& why) {
    Controller.Link.Address = static_cast<std::uint8_t>(s.Station.Address);
    Audit::TWrite write = Audit::RegisterWrite(reg, std::nullopt, value);
    write.Taken = taken;
    write.Note = "program " + s.Source.Program.Name + ": " + why;
    Audited(Context, write);
}

void TProgramRun::SaveState(TRunStation& s, bool force) {
    const std::uint64_t now = Platform::MonotonicMs();
    const std::string run = Program::StateToJson(s.Runner->State());
    if (!force && (run == s.StateSaved || now - s.StateSavedMs < StateEveryMs))
        return;
    const auto wall = Wall();
    json state = json::parse(run);
    state["file"] = s.Source.Path;
    state["name"] = s.Source.Program.Name;
    state["address"] = s.Station.Address;
    state["written"] = IsoLocalTime(wall);
    state["written_ms"] = UnixMs(wall);
    Platform::TReplaceError error;
    const bool written = Platform::ReplaceFile(s.StatePath, state.dump() + "\n", error);
    if (!written && !s.StateFile.Failing)
        Context.Io.Err << "hv5ctl: cannot write the state " << s.StatePath << ": "
                       << (error.NotRegular.empty() ? std::strerror(static_cast<int>(error.Error))
                                                    : "it is " + error.NotRegular)
                       << "; the run goes on, but a resume would go back to the last state "
                          "written\n";
    if (written && s.StateFile.Failing)
        Context.Io.Err << "hv5ctl: the state " << s.StatePath << " is written again\n";
    s.StateFile.Failing = !written;
    if (!written) {
        ++s.StateFile.Lost;
        Code = std::max(Code, ExitUsage);
        return;
    }
    s.StateSaved = run;
    s.StateSavedMs = now;
}

void TProgramRun::Stop(TRunStation& s, int signal) {
    const Program::TRunState& state = s.Runner->State();
    std::string left;
    if (s.Source.Program.OnStop == Program::TOnStop::HeatingOff) {
        const bool off = WriteRegister(s, RegHeating, 0, "heating switch");
        AuditWrite(s, RegHeating, 0, off, "stopped (on_stop)");
        left = off ? "the heating is off" : "the heating could not be switched off";
    } else {
        left = std::string("the set temperature stays ") +
               (s.Written ? "at " + Celsius(*s.Written) : "as it was") + ", the heating as it is";
    }
    SaveState(s, true);
    const std::string message =
        std::string(TStopSignals::Name(signal)) + ": the program " + s.Source.Program.Name +
        " stops in segment " + std::to_string(state.Segment + 1) + "; " + left + " (on_stop); " +
        "its state is kept in " + s.StatePath + ", from which --resume goes on";
    if (Context.Common.Json)
        Context.Json({{"time", IsoLocalTime(Wall())},
                      {"address", s.Station.Address},
                      {"event", "stopped"},
                      {"segment", state.Segment + 1},
                      {"message", message}});
    else
        Context.Io.Err << "hv5ctl: " << Who(s) << message << '\n';
}

} // namespace

int ProgramRun(const TContext& c, const TProgramOptions& o) {
    TProgramRun run(c, o);
    return run.Run();
}

int ProgramStatus(TCtlIo& io, const TCommon& common, const TProgramOptions& o) {
    constexpr const char* Usage = "program status [FILE|--program [ADDR=]FILE...] [--log FILE] "
                                  "[--state FILE]";
    std::vector<std::pair<int, std::string>> states; // address (0: unknown), state file
    try {
        if (o.File.empty() && o.Programs.empty() && !o.State.empty())
            states.emplace_back(0, o.State);
        else
            for (const auto& [address, file] : ProgramFiles(common, o, Usage))
                states.emplace_back(address, StatePath(o, file, address));
    } catch (const EUsage& usage) {
        return Ctl::Usage(io, common.Json, usage.Message, usage.Usage);
    }
    const TWallClock wall =
        io.WallClock ? io.WallClock : [] { return std::chrono::system_clock::now(); };
    int code = ExitDone;
    for (const auto& [address, path] : states) {
        const std::optional<TKeptState> kept = ReadKeptState(path);
        if (!kept) {
            code = ReportError(io, common.Json, "no run's state in " + path, ExitUsage,
                               {{"state", path}});
            continue;
        }
        const Program::TRunState& run = kept->Run;
        const std::int64_t age = UnixMs(wall()) - kept->WrittenMs;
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
        // What the file says of the segment, and the time left by its
        // timeline, while the file is the one the state was kept for.
        std::string kind;
        std::string file = "the file " + kept->File;
        std::optional<long long> remaining;
        std::size_t count = 0;
        std::error_code missing;
        if (!kept->File.empty() && std::filesystem::exists(kept->File, missing)) {
            const std::string text = ReadWholeFile(kept->File);
            const Program::TProgramRead read = Program::ReadProgram(text);
            if (Program::FileHash(text) != run.FileHash) {
                file += " has changed since";
            } else if (read.Program) {
                count = read.Program->Segments.size();
                const Program::TTimeline t = Program::MakeTimeline(*read.Program, run.StartTenths);
                if (run.Segment < t.Segments.size()) {
                    const Program::TTimelineSegment& at = t.Segments[run.Segment];
                    kind = Program::KindName(at.Kind);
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
        if (common.Json) {
            io.Out << status.dump() << '\n' << std::flush;
            continue;
        }
        io.Out << (address != 0 ? "address " + std::to_string(address) + ": " : std::string())
               << "program " << QuotedText(kept->Name) << " (" << kept->File << "), "
               << PhaseWords(run.Phase) << '\n'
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
        io.Out << "  state written " << kept->Written << ", " << Ago(age) << " ago (" << path
               << ")\n"
               << std::flush;
    }
    return code;
}

} // namespace Ctl
