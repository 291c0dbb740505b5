// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/site/hub.h"

#include "ctl/site/publishedjson.h"
#include "link/tmodbus.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Site {

namespace {

// Holds the latest state of each controller and passes data both ways between the watch and the
// server's threads. Readings, settings, alarms and program steps update a TController and queue
// its whole JSON as a numbered event, which EventsAfter hands to the live streams. Writes go the
// other way: Control queues one under a ticket and sleeps, TakeControls gives it to the watch, and
// Finish stores the result and wakes the requester. One mutex guards all the changing state, and
// one condition variable serves both kinds of waiter, so each wait tests its own condition.
nlohmann::json Celsius(std::optional<int> tenths) {
    if (!tenths)
        return nullptr;
    return static_cast<double>(*tenths) / 10.0;
}

// The order of the tests matters: before a first reading the status is only its initial value, and
// a port error outranks whatever status came with it.
const char* StatusName(long long readings, int status, const std::string& portError) {
    if (readings == 0)
        return "waiting";
    if (!portError.empty())
        return "port_error";
    if (status == MbOk)
        return "ok";
    if (status == MbBadReply)
        return "bad_reply";
    return "no_reply";
}

} // namespace

TSiteHub::TSiteHub(std::vector<int> addresses, std::map<int, std::string> logPaths, TClock clock)
    : AddressList(std::move(addresses)), LogPaths(std::move(logPaths)), Clock(std::move(clock)) {
    if (!Clock)
        Clock = [] { return std::chrono::system_clock::now(); };
    // Every known address gets its entry here and none is added later. Updates for other addresses
    // are dropped, and Controllers may use at() without a check.
    for (const int address : AddressList)
        State_[address].Address = address;
}

std::int64_t TSiteHub::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock().time_since_epoch())
        .count();
}

bool TSiteHub::Knows(int address) const {
    return std::find(AddressList.begin(), AddressList.end(), address) != AddressList.end();
}

std::string TSiteHub::LogPath(int address) const {
    const auto path = LogPaths.find(address);
    return path == LogPaths.end() ? std::string() : path->second;
}

// Reads the controller's fields without locking, so the caller must hold Lock. Every key is
// present from the start, with null for what is not known, so the object has the same shape in
// each event and list.
nlohmann::json TSiteHub::ControllerJson(const TController& c) const {
    nlohmann::json j = {{"address", c.Address},
                        {"temperature_c", Celsius(c.Tenths)},
                        {"setpoint_c", nullptr},
                        {"heating", nullptr},
                        {"display", nullptr},
                        {"time", c.Time.empty() ? nlohmann::json() : nlohmann::json(c.Time)},
                        {"time_ms", c.TimeMs == 0 ? nlohmann::json() : nlohmann::json(c.TimeMs)},
                        {"status", StatusName(c.Readings, c.Status, c.PortError)},
                        {"answered", c.Answered},
                        {"readings", c.Readings},
                        {"failed", c.Failed},
                        {"alarm", nullptr},
                        {"program", nullptr},
                        {"segment", nullptr},
                        {"expected_end", nullptr}};
    // A null alarm means that no rules were ever handed in; an empty list of rules still gives an
    // object.
    if (c.AlarmRules) {
        nlohmann::json alarm = {{"rules", *c.AlarmRules}, {"raised", c.Raised}, {"last", nullptr}};
        if (c.LastAlarm) {
            const auto oneDecimal = [](double value) { return std::round(value * 10) / 10; };
            alarm["last"] = {{"rule", c.LastAlarm->Rule},
                             {"state", c.LastAlarm->Raised ? "raised" : "cleared"},
                             {"value", oneDecimal(c.LastAlarm->Value)},
                             {"limit", oneDecimal(c.LastAlarm->Limit)},
                             {"since", c.LastAlarm->Since}};
        }
        j["alarm"] = alarm;
    }
    if (c.Program) {
        j["program"] = Ctl::ProgramJson(*c.Program);
        // A program that is over keeps its "program" object but has no segment under way.
        if (!Ctl::ProgramOver(*c.Program) && c.Program->Segment > 0)
            j["segment"] = c.Program->Segment;
        if (!c.Program->ExpectedEnd.empty())
            j["expected_end"] = c.Program->ExpectedEnd;
    }
    // Taken from Setpoint rather than from Settings, because a program may have written a newer
    // value since the settings were read.
    j["setpoint_c"] = Celsius(c.Setpoint);
    if (c.Settings) {
        j["heating"] = c.Settings->Heating;
        j["display"] = c.Settings->Display;
    }
    return j;
}

// Needs Lock held. The text is a complete Server-Sent Events message, and dump() without an indent
// keeps the JSON on the single data line that it needs. The id is the count after this event, so
// the first one is 1 and a client's last id can be passed to EventsAfter as it is.
void TSiteHub::AddEvent(const std::string& type, const nlohmann::json& data) {
    Events.push_back("event: " + type + "\nid: " + std::to_string(EventCount + 1) +
                     "\ndata: " + data.dump() + "\n\n");
    ++EventCount;
    while (Events.size() > MaxEvents)
        Events.pop_front();
    // Streams and requesters of writes sleep on the same variable; waking just one could pick a
    // waiter that this event does not concern.
    Changed.notify_all();
}

void TSiteHub::Reading(const Ctl::TPublishedReading& r) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto found = State_.find(r.Address);
    if (found == State_.end())
        return;
    TController& c = found->second;
    c.Tenths = r.Tenths;
    c.Time = r.Time;
    // The hub's own clock stamps the arrival, while Time is the text that came with the reading.
    c.TimeMs = NowMs();
    c.Status = r.Status;
    c.PortError = r.PortError;
    ++c.Readings;
    if (!r.Tenths)
        ++c.Failed;
    // Stays true once a reading has succeeded, even when later ones fail.
    c.Answered = c.Answered || r.Tenths.has_value();
    AddEvent("reading", ControllerJson(c));
}

void TSiteHub::State(const Ctl::TPublishedState& state) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto found = State_.find(state.Address);
    if (found == State_.end())
        return;
    TController& c = found->second;
    NoteSetpoint(state.Address, state.SetpointTenths);
    // Compared before the fields are overwritten, and against Setpoint, not the old Settings: if
    // the settings held 200, a program wrote 250 and the controller now reads 200 again, the page
    // must hear of it.
    const bool same = c.Settings && c.Setpoint == state.SetpointTenths &&
                      c.Settings->Heating == state.Heating && c.Settings->Display == state.Display;
    c.Settings = state;
    c.Setpoint = state.SetpointTenths;
    if (!same)
        AddEvent("state", ControllerJson(c));
}

// Needs Lock held. Only changes are kept: 200, 200, 250 leaves two entries, the first with the
// time at which 200 was first seen.
void TSiteHub::NoteSetpoint(int address, int tenths) {
    auto& changes = SetpointChanges[address];
    if (changes.empty() || changes.back().second != tenths)
        changes.emplace_back(NowMs(), tenths);
    // Once the oldest entries are gone, SetpointsAt has no answer for moments before the oldest
    // one left.
    while (changes.size() > MaxSetpointChanges)
        changes.pop_front();
}

void TSiteHub::AlarmRules(int address, const std::vector<std::string>& rules) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto found = State_.find(address);
    if (found == State_.end())
        return;
    // A new set of rules starts with nothing raised, and the last change, which belonged to the
    // old set, goes with it.
    TController& c = found->second;
    c.AlarmRules = rules;
    c.Raised.clear();
    c.LastAlarm.reset();
    AddEvent("alarm", ControllerJson(c));
}

void TSiteHub::Alarm(const Ctl::TPublishedAlarm& alarm) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto found = State_.find(alarm.Address);
    if (found == State_.end())
        return;
    TController& c = found->second;
    // A change may come for a rule that was never announced; it is added, so that a raised rule is
    // also among those listed.
    if (!c.AlarmRules)
        c.AlarmRules.emplace();
    if (std::find(c.AlarmRules->begin(), c.AlarmRules->end(), alarm.Rule) == c.AlarmRules->end())
        c.AlarmRules->push_back(alarm.Rule);
    c.Raised = alarm.RaisedRules;
    c.LastAlarm = alarm;
    AddEvent("alarm", ControllerJson(c));
}

void TSiteHub::Program(const Ctl::TPublishedProgram& program) {
    const std::lock_guard<std::mutex> guard(Lock);
    const auto found = State_.find(program.Address);
    if (found == State_.end())
        return;
    TController& c = found->second;
    // What the program has just written is the set temperature from now
    // on, for the field and the chart, until the settings are read again;
    // the same value handed on again is no new write.
    const bool wrote = program.SetpointTenths &&
                       (!c.Program || c.Program->SetpointTenths != program.SetpointTenths);
    // Stored only after the comparison above, which needs the step before this one.
    c.Program = program;
    if (wrote) {
        NoteSetpoint(program.Address, *program.SetpointTenths);
        c.Setpoint = program.SetpointTenths;
    }
    AddEvent("program", ControllerJson(c));
}

nlohmann::json TSiteHub::Controllers() const {
    const std::lock_guard<std::mutex> guard(Lock);
    nlohmann::json list = nlohmann::json::array();
    for (const int address : AddressList)
        list.push_back(ControllerJson(State_.at(address)));
    return list;
}

std::vector<std::optional<int>> TSiteHub::SetpointsAt(int address,
                                                      const std::vector<std::int64_t>& ms) const {
    const std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::optional<int>> result(ms.size());
    const auto changes = SetpointChanges.find(address);
    if (changes == SetpointChanges.end())
        return result;
    const auto& list = changes->second;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        // Finds the first change later than the moment; the one before it was in force. With 200
        // set at 1000 ms and 250 at 5000 ms, 4999 gives 200, 5000 gives 250 and 999 gives nothing.
        // The search relies on the list being in order of time.
        const auto after =
            std::upper_bound(list.begin(), list.end(), ms[i],
                             [](std::int64_t at, const std::pair<std::int64_t, int>& change) {
                                 return at < change.first;
                             });
        if (after != list.begin())
            result[i] = std::prev(after)->second;
    }
    return result;
}

std::vector<std::pair<std::uint64_t, TControl>> TSiteHub::TakeControls() {
    const std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::pair<std::uint64_t, TControl>> taken(Pending.begin(), Pending.end());
    // Emptied under the same lock as the copy, so each write is handed out once. The tickets stay
    // in Waiting until Finish or a timeout.
    Pending.clear();
    return taken;
}

void TSiteHub::Finish(std::uint64_t ticket, const TControlResult& result) {
    const std::lock_guard<std::mutex> guard(Lock);
    // Waiting holds the tickets whose requester still waits. Storing a result for any other would
    // leave it in Results for good, as nobody would fetch it.
    if (Waiting.erase(ticket) == 0)
        return; // its requester has stopped waiting
    Results[ticket] = result;
    Changed.notify_all();
}

std::optional<TControlResult> TSiteHub::Control(const TControl& control,
                                                std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(Lock);
    // Only writes that the watch has not yet taken count towards the limit.
    if (Pending.size() >= MaxPending)
        return TControlResult{false, "busy"};
    const std::uint64_t ticket = ++Tickets;
    Pending.emplace_back(ticket, control);
    Waiting[ticket] = true;
    // The wait releases Lock, which lets the watch take the write and finish it. Events and other
    // results wake this thread too, so it looks for its own ticket.
    Changed.wait_for(guard, timeout, [&] { return Stopping || Results.count(ticket) != 0; });
    // Looked up even after Stop, so a write that was carried out in time is still reported.
    // Without a result only the ticket is withdrawn: the write itself stays in Pending if the
    // watch has not taken it.
    const auto result = Results.find(ticket);
    if (result == Results.end()) {
        Waiting.erase(ticket);
        return std::nullopt;
    }
    const TControlResult done = result->second;
    Results.erase(result);
    return done;
}

TSiteHub::TEvents TSiteHub::EventsAfter(std::uint64_t after,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait_for(guard, timeout, [&] { return Stopping || EventCount > after; });
    TEvents events;
    events.Last = EventCount;
    if (Stopping || EventCount <= after)
        return events;
    // With 300 events so far and 256 kept, first is 44 and Events[0] is number 45. A reader at 40
    // has lost 41 to 44 and gets the rest from 45; a reader at 298 gets 299 and 300.
    const std::uint64_t first = EventCount - Events.size(); // the number before the oldest kept
    events.Lost = after < first;
    for (std::uint64_t n = std::max(after, first); n < EventCount; ++n)
        events.Data.push_back(Events[n - first]);
    return events;
}

std::uint64_t TSiteHub::LastEvent() const {
    const std::lock_guard<std::mutex> guard(Lock);
    return EventCount;
}

bool TSiteHub::EnterStream(std::size_t max) {
    const std::lock_guard<std::mutex> guard(Lock);
    if (Streams >= max)
        return false;
    ++Streams;
    return true;
}

void TSiteHub::LeaveStream() {
    const std::lock_guard<std::mutex> guard(Lock);
    // Must be called once for each EnterStream that returned true: the count is unsigned and would
    // wrap below zero.
    --Streams;
}

void TSiteHub::Stop() {
    const std::lock_guard<std::mutex> guard(Lock);
    // Never reset, so later waits return at once as well.
    Stopping = true;
    Changed.notify_all();
}

bool TSiteHub::Stopped() const {
    const std::lock_guard<std::mutex> guard(Lock);
    return Stopping;
}

} // namespace Site
