// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm rules on a virtual clock: one sample a second, and the exact
// list of changes each scenario must give (each once, at its time).
#include "alarm/rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Alarm;

// Feeds made-up oven samples to TMonitor and TAlarms and compares the changes they return. Time is
// only a count of seconds turned into a TTime by At, so no test sleeps and delays can be checked
// to the second. Each row of Cases pairs rules with a function from the second to a sample and
// with the changes due; one parameterised test runs the rows, and two more cover several rules in
// one feed and rules per address.
const TTime Zero{};
TTime At(double seconds) {
    return Zero + std::chrono::duration_cast<TClock::duration>(TSeconds(seconds));
}
double SecondsOf(TTime t) {
    return TSeconds(t - Zero).count();
}

// Starts from default rules, so a rule the caller does not set stays off, while the delay keeps
// its default of 60 s.
TRules Make(const std::function<void(TRules&)>& set) {
    TRules rules;
    set(rules);
    return rules;
}

// Slack widens both At and Since; Value and Limit are compared only where a row gives them. A
// cleared change repeats the Since of its raise.
struct TExpected {
    double At;
    TRule Rule;
    TState State;
    double Since;
    double Slack = 0; // for a rate, whose crossing depends on the fit
    std::optional<double> Value = std::nullopt;
    std::optional<double> Limit = std::nullopt;
};

struct TCase {
    const char* Name;
    TRules Rules;
    int End; // samples at 0, 1, ..., End seconds
    std::function<TSample(int t)> Sample;
    std::vector<TExpected> Expected;
};

// The oven at a set temperature of 200, heating on, no program.
TSample Oven(std::optional<double> reading, double setpoint = 200, bool heating = true,
             std::optional<double> ramp = std::nullopt) {
    // The time is a placeholder that the feeding loops replace. No ramp means no program, while a
    // ramp of 0 is a program's hold.
    return TSample{Zero, reading, setpoint, heating, ramp};
}

// Rises from `from` at `perMinute` from `start` on.
double Rising(int t, int start, double from, double perMinute) {
    // Dividing by 60 turns the rate per minute into one per second: Rising(150, 100, 100, 6) is
    // 100 + 6 * 50 / 60 = 105.
    return t < start ? from : from + perMinute * (t - start) / 60.0;
}

// In the first row 205 begins at 100, so with the default delay of 60 s the raise comes at 160
// with Since 100. The 199.6 from 300 keeps it raised, and the 199.4 at 350 clears it with Since
// still 100.
const TCase Cases[] = {
    {"HighAfterItsDelayClearedPastTheHysteresis",
     Make([](TRules& r) { r.High = 200; }),
     500,
     [](int t) {
         // Inside the hysteresis (199.6) it stays raised; 199.4 clears it.
         return Oven(t < 100 ? 190 : t < 300 ? 205 : t < 350 ? 199.6 : 199.4);
     },
     {{160, TRule::High, TState::Raised, 100, 0, 205, 200},
      {350, TRule::High, TState::Cleared, 100, 0, 199.4, 200}}},
    {"HighFlickerShorterThanTheDelayRaisesNothing",
     Make([](TRules& r) { r.High = 200; }),
     400,
     [](int t) {
         // Three excursions of 59 s: each starts the delay afresh.
         const bool above = (t >= 10 && t < 69) || (t >= 100 && t < 159) || (t >= 200 && t < 259);
         // Each excursion covers 59 s, 177 s in all, so a delay that added them up instead of
         // starting afresh would raise.
         return Oven(above ? 230 : 199);
     },
     {}},
    {"HighExactlyAtTheLimitIsNotAbove",
     Make([](TRules& r) { r.High = 200; }),
     300,
     [](int) { return Oven(200); },
     {}},
    {"HighFailedReadingsKeepItRaised",
     Make([](TRules& r) {
         r.High = 200;
         r.Delay = 10;
     }),
     300,
     [](int t) {
         const std::optional<double> none;
         // A missing reading does not clear a high alarm: raised at 60, it lasts through the
         // silence from 100 to 199 and goes only with the 190 at 200.
         return Oven(t < 50 ? 190 : t < 100 ? 210 : t < 200 ? none : 190);
     },
     {{60, TRule::High, TState::Raised, 50}, {200, TRule::High, TState::Cleared, 50}}},
    {"LowAfterItsDelayClearedPastTheHysteresis",
     Make([](TRules& r) { r.Low = 50; }),
     500,
     [](int t) {
         return Oven(t < 100 ? 60 : t < 300 ? 45 : t < 350 ? 50.4 : 50.6);
     },
     {{160, TRule::Low, TState::Raised, 100, 0, 45, 50},
      {350, TRule::Low, TState::Cleared, 100, 0, 50.6, 50}}},
    {"HysteresisAndDelayGiven",
     Make([](TRules& r) {
         r.High = 100;
         r.Delay = 5;
         r.Hysteresis = 2;
     }),
     100,
     [](int t) {
         // The clearing level is 100 - 2 = 98, so 98.5 from 30 on keeps the alarm and 97.9 at 40
         // clears it.
         return Oven(t < 10 ? 90 : t < 30 ? 101 : t < 40 ? 98.5 : 97.9);
     },
     {{15, TRule::High, TState::Raised, 10}, {40, TRule::High, TState::Cleared, 10}}},
    {"DelayZeroRaisesOnTheFirstReading",
     Make([](TRules& r) {
         r.High = 100;
         r.Delay = 0;
     }),
     10,
     [](int t) { return Oven(t < 3 ? 110 : 90); },
     {{0, TRule::High, TState::Raised, 0}, {3, TRule::High, TState::Cleared, 0}}},
    {"BandNotRaisedDuringTheHeatUpThenRaisedAndCleared",
     Make([](TRules& r) { r.Band = 5; }),
     800,
     [](int t) {
         // From 20 to the set temperature in 180 s: long out of the band.
         if (t < 180)
             return Oven(20 + t);
         // The band is 195 to 205, first entered at 175 in the heat-up; only after that does
         // leaving it count. 206 from 400 raises at 460 against the upper edge, 204.6 keeps the
         // alarm and 204.4 clears it.
         return Oven(t < 400 ? 200 : t < 600 ? 206 : t < 650 ? 204.6 : 204.4);
     },
     {{460, TRule::Band, TState::Raised, 400, 0, 206, 205},
      {650, TRule::Band, TState::Cleared, 400, 0, 204.4, 205}}},
    {"BandBelowTheSetTemperatureHasTheLowerEdge",
     Make([](TRules& r) { r.Band = 5; }),
     300,
     [](int t) { return Oven(t < 100 ? 199 : 190); },
     {{160, TRule::Band, TState::Raised, 100, 0, 190, 195}}},
    {"BandNewSetTemperatureIsAFreshHeatUp",
     Make([](TRules& r) { r.Band = 5; }),
     900,
     [](int t) {
         // Within at 200; from 100 the set temperature is 300 and the oven
         // takes until 400 to come near it; from 500 it sags to 290.
         if (t < 100)
             return Oven(200, 200);
         // The rise reaches the new lower edge of 295 at 385, so the oven is out of the band for
         // 285 s without an alarm. The sag to 290 from 500 then raises at 560.
         return Oven(t < 400 ? 200 + (t - 100) / 3.0 : t < 500 ? 300 : 290, 300);
     },
     {{560, TRule::Band, TState::Raised, 500, 0, 290, 295}}},
    {"BandRaisedThenTheSetTemperatureChangesClearsIt",
     Make([](TRules& r) { r.Band = 5; }),
     300,
     [](int t) { return t < 50    ? Oven(200)
                        : t < 200 ? Oven(190)
                                  : Oven(190, 250); },
     {{110, TRule::Band, TState::Raised, 50}, {200, TRule::Band, TState::Cleared, 50}}},
    {"BandNotRaisedDuringAProgramRamp",
     Make([](TRules& r) { r.Band = 5; }),
     900,
     [](int t) {
         // A ramp of 6 °C/min from 200 that the oven follows 10 behind, then
         // a hold at 260 where it catches up; at 700 it sags out of the band.
         if (t < 600) {
             const double sp = 200 + t / 10.0;
             return Oven(sp - 10, sp, true, 6);
         }
         // The ramp of 0 marks the hold: 258 is back within 255 to 265, so the sag at 700 counts
         // and raises 60 s later.
         return Oven(t < 650 ? 258 : t < 700 ? 260 : 250, 260, true, 0);
     },
     {{760, TRule::Band, TState::Raised, 700, 0, 250, 255}}},
    {"BandNarrowerThanTheHysteresisStillClears",
     Make([](TRules& r) {
         r.Band = 0.3;
         // Taken off the band, this hysteresis leaves 0.3 - 0.5 = -0.2, a distance no reading can
         // come under; a reading right at the set temperature is expected to clear the alarm all
         // the same.
         r.Hysteresis = 0.5;
         r.Delay = 10;
     }),
     100,
     [](int t) {
         return Oven(t < 20 ? 200 : t < 50 ? 200.5 : 200);
     },
     {{30, TRule::Band, TState::Raised, 20}, {50, TRule::Band, TState::Cleared, 20}}},
    {"RateNotRaisedFromReadingsBeforeASilence",
     Make([](TRules& r) { r.Rate = 2; }),
     400,
     [](int t) {
         // A rise from 100 that passes the rate some 24 s in, then silence
         // from 150 to 300 (the delay would run out in it), then flat.
         const std::optional<double> none;
         // The rate is passed at about 124, so the 60 s would run out near 184, within the
         // silence. The flat 105 from 300 on must not complete that old rise. Heating is off
         // because without a program the rate is not checked while heating is on.
         return Oven(t < 100   ? 100
                     : t < 150 ? Rising(t, 100, 100, 6)
                     : t < 300 ? none
                               : 105,
                     200, false);
     },
     {}},
    {"RateRaisedAndClearedAfterARunaway",
     Make([](TRules& r) { r.Rate = 2; }),
     400,
     [](int t) {
         // The fitted slope lags the readings, so the breach is dated from about 124 although the
         // rise starts at 100, and the clearing comes some 34 s after the rise has ended.
         return Oven(t < 100 ? 100 : t < 200 ? Rising(t, 100, 100, 6) : 110, 200, false);
     },
     {{184, TRule::Rate, TState::Raised, 124, 3}, {234, TRule::Rate, TState::Cleared, 124, 10}}},
    {"BandNotCountedWhileHeatingIsOff",
     Make([](TRules& r) { r.Band = 5; }),
     300,
     [](int t) { return t < 50 ? Oven(200) : Oven(150, 200, false); },
     {}},
    {"RateWithHeatingOff",
     Make([](TRules& r) { r.Rate = 2; }),
     500,
     [](int t) {
         // Flat, then a runaway at 5 °C/min from 200 to 350, then flat again.
         return Oven(t < 350 ? Rising(t, 200, 100, 5) : Rising(350, 200, 100, 5), 200, false);
     },
     // The fit over 60 s passes 2 °C/min some 20 s into the rise, and comes
     // back under 1.5 some 40 s after it ends.
     {{280, TRule::Rate, TState::Raised, 220, 10}, {390, TRule::Rate, TState::Cleared, 220, 10}}},
    {"RateSlowRiseWithHeatingOffRaisesNothing",
     Make([](TRules& r) { r.Rate = 2; }),
     500,
     [](int t) { return Oven(Rising(t, 0, 100, 1.5), 200, false); },
     {}},
    {"RateHeatingOnWithoutAProgramIsNotChecked",
     Make([](TRules& r) { r.Rate = 2; }),
     500,
     [](int t) { return Oven(Rising(t, 0, 20, 20)); },
     {}},
    {"RateProgramRampPlusTheRate",
     Make([](TRules& r) { r.Rate = 2; }),
     700,
     [](int t) {
         // A ramp of 3 °C/min allows 5: 4.5 passes, 8 from 300 on does not.
         return Oven(t < 300 ? Rising(t, 0, 100, 4.5) : Rising(t, 300, 122.5, 8), 300, true, 3);
     },
     {{380, TRule::Rate, TState::Raised, 320, 10}}},
    {"RateFallingRampAllowsOnlyTheRate",
     Make([](TRules& r) { r.Rate = 2; }),
     300,
     [](int t) { return Oven(Rising(t, 0, 100, 3), 300, true, -5); },
     {{90, TRule::Rate, TState::Raised, 30, 1}}},
    {"LostAfterItsSecondsClearedByAReading",
     Make([](TRules& r) { r.Lost = 30; }),
     300,
     [](int t) { return Oven(t < 100 || t >= 200 ? std::optional<double>(150) : std::nullopt); },
     {{129, TRule::Lost, TState::Raised, 99, 0, 30, 30},
      {200, TRule::Lost, TState::Cleared, 99, 0, 101, 30}}},
    {"LostWithNoReadingAtAll",
     Make([](TRules& r) { r.Lost = 30; }),
     100,
     [](int) { return Oven(std::nullopt); },
     {{30, TRule::Lost, TState::Raised, 0, 0, 30, 30}}},
    {"LostGapShorterThanItsSecondsRaisesNothing",
     Make([](TRules& r) { r.Lost = 30; }),
     300,
     [](int t) { return Oven(t % 50 < 21 ? std::optional<double>(150) : std::nullopt); },
     {}},
    {"EveryRuleOffRaisesNothing",
     TRules{},
     300,
     [](int t) { return Oven(t < 100 ? 20 : 900); },
     {}},
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// Serves only the failure messages; the checks compare the fields themselves.
std::string Describe(const TEvent& e) {
    std::ostringstream text;
    text << RuleName(e.Rule) << ' ' << StateName(e.State) << " at " << SecondsOf(e.At) << " since "
         << SecondsOf(e.Since) << " value " << e.Value << " limit " << e.Limit;
    return text.str();
}

class Rules : public ::testing::TestWithParam<TCase> {};

TEST_P(Rules, ChangesOnceEachAtTheirTime) {
    const TCase& c = GetParam();
    TMonitor monitor(3, c.Rules);
    std::vector<TEvent> events;
    for (int t = 0; t <= c.End; ++t) {
        TSample sample = c.Sample(t);
        // Replaces the Zero that Oven put in; without it the clock would stand still and no delay
        // would run out.
        sample.Time = At(t);
        for (const TEvent& e : monitor.Feed(sample))
            events.push_back(e);
    }
    std::string got;
    for (const TEvent& e : events)
        got += Describe(e) + "\n";
    // Has to stop here on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(events.size(), c.Expected.size()) << got;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TEvent& e = events[i];
        const TExpected& x = c.Expected[i];
        SCOPED_TRACE(got);
        EXPECT_EQ(e.Address, 3);
        EXPECT_EQ(e.Rule, x.Rule);
        EXPECT_EQ(e.State, x.State);
        EXPECT_NEAR(SecondsOf(e.At), x.At, x.Slack);
        EXPECT_NEAR(SecondsOf(e.Since), x.Since, x.Slack);
        if (x.State == TState::Raised) {
            // Checks the delay itself even where slack blurs both times; 1e-9 absorbs rounding. A
            // lost alarm is timed by its own seconds instead: 129 - 99 = 30, although Delay is at
            // its default of 60.
            EXPECT_GE(SecondsOf(e.At) - SecondsOf(e.Since) + 1e-9,
                      x.Rule == TRule::Lost ? *c.Rules.Lost : c.Rules.Delay);
        }
        if (x.Value) {
            EXPECT_NEAR(e.Value, *x.Value, 1e-6);
        }
        if (x.Limit) {
            EXPECT_NEAR(e.Limit, *x.Limit, 1e-6);
        }
    }
    // The count covers the whole feed and is not lowered by a clearing: a raise followed by its
    // clearing gives 1, and a rule the row leaves off gives 0.
    for (TRule rule : AllRules) {
        int raised = 0;
        for (const TExpected& x : c.Expected)
            raised += x.Rule == rule && x.State == TState::Raised;
        EXPECT_EQ(monitor.RaisedCount(rule), raised) << RuleName(rule);
    }
}

INSTANTIATE_TEST_SUITE_P(Alarm, Rules, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             return std::string(info.param.Name);
                         });

// Several rules at once: each raised and cleared on its own, in one feed.
TEST(AlarmRules, RulesAtOnceAreIndependent) {
    // 250 equals the high limit and so is not above it; 260 passes both that limit and the band's
    // upper edge of 255.
    TMonitor monitor(5, Make([](TRules& r) {
                         r.High = 250;
                         r.Band = 5;
                         r.Lost = 20;
                         r.Delay = 10;
                     }));
    std::vector<std::pair<int, std::string>> changes;
    for (int t = 0; t <= 200; ++t) {
        // In band, then 260 (high and band) from 50, then silent from 100.
        const std::optional<double> reading = t < 50    ? std::optional<double>(250)
                                              : t < 100 ? std::optional<double>(260)
                                                        : std::nullopt;
        TSample sample = Oven(reading, 250);
        sample.Time = At(t);
        for (const TEvent& e : monitor.Feed(sample))
            changes.emplace_back(t, std::string(RuleName(e.Rule)) + " " + StateName(e.State));
    }
    // Both raises at 60 come from one sample, high first, 10 s after the step at 50. The last
    // reading is at 99, so lost follows at 99 + 20 = 119, without the delay of 10 s added.
    const std::vector<std::pair<int, std::string>> expected = {
        {60, "high raised"}, {60, "band raised"}, {119, "lost raised"}};
    EXPECT_EQ(changes, expected);
    EXPECT_TRUE(monitor.Raised(TRule::High));
    EXPECT_TRUE(monitor.Raised(TRule::Lost));
}

// An address with its own rules keeps them; the others take the defaults.
TEST(AlarmRules, PerAddressRulesOverTheDefaults) {
    TAlarms alarms(Make([](TRules& r) {
                       r.High = 200;
                       r.Delay = 0;
                   }),
                   {{3, Make([](TRules& r) {
                         r.High = 100;
                         r.Delay = 0;
                     })},
                    {7, TRules{}}});
    EXPECT_TRUE(alarms.Enabled());
    std::vector<int> raised;
    // With no delay one sample per address decides: 150 is over the limit of 100 at address 3,
    // under the default 200 at address 2, and meets no rule at 7.
    for (int address : {2, 3, 7}) {
        TSample sample = Oven(150);
        sample.Time = At(0);
        for (const TEvent& e : alarms.Feed(address, sample))
            raised.push_back(e.Address);
    }
    EXPECT_EQ(raised, std::vector<int>{3});
    EXPECT_TRUE(alarms.Raised(3, TRule::High));
    EXPECT_FALSE(alarms.Raised(2, TRule::High));
    // Address 9 has no entry of its own, so it gets the defaults.
    EXPECT_EQ(*alarms.RulesFor(9).High, 200);
    EXPECT_FALSE(TAlarms(TRules{}).Enabled());
}

} // namespace
