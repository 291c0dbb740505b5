// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarm/command.h"

#include "platform/process.h"
#include "platform/sleep.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Alarm {

namespace {

// With a point whatever the locale, as the CSV and the metrics have it.
std::string Number(double value) {
    // An infinity comes out as "nan" too, so a script has one word to test for instead of three.
    if (!std::isfinite(value))
        return "nan";
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    // to_chars writes no terminating zero; the string has to be cut at the end it returns.
    return std::string(text, end.ptr);
}

} // namespace

// One pass over the characters. Quotes do not end a word, they only change how its next characters
// are read, so pieces that touch join up: a"b c"'d' is the single word ab cd.
std::vector<std::string> SplitCommand(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being non-empty, so that '' or "" still counts as a word: an empty
    // argument is passed on, not dropped.
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string::npos)
                throw std::invalid_argument("an unclosed ' in the command");
            // Copied as it stands, backslashes included. i is then left on the closing quote, and
            // the loop's own ++i steps past it.
            word += line.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            // The first ++i skips the opening quote; the break leaves i on the closing one for the
            // outer loop to step over.
            for (++i;; ++i) {
                if (i >= line.size())
                    throw std::invalid_argument("an unclosed \" in the command");
                if (line[i] == '"')
                    break;
                // Before any other character a backslash stays, so "C:\dir" keeps its own.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\'))
                    ++i;
                word += line[i];
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            // A backslash that ends the line also lands here and is kept, having nothing to
            // protect.
            word += c;
        }
    }
    // The last word has no blank after it to push it.
    if (inWord)
        words.push_back(word);
    // The first word is what gets started, so '' in its place is refused; later words may be
    // empty.
    if (words.empty() || words.front().empty())
        throw std::invalid_argument("no program in the command");
    return words;
}

// since comes as text because the event's own times are on the monotonic clock, which cannot be
// turned into a date.
std::vector<std::string> AlarmEnvironment(const TEvent& event, const std::string& since,
                                          const TContext& context) {
    return {"HV5_ALARM_ADDRESS=" + std::to_string(event.Address),
            std::string("HV5_ALARM_RULE=") + RuleName(event.Rule),
            std::string("HV5_ALARM_STATE=") + StateName(event.State),
            "HV5_ALARM_VALUE=" + Number(event.Value),
            "HV5_ALARM_LIMIT=" + Number(event.Limit),
            "HV5_ALARM_SINCE=" + since,
            "HV5_ALARM_PORT=" + context.Port,
            "HV5_ALARM_HOST=" + context.Host};
}

// Reads just the fields that go with the outcome: Code and Seconds for an exit or a signal, Error
// for a failed start.
std::string DescribeReport(const TCommandReport& r, const std::string& program,
                           double timeoutSeconds) {
    std::ostringstream text;
    text << "alarm command for address " << r.Address << " (" << RuleName(r.Rule) << ' '
         << StateName(r.State) << "): ";
    using TOutcome = TCommandReport::TOutcome;
    switch (r.Outcome) {
    case TOutcome::Exited:
        text << "exit " << r.Code << " after " << Number(r.Seconds) << " s";
        break;
    case TOutcome::Signalled:
        text << "ended by signal " << r.Code << " after " << Number(r.Seconds) << " s";
        break;
    case TOutcome::TimedOut:
        // Gives the limit, not r.Seconds, which runs on until the Poll that finds the killed
        // process gone.
        text << "killed at its time-out of " << Number(timeoutSeconds) << " s";
        break;
    case TOutcome::NotStarted:
        text << "could not start '" << program << "': " << r.Error;
        break;
    case TOutcome::Skipped:
        text << "not run, the alarm changed back while the address's previous command ran";
        break;
    }
    return text.str();
}

TAlarmCommand::TAlarmCommand(std::vector<std::string> argv, TContext context, TReport report,
                             std::chrono::milliseconds timeout)
    : Command(std::move(argv)), Context(std::move(context)), OnReport(std::move(report)),
      Timeout(timeout) {
    // Looked up once, so each command of this object is told the same name.
    if (Context.Host.empty())
        Context.Host = Platform::HostName();
}

// Defined here, where TProcess is a complete type: the header only declares it, and the slots'
// unique_ptr needs the full type to delete it.
TAlarmCommand::~TAlarmCommand() = default;

void TAlarmCommand::Report(const TCall& call, TCommandReport::TOutcome outcome, int code,
                           std::string error, double seconds) {
    // The callback may be left empty; the commands then run unreported.
    if (!OnReport)
        return;
    OnReport(TCommandReport{call.Event.Address, call.Event.Rule, call.Event.State, outcome, code,
                            std::move(error), seconds});
}

// Goes round again only after a failed start. With three calls waiting and no such program, it
// reports NotStarted three times and leaves the queue empty; a start that works sets Running and
// ends the loop.
void TAlarmCommand::StartNext(TSlot& slot) {
    while (!slot.Running && !slot.Waiting.empty()) {
        slot.Current = std::move(slot.Waiting.front());
        slot.Waiting.pop_front();
        std::string error;
        slot.Running = Platform::StartProcess(
            Command, AlarmEnvironment(slot.Current.Event, slot.Current.Since, Context), error);
        if (!slot.Running) {
            Report(slot.Current, TCommandReport::TOutcome::NotStarted, 0, error);
            continue;
        }
        // Taken after the start, so launching does not eat into the time-out. Killed is reset as
        // well because the slot is reused from call to call.
        slot.StartedMs = Platform::MonotonicMs();
        slot.Killed = false;
    }
}

// Only waiting calls are compared; the running one has already been told. Say "high raised" runs
// and "high cleared" waits when high is raised again: the waiting call goes, both are reported
// Skipped, and the last word given, raised, is true again.
void TAlarmCommand::Post(const TEvent& event, const std::string& since) {
    TSlot& slot = Slots[event.Address];
    for (auto waiting = slot.Waiting.begin(); waiting != slot.Waiting.end(); ++waiting) {
        // Changes of one rule alternate, so one still waiting is the opposite
        // of this one: the command would be told of a change undone.
        if (waiting->Event.Rule == event.Rule) {
            // A copy, since the erase destroys the element that the report still needs.
            const TCall undone = *waiting;
            slot.Waiting.erase(waiting);
            Report(undone, TCommandReport::TOutcome::Skipped);
            Report(TCall{event, since}, TCommandReport::TOutcome::Skipped);
            return;
        }
    }
    slot.Waiting.push_back(TCall{event, since});
    StartNext(slot);
}

void TAlarmCommand::Poll() {
    // Read before any start made below, and each slot's running time is worked out before
    // StartNext can refill it.
    const std::uint64_t now = Platform::MonotonicMs();
    for (auto& [address, slot] : Slots) {
        if (slot.Running) {
            const double seconds = static_cast<double>(now - slot.StartedMs) / 1000;
            if (const std::optional<Platform::TProcessExit> exit = slot.Running->Poll()) {
                using TOutcome = TCommandReport::TOutcome;
                // Killed is tested first: a process ended by Kill may well show up as signalled,
                // and would be reported as if something else had ended it.
                const TOutcome outcome = slot.Killed       ? TOutcome::TimedOut
                                         : exit->Signalled ? TOutcome::Signalled
                                                           : TOutcome::Exited;
                // Frees the slot for StartNext below. Current stays in place until then, so the
                // report can still read it.
                slot.Running.reset();
                Report(slot.Current, outcome, exit->Code, {}, seconds);
            } else if (!slot.Killed &&
                       now - slot.StartedMs >= static_cast<std::uint64_t>(Timeout.count())) {
                // Running is kept until a later Poll sees the exit, so the next call waits for the
                // killed process to be gone. Killed stops a second Kill meanwhile.
                slot.Running->Kill();
                slot.Killed = true;
            }
        }
        StartNext(slot);
    }
}

// A killed command not yet reaped still counts, so Drain also waits for its end and its report.
bool TAlarmCommand::Busy() const {
    for (const auto& [address, slot] : Slots)
        if (slot.Running || !slot.Waiting.empty())
            return true;
    return false;
}

// Polls before the first sleep, so with nothing left to do it returns at once. Queued calls are
// started from within this loop: their times add up for one address, while different addresses run
// side by side.
void TAlarmCommand::Drain() {
    for (Poll(); Busy(); Poll())
        Platform::Sleep(10);
}

} // namespace Alarm
