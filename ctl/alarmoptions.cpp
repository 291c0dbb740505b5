// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/alarmoptions.h"

#include "alarm/command.h"
#include "ctl/configfile.h"
#include "link/registers.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <memory>
#include <stdexcept>

namespace Ctl {

namespace {

// Parses all of text as one number. from_chars skips no leading blanks and takes no plus sign, so
// " 5" and "+5" fail. where only names the source in the message.
double Number(const std::string& where, const std::string& text) {
    double value = 0;
    const auto end = std::from_chars(text.data(), text.data() + text.size(), value);
    // A parse that stops early is an error too: "12x" yields 12 with end.ptr left at the x, not at
    // the end of the text.
    if (text.empty() || end.ec != std::errc{} || end.ptr != text.data() + text.size())
        throw CLI::ValidationError(where, "'" + text + "' is not a number");
    return value;
}

// Positive for band, rate and lost; not negative for delay and hysteresis.
void CheckRules(const std::string& where, const Alarm::TRules& r) {
    // An unset optional passes, since a rule that is off has nothing to check. The test is written
    // as !(x > 0) rather than x <= 0 so that a NaN, which from_chars accepts, is refused as well.
    const auto positive = [&](const char* name, const std::optional<double>& value) {
        if (value && !(*value > 0))
            throw CLI::ValidationError(where + " " + name, "must be more than 0");
    };
    positive("band", r.Band);
    positive("rate", r.Rate);
    positive("lost", r.Lost);
    if (!(r.Delay >= 0) || !(r.Hysteresis >= 0))
        throw CLI::ValidationError(where, "delay and hysteresis must be 0 or more");
    // An alarm clears only once the value is back past the limit by the hysteresis. With a band of
    // 2 and a hysteresis of 2 the deviation would have to fall to 0, so the band must be strictly
    // wider.
    if (r.Band && !(*r.Band > r.Hysteresis))
        throw CLI::ValidationError(where, "the band must be wider than the hysteresis");
    if (r.High && r.Low && !(*r.Low < *r.High))
        throw CLI::ValidationError(where, "the low limit must be below the high one");
}

// Throws EConfig at line for a CLI::ValidationError of what.
template <class TWhat> auto AtLine(const std::string& file, unsigned line, TWhat what) {
    try {
        // The result of what passes straight through, and exceptions of other types are not caught
        // here.
        return what();
    } catch (const CLI::ValidationError& error) {
        throw EConfig{file, line, error.what()};
    }
}

// Starts from a copy of defaults and overwrites just the keys the section names, so a section can
// change an inherited limit but cannot switch it off.
Alarm::TRules SectionRules(const std::string& file, const std::string& name,
                           const TKeyedSections::TSection& section, const Alarm::TRules& defaults) {
    const std::string where = "[alarm." + name + "]";
    Alarm::TRules rules = defaults;
    for (const auto& [key, value] : section.Keys) {
        // The value is parsed before the key is looked up, so an unknown key with a bad value is
        // reported for its value.
        const double number =
            AtLine(file, value.Line, [&] { return Number(where + " " + key, value.Text); });
        if (key == "high")
            rules.High = number;
        else if (key == "low")
            rules.Low = number;
        else if (key == "band")
            rules.Band = number;
        else if (key == "rate")
            rules.Rate = number;
        else if (key == "lost")
            rules.Lost = number;
        else if (key == "delay")
            rules.Delay = number;
        else if (key == "hysteresis")
            rules.Hysteresis = number;
        else
            throw EConfig{file, value.Line,
                          where + ": no key " + key +
                              " (high, low, band, rate, lost, delay, hysteresis)"};
    }
    // Checked after the loop because the limits depend on each other and on inherited ones. With a
    // default high of 50, a section holding just low = 60 fails here, and the error carries the
    // section's line.
    AtLine(file, section.Line, [&] {
        CheckRules(where, rules);
        return 0;
    });
    return rules;
}

// Turns the section name into a bus address. The whole name must be a decimal integer within
// CtlAddresses, both ends included.
int SectionAddress(const std::string& file, const std::string& name, unsigned line) {
    int address = 0;
    const auto end = std::from_chars(name.data(), name.data() + name.size(), address);
    if (name.empty() || end.ec != std::errc{} || end.ptr != name.data() + name.size() ||
        address < CtlAddresses.Lowest || address > CtlAddresses.Highest)
        throw EConfig{file, line,
                      "[alarm." + name + "]: the address must be " +
                          std::to_string(CtlAddresses.Lowest) + " to " +
                          std::to_string(CtlAddresses.Highest)};
    return address;
}

} // namespace

// True when the common rules or those of at least one address have a limit set; an alarm command
// alone does not count. PerAddress is filled by TakeAlarmSections, so the answer is complete only
// after that call.
bool TAlarmSettings::Enabled() const {
    if (Rules.Any())
        return true;
    for (const auto& [address, rules] : PerAddress)
        if (rules.Any())
            return true;
    return false;
}

// The options and the final callback keep references into s, so s must stay in place and outlive
// the parsing of command.
void AddAlarmOptions(CLI::App& command, TAlarmSettings& s) {
    Alarm::TRules& r = s.Rules;
    // The setter captures the optional itself by reference, so it stays valid after into returns.
    // An option that is not given leaves its field empty, which means that rule is off.
    const auto into = [](std::optional<double>& field) {
        return [&field](const double& value) { field = value; };
    };
    const char* group = "Alarms";
    command.add_option_function<double>("--alarm-high", into(r.High), "Raise an alarm above T °C")
        ->type_name("T")
        ->group(group);
    command.add_option_function<double>("--alarm-low", into(r.Low), "Raise an alarm below T °C")
        ->type_name("T")
        ->group(group);
    command
        .add_option_function<double>("--alarm-band", into(r.Band),
                                     "Raise an alarm more than D °C from the set temperature, "
                                     "once the oven has been within D since it changed")
        ->type_name("D")
        ->check(CLI::PositiveNumber)
        ->group(group);
    command
        .add_option_function<double>("--alarm-rate", into(r.Rate),
                                     "Raise an alarm rising faster than R °C/min with heating "
                                     "off, or than a program's ramp plus R")
        ->type_name("R")
        ->check(CLI::PositiveNumber)
        ->group(group);
    command
        .add_option_function<double>("--alarm-lost", into(r.Lost),
                                     "Raise an alarm after S s without a valid reading")
        ->type_name("S")
        ->check(CLI::PositiveNumber)
        ->group(group);
    // Delay and hysteresis are plain doubles that always have a value, so they bind directly and
    // the help shows their defaults.
    command
        .add_option("--alarm-delay", r.Delay,
                    "Seconds a condition holds before its alarm is raised")
        ->type_name("S")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str()
        ->group(group);
    command
        .add_option("--alarm-hysteresis", r.Hysteresis,
                    "°C (°C/min for rate) back past the limit before an alarm clears")
        ->type_name("D")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str()
        ->group(group);
    command
        .add_option("--on-alarm", s.OnAlarm,
                    "Run CMD (no shell; HV5_ALARM_* in its environment) on each raise and clear")
        ->type_name("CMD")
        ->group(group);

    // Runs once the options are parsed, because CheckRules compares several of them with each
    // other, which the check on a single option cannot do.
    command.final_callback([&s] {
        CheckRules("--alarm", s.Rules);
        // Cleared first so that an empty OnAlarm leaves no arguments from an earlier parse.
        s.OnAlarmArgv.clear();
        if (!s.OnAlarm.empty()) {
            try {
                s.OnAlarmArgv = Alarm::SplitCommand(s.OnAlarm);
            } catch (const std::invalid_argument& bad) {
                // Rethrown as a CLI11 error so that a malformed command is reported like any other
                // bad option value.
                throw CLI::ValidationError("--on-alarm", bad.what());
            }
        }
    });
}

TKeyedSections AlarmSections() {
    return {"alarm", "an alarm section is [alarm.ADDRESS]", {}};
}

// Call it after parsing, as each section inherits the final s.Rules. Checking those first reports
// a fault in them under --alarm instead of under a section that merely inherits it.
void TakeAlarmSections(TAlarmSettings& s, const TKeyedSections& sections, const std::string& file) {
    // The command line and the command's section are both in by now.
    CheckRules("--alarm", s.Rules);
    // A repeated call replaces the earlier sections rather than adding to them.
    s.PerAddress.clear();
    // The right side of the assignment is evaluated first, so a section's keys are checked before
    // its address, and a section that fails adds no entry.
    for (const auto& [name, section] : sections.Sections)
        s.PerAddress[SectionAddress(file, name, section.Line)] =
            SectionRules(file, name, section, s.Rules);
}

} // namespace Ctl
