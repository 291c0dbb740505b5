// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command a watch runs on each alarm change (--on-alarm): started
// without a shell, told the alarm through HV5_ALARM_* variables (never on its
// command line), at most one at a time per address, killed at its time-out.
// Its starts and ends are reported to a callback. The caller's loop drives
// it: Post never waits for a command, Poll reaps and starts the next one.
// One thread.
#include "alarm/rules.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
class TProcess;
}

namespace Alarm {

// The command line's words: split at blanks; '...' keeps everything inside
// as it is; "..." too, except that \" and \\ stand for " and \; outside
// quotes a backslash keeps the next character as it is. No variables, no
// globs, no redirections: nothing a shell would do. Throws
// std::invalid_argument for an unclosed quote or a line without a word.
std::vector<std::string> SplitCommand(const std::string& line);

// What the command's environment says besides the event.
struct TContext {
    std::string Port; // the port as the user named it (COM1, tcp://...)
    std::string Host; // this machine's name; empty: Platform::HostName()
};

// The variables of one call, "NAME=value": HV5_ALARM_ADDRESS, _RULE, _STATE
// (raised, cleared), _VALUE and _LIMIT (numbers with a point, one decimal),
// _SINCE (as given, ISO 8601 with the offset), _PORT, _HOST.
std::vector<std::string> AlarmEnvironment(const TEvent& event, const std::string& since,
                                          const TContext& context);

struct TCommandReport {
    enum class TOutcome {
        Exited,     // ended by itself, with Code
        Signalled,  // ended by signal Code
        TimedOut,   // killed at its time-out, with the processes it started
        NotStarted, // Error says why (no such program, not executable)
        // Never run: the alarm changed back before the address's command was
        // free, so that the command's last word on the rule stays right.
        Skipped,
    };
    int Address = 0;
    TRule Rule = TRule::High;
    TState State = TState::Raised;
    TOutcome Outcome = TOutcome::Exited;
    int Code = 0;
    std::string Error;
    double Seconds = 0; // how long it ran
};

// One line for the log: "alarm command for address 3 (high raised): exit 0
// after 0.1 s", "...: killed at its time-out of 10 s", "...: could not
// start 'notify': No such file or directory".
std::string DescribeReport(const TCommandReport& report, const std::string& program,
                           double timeoutSeconds);

class TAlarmCommand {
public:
    using TReport = std::function<void(const TCommandReport&)>;
    // argv as SplitCommand gives it; report is called from Post, Poll and
    // Drain, on the caller's thread.
    TAlarmCommand(std::vector<std::string> argv, TContext context, TReport report,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Kills whatever still runs, without a report: call Drain first to let
    // the commands end.
    ~TAlarmCommand();
    TAlarmCommand(const TAlarmCommand&) = delete;
    TAlarmCommand& operator=(const TAlarmCommand&) = delete;

    // Runs the command for this change now if its address has none running,
    // else queues it behind the one running. A change that undoes one still
    // waiting for the same rule takes both out of the queue (Skipped): an
    // address never has more than one waiting per rule. Never blocks.
    void Post(const TEvent& event, const std::string& since);
    // Reaps the commands that ended, kills those past their time-out, starts
    // the next waiting ones. Never blocks; call it every round of the loop.
    void Poll();
    // Whether a command runs or waits.
    bool Busy() const;
    // Polls until no command runs or waits (each at most its time-out), for
    // the end of a watch.
    void Drain();
    const std::vector<std::string>& Argv() const { return Command; }
    double TimeoutSeconds() const { return std::chrono::duration<double>(Timeout).count(); }

private:
    struct TCall {
        TEvent Event;
        std::string Since;
    };
    struct TSlot {
        std::unique_ptr<Platform::TProcess> Running;
        TCall Current;
        std::uint64_t StartedMs = 0;
        bool Killed = false;
        std::deque<TCall> Waiting;
    };
    void StartNext(TSlot& slot);
    void Report(const TCall& call, TCommandReport::TOutcome outcome, int code = 0,
                std::string error = {}, double seconds = 0);

    std::vector<std::string> Command;
    TContext Context;
    TReport OnReport;
    std::chrono::milliseconds Timeout;
    std::map<int, TSlot> Slots;
};

} // namespace Alarm
