// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alarm rules of a watch or a program run, as a state machine without
// I/O or a clock of its own: the caller feeds it one sample per reading (or
// per failed reading) on a monotonic clock, and gets back each change of an
// alarm exactly once. Not thread-safe; one thread feeds it.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Alarm {

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;
using TSeconds = std::chrono::duration<double>;

enum class TRule { High, Low, Band, Rate, Lost };
inline constexpr std::size_t RuleCount = 5;
inline constexpr TRule AllRules[RuleCount] = {TRule::High, TRule::Low, TRule::Band, TRule::Rate,
                                              TRule::Lost};

// "high", "low", "band", "rate", "lost": the rule's name in messages, the
// environment of the alarm command and the options.
const char* RuleName(TRule rule);

// One address's rules; a rule without a value is off. Temperatures in °C,
// the rate in °C per minute, times in seconds.
struct TRules {
    std::optional<double> High; // raised above this reading
    std::optional<double> Low;  // raised below this reading
    // Raised more than this from the set temperature, once the oven has been
    // within it since the set temperature last changed, while heating is on
    // and no ramp is under way.
    std::optional<double> Band;
    // Raised when the reading rises faster than this while heating is off,
    // or faster than the program's rising ramp plus this (a ramp that ended
    // within RateWindow still counts: the rate is taken over that span).
    std::optional<double> Rate;
    // Raised when no valid reading has come for this long (its own delay).
    std::optional<double> Lost;
    double Delay = 60;       // how long a condition holds before it is raised
    double Hysteresis = 0.5; // how far back past the limit before it clears
    double RateWindow = 60;  // the span of readings the rate is taken over

    bool Any() const { return High || Low || Band || Rate || Lost; }
};

// What the watch knows at one moment of one address.
struct TSample {
    TTime Time;
    std::optional<double> Reading;  // °C; none when the reading failed
    std::optional<double> Setpoint; // °C; none until the settings were read
    std::optional<bool> Heating;    // none until the settings were read
    // °C per minute of the program's segment under way (0 on a hold); none
    // without a program.
    std::optional<double> RampRate;
};

enum class TState { Raised, Cleared };
// "raised", "cleared".
const char* StateName(TState state);

struct TEvent {
    int Address = 0;
    TRule Rule = TRule::High;
    TState State = TState::Raised;
    // The reading (high, low, band), the rate in °C/min (rate) or the seconds
    // without a valid reading (lost), at the change.
    double Value = 0;
    // The limit crossed: the temperature (high, low, the band's edge: set
    // temperature ± band), the allowed rate, or the seconds allowed (lost).
    double Limit = 0;
    // When the condition began to hold (the last valid reading, for lost);
    // a cleared event repeats the raise's.
    TTime Since;
    TTime At; // the sample that made the change
};

// The rules of one address over time.
class TMonitor {
public:
    TMonitor(int address, TRules rules);

    // Takes the next sample (times never go back) and returns the alarms it
    // raised or cleared, each change once, in the order of AllRules.
    std::vector<TEvent> Feed(const TSample& sample);
    bool Raised(TRule rule) const { return Track[Index(rule)].Raised; }
    const TRules& Rules() const { return Config; }
    // How many times each rule has been raised so far.
    int RaisedCount(TRule rule) const { return Track[Index(rule)].Count; }

private:
    struct TTrack {
        bool Raised = false;
        std::optional<TTime> Pending; // the condition has held since
        TTime Since{};
        int Count = 0;
        double Value = 0; // the last value and limit seen, for a clear
        double Limit = 0; // when the rule goes out of play
    };
    struct TPoint {
        TTime Time;
        double Reading;
    };
    static std::size_t Index(TRule rule) { return static_cast<std::size_t>(rule); }
    // One step of a rule whose condition is known at this sample: holds is
    // whether the raise condition holds, clears whether the value is back
    // past the limit by the hysteresis.
    void Step(TRule rule, bool holds, bool clears, double value, double limit, TTime now,
              std::vector<TEvent>& events);
    void Emit(TRule rule, TState state, double value, double limit, TTime now,
              std::vector<TEvent>& events);
    std::optional<double> RisingRate(TTime now) const;

    int Address;
    TRules Config;
    TTrack Track[RuleCount];
    std::optional<TTime> Start;
    std::optional<TTime> LastValid;
    std::optional<double> LastSetpoint;
    bool BandArmed = false;
    std::vector<TPoint> Recent; // the valid readings within RateWindow
    // The last rising ramp, and when it was seen: the rate is taken over
    // RateWindow, so a ramp allows its rise until it has left the window.
    std::optional<TPoint> LastRamp;
};

// Every address's monitor: the rules a config file gives an address, else
// the defaults. An address is monitored from its first sample.
class TAlarms {
public:
    explicit TAlarms(TRules defaults, std::map<int, TRules> perAddress = {});

    std::vector<TEvent> Feed(int address, const TSample& sample);
    const TRules& RulesFor(int address) const;
    // Whether any address has any rule: a watch without one feeds nothing.
    bool Enabled() const;
    bool Raised(int address, TRule rule) const;
    // The monitors so far, by address (for the summary at the end).
    const std::map<int, TMonitor>& Monitors() const { return Active; }

private:
    TRules Defaults;
    std::map<int, TRules> PerAddress;
    std::map<int, TMonitor> Active;
};

} // namespace Alarm
