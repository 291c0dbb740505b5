// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/tool/toolfixture.h"

#include "platform/sleep.h"
#include "vcl/sysutils.h"

#include <QTest>

namespace ToolTest {

namespace {

// Calls the test's OnTransaction from within the program's sleeps. SetUp puts ObservingSleep in
// front of the sleep that the simulator installed, and TearDown removes it; these two pointers
// link the free function to the current fixture.
Platform::TSleepFn SimulatorSleep = nullptr;
std::function<void()>* Observer = nullptr;

void ObservingSleep(std::uint32_t ms) {
    // Skips the call both when no fixture is active and when the test has set no callback.
    if (Observer && *Observer)
        (*Observer)();
    SimulatorSleep(ms);
}

} // namespace

void TToolFixture::SetUp() {
    Comm.Accept("COM1");
    Comm.Install(true);
    // Read after Install and before SetSleep: later, ObservingSleep would find itself here and
    // recurse.
    SimulatorSleep = Platform::CurrentSleep();
    Observer = &OnTransaction;
    Platform::SetSleep(ObservingSleep);
    Form = std::make_unique<TMainForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    // Drops the requests made while the form started, so a test sees just its own.
    Comm.ClearRequests();
}

void TToolFixture::TearDown() {
    // The form goes first, while its simulated port is still installed.
    Form.reset();
    Observer = nullptr;
    Comm.Uninstall();
    Platform::SetSleep(nullptr);
}

void TToolFixture::Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void TToolFixture::Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

QString TToolFixture::Number(const char* text) {
    return QString::fromUtf8(text).replace(u'#', Vcl::DecimalSeparator());
}

std::vector<TFrame> ReadCellFrames(std::uint8_t cell, std::uint8_t slave) {
    return {Sim::WriteRequest(slave, RegEeAddress, cell), Sim::ReadRequest(slave, RegEeData)};
}

std::vector<TFrame> WriteCellFrames(std::uint8_t cell, std::uint8_t value, std::uint8_t slave) {
    return {Sim::WriteRequest(slave, RegEeAddress, cell),
            Sim::WriteRequest(slave, RegEeData, value)};
}

} // namespace ToolTest
