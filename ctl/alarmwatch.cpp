// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/alarmwatch.h"

#include "ctl/output.h"
#include "platform/sleep.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace Ctl {

namespace {

// The value's unit, by rule: a temperature, a rate or seconds.
const char* Unit(Alarm::TRule rule) {
    switch (rule) {
    case Alarm::TRule::Rate:
        return " C/min";
    case Alarm::TRule::Lost:
        return " s";
    default:
        return " C";
    }
}

std::string OneDecimal(double value) {
    char text[32];
    // Rounding first settles ties away from zero: 0.25 becomes round(2.5) / 10 = 0.3, where a
    // printf that rounds exact ties to even would print 0.2.
    std::snprintf(text, sizeof text, "%.1f", std::round(value * 10) / 10);
    return text;
}

} // namespace

TAlarmWatch::TAlarmWatch(const TAlarmSettings& settings, std::string port, std::ostream& err,
                         TWallClock wall)
    : Alarms(settings.Rules, settings.PerAddress), Port(std::move(port)), Err(err),
      Wall(std::move(wall)) {
    // SinceText calls Wall without testing it, so an empty clock has to be replaced here.
    if (!Wall)
        Wall = [] { return std::chrono::system_clock::now(); };
    // Command stays null without words to run or without a rule to raise, which is why its users
    // below test it first.
    if (!settings.OnAlarmArgv.empty() && Alarms.Enabled()) {
        const std::string program = settings.OnAlarmArgv.front();
        // The callback keeps its own copy of program, since it outlives this constructor, and
        // reads Command when it runs, so it can be called only after this assignment is complete.
        Command = std::make_unique<Alarm::TAlarmCommand>(
            settings.OnAlarmArgv, Alarm::TContext{Port, {}},
            [this, program](const Alarm::TCommandReport& report) {
                Err << "hv5ctl: "
                    << Alarm::DescribeReport(report, program, Command->TimeoutSeconds()) << '\n'
                    << std::flush;
            });
    }
}

TAlarmWatch::~TAlarmWatch() {
    // Covers a loop left without Finish, by an exception for instance. Err, which the callback
    // writes to, must still exist then.
    if (Command && !Finished)
        Command->Drain();
}

bool TAlarmWatch::NeedsSettings() const {
    const auto needs = [](const Alarm::TRules& rules) {
        return rules.Band.has_value() || rules.Rate.has_value();
    };
    // Reads the addresses that Start stored, so before Start the answer is false whatever the
    // rules are.
    for (const int address : Addresses)
        if (needs(Alarms.RulesFor(address)))
            return true;
    return false;
}

void TAlarmWatch::Start(const std::vector<int>& addresses,
                        const std::vector<std::unique_ptr<TPublisher>>& publishers) {
    Addresses = addresses;
    for (const int address : addresses) {
        const Alarm::TRules& rules = Alarms.RulesFor(address);
        // An address without a rule stays in Addresses but is not announced to the publishers.
        if (!rules.Any())
            continue;
        std::vector<std::string> names;
        // The order of this table is the order of the names: an address with lost and high set is
        // announced as high, then lost.
        const std::pair<Alarm::TRule, bool> watched[] = {
            {Alarm::TRule::High, rules.High.has_value()},
            {Alarm::TRule::Low, rules.Low.has_value()},
            {Alarm::TRule::Band, rules.Band.has_value()},
            {Alarm::TRule::Rate, rules.Rate.has_value()},
            {Alarm::TRule::Lost, rules.Lost.has_value()}};
        for (const auto& [rule, on] : watched)
            if (on)
                names.emplace_back(Alarm::RuleName(rule));
        for (const auto& publisher : publishers)
            publisher->AlarmRules(Port, address, names);
    }
}

void TAlarmWatch::Settings(int address, double setpointC, bool heating) {
    // Replaces what was known of the address. The values then go into each later sample of it
    // until the next call, failed readings included.
    Known[address] = TKnown{setpointC, heating};
}

std::string TAlarmWatch::SinceText(const Alarm::TEvent& event) const {
    // The rules' clock is the monotonic one: the condition began this long
    // before the sample, which is now.
    const auto back =
        std::chrono::duration_cast<std::chrono::system_clock::duration>(event.At - event.Since);
    // Only the difference crosses from one clock to the other. With Since at 60 s, At at 90 s and
    // a wall clock of 12:00:30, the text says 12:00:00.
    return IsoLocalTime(Wall() - back);
}

void TAlarmWatch::Reading(int address, std::optional<double> celsius,
                          const std::vector<std::unique_ptr<TPublisher>>& publishers,
                          std::optional<double> rampRate) {
    if (!Alarms.Enabled())
        return;
    Alarm::TSample sample;
    // The time is taken here and not passed in, so the caller has to call straight after the
    // reading.
    sample.Time = Alarm::TTime(std::chrono::milliseconds(Platform::MonotonicMs()));
    sample.Reading = celsius;
    // Until Settings has been called for the address, the sample's setpoint and heating stay as
    // TSample makes them.
    if (const auto known = Known.find(address); known != Known.end()) {
        sample.Setpoint = known->second.SetpointC;
        sample.Heating = known->second.Heating;
    }
    sample.RampRate = rampRate;
    // One sample can change several rules. Feed has returned before the first event is told, so
    // RaisedRules below gives the same list for each event of the sample.
    for (const Alarm::TEvent& event : Alarms.Feed(address, sample)) {
        // Worked out once per event, so that the error line, the command and the publishers name
        // the same moment.
        const std::string since = SinceText(event);
        const bool raised = event.State == Alarm::TState::Raised;
        const char* unit = Unit(event.Rule);
        Err << "hv5ctl: alarm " << (raised ? "raised" : "cleared") << ": address " << address
            << ", " << Alarm::RuleName(event.Rule) << ", value " << OneDecimal(event.Value) << unit
            << ", limit " << OneDecimal(event.Limit) << unit << ", since " << since << '\n'
            << std::flush;
        if (Command)
            Command->Post(event, since);
        const TPublishedAlarm published{
            Port,        address, Alarm::RuleName(event.Rule), raised, event.Value,
            event.Limit, since,   RaisedRules(address)};
        for (const auto& publisher : publishers)
            publisher->Alarm(published);
    }
}

std::vector<std::string> TAlarmWatch::RaisedRules(int address) const {
    std::vector<std::string> names;
    for (const Alarm::TRule rule : Alarm::AllRules)
        if (Alarms.Raised(address, rule))
            names.emplace_back(Alarm::RuleName(rule));
    return names;
}

std::string TAlarmWatch::RaisedText(int address) const {
    std::string text;
    for (const std::string& name : RaisedRules(address))
        text += (text.empty() ? "" : "+") + name;
    return text;
}

void TAlarmWatch::Poll() {
    if (Command)
        Command->Poll();
}

void TAlarmWatch::Finish() {
    // A second call prints nothing, and neither does a loop without rules.
    if (Finished || !Alarms.Enabled())
        return;
    Finished = true;
    // Drained before the counting, so that what the callback writes meanwhile stands above the
    // closing line.
    if (Command)
        Command->Drain();
    std::string counts;
    // Builds, for instance, "address 2 high 1 time, address 3 lost 2 times (still raised)"; a rule
    // that was never raised is left out.
    for (const auto& [address, monitor] : Alarms.Monitors())
        for (const Alarm::TRule rule : Alarm::AllRules) {
            const int count = monitor.RaisedCount(rule);
            if (count == 0)
                continue;
            counts += (counts.empty() ? "" : ", ") + std::string("address ") +
                      std::to_string(address) + " " + Alarm::RuleName(rule) + " " +
                      std::to_string(count) + (count == 1 ? " time" : " times") +
                      (monitor.Raised(rule) ? " (still raised)" : "");
        }
    Err << "hv5ctl: " << (counts.empty() ? "no alarm raised" : "alarms raised: " + counts) << '\n';
}

} // namespace Ctl
