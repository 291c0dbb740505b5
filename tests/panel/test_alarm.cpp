// SPDX-License-Identifier: GPL-3.0-or-later
// The window's alarms (--alarm-high, --alarm-low, --alarm-lost) while it
// logs, against the simulated controller whose temperature the test changes
// between readings on the virtual clock: raised after the delay and not
// before, one box each, the status bar's line kept until the alarm clears
// with its hysteresis.
#include "tests/panel/paneltest.h"

#include <QRegularExpression>
#include <QStatusBar>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace PanelTest;

// From the reading of this number on (1 the first of the run), the
// controller answers with Celsius, or not at all.
struct TStep {
    int From;
    std::optional<double> Celsius; // none: the controller is silent
};

struct TAlarmCase {
    const char* Name;
    Alarm::TRules Rules;
    std::vector<TStep> Plan;
    int Readings;     // how many readings the run takes
    int RaisedAt;     // the reading that raises it; 0: never
    int ClearedAt;    // the reading that clears it; 0: never
    const char* Text; // a piece of the box's text and the status bar's line
};

Alarm::TRules High(double limit) {
    Alarm::TRules rules;
    rules.High = limit;
    return rules;
}

Alarm::TRules Low(double limit) {
    Alarm::TRules rules;
    rules.Low = limit;
    return rules;
}

Alarm::TRules Lost(double seconds) {
    Alarm::TRules rules;
    rules.Lost = seconds;
    return rules;
}

class AlarmTest : public TPanelFixture, public ::testing::WithParamInterface<TAlarmCase> {
protected:
    void SetUp() override {
        TPanelFixture::SetUp();
        OpenForm();
        Form->TimeCmb->setCurrentText("10");
        ASSERT_EQ(Form->TimeCmb->currentText(), "10");
    }
    void TearDown() override {
        TTestClock::Instance().OnSleeps({}, {});
        TPanelFixture::TearDown();
    }

    // Sets the controller for the reading after those logged so far; run on
    // the polling thread between its readings.
    void Follow(const std::vector<TStep>& plan) {
        const int next = LogRecords() + 1;
        const TStep* step = nullptr;
        for (const TStep& s : plan)
            if (s.From <= next)
                step = &s;
        if (step == nullptr)
            return;
        Sim::TFaults faults = Controller.Faults();
        faults.Silent = !step->Celsius;
        Controller.SetFaults(faults);
        if (step->Celsius)
            Controller.FixTemperature(*step->Celsius);
    }
};

TEST_P(AlarmTest, RaisedAfterItsDelayOnceAndKeptUntilItClears) {
    const TAlarmCase& c = GetParam();
    Form->AlarmRules = c.Rules;
    Follow(c.Plan);
    TTestClock::Instance().OnSleeps({}, [&](std::uint32_t ms) {
        if (ms == 500)
            Follow(c.Plan);
    });
    // The reading under way when the alarm line changed: the record of a
    // reading is written after the window has shown it.
    std::mutex lock;
    std::vector<std::pair<int, QString>> lines;
    QString last;
    QObject::connect(Form->StatusBar, &QStatusBar::messageChanged, [&](const QString&) {
        if (Form->AlarmLine() == last)
            return;
        last = Form->AlarmLine();
        std::lock_guard held(lock);
        lines.emplace_back(LogRecords() + 1, last);
    });
    Click(Form->StartBtn);
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= c.Readings; }));
    Click(Form->StopBtn);

    std::vector<std::pair<int, QString>> expected;
    if (c.RaisedAt > 0)
        expected.emplace_back(c.RaisedAt, QString());
    if (c.ClearedAt > 0)
        expected.emplace_back(c.ClearedAt, QString());
    std::vector<std::pair<int, QString>> seen;
    {
        std::lock_guard held(lock);
        seen = lines;
    }
    // Stop takes a line still raised away.
    if (c.RaisedAt > 0 && c.ClearedAt == 0) {
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(seen.back().second.isEmpty());
        seen.pop_back();
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t n = 0; n < seen.size(); ++n)
        EXPECT_EQ(seen[n].first, expected[n].first) << "change " << n;
    if (c.RaisedAt > 0) {
        const QString text = QString::fromUtf8(c.Text);
        EXPECT_TRUE(seen[0].second.contains(text)) << seen[0].second.toStdString();
        EXPECT_TRUE(
            seen[0].second.contains(QRegularExpression(QStringLiteral(" od \\d\\d:\\d\\d:\\d\\d"))))
            << seen[0].second.toStdString();
        if (c.ClearedAt > 0) {
            EXPECT_TRUE(seen[1].second.isEmpty());
        }
    }
    int alarmBoxes = 0;
    for (const Vcl::TBoxRecord& box : Boxes.Boxes) {
        if (box.Caption != QStringLiteral("ALARM!"))
            continue;
        ++alarmBoxes;
        EXPECT_TRUE(box.Text.startsWith(seen.at(0).second)) << box.Text.toStdString();
        EXPECT_EQ(box.Flags, Vcl::MbOk | Vcl::MbIconWarning);
    }
    EXPECT_EQ(alarmBoxes, c.RaisedAt > 0 ? 1 : 0);
    EXPECT_EQ(Form->AlarmLine(), QString());
}

// Readings 10 s apart from 0 s, the delay 60 s: a condition that holds from
// reading n is raised at reading n + 6.
INSTANTIATE_TEST_SUITE_P(
    Rules, AlarmTest,
    ::testing::Values(
        TAlarmCase{"HighAfterItsDelay",
                   High(150),
                   {{1, 160.0}, {12, 149.6}, {15, 149.4}},
                   18,
                   7,
                   15,
                   "Alarm: temperatura powyżej 150 °C (odczyt 160 °C od "},
        TAlarmCase{"HighNotForLessThanItsDelay", High(150), {{1, 160.0}, {7, 140.0}}, 12, 0, 0, ""},
        TAlarmCase{"HighRaisedToTheEnd",
                   High(150),
                   {{1, 140.0}, {3, 151.0}},
                   10,
                   9,
                   0,
                   "Alarm: temperatura powyżej 150 °C (odczyt 151 °C od "},
        TAlarmCase{"LowAfterItsDelay",
                   Low(50),
                   {{1, 40.0}, {10, 50.4}, {13, 50.6}},
                   15,
                   7,
                   13,
                   "Alarm: temperatura poniżej 50 °C (odczyt 40 °C od "},
        TAlarmCase{"LostAfterItsSeconds",
                   Lost(30),
                   {{1, 25.0}, {4, std::nullopt}, {9, 25.0}},
                   11,
                   6,
                   9,
                   "Alarm: brak poprawnego odczytu od "},
        TAlarmCase{"LostNotForAShorterGap",
                   Lost(30),
                   {{1, 25.0}, {4, std::nullopt}, {6, 25.0}},
                   9,
                   0,
                   0,
                   ""}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
