// SPDX-License-Identifier: GPL-3.0-or-later
// watch: the temperature at every interval, printed and recorded in
// hv5panel's log and a CSV file, until --count readings or Ctrl+C.
#include "ctl/commands.h"
#include "ctl/metrics.h"
#include "ctl/output.h"
#include "ctl/publisher.h"
#include "link/exceptionreply.h"
#include "link/registers.h"
#include "platform/sleep.h"
#include "templog/loger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace Ctl {

namespace {

// SIGINT or SIGTERM (a service stopped) while watch runs: the reading under
// way is finished and recorded first.
volatile std::sig_atomic_t Interrupted = 0;

extern "C" void OnInterrupt(int) {
    Interrupted = 1;
}

// Catches SIGINT and SIGTERM for its lifetime, and puts the previous handlers
// back.
class TInterruptCatch {
public:
    TInterruptCatch() {
        Interrupted = 0;
        Previous = std::signal(SIGINT, OnInterrupt);
        PreviousTerm = std::signal(SIGTERM, OnInterrupt);
    }
    ~TInterruptCatch() {
        std::signal(SIGINT, Previous == SIG_ERR ? SIG_DFL : Previous);
        std::signal(SIGTERM, PreviousTerm == SIG_ERR ? SIG_DFL : PreviousTerm);
    }
    TInterruptCatch(const TInterruptCatch&) = delete;
    TInterruptCatch& operator=(const TInterruptCatch&) = delete;

private:
    using THandler = void (*)(int);
    THandler Previous;
    THandler PreviousTerm;
};

// Sleeps until the moment (Platform::MonotonicMs), in steps short enough for
// Ctrl+C to end the wait; false when it did.
bool WaitUntil(std::uint64_t due) {
    constexpr std::uint64_t StepMs = 100;
    for (;;) {
        if (Interrupted)
            return false;
        const std::uint64_t now = Platform::MonotonicMs();
        if (now >= due)
            return true;
        Platform::Sleep(static_cast<std::uint32_t>(std::min(StepMs, due - now)));
    }
}

// The CSV's first line. Its times are local, with their offset from UTC
// (IsoLocalTime), so that a file stays unambiguous across a change of
// summer time and between machines.
constexpr const char* CsvHeader = "time,temperature_c";

// The CSV file, written record by record through temp.log's writer: each
// line is on disk whole or not at all, so a full disk never leaves a torn
// line for the next record or the next run to glue onto.
class TCsvFile {
public:
    explicit TCsvFile(const std::string& path) {
        // Read as well, to look at the last byte of an old file.
        Records.File = std::fopen(path.c_str(), "a+b");
        if (Records.File == nullptr)
            throw EFileError{"cannot open " + path + " for appending: " + std::strerror(errno)};
        std::setvbuf(Records.File, nullptr, _IONBF, 0);
        std::fseek(Records.File, 0, SEEK_END);
        const long length = std::ftell(Records.File);
        // A new or empty file gets the header with its first line; an old one
        // goes on below its own, on a line of its own even when an older
        // writer left a torn last line.
        if (length == 0) {
            Pending = std::string(CsvHeader) + "\n";
        } else if (length > 0 && std::fseek(Records.File, -1, SEEK_END) == 0) {
            if (std::fgetc(Records.File) != '\n')
                Pending = "\n";
        }
        std::fseek(Records.File, 0, SEEK_END);
    }
    ~TCsvFile() { std::fclose(Records.File); }
    TCsvFile(const TCsvFile&) = delete;
    TCsvFile& operator=(const TCsvFile&) = delete;

    // The whole line on disk, or false with the file as it was.
    bool Write(const std::string& line) {
        const std::string text = Pending + line;
        if (!Records.Write(text.data(), text.size()))
            return false;
        Pending.clear();
        return true;
    }
    int LastError() const { return Records.Error; }

private:
    TRecordFile Records;
    std::string Pending; // what goes in front of the next line
};

// How one output takes the records: the user hears once when it stops
// taking them and once when it takes them again; Lost counts the records it
// missed.
struct TOutputState {
    bool Failing = false;
    long long Lost = 0;
};

// One reading as the watch took it.
struct TReading {
    std::string Time; // of day, ISO 8601
    int Status = MbOk;
    std::uint16_t Value = 0;
    std::string PortError; // CommErrorTextEnglish of the port's failure; empty when the port worked
    std::optional<std::uint8_t> Exception; // of an exception reply
};

// One run of watch: its files, its port and its counts.
class TWatch {
public:
    // Opens the files: a name that cannot be written costs no frame.
    // Throws EFileError.
    TWatch(const TContext& c, const TWatchOptions& o);

    // Takes the readings and returns the exit code; a file that cannot take
    // a reading stops nothing, and the exit code says so at the end.
    int Run();

private:
    TReading TakeReading();
    // Prints the reading and records it in the files; false when the log
    // could not write it.
    bool Record(const TReading& reading);
    // The log keeps its file whole and tries again with the next record;
    // the user hears of it once per outage.
    void NoteLogWrite(bool written);
    // The same for the CSV file: a line it cannot take stops nothing else.
    void NoteCsvWrite(bool written);
    // The counts on Err, and the exit code with what it means in one line.
    std::pair<int, std::string> Summary() const;
    // The publishers' hook: the settings, read from the controller, and each
    // reading, handed to every publisher; Report says what changed and gives
    // the exit code of a publisher that cannot go on.
    void ReadState();
    void Publish(const TReading& reading);
    std::optional<int> Report();
    // The object that ends the output under --json when the watch ends with
    // code: the message and the counts.
    nlohmann::json ErrorObject(const std::string& message, int code) const;
    // The CSV line of a reading: to the file, or to stdout for --csv -.
    void WriteCsv(const std::string& line);

    const TContext& Context;
    const TWatchOptions& Options;
    TController& Controller;
    std::optional<TLog> Log;
    std::optional<TCsvFile> Csv;
    bool CsvToStdout = false; // --csv -: the CSV lines are the whole of stdout
    std::string EndMessage;   // why a publisher ended the watch
    std::string FirstPortError;
    TWallClock Wall;
    long long Readings = 0;
    long long Failed = 0;
    bool LogFailing = false;
    bool PortDown = false;
    bool HadPortError = false;
    long long Lost = 0; // records the log could not write
    TOutputState CsvState;
    // The bus's counters, told at the end.
    long long Transactions = 0;
    long long BadReplies = 0;
    long long ShortReplies = 0;
    long long PortErrors = 0;
    long long Reconnects = 0;
    std::vector<std::unique_ptr<TPublisher>> Publishers;
};

TWatch::TWatch(const TContext& c, const TWatchOptions& o)
    : Context(c), Options(o), Controller(c.Controller) {
    if (!o.Log.empty()) {
        try {
            Log.emplace(o.Log);
        } catch (const ELogError& error) {
            throw EFileError{"cannot open the log " + o.Log + " (" + error.what() + ")"};
        }
    }
    CsvToStdout = IsStdio(o.Csv);
    if (CsvToStdout)
        c.Line(CsvHeader);
    else if (!o.Csv.empty())
        Csv.emplace(o.Csv);
    if (Log)
        Log->Begin();
    if (!o.Mqtt.Url.empty())
        Publishers.push_back(StartMqtt(o.Mqtt, c.Common.Address));
    if (!o.Metrics.empty())
        Publishers.push_back(StartMetrics(o.Metrics));
    Wall = c.Io.WallClock ? c.Io.WallClock : [] { return std::chrono::system_clock::now(); };
}

int TWatch::Run() {
    const auto intervalMs = static_cast<std::uint64_t>(std::llround(Options.Interval * 1000));
    const TInterruptCatch interruptCatch;
    const std::uint64_t start = Platform::MonotonicMs();
    std::optional<int> ended = Report();
    for (std::uint64_t slot = 0; Options.Count == 0 || Readings < Options.Count;) {
        // Each reading has its slot at start + slot * interval, so that the
        // time of the transactions does not add up; a slot missed (a reading
        // that took longer than the interval) is skipped, not caught up.
        if (ended || !WaitUntil(start + slot * intervalMs))
            break;
        const std::uint64_t now = Platform::MonotonicMs();
        if (Readings % Options.StateEvery == 0)
            ReadState();
        const TReading reading = TakeReading();
        NoteLogWrite(Record(reading));
        Publish(reading);
        ended = Report();
        slot = (now - start) / intervalMs + 1;
        if (Interrupted)
            break;
    }
    // What is still queued goes out before the end; a broker that is away
    // does not hold a stopping service up for long.
    constexpr int FlushWaitMs = 3000;
    if (!ended)
        for (const auto& publisher : Publishers)
            publisher->Finish(Context.Io.Err, FlushWaitMs);
    const auto [code, message] = Summary();
    if (ended && Context.Common.Json)
        Context.Json(ErrorObject(EndMessage, *ended));
    else if (!ended && code != ExitDone && Context.Common.Json)
        Context.Json(ErrorObject(message, code));
    return ended ? *ended : code;
}

nlohmann::json TWatch::ErrorObject(const std::string& message, int code) const {
    nlohmann::json error = {{"readings", Readings}, {"failed", Failed}};
    AddError(error, message, code);
    return error;
}

TReading TWatch::TakeReading() {
    TReading reading;
    // A port that fails under the watch (an adapter pulled out) costs the
    // readings due meanwhile, which are recorded as failed, and is opened
    // again at each one, as hv5panel does; the user hears of it once.
    try {
        if (PortDown) {
            Controller.Link.Reopen();
            ++Reconnects;
            Context.Io.Err << "hv5ctl: port " << Context.Common.Port << " is open again\n";
        }
        PortDown = false;
        ++Transactions;
        reading.Status =
            Controller.Link.ReadRegister(RegTemperature, reading.Value, Controller.Link.Address);
        if (reading.Status != MbOk)
            reading.Exception = TakeExceptionReply(Controller.Link);
        BadReplies += reading.Status == MbBadReply;
        ShortReplies += reading.Status == MbShortReply;
    } catch (const ECommError& error) {
        ++PortErrors;
        reading.PortError = CommErrorTextEnglish(error);
        if (FirstPortError.empty())
            FirstPortError = reading.PortError;
        if (!PortDown)
            Context.Io.Err << "hv5ctl: port " << Context.Common.Port << ": " << reading.PortError
                           << "; the watch goes on and opens it again at each reading\n";
        PortDown = true;
        HadPortError = true;
        reading.Status = MbShortReply; // no reply came, as from a silent controller
    }
    reading.Time = IsoLocalTime(Wall());
    ++Readings;
    return reading;
}

void TWatch::ReadState() {
    if (Publishers.empty() || PortDown)
        return;
    TModBus& link = Controller.Link;
    std::uint16_t setpoint = 0;
    std::uint16_t display = 0;
    std::uint16_t heating = 0;
    try {
        if (link.ReadRegister(RegSetpoint, setpoint, link.Address) != MbOk ||
            link.ReadRegister(RegDisplay, display, link.Address) != MbOk ||
            link.ReadRegister(RegHeating, heating, link.Address) != MbOk)
            return; // the settings published before stand until a read of them succeeds
    } catch (const ECommError&) {
        return; // the reading that follows meets the port's failure and reports it
    }
    const TPublishedState state{setpoint, display != 0, heating != 0};
    for (const auto& publisher : Publishers)
        publisher->State(state);
}

void TWatch::Publish(const TReading& r) {
    TPublishedReading published{
        Context.Common.Port, Controller.Link.Address, Readings, r.Time, {}, r.Status, r.PortError};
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

void TWatch::WriteCsv(const std::string& line) {
    if (CsvToStdout)
        Context.Line(line);
    else if (Csv)
        NoteCsvWrite(Csv->Write(line + "\n"));
}

bool TWatch::Record(const TReading& r) {
    bool logWritten = true;
    if (r.Status == MbOk) {
        const int tenths = static_cast<std::int16_t>(r.Value);
        if (Log)
            logWritten = Log->Append(static_cast<float>(tenths) / 10.0f);
        WriteCsv(r.Time + "," + TenthsText(tenths));
        if (CsvToStdout)
            return logWritten;
        if (Context.Common.Json)
            Context.Json({{"time", r.Time}, {"temperature_c", TenthsJson(tenths)}});
        else
            Context.Line(r.Time + "  " + TenthsText(tenths) + " C");
        return logWritten;
    }
    ++Failed;
    if (Log)
        logWritten = Log->Append(std::numeric_limits<float>::infinity());
    WriteCsv(r.Time + ",");
    const ETransaction failure{
        "read register 0 (temperature)", r.Status,   false, Controller.Link.Address,
        Controller.Link.Delay,           r.Exception};
    if (CsvToStdout) {
        // stdout holds the CSV alone: why the line is empty goes to Err.
        Context.Io.Err << "hv5ctl: " << r.Time << " no reading: "
                       << (r.PortError.empty() ? StatusText(failure) : "port error") << '\n';
        return logWritten;
    }
    if (Context.Common.Json && !r.PortError.empty())
        Context.Json({{"time", r.Time}, {"temperature_c", nullptr}, {"port_error", r.PortError}});
    else if (Context.Common.Json && r.Exception)
        Context.Json({{"time", r.Time},
                      {"temperature_c", nullptr},
                      {"status", r.Status},
                      {"exception", *r.Exception}});
    else if (Context.Common.Json)
        Context.Json({{"time", r.Time}, {"temperature_c", nullptr}, {"status", r.Status}});
    else if (!r.PortError.empty())
        Context.Line(r.Time + "  no reading: port error");
    else
        Context.Line(r.Time + "  no reading: " + StatusText(failure));
    return logWritten;
}

void TWatch::NoteLogWrite(bool written) {
    if (Log && Log->TakeStartedAnew())
        Context.Io.Err << "hv5ctl: the log " << Options.Log
                       << " was deleted or renamed; it is written anew under its name, from the "
                          "run's header on\n";
    if (!written && !LogFailing)
        Context.Io.Err << "hv5ctl: cannot write to the log " << Options.Log << ": "
                       << std::strerror(Log->LastError())
                       << "; the log goes on with the next reading that can be written\n";
    if (written && LogFailing)
        Context.Io.Err << "hv5ctl: the log " << Options.Log << " is written again\n";
    LogFailing = !written;
    if (!written)
        ++Lost;
}

void TWatch::NoteCsvWrite(bool written) {
    if (!written && !CsvState.Failing)
        Context.Io.Err << "hv5ctl: cannot write to " << Options.Csv << ": "
                       << std::strerror(Csv->LastError())
                       << "; the watch goes on, and so does the CSV file with the next line that "
                          "can be written\n";
    if (written && CsvState.Failing)
        Context.Io.Err << "hv5ctl: " << Options.Csv << " is written again\n";
    CsvState.Failing = !written;
    if (!written)
        ++CsvState.Lost;
}

std::pair<int, std::string> TWatch::Summary() const {
    Context.Io.Err << "hv5ctl: " << Transactions << " transactions, " << BadReplies
                   << " replies failed a check, " << ShortReplies << " short replies, "
                   << PortErrors << " port errors, " << Reconnects << " reconnects\n";
    const std::string failed =
        std::to_string(Failed) + " of " + std::to_string(Readings) + " readings failed";
    if (Failed > 0)
        Context.Io.Err << "hv5ctl: " << failed << '\n';
    if (HadPortError)
        return {ExitPort, "port " + Context.Common.Port + ": " + FirstPortError + "; " + failed};
    const auto notIn = [this](long long lost, const std::string& file) {
        return std::to_string(lost) + " of " + std::to_string(Readings) + " readings are not in " +
               file;
    };
    if (Lost > 0)
        Context.Io.Err << "hv5ctl: " << notIn(Lost, Options.Log) << '\n';
    if (CsvState.Lost > 0)
        Context.Io.Err << "hv5ctl: " << notIn(CsvState.Lost, Options.Csv) << '\n';
    if (Lost > 0 || CsvState.Lost > 0)
        return {ExitUsage, Lost > 0 ? notIn(Lost, Options.Log) : notIn(CsvState.Lost, Options.Csv)};
    if (Failed > 0)
        return {ExitController, failed};
    return {ExitDone, {}};
}

} // namespace

int Watch(const TContext& c, const TWatchOptions& o) {
    if (!(o.Interval >= 0.5 && o.Interval <= 86400))
        throw EUsage{"--interval wants seconds from 0.5 to 86400", WatchUsage};
    TWatch watch(c, o);
    return watch.Run();
}

} // namespace Ctl
