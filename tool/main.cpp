// SPDX-License-Identifier: GPL-3.0-or-later
#include "tool/main.h"

#include "link/exceptionreply.h"
#include "link/registers.h"

#include "vcl/application.h"
#include "vcl/busy.h"
#include "vcl/command.h"
#include "vcl/forms.h"
#include "vcl/messagebox.h"
#include "vcl/portpicker.h"
#include "vcl/stopsignals.h"
#include "vcl/sysutils.h"
#include "vcl/vcl_exception.h"

#include <QCloseEvent>
#include <QPushButton>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <optional>

// Runs the window in which a user reads and writes a controller's parameters and bus address, or
// restarts it. A button's handler checks the typed text first, has PortReady reopen a port that an
// earlier command lost, and then runs its transactions. Odczyt and Ustaw work cell by cell, two
// transactions a cell, and share one progress count and one failure text: BeginCommand resets both
// before the first Step, and EndProgress gives the status bar back to the hints. Commands that
// change the controller also append a line to the audit log. An ECommError sets PortFailed, so the
// window outlives a lost port.
TMainForm* MainForm = nullptr;

namespace {

// The four parameters in the order of their cells.
constexpr int ParameterCount = 4;

// The limits in this text are fixed, while the checks use ToolAddresses and ToolNewAddresses: a
// change to those ranges needs a change here too.
void WarnBadAddress() {
    Vcl::ShowMessageBox(QStringLiteral("Dozwolona wartosc 2-254"), QStringLiteral("Uwaga!"),
                        Vcl::MbOk | Vcl::MbIconWarning);
}

// Doubles from here up round to infinity in single precision.
constexpr double SingleOverflow = 0x1.ffffffp+127;

} // namespace

TMainFormDesign::TMainFormDesign(QWidget* owner) : QWidget(owner) {
    // Has to come first: it creates the widgets, Image1 among them, that the next calls and the
    // derived constructor use.
    setupUi(this);
    Vcl::ApplyFixedForm(this, QSize(544, 343), QPoint(246, 170), true);
    Vcl::ShowBanner(Image1);
}

// An ECommError from ChangePort leaves the constructor, so no window exists unless its port
// opened; OpenToolForm relies on that to try another port.
TMainForm::TMainForm(QWidget* owner, const std::string& startPort)
    : TMainFormDesign(owner), ModBus(DeferOpen) {
    // As the link's own construction opens COM1, with the same steps.
    ModBus.ChangePort(startPort);
    // Set only once the port is open. When a constructor throws, its destructor does not run, so
    // nothing would clear a pointer set earlier.
    MainForm = this;
    connect(ActBtn, &QPushButton::clicked, this, &TMainForm::ActBtnClick);
    connect(AdrBtn, &QPushButton::clicked, this, &TMainForm::AdrBtnClick);
    connect(OdczytBtn, &QPushButton::clicked, this, &TMainForm::OdczytBtnClick);
    connect(SetBtn, &QPushButton::clicked, this, &TMainForm::SetBtnClick);
    connect(RestartBtn, &QPushButton::clicked, this, &TMainForm::RestartBtnClick);
    connect(WyjscieBtn, &QPushButton::clicked, this, &TMainForm::WyjscieBtnClick);
    // OnCreate: after the whole construction, ModBus included.
    FormCreate();
}

// Tries ports until a window can be built. Each round hands the chooser the port that just failed:
// if COM1 fails and COM3 is picked, COM3 is tried and, should it fail too, is the next name passed
// on. Gives null when there is no chooser or it declines. The window has no parent, so it belongs
// to the caller.
TMainForm* OpenToolForm(const std::string& startPort, const TPortChoice& choose) {
    std::string port = startPort;
    for (;;) {
        try {
            return new TMainForm(nullptr, port);
        } catch (const ECommError&) {
            Vcl::ShowException(std::current_exception());
        }
        std::string chosen;
        if (!choose || !choose(port, chosen))
            return nullptr;
        port = chosen;
    }
}

// On a cancelled choice `chosen` keeps its old content; only the return value tells.
bool PickToolPort(const std::string& failed, std::string& chosen) {
    QString name;
    if (!Vcl::PickPort(nullptr, QString::fromStdString(failed), name))
        return false;
    chosen = name.toStdString();
    return true;
}

// The hint handler captures this window and must go before it does. MainForm is cleared only if it
// still points here, as a later window may have taken it over.
TMainForm::~TMainForm() {
    Vcl::SetHintHandler({});
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::FormCreate() {
    Vcl::SetHintHandler([this](const QString& hint) { ApplicationHint(hint); });
    // The designed text is "2"; a text that is no number also gives 2. The
    // 8-bit field keeps the low 8 bits.
    int address = 2;
    try {
        address = Vcl::StrToInt(ActAdr->text());
    } catch (const Vcl::EConvertError&) {
        address = 2;
    }
    // No range check here, unlike in ActBtnClick: 258 would become 2.
    ModBus.Address = static_cast<std::uint8_t>(address);
}

// Hints are dropped while a command shows its progress. Otherwise an empty hint brings back the
// last failure, which stays until the next BeginCommand clears it.
void TMainForm::ApplicationHint(const QString& hint) {
    if (InProgress)
        return;
    const QString& shown = hint.isEmpty() ? Failure : hint;
    if (shown.isEmpty())
        StatusBar->clearMessage();
    else
        StatusBar->showMessage(shown);
}

// An empty Failure is also what lets NoteFailure record the first failure of the new command.
void TMainForm::BeginCommand(const char* command, int total) {
    Failure.clear();
    Command = command;
    Done = 0;
    Total = total;
    ShowProgress(Command, Done, Total);
}

// Counts a transaction that has returned, successful or not. Callers step before NoteFailure, so
// the number in its text is that of the failed transaction: the data read of the second cell is
// 4/34.
void TMainForm::Step() {
    ShowProgress(Command, ++Done, Total);
}

// Keeps the first failure of a command; later ones return at once and do not replace the text.
void TMainForm::NoteFailure(std::uint8_t cell, std::uint16_t reg, int status) {
    if (!Failure.isEmpty())
        return;
    // Before the next transaction discards the reply that is waiting.
    const std::optional<std::uint8_t> exception = TakeExceptionReply(ModBus);
    // This text keeps its own %1 open. It is filled with the register number before the whole goes
    // into the outer text as %5.
    const QString what = reg == RegEeAddress ? QString::fromUtf8("wskaźnik komórki, rejestr %1")
                                             : QString::fromUtf8("dane komórki, rejestr %1");
    Failure = QString::fromUtf8("%1: nieudana transakcja %2/%3: komórka EEPROM %4 (%5): %6")
                  .arg(QString::fromUtf8(Command))
                  .arg(Done)
                  .arg(Total)
                  .arg(cell)
                  .arg(what.arg(reg))
                  .arg(QString::fromStdString(FailedStatusTextPolish(status, exception)));
}

// Writes the cell number to the pointer register, then reads the data register. The read goes out
// even if the pointer write failed, so `byte` is filled in either way and means something only
// when the result is true: after a failed pointer write it may belong to another cell.
bool TMainForm::ReadCell(std::uint8_t cell, std::uint8_t& byte) {
    const int pointer = ModBus.WriteRegister(RegEeAddress, cell, ModBus.Address);
    Step();
    if (pointer != MbOk)
        NoteFailure(cell, RegEeAddress, pointer);
    std::uint16_t word = 0;
    const int data = ModBus.ReadRegister(RegEeData, word, ModBus.Address);
    Step();
    if (data != MbOk)
        NoteFailure(cell, RegEeData, data);
    // The cell's byte is the low half of the 16-bit register.
    byte = static_cast<std::uint8_t>(word);
    return pointer == MbOk && data == MbOk;
}

// Unlike ReadCell, stops after a failed pointer write. The data write left out is still counted,
// so an Ustaw that loses cells this way also ends at 32/32.
bool TMainForm::WriteCell(std::uint8_t cell, std::uint8_t value) {
    const int pointer = ModBus.WriteRegister(RegEeAddress, cell, ModBus.Address);
    Step();
    if (pointer != MbOk) {
        // Comes before the extra Step, so that the text carries the number of the transaction that
        // failed.
        NoteFailure(cell, RegEeAddress, pointer);
        // The data would land in the cell of the previous access.
        Step();
        return false;
    }
    const int data = ModBus.WriteRegister(RegEeData, value, ModBus.Address);
    Step();
    if (data != MbOk)
        NoteFailure(cell, RegEeData, data);
    return data == MbOk;
}

void TMainForm::ShowProgress(const char* command, int done, int total) {
    InProgress = true;
    StatusBar->showMessage(
        QStringLiteral("%1: %2/%3").arg(QString::fromUtf8(command)).arg(done).arg(total));
}

// The flag has to fall first, or ApplicationHint would return at once and the last progress text
// would stay. Passing the current hint shows that hint, else the failure, else an empty bar.
void TMainForm::EndProgress() {
    InProgress = false;
    ApplicationHint(Vcl::CurrentHint());
}

// Handlers call this after checking their input and before their first transaction. If the
// reopening fails, PortFailed stays set and the next command tries again.
bool TMainForm::PortReady() {
    if (!PortFailed)
        return true;
    if (!Vcl::TCommand().Run([this] { ModBus.Reopen(); }))
        return false;
    PortFailed = false;
    return true;
}

void TMainForm::LockButtons(bool lock) {
    // A new command button has to join this list, or the lock leaves it enabled.
    for (QPushButton* button : {RestartBtn, AdrBtn, ActBtn, OdczytBtn, WyjscieBtn, SetBtn})
        button->setEnabled(!lock);
}

// The returned function holds a pointer to this window, so a command that uses it must not outlive
// the window. The handlers keep theirs as locals.
Vcl::TCommand::TLock TMainForm::ButtonLock() {
    return [this](bool lock) { LockButtons(lock); };
}

// Sends nothing: it only picks the address that later transactions go to. Text that is no number
// leaves the old address in force, while a number out of range sets it back to 2.
void TMainForm::ActBtnClick() {
    int number;
    try {
        number = Vcl::StrToInt(ActAdr->text());
    } catch (const Vcl::EConvertError&) {
        WarnBadAddress();
        return;
    }
    if (!ToolAddresses.Holds(number)) {
        ModBus.Address = 2;
        WarnBadAddress();
        return;
    }
    // The range is checked on the int, because this cast drops the high bits and would turn 258
    // into 2.
    ModBus.Address = static_cast<std::uint8_t>(number);
}

// Stores the new address in the controller's EEPROM. It does not touch ModBus.Address itself, so
// the user chooses the new one through ActBtn.
void TMainForm::AdrBtnClick() {
    int number;
    try {
        number = Vcl::StrToInt(NewAdr->text());
    } catch (const Vcl::EConvertError&) {
        WarnBadAddress();
        return;
    }
    if (!ToolNewAddresses.Holds(number)) {
        WarnBadAddress();
        return;
    }
    if (!PortReady())
        return;
    // Unlike the other commands, this one reports a port failure in its own
    // box, not in the exception box, and locks no buttons.
    bool stored = false;
    const Audit::TWrite write =
        Audit::AddressWrite(std::nullopt, static_cast<std::uint8_t>(number));
    bool audited = true;
    try {
        // Ends with the try block, on an exception too, so the busy state is over before a message
        // box opens.
        Vcl::TBusyScope busy;
        const std::uint8_t status =
            ModBus.WriteEeprom(EeBusAddress, static_cast<std::uint8_t>(number));
        stored = status == MbOk;
        audited = Audited(write, stored, stored ? std::string() : FailureNote(status));
    } catch (const ECommError& error) {
        // The port failed under the command: the address was not stored, and
        // the next command opens the port again.
        PortFailed = true;
        audited = Audited(write, false, "błąd portu: " + CommErrorText(error));
    }
    if (!audited)
        ShowAuditFailure();
    if (stored)
        Vcl::ShowMessageBox(QStringLiteral("Zmieniono adres sterownika"), QStringLiteral("OK!"),
                            Vcl::MbOk | Vcl::MbIconInformation);
    else
        Vcl::ShowMessageBox(QStringLiteral("Nie zmieniono adresu sterownika"),
                            QStringLiteral("ERROR!"), Vcl::MbOk | Vcl::MbIconError);
}

// Collects all bytes in local arrays and fills the edits afterwards. This happens after a port
// failure as well, with whatever had arrived by then.
void TMainForm::OdczytBtnClick() {
    Vcl::TCommand command(ButtonLock());
    if (!PortReady())
        return;
    std::uint8_t cells[ParameterCount * 4] = {};
    bool cellRead[ParameterCount * 4] = {};
    std::uint8_t address = 0;
    bool addressRead = false;
    // Two transactions for each of the 16 cells and the address.
    constexpr int transactions = 2 * (ParameterCount * 4 + 1);
    const bool done = command.Run(
        [&] {
            BeginCommand("Odczyt", transactions);
            for (std::uint8_t cell = 0; cell < ParameterCount * 4; ++cell)
                cellRead[cell] = ReadCell(cell, cells[cell]);
            // The buttons come back before the address is read.
            command.Unlock();
            addressRead = ReadCell(EeBusAddress, address);
        },
        [this] { CommandFailed(); });
    // A parameter shows only what this command read of it, never an older
    // value: one whose four cells did not all come is cleared.
    QLineEdit* const edits[ParameterCount] = {KpEdit, TiEdit, TdEdit, TpEdit};
    for (int i = 0; i < ParameterCount; ++i) {
        // Each parameter stands alone: if cell 5 fails, TiEdit (cells 4 to 7) is cleared and the
        // other three still show their values.
        if (!std::all_of(cellRead + 4 * i, cellRead + 4 * i + 4, [](bool read) { return read; })) {
            edits[i]->clear();
            continue;
        }
        // The lowest cell holds the most significant byte.
        const std::uint32_t pattern = std::uint32_t{cells[4 * i]} << 24 |
                                      std::uint32_t{cells[4 * i + 1]} << 16 |
                                      std::uint32_t{cells[4 * i + 2]} << 8 | cells[4 * i + 3];
        // The four bytes are the bits of a single-precision float, not an integer: 0x41, 0x20, 0,
        // 0 make 0x41200000, shown as 10.
        edits[i]->setText(Vcl::FloatToStr(static_cast<double>(std::bit_cast<float>(pattern))));
    }
    // CommandFailed has already ended the progress display, so no result box follows.
    if (!done)
        return;
    EndProgress();
    const bool allRead = addressRead && std::all_of(std::begin(cellRead), std::end(cellRead),
                                                    [](bool r) { return r; });
    if (!allRead) {
        Vcl::ShowMessageBox(QStringLiteral("Nie Odczytano Konfiguracji Regulatora"),
                            QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconError);
        return;
    }
    // Changes the two texts only; transactions keep using ModBus.Address until ActBtn takes the
    // number over.
    ActAdr->setText(Vcl::IntToStr(address));
    NewAdr->setText(Vcl::IntToStr(address));
    Vcl::ShowMessageBox(QStringLiteral("Odczytano konfiguracje regulatora"), QStringLiteral("OK"),
                        Vcl::MbOk | Vcl::MbIconInformation);
}

// Checks all four texts before the first cell is sent, so a mistake in the last one cannot leave
// the controller with the first three changed.
void TMainForm::SetBtnClick() {
    QLineEdit* const edits[ParameterCount] = {KpEdit, TiEdit, TdEdit, TpEdit};
    std::uint32_t patterns[ParameterCount];
    for (int i = 0; i < ParameterCount; ++i) {
        double value;
        try {
            value = Vcl::StrToFloat(edits[i]->text());
        } catch (const Vcl::EConvertError&) {
            // NaN makes every comparison false, so the negated test below rejects missing numbers,
            // infinities and oversized values in one go.
            value = NAN;
        }
        // A number that single precision cannot hold is as bad as no number.
        if (!(std::fabs(value) < SingleOverflow)) {
            Vcl::ShowMessageBox(QStringLiteral("Zle parametry"), QStringLiteral("BLAD!"),
                                Vcl::MbOk | Vcl::MbIconError);
            return;
        }
        patterns[i] = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    }
    Vcl::TCommand command(ButtonLock());
    if (!PortReady())
        return;
    bool written = true;
    // A line for each parameter sent: taken when all four of its cells were.
    bool audited = true;
    // Declared outside the loop because the audit lambda reads it by reference to know which
    // parameter its line is about.
    int parameter = 0;
    auto audit = [&](bool taken, const std::string& note) {
        // The call stands left of `&&` on purpose: the other way round, one failed append would
        // skip the lines of the parameters after it.
        audited = Audited(Audit::ParameterWrite(parameter, std::nullopt,
                                                std::bit_cast<float>(patterns[parameter])),
                          taken, note) &&
                  audited;
    };
    // Two transactions for each of the 16 cells.
    constexpr int transactions = 2 * ParameterCount * 4;
    const bool done = command.Run(
        [&] {
            BeginCommand("Ustaw", transactions);
            for (parameter = 0; parameter < ParameterCount; ++parameter) {
                std::string failed;
                for (int byte = 0; byte < 4; ++byte) {
                    const auto cell = static_cast<std::uint8_t>(4 * parameter + byte);
                    // Most significant byte first, as OdczytBtnClick expects: 10 is 0x41200000, so
                    // byte 0 is shifted by 24 and gives 0x41, byte 1 by 16 and gives 0x20.
                    const auto value =
                        static_cast<std::uint8_t>(patterns[parameter] >> (24 - 8 * byte));
                    bool cellWritten = false;
                    try {
                        cellWritten = WriteCell(cell, value);
                    } catch (const ECommError& error) {
                        // Logged here because the loop ends with the rethrow. Parameters not yet
                        // begun get no line.
                        audit(false, "błąd portu przy komórce " + std::to_string(cell) + ": " +
                                         CommErrorText(error));
                        throw;
                    }
                    // A failed cell does not stop the loop; the remaining cells are still sent.
                    // `failed` lists this parameter's cells, such as "4, 6", while `written`
                    // covers all 16.
                    if (!cellWritten)
                        failed += (failed.empty() ? "" : ", ") + std::to_string(cell);
                    written = cellWritten && written;
                }
                audit(failed.empty(),
                      failed.empty() ? std::string() : "nie zapisano komórek " + failed);
            }
        },
        [this] { CommandFailed(); });
    // Stands before the `done` test, so a lost audit line is reported even when the port failed.
    if (!audited)
        ShowAuditFailure();
    if (!done)
        return;
    EndProgress();
    command.Unlock();
    if (written)
        Vcl::ShowMessageBox(QStringLiteral("Zapisano konfiguracje regulatora"),
                            QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconInformation);
    else
        Vcl::ShowMessageBox(QStringLiteral("Blad zapisu konfiguracji regulatora"),
                            QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconError);
}

// Runs without BeginCommand, so there is no progress to end: its failure callback only sets
// PortFailed, where the cell commands use CommandFailed.
void TMainForm::RestartBtnClick() {
    Vcl::TCommand command(ButtonLock());
    if (!PortReady())
        return;
    int status = MbOk;
    bool audited = true;
    const bool ran = command.Run(
        [&] {
            try {
                status = ModBus.Restart();
            } catch (const ECommError& error) {
                audited =
                    Audited(Audit::RestartWrite(), false, "błąd portu: " + CommErrorText(error));
                throw;
            }
            // Only the low byte decides, here and for the box below: -2 gives 254, which is not
            // MbOk.
            const bool taken = (status & 0xFF) == MbOk;
            audited =
                Audited(Audit::RestartWrite(), taken, taken ? std::string() : FailureNote(status));
        },
        [this] { PortFailed = true; });
    if (!audited)
        ShowAuditFailure();
    if (!ran)
        return;
    command.Unlock();
    if ((status & 0xFF) == MbOk)
        Vcl::ShowMessageBox(QStringLiteral("Regulator zresetowany!!"), QStringLiteral("OK"),
                            Vcl::MbOk | Vcl::MbIconInformation);
    else
        Vcl::ShowMessageBox(QStringLiteral("Nie zresetowano Regulatora !!!"),
                            QStringLiteral("Error!"), Vcl::MbOk | Vcl::MbIconError);
}

// Takes the record by value, so the caller's copy stays unfinished and can serve either outcome.
// Port name and address are those in force at the call; false means that the line was not
// appended.
bool TMainForm::Audited(Audit::TWrite write, bool taken, const std::string& note) {
    write.Taken = taken;
    write.Note = note;
    return AuditLog.Append(ModBus.Name(), ModBus.Address, write);
}

// Call it straight after the failed transaction, since the next one discards the waiting reply.
// Without a reply the text rests on the status alone.
std::string TMainForm::FailureNote(int status) {
    std::optional<std::uint8_t> exception;
    try {
        exception = TakeExceptionReply(ModBus);
    } catch (const ECommError&) {
        // The port failed after the transaction: the status says enough, and
        // the next transaction meets the port's error itself.
    }
    return FailedStatusTextPolish(status, exception);
}

// Callers remember a failed append and call this once, after their last transaction, so the box
// never interrupts a command.
void TMainForm::ShowAuditFailure() {
    Vcl::ShowMessageBox(QString::fromUtf8("Nie zapisano zmiany w dzienniku zmian: %1.\n\n"
                                          "Polecenie zostało wysłane do regulatora.")
                            .arg(QString::fromStdString(AuditLog.ErrorTextPolish())),
                        QStringLiteral("Uwaga!"), Vcl::MbOk | Vcl::MbIconWarning);
}

void TMainForm::CommandFailed() {
    // The port failed: the exception box says so next, and the window stays
    // usable. The next command opens the port again.
    PortFailed = true;
    // A failure noted earlier in the command is kept. Otherwise the count is Done + 1, because a
    // transaction that throws never reaches its Step: if the third one breaks, Done is still 2.
    if (Failure.isEmpty())
        Failure = QString::fromUtf8("%1: transakcja %2/%3 przerwana błędem portu")
                      .arg(QString::fromUtf8(Command))
                      .arg(Done + 1)
                      .arg(Total);
    // Comes after Failure is set, since it is what puts that text on the status bar.
    EndProgress();
}

void TMainForm::WyjscieBtnClick() {
    // Leads to closeEvent, so the button asks the same question as closing the window by its
    // frame.
    close();
}

void TMainForm::FormCloseQuery(bool& canClose) {
    // A logout or kill: nobody is left to answer.
    if (Vcl::StopRequested()) {
        canClose = true;
        return;
    }
    canClose =
        Vcl::ShowMessageBox(QStringLiteral("Czy na pewno chcesz wyjść?"), QStringLiteral("Pytanie"),
                            Vcl::MbYesNo | Vcl::MbIconQuestion) == Vcl::IdYes;
}

// Ignoring the event keeps the window open; without that, a "no" to the question would have no
// effect.
void TMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}
