// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarm/rules.h"

#include <algorithm>
#include <cmath>

namespace Alarm {

namespace {

double Seconds(TClock::duration d) {
    return TSeconds(d).count();
}

// A time read back from the clock's ticks can fall a nanosecond short of the
// same time given in seconds.
constexpr double Slack = 1e-6;

} // namespace

const char* RuleName(TRule rule) {
    switch (rule) {
    case TRule::High:
        return "high";
    case TRule::Low:
        return "low";
    case TRule::Band:
        return "band";
    case TRule::Rate:
        return "rate";
    case TRule::Lost:
        return "lost";
    }
    return "?";
}

const char* StateName(TState state) {
    return state == TState::Raised ? "raised" : "cleared";
}

TMonitor::TMonitor(int address, TRules rules) : Address(address), Config(std::move(rules)) {}

void TMonitor::Emit(TRule rule, TState state, double value, double limit, TTime now,
                    std::vector<TEvent>& events) {
    TTrack& t = Track[Index(rule)];
    t.Raised = state == TState::Raised;
    t.Pending.reset();
    if (t.Raised)
        ++t.Count;
    events.push_back(TEvent{Address, rule, state, value, limit, t.Since, now});
}

void TMonitor::Step(TRule rule, bool holds, bool clears, double value, double limit, TTime now,
                    std::vector<TEvent>& events) {
    TTrack& t = Track[Index(rule)];
    t.Value = value;
    t.Limit = limit;
    if (t.Raised) {
        if (clears)
            Emit(rule, TState::Cleared, value, limit, now, events);
        return;
    }
    if (!holds) {
        t.Pending.reset();
        return;
    }
    if (!t.Pending)
        t.Pending = now;
    if (Seconds(now - *t.Pending) + Slack >= Config.Delay) {
        t.Since = *t.Pending;
        Emit(rule, TState::Raised, value, limit, now, events);
    }
}

std::optional<double> TMonitor::RisingRate(TTime now) const {
    // A least-squares slope over the window: a reading has a tenth of a degree
    // of resolution, which between two readings a second apart would already
    // be 6 °C/min.
    if (Recent.size() < 2 || Seconds(now - Recent.front().Time) + Slack < Config.RateWindow / 2)
        return std::nullopt;
    double meanT = 0;
    double meanY = 0;
    for (const TPoint& p : Recent) {
        meanT += Seconds(p.Time - Recent.front().Time);
        meanY += p.Reading;
    }
    meanT /= static_cast<double>(Recent.size());
    meanY /= static_cast<double>(Recent.size());
    double sTT = 0;
    double sTY = 0;
    for (const TPoint& p : Recent) {
        const double t = Seconds(p.Time - Recent.front().Time) - meanT;
        sTT += t * t;
        sTY += t * (p.Reading - meanY);
    }
    if (sTT <= 0)
        return std::nullopt;
    return sTY / sTT * 60;
}

std::vector<TEvent> TMonitor::Feed(const TSample& s) {
    std::vector<TEvent> events;
    const TTime now = s.Time;
    if (!Start)
        Start = now;
    const TTime lastValid = LastValid.value_or(*Start);
    if (s.Reading)
        LastValid = now;
    const double hyst = Config.Hysteresis;

    if (Config.High && s.Reading)
        Step(TRule::High, *s.Reading > *Config.High, *s.Reading <= *Config.High - hyst, *s.Reading,
             *Config.High, now, events);

    if (Config.Low && s.Reading)
        Step(TRule::Low, *s.Reading < *Config.Low, *s.Reading >= *Config.Low + hyst, *s.Reading,
             *Config.Low, now, events);

    // The band counts only once the oven has been within it since the set
    // temperature last changed, so that a heat-up or a new set temperature
    // does not raise it; a new set temperature, a ramp, heating switched off
    // or an unknown set temperature take it out of play, and clear it if it
    // was raised.
    if (Config.Band) {
        TTrack& t = Track[Index(TRule::Band)];
        const bool changed = s.Setpoint && LastSetpoint && *s.Setpoint != *LastSetpoint;
        if (s.Setpoint)
            LastSetpoint = s.Setpoint;
        const bool ramping = s.RampRate && *s.RampRate != 0;
        const bool heatingOff = s.Heating && !*s.Heating;
        const bool outOfPlay = !LastSetpoint || ramping || heatingOff;
        if (changed || outOfPlay) {
            BandArmed = false;
            t.Pending.reset();
            if (t.Raised)
                Emit(TRule::Band, TState::Cleared, s.Reading.value_or(t.Value), t.Limit, now,
                     events);
        }
        if (!outOfPlay && s.Reading) {
            const double off = *s.Reading - *LastSetpoint;
            if (std::fabs(off) <= *Config.Band)
                BandArmed = true;
            const double edge =
                off >= 0 ? *LastSetpoint + *Config.Band : *LastSetpoint - *Config.Band;
            // A hysteresis as wide as the band would never let it clear.
            const double back = std::max(*Config.Band - hyst, 0.0);
            Step(TRule::Band, BandArmed && std::fabs(off) > *Config.Band, std::fabs(off) <= back,
                 *s.Reading, edge, now, events);
        }
    }

    if (s.Reading) {
        Recent.push_back(TPoint{now, *s.Reading});
        const auto old = std::find_if(Recent.begin(), Recent.end(), [&](const TPoint& p) {
            return Seconds(now - p.Time) <= Config.RateWindow + Slack;
        });
        Recent.erase(Recent.begin(), old);
    }
    if (Config.Rate) {
        // Heating off: nothing should drive the oven up. A program's ramp
        // allows its own rise (a falling one none). Heating on without a
        // program: the heat-up's own speed is unknown, so the rule is out of
        // play.
        const bool heatingOff = s.Heating && !*s.Heating;
        if (s.RampRate && *s.RampRate > 0)
            LastRamp = TPoint{now, *s.RampRate};
        if (LastRamp && Seconds(now - LastRamp->Time) > Config.RateWindow + Slack)
            LastRamp.reset();
        const double ramp = std::max(s.RampRate.value_or(0.0), LastRamp ? LastRamp->Reading : 0.0);
        std::optional<double> limit;
        if (heatingOff)
            limit = *Config.Rate;
        else if (s.RampRate)
            limit = ramp + *Config.Rate;
        TTrack& t = Track[Index(TRule::Rate)];
        if (!limit) {
            t.Pending.reset();
            if (t.Raised)
                Emit(TRule::Rate, TState::Cleared, t.Value, t.Limit, now, events);
        } else if (const std::optional<double> rate = RisingRate(now); rate && s.Reading) {
            Step(TRule::Rate, *rate > *limit, *rate <= *limit - hyst, *rate, *limit, now, events);
        }
    }

    if (Config.Lost) {
        TTrack& t = Track[Index(TRule::Lost)];
        const double gap = Seconds(now - lastValid);
        // The rule's own time is its delay: raised the moment it has passed.
        if (!t.Raised && !s.Reading && gap + Slack >= *Config.Lost) {
            t.Since = lastValid;
            Emit(TRule::Lost, TState::Raised, gap, *Config.Lost, now, events);
        } else if (t.Raised && s.Reading) {
            Emit(TRule::Lost, TState::Cleared, gap, *Config.Lost, now, events);
        }
    }
    return events;
}

TAlarms::TAlarms(TRules defaults, std::map<int, TRules> perAddress)
    : Defaults(std::move(defaults)), PerAddress(std::move(perAddress)) {}

const TRules& TAlarms::RulesFor(int address) const {
    const auto found = PerAddress.find(address);
    return found != PerAddress.end() ? found->second : Defaults;
}

bool TAlarms::Enabled() const {
    return Defaults.Any() || std::any_of(PerAddress.begin(), PerAddress.end(),
                                         [](const auto& entry) { return entry.second.Any(); });
}

std::vector<TEvent> TAlarms::Feed(int address, const TSample& sample) {
    auto found = Active.find(address);
    if (found == Active.end())
        found = Active.emplace(address, TMonitor(address, RulesFor(address))).first;
    return found->second.Feed(sample);
}

bool TAlarms::Raised(int address, TRule rule) const {
    const auto found = Active.find(address);
    return found != Active.end() && found->second.Raised(rule);
}

} // namespace Alarm
