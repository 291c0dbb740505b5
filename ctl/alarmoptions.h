// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarm options of a command that watches ovens (watch, program run):
// --alarm-high, -low, -band, -rate, -lost, -delay, -hysteresis and
// --on-alarm, from the command line or the command's section of a config
// file, and an address's own rules from its [alarm.N] section.
#include "alarm/rules.h"
#include "ctl/configfile.h"

#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace Ctl {

struct TAlarmSettings {
    Alarm::TRules Rules;                     // every address's, from --alarm-*
    std::map<int, Alarm::TRules> PerAddress; // [alarm.N]: Rules with the section's keys over them
    std::string OnAlarm;                     // --on-alarm as given; empty: none
    std::vector<std::string> OnAlarmArgv;    // its words (Alarm::SplitCommand)

    bool Enabled() const;
};

// Adds the options to command, bound to settings. Once command has been
// parsed, the values are checked (limits in order, --on-alarm's quoting) and
// a bad one fails the parse with a CLI::ValidationError. Settings must
// outlive the parse.
void AddAlarmOptions(CLI::App& command, TAlarmSettings& settings);

// The config file's [alarm.N] sections, for ApplyConfig to collect.
TKeyedSections AlarmSections();
// Once the command line and the config file are both in: checks the rules
// again (CLI::ValidationError) and makes each [alarm.N] section's rules
// (keys high, low, band, rate, lost, delay, hysteresis) over the command's
// own; a fault of a section throws EConfig naming file and line.
void TakeAlarmSections(TAlarmSettings& settings, const TKeyedSections& sections,
                       const std::string& file);

} // namespace Ctl
