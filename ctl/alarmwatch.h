// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarms of a loop that polls controllers (watch): feeds the rules one
// sample per reading, and hands each change on, once, to everything that
// tells of it: a line on the error stream, the --on-alarm command, the
// publishers. Its times are the monotonic clock's (Platform::MonotonicMs,
// which a test may replace) for the rules, and the loop's wall clock for
// "since". One thread: the loop's.
#include "alarm/command.h"
#include "alarm/rules.h"
#include "ctl/alarmoptions.h"
#include "ctl/site/publisher.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Ctl {

class TAlarmWatch {
public:
    using TWallClock = std::function<std::chrono::system_clock::time_point()>;
    // port: as the user named it, for the command and the publishers.
    TAlarmWatch(const TAlarmSettings& settings, std::string port, std::ostream& err,
                TWallClock wall);
    // Lets the commands still running end (each at most its time-out).
    ~TAlarmWatch();
    TAlarmWatch(const TAlarmWatch&) = delete;
    TAlarmWatch& operator=(const TAlarmWatch&) = delete;

    // Whether any address has a rule: without one nothing is fed or shown.
    bool Enabled() const { return Alarms.Enabled(); }
    // Whether a rule needs the controller's settings (band, rate).
    bool NeedsSettings() const;
    // Tells the publishers the rules of each address, before the first reading.
    void Start(const std::vector<int>& addresses,
               const std::vector<std::unique_ptr<TPublisher>>& publishers);
    // The settings as last read from the controller at address.
    void Settings(int address, double setpointC, bool heating);
    // One reading of address (none when it failed), at the monotonic clock's
    // now; rampRate: the program's ramp under way, °C/min, none without a
    // program. Each change goes to err, the command and the publishers.
    void Reading(int address, std::optional<double> celsius,
                 const std::vector<std::unique_ptr<TPublisher>>& publishers,
                 std::optional<double> rampRate = std::nullopt);
    // The rules raised at address: their names joined by '+' in the rules'
    // order ("high+lost"); empty when none is.
    std::string RaisedText(int address) const;
    std::vector<std::string> RaisedRules(int address) const;
    // Reaps and starts the commands; every round of the loop.
    void Poll();
    // The end of the loop: waits for the commands (each at most its
    // time-out), then says on err how many times each rule was raised.
    void Finish();

private:
    std::string SinceText(const Alarm::TEvent& event) const;

    Alarm::TAlarms Alarms;
    std::string Port;
    std::ostream& Err;
    TWallClock Wall;
    std::unique_ptr<Alarm::TAlarmCommand> Command;
    struct TKnown {
        double SetpointC = 0;
        bool Heating = false;
    };
    std::map<int, TKnown> Known; // the settings read, by address
    std::vector<int> Addresses;
    bool Finished = false;
};

} // namespace Ctl
