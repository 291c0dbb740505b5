// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarm options of a command that watches ovens (watch, program run):
// --alarm-high, -low, -band, -rate, -lost, -delay, -hysteresis and
// --on-alarm, from the command line or the command's section of a config
// file, and an address's own rules from its [alarm.N] section.
#include "ctl/alarm/rules.h"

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

// Adds the options to command, bound to settings, and makes the program's
// config reader (command's parent's) take [alarm.N] sections (keys high,
// low, band, rate, lost, delay, hysteresis) into settings instead of
// refusing them. Once command has been parsed, the values are checked
// (limits in order, --on-alarm's quoting) and a bad one fails the parse with a
// CLI::ValidationError. The parent must outlive the parse; settings too.
void AddAlarmOptions(CLI::App& command, TAlarmSettings& settings);

} // namespace Ctl
