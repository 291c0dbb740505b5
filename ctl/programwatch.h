// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The programs of a loop that polls controllers (watch, program run): a
// runner per address (ctl/program/runner.h), fed each reading, its set
// temperature written at its due times, its state kept for a resume, and
// its progress handed to the publishers. The loop owns the bus and the
// stations; this part asks for no frame of its own accord: the loop calls
// ServeDue when it may send (before any reading, and while it waits), and
// Reading after each reading. Its times are the monotonic clock's
// (Platform::MonotonicMs, which a test may replace). One thread: the loop's.
#include "ctl/commands.h"
#include "ctl/program/programfile.h"
#include "ctl/program/runner.h"
#include "ctl/program/runstate.h"
#include "ctl/site/control.h"
#include "ctl/site/publisher.h"
#include "ctl/station.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Ctl {

// Where the runs keep their state, and how a run takes a state it finds.
struct TProgramSettings {
    std::string Log;   // the loop's --log: the default state lies beside it
    std::string State; // --state ({address} allowed); empty: the default
    // "yes" (a person's --resume), "auto" (the service's: only a recent
    // state); empty: a new run, refused where one is under way.
    std::string Resume;
};

// The state file of a program at an address, when the settings name none:
// beside the log (or in the working folder), named after the program.
std::string ProgramStatePath(const TProgramSettings& s, const std::string& program, int address);

// The addresses and their program files: file for every address of -a, or
// programs' [ADDR=]FILE each (FILE alone: for every address). Throws
// EUsage naming what is wrong (an address twice, both ways at once, none).
std::vector<std::pair<int, std::string>> ProgramFiles(const std::vector<int>& addresses,
                                                      const std::string& file,
                                                      const std::vector<std::string>& programs,
                                                      const char* usage);

// A state file as a run keeps it: the runner's state and, beside it, what a
// person reading it or a resume needs to know of it.
struct TKeptState {
    Program::TRunState Run;
    std::string File;
    std::string Name;
    std::string Written; // ISO 8601, local
    std::int64_t WrittenMs = 0;
    bool Paused = false; // from the page, when the state was written
};
// The state file's contents; none when there is no such file. Throws
// EFileError for one that cannot be read or is no state.
std::optional<TKeptState> ReadKeptState(const std::string& path);
// "starting", "running", "finished", "failed".
const char* PhaseWords(Program::TRunPhase phase);
// "2h 5min" for a time that has passed, to the second.
std::string AgoText(std::int64_t ms);
std::int64_t UnixMs(std::chrono::system_clock::time_point when);

class TProgramWatch {
public:
    TProgramWatch(const TContext& c, TProgramSettings settings, TWallClock wall);
    ~TProgramWatch();
    TProgramWatch(const TProgramWatch&) = delete;
    TProgramWatch& operator=(const TProgramWatch&) = delete;

    // A program for address, its file read and checked whole and its state
    // taken as the settings say, before anything is sent. Returns false
    // when the state says there is nothing to do (a run that has ended,
    // under --resume=auto). Throws EFileError (a file that cannot be read,
    // or has faults, each told on err), EUsage (a state that forbids it).
    bool Add(int address, const std::string& path, const char* usage);
    // The addresses with a run, in the order added.
    std::vector<int> Addresses() const;

    // The loop's parts, given once the loop has them: the station of each
    // address that has a run (it stays where it is), the publishers, the
    // loop's port state (down: its next reading reopens it), and whether
    // stdout holds the CSV alone.
    void Attach(TStation& station);
    void Connect(const std::vector<std::unique_ptr<TPublisher>>& publishers, bool& portDown,
                 bool csvToStdout);

    // The monotonic time at which ServeDue has something to send: a tick on
    // the clock (a ramp's next tenth, a hold's end) or a write asked and not
    // yet sent; now or before for what is overdue; none when nothing is.
    std::optional<std::uint64_t> NextDueMs() const;
    // Sends, one transaction after the other, what is due by now.
    void ServeDue();
    // The reading just taken at the station's address (none when it
    // failed): the run's tick, and its first write at once.
    void Reading(TStation& station, std::optional<int> tenths);

    // Whether a run at address goes on (not ended, stopped or failed).
    bool Runs(int address) const;
    // Whether every run has ended.
    bool AllEnded() const;
    // What the records of a reading add while address has a run: the set
    // temperature the run last wrote, the segment (from 1) and its kind.
    struct TRecordPart {
        std::optional<int> SetpointTenths;
        std::size_t Segment = 0;
        const char* Kind = "";
    };
    std::optional<TRecordPart> RecordPart(int address) const;
    // The rate of the ramp under way at address, °C a minute, for the alarm
    // rules; none in any other segment (the rules then judge as without a
    // program), and without a run that goes on.
    std::optional<double> RampRate(int address) const;
    // Whether the heating the run last wrote at address is on; none when
    // the run has written none.
    std::optional<bool> Heating(int address) const;

    // The page's program actions at the control's address: Start (a plain
    // name of a .toml file in programDir), Pause, Resume, Stop. Sends what
    // the action needs (Stop's on_stop) and audits it with the client.
    Site::TControlResult Control(const Site::TControl& control, const std::string& programDir);

    // SIGINT/SIGTERM (signal): each run that goes on ends with its on_stop,
    // its state kept.
    void Stop(int signal);
    // The set-temperature writes that fell due on the clock, and the latest,
    // on err; the runs' exit code (ExitDone, ExitController for a run that
    // failed, ExitUsage for a state that could not be written).
    void Summary(std::ostream& err) const;
    int Code() const { return ExitCode; }
    // The transactions the runs have sent (their writes).
    long long Transactions() const { return Sent; }

private:
    // One address's run: its program, its runner, its files and what has
    // been written to it.
    struct TRun {
        TStation* Station = nullptr; // the loop's, once attached
        int Address = 0;
        std::string Path;
        std::string Text;
        Program::TProgram Program;
        std::string StatePath;
        std::optional<Program::TProgramRunner> Runner;
        std::optional<int> Reading;         // the last answered reading, until one fails
        std::optional<int> Written;         // the set temperature the controller took last
        std::optional<bool> HeatingWritten; // the heating the controller took last
        std::optional<int> PendingSetpoint; // asked, not yet taken
        std::optional<bool> PendingHeating;
        // The pending writes are to go out now, one transaction at a time,
        // since the asking (AskedMs); after a write that failed, only after
        // the next reading.
        bool WriteNow = false;
        std::uint64_t AskedMs = 0;
        std::optional<std::uint64_t> NextTickMs;
        // The due time of the set temperature asked by a tick on the clock,
        // until the controller has taken it.
        std::optional<std::uint64_t> DueMs;
        std::uint64_t StateSavedMs = 0;
        std::string StateSaved; // the last state written
        TOutputState StateFile;
        bool Done = false;
        bool Paused = false;
        const char* EndPhase = nullptr; // "stopped" once stopped; else from the runner
    };
    TRun* Find(int address);
    const TRun* Find(int address) const;
    bool Several() const;
    std::string Who(const TRun& r) const;
    void TakeState(TRun& r, const char* usage);
    void Tick(TRun& r, std::optional<int> reading);
    bool WriteRegister(TRun& r, std::uint16_t reg, std::uint16_t value, const char* what);
    void WritePending(TRun& r);
    void Tell(const TRun& r, const std::string& time, const Program::TRunEvent& event);
    void TellLine(const TRun& r, const std::string& event, const std::string& message);
    // The audit line of a segment's start (or a resume): the set temperature
    // it goes to, and whether the controller has taken what was asked so far.
    void SegmentStarted(const TRun& r, const Program::TRunEvent& event);
    void AuditWrite(const TRun& r, std::uint16_t reg, std::uint16_t value, bool taken,
                    const std::string& why, const std::string& client = {});
    void SaveState(TRun& r, bool force);
    // The on_stop of a run, for a signal (its name) or the page (client).
    void StopRun(TRun& r, const std::string& why, const std::string& client);
    void Publish(const TRun& r) const;

    const TContext& Context;
    TProgramSettings Settings;
    TWallClock Wall;
    std::vector<TStation*> Stations; // the loop's, every one
    std::deque<TRun> RunList;        // a deque: a run stays where it was made
    const std::vector<std::unique_ptr<TPublisher>>* Publishers = nullptr;
    bool* PortDown = nullptr;
    bool CsvToStdout = false;
    // The set-temperature writes that fell due on the clock, and the latest
    // of them from its due time to the controller's reply.
    long long DueWrites = 0;
    std::uint64_t LatestMs = 0;
    int ExitCode = ExitDone;
    long long Sent = 0;
};

// watch.cpp: the watch's loop with the programs attached to its stations,
// the addresses being those of the programs; it ends when every run has
// ended (or at SIGINT/SIGTERM, each run with its on_stop). Returns the
// runs' exit code, or that of a publisher that could not go on.
int WatchPrograms(const TContext& c, const TWatchOptions& o, TProgramWatch& programs);

} // namespace Ctl
