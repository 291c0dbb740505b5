// SPDX-License-Identifier: GPL-3.0-or-later
// watch: the temperature at every interval, printed and recorded in
// hv5panel's log and a CSV file, until --count readings or Ctrl+C.
#include "ctl/alarmwatch.h"
#include "ctl/commands.h"
#include "ctl/csvfile.h"
#include "ctl/http.h"
#include "ctl/interrupt.h"
#include "ctl/metrics.h"
#include "ctl/mqtt.h"
#include "ctl/output.h"
#include "ctl/pagecontrols.h"
#include "ctl/programwatch.h"
#include "ctl/site/publisher.h"
#include "ctl/station.h"
#include "ctl/watchrecord.h"
#include "ctl/watchsummary.h"
#include "link/exceptionreply.h"
#include "link/registers.h"
#include "platform/filelock.h"
#include "platform/netcomm.h"
#include "platform/sleep.h"
#include "templog/loger.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace Ctl {

namespace {

// The caller's own publisher (TCtlIo::Publisher) among the watch's.
class TForwardPublisher : public TPublisher {
public:
    explicit TForwardPublisher(TPublisher& to) : To(to) {}
    void State(const TPublishedState& state) override { To.State(state); }
    void Reading(const TPublishedReading& reading) override { To.Reading(reading); }
    void AlarmRules(const std::string& port, int address,
                    const std::vector<std::string>& rules) override {
        To.AlarmRules(port, address, rules);
    }
    void Alarm(const TPublishedAlarm& alarm) override { To.Alarm(alarm); }
    void Program(const TPublishedProgram& program) override { To.Program(program); }
    std::optional<int> Report(std::ostream& err) override { return To.Report(err); }
    void Finish(std::ostream& err, int waitMs) override { To.Finish(err, waitMs); }

private:
    TPublisher& To;
};

// One run of watch: its files, its port and its counts. Each round reads
// the controllers in the order of -a, one after the other on the one bus.
class TWatch {
public:
    // Opens the files: a name that cannot be written costs no frame.
    // programs: the runs to drive, none for the page's alone; programRun:
    // they are program run's, whose addresses the watch reads until each
    // has ended. Throws EFileError.
    TWatch(const TContext& c, const TWatchOptions& o, TProgramWatch* programs, bool programRun);

    // Takes the readings and returns the exit code; a file that cannot take
    // a reading stops nothing, and the exit code says so at the end.
    int Run();

private:
    // One round: a reading of each controller, then of their settings while
    // they fit before the next round is due (nextDue, Platform::MonotonicMs);
    // the exit code of a publisher that cannot go on ends it.
    std::optional<int> Round(long long round, std::uint64_t nextDue);
    TReading TakeReading(TStation& station);
    // The log keeps its file whole and tries again with the next record;
    // the user hears of it once per outage.
    void NoteLogWrite(TStation& station, bool written);
    // The publishers' hook: the settings, read from the controller, and each
    // reading, handed to every publisher; Report says what changed and gives
    // the exit code of a publisher that cannot go on. ReadState reads the
    // next of the station's settings due, and hands them on once all are
    // read; a read that fails ends this turn of them.
    void ReadState(TStation& station);
    void Publish(const TStation& station, const TReading& reading);
    // The alarm rules' part of a reading: fed to them (the line, the command
    // and the publishers of each change), and the CSV file's last field.
    void FeedAlarms(const TStation& station, const TReading& reading);
    // Whether the settings are read: for the publishers, or for the band
    // and rate rules.
    bool ReadsSettings() const;
    bool ReadsSettingsForOthers() const;
    std::optional<int> Report();
    // The writes the page asked for (TPageControls).
    void ServeControls() {
        if (Controls)
            Controls->Serve();
    }
    // The object that ends the output under --json when the watch ends with
    // code: the message and the counts.
    nlohmann::json ErrorObject(const std::string& message, int code) const;
    bool Several() const { return Stations.size() > 1; }
    // Waits for the round's slot, serving the page and the programs' writes
    // due on the way; false when the watch is to end (Ctrl+C, or every run
    // of program run has ended).
    bool WaitForSlot(std::uint64_t due);

    const TContext& Context;
    const TWatchOptions& Options;
    TController& Controller;
    // The programs: program run's, or the watch's own for its page.
    std::unique_ptr<TProgramWatch> OwnPrograms;
    TProgramWatch* Programs = nullptr;
    bool ProgramRun = false;             // the watch of program run: it ends with its runs
    std::deque<TStation> Stations;       // a deque: a TLog stays where it was made
    std::optional<TWatchRecord> Records; // the lines of each reading, and the CSV file
    std::string EndMessage;              // why a publisher ended the watch
    TWallClock Wall;
    long long Rounds = 0;
    bool PortDown = false;
    TBusCounts Bus; // told at the end
    std::vector<std::unique_ptr<TPublisher>> Publishers;
    std::unique_ptr<TAlarmWatch> Alarms;   // nullptr without a rule
    std::optional<TPageControls> Controls; // with the page
};

TWatch::TWatch(const TContext& c, const TWatchOptions& o, TProgramWatch* programs, bool programRun)
    : Context(c), Options(o), Controller(c.Controller), Programs(programs),
      ProgramRun(programRun && programs != nullptr) {
    const std::vector<int> addresses = ProgramRun ? programs->Addresses() : c.Common.Addresses;
    for (const int address : addresses) {
        TStation& station = Stations.emplace_back();
        station.Address = address;
        if (o.Log.empty())
            continue;
        station.LogPath = ForAddress(o.Log, address);
        OpenLog(station);
    }
    Wall = c.Io.WallClock ? c.Io.WallClock : [] { return std::chrono::system_clock::now(); };
    if (Programs == nullptr && !o.Http.ProgramDir.empty()) {
        OwnPrograms = std::make_unique<TProgramWatch>(c, TProgramSettings{o.Log, {}, {}}, Wall);
        Programs = OwnPrograms.get();
    }
    // program run's columns always have the address; with programs, the
    // segment follows the set temperature.
    std::string columns = ProgramRun  ? ProgramCsvColumns
                          : Several() ? std::string(CsvColumnsWithAddress) + CsvSetpointColumn
                                      : std::string(CsvColumns) + CsvSetpointColumn;
    if (Programs != nullptr && !ProgramRun)
        columns += CsvSegmentColumn;
    if (o.Alarm.Enabled())
        columns += CsvAlarmColumn;
    Records.emplace(c, o.Csv, columns, Programs, Several());
    for (TStation& station : Stations)
        if (station.Log)
            station.Log->Begin();
    if (c.Io.Publisher != nullptr)
        Publishers.push_back(std::make_unique<TForwardPublisher>(*c.Io.Publisher));
    if (!o.Mqtt.Url.empty())
        Publishers.push_back(StartMqtt(o.Mqtt, addresses, {o.Interval, o.StateEvery}));
    if (!o.Http.Listen.empty() || !o.Metrics.empty()) {
        std::map<int, std::string> logPaths;
        for (const TStation& station : Stations)
            logPaths[station.Address] = station.LogPath;
        auto site = StartHttp(o.Http, o.Metrics, addresses, logPaths, o.Interval, c.Io.Err);
        Controls.emplace(c, *site, Programs, o.Http.ProgramDir, Stations, PortDown,
                         [this](TStation& station) { ReadState(station); });
        Publishers.push_back(std::move(site));
    }
    if (o.Alarm.Enabled()) {
        Alarms = std::make_unique<TAlarmWatch>(o.Alarm, c.Common.Port, c.Io.Err, Wall);
        Alarms->Start(addresses, Publishers);
        Records->Alarms(Alarms.get());
    }
    if (Programs != nullptr) {
        for (TStation& station : Stations)
            Programs->Attach(station);
        Programs->Connect(Publishers, PortDown, Records->CsvToStdout());
    }
}

bool TWatch::WaitForSlot(std::uint64_t due) {
    const auto between = [this] {
        ServeControls();
        if (Alarms)
            Alarms->Poll();
    };
    for (;;) {
        // A program's write falls due between the rounds: the wait ends at
        // it, not at the next step of the wait's own.
        std::uint64_t until = due;
        if (Programs)
            until = std::min(until, Programs->NextDueMs().value_or(UINT64_MAX));
        if (!WaitUntil(until, between))
            return false;
        if (Programs)
            Programs->ServeDue();
        if (ProgramRun && Programs->AllEnded())
            return false;
        if (Platform::MonotonicMs() >= due)
            return true;
    }
}

int TWatch::Run() {
    const auto intervalMs = static_cast<std::uint64_t>(std::llround(Options.Interval * 1000));
    const TInterruptCatch interruptCatch;
    const std::uint64_t start = Platform::MonotonicMs();
    std::optional<int> ended = Report();
    for (std::uint64_t slot = 0; Options.Count == 0 || Rounds < Options.Count;) {
        // Each round has its slot at start + slot * interval, so that the
        // time of the transactions does not add up; a slot missed (a round
        // that took longer than the interval) is skipped, not caught up.
        // The alarm command's time-out is kept between the rounds too.
        if (ended || (ProgramRun && Programs->AllEnded()) ||
            !WaitForSlot(start + slot * intervalMs))
            break;
        const std::uint64_t now = Platform::MonotonicMs();
        slot = (now - start) / intervalMs + 1;
        // The last round has no next one to be late for.
        const bool last = Options.Count != 0 && Rounds + 1 == Options.Count;
        ended = Round(Rounds++, last ? UINT64_MAX : start + slot * intervalMs);
        if (Interrupted)
            break;
    }
    // What is still queued goes out before the end; a broker that is away
    // does not hold a stopping service up for long.
    constexpr int FlushWaitMs = 3000;
    if (Interrupted && Programs)
        Programs->Stop(Interrupted);
    if (Alarms)
        Alarms->Finish();
    if (!ended)
        for (const auto& publisher : Publishers)
            publisher->Finish(Context.Io.Err, FlushWaitMs);
    const auto [code, message] = WatchSummary(Context.Io.Err, Context.Common.Port, Bus, Programs,
                                              Stations, Several(), Records->CsvLost(), Options.Csv);
    if (ProgramRun)
        return ended ? *ended : Programs->Code();
    if (ended && Context.Common.Json)
        Context.Json(ErrorObject(EndMessage, *ended));
    else if (!ended && code != ExitDone && Context.Common.Json)
        Context.Json(ErrorObject(message, code));
    return ended ? *ended : code;
}

nlohmann::json TWatch::ErrorObject(const std::string& message, int code) const {
    long long readings = 0;
    long long failed = 0;
    for (const TStation& station : Stations) {
        readings += station.Readings;
        failed += station.Failed;
    }
    nlohmann::json error = {{"readings", readings}, {"failed", failed}};
    AddError(error, message, code);
    return error;
}

std::optional<int> TWatch::Round(long long round, std::uint64_t nextDue) {
    if (round % Options.StateEvery == 0 && ReadsSettings())
        for (TStation& station : Stations)
            if (station.StateRead == StateRegisters.size())
                station.StateRead = 0; // one still under way goes on
    // The temperatures first, at the round's due instant: the settings' three
    // reads in front of them would make them up to 0.9 s late at 1200 baud.
    // A Ctrl+C in the middle of a round lets it finish: every controller
    // has the same readings in its log.
    for (TStation& station : Stations) {
        if (ProgramRun && !Programs->Runs(station.Address))
            continue;
        // A program's write that has come due goes before any reading.
        if (Programs)
            Programs->ServeDue();
        Controller.Link.Address = static_cast<std::uint8_t>(station.Address);
        const TReading reading = TakeReading(station);
        FeedAlarms(station, reading);
        NoteLogWrite(station, Records->Record(station, reading));
        if (Programs)
            Programs->Reading(station,
                              reading.Status == MbOk
                                  ? std::optional<int>(static_cast<std::int16_t>(reading.Value))
                                  : std::nullopt);
        Publish(station, reading);
        if (const std::optional<int> ended = Report())
            return ended;
    }
    // The settings in the time left before the next round, one transaction
    // at a time, each only if it ends before that round is due (the link's
    // wait, and the request's time on the line and the silence after it):
    // what does not fit waits for the next round's gap. When the gap after
    // the temperatures cannot hold even one (an interval too short for the
    // bus, or a round that ran late), the settings are read all the same,
    // and the next reading is late, rather than never handed on.
    const std::uint64_t transactionMs =
        static_cast<std::uint64_t>(std::max(Controller.Link.Delay, 0)) + 50;
    const auto left = [nextDue] { return nextDue - std::min(nextDue, Platform::MonotonicMs()); };
    // For the CSV's set temperature alone they are read only where they fit
    // between two rounds: the readings keep their times to the millisecond.
    const bool onlyFitting = !ReadsSettingsForOthers();
    const bool noGap = left() < transactionMs && !onlyFitting;
    const bool last = nextDue == UINT64_MAX;
    for (TStation& station : Stations) {
        while (station.StateRead < StateRegisters.size() && !Interrupted &&
               !(onlyFitting && last) && (noGap || left() >= transactionMs)) {
            if (Programs)
                Programs->ServeDue();
            ReadState(station);
        }
        if (const std::optional<int> ended = Report())
            return ended;
    }
    ServeControls();
    return std::nullopt;
}

TReading TWatch::TakeReading(TStation& station) {
    TReading reading;
    // A port that fails under the watch (an adapter pulled out) costs the
    // readings due meanwhile, which are recorded as failed, and is opened
    // again at each one, as hv5panel does; the user hears of it once.
    try {
        if (PortDown) {
            Controller.Link.Reopen();
            ++Bus.Reconnects;
            Context.Io.Err << "hv5ctl: port " << Context.Common.Port << " is open again\n";
        }
        PortDown = false;
        ++Bus.Transactions;
        reading.Status =
            Controller.Link.ReadRegister(RegTemperature, reading.Value, Controller.Link.Address);
        if (reading.Status != MbOk)
            reading.Exception = TakeExceptionReply(Controller.Link);
        Bus.BadReplies += reading.Status == MbBadReply;
        Bus.ShortReplies += reading.Status == MbShortReply;
    } catch (const ECommError& error) {
        ++Bus.PortErrors;
        reading.PortError = PortErrorText(error);
        if (Bus.FirstPortError.empty())
            Bus.FirstPortError = reading.PortError;
        if (!PortDown)
            Context.Io.Err << "hv5ctl: port " << Context.Common.Port << ": " << reading.PortError
                           << "; the watch goes on and opens it again at each reading\n";
        PortDown = true;
        Bus.HadPortError = true;
        reading.Status = MbShortReply; // no reply came, as from a silent controller
    }
    reading.Time = IsoLocalTime(Wall());
    ++station.Readings;
    return reading;
}

void TWatch::ReadState(TStation& station) {
    if (!ReadsSettings() || PortDown) {
        station.StateRead = StateRegisters.size(); // the reading meets the port's failure
        return;
    }
    TModBus& link = Controller.Link;
    link.Address = static_cast<std::uint8_t>(station.Address);
    const std::size_t at = station.StateRead;
    try {
        if (link.ReadRegister(StateRegisters[at], station.State[at], link.Address) != MbOk) {
            // The settings published before stand until a read of them succeeds.
            station.StateRead = StateRegisters.size();
            return;
        }
    } catch (const ECommError&) {
        station.StateRead = StateRegisters.size(); // the next reading reports the port's failure
        return;
    }
    if (++station.StateRead < StateRegisters.size())
        return;
    const TPublishedState state{station.State[0], station.State[1] != 0, station.State[2] != 0,
                                station.Address};
    station.SetpointTenths = static_cast<std::int16_t>(station.State[0]);
    for (const auto& publisher : Publishers)
        publisher->State(state);
    if (Alarms)
        Alarms->Settings(station.Address, static_cast<std::int16_t>(station.State[0]) / 10.0,
                         station.State[2] != 0);
}

bool TWatch::ReadsSettingsForOthers() const {
    return !Publishers.empty() || (Alarms && Alarms->NeedsSettings());
}

bool TWatch::ReadsSettings() const {
    // program run knows the set temperature it writes.
    return ReadsSettingsForOthers() || (!ProgramRun && Records->CsvHas(CsvSetpointColumn));
}

void TWatch::FeedAlarms(const TStation& station, const TReading& r) {
    if (!Alarms)
        return;
    // While a program runs, the set temperature is the one it wrote, and
    // the rate it may rise at is its ramp's.
    std::optional<double> rampRate;
    if (Programs && Programs->Runs(station.Address)) {
        rampRate = Programs->RampRate(station.Address);
        const auto part = Programs->RecordPart(station.Address);
        if (part && part->SetpointTenths)
            Alarms->Settings(station.Address, *part->SetpointTenths / 10.0,
                             Programs->Heating(station.Address).value_or(station.State[2] != 0));
    }
    Alarms->Reading(station.Address,
                    r.Status == MbOk
                        ? std::optional<double>(static_cast<std::int16_t>(r.Value) / 10.0)
                        : std::nullopt,
                    Publishers, rampRate);
    Alarms->Poll();
}

void TWatch::Publish(const TStation& station, const TReading& r) {
    TPublishedReading published{
        Context.Common.Port, station.Address, station.Readings, r.Time, {}, r.Status, r.PortError};
    if (r.Status == MbOk)
        published.Tenths = static_cast<std::int16_t>(r.Value);
    for (const auto& publisher : Publishers)
        publisher->Reading(published);
}

std::optional<int> TWatch::Report() {
    for (const auto& publisher : Publishers) {
        std::ostringstream said;
        const std::optional<int> code = publisher->Report(said);
        Context.Io.Err << said.str() << std::flush;
        if (!code)
            continue;
        // The publisher's last line says why it cannot go on.
        std::string text = said.str();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        text.erase(0, text.rfind('\n') + 1);
        constexpr std::string_view Prefix = "hv5ctl: ";
        if (text.rfind(Prefix, 0) == 0)
            text.erase(0, Prefix.size());
        EndMessage = text;
        return code;
    }
    return std::nullopt;
}

void TWatch::NoteLogWrite(TStation& station, bool written) {
    Ctl::NoteLogWrite(Context.Io.Err, station, written);
}

} // namespace

int Watch(const TContext& c, const TWatchOptions& o) {
    if (!(o.Interval >= 0.5 && o.Interval <= 86400))
        throw EUsage{"--interval wants seconds from 0.5 to 86400", WatchUsage};
    // The programs of --program (the config's program = FILE): each taken
    // as the service takes a state (--resume=auto), before any frame. A
    // state that forbids a run costs that run, not the watch.
    std::unique_ptr<TProgramWatch> programs;
    if (!o.Programs.empty()) {
        const TWallClock wall =
            c.Io.WallClock ? c.Io.WallClock : [] { return std::chrono::system_clock::now(); };
        programs = std::make_unique<TProgramWatch>(c, TProgramSettings{o.Log, {}, "auto"}, wall);
        const std::vector<int>& watched = c.Common.Addresses;
        for (const auto& [address, path] : ProgramFiles(watched, {}, o.Programs, WatchUsage)) {
            if (std::find(watched.begin(), watched.end(), address) == watched.end())
                throw EUsage{"--program " + std::to_string(address) + "=" + path +
                                 ": the watch does not read address " + std::to_string(address) +
                                 " (-a)",
                             WatchUsage};
            if (watched.size() > 1 && !o.Log.empty() && !HasAddressPlaceholder(o.Log))
                throw EUsage{"watch --program with several controllers wants {address} in --log",
                             WatchUsage};
            try {
                programs->Add(address, path, WatchUsage);
            } catch (const EUsage& refused) {
                c.Io.Err << "hv5ctl: address " << address << ": the program " << path
                         << " is not run: " << refused.Message << "; the watch goes on\n";
            }
        }
    }
    TWatch watch(c, o, programs.get(), false);
    return watch.Run();
}

int WatchPrograms(const TContext& c, const TWatchOptions& o, TProgramWatch& programs) {
    if (!(o.Interval >= 0.5 && o.Interval <= 86400))
        throw EUsage{"--interval wants seconds from 0.5 to 86400", ProgramUsage};
    TWatch watch(c, o, &programs, true);
    return watch.Run();
}

} // namespace Ctl
