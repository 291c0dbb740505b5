// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/alarmoptions.h"

#include "ctl/alarm/command.h"
#include "link/registers.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <memory>
#include <stdexcept>

namespace Ctl {

namespace {

using TSection = std::map<std::string, std::string>;

// The program's config reader with the [alarm.N] sections taken out: each
// one's keys as text, by N as the file spells it, for the commands' final
// callbacks to read.
class TAlarmConfigReader : public CLI::ConfigTOML {
public:
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        std::vector<CLI::ConfigItem> kept;
        for (CLI::ConfigItem& item : CLI::ConfigTOML::from_config(input)) {
            if (item.parents.empty() || item.parents.front() != "alarm") {
                kept.push_back(std::move(item));
                continue;
            }
            // CLI11's own marks of where a section begins and ends.
            if (item.name == "++" || item.name == "--")
                continue;
            const std::string section = CLI::detail::join(item.parents, ".");
            if (item.parents.size() != 2)
                throw CLI::ConfigError("[" + section + "]: an alarm section is [alarm.ADDRESS]");
            if (item.inputs.size() != 1)
                throw CLI::ConfigError("[" + section + "] " + item.name + ": one value");
            Sections[item.parents[1]][item.name] = item.inputs.front();
        }
        return kept;
    }
    mutable std::map<std::string, TSection> Sections;
};

double Number(const std::string& where, const std::string& text) {
    double value = 0;
    const auto end = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end.ec != std::errc{} || end.ptr != text.data() + text.size())
        throw CLI::ValidationError(where, "'" + text + "' is not a number");
    return value;
}

// Positive for band, rate and lost; not negative for delay and hysteresis.
void CheckRules(const std::string& where, const Alarm::TRules& r) {
    const auto positive = [&](const char* name, const std::optional<double>& value) {
        if (value && !(*value > 0))
            throw CLI::ValidationError(where + " " + name, "must be more than 0");
    };
    positive("band", r.Band);
    positive("rate", r.Rate);
    positive("lost", r.Lost);
    if (!(r.Delay >= 0) || !(r.Hysteresis >= 0))
        throw CLI::ValidationError(where, "delay and hysteresis must be 0 or more");
    if (r.Band && !(*r.Band > r.Hysteresis))
        throw CLI::ValidationError(where, "the band must be wider than the hysteresis");
    if (r.High && r.Low && !(*r.Low < *r.High))
        throw CLI::ValidationError(where, "the low limit must be below the high one");
}

Alarm::TRules SectionRules(const std::string& name, const TSection& keys,
                           const Alarm::TRules& defaults) {
    const std::string where = "[alarm." + name + "]";
    Alarm::TRules rules = defaults;
    for (const auto& [key, text] : keys) {
        const double value = Number(where + " " + key, text);
        if (key == "high")
            rules.High = value;
        else if (key == "low")
            rules.Low = value;
        else if (key == "band")
            rules.Band = value;
        else if (key == "rate")
            rules.Rate = value;
        else if (key == "lost")
            rules.Lost = value;
        else if (key == "delay")
            rules.Delay = value;
        else if (key == "hysteresis")
            rules.Hysteresis = value;
        else
            throw CLI::ValidationError(where, "no key " + key +
                                                  " (high, low, band, rate, lost, "
                                                  "delay, hysteresis)");
    }
    CheckRules(where, rules);
    return rules;
}

int SectionAddress(const std::string& name) {
    int address = 0;
    const auto end = std::from_chars(name.data(), name.data() + name.size(), address);
    if (name.empty() || end.ec != std::errc{} || end.ptr != name.data() + name.size() ||
        address < CtlAddresses.Lowest || address > CtlAddresses.Highest)
        throw CLI::ValidationError("[alarm." + name + "]",
                                   "the address must be " + std::to_string(CtlAddresses.Lowest) +
                                       " to " + std::to_string(CtlAddresses.Highest));
    return address;
}

std::shared_ptr<TAlarmConfigReader> ReaderOf(CLI::App& app) {
    if (auto reader = std::dynamic_pointer_cast<TAlarmConfigReader>(app.get_config_formatter()))
        return reader;
    auto reader = std::make_shared<TAlarmConfigReader>();
    app.config_formatter(reader);
    return reader;
}

} // namespace

bool TAlarmSettings::Enabled() const {
    if (Rules.Any())
        return true;
    for (const auto& [address, rules] : PerAddress)
        if (rules.Any())
            return true;
    return false;
}

void AddAlarmOptions(CLI::App& command, TAlarmSettings& s) {
    Alarm::TRules& r = s.Rules;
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

    CLI::App* parent = command.get_parent();
    const std::shared_ptr<TAlarmConfigReader> reader =
        parent ? ReaderOf(*parent) : std::shared_ptr<TAlarmConfigReader>();
    // Run again when a config file from stdin is parsed after the command
    // line: so nothing here may refuse what a later file could complete.
    command.final_callback([&s, reader] {
        CheckRules("--alarm", s.Rules);
        s.PerAddress.clear();
        if (reader)
            for (const auto& [name, keys] : reader->Sections)
                s.PerAddress[SectionAddress(name)] = SectionRules(name, keys, s.Rules);
        s.OnAlarmArgv.clear();
        if (!s.OnAlarm.empty()) {
            try {
                s.OnAlarmArgv = Alarm::SplitCommand(s.OnAlarm);
            } catch (const std::invalid_argument& bad) {
                throw CLI::ValidationError("--on-alarm", bad.what());
            }
        }
    });
}

} // namespace Ctl
