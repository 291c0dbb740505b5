// SPDX-License-Identifier: GPL-3.0-or-later
// The control window's commands, driven headless through its real controls
// against the simulated controller: the frames sent, the controls' contents
// and states, and the boxes shown.
#include "tests/panel/paneltest.h"

#include "link/registers.h"
#include "vcl/application.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

using namespace PanelTest;

using TFrame = std::vector<std::uint8_t>;

// Clicks the form's own buttons and compares what follows: the request frames the simulated device
// received, the recorded message boxes, the entries and a snapshot of which controls are enabled.
// Most tests start from a form opened on COM1; those about a failing start prepare the device or
// the directory before the form is made. Callbacks on the test clock's sleeps let a test look at
// the window, or change the controller's faults, in the middle of a command. Expected frames come
// from the simulator's request builders.
TFrame Read(std::uint8_t slave, std::uint16_t reg) {
    return Sim::ReadRequest(slave, reg);
}
// The same frame serves as an expected request and, in SetRegister, as the command that puts a
// value into the controller.
TFrame Write(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    return Sim::WriteRequest(slave, reg, value);
}

// The enabled states of the five buttons and the interval list. The constants below and ButtonsOf
// fill it by position, so a change of the member order must reach all of them.
struct TButtons {
    bool Act, Odczyt, Ustaw, Start, Stop, Time;
    bool operator==(const TButtons&) const = default;
};
constexpr TButtons Ready{true, true, true, true, false, true};
// Only the port button is left among the buttons, so that another port can be tried.
constexpr TButtons PortFailed{true, false, false, false, false, true};
// While Odczytaj or Ustaw runs, no button can start a second command; the interval list stays
// enabled.
constexpr TButtons Busy{false, false, false, false, false, true};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of TButtons.
// Without it a failed comparison would print raw bytes.
void PrintTo(const TButtons& b, std::ostream* out) {
    *out << "{Port " << b.Act << ", Odczytaj " << b.Odczyt << ", Ustaw " << b.Ustaw << ", Start "
         << b.Start << ", Stop " << b.Stop << ", Czas " << b.Time << "}";
}

TButtons ButtonsOf(const TMForm& form) {
    return {form.ActBtn->isEnabled(),   form.OdczytBtn->isEnabled(), form.UstawBtn->isEnabled(),
            form.StartBtn->isEnabled(), form.StopBtn->isEnabled(),   form.TimeCmb->isEnabled()};
}

Vcl::TBoxRecord Box(const char* text, const char* caption, unsigned flags) {
    return {QString::fromUtf8(text), QString::fromUtf8(caption), flags};
}

// The order of the boxes counts. The lengths are compared first, so the loop can index both lists.
bool SameBoxes(const QList<Vcl::TBoxRecord>& boxes, const std::vector<Vcl::TBoxRecord>& expected) {
    if (boxes.size() != static_cast<qsizetype>(expected.size()))
        return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (boxes[i].Text != expected[i].Text || boxes[i].Caption != expected[i].Caption ||
            boxes[i].Flags != expected[i].Flags)
            return false;
    return true;
}

// A macro, so that a failure is reported at the line of the test. It takes either single Box
// entries or one ready vector.
#define EXPECT_BOXES(...)                                                                          \
    EXPECT_TRUE(SameBoxes(Boxes.Boxes, {__VA_ARGS__})) << ::testing::PrintToString(Boxes.Boxes)

class WindowTest : public TPanelFixture {
protected:
    void SetUp() override {
        TPanelFixture::SetUp();
        OpenForm();
        // Frames() in a test then holds only what was sent after the window had opened.
        Device.ClearRequests();
    }
    TModBus& Link() { return Form->Thread->ModBus; }
    // Hands the write straight to the controller and not through the device, so it leaves no entry
    // among the frames a test compares. An empty answer means the controller did not accept it.
    void SetRegister(std::uint16_t reg, std::uint16_t value) {
        ASSERT_FALSE(Controller.Answer(Write(Controller.BusAddress(), reg, value)).empty());
    }
    // Lasts until other faults are set.
    void Silence() {
        Sim::TFaults faults;
        faults.Silent = true;
        Controller.SetFaults(faults);
    }
};

TEST_F(WindowTest, StartsReadyOnCom1WithoutTalkingToTheController) {
    EXPECT_EQ(ButtonsOf(*Form), Ready);
    EXPECT_EQ(Device.OpenHandles(), 1);
    EXPECT_EQ(Link().Name(), "COM1");
    // The same address the design puts in AdrEdit.
    EXPECT_EQ(Link().Address, 2);
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(Boxes.Boxes.empty());
    EXPECT_EQ(MForm, Form.get());
}

class StartWithoutCom1Test : public TPanelFixture {
protected:
    void SetUp() override {
        TPanelFixture::SetUp();
        // The exchange has to be complete before OpenForm, because the form tries COM1 while it is
        // being opened.
        Device.Uninstall();
        // A device that knows only COM2.
        Second.Accept("COM2");
        Second.Install(false);
        // Ties the test clock to the device now in use.
        TTestClock::Instance().Install(Second);
    }
    void TearDown() override {
        // The form may hold an open handle on the second device, so it goes first, while that
        // device is still installed.
        Form.reset();
        Second.Uninstall();
        TPanelFixture::TearDown();
    }
    // Shares the fixture's controller, so registers and faults are the same through either device.
    Sim::TSimComm Second{Controller};
};

TEST_F(StartWithoutCom1Test, SaysSoAndOpensInPortFailedWithAClosedLink) {
    OpenForm();
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Flags, 0x10u);
    // At the start the box bears the application's title; the same failure under the port button
    // is captioned "ERROR!".
    EXPECT_EQ(Boxes.Boxes[0].Caption, Vcl::ApplicationTitle());
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains(QString::fromUtf8("Nie można otworzyć portu")))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_EQ(ButtonsOf(*Form), PortFailed);
    // The thread exists even without a port, so that the port button has a link to open later.
    ASSERT_NE(Form->Thread, nullptr);
    EXPECT_FALSE(Form->Thread->ModBus.IsOpen());
    EXPECT_EQ(Second.OpenHandles(), 0);

    Form->ComPortCmb->setCurrentText("COM2");
    Click(Form->ActBtn);
    // Still the box from the start: opening a port successfully shows none.
    EXPECT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(ButtonsOf(*Form), Ready);
    EXPECT_EQ(Second.OpenHandles(), 1);
    // A read that succeeds shows that the link really talks through COM2, beyond the button
    // states.
    Click(Form->OdczytBtn);
    EXPECT_EQ(Boxes.Boxes.back().Text, "Odczytano konfiguracje regulatora");
}

struct TPortCase {
    const char* Name;
    const char* Port;
    const char* AddressText;
    std::uint8_t AddressAfter; // the link's Address was 7 before
    bool Opens;
    bool Warns;
};

class PortTest : public WindowTest, public ::testing::WithParamInterface<TPortCase> {};

TEST_P(PortTest, OpensThePortThenTakesTheAddress) {
    const TPortCase& c = GetParam();
    // Neither the design's address nor one that a case enters, so an address left alone can be
    // told from one set to 2.
    Link().Address = 7;
    Form->ComPortCmb->setCurrentText(c.Port);
    // A list that isn't editable ignores a text it does not hold; this catches a port missing from
    // the list.
    ASSERT_EQ(Form->ComPortCmb->currentText(), c.Port);
    Form->AdrEdit->setText(c.AddressText);
    Click(Form->ActBtn);

    std::vector<Vcl::TBoxRecord> expected;
    // The port is tried first, so its box comes before the warning about the address. ENOENT is
    // error 2, the number at the end of the text.
    if (!c.Opens)
        expected.push_back(Box((std::string("Blad inicjalizacji portu COM\n"
                                            "Nie można otworzyć portu ") +
                                c.Port + ": " + std::strerror(ENOENT) + " (kod 2).")
                                   .c_str(),
                               "ERROR!", 0x10));
    if (c.Warns)
        expected.push_back(Box("Dozwolona wartosc 2-255", "Uwaga!", 0x30));
    EXPECT_BOXES(expected);
    EXPECT_EQ(Link().Address, c.AddressAfter);
    EXPECT_EQ(Form->AdrEdit->text(), c.AddressText) << "the entry is never changed";
    // The link takes the name of the chosen port even when it can't be opened.
    EXPECT_EQ(Link().Name(), c.Port);
    EXPECT_EQ(Link().IsOpen(), c.Opens);
    // No handle is left after a failure: the port that was open before is closed as well.
    EXPECT_EQ(Device.OpenHandles(), c.Opens ? 1 : 0);
    EXPECT_EQ(ButtonsOf(*Form), c.Opens ? Ready : PortFailed);
    EXPECT_TRUE(Frames().empty());
}

// A number outside 2-255 warns and sets 2, as with 1 and 256. Text that is no number warns and
// keeps the old 7. A missing port does not stop the address from being taken, as COM3 with 5
// shows.
INSTANTIATE_TEST_SUITE_P(Entries, PortTest,
                         ::testing::Values(TPortCase{"Address2", "COM1", "2", 2, true, false},
                                           TPortCase{"Address255", "COM1", "255", 255, true, false},
                                           TPortCase{"OtherPort", "COM2", "100", 100, true, false},
                                           TPortCase{"Address1", "COM1", "1", 2, true, true},
                                           TPortCase{"Address256", "COM1", "256", 2, true, true},
                                           TPortCase{"NotANumber", "COM1", "abc", 7, true, true},
                                           TPortCase{"Empty", "COM1", "", 7, true, true},
                                           TPortCase{"PortMissing", "COM3", "5", 5, false, false},
                                           TPortCase{"PortMissingAndBadAddress", "COM4", "abc", 7,
                                                     false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, PortFailedComesBackWithTheSamePortOrAnother) {
    Form->ComPortCmb->setCurrentText("COM3");
    Click(Form->ActBtn);
    ASSERT_EQ(ButtonsOf(*Form), PortFailed);
    Click(Form->ActBtn); // the same bad port again
    EXPECT_EQ(ButtonsOf(*Form), PortFailed);
    Form->ComPortCmb->setCurrentText("COM1");
    Click(Form->ActBtn);
    EXPECT_EQ(ButtonsOf(*Form), Ready);
    // Neither the failed attempts nor the reopening leave a second handle behind.
    EXPECT_EQ(Device.OpenHandles(), 1);
}

struct TReadCase {
    const char* Name;
    std::uint16_t Setpoint, Display, Heating;
    const char* Locale; // of the decimal separator; null: C
    const char* Shown;
};

class OdczytajTest : public WindowTest, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(OdczytajTest, ReadsTheThreeRegistersAndShowsThem) {
    const TReadCase& c = GetParam();
    // Declared outside the condition, so that the locale object lives to the end of the test and
    // covers the click and the check of the shown text.
    std::optional<GuiTest::TNumericLocale> locale;
    if (c.Locale)
        locale.emplace(c.Locale);
    SetRegister(RegSetpoint, c.Setpoint);
    SetRegister(RegDisplay, c.Display);
    SetRegister(RegHeating, c.Heating);
    // Both boxes start opposite to what the registers say, so a command that left them alone would
    // fail.
    Form->DispCh->setChecked(c.Display == 0);
    Form->OnChk->setChecked(c.Heating == 0);
    Link().Address = 2;
    std::vector<TButtons> during;
    // Takes the button states at each sleep, the only moments when the test gets control while the
    // click is still being handled.
    TTestClock::Instance().OnSleeps([&](std::uint32_t) { during.push_back(ButtonsOf(*Form)); }, {});

    Click(Form->OdczytBtn);

    // Setpoint, display and heating, in this order.
    EXPECT_EQ(Frames(), (std::vector<TFrame>{Read(2, 1), Read(2, 3), Read(2, 4)}));
    EXPECT_EQ(Form->TZadEdit->text(), QString::fromUtf8(c.Shown));
    EXPECT_EQ(Form->DispCh->isChecked(), c.Display != 0);
    EXPECT_EQ(Form->OnChk->isChecked(), c.Heating != 0);
    EXPECT_BOXES(Box("Odczytano konfiguracje regulatora", "OK", 0x40));
    EXPECT_EQ(during, std::vector<TButtons>(3, Busy)) << "one wait per transaction, all Busy";
    EXPECT_EQ(ButtonsOf(*Form), Ready);
}

// The setpoint is an unsigned count of tenths: 65535 shows as 6553.5, and 250 as 25 without a
// trailing zero. A switch counts as on for any value but 0, hence the 2 and the 7.
INSTANTIATE_TEST_SUITE_P(Registers, OdczytajTest,
                         ::testing::Values(TReadCase{"Unsigned", 65535, 0, 1, nullptr, "6553.5"},
                                           TReadCase{"DisplayTwoIsOn", 250, 2, 0, nullptr, "25"},
                                           TReadCase{"Tenths", 253, 1, 7, nullptr, "25.3"},
                                           TReadCase{"CommaLocale", 253, 1, 0, "pl_PL.UTF-8",
                                                     "25,3"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, OdczytajWithoutAControllerFailsAfterAboutASecondAndChangesNothing) {
    Silence();
    // The entry and the boxes get contents of their own first, so that any change by the failed
    // command would show.
    Form->TZadEdit->setText("12.5");
    Form->DispCh->setChecked(true);
    Form->OnChk->setChecked(false);
    const std::uint64_t before = Device.Now();
    Click(Form->OdczytBtn);
    const std::uint64_t took = Device.Now() - before;
    // Three transactions that each wait in vain, so about a third of the second goes to each.
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 1100u);
    EXPECT_EQ(Frames().size(), 3u) << "all three transactions, also after a failure";
    EXPECT_BOXES(Box("Nie Odczytano Konfiguracji Regulatora", "OK", 0x10));
    EXPECT_EQ(Form->TZadEdit->text(), "12.5");
    EXPECT_TRUE(Form->DispCh->isChecked());
    EXPECT_FALSE(Form->OnChk->isChecked());
    EXPECT_EQ(ButtonsOf(*Form), Ready);
}

struct TSetCase {
    const char* Name;
    const char* Entry;
    const char* Locale;
    // In tenths of a degree, as the register holds it.
    std::optional<std::uint16_t> Sent; // none: refused, nothing sent
    // The entry after the command: the stored value when it was sent, the user's own text when it
    // was refused.
    const char* Shown;
};

class UstawTest : public WindowTest, public ::testing::WithParamInterface<TSetCase> {};

TEST_P(UstawTest, WritesTheRoundedSetpointOrRefusesIt) {
    const TSetCase& c = GetParam();
    std::optional<GuiTest::TNumericLocale> locale;
    if (c.Locale)
        locale.emplace(c.Locale);
    Form->TZadEdit->setText(QString::fromUtf8(c.Entry));
    // One box on and one off, so that swapped registers would show in the frames as 0 and 1
    // exchanged.
    Form->DispCh->setChecked(true);
    Form->OnChk->setChecked(false);
    const std::uint16_t setpointBefore = Controller.Setpoint();

    Click(Form->UstawBtn);

    if (c.Sent) {
        EXPECT_EQ(Frames(),
                  (std::vector<TFrame>{Write(2, 1, *c.Sent), Write(2, 3, 1), Write(2, 4, 0)}));
        EXPECT_EQ(Controller.Setpoint(), *c.Sent);
        EXPECT_BOXES(Box("Ustawiono konfiguracje regulatora", "OK", 0x40));
    } else {
        // A refused setpoint holds back the two switches as well; no part of the settings is sent.
        EXPECT_TRUE(Frames().empty());
        EXPECT_EQ(Controller.Setpoint(), setpointBefore);
        EXPECT_BOXES(Box("Zle parametry", "BLAD!", 0x10));
    }
    EXPECT_EQ(Form->TZadEdit->text(), QString::fromUtf8(c.Shown));
    EXPECT_TRUE(Form->DispCh->isChecked());
    EXPECT_FALSE(Form->OnChk->isChecked());
    EXPECT_EQ(ButtonsOf(*Form), Ready);
}

// The highest entry is 6553.5, or 65535 tenths, the most 16 bits can hold; 6553.6 would need
// 65536. 25.35 is sent as 254 and the entry then reads 25.4. 25.3 has no exact binary form, so
// cutting off instead of rounding could send 252. The separator must be the locale's own: a point
// is refused under the Polish locale, a comma under the C locale.
INSTANTIATE_TEST_SUITE_P(
    Entries, UstawTest,
    ::testing::Values(
        TSetCase{"Empty", "", nullptr, std::nullopt, ""},
        TSetCase{"RoundsToTheNearestTenth", "25.3", nullptr, 253, "25.3"},
        TSetCase{"Tenths", "25.5", nullptr, 255, "25.5"},
        TSetCase{"Whole", "20", nullptr, 200, "20"},
        TSetCase{"HalfATenthRoundsUp", "25.35", nullptr, 254, "25.4"},
        TSetCase{"Highest", "6553.5", nullptr, 65535, "6553.5"},
        TSetCase{"Zero", "0", nullptr, 0, "0"},
        TSetCase{"Negative", "-1", nullptr, std::nullopt, "-1"},
        TSetCase{"TooHighToStore", "6553.6", nullptr, std::nullopt, "6553.6"},
        TSetCase{"FarTooHigh", "10000", nullptr, std::nullopt, "10000"},
        TSetCase{"NotANumber", "abc", nullptr, std::nullopt, "abc"},
        TSetCase{"CommaWherePointIsTheSeparator", "25,3", nullptr, std::nullopt, "25,3"},
        TSetCase{"CommaLocale", "25,3", "pl_PL.UTF-8", 253, "25,3"},
        TSetCase{"PointWhereCommaIsTheSeparator", "25.3", "pl_PL.UTF-8", std::nullopt, "25.3"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WindowTest, UstawWithoutAControllerFailsAndChangesNothing) {
    Silence();
    Form->TZadEdit->setText("25.3");
    Click(Form->UstawBtn);
    // The second and third writes are still tried after the first has failed.
    EXPECT_EQ(Frames().size(), 3u);
    EXPECT_BOXES(Box("Nie nie ustawiono konfiguracji regulatora", "OK", 0x10));
    EXPECT_EQ(Form->TZadEdit->text(), "25.3");
    EXPECT_EQ(ButtonsOf(*Form), Ready);
}

// A failed transaction of Odczytaj or Ustaw: the status bar names the first
// one, its register and how the controller failed it, until the next command.
TEST_F(WindowTest, TheFailureLineNamesTheFirstFailedTransactionAndHowItFailed) {
    struct TCase {
        const char* Command;
        int Failing; // 1-based, of the 3; 0: every one
        Sim::TFaults Faults;
        const char* Line;
    };
    const TCase cases[] = {
        {"Odczytaj",
         0,
         {.Silent = true},
         "Odczytaj: nieudana transakcja 1/3: rejestr 1 (temperatura zadana): brak pełnej "
         "odpowiedzi sterownika, status -2"},
        {"Odczytaj",
         2,
         {.Exception = true},
         "Odczytaj: nieudana transakcja 2/3: rejestr 3 (wyświetlacz): sterownik odrzucił "
         "żądanie: wyjątek 04, awaria urządzenia, status -2"},
        {"Ustaw",
         3,
         {.Exception = true},
         "Ustaw: nieudana transakcja 3/3: rejestr 4 (ogrzewanie): sterownik odrzucił żądanie: "
         "wyjątek 04, awaria urządzenia, status -2"},
        {"Ustaw",
         1,
         {.CorruptCrc = true},
         "Ustaw: nieudana transakcja 1/3: rejestr 1 (temperatura zadana): błędna odpowiedź "
         "(adres, funkcja, długość lub CRC), status -1"},
        {"Ustaw",
         0,
         {.Exception = true},
         "Ustaw: nieudana transakcja 1/3: rejestr 1 (temperatura zadana): sterownik odrzucił "
         "żądanie: wyjątek 04, awaria urządzenia, status -2"},
    };
    // Ustaw needs a valid entry, or it would refuse before sending anything and no transaction
    // could fail.
    Form->TZadEdit->setText("25");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        const bool odczytaj = std::string(c.Command) == "Odczytaj";
        // For Failing 2 the first transaction meets no fault, the second meets the case's fault
        // and the third none again; 0 gives the fault to all three.
        auto faultsFor = [&](int transaction) {
            return c.Failing == 0 || transaction == c.Failing ? c.Faults : Sim::TFaults{};
        };
        int transaction = 1;
        // The first transaction's fault has to be in place before the click, since the callback
        // first runs after that request.
        Controller.SetFaults(faultsFor(transaction));
        // A transaction's wait comes after its request has been answered or
        // not: the fault set there meets the next transaction.
        TTestClock::Instance().OnSleeps(
            [&](std::uint32_t) { Controller.SetFaults(faultsFor(++transaction)); }, {});
        // The recorder gathers boxes over the whole test; each case is to see only its own.
        Boxes.Boxes.clear();
        Click(odczytaj ? Form->OdczytBtn : Form->UstawBtn);
        // The callback refers to locals of this pass of the loop and must be gone before they are.
        TTestClock::Instance().OnSleeps({}, {});
        Controller.SetFaults({});
        // Counted from 1 and raised once for each wait, so 4 means three transactions.
        EXPECT_EQ(transaction, 4) << "every transaction, also after a failure";
        // The boxes stay as they are.
        if (odczytaj)
            EXPECT_BOXES(Box("Nie Odczytano Konfiguracji Regulatora", "OK", 0x10));
        else
            EXPECT_BOXES(Box("Nie nie ustawiono konfiguracji regulatora", "OK", 0x10));
        // When all three fail, the line still names 1/3: later failures do not replace the first.
        EXPECT_EQ(Form->FailureLine(), QString::fromUtf8(c.Line));
        EXPECT_EQ(Form->StatusBar->currentMessage(), QString::fromUtf8(c.Line));
        EXPECT_EQ(ButtonsOf(*Form), Ready);
    }
    // The exception reply was taken with its transaction: the next command
    // finds a clean line, succeeds and gives the bar back to the log's place.
    Click(Form->OdczytBtn);
    EXPECT_EQ(Form->FailureLine(), "");
    EXPECT_EQ(Form->StatusBar->currentMessage(), IdleLine());
    // The controller holds 250 because the Ustaw case that fails only at its third transaction had
    // already written the setpoint.
    EXPECT_EQ(Form->TZadEdit->text(), "25");
}

// A port error under Odczytaj or Ustaw: the exception box, then Ready.
TEST_F(WindowTest, PortErrorDuringACommandIsShownAndTheButtonsComeBack) {
    // A valid setpoint, so that Ustaw gets as far as the port.
    Form->TZadEdit->setText("25");
    for (QPushButton* command : {Form->OdczytBtn, Form->UstawBtn}) {
        SCOPED_TRACE(command->text().toStdString());
        Boxes.Boxes.clear();
        // The device is gone only for the length of the click, so the port error arises inside the
        // command and the next one starts with a working device.
        Device.SetGone(true);
        Click(command);
        Device.SetGone(false);
        ASSERT_EQ(Boxes.Boxes.size(), 1);
        EXPECT_EQ(Boxes.Boxes[0].Flags, 0x10u);
        EXPECT_EQ(Boxes.Boxes[0].Caption, Vcl::ApplicationTitle());
        EXPECT_TRUE(Boxes.Boxes[0].Text.contains("Input/output error"))
            << Boxes.Boxes[0].Text.toStdString();
        EXPECT_EQ(ButtonsOf(*Form), Ready);
        // No override cursor is left once each one set has been taken back, so this shows that the
        // cursor is restored on the way out of an exception too.
        EXPECT_FALSE(QApplication::overrideCursor()) << "the busy cursor stayed";
    }
    EXPECT_EQ(Form->TZadEdit->text(), "25");
}

struct THintCase {
    const char* Control;
    // The part of the hint after the bar; empty for a control that has no hint.
    const char* StatusText;
};

class HintTest : public WindowTest, public ::testing::WithParamInterface<THintCase> {};

TEST_P(HintTest, StatusBarShowsTheLongPartOfTheHintUnderThePointer) {
    // The bar then shows another control's hint first, so a control without one must clear it to
    // pass.
    QTest::mouseMove(Form->AdrEdit); // from somewhere with a hint
    QCoreApplication::processEvents();
    QWidget* control = Form->findChild<QWidget*>(GetParam().Control);
    ASSERT_NE(control, nullptr);
    QTest::mouseMove(control);
    QCoreApplication::processEvents();
    // A control without a hint leaves the idle line: where the log is.
    const QString hint = QString::fromUtf8(GetParam().StatusText);
    EXPECT_EQ(Form->StatusBar->currentMessage(), hint.isEmpty() ? IdleLine() : hint);
    EXPECT_TRUE(control->toolTip().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Controls, HintTest,
                         ::testing::Values(THintCase{"StatusBar", "Zmienia adres portu."},
                                           THintCase{"ActBtn", "Zmienia parametry portu"},
                                           THintCase{"ComPortCmb", "Zmienia port."},
                                           THintCase{"TempEdit", "Bieżąca odczytana temperatura."},
                                           THintCase{"DispCh", "Włącza/Wyłącza wyświetlacz"},
                                           THintCase{"Label1", ""}, THintCase{"GroupBox2", ""},
                                           THintCase{"Pasek", ""}),
                         [](const auto& info) { return std::string(info.param.Control); });

TEST_F(WindowTest, PortListOpensWhenTheUserTypesAndKeepsItsItems) {
    QComboBox* ports = Form->ComPortCmb;
    ports->setFocus();
    // The list isn't editable, so the key can't change its texts; it only has to make the list
    // drop down.
    QTest::keyClicks(ports, "c");
    ASSERT_TRUE(ServeUntil([&] { return ports->view()->isVisible(); }));
    ports->hidePopup();
    EXPECT_EQ(ports->count(), 4);
    EXPECT_TRUE(ports->currentText().startsWith("COM"));
}

TEST_F(WindowTest, StartAndStopSwitchTheStates) {
    Click(Form->StartBtn);
    // Unlike Busy, logging also locks the interval list, and Stop is the only control of the six
    // left enabled.
    EXPECT_EQ(ButtonsOf(*Form), (TButtons{false, false, false, false, true, false}));
    EXPECT_EQ(Form->Thread->Interval, 10) << "item 1 of the interval list";
    // Waits for a first record, so Stop is pressed on a run that has really logged something.
    ASSERT_TRUE(ServeUntil([&] { return LogRecords() >= 1; }));
    Click(Form->StopBtn);
    EXPECT_EQ(ButtonsOf(*Form), Ready);
}

// Runs without the panel fixture, because the application itself has to create the form and meet
// the exception from its constructor.
TEST(WindowStart, UnopenableTempLogIsShownAndNoWindowOpens) {
    char pattern[] = "/tmp/hv5-panel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::filesystem::path previous = std::filesystem::current_path();
    // A directory under the log's name makes opening it fail, even for root.
    std::filesystem::create_directory(dir / "temp.log");
    std::filesystem::current_path(dir);
    Sim::THv5Controller controller;
    Sim::TSimComm device(controller);
    device.Accept("COM1");
    device.Install();
    GuiTest::TBoxRecorder boxes;
    int argc = 1;
    char name[] = "hv5panel";
    char* argv[] = {name, nullptr};
    bool created = false;
    const int result = Vcl::RunApplication(argc, argv, [&] {
        // Shows that the run got as far as making the form, so the box comes from there and not
        // from an earlier step.
        created = true;
        return new TMForm();
    });
    // Directory and files are put back before the first check, so a failing ASSERT can't leave
    // later tests in a removed directory.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);

    EXPECT_TRUE(created);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Flags, 0x10u);
    EXPECT_TRUE(boxes.Boxes[0].Text.contains(QString::fromStdString((dir / "temp.log").string())))
        << boxes.Boxes[0].Text.toStdString();
    EXPECT_TRUE(boxes.Boxes[0].Text.contains("Is a directory"))
        << boxes.Boxes[0].Text.toStdString();
    // A form whose constructor threw must not stay behind in the global pointer.
    EXPECT_EQ(MForm, nullptr);
    EXPECT_EQ(device.OpenHandles(), 0) << "the thread and its link are never made";
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
}

} // namespace
