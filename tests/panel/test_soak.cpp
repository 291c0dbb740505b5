// SPDX-License-Identifier: GPL-3.0-or-later
// A day of unattended logging on the virtual clock: 24 simulated hours at
// 5 s against the in-process controller, through drops, surplus bytes, late
// replies, a 2-minute outage of the device and a 10-minute full disk. Every
// due reading must be in temp.log exactly once, every line well formed, and
// memory must stay flat.
#include "tests/panel/paneltest.h"

#include <QComboBox>
#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime keeps the heap; GCC ships no header for this.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using namespace PanelTest;

constexpr std::uint64_t Minute = 60 * 1000;
constexpr std::uint64_t Hour = 60 * Minute;

// Bytes the program holds on the heap now.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// What the day brings, by the time of day since Start.
struct TPhase {
    std::uint64_t From, To;
    const char* What;
    enum { Clean, Drops, Surplus, Late, Gone, DiskFull } Kind;
};
const TPhase Day[] = {
    {0, 2 * Hour, "clean", TPhase::Clean},
    {2 * Hour, 5 * Hour, "a fifth of the replies dropped", TPhase::Drops},
    {5 * Hour, 8 * Hour, "3 surplus bytes behind every reply", TPhase::Surplus},
    {8 * Hour, 9 * Hour, "every reply 400 ms late", TPhase::Late},
    {9 * Hour, 10 * Hour, "clean", TPhase::Clean},
    {10 * Hour, 10 * Hour + 2 * Minute, "the device gone", TPhase::Gone},
    {10 * Hour + 2 * Minute, 14 * Hour, "clean", TPhase::Clean},
    {14 * Hour, 14 * Hour + 10 * Minute, "the disk full", TPhase::DiskFull},
    {14 * Hour + 10 * Minute, 18 * Hour, "clean", TPhase::Clean},
    {18 * Hour, 24 * Hour + Hour, "a twentieth dropped, 1 surplus byte", TPhase::Drops},
};

const TPhase& PhaseAt(std::uint64_t t) {
    for (const TPhase& phase : Day)
        if (t >= phase.From && t < phase.To)
            return phase;
    return Day[std::size(Day) - 1];
}

class SoakTest : public TPanelFixture {};

TEST_F(SoakTest, ADayAtFiveSecondsLogsEveryDueReadingOnceThroughEveryFault) {
    OpenForm();
    // Not painted: a day of ticks would spend its time drawing the bar.
    Form->hide();
    DiskFull = false;
    SetLogFileOps(&FullDiskOps);

    const std::uint64_t start = Device.Now();
    std::atomic<const TPhase*> phase{nullptr};
    // Faults switch on the polling thread, in the sleep that reaches their
    // time, so that each one begins at its due reading exactly.
    TTestClock::Instance().OnSleeps({}, [&](std::uint32_t) {
        // The device's own record of the frames is not the program's memory.
        Device.ClearRequests();
        const TPhase& now = PhaseAt(Device.Now() - start);
        if (phase.load() == &now)
            return;
        phase = &now;
        Sim::TFaults faults;
        faults.Seed = 7;
        if (now.Kind == TPhase::Drops && now.From == 2 * Hour)
            faults.Drop = 0.2;
        if (now.Kind == TPhase::Drops && now.From == 18 * Hour) {
            faults.Drop = 0.05;
            faults.Surplus = 1;
        }
        if (now.Kind == TPhase::Surplus)
            faults.Surplus = 3;
        if (now.Kind == TPhase::Late)
            faults.LateMs = 400;
        Controller.SetFaults(faults);
        Device.SetGone(now.Kind == TPhase::Gone);
        DiskFull = now.Kind == TPhase::DiskFull;
    });

    Form->TimeCmb->setCurrentText("5");
    Click(Form->StartBtn);
    std::size_t heapEarly = 0;
    std::size_t heapLate = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (Device.Now() - start < 24 * Hour) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the day took too long";
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const std::uint64_t t = Device.Now() - start;
        if (heapEarly == 0 && t >= 2 * Hour)
            heapEarly = HeapInUse();
        if (heapLate == 0 && t >= 23 * Hour)
            heapLate = HeapInUse();
    }
    Click(Form->StopBtn);
    SetLogFileOps(nullptr);

    // Two boxes: the outage's and the full disk's.
    ASSERT_EQ(Boxes.Boxes.size(), 2);
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains("COM1"));
    EXPECT_TRUE(Boxes.Boxes[1].Text.contains("temp.log"));
    EXPECT_LT(heapLate, heapEarly + 64 * 1024)
        << "the heap grew from " << heapEarly << " to " << heapLate << " bytes";

    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(57, '-'));
    EXPECT_EQ(lines[1].rfind("Rozpocz\xEAto log o godzinie: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Temp [st C]\tCzas [s]");
    const std::regex record(R"((\+INF|-?[0-9]+\.[0-9])\t\t([0-9]+))");
    std::size_t next = 0; // the due reading the next record must be
    int values = 0;
    int failed = 0;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, record)) << "line " << i << ": " << lines[i];
        const long seconds = std::stol(match[2]);
        ASSERT_EQ(seconds % 5, 0) << "line " << i << " off its due second: " << lines[i];
        const auto k = static_cast<std::size_t>(seconds / 5);
        ASSERT_GE(k, next) << "line " << i << " repeats or goes back: " << lines[i];
        // Only the full disk may lose readings, and only its own.
        for (; next < k; ++next)
            ASSERT_EQ(PhaseAt(next * 5000).Kind, TPhase::DiskFull)
                << "reading " << next << " is missing (" << PhaseAt(next * 5000).What << ")";
        ++next;
        const TPhase& phase = PhaseAt(k * 5000);
        const bool inf = match[1] == "+INF";
        if (phase.Kind == TPhase::Clean || phase.Kind == TPhase::Surplus) {
            ASSERT_EQ(match[1], "21.5") << "line " << i << " (" << phase.What << ")";
        }
        if (phase.Kind == TPhase::Gone || phase.Kind == TPhase::Late) {
            ASSERT_TRUE(inf) << "line " << i << " (" << phase.What << ")";
        }
        ASSERT_NE(phase.Kind, TPhase::DiskFull) << "line " << i << " written to a full disk";
        inf ? ++failed : ++values;
    }
    EXPECT_GE(next, 24u * 720u) << "the day ended early";
    EXPECT_GT(values, 0);
    // The outage, the late hour and the dropped replies.
    EXPECT_GT(failed, 24 + 720 + 500);
    EXPECT_EQ(LogHeaders(), 1);
}

} // namespace
