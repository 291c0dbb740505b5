// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm options of watch: from the command line, from the [watch]
// section of a config file, and an address's own rules from [alarm.N].
#include "ctl/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Ctl::TAlarmSettings;

// One row of the table. Either Refused is set, and the test compares the message and returns
// before using Check, or Refused is null and Check must hold a function, since calling an empty
// std::function throws std::bad_function_call.
struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    // Messages count lines from the start of this text: in "[alarm.3]\nhihg = 1\n" the bad key is
    // reported at stdin:2, while a fault in the header itself is at stdin:1.
    const char* Config;  // read as "--config -"; nullptr: none
    const char* Refused; // the start of the usage message; nullptr: taken
    std::function<void(const TAlarmSettings&)> Check;
};

// Limits are also checked after merging, not just per source: in SectionLimitsOutOfOrder the
// command line's low of 20 and the section's high of 10 are each fine alone, and are refused only
// once the section has inherited the low.
const TCase Cases[] = {
    {"NoRuleIsNoAlarm",
     {"watch"},
     nullptr,
     nullptr,
     [](const TAlarmSettings& s) {
         // Delay and hysteresis hold defaults even when no rule is given, so having them must not
         // count as an alarm being enabled.
         EXPECT_FALSE(s.Enabled());
         EXPECT_EQ(s.Rules.Delay, 60);
         EXPECT_EQ(s.Rules.Hysteresis, 0.5);
     }},
    {"EveryOptionOnTheCommandLine",
     {"watch", "--alarm-high", "250", "--alarm-low", "5", "--alarm-band", "4", "--alarm-rate", "3",
      "--alarm-lost", "30", "--alarm-delay", "10", "--alarm-hysteresis", "1", "--on-alarm",
      "/usr/local/bin/page --to 'lab 3'"},
     nullptr,
     nullptr,
     [](const TAlarmSettings& s) {
         EXPECT_EQ(s.Rules.High, 250);
         EXPECT_EQ(s.Rules.Low, 5);
         EXPECT_EQ(s.Rules.Band, 4);
         EXPECT_EQ(s.Rules.Rate, 3);
         EXPECT_EQ(s.Rules.Lost, 30);
         EXPECT_EQ(s.Rules.Delay, 10);
         EXPECT_EQ(s.Rules.Hysteresis, 1);
         // The command is split into arguments at parse time: the single quotes keep "lab 3"
         // together and are themselves dropped, giving three arguments.
         EXPECT_EQ(s.OnAlarmArgv,
                   (std::vector<std::string>{"/usr/local/bin/page", "--to", "lab 3"}));
         EXPECT_TRUE(s.PerAddress.empty());
     }},
    {"FromTheWatchSectionWithPerAddressSections",
     {"--config", "-", "watch", "--alarm-delay", "5"},
     "[watch]\nalarm-high = 250\nalarm-delay = 30\non-alarm = \"page now\"\n"
     "[alarm.3]\nhigh = 100\nband = 2\n[alarm.7]\nlost = 20\ndelay = 0\n",
     nullptr,
     [](const TAlarmSettings& s) {
         EXPECT_EQ(s.Rules.High, 250);
         EXPECT_EQ(s.Rules.Delay, 5) << "the command line wins over the file";
         EXPECT_EQ(s.OnAlarmArgv, (std::vector<std::string>{"page", "now"}));
         ASSERT_EQ(s.PerAddress.size(), 2u);
         const Alarm::TRules& three = s.PerAddress.at(3);
         EXPECT_EQ(three.High, 100);
         EXPECT_EQ(three.Band, 2);
         // The inherited delay is the merged one: [watch] says 30, the command line makes it 5,
         // and the section, which names no delay, gets 5.
         EXPECT_EQ(three.Delay, 5) << "a section starts from the defaults";
         const Alarm::TRules& seven = s.PerAddress.at(7);
         // [alarm.7] sets no high limit, so this is the one from [watch].
         EXPECT_EQ(seven.High, 250);
         EXPECT_EQ(seven.Lost, 20);
         // An explicit 0 replaces the inherited 5 and is not taken for a missing value; a negative
         // delay is refused, as NegativeDelay shows.
         EXPECT_EQ(seven.Delay, 0);
     }},
    {"OnlyASectionIsEnough",
     {"--config", "-", "watch", "--on-alarm", "page"},
     "[alarm.3]\nlow = 10\n",
     nullptr,
     [](const TAlarmSettings& s) { EXPECT_TRUE(s.Enabled()); }},
    {"LowNotBelowHigh",
     {"watch", "--alarm-high", "50", "--alarm-low", "50"},
     nullptr,
     "--alarm: the low limit must be below the high one",
     nullptr},
    {"BandNotWiderThanTheHysteresis",
     {"watch", "--alarm-band", "0.5"},
     nullptr,
     "--alarm: the band must be wider than the hysteresis",
     nullptr},
    {"BandZero", {"watch", "--alarm-band", "0"}, nullptr, "--alarm-band", nullptr},
    {"NegativeDelay", {"watch", "--alarm-delay", "-1"}, nullptr, "--alarm-delay", nullptr},
    {"HighNotANumber",
     {"watch", "--alarm-high", "hot"},
     nullptr,
     "Could not convert: --alarm-high",
     nullptr},
    {"CommandUnclosedQuote",
     {"watch", "--alarm-high", "1", "--on-alarm", "page 'x"},
     nullptr,
     "--on-alarm: an unclosed '",
     nullptr},
    {"SectionAddressNotANumber",
     {"--config", "-", "watch"},
     "[alarm.x]\nhigh = 1\n",
     "stdin:1: [alarm.x]: the address must be 1 to 255",
     nullptr},
    {"SectionAddressOutOfRange",
     {"--config", "-", "watch"},
     "[alarm.256]\nhigh = 1\n",
     "stdin:1: [alarm.256]: the address must be 1 to 255",
     nullptr},
    {"SectionWithoutAnAddress",
     {"--config", "-", "watch"},
     "[alarm]\nhigh = 1\n",
     "stdin:1: [alarm]: an alarm section is [alarm.ADDRESS]",
     nullptr},
    {"SectionUnknownKey",
     {"--config", "-", "watch"},
     "[alarm.3]\nhihg = 1\n",
     "stdin:2: [alarm.3]: no key hihg",
     nullptr},
    {"SectionValueWithAComma",
     {"--config", "-", "watch"},
     "[alarm.3]\nhigh = 1,5\n",
     "stdin:2: [alarm.3] high: one value",
     nullptr},
    {"SectionValueNotANumber",
     {"--config", "-", "watch"},
     "[alarm.3]\nlow = warm\n",
     "stdin:2: [alarm.3] low: 'warm' is not a number",
     nullptr},
    {"SectionLimitsOutOfOrder",
     {"--config", "-", "watch", "--alarm-low", "20"},
     "[alarm.3]\nhigh = 10\n",
     "stdin:1: [alarm.3]: the low limit must be below the high one",
     nullptr},
    {"SectionTwice",
     {"--config", "-", "watch"},
     "[alarm.3]\nhigh = 1\n[alarm.3]\nlow = 0\n",
     "stdin:3: [alarm.3] again: it begins at line 1 already",
     nullptr},
    {"SectionKeyTwice",
     {"--config", "-", "watch"},
     "[alarm.3]\nhigh = 1\nhigh = 2\n",
     "stdin:3: [alarm.3] high again: it is given at line 2 already",
     nullptr},
    {"UnknownKeyInTheWatchSectionStillRefused",
     {"--config", "-", "watch"},
     "[watch]\nalarm-hihg = 1\n",
     "",
     nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in TCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class AlarmOptions : public ::testing::TestWithParam<TCase> {};

TEST_P(AlarmOptions, ParsedOrRefused) {
    const TCase& c = GetParam();
    std::ostringstream out;
    std::ostringstream err;
    // A null Config becomes an empty stream, because building a std::string from a null pointer is
    // undefined.
    std::istringstream in(c.Config ? c.Config : "");
    // The clock is left empty, so these cases cover only parsing that never asks for the time.
    Ctl::TCtlIo io{out, err, false, {}, &in};
    Ctl::TCommandLine line;
    // An empty result means the line was parsed and the run may go on; a value is the exit code to
    // end with.
    const std::optional<int> exit = Ctl::ParseCommandLine(c.Args, io, line);
    if (c.Refused) {
        ASSERT_EQ(exit, Ctl::ExitUsage) << err.str();
        // Searching backwards from position 0 can match only at the very start, so 0 means the
        // message begins with this text; whatever follows it is not compared.
        EXPECT_EQ(err.str().rfind(std::string("hv5ctl: ") + c.Refused, 0), 0u) << err.str();
        return;
    }
    ASSERT_FALSE(exit) << err.str();
    EXPECT_EQ(line.Command, Ctl::TCommand::Watch);
    // An ASSERT inside Check leaves only the lambda, not this test body, so anything added after
    // this call would still run.
    c.Check(line.Watch.Alarm);
}

// The row's Name ends the test's name, as in Ctl/AlarmOptions.ParsedOrRefused/BandZero, so it must
// be unique in the table and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Ctl, AlarmOptions, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
