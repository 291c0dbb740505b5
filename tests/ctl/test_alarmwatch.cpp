// SPDX-License-Identifier: GPL-3.0-or-later
// watch's alarms in-process, against the simulated controller whose
// temperature follows the test's profile on the virtual clock: each rule
// raised after its delay and not before, cleared with its hysteresis, once
// each, told on stderr, in the CSV file's alarm column and the JSON lines,
// and summed up at the end; a band alarm not raised while the oven heats up.
#include "tests/ctl/ctltest.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

struct TAlarmWatchCase {
    const char* Name;
    std::vector<std::string> Options;   // the rules, after watch's own
    std::function<double(double)> Temp; // °C at a second of the run
    bool HeatingOn;                     // heating switched on (setpoint 40 °C) first
    // The readings (10 s apart, from 0 s) whose alarm column says raised:
    // [RaisedFrom, ClearedAt); none when RaisedFrom is -1.
    int RaisedFrom;
    int ClearedAt; // -1: raised to the end
    const char* Rule;
    const char* RaisedLine; // the line on stderr when it is raised
};

class AlarmWatch : public CtlTest, public testing::WithParamInterface<TAlarmWatchCase> {
protected:
    // The controller again, now with the case's profile on the device's
    // virtual clock.
    void UseProfile(std::function<double(double)> temp) {
        Device->Uninstall();
        Device.reset();
        Sim::TControllerOptions options;
        options.Clock = [this] {
            return std::chrono::steady_clock::time_point(
                std::chrono::milliseconds(Device ? Device->Now() : 0));
        };
        options.Profile = std::move(temp);
        Controller = std::make_unique<Sim::THv5Controller>(options);
        Device = std::make_unique<Sim::TSimComm>(*Controller);
        Device->Accept("COM1");
        Device->Install(true);
    }
};

constexpr int Readings = 60;

TEST_P(AlarmWatch, RaisedAfterItsDelayClearedWithItsHysteresisOnce) {
    const TAlarmWatchCase& c = GetParam();
    UseProfile(c.Temp);
    if (c.HeatingOn) {
        ASSERT_EQ(Run({"set", "--heating", "on"}), 0) << Err.str();
    }
    std::vector<std::string> args{"watch", "--interval", "10", "--count", std::to_string(Readings),
                                  "--csv", File("t.csv")};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    ASSERT_EQ(Run(args), 0) << Err.str();

    const std::vector<std::string> rows = Lines(ReadBytes(File("t.csv")));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(Readings) + 1);
    EXPECT_EQ(rows[0], "time,temperature_c,setpoint_c,alarm");
    for (int n = 0; n < Readings; ++n) {
        const bool raised =
            c.RaisedFrom >= 0 && n >= c.RaisedFrom && (c.ClearedAt < 0 || n < c.ClearedAt);
        const std::string& row = rows[static_cast<std::size_t>(n) + 1];
        EXPECT_EQ(row.substr(row.rfind(',') + 1), raised ? c.Rule : "") << "reading " << n;
    }
    const std::string err = Err.str();
    const auto count = [&err](const std::string& part) {
        int found = 0;
        for (std::size_t at = err.find(part); at != std::string::npos; at = err.find(part, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("hv5ctl: alarm raised: "), c.RaisedFrom >= 0 ? 1 : 0) << err;
    EXPECT_EQ(count("hv5ctl: alarm cleared: "), c.ClearedAt >= 0 ? 1 : 0) << err;
    if (c.RaisedFrom >= 0) {
        EXPECT_NE(err.find(std::string(c.RaisedLine) + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("hv5ctl: alarms raised: address 2 ") + c.Rule + " 1 time" +
                           (c.ClearedAt < 0 ? " (still raised)\n" : "\n")),
                  std::string::npos)
            << err;
    } else {
        EXPECT_NE(err.find("hv5ctl: no alarm raised\n"), std::string::npos) << err;
    }
}

double Step(double t, std::initializer_list<std::pair<double, double>> steps) {
    double value = 0;
    for (const auto& [from, celsius] : steps)
        if (t >= from)
            value = celsius;
    return value;
}

// The readings at 0, 10, 20 ... s (and a few ms); the delay 60 s unless the
// case says another.
INSTANTIATE_TEST_SUITE_P(
    Rules, AlarmWatch,
    testing::Values(
        TAlarmWatchCase{"High",
                        {"--alarm-high", "100"},
                        [](double t) {
                            return Step(t, {{0, 20}, {95, 120}, {295, 99.6}, {395, 99.4}});
                        },
                        false,
                        16,
                        40,
                        "high",
                        "hv5ctl: alarm raised: address 2, high, value 120.0 C, limit 100.0 C, "
                        "since 2027-01-15T08:01:40+00:00"},
        TAlarmWatchCase{"HighNotForLessThanItsDelay",
                        {"--alarm-high", "100"},
                        [](double t) {
                            return Step(t, {{0, 20}, {95, 120}, {145, 20}});
                        },
                        false,
                        -1,
                        -1,
                        "high",
                        ""},
        TAlarmWatchCase{"LowWithItsOwnDelay",
                        {"--alarm-low", "10", "--alarm-delay", "30"},
                        [](double t) {
                            return Step(t, {{0, 20}, {195, 5}, {395, 10.4}, {495, 10.6}});
                        },
                        false,
                        23,
                        50,
                        "low",
                        "hv5ctl: alarm raised: address 2, low, value 5.0 C, limit 10.0 C, "
                        "since 2027-01-15T08:03:20+00:00"},
        // A heat-up from 20 °C to the set 40 °C is no band alarm; once
        // within the band, leaving it is.
        TAlarmWatchCase{"BandNotDuringTheHeatUp",
                        {"--alarm-band", "2"},
                        [](double t) {
                            return t < 295 ? 40 - 20 * std::exp(-t / 60) : t < 395 ? 43.0 : 41.4;
                        },
                        true,
                        36,
                        40,
                        "band",
                        "hv5ctl: alarm raised: address 2, band, value 43.0 C, limit 42.0 C, "
                        "since 2027-01-15T08:05:00+00:00"},
        TAlarmWatchCase{"BandNeverWithHeatingOff",
                        {"--alarm-band", "2"},
                        [](double t) { return t < 295 ? 40.0 : 50.0; },
                        false,
                        -1,
                        -1,
                        "band",
                        ""},
        // 12 °C/min with heating off, where 5 are allowed.
        TAlarmWatchCase{"RateWithHeatingOff",
                        {"--alarm-rate", "5", "--alarm-delay", "20"},
                        [](double t) { return t < 195   ? 20
                                              : t < 395 ? 20 + (t - 195) / 5
                                                        : 60; },
                        false,
                        25,
                        44,
                        "rate",
                        "hv5ctl: alarm raised: address 2, rate, value 11.4 C/min, limit 5.0 "
                        "C/min, since 2027-01-15T08:03:50+00:00"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The JSON lines carry the rules raised at each reading; a watch without
// rules has neither the column nor the field nor a summary.
TEST_F(CtlTest, AlarmInTheJsonLinesAndNothingWithoutRules) {
    ASSERT_EQ(Run({"watch", "--interval", "10", "--count", "8", "--json", "--alarm-high", "20",
                   "--alarm-delay", "30"}),
              0)
        << Err.str();
    const std::vector<std::string> lines = Lines(Out.str());
    ASSERT_EQ(lines.size(), 8u) << Out.str();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const nlohmann::json reading = nlohmann::json::parse(lines[n]);
        EXPECT_EQ(reading.at("alarm"),
                  n < 3 ? nlohmann::json::array() : nlohmann::json::array({"high"}))
            << lines[n];
    }
    ASSERT_EQ(Run({"watch", "--interval", "10", "--count", "2", "--json", "--csv", File("n.csv")}),
              0);
    for (const std::string& line : Lines(Out.str()))
        EXPECT_FALSE(nlohmann::json::parse(line).contains("alarm")) << line;
    EXPECT_EQ(Lines(ReadBytes(File("n.csv"))).at(0), "time,temperature_c,setpoint_c");
    EXPECT_EQ(Err.str().find("alarm"), std::string::npos) << Err.str();
}

} // namespace
