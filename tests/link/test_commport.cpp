// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port over the in-memory comm layer: its defaults, Open and Close,
// the line settings and their roll-back, transfers, and the code, system
// error and open state that every failure leaves. The codes are written as
// numbers: they are fixed, whatever the constants say.
#include "link/tmodbus.h"
#include "tests/support/faultcomm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

namespace {

using Platform::TDcb;

using CommPort = TFaultCommTest;

// The device calls of a successful Open, in order. OpenFailure cuts this list at the failing step
// to work out the expected log, so a step added to Open or moved within it must change here too,
// and a new step needs its code in both lists of TOpenStep values below.
const std::vector<TCall> OpenSteps = {TCall::OpenDevice, TCall::GetState, TCall::SetState,
                                      TCall::SetupQueues, TCall::SetTimeouts};

TEST_F(CommPort, NewPortIsClosedWithDefaultsAndTouchesNoDevice) {
    TCommPort port;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Name(), "COM1");
    EXPECT_EQ(port.State().DCBlength, sizeof(TDcb));
    EXPECT_EQ(port.State().BaudRate, 9600u);
    EXPECT_EQ(port.State().ByteSize, 8);
    EXPECT_EQ(port.State().Parity, 0);
    EXPECT_EQ(port.State().StopBits, 0);
    EXPECT_TRUE(Device.CallLog().empty());
}

TEST_F(CommPort, ClosedPortRefusesTransfersAndCloseDoesNothing) {
    struct TCase {
        const char* name;
        std::function<void(TCommPort&)> operation;
    };
    // An empty send and a send without a buffer are listed because the open check comes first: on
    // a closed port they throw code 7, while on an open port the same two calls return quietly
    // without a write.
    const TCase cases[] = {
        {"Send", [](TCommPort& p) { p.Send("\x01\x02", 2); }},
        {"Send of nothing", [](TCommPort& p) { p.Send("\x01", 0); }},
        {"Send without a buffer", [](TCommPort& p) { p.Send(nullptr, 4); }},
        {"Receive",
         [](TCommPort& p) {
             char b[8];
             p.Receive(b, sizeof b);
         }},
        {"Flush", [](TCommPort& p) { p.Flush(); }},
        {"InQueue", [](TCommPort& p) { p.InQueue(); }},
    };
    TCommPort port;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No system call failed: SysError is whatever the thread had.
        TFaultComm::SetThreadError(4242);
        // The thread's error is set again on each pass, so 4242 in SysError shows that the refusal
        // itself made no call that changed it.
        const auto error = Thrown([&] { c.operation(port); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, 7);
        EXPECT_EQ(error->SysError, 4242u);
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_FALSE(Thrown([&] { port.Close(); }));
    EXPECT_TRUE(Device.CallLog().empty());
}

TEST_F(CommPort, SecondOpenAndSecondCloseDoNothing) {
    TCommPort port;
    port.Open();
    // Clears the log of the first Open but leaves the device held, so whatever the log shows next
    // comes from the second Open.
    Device.ForgetHistory();
    port.Open();
    EXPECT_TRUE(Device.CallLog().empty());
    EXPECT_TRUE(port.IsOpen());

    port.Close();
    port.Close();
    // Two Close calls leave one CloseDevice: the second finds the port closed and returns without
    // an error.
    EXPECT_EQ(Device.CallLog(), std::vector<TCall>{TCall::CloseDevice});
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(Device.OpenHandles(), 0u);
}

TEST_F(CommPort, OpenKeepsTheDevicesFieldsAndAppliesSettingsTimeoutsAndQueues) {
    TCommPort port;
    // All four values differ from the defaults 9600, 8, 0 and 0, so a setting that got lost before
    // Open would show in the applied record.
    port.SetBaud(1200);
    port.SetDataBits(7);
    port.SetParity(2);
    port.SetStopBits(2);
    EXPECT_TRUE(Device.CallLog().empty()) << "a closed port only stores its settings";

    port.Open();

    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(Device.IsHeld("COM1"));
    EXPECT_EQ(Device.CallLog(), OpenSteps);
    // Open reads the device's record with GetState, replaces these four fields and sends the
    // result back. Starting from the device's own state proves that the fields the port does not
    // manage come through unchanged; a record built from scratch would fail the comparison.
    TDcb expected = TFaultComm::DefaultDeviceState();
    expected.BaudRate = 1200;
    expected.ByteSize = 7;
    expected.Parity = 2;
    expected.StopBits = 2;
    EXPECT_EQ(Device.AppliedStates(), std::vector<TDcb>{expected});
    // After Open the port's own record is the merged one, including the fields that came from the
    // device. Later setters send this whole record.
    EXPECT_EQ(port.State(), expected);

    const auto timeouts = Device.AppliedTimeouts();
    ASSERT_TRUE(timeouts);
    // The totals grow with the transfer: a read of 8 bytes may take 8 * 1 + 50 = 58 ms and a write
    // of 8 bytes 8 * 1 + 6000 = 6008 ms, while a gap of 15 ms between received bytes ends a read
    // early.
    EXPECT_EQ(timeouts->ReadIntervalTimeout, 15u);
    EXPECT_EQ(timeouts->ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(timeouts->ReadTotalTimeoutConstant, 50u);
    EXPECT_EQ(timeouts->WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(timeouts->WriteTotalTimeoutConstant, 6000u);
    const auto queues = Device.AppliedQueues();
    ASSERT_TRUE(queues);
    EXPECT_EQ(queues->first, 32768u);
    EXPECT_EQ(queues->second, 32768u);
}

TEST_F(CommPort, SettingsAndNameSurviveCloseAndReopen) {
    TCommPort port;
    port.SetPortName("COM3");
    port.SetBaud(1200);
    port.SetParity(2);
    port.Open();
    port.Close();
    Device.ForgetHistory();
    port.Open();
    // The history was cleared after Close, so this single record belongs to the reopening; the
    // size is asserted first because the lines below index it.
    ASSERT_EQ(Device.AppliedStates().size(), 1u);
    EXPECT_EQ(Device.AppliedStates()[0].BaudRate, 1200u);
    EXPECT_EQ(Device.AppliedStates()[0].Parity, 2);
    EXPECT_TRUE(Device.IsHeld("COM3"));
}

// ---- a failing step of Open

struct TOpenStep {
    // The step that is made to fail, paired with the code that Open must throw for it.
    TCall call;
    std::uint8_t code;
};

// TFaultCommTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base class.
class OpenFailure : public TFaultCommTest, public ::testing::WithParamInterface<TOpenStep> {};
// The steps after the device was opened: these close it again.
class OpenCleanup : public OpenFailure {};

// GoogleTest builds the test's name from this text, so CallName must give a different name for
// each call, made of letters, digits and underscores only.
std::string StepName(const ::testing::TestParamInfo<TOpenStep>& info) {
    return CallName(info.param.call);
}

TEST_P(OpenFailure, ThrowsItsCodeAndLeavesThePortClosedAndTheDeviceReleased) {
    const TOpenStep step = GetParam();
    // The error number is derived from the step, 1008 for OpenDevice and 1014 for GetState, so a
    // number taken from the wrong call is noticed. FailNext spends itself on one call, which is
    // why the second Open at the end of this test can succeed.
    Device.FailNext(step.call, 1000 + step.code);
    TCommPort port;

    const auto error = Thrown([&] { port.Open(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, step.code);
    EXPECT_EQ(error->SysError, 1000u + step.code);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(Device.OpenHandles(), 0u);
    // The handle is closed right after the failing step, and nothing else runs.
    std::vector<TCall> expected;
    // For SetState the loop yields OpenDevice, GetState, SetState, and the CloseDevice added below
    // completes the expected log.
    for (TCall call : OpenSteps) {
        expected.push_back(call);
        if (call == step.call)
            break;
    }
    // When OpenDevice itself fails there is no handle, so Open must not try to close one.
    if (step.call != TCall::OpenDevice)
        expected.push_back(TCall::CloseDevice);
    EXPECT_EQ(Device.CallLog(), expected);

    // Nothing of the failed attempt stays behind: the next Open works.
    EXPECT_FALSE(Thrown([&] { port.Open(); }));
    EXPECT_TRUE(port.IsOpen());
}

TEST_P(OpenCleanup, ReadsTheSystemErrorAfterClosingAndIgnoresTheCloseResult) {
    const TOpenStep step = GetParam();
    Device.FailNext(step.call, 1000 + step.code);
    // Both the step and the clean-up fail. The step would leave 1014 to 1017 and the close leaves
    // 77, so the value in SysError tells which call came last before it was read.
    Device.FailNext(TCall::CloseDevice, 77);
    TCommPort port;

    const auto error = Thrown([&] { port.Open(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, step.code) << "the failed clean-up is not reported";
    EXPECT_EQ(error->SysError, 77u) << "SysError is read after the handle was closed";
    EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(EveryStep, OpenFailure,
                         ::testing::Values(TOpenStep{TCall::OpenDevice, 8},
                                           TOpenStep{TCall::GetState, 14},
                                           TOpenStep{TCall::SetState, 15},
                                           TOpenStep{TCall::SetupQueues, 16},
                                           TOpenStep{TCall::SetTimeouts, 17}),
                         StepName);
// The text a user reads: Open's steps name the device being opened; a
// permission error says on a line of its own how to get the permission.
struct TTextCase {
    // Suffix of the test's name in the parameterized suites and trace text in the English test.
    const char* Name;
    TCall Call;
    // A system error number in the platform's own numbering, which is why Windows and the other
    // systems have separate case lists.
    std::uint32_t Error;
    const char* Text;
};

class ErrorText : public TFaultCommTest, public ::testing::WithParamInterface<TTextCase> {};

TEST_P(ErrorText, NamesTheStepTheDeviceTheReasonAndWhatToDo) {
    const TTextCase& c = GetParam();
    Device.FailNext(c.Call, c.Error);
    // With DeferOpen the constructor opens nothing. Otherwise its own Open would use up the armed
    // failure and the text would not name COM2.
    TModBus link(DeferOpen);
    // One lambda serves every case: a failure of OpenDevice or SetState is thrown by ChangePort,
    // while a failing Write lets the port open and is thrown by the request that ReadRegister
    // sends.
    const auto error = Thrown([&] {
        link.ChangePort("COM2");
        std::uint16_t value;
        link.ReadRegister(1, value, 2);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(CommErrorText(*error), c.Text);
}

#ifdef _WIN32
// Windows' numbers: a COM port that another program holds answers 5
// (ERROR_ACCESS_DENIED); there is no group to join.
INSTANTIATE_TEST_SUITE_P(
    Steps, ErrorText,
    ::testing::Values(
        TTextCase{"Missing", TCall::OpenDevice, 2,
                  "Nie można otworzyć portu COM2: simulated error 2 (kod 2)."},
        TTextCase{"Busy", TCall::OpenDevice, 5,
                  "Nie można otworzyć portu COM2: simulated error 5 (kod 5).\n"
                  "Port jest używany przez inny program: zamknij go i spróbuj ponownie."},
        TTextCase{"SettingsRefused", TCall::SetState, 87,
                  "Nie można ustawić parametrów portu COM2: simulated error 87 (kod 87)."},
        TTextCase{"TransferNamesNoDevice", TCall::Write, 31,
                  "Błąd zapisu do portu: simulated error 31 (kod 31)."}),
    [](const auto& info) { return std::string(info.param.Name); });
#else
// The same number means different things per system: 5 is an input/output error here but a refused
// access on Windows, so the advice line depends on the platform. The reason text "simulated error
// N" comes from the comm double, which keeps these expectations free of the system's own wording.
INSTANTIATE_TEST_SUITE_P(
    Steps, ErrorText,
    ::testing::Values(
        TTextCase{"Missing", TCall::OpenDevice, 2,
                  "Nie można otworzyć portu COM2: simulated error 2 (kod 2)."},
        TTextCase{"Permission", TCall::OpenDevice, 13,
                  "Nie można otworzyć portu COM2: simulated error 13 (kod 13).\n"
                  "Dołącz do grupy dialout (sudo usermod -aG dialout $USER), wyloguj się i "
                  "zaloguj ponownie."},
        TTextCase{"Busy", TCall::OpenDevice, 16,
                  "Nie można otworzyć portu COM2: simulated error 16 (kod 16).\n"
                  "Port jest używany przez inny program: zamknij go i spróbuj ponownie."},
        TTextCase{"SettingsRefused", TCall::SetState, 22,
                  "Nie można ustawić parametrów portu COM2: simulated error 22 (kod 22)."},
        TTextCase{"TransferNamesNoDevice", TCall::Write, 5,
                  "Błąd zapisu do portu: simulated error 5 (kod 5)."}),
    [](const auto& info) { return std::string(info.param.Name); });
#endif

#ifndef _WIN32
// The command-line tools' form: English steps and advice, and the C
// library's English text of the error number whatever the user's locale.
TEST_F(TFaultCommTest, EnglishErrorTextNamesTheStepTheDeviceTheReasonAndWhatToDo) {
    // Here the reason is the C library's real message, so the cases name the errno constants and
    // the expected text holds their Linux numbers.
    const TTextCase cases[] = {
        {"Missing", TCall::OpenDevice, ENOENT,
         "cannot open the port COM2: No such file or directory (code 2)."},
        {"Permission", TCall::OpenDevice, EACCES,
         "cannot open the port COM2: Permission denied (code 13).\n"
         "Join the group dialout (sudo usermod -aG dialout $USER), then log out and in again."},
        {"Busy", TCall::OpenDevice, EBUSY,
         "cannot open the port COM2: Device or resource busy (code 16).\n"
         "Another program is using the port: close it and try again."},
        {"SettingsRefused", TCall::SetState, EINVAL,
         "cannot set the line settings of the port COM2: Invalid argument (code 22)."},
        {"TransferNamesNoDevice", TCall::Write, EIO,
         "cannot write to the port: Input/output error (code 5)."},
    };
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C.UTF-8", "pl_PL.UTF-8"}) {
        // setlocale returns null for a locale that is not installed. The test then fails instead
        // of passing without having tried the Polish locale.
        ASSERT_TRUE(std::setlocale(LC_ALL, locale)) << locale;
        for (const TTextCase& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.Name);
            Device.FailNext(c.Call, c.Error);
            TModBus link(DeferOpen);
            const auto error = Thrown([&] {
                link.ChangePort("COM2");
                std::uint16_t value;
                link.ReadRegister(1, value, 2);
            });
            ASSERT_TRUE(error);
            // In the pl_PL pass a message looked up through the current locale could come out in
            // Polish; the expected text is the same for both passes.
            EXPECT_EQ(CommErrorTextEnglish(*error), c.Text);
        }
    }
    std::setlocale(LC_ALL, previous.c_str());
}
#endif

// OpenDevice is left out: if it fails there is no handle to close, and the armed CloseDevice
// failure would never be reached.
INSTANTIATE_TEST_SUITE_P(StepsWithAHandle, OpenCleanup,
                         ::testing::Values(TOpenStep{TCall::GetState, 14},
                                           TOpenStep{TCall::SetState, 15},
                                           TOpenStep{TCall::SetupQueues, 16},
                                           TOpenStep{TCall::SetTimeouts, 17}),
                         StepName);

TEST_F(CommPort, DeviceThatIsMissingOrHeldFailsToOpen) {
    TCommPort holder;
    holder.Open();

    // Both ports keep the default name COM1, so the second one asks for a device that the first
    // one holds.
    TCommPort second;
    const auto busy = Thrown([&] { second.Open(); });
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Code, 8);
    EXPECT_EQ(busy->SysError, TFaultComm::DeviceBusy);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(holder.IsOpen());

    TCommPort missing;
    missing.SetPortName("COM77");
    const auto none = Thrown([&] { missing.Open(); });
    ASSERT_TRUE(none);
    // A busy device and a missing one give the same code 8; only SysError tells them apart.
    EXPECT_EQ(none->Code, 8);
    EXPECT_EQ(none->SysError, TFaultComm::NoDevice);
    // The remaining handle is the holder's: neither failed Open left one behind or released the
    // one in use.
    EXPECT_EQ(Device.OpenHandles(), 1u);
}

// ---- the four setters

struct TSetter {
    // One row describes one setting, so the three Setter tests run unchanged for all four. The set
    // function goes through the port, while get and put touch the record directly and give the
    // tests a view that does not depend on the setter.
    const char* name;
    std::function<void(TCommPort&, std::uint32_t)> set;
    std::function<std::uint32_t(const TDcb&)> get;
    std::function<void(TDcb&, std::uint32_t)> put;
    std::uint32_t refused; // a value the device does not take
    // The setter's own code, thrown when the device refuses the value on an open port. On a closed
    // port the refusal surfaces in Open instead, with code 15.
    std::uint8_t code;
};

class Setter : public TFaultCommTest, public ::testing::WithParamInterface<TSetter> {};

TEST_P(Setter, RefusedOnAnOpenPortThrowsRollsBackAndKeepsThePortOpen) {
    const TSetter& s = GetParam();
    TCommPort port;
    port.Open();
    const TDcb before = port.State();
    Device.ForgetHistory();
    Device.FailNext(TCall::SetState, 22);

    const auto error = Thrown([&] { s.set(port, s.refused); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, s.code);
    EXPECT_EQ(error->SysError, 22u);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.State(), before) << "the old value is stored again";
    // One attempt with the new record; the old one is not sent again.
    EXPECT_EQ(Device.CallLog(), std::vector<TCall>{TCall::SetState});
    // The refused record never took effect on the device, so putting the old value back in the
    // port's record is enough to make the two agree again.
    EXPECT_EQ(Device.DeviceState(), before);
}

TEST_P(Setter, AcceptedOnAnOpenPortAppliesTheWholeRecord) {
    const TSetter& s = GetParam();
    TCommPort port;
    port.Open();
    TDcb expected = port.State();
    // The value is the one named "refused", but the device takes it here: it is turned down only
    // where a test arms a failure or a rule. For SetBaud the expected record changes from 9600 to
    // 57600 and keeps every other field.
    s.put(expected, s.refused);
    Device.ForgetHistory();

    s.set(port, s.refused);

    EXPECT_EQ(Device.AppliedStates(), std::vector<TDcb>{expected});
    EXPECT_EQ(port.State(), expected);
}

TEST_P(Setter, RefusedOnAClosedPortFailsEveryOpenUntilAnAcceptableValue) {
    const TSetter& s = GetParam();
    // A lasting rule on the record's contents, unlike FailNext: each Open that sends this value is
    // refused, and an Open with another value passes.
    Device.RefuseStateWhen([&](const TDcb& dcb) { return s.get(dcb) == s.refused; }, 22);
    TCommPort port;
    // Read before the setter runs, because a closed port overwrites the stored value at once and
    // keeps no copy to go back to.
    const std::uint32_t old = s.get(port.State());

    s.set(port, s.refused);
    EXPECT_TRUE(Device.CallLog().empty()) << "nothing is checked while closed";

    // The second round shows that a failed Open neither repairs the stored value nor leaves the
    // port half open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto error = Thrown([&] { port.Open(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, 15) << "Open's code, not the setter's";
        EXPECT_EQ(error->SysError, 22u);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(Device.OpenHandles(), 0u);
        EXPECT_EQ(s.get(port.State()), s.refused) << "the value stays stored";
    }

    s.set(port, old);
    EXPECT_FALSE(Thrown([&] { port.Open(); }));
    EXPECT_TRUE(port.IsOpen());
}

// Each value differs from the port's default (57600 against 9600, 2 and 1 against 0, 7 against 8),
// since a setter that did nothing would otherwise pass. The 8-bit settings are narrowed from the
// common 32-bit parameter, so values in these rows must fit in a byte.
INSTANTIATE_TEST_SUITE_P(
    EverySetting, Setter,
    ::testing::Values(TSetter{"SetBaud", [](TCommPort& p, std::uint32_t v) { p.SetBaud(v); },
                              [](const TDcb& d) -> std::uint32_t { return d.BaudRate; },
                              [](TDcb& d, std::uint32_t v) { d.BaudRate = v; }, 57600, 1},
                      TSetter{"SetStopBits",
                              [](TCommPort& p, std::uint32_t v) { p.SetStopBits(std::uint8_t(v)); },
                              [](const TDcb& d) -> std::uint32_t { return d.StopBits; },
                              [](TDcb& d, std::uint32_t v) { d.StopBits = std::uint8_t(v); }, 2, 3},
                      TSetter{"SetParity",
                              [](TCommPort& p, std::uint32_t v) { p.SetParity(std::uint8_t(v)); },
                              [](const TDcb& d) -> std::uint32_t { return d.Parity; },
                              [](TDcb& d, std::uint32_t v) { d.Parity = std::uint8_t(v); }, 1, 4},
                      TSetter{"SetDataBits",
                              [](TCommPort& p, std::uint32_t v) { p.SetDataBits(std::uint8_t(v)); },
                              [](const TDcb& d) -> std::uint32_t { return d.ByteSize; },
                              [](TDcb& d, std::uint32_t v) { d.ByteSize = std::uint8_t(v); }, 7,
                              5}),
    [](const ::testing::TestParamInfo<TSetter>& info) { return std::string(info.param.name); });

// ---- the name

TEST_F(CommPort, NameCannotChangeWhileOpen) {
    TCommPort port;
    port.Open();
    // No failure is armed, so code 6 is the port's own refusal. The old name must stay, because it
    // still describes the device being held.
    const auto error = Thrown([&] { port.SetPortName("COM2"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, 6);
    EXPECT_EQ(port.Name(), "COM1");
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(Device.IsHeld("COM1"));
}

TEST_F(CommPort, NameIsStoredUncheckedAndHandedOverUnchanged) {
    struct TCase {
        std::string name;
        bool opens;
    };
    // Lower case and a trailing space are not corrected by the port: the device layer receives
    // them as given and finds no such device.
    const TCase cases[] = {{"COM2", true}, {"", false}, {"com2", false}, {"COM2 ", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        // A new port on each pass; its destructor releases COM2 before the next name is tried.
        TCommPort port;
        port.SetPortName(c.name);
        EXPECT_EQ(port.Name(), c.name);
        const auto error = Thrown([&] { port.Open(); });
        // Checked for the failing names as well: the double notes the requested name whether or
        // not the open succeeds.
        EXPECT_EQ(Device.LastDevice(), c.name);
        EXPECT_EQ(port.IsOpen(), c.opens);
        if (!c.opens) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Code, 8);
        }
    }
}

// ---- transfers

TEST_F(CommPort, FailedTransferThrowsItsCodeAndKeepsThePortOpen) {
    struct TCase {
        TCall call;
        std::uint8_t code;
        std::function<void(TCommPort&)> operation;
    };
    // Each operation is paired with the single device call it depends on; Flush rests on
    // FlushOutput and InQueue on ClearError.
    const TCase cases[] = {
        {TCall::Write, 9, [](TCommPort& p) { p.Send("\x01\x02\x03", 3); }},
        {TCall::Read, 10,
         [](TCommPort& p) {
             char b[4];
             p.Receive(b, sizeof b);
         }},
        {TCall::FlushOutput, 13, [](TCommPort& p) { p.Flush(); }},
        {TCall::ClearError, 18, [](TCommPort& p) { p.InQueue(); }},
    };
    TCommPort port;
    port.Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(CallName(c.call));
        // Numbers such as 509 for Write and 510 for Read differ per row, so an error left over
        // from the previous pass cannot match.
        Device.FailNext(c.call, 500 + c.code);
        const auto error = Thrown([&] { c.operation(port); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, c.code);
        EXPECT_EQ(error->SysError, 500u + c.code);
        EXPECT_TRUE(port.IsOpen());
        // The armed failure is spent, so the same operation now goes through. The repeated Receive
        // finds no input, and a read that ends without bytes is a result of 0, not an error.
        EXPECT_FALSE(Thrown([&] { c.operation(port); })) << "the port still works";
    }
    EXPECT_EQ(Device.Calls(TCall::CloseDevice), 0u);
    EXPECT_EQ(Device.OpenHandles(), 1u);
}

TEST_F(CommPort, FailedCloseKeepsThePortOpenAndALaterCloseRetries) {
    TCommPort port;
    port.Open();
    // By default the double keeps the handle when a close fails. The port must therefore stay open
    // and keep its handle, or nothing could release the device later.
    Device.FailNext(TCall::CloseDevice, 5);

    const auto error = Thrown([&] { port.Close(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, 11);
    EXPECT_EQ(error->SysError, 5u);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(Thrown([&] { port.Send("\x01", 1); }));

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // The failed attempt and the retry: Close calls the device again because the port still counts
    // as open.
    EXPECT_EQ(Device.Calls(TCall::CloseDevice), 2u);
    EXPECT_EQ(Device.OpenHandles(), 0u);
}

// POSIX close() frees the descriptor even when it reports an error: the port
// is closed then, says so once, and the next Close has nothing to do.
TEST_F(CommPort, FailedCloseThatReleasedTheDeviceLeavesThePortClosedAndSaysSoOnce) {
#ifndef _WIN32
    // Asks the real POSIX layer, so the behaviour given to the double below is tied to what that
    // layer reports about itself.
    EXPECT_TRUE(Platform::SystemComm().FailedCloseReleases());
#endif
    Device.SetFailedCloseReleases(true);
    TCommPort port;
    port.Open();
    Device.FailNext(TCall::CloseDevice, 5);

    const auto error = Thrown([&] { port.Close(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, 11);
    EXPECT_EQ(error->SysError, 5u);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(Device.OpenHandles(), 0u);

    // A second close of a freed POSIX descriptor could hit an unrelated file that has since been
    // given the same number, so the port must forget the handle after the first failure.
    EXPECT_FALSE(Thrown([&] { port.Close(); }));
    EXPECT_EQ(Device.Calls(TCall::CloseDevice), 1u) << "a released handle was closed again";
    const auto closed = Thrown([&] { port.Send("\x01", 1); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->Code, 7);
    // The name can change and the port opens again.
    port.SetPortName("COM2");
    port.Open();
    EXPECT_TRUE(Device.IsHeld("COM2"));
}

TEST_F(CommPort, DestroyingAnOpenPortClosesItsDevice) {
    {
        // The inner block ends the port's life before the handles are counted.
        TCommPort port;
        port.Open();
    }
    EXPECT_EQ(Device.OpenHandles(), 0u);

    // A close that fails at destruction must not escape the destructor.
    {
        TCommPort port;
        port.Open();
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // whole test program. FailAlways keeps failing, so a second attempt would fail too.
        Device.FailAlways(TCall::CloseDevice, 5);
    }
    // One close from each block: the destructor does not retry the one that failed.
    EXPECT_EQ(Device.Calls(TCall::CloseDevice), 2u);
}

TEST_F(CommPort, SendWritesTheCallersBytesAndNothingForAnEmptySend) {
    TCommPort port;
    port.Open();
    // Three of the four bytes are sent. The zero in third place must go out, since the count and
    // not a terminator sets the length, and the fourth byte must stay behind.
    const std::uint8_t bytes[] = {0x02, 0x03, 0x00, 0x00};
    port.Send(bytes, 3);
    EXPECT_EQ(Device.Writes(), (std::vector<TBytes>{{0x02, 0x03, 0x00}}));

    Device.ForgetHistory();
    port.Send(bytes, 0);
    port.Send(nullptr, 4);
    EXPECT_EQ(Device.Calls(TCall::Write), 0u);
}

TEST_F(CommPort, ShortReceivePutsAZeroRightBehindTheLastByte) {
    struct TCase {
        // One row gives the bytes waiting, the count asked for, the count returned and the index
        // of the added zero, if there is one.
        const char* name;
        std::size_t arriving;
        std::uint32_t asked;
        std::uint32_t read;
        int zeroAt; // -1: no zero byte stored
    };
    // With 5 of 8 bytes the zero lands in buffer[5] and buffer[6] stays untouched. A full read
    // adds no zero, so a buffer of exactly the asked size is not overrun, and a count of 0 stores
    // nothing even with 3 bytes waiting.
    const TCase cases[] = {
        {"5 of 8", 5, 8, 5, 5},    {"8 of 8", 8, 8, 8, -1},  {"8 of 10 waiting", 10, 8, 8, -1},
        {"none of 8", 0, 8, 0, 0}, {"count 0", 3, 0, 0, -1},
    };
    // Differs from the added zero and from the data, which runs from 0x10 to 0x19 at most, so
    // every byte that Receive stores can be told apart.
    constexpr std::uint8_t untouched = 0xAA;
    TCommPort port;
    port.Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous pass left unread, such as the 2 bytes that remain after reading
        // 8 of 10.
        Device.ClearInput();
        TBytes arriving;
        for (std::size_t i = 0; i < c.arriving; ++i)
            arriving.push_back(std::uint8_t(0x10 + i));
        Device.Feed(arriving);
        // Larger than the biggest count asked, 8, so a write past the requested length shows up
        // inside the buffer.
        std::uint8_t buffer[12];
        std::fill(std::begin(buffer), std::end(buffer), untouched);

        EXPECT_EQ(port.Receive(buffer, c.asked), c.read);

        for (std::size_t i = 0; i < sizeof buffer; ++i) {
            SCOPED_TRACE(i);
            if (i < c.read)
                EXPECT_EQ(buffer[i], arriving[i]);
            else if (int(i) == c.zeroAt)
                EXPECT_EQ(buffer[i], 0);
            else
                EXPECT_EQ(buffer[i], untouched);
        }
        // Bytes beyond the count stay queued for the next read: 10 - 8 = 2 in the third case, and
        // all 3 when the count is 0.
        EXPECT_EQ(Device.Pending(), c.arriving - c.read);
    }
}

TEST_F(CommPort, InQueueCountsWaitingBytesWithoutTakingThem) {
    TCommPort port;
    port.Open();
    EXPECT_EQ(port.InQueue(), 0u);
    Device.Feed({1, 2, 3});
    // The count comes from the ClearError call, not from a read, so the three bytes are still
    // pending afterwards.
    EXPECT_EQ(port.InQueue(), 3u);
    EXPECT_EQ(Device.Pending(), 3u);
}

} // namespace
