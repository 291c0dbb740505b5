// SPDX-License-Identifier: GPL-3.0-or-later
// The polling thread, driven through the real window against the simulated
// controller: its ticks, its readings and records, the pause handshake and
// every way of ending it.
#include "tests/panel/paneltest.h"

#include "link/registers.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace PanelTest;
using namespace std::chrono_literals;

// What the user sees and what goes on the line, in order: the bar's values,
// the temperature texts, and "read" for each transaction's wait of a reading.
class TTimeline {
public:
    void Watch(TMForm& form) {
        QObject::connect(form.Pasek, &QProgressBar::valueChanged,
                         [this](int value) { Add("bar " + std::to_string(value)); });
        QObject::connect(form.TempEdit, &QLineEdit::textChanged,
                         [this](const QString& text) { Add("temp " + text.toStdString()); });
        TTestClock::Instance().OnSleeps({}, [this](std::uint32_t ms) {
            if (ms == 300)
                Add("read");
        });
    }
    void Add(const std::string& event) {
        std::lock_guard held(Lock);
        Events.push_back(event);
    }
    std::vector<std::string> Take() {
        std::lock_guard held(Lock);
        return Events;
    }
    int Count(const std::string& event) {
        std::lock_guard held(Lock);
        return static_cast<int>(std::count(Events.begin(), Events.end(), event));
    }
    void Clear() {
        std::lock_guard held(Lock);
        Events.clear();
    }

private:
    std::mutex Lock;
    std::vector<std::string> Events;
};

std::vector<std::string> Bars(std::initializer_list<int> values) {
    std::vector<std::string> events;
    for (int value : values)
        events.push_back("bar " + std::to_string(value));
    return events;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class PollingTest : public TPanelFixture {
protected:
    void SetUp() override {
        TPanelFixture::SetUp();
        OpenForm();
        Timeline.Watch(*Form);
    }
    void StartWith(const char* interval) {
        Form->TimeCmb->setCurrentText(interval);
        ASSERT_EQ(Form->TimeCmb->currentText(), interval);
        Click(Form->StartBtn);
    }
    TTimeline Timeline;
};

struct TProgressCase {
    const char* Interval;
    std::vector<std::string> Expected; // from Start to the tick after the second reading
};

class ProgressTest : public PollingTest, public ::testing::WithParamInterface<TProgressCase> {};

TEST_P(ProgressTest, FirstReadingAtOnceWithAFullBarThenOneEveryTwiceTheIntervalInTicks) {
    StartWith(GetParam().Interval);
    const auto& expected = GetParam().Expected;
    ASSERT_TRUE(ServeUntil([&] { return Timeline.Take().size() >= expected.size(); }));
    Click(Form->StopBtn);
    const auto events = Timeline.Take();
    ASSERT_GE(events.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, ProgressTest,
    ::testing::Values(TProgressCase{"5", Concat({Bars({100}),
                                                 {"read", "temp 21.5"},
                                                 Bars({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}),
                                                 {"read"},
                                                 Bars({0})})},
                      TProgressCase{"10", Concat({Bars({100}),
                                                  {"read", "temp 21.5"},
                                                  Bars({0,  5,  10, 15, 20, 25, 30, 35, 40, 45,
                                                        50, 55, 60, 65, 70, 75, 80, 85, 90, 95}),
                                                  {"read"},
                                                  Bars({0})})},
                      // Truncation makes uneven steps.
                      TProgressCase{"30",
                                    Concat({Bars({100}),
                                            {"read", "temp 21.5"},
                                            Bars({0,  1,  3,  5,  6,  8,  10, 11, 13, 15, 16, 18,
                                                  20, 21, 23, 25, 26, 28, 30, 31, 33, 35, 36, 38,
                                                  40, 41, 43, 45, 46, 48, 50, 51, 53, 55, 56, 58,
                                                  60, 61, 63, 65, 66, 68, 70, 71, 73, 75, 76, 78,
                                                  80, 81, 83, 85, 86, 88, 90, 91, 93, 95, 96, 98}),
                                            {"read"},
                                            Bars({0})})}),
    [](const auto& info) { return std::string("Every") + info.param.Interval + "s"; });

struct TReadingCase {
    const char* Name;
    double Celsius;
    bool Silent;
    const char* Shown;
    const char* Logged;
};

class ReadingTest : public PollingTest, public ::testing::WithParamInterface<TReadingCase> {};

TEST_P(ReadingTest, IsShownAndLoggedAndPollingGoesOn) {
    const TReadingCase& c = GetParam();
    Controller.FixTemperature(c.Celsius);
    if (c.Silent) {
        Sim::TFaults faults;
        faults.Silent = true;
        Controller.SetFaults(faults);
    }
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 2; }));
    Click(Form->StopBtn);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3].substr(0, lines[3].find('\t')), c.Logged);
    EXPECT_EQ(lines[4].substr(0, lines[4].find('\t')), c.Logged);
    EXPECT_EQ(Timeline.Count("temp " + std::string(c.Shown)), 1) << "the same text twice";
    EXPECT_EQ(Form->TempEdit->text(), "") << "Stop clears the temperature";
    EXPECT_EQ(Form->Pasek->value(), 0);
}

INSTANTIATE_TEST_SUITE_P(Readings, ReadingTest,
                         ::testing::Values(TReadingCase{"Warm", 21.5, false, "21.5", "21.5"},
                                           TReadingCase{"BelowZero", -5.0, false, "-5", "-5.0"},
                                           TReadingCase{"Zero", 0.0, false, "0", "0.0"},
                                           TReadingCase{"NoController", 21.5, true, "BŁĄD",
                                                        "+INF"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// At a long interval the bar moves one step in many ticks: the thread
// calls into the window only when the value changes (and for the reading),
// not at every tick.
TEST_F(PollingTest, TheBarIsSetOnlyWhenItsValueChanges) {
    std::atomic<int> ticks{0};
    TTestClock::Instance().OnSleeps({}, [&](std::uint32_t ms) { ticks += ms == 500; });
    GuiTest::TEventCounter calls(QEvent::MetaCall);
    qApp->installEventFilter(&calls);
    StartWith("600"); // 1200 ticks to a reading: 1 % in 12 ticks
    ASSERT_TRUE(ServeUntil([&] { return ticks >= 40; }));
    qApp->removeEventFilter(&calls);
    // On a loaded machine the thread may tick on past 40 before the wait
    // sees it, and each 12 ticks more move the bar once more.
    const int seen = ticks;
    TTestClock::Instance().OnSleeps({}, {});
    Click(Form->StopBtn);
    // The full bar of the start, the reading, then 0, 1, 2 and 3 %: a
    // handful of calls for 40 ticks, where each tick used to make one.
    EXPECT_LE(calls.Count, 9 + seen / 12) << seen << " ticks";
    EXPECT_LT(calls.Count, seen / 2) << seen << " ticks";
    const auto events = Timeline.Take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "bar 3"), 1);
}

TEST_F(PollingTest, AFailedReadingDoesNotStopThePolling) {
    Sim::TFaults faults;
    faults.Silent = true;
    Controller.SetFaults(faults);
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 1; }));
    Controller.SetFaults({});
    ASSERT_TRUE(ServeUntil([&] { return Form->TempEdit->text() == "21.5"; }));
    Click(Form->StopBtn);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3].substr(0, 4), "+INF");
    EXPECT_EQ(lines.back().substr(0, 4), "21.5");
}

TEST_F(PollingTest, StopDuringAReadingReturnsOnceItIsShownAndLogged) {
    TTestClock::Instance().Hold(300);
    StartWith("5");
    ASSERT_TRUE(TTestClock::Instance().WaitHeld()) << "no reading began";
    // The thread is inside its transaction; it is let go a little after
    // Stop has begun to wait for it.
    std::thread releaser([] {
        std::this_thread::sleep_for(50ms);
        TTestClock::Instance().Release();
    });
    Click(Form->StopBtn);
    Timeline.Add("stop returned");
    const int records = LogRecords();
    releaser.join();

    EXPECT_EQ(records, 1) << "the record was not written before Stop returned";
    EXPECT_EQ(Timeline.Take(), (std::vector<std::string>{"bar 100", "read", "temp 21.5", "temp ",
                                                         "bar 0", "stop returned"}));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(Readings(), 1) << "a paused thread reads on";
    EXPECT_EQ(LogRecords(), 1);
    EXPECT_TRUE(Form->StartBtn->isEnabled());
    EXPECT_FALSE(Form->StopBtn->isEnabled());
    EXPECT_TRUE(Form->TimeCmb->isEnabled());
}

TEST_F(PollingTest, StartAgainWritesASecondHeaderAndReadsAtOnce) {
    // The longest interval: with the fast clock, a second reading of a run
    // must not come before Stop, however slowly this thread is scheduled.
    StartWith("600");
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 1; }));
    Click(Form->StopBtn);
    Timeline.Clear();
    Click(Form->StartBtn);
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 2; }));
    Click(Form->StopBtn);

    const auto events = Timeline.Take();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "bar 100");
    EXPECT_EQ(events[1], "read");
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 8u) << LogBytes();
    for (int block : {0, 4}) {
        EXPECT_EQ(lines[block], std::string(57, '-'));
        EXPECT_EQ(lines[block + 1].rfind("Rozpocz\xEAto log o godzinie: ", 0), 0u);
        EXPECT_EQ(lines[block + 2], "Temp [st C]\tCzas [s]");
        EXPECT_EQ(lines[block + 3].substr(0, 6), "21.5\t\t");
    }
}

// The closing ends the thread without another reading unless one was under
// way, and closes the port only after the thread has ended.
TEST_F(PollingTest, ClosingWhileCreatedEndsWithoutAReading) {
    CloseForm();
    EXPECT_EQ(Form->Thread, nullptr);
    EXPECT_EQ(Readings(), 0);
    EXPECT_EQ(Device.OpenHandles(), 0);
    EXPECT_EQ(LogBytes(), "");
}

TEST_F(PollingTest, ClosingWhilePausedEndsWithoutAReading) {
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 1; }));
    Click(Form->StopBtn);
    const int readings = Readings();
    const int records = LogRecords();
    CloseForm();
    EXPECT_EQ(Form->Thread, nullptr);
    EXPECT_EQ(Readings(), readings);
    EXPECT_EQ(Device.OpenHandles(), 0);
    EXPECT_EQ(LogRecords(), records);
}

TEST_F(PollingTest, ClosingWhileTheThreadWaitsForTheWindowFinishesItsTick) {
    // Held in the tick sleep before the tick whose reading is due.
    TTestClock::Instance().Hold(500, [] { return MForm->Thread->Ticks == 9; });
    StartWith("5");
    ASSERT_TRUE(TTestClock::Instance().WaitHeld());
    // Let it go without serving the window's side: it goes on to its
    // synchronized call and waits there.
    TTestClock::Instance().Release();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!TTestClock::Instance().LeftHold() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // From there to its call it takes no lock of ours and no sleep.
    std::this_thread::sleep_for(50ms);
    int readingsDuringSleep = -1;
    int handlesDuringSleep = -1;
    TTestClock::Instance().OnSleeps(
        [&](std::uint32_t ms) {
            if (ms == 600) {
                std::this_thread::sleep_for(20ms);
                readingsDuringSleep = Readings();
                handlesDuringSleep = Device.OpenHandles();
            }
        },
        {});
    CloseForm();
    EXPECT_EQ(Form->Thread, nullptr);
    EXPECT_EQ(readingsDuringSleep, 1) << "no synchronized call may be served in the sleep";
    EXPECT_EQ(handlesDuringSleep, 1);
    EXPECT_EQ(Readings(), 2) << "the tick under way takes its due reading";
    EXPECT_EQ(Device.OpenHandles(), 0);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4].substr(0, 6), "21.5\t\t") << "the port closed under the reading";
    EXPECT_EQ(Form->Pasek->value(), 90);
    EXPECT_TRUE(Boxes.Boxes.size() == 1) << "only the closing question";
}

TEST_F(PollingTest, ClosingQuestionAnsweredNoLetsLoggingGoOn) {
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return Readings() >= 1; }));
    int readingsWhileAsked = 0;
    Boxes.Answers.push_back(Vcl::IdNo);
    Boxes.OnBox = [&](const Vcl::TBoxRecord&) {
        // The box is up: the window goes on serving the thread.
        ServeUntil([&] { return Readings() >= 3; });
        readingsWhileAsked = Readings();
    };
    Form->close();
    Boxes.OnBox = nullptr;
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Text, QString::fromUtf8("Czy na pewno chcesz wyjść?"));
    EXPECT_EQ(Boxes.Boxes[0].Caption, "Pytanie");
    EXPECT_EQ(Boxes.Boxes[0].Flags, 0x24u);
    EXPECT_GE(readingsWhileAsked, 3);
    EXPECT_TRUE(Form->isVisible());
    ASSERT_NE(Form->Thread, nullptr);
    EXPECT_TRUE(Form->StopBtn->isEnabled());
    ASSERT_TRUE(ServeUntil([&] { return Readings() >= readingsWhileAsked + 1; }));
    Click(Form->StopBtn);
}

// The schedule: reading k is due k intervals after the first on the
// monotonic clock, whatever the readings and the window's calls take.
class ScheduleTest : public PollingTest {
protected:
    // The virtual time of each reading's transaction.
    void WatchReadings(std::function<void()> duringReading = {}) {
        TTestClock::Instance().OnSleeps({}, [this, duringReading](std::uint32_t ms) {
            if (ms != 300)
                return;
            {
                std::lock_guard held(Lock);
                At.push_back(Device.Now());
            }
            if (duringReading)
                duringReading();
        });
    }
    std::vector<std::uint64_t> ReadingTimes() {
        std::lock_guard held(Lock);
        return At;
    }
    // The seconds column of every record.
    std::vector<long> Seconds() const {
        std::vector<long> seconds;
        for (const std::string& line : LogLines())
            if (const auto tabs = line.find("\t\t"); tabs != std::string::npos)
                seconds.push_back(std::stol(line.substr(tabs + 2)));
        return seconds;
    }
    std::mutex Lock;
    std::vector<std::uint64_t> At;
};

TEST_F(ScheduleTest, AnHourAtFiveSecondsIs720ReadingsEachOnItsDueSecond) {
    WatchReadings();
    // Not painted: an hour of ticks would spend its time drawing the bar.
    Form->hide();
    const std::uint64_t start = Device.Now();
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return Device.Now() >= start + 3600 * 1000; }));
    Click(Form->StopBtn);
    // The thread ran on a little while this thread looked at the clock.
    auto seconds = Seconds();
    std::erase_if(seconds, [](long second) { return second >= 3600; });
    EXPECT_GE(seconds.size(), 719u);
    EXPECT_LE(seconds.size(), 721u);
    for (std::size_t k = 0; k < seconds.size(); ++k)
        ASSERT_EQ(seconds[k], static_cast<long>(5 * k)) << "record " << k;
    const auto at = ReadingTimes();
    ASSERT_GE(at.size(), seconds.size());
    for (std::size_t k = 1; k < at.size(); ++k)
        ASSERT_EQ(at[k] - at[0], 5000u * k) << "reading " << k;
}

TEST_F(ScheduleTest, AReadingThatOverrunsItsSlotPushesTheNextOneBack) {
    // The third reading takes 6.3 s in all, past the fourth one's due time.
    int readings = 0;
    WatchReadings([&] {
        if (++readings == 3)
            Device.Advance(6000);
    });
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return ReadingTimes().size() >= 6; }));
    Click(Form->StopBtn);
    const auto at = ReadingTimes();
    ASSERT_GE(at.size(), 6u);
    EXPECT_EQ(at[1] - at[0], 5000u);
    EXPECT_EQ(at[2] - at[1], 5000u);
    // A whole interval after the late one ended, not straight behind it.
    EXPECT_EQ(at[3] - at[2], 6300u + 5000u);
    EXPECT_EQ(at[4] - at[3], 5000u);
    EXPECT_EQ(at[5] - at[4], 5000u);
    const auto seconds = Seconds();
    ASSERT_GE(seconds.size(), 4u);
    EXPECT_EQ(seconds[2], 16) << "the time column says when the late reading ended";
    EXPECT_EQ(seconds[3], 21);
}

// The device going away under the polling thread, as with a USB adapter
// pulled out: the run goes on, every due reading logged, and the port is
// opened again at each due reading until it works.
class OutageTest : public ScheduleTest {
protected:
    // Records as text and seconds.
    std::vector<std::pair<std::string, long>> Records() const {
        std::vector<std::pair<std::string, long>> records;
        for (const std::string& line : LogLines())
            if (const auto tabs = line.find("\t\t"); tabs != std::string::npos)
                records.emplace_back(line.substr(0, tabs), std::stol(line.substr(tabs + 2)));
        return records;
    }
};

TEST_F(OutageTest, ReadingsWhileTheDeviceIsGoneAreLoggedAsInfAndTheRunGoesOnWhenItIsBack) {
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 2; }));
    Device.SetGone(true);
    // The box is up: logging goes on meanwhile, readings fail and are logged.
    int recordsWhileBoxUp = 0;
    QString statusWhileGone;
    QString shownWhileGone;
    bool boxDone = false;
    Boxes.OnBox = [&](const Vcl::TBoxRecord&) {
        const int records = LogRecords();
        ServeInModalLoop([&] { return LogRecords() >= records + 3; });
        recordsWhileBoxUp = LogRecords() - records;
        statusWhileGone = Form->StatusBar->currentMessage();
        shownWhileGone = Form->TempEdit->text();
        boxDone = true;
    };
    ASSERT_TRUE(ServeUntil([&] { return boxDone; }))
        << Boxes.Boxes.size() << " boxes, " << recordsWhileBoxUp << " records while one was up, "
        << LogRecords() << " records, " << Readings() << " readings";
    Boxes.OnBox = nullptr;
    // More readings due while it stays gone: no second box.
    const int goneRecords = LogRecords();
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= goneRecords + 3; }));
    Device.SetGone(false);
    ASSERT_TRUE(ServeUntil([&] { return Form->TempEdit->text() == "21.5"; }));
    const int backRecords = LogRecords();
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= backRecords + 2; }));
    Click(Form->StopBtn);

    EXPECT_GE(recordsWhileBoxUp, 3) << "the box held up the polling thread";
    EXPECT_EQ(shownWhileGone, QString::fromUtf8("BŁĄD"));
    EXPECT_TRUE(statusWhileGone.contains("COM1")) << statusWhileGone.toStdString();
    ASSERT_EQ(Boxes.Boxes.size(), 1) << "one box per outage";
    EXPECT_EQ(Boxes.Boxes[0].Flags, 0x10u);
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains("COM1")) << Boxes.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains("Input/output error"))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_EQ(Form->StatusBar->currentMessage(), IdleLine()) << "the outage's line stays after it";
    EXPECT_EQ(LogHeaders(), 1) << "the readings go on under the same header";
    EXPECT_EQ(Device.OpenHandles(), 1);
    EXPECT_TRUE(Form->StartBtn->isEnabled());

    // Values, then +INF for every reading due while the device was gone,
    // then values again; each on its due second.
    const auto records = Records();
    std::string shape;
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].second, static_cast<long>(5 * k)) << "record " << k;
        const char kind = records[k].first == "+INF" ? 'I' : 'V';
        EXPECT_TRUE(records[k].first == "+INF" || records[k].first == "21.5") << records[k].first;
        if (shape.empty() || shape.back() != kind)
            shape += kind;
    }
    EXPECT_EQ(shape, "VIV");
}

TEST_F(OutageTest, StopInAnOutageEndsTheRunAtOnceAndPortOpensTheDeviceWhenItIsBack) {
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 1; }));
    Device.SetGone(true);
    ASSERT_TRUE(ServeUntil([&] { return !Boxes.Boxes.empty(); }));
    const int readings = Readings();
    Click(Form->StopBtn);
    EXPECT_EQ(Form->TempEdit->text(), "");
    EXPECT_EQ(Form->Pasek->value(), 0);
    EXPECT_FALSE(Form->StartBtn->isEnabled()) << "Port failed: the port is closed";
    EXPECT_TRUE(Form->ActBtn->isEnabled());
    EXPECT_FALSE(Form->StopBtn->isEnabled());
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(Readings(), readings) << "a stopped thread reads on";

    Device.SetGone(false);
    Click(Form->ActBtn);
    EXPECT_TRUE(Form->StartBtn->isEnabled());
    EXPECT_EQ(Form->StatusBar->currentMessage(), IdleLine());
    const int records = LogRecords();
    Click(Form->StartBtn);
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() > records; }));
    Click(Form->StopBtn);
    EXPECT_EQ(LogLines().back().substr(0, 6), "21.5\t\t");
    EXPECT_EQ(LogHeaders(), 2);
    EXPECT_EQ(Boxes.Boxes.size(), 1);
}

// A record temp.log cannot take (a full disk): one box, and every later
// record tried again.
TEST_F(OutageTest, AFullDiskIsReportedOnceAndLoggingResumesWithTheGapInTheTimeColumn) {
    DiskFull = false;
    SetLogFileOps(&FullDiskOps);
    StartWith("5");
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 2; }));
    DiskFull = true;
    const int readings = Readings();
    ASSERT_TRUE(ServeUntil([&] { return Readings() >= readings + 4; }));
    DiskFull = false;
    const int records = LogRecords();
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= records + 2; }));
    Click(Form->StopBtn);
    SetLogFileOps(nullptr);

    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains(QString::fromStdString((Dir / "temp.log").string())))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains("No space left on device"));
    const auto all = Records();
    long gap = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        EXPECT_EQ(all[k].first, "21.5");
        if (k > 0) {
            EXPECT_EQ(all[k].second % 5, 0);
            gap = std::max(gap, all[k].second - all[k - 1].second);
        }
    }
    const int lost = Readings() - static_cast<int>(all.size());
    EXPECT_GE(lost, 3);
    EXPECT_EQ(gap, 5 * (lost + 1)) << "the records lost to the full disk show as one gap";
}

// Every reading is logged exactly once, and each run's header comes first.
void ExpectOneRecordPerReading(const std::vector<std::string>& lines, int readings, int runs) {
    int headers = 0;
    int records = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == std::string(57, '-')) {
            ++headers;
            ASSERT_LT(i + 2, lines.size());
            ASSERT_EQ(lines[i + 2], "Temp [st C]\tCzas [s]");
            i += 2;
            continue;
        }
        ASSERT_GT(headers, 0) << "a record before the first header";
        ASSERT_EQ(lines[i].substr(0, 6), "21.5\t\t") << "line " << i;
        ++records;
    }
    EXPECT_EQ(headers, runs);
    EXPECT_EQ(records, readings);
}

TEST_F(PollingTest, ManyQuickStartsAndStopsLoseAndDoubleNoRecord) {
    for (int cycle = 0; cycle < 200; ++cycle) {
        const int before = Readings();
        Click(Form->StartBtn);
        if (cycle % 4 == 3) {
            ASSERT_TRUE(ServeUntil([&] { return Readings() > before; }));
        }
        for (int i = 0; i < cycle % 4; ++i)
            QCoreApplication::processEvents();
        Click(Form->StopBtn);
        ASSERT_EQ(LogRecords(), Readings()) << "cycle " << cycle;
    }
    ExpectOneRecordPerReading(LogLines(), Readings(), 200);
    EXPECT_GE(Readings(), 50) << "the cycles hardly ran the thread";
}

class ClosingTest : public TPanelFixture {};

TEST_F(ClosingTest, ManyQuickClosingsEndEveryThreadCleanly) {
    int runs = 0;
    for (int round = 0; round < 40; ++round) {
        OpenForm();
        if (round % 4 != 0) {
            Click(Form->StartBtn);
            ++runs;
            for (int i = 0; i < round % 5; ++i)
                QCoreApplication::processEvents();
            if (round % 4 == 1)
                Click(Form->StopBtn);
        }
        CloseForm();
        ASSERT_EQ(Form->Thread, nullptr);
        ASSERT_EQ(Device.OpenHandles(), 0);
        Form.reset();
        ASSERT_EQ(LogRecords(), Readings()) << "round " << round;
    }
    ExpectOneRecordPerReading(LogLines(), Readings(), runs);
}

} // namespace
