// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tests of the control window and the polling thread share: the real
// TMForm in a working directory of its own, against the simulated controller
// in-process, with a clock that runs as fast as the test lets it.
#include "panel/comun.h"
#include "panel/mainform.h"
#include "sim/simcomm.h"
#include "templog/loger.h"
#include "tests/vcl/guitest.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PanelTest {

// The sleep in force while a fixture lives: it advances the simulated
// device's clock by the time asked for and returns at once. A test may hold
// the polling thread in one of its sleeps (300 ms: the transaction's wait;
// 500 ms: the tick) until it releases it, and hears of the GUI thread's own
// sleeps (FormClose's 600 ms). The monotonic clock is the device's virtual
// one, and so is the log's calendar clock, from LogEpoch on: a record's
// seconds are virtual seconds since its header.
class TTestClock {
public:
    static TTestClock& Instance();

    void Install(Sim::TSimComm& device);
    void Uninstall();

    // Holds the polling thread in its next sleep of ms for which when()
    // (run on the polling thread; empty: always) holds.
    void Hold(std::uint32_t ms, std::function<bool()> when = {});
    // Runs the event loop until the thread is held; false after 10 s.
    bool WaitHeld();
    bool IsHeld();
    void Release();
    // The thread held last has returned from that sleep.
    bool LeftHold();

    // Called in every sleep of the GUI thread, and of the polling thread
    // before any hold.
    void OnSleeps(std::function<void(std::uint32_t ms)> gui,
                  std::function<void(std::uint32_t ms)> worker);

private:
    static void Sleep(std::uint32_t ms);
    static std::uint64_t Now();
    static std::time_t CalendarNow();
    static constexpr std::time_t LogEpoch = 1766400000; // 2025-12-22 10:40 UTC

    std::mutex Lock;
    std::condition_variable Changed;
    Sim::TSimComm* Device = nullptr;
    std::uint32_t HoldMs = 0;
    std::function<bool()> HoldWhen;
    bool Held = false;
    bool Left = false;
    std::function<void(std::uint32_t)> OnGuiSleep;
    std::function<void(std::uint32_t)> OnWorkerSleep;
};

// Runs the event loop until done() holds; false after 10 s.
bool ServeUntil(const std::function<bool()>& done);
// The same in an event loop of its own, as a modal box waits: events posted
// while the caller handles one (a box shown from a queued call) are served.
bool ServeInModalLoop(const std::function<bool()>& done);

class TPanelFixture : public ::testing::Test {
protected:
    TPanelFixture();
    void SetUp() override;
    void TearDown() override;

    // Constructs the window (FormCreate included) on startPort and shows it.
    // Its port list finds the serial devices under Dir / "devices" (none
    // unless the test makes them).
    void OpenForm(const std::string& startPort = "COM1");
    // Closes it as the user would, the question answered Yes.
    void CloseForm();
    void Click(QPushButton* button);

    // Request frames of readings of the measured temperature.
    int Readings() const;
    // The status bar's idle line: where the window's temp.log is.
    QString IdleLine() const;
    // Request frames since the last ClearRequests, as the wire carried them.
    std::vector<std::vector<std::uint8_t>> Frames() const { return Device.Requests(); }
    std::string LogBytes() const;
    // Lines of temp.log without their CR LF; an empty last line is dropped.
    std::vector<std::string> LogLines() const;
    int LogRecords() const;
    int LogHeaders() const;

    Sim::THv5Controller Controller;
    Sim::TSimComm Device;
    GuiTest::TBoxRecorder Boxes;
    std::unique_ptr<TMForm> Form;
    std::filesystem::path Previous;
    std::filesystem::path Dir;
};

// temp.log's file operations with a full disk to switch on: while DiskFull
// is set, every write fails with ENOSPC (SetLogFileOps(&FullDiskOps)).
extern std::atomic<bool> DiskFull;
extern const TLogFileOps FullDiskOps;

} // namespace PanelTest
