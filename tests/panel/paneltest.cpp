// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/panel/paneltest.h"

#include "platform/sleep.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace PanelTest {

using namespace std::chrono_literals;

namespace {

Sim::TControllerOptions ControllerOptions() {
    Sim::TControllerOptions options;
    options.FixedTemperature = 21.5;
    return options;
}

// Without an application object there is no GUI thread, so the answer is false and Sleep takes the
// worker's path.
bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TTestClock& TTestClock::Instance() {
    static TTestClock clock;
    return clock;
}

// State is reset before the hooks go in, so the first hooked call already finds the new device and
// no hold left from an earlier test.
void TTestClock::Install(Sim::TSimComm& device) {
    {
        std::lock_guard held(Lock);
        Device = &device;
        HoldMs = 0;
        Held = false;
    }
    Platform::SetSleep(&TTestClock::Sleep);
    Platform::SetMonotonicClock(&TTestClock::Now);
    SetLogClock(&TTestClock::CalendarNow);
}

// Whole seconds only: 6300 virtual ms give LogEpoch + 6.
std::time_t TTestClock::CalendarNow() {
    return LogEpoch + static_cast<std::time_t>(Now() / 1000);
}

std::uint64_t TTestClock::Now() {
    TTestClock& clock = Instance();
    std::lock_guard held(clock.Lock);
    return clock.Device ? clock.Device->Now() : 0;
}

void TTestClock::Uninstall() {
    // Frees a thread still parked in Sleep. It must come before the guard below, since Release
    // takes the same non-recursive Lock.
    Release();
    Platform::SetSleep(nullptr);
    Platform::SetMonotonicClock(nullptr);
    SetLogClock(nullptr);
    std::lock_guard held(Lock);
    Device = nullptr;
    OnGuiSleep = nullptr;
    OnWorkerSleep = nullptr;
}

void TTestClock::OnSleeps(std::function<void(std::uint32_t)> gui,
                          std::function<void(std::uint32_t)> worker) {
    std::lock_guard held(Lock);
    OnGuiSleep = std::move(gui);
    OnWorkerSleep = std::move(worker);
}

void TTestClock::Hold(std::uint32_t ms, std::function<bool()> when) {
    std::lock_guard held(Lock);
    HoldMs = ms;
    HoldWhen = std::move(when);
    Held = false;
}

bool TTestClock::IsHeld() {
    std::lock_guard held(Lock);
    return Held;
}

bool TTestClock::WaitHeld() {
    return ServeUntil([this] { return IsHeld(); });
}

void TTestClock::Release() {
    std::lock_guard held(Lock);
    HoldMs = 0;
    HoldWhen = nullptr;
    Held = false;
    Changed.notify_all();
}

// Advances the device first, so hooks and the hold condition see the time after the sleep. The
// lock is dropped around Advance and the hooks; they may therefore call back into this clock, as
// Now does, without deadlocking.
void TTestClock::Sleep(std::uint32_t ms) {
    TTestClock& clock = Instance();
    Sim::TSimComm* device;
    {
        std::lock_guard held(clock.Lock);
        device = clock.Device;
    }
    if (device)
        device->Advance(ms);
    std::function<void(std::uint32_t)> gui, worker;
    {
        std::lock_guard held(clock.Lock);
        gui = clock.OnGuiSleep;
        worker = clock.OnWorkerSleep;
    }
    if (OnGuiThread()) {
        if (gui)
            gui(ms);
        // The GUI thread is never held: it has to keep running to call Release.
        return;
    }
    if (worker)
        worker(ms);
    std::unique_lock held(clock.Lock);
    // The condition runs only when the duration matches, and with Lock taken, so it must not call
    // this class's locking methods.
    if (clock.HoldMs != ms || (clock.HoldWhen && !clock.HoldWhen()))
        return;
    clock.Held = true;
    clock.Left = false;
    // Waiting gives up Lock, which lets IsHeld and Release in. HoldMs at 0 is the signal to go on,
    // so a spurious wake-up keeps the thread parked.
    clock.Changed.wait(held, [&clock] { return clock.HoldMs == 0; });
    clock.Left = true;
}

bool TTestClock::LeftHold() {
    std::lock_guard held(Lock);
    return Left;
}

// The 10 s are real time, not the device's virtual time. Each pass handles events for at most
// about 5 ms, then tests the condition before the deadline.
bool ServeUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::yield();
    }
    return true;
}

bool ServeInModalLoop(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.exit(0);
    });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    poll.start(1);
    // A condition that already holds skips the loop. Otherwise the poll timer ends it with 0, or
    // the time limit with 1, which gives false.
    return done() || loop.exec() == 0;
}

// Device is built on Controller, so Controller has to stay declared before it in the class.
TPanelFixture::TPanelFixture() : Controller(ControllerOptions()), Device(Controller) {}

void TPanelFixture::SetUp() {
    Device.Accept("COM1");
    Device.Accept("COM2");
    Device.Install(false);
    TTestClock::Instance().Install(Device);
    Previous = std::filesystem::current_path();
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/hv5-panel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    std::filesystem::current_path(Dir);
}

// The window goes first, while the clock and device its thread may use are still installed. The
// working directory is restored before Dir is deleted.
void TPanelFixture::TearDown() {
    if (Form) {
        Boxes.Answers.clear();
        Form.reset();
    }
    TTestClock::Instance().Uninstall();
    Device.Uninstall();
    std::filesystem::current_path(Previous);
    std::filesystem::remove_all(Dir);
}

void TPanelFixture::OpenForm(const std::string& startPort) {
    Form = std::make_unique<TMForm>(nullptr, startPort);
    // The port list looks into a tree of the test's own, never at the
    // machine's serial devices.
    Form->DeviceRoot = (Dir / "devices").string();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
}

void TPanelFixture::CloseForm() {
    // Queued before close(), which asks its question before it returns. Form itself stays
    // allocated, so tests can still inspect it afterwards.
    Boxes.Answers.push_back(Vcl::IdYes);
    Form->close();
}

void TPanelFixture::Click(QPushButton* button) {
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

QString TPanelFixture::IdleLine() const {
    return QString::fromUtf8("Dziennik: ") + QString::fromStdString((Dir / "temp.log").string());
}

// Counts requests, answered or not. The size test comes first and guards the indexing.
int TPanelFixture::Readings() const {
    int count = 0;
    for (const auto& frame : Device.Requests())
        count += frame.size() == 8 && frame[1] == 0x03 && frame[2] == 0 && frame[3] == 0;
    return count;
}

// Binary mode keeps the CR LF pairs that LogLines splits on. A missing file gives an empty string.
std::string TPanelFixture::LogBytes() const {
    std::ifstream in(Dir / "temp.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An unterminated tail is marked rather than hidden: "a\r\nb" gives "a" and "b<no line end>",
// while "a\r\n" gives just "a".
std::vector<std::string> TPanelFixture::LogLines() const {
    std::vector<std::string> lines;
    const std::string bytes = LogBytes();
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    if (start < bytes.size())
        lines.push_back(bytes.substr(start) + "<no line end>");
    return lines;
}

// Two tabs in a row mark a record; the column heading has a single tab and is not counted.
int TPanelFixture::LogRecords() const {
    int count = 0;
    for (const std::string& line : LogLines())
        count += line.find("\t\t") != std::string::npos;
    return count;
}

int TPanelFixture::LogHeaders() const {
    int count = 0;
    for (const std::string& line : LogLines())
        count += line == std::string(57, '-');
    return count;
}

// Global, so it keeps its value from one test to the next; a test using it sets it to false first.
std::atomic<bool> DiskFull{false};

namespace {

// Reports zero items written and sets errno, as a failing write would, so the logger's error text
// can name the cause.
std::size_t FullDiskWrite(const void* bytes, std::size_t count, std::FILE* file) {
    if (DiskFull) {
        errno = ENOSPC;
        return 0;
    }
    return SystemLogFileOps().Write(bytes, count, file);
}

} // namespace

// Only the write is replaced; flush, length and truncate still work on the real file while
// DiskFull is set.
const TLogFileOps FullDiskOps{FullDiskWrite, SystemLogFileOps().Flush, SystemLogFileOps().Length,
                              SystemLogFileOps().Truncate};

} // namespace PanelTest
