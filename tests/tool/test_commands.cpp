// SPDX-License-Identifier: GPL-3.0-or-later
// The service window's commands, driven through its buttons and edits
// against the simulated controller: the frames sent, the edits' texts, the
// link's address and the boxes shown.
#include "tests/tool/toolfixture.h"
#include "vcl/application.h"
#include "vcl/stopsignals.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QStatusBar>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace ToolTest {
namespace {

using Vcl::TBoxRecord;

const TBoxRecord BadAddress{"Dozwolona wartosc 2-254", "Uwaga!", 0x30};
const TBoxRecord AddressChanged{"Zmieniono adres sterownika", "OK!", 0x40};
const TBoxRecord AddressNotChanged{"Nie zmieniono adresu sterownika", "ERROR!", 0x10};
const TBoxRecord ReadDone{"Odczytano konfiguracje regulatora", "OK", 0x40};
const TBoxRecord ReadFailed{"Nie Odczytano Konfiguracji Regulatora", "OK", 0x10};
const TBoxRecord BadParameters{"Zle parametry", "BLAD!", 0x10};
const TBoxRecord WriteDone{"Zapisano konfiguracje regulatora", "OK", 0x40};
const TBoxRecord WriteFailed{"Blad zapisu konfiguracji regulatora", "OK", 0x10};
const TBoxRecord RestartDone{"Regulator zresetowany!!", "OK", 0x40};
const TBoxRecord RestartFailed{"Nie zresetowano Regulatora !!!", "Error!", 0x10};
const TBoxRecord CloseQuestion{QString::fromUtf8("Czy na pewno chcesz wyjść?"), "Pytanie", 0x24};

void SetParameterCells(Sim::THv5Controller& controller, int parameter, std::uint32_t pattern) {
    for (int byte = 0; byte < 4; ++byte)
        controller.SetCell(static_cast<std::uint8_t>(4 * parameter + byte),
                           static_cast<std::uint8_t>(pattern >> (24 - 8 * byte)));
}

std::uint32_t ParameterCells(const Sim::THv5Controller& controller, int parameter) {
    std::uint32_t pattern = 0;
    for (int byte = 0; byte < 4; ++byte)
        pattern = pattern << 8 | controller.Cell(static_cast<std::uint8_t>(4 * parameter + byte));
    return pattern;
}

class Commands : public TToolFixture {
protected:
    QList<QPushButton*> CommandButtons() const {
        return {Form->RestartBtn, Form->AdrBtn,     Form->ActBtn,
                Form->OdczytBtn,  Form->WyjscieBtn, Form->SetBtn};
    }
    // How many of the six command buttons are enabled.
    int EnabledButtons() const {
        int enabled = 0;
        for (const QPushButton* button : CommandButtons())
            enabled += button->isEnabled();
        return enabled;
    }
    // Keeps in Recorded how many command buttons are enabled at each
    // transaction.
    void RecordButtonsPerTransaction() {
        OnTransaction = [this] { Recorded.push_back(EnabledButtons()); };
    }
    std::vector<int> Recorded;

    QStringList EditTexts() const {
        return {Form->ActAdr->text(), Form->NewAdr->text(), Form->KpEdit->text(),
                Form->TiEdit->text(), Form->TdEdit->text(), Form->TpEdit->text()};
    }
    void SetEditTexts(const QStringList& texts) {
        QLineEdit* edits[] = {Form->ActAdr, Form->NewAdr, Form->KpEdit,
                              Form->TiEdit, Form->TdEdit, Form->TpEdit};
        for (int i = 0; i < 6; ++i)
            edits[i]->setText(texts[i]);
    }
    void SetParameters(const QString& text) {
        for (QLineEdit* edit : {Form->KpEdit, Form->TiEdit, Form->TdEdit, Form->TpEdit})
            Type(edit, text);
    }
};

// "Aktualizuj": no transaction; the address in use follows a good entry, goes
// to 2 for a number out of range and stays for text that is not a number.
TEST_F(Commands, AktualizujSetsTheAddressInUse) {
    const struct {
        const char* Text;
        int Address;
        bool Warns;
    } cases[] = {
        {"2", 2, false},  {"254", 254, false}, {" 17", 17, false}, {"abc", 7, true},
        {"", 7, true},    {"17 ", 7, true},    {"2#5", 7, true},   {"1", 2, true},
        {"300", 2, true}, {"255", 2, true},    {"-3", 2, true},    {"0", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        Form->ModBus.Address = 7;
        Boxes.Boxes.clear();
        Type(Form->ActAdr, Number(c.Text));
        Click(Form->ActBtn);
        EXPECT_EQ(Form->ModBus.Address, c.Address);
        EXPECT_EQ(Boxes.Boxes, c.Warns ? QList<TBoxRecord>{BadAddress} : QList<TBoxRecord>{});
        EXPECT_EQ(Form->ActAdr->text(), Number(c.Text));
    }
    EXPECT_TRUE(Comm.Requests().empty());
}

TEST_F(Commands, ZmienRefusesABadEntryAndSendsNothing) {
    for (const char* text : {"", "abc", "1", "255", "300", "-2", "2#5", "0x10"}) {
        SCOPED_TRACE(text);
        Form->ModBus.Address = 9;
        Boxes.Boxes.clear();
        Type(Form->NewAdr, Number(text));
        Click(Form->AdrBtn);
        EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{BadAddress});
        EXPECT_EQ(Form->ModBus.Address, 9) << "a refused entry changed the address in use";
    }
    EXPECT_TRUE(Comm.Requests().empty());
}

TEST_F(Commands, ZmienStoresTheNewAddressAndKeepsTalkingAtTheOldOne) {
    for (const int address : {254, 2}) {
        SCOPED_TRACE(address);
        Comm.ClearRequests();
        Boxes.Boxes.clear();
        Type(Form->NewAdr, QString::number(address));
        Click(Form->AdrBtn);
        EXPECT_EQ(Comm.Requests(),
                  WriteCellFrames(EeBusAddress, static_cast<std::uint8_t>(address)));
        EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{AddressChanged});
        EXPECT_EQ(Controller.Cell(EeBusAddress), address);
        EXPECT_EQ(Form->ModBus.Address, 2);
        EXPECT_EQ(Form->ActAdr->text(), "2");
        EXPECT_EQ(Form->NewAdr->text(), QString::number(address));
    }
}

TEST_F(Commands, ZmienReportsASilentControllerAndAPortErrorAsItsFailure) {
    Type(Form->NewAdr, "5");
    Controller.SetFaults({.Silent = true});
    Click(Form->AdrBtn);
    Controller.SetFaults({});
    Comm.SetGone(true);
    Click(Form->AdrBtn);
    Comm.SetGone(false);
    EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{AddressNotChanged, AddressNotChanged}));
    EXPECT_EQ(Controller.Cell(EeBusAddress), 2);
}

// The window takes no input while a command's transactions run: neither a
// click on another command nor the closing question gets in between.
TEST_F(Commands, InputDuringACommandIsDropped) {
    Type(Form->NewAdr, "5");
    Type(Form->ActAdr, "abc");
    OnTransaction = [this] {
        Click(Form->WyjscieBtn);
        Click(Form->ActBtn);
        Form->KpEdit->setFocus();
        QTest::keyClicks(Form->KpEdit, "99");
    };
    Click(Form->AdrBtn);
    OnTransaction = nullptr;
    QCoreApplication::processEvents();
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{AddressChanged});
    EXPECT_EQ(Form->KpEdit->text(), "");
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Commands, UstawWritesEachParameterMostSignificantByteFirst) {
    RecordButtonsPerTransaction();
    SetParameters(Number("1#5"));
    Click(Form->SetBtn);
    std::vector<TFrame> expected;
    const std::uint8_t bytes[] = {0x3F, 0xC0, 0x00, 0x00};
    for (std::uint8_t cell = 0; cell < 16; ++cell)
        for (const TFrame& frame : WriteCellFrames(cell, bytes[cell % 4]))
            expected.push_back(frame);
    EXPECT_EQ(Comm.Requests(), expected);
    for (int parameter = 0; parameter < 4; ++parameter)
        EXPECT_EQ(ParameterCells(Controller, parameter), 0x3FC00000u);
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{WriteDone});
    EXPECT_EQ(Recorded, std::vector<int>(32, 0)) << "buttons not disabled for every write";
    EXPECT_EQ(EnabledButtons(), 6);
    for (QLineEdit* edit : {Form->KpEdit, Form->TiEdit, Form->TdEdit, Form->TpEdit})
        EXPECT_EQ(edit->text(), Number("1#5"));
}

TEST_F(Commands, UstawNarrowsEachEntryToTheNearestSingle) {
    const struct {
        const char* Text;
        std::uint32_t Pattern;
    } cases[] = {
        {"0#1", 0x3DCCCCCD},           {"-2#25", 0xC0100000},
        {"100", 0x42C80000},           {"3#4028235E38", 0x7F7FFFFF},
        {"-3#4028235E38", 0xFF7FFFFF}, {"1E-45", 0x00000001},
        {"1E-50", 0x00000000},         {"-0", 0x80000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        SetParameters("1");
        Type(Form->TdEdit, Number(c.Text));
        Click(Form->SetBtn);
        EXPECT_EQ(ParameterCells(Controller, 2), c.Pattern);
        EXPECT_EQ(ParameterCells(Controller, 0), 0x3F800000u);
    }
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>(std::size(cases), WriteDone));
}

// Any one bad entry refuses the whole command before anything is sent or any
// button is disabled, whichever field it is in.
TEST_F(Commands, UstawRefusesABadEntryInAnyField) {
    const QChar other = Vcl::DecimalSeparator() == u'.' ? u',' : u'.';
    const QString entries[] = {"",    "abc", QString("1") + other + "5", "1E39", "-1E39", "NAN",
                               "INF", "1 5"};
    int enabledAtBox = -1;
    Boxes.OnBox = [&](const TBoxRecord&) { enabledAtBox = EnabledButtons(); };
    QLineEdit* fields[] = {Form->KpEdit, Form->TiEdit, Form->TdEdit, Form->TpEdit};
    for (int field = 0; field < 4; ++field)
        for (const QString& entry : entries) {
            SCOPED_TRACE(testing::Message()
                         << "field " << field << " \"" << entry.toStdString() << '"');
            SetParameters(Number("1#5"));
            Type(fields[field], entry);
            Boxes.Boxes.clear();
            Click(Form->SetBtn);
            EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{BadParameters});
            EXPECT_EQ(enabledAtBox, 6);
            EXPECT_EQ(fields[field]->text(), entry);
        }
    EXPECT_TRUE(Comm.Requests().empty());
}

TEST_F(Commands, UstawToASilentControllerTriesEveryCellAndFailsOnce) {
    RecordButtonsPerTransaction();
    Controller.SetFaults({.Silent = true});
    SetParameters("2");
    Click(Form->SetBtn);
    // A pointer write that failed is not followed by its data write, which
    // would land in the cell of the previous access.
    std::vector<TFrame> expected;
    for (std::uint8_t cell = 0; cell < 16; ++cell)
        expected.push_back(Sim::WriteRequest(2, RegEeAddress, cell));
    EXPECT_EQ(Comm.Requests(), expected);
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{WriteFailed});
    EXPECT_EQ(EnabledButtons(), 6);
}

TEST_F(Commands, OdczytShowsTheParametersAndTheStoredAddress) {
    RecordButtonsPerTransaction();
    SetParameterCells(Controller, 0, 0x3FC00000); // 1.5
    SetParameterCells(Controller, 1, 0x3DCCCCCD); // 0.1f
    SetParameterCells(Controller, 2, 0xC0100000); // -2.25
    SetParameterCells(Controller, 3, 0x3727C5AC); // 1e-5f
    Controller.SetCell(EeBusAddress, 7);
    Click(Form->OdczytBtn);

    std::vector<TFrame> expected;
    for (std::uint8_t cell = 0; cell < 16; ++cell)
        for (const TFrame& frame : ReadCellFrames(cell))
            expected.push_back(frame);
    for (const TFrame& frame : ReadCellFrames(EeBusAddress))
        expected.push_back(frame);
    EXPECT_EQ(Comm.Requests(), expected);
    EXPECT_EQ(EditTexts(), (QStringList{"7", "7", Number("1#5"), Number("0#100000001490116"),
                                        Number("-2#25"), Number("9#99999974737875E-6")}));
    EXPECT_EQ(Form->ModBus.Address, 2) << "reading the stored address changed the one in use";
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{ReadDone});
    // The buttons come back before the address is read.
    std::vector<int> buttons(32, 0);
    buttons.insert(buttons.end(), {6, 6});
    EXPECT_EQ(Recorded, buttons);
}

TEST_F(Commands, OdczytAfterUstawShowsTheStoredSingleNotTheEntry) {
    SetParameters(Number("0#1"));
    Click(Form->SetBtn);
    Click(Form->OdczytBtn);
    for (QLineEdit* edit : {Form->KpEdit, Form->TiEdit, Form->TdEdit, Form->TpEdit})
        EXPECT_EQ(edit->text(), Number("0#100000001490116"));
    EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{WriteDone, ReadDone}));
}

TEST_F(Commands, OdczytShowsNanAndInfinityPatterns) {
    const struct {
        std::uint32_t Pattern;
        const char* Text;
    } cases[] = {
        {0xFFFFFFFF, "NAN"},
        {0x7FC00000, "NAN"},
        {0x7FA00001, "NAN"},
        {0xFFA00000, "NAN"},
        {0x7F800000, "INF"},
        {0xFF800000, "-INF"},
        {0x00000001, "1#40129846432482E-45"},
        {0x80000000, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Pattern);
        for (int parameter = 0; parameter < 4; ++parameter)
            SetParameterCells(Controller, parameter, c.Pattern);
        Controller.SetCell(EeBusAddress, c.Pattern >> 24);
        Click(Form->OdczytBtn);
        const QString address = QString::number(c.Pattern >> 24);
        EXPECT_EQ(EditTexts(), (QStringList{address, address, Number(c.Text), Number(c.Text),
                                            Number(c.Text), Number(c.Text)}));
    }
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>(std::size(cases), ReadDone));
}

TEST_F(Commands, OdczytFromASilentControllerMakesEveryTransactionAndClearsTheParameters) {
    const QStringList texts{"2", "x", "a", "b", "c", "d"};
    SetEditTexts(texts);
    Controller.SetFaults({.Silent = true});
    const std::uint64_t start = Comm.Now();
    Click(Form->OdczytBtn);
    EXPECT_EQ(Comm.Requests().size(), 34u);
    // As long as a successful read: every transaction waits for its reply.
    EXPECT_GE(Comm.Now() - start, 34u * 300u);
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{ReadFailed});
    // Nothing read: no parameter keeps an older value; the addresses, the
    // user's input, stay.
    EXPECT_EQ(EditTexts(), (QStringList{"2", "x", "", "", "", ""}));
    EXPECT_EQ(EnabledButtons(), 6);
    EXPECT_EQ(Form->StatusBar->currentMessage(),
              QString::fromUtf8("Odczyt: nieudana transakcja 1/34: komórka EEPROM 0 (wskaźnik "
                                "komórki, rejestr 100): brak pełnej odpowiedzi sterownika, "
                                "status -2"));
}

// A controller that misses one transaction: the parameter it belongs to is
// cleared, the others show what was read, and the status bar names the
// transaction, its cell, register and status until the next command.
TEST_F(Commands, OdczytThatMissesOneTransactionClearsOnlyItsParameterAndNamesIt) {
    struct TCase {
        int Missed; // 1-based, of the 34
        QStringList Texts;
        const char* Line;
    };
    const TCase cases[] = {
        {9,
         {"2", "2", "1", "", "1", "1"},
         "9/34: komórka EEPROM 4 (wskaźnik komórki, rejestr 100)"},
        {32, {"2", "2", "1", "1", "1", ""}, "32/34: komórka EEPROM 15 (dane komórki, rejestr 101)"},
        {34,
         {"2", "2", "1", "1", "1", "1"},
         "34/34: komórka EEPROM 32 (dane komórki, rejestr 101)"},
    };
    for (int parameter = 0; parameter < 4; ++parameter)
        SetParameterCells(Controller, parameter, 0x3F800000); // 1.0
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Missed);
        SetEditTexts({"2", "2", "a", "b", "c", "d"});
        Boxes.Boxes.clear();
        int transaction = 0;
        // A transaction's wait comes after its request has been answered or
        // not: the fault set there meets the next transaction.
        OnTransaction = [&] {
            ++transaction;
            Controller.SetFaults({.Silent = transaction + 1 == c.Missed});
        };
        Click(Form->OdczytBtn);
        OnTransaction = nullptr;
        Controller.SetFaults({});
        EXPECT_EQ(transaction, 34);
        EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{ReadFailed});
        EXPECT_EQ(EditTexts(), c.Texts);
        EXPECT_EQ(Form->StatusBar->currentMessage(),
                  QString::fromUtf8("Odczyt: nieudana transakcja %1: brak pełnej odpowiedzi "
                                    "sterownika, status -2")
                      .arg(QString::fromUtf8(c.Line)));
    }
    // A command that succeeds takes the line away.
    Click(Form->OdczytBtn);
    EXPECT_EQ(Form->StatusBar->currentMessage(), "");
}

// How the first failed transaction's status reads in the status bar, for
// each way a controller fails it, in both commands that keep the line.
TEST_F(Commands, TheFailureLineSaysHowTheControllerFailedTheTransaction) {
    struct TCase {
        Sim::TFaults Faults;
        const char* Words;
    };
    const TCase cases[] = {
        {{.Silent = true}, "brak pełnej odpowiedzi sterownika, status -2"},
        {{.Exception = true},
         "sterownik odrzucił żądanie: wyjątek 04, awaria urządzenia, status -2"},
        {{.CorruptCrc = true}, "błędna odpowiedź (adres, funkcja, długość lub CRC), status -1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Words);
        Controller.SetFaults(c.Faults);
        Click(Form->OdczytBtn);
        EXPECT_EQ(Form->StatusBar->currentMessage(),
                  QString::fromUtf8("Odczyt: nieudana transakcja 1/34: komórka EEPROM 0 (wskaźnik "
                                    "komórki, rejestr 100): %1")
                      .arg(QString::fromUtf8(c.Words)));
        // The failed Odczyt cleared the parameters.
        SetParameters("2");
        Click(Form->SetBtn);
        EXPECT_EQ(Form->StatusBar->currentMessage(),
                  QString::fromUtf8("Ustaw: nieudana transakcja 1/32: komórka EEPROM 0 (wskaźnik "
                                    "komórki, rejestr 100): %1")
                      .arg(QString::fromUtf8(c.Words)));
    }
    // Only the failed transaction's own reply was taken: the next command
    // starts on a clean line and succeeds.
    Controller.SetFaults({});
    Click(Form->OdczytBtn);
    EXPECT_EQ(Form->StatusBar->currentMessage(), "");
    EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{ReadFailed, WriteFailed, ReadFailed, WriteFailed,
                                              ReadFailed, WriteFailed, ReadDone}));
}

TEST_F(Commands, ZmienThenOdczytShowsTheNewAddressButTheOldOneIsInUse) {
    Type(Form->NewAdr, "5");
    Click(Form->AdrBtn);
    Click(Form->OdczytBtn);
    EXPECT_EQ(Form->ActAdr->text(), "5");
    EXPECT_EQ(Form->NewAdr->text(), "5");
    EXPECT_EQ(Form->ModBus.Address, 2);
    for (const TFrame& frame : Comm.Requests())
        EXPECT_EQ(frame[0], 2);
    EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{AddressChanged, ReadDone}));
}

TEST_F(Commands, RestartSendsTheRestartRequest) {
    RecordButtonsPerTransaction();
    Click(Form->RestartBtn);
    const TFrame restart{0x02, 0x06, 0x00, 0x64, 0xFF, 0xFF, 0xC9, 0x96};
    EXPECT_EQ(Comm.Requests(), std::vector<TFrame>{restart});
    EXPECT_EQ(Controller.Restarts(), 1u);
    EXPECT_EQ(Recorded, std::vector<int>{0});
    Controller.SetFaults({.Silent = true});
    Click(Form->RestartBtn);
    EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{RestartDone, RestartFailed}));
    EXPECT_EQ(EnabledButtons(), 6);
}

// A port that fails under "Odczyt", "Ustaw" or "Restart": the exception box
// names the failure, then the buttons come back and the window goes on.
TEST_F(Commands, PortErrorShowsTheExceptionBoxAndLeavesTheWindowUsable) {
    const QStringList texts{"2", "", "a", "b", "c", "d"};
    const struct {
        const char* Name;
        QPushButton* Button;
        TBoxRecord Success;
        bool NeedsParameters;
    } commands[] = {
        {"Odczyt", Form->OdczytBtn, ReadDone, false},
        {"Ustaw", Form->SetBtn, WriteDone, true},
        {"Restart", Form->RestartBtn, RestartDone, false},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.Name);
        SetEditTexts(texts);
        if (c.NeedsParameters)
            SetParameters("3");
        const QStringList before = EditTexts();
        Boxes.Boxes.clear();
        int enabledAtBox = -1;
        Boxes.OnBox = [&](const TBoxRecord&) { enabledAtBox = EnabledButtons(); };
        Comm.SetGone(true);
        Click(c.Button);
        Comm.SetGone(false);
        ASSERT_EQ(Boxes.Boxes.size(), 1);
        EXPECT_EQ(Boxes.Boxes[0].Caption, Vcl::ApplicationTitle());
        EXPECT_EQ(Boxes.Boxes[0].Flags, Vcl::MbOk | Vcl::MbIconError);
        EXPECT_TRUE(Boxes.Boxes[0].Text.contains(QString::fromLocal8Bit(std::strerror(EIO))))
            << Boxes.Boxes[0].Text.toStdString();
        EXPECT_EQ(enabledAtBox, 0) << "the buttons came back before the box";
        EXPECT_EQ(EnabledButtons(), 6);
        // Odczyt read nothing before the error: its parameters are cleared.
        QStringList after = before;
        if (c.Button == Form->OdczytBtn)
            for (int i = 2; i < 6; ++i)
                after[i].clear();
        EXPECT_EQ(EditTexts(), after);
        EXPECT_TRUE(Form->StatusBar->currentMessage().contains(
                        QString::fromUtf8("przerwana błędem portu")) ||
                    c.Button == Form->RestartBtn)
            << Form->StatusBar->currentMessage().toStdString();
        if (c.NeedsParameters)
            SetParameters("3");
        // And the same command works once the port is back.
        Boxes.OnBox = nullptr;
        Boxes.Boxes.clear();
        Click(c.Button);
        EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{c.Success});
    }
}

// The device goes away under a command and comes back, as an adapter pulled
// out and plugged in again: the handle that was open stays dead. The next
// command opens the port again by itself and works, whichever command met the
// error and whichever comes next.
TEST_F(Commands, AfterAPortErrorTheNextCommandOpensThePortAgain) {
    const struct {
        const char* Name;
        QPushButton* Button;
        TBoxRecord Success;
        TBoxRecord Failure; // with a title: the exception box
    } commands[] = {
        {"Odczyt", Form->OdczytBtn, ReadDone, {"", Vcl::ApplicationTitle(), 0x10}},
        {"Ustaw", Form->SetBtn, WriteDone, {"", Vcl::ApplicationTitle(), 0x10}},
        {"Restart", Form->RestartBtn, RestartDone, {"", Vcl::ApplicationTitle(), 0x10}},
        {"Zmien", Form->AdrBtn, AddressChanged, AddressNotChanged},
    };
    SetParameters("3");
    Type(Form->NewAdr, "2");
    for (const auto& failing : commands) {
        for (const auto& next : commands) {
            SCOPED_TRACE(std::string(failing.Name) + " meets the error, then " + next.Name);
            Boxes.Boxes.clear();
            Comm.PullOut();
            Click(failing.Button);
            ASSERT_EQ(Boxes.Boxes.size(), 1);
            EXPECT_EQ(Boxes.Boxes[0].Caption, failing.Failure.Caption);
            EXPECT_EQ(Boxes.Boxes[0].Flags, failing.Failure.Flags);
            Comm.SetGone(false);

            Boxes.Boxes.clear();
            // A failed Odczyt cleared what it did not read.
            SetParameters("3");
            Click(next.Button);
            EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{next.Success});
            EXPECT_EQ(Comm.OpenHandles(), 1);
            EXPECT_EQ(EnabledButtons(), 6);
        }
    }
}

// While the device is still away, each command's reopening fails before it
// sends anything, with the reason in the exception box; once the device is
// back, the next command works.
TEST_F(Commands, ReopeningThatFailsIsReportedAndTriedAgainByTheNextCommand) {
    SetParameters("3");
    Type(Form->NewAdr, "2");
    Comm.PullOut();
    Click(Form->OdczytBtn);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains(QString::fromLocal8Bit(std::strerror(EIO))))
        << Boxes.Boxes[0].Text.toStdString();

    for (QPushButton* button : {Form->OdczytBtn, Form->SetBtn, Form->RestartBtn, Form->AdrBtn}) {
        SCOPED_TRACE(button->text().toStdString());
        Boxes.Boxes.clear();
        Comm.ClearRequests();
        SetParameters("3"); // the failed Odczyt cleared them
        int enabledAtBox = -1;
        Boxes.OnBox = [&](const TBoxRecord&) { enabledAtBox = EnabledButtons(); };
        Click(button);
        ASSERT_EQ(Boxes.Boxes.size(), 1);
        const TBoxRecord& box = Boxes.Boxes[0];
        EXPECT_EQ(box.Caption, Vcl::ApplicationTitle());
        EXPECT_EQ(box.Flags, Vcl::MbOk | Vcl::MbIconError);
        EXPECT_TRUE(box.Text.startsWith(QString::fromUtf8("Nie można otworzyć portu COM1")))
            << box.Text.toStdString();
        EXPECT_TRUE(box.Text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
            << box.Text.toStdString();
        EXPECT_TRUE(Comm.Requests().empty());
        EXPECT_EQ(Comm.OpenHandles(), 0);
        if (button != Form->AdrBtn) {
            EXPECT_EQ(enabledAtBox, 0) << "the buttons came back before the box";
        }
        EXPECT_EQ(EnabledButtons(), 6);
    }

    Boxes.OnBox = nullptr;
    Boxes.Boxes.clear();
    Comm.SetGone(false);
    Click(Form->RestartBtn);
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{RestartDone});
    Click(Form->OdczytBtn);
    EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{RestartDone, ReadDone}));
}

// A stop signal during Ustaw (a logout, a shutdown, kill, Ctrl+C in the
// terminal): every cell is written first, then the window closes without
// the closing question; nobody is left to answer a box, so the command's
// box goes to standard error instead.
TEST_F(Commands, AStopSignalDuringUstawClosesWithoutAQuestionOnceEveryCellIsWritten) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Form->show();
        Vcl::EndOnStopSignals(Form.get());
        Boxes.Boxes.clear();
        Comm.ClearRequests();
        SetParameters(Number("1#5"));
        int transactions = 0;
        OnTransaction = [&] {
            if (++transactions == 7) // inside Kp's cells
                std::raise(signal);
        };
        testing::internal::CaptureStderr();
        Click(Form->SetBtn);
        OnTransaction = nullptr;
        EXPECT_EQ(Comm.Requests().size(), 32u);
        for (int parameter = 0; parameter < 4; ++parameter)
            EXPECT_EQ(ParameterCells(Controller, parameter), 0x3FC00000u);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !Form->isVisible(); }, 2000));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Vcl::StopRequested());
        EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{}) << "a box waited for an answer";
        EXPECT_NE(said.find("OK: Zapisano konfiguracje regulatora"), std::string::npos) << said;
        EXPECT_EQ(said.find("Czy na pewno"), std::string::npos) << said;
    }
    // The stop belongs to the window's run: the next window asks again.
    Form.reset();
    EXPECT_FALSE(Vcl::StopRequested());
}

TEST_F(Commands, WyjscieAsksAndNoKeepsEverything) {
    const QStringList texts{"3", "4", "a", "b", "c", "d"};
    SetEditTexts(texts);
    Boxes.Answers = {Vcl::IdNo};
    Click(Form->WyjscieBtn);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(EditTexts(), texts);
    EXPECT_EQ(Boxes.Boxes, QList<TBoxRecord>{CloseQuestion});
    EXPECT_TRUE(Comm.Requests().empty());
    EXPECT_EQ(Comm.OpenHandles(), 1);

    // The title bar's close button asks the same; Yes closes the window.
    Boxes.Answers = {Vcl::IdYes};
    EXPECT_TRUE(Form->close());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Boxes.Boxes, (QList<TBoxRecord>{CloseQuestion, CloseQuestion}));
    Form.reset();
    EXPECT_EQ(Comm.OpenHandles(), 0) << "destroying the window left the port open";
}

TEST(StartUp, Com1ThatCannotBeOpenedShowsTheBoxAndNoWindow) {
    qputenv("HV5_COM1", "/nonexistent/ttyHV5");
    GuiTest::TBoxRecorder boxes;
    int argc = 1;
    char name[] = "hv5tool";
    char* argv[] = {name, nullptr};
    const int result = Vcl::RunApplication(argc, argv, [] { return new TMainForm(); });
    qunsetenv("HV5_COM1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(MainForm, nullptr);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    const TBoxRecord& box = boxes.Boxes[0];
    EXPECT_EQ(box.Caption, Vcl::ApplicationTitle());
    EXPECT_EQ(box.Flags, Vcl::MbOk | Vcl::MbIconError);
    EXPECT_TRUE(
        box.Text.startsWith(QString::fromUtf8("Nie można otworzyć portu /nonexistent/ttyHV5")))
        << box.Text.toStdString();
    EXPECT_TRUE(box.Text.contains(QString::fromUtf8("Nie ma takiego pliku ani katalogu")));
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

} // namespace
} // namespace ToolTest

namespace ToolTest {
namespace {

// The suite runs once per locale; a run that did not get its locale would
// test one separator twice.
TEST(Locale, IsTheOneTheRunWasStartedWith) {
    const QByteArray locale = qgetenv("LC_ALL");
    ASSERT_FALSE(locale.isEmpty()) << "started without LC_ALL";
    EXPECT_EQ(Vcl::DecimalSeparator(), locale.startsWith("pl_PL") ? u',' : u'.');
}

} // namespace
} // namespace ToolTest
