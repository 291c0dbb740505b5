// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/mainform.h"

#include "audit/audit.h"
#include "link/exceptionreply.h"
#include "link/registers.h"
#include "panel/comun.h"
#include "panel/plotstart.h"
#include "platform/netcomm.h"
#include "platform/sleep.h"
#include "vcl/application.h"
#include "vcl/barpictures.h"
#include "vcl/command.h"
#include "vcl/forms.h"
#include "vcl/messagebox.h"
#include "vcl/portpicker.h"
#include "vcl/stopsignals.h"
#include "vcl/sysutils.h"
#include "vcl/vcl_exception.h"

#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

TMForm* MForm = nullptr;

namespace {

constexpr std::uint32_t CloseWaitMs = 600;

// The designed text, then the failing step with the device and the
// system's reason, and what to do about it where there is something.
void ShowPortFailure(const ECommError& error) {
    Vcl::ShowMessageBox(QStringLiteral("Blad inicjalizacji portu COM\n") +
                            QString::fromStdString(CommErrorText(error)),
                        QStringLiteral("ERROR!"), Vcl::MbOk | Vcl::MbIconError);
}

// The set temperature as the controller stores it (SetpointTenths); false
// for a text that is not a number or a value the register cannot hold.
bool SetpointFromText(const QString& text, std::uint16_t& tenths) {
    double value;
    try {
        value = Vcl::StrToFloat(text);
    } catch (const Vcl::EConvertError&) {
        return false;
    }
    return SetpointTenths(value, tenths);
}

// A register of Odczytaj and Ustaw as the window's captions call it.
QString RegisterWords(std::uint16_t reg) {
    switch (reg) {
    case RegSetpoint:
        return QString::fromUtf8("temperatura zadana");
    case RegDisplay:
        return QString::fromUtf8("wyświetlacz");
    case RegHeating:
        return QString::fromUtf8("ogrzewanie");
    default:
        return QString::fromUtf8("rejestr %1").arg(reg);
    }
}

} // namespace

TMFormDesign::TMFormDesign(QWidget* owner) : QWidget(owner) {
    setupUi(this);
    Vcl::ApplyFixedForm(this, QSize(429, 305), QPoint(323, 231), false);
    Vcl::ShowBanner(Image1);
    // 18 points at 96 dpi. Where Comic Sans MS is missing, a substitute of
    // the same height.
    QFont large = Label4->font();
    large.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"),
                       QStringLiteral("DejaVu Sans")});
    large.setPixelSize(24);
    // A substitute is narrowed, as little as it takes, until "st C" fits.
    for (int stretch = 100; stretch > 70; --stretch) {
        large.setStretch(stretch);
        if (QFontMetrics(large).horizontalAdvance(Label4->text()) <= Label4->width())
            break;
    }
    Label4->setFont(large);
    TempEdit->setFont(large);
    // A flat, single-line border instead of the sunken one.
    TempEdit->setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid palette(dark); background: palette(base); }"));
}

std::string PanelLogPath(const Vcl::TCommandLine& options) {
    if (!options.Log.empty())
        return options.Log;
    if (!options.Documents)
        return "temp.log";
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                           QStringLiteral("/HV5");
    if (!QDir().mkpath(folder))
        throw ELogError(QString::fromUtf8("Nie można utworzyć folderu dziennika %1")
                            .arg(QDir::toNativeSeparators(folder))
                            .toStdString());
    return QDir(folder).filePath(QStringLiteral("temp.log")).toStdString();
}

TMForm::TMForm(QWidget* owner, std::string startPort, const std::string& logPath)
    : TMFormDesign(owner), Thread(nullptr), Log(logPath), StartPort(std::move(startPort)),
      Closed(false),
      IdleLine(QString::fromUtf8("Dziennik: %1")
                   .arg(QDir::toNativeSeparators(QString::fromStdString(Log.FullName())))) {
    MForm = this;
    connect(ActBtn, &QPushButton::clicked, this, &TMForm::ActBtnClick);
    connect(OdczytBtn, &QPushButton::clicked, this, &TMForm::OdczytBtnClick);
    connect(UstawBtn, &QPushButton::clicked, this, &TMForm::UstawBtnClick);
    connect(StartBtn, &QPushButton::clicked, this, &TMForm::StartBtnClick);
    connect(StopBtn, &QPushButton::clicked, this, &TMForm::StopBtnClick);
    // The bar moves twice a second all through a run; a repaint of it that
    // painted the group box and the window behind it again would be most of
    // what the program costs while it logs.
    Vcl::PaintFromPictures(Pasek);
    ComPortCmb->installEventFilter(this);
    ComPortCmb->OnDropDown = [this] { FillPortList(); };
    // The reading's context menu opens the chart of the log that Log just opened.
    AddPlotMenu(TempEdit, QString::fromStdString(Log.FullName()));
    try {
        // OnCreate: after the whole construction, Log included.
        FormCreate();
    } catch (...) {
        delete Thread;
        MForm = nullptr;
        throw;
    }
}

TMForm::~TMForm() {
    Vcl::SetHintHandler({});
    // A form destroyed without closing still ends its thread before Log goes.
    delete Thread;
    Thread = nullptr;
    if (MForm == this)
        MForm = nullptr;
}

void TMForm::FormCreate() {
    Vcl::SetHintHandler([this](const QString& hint) { ApplicationHint(hint); });
    ApplicationHint(Vcl::CurrentHint());
    Thread = new TComunThr(true, DeferOpen);
    ShowPortInList(StartPort);
    try {
        Thread->ModBus.ChangePort(StartPort);
    } catch (const ECommError&) {
        // Without its port the window still opens, with a link that exists
        // but is closed, so that Port can open another port.
        Vcl::ShowException(std::current_exception());
        ShowState(TState::PortFailed);
    }
    WatchThread();
}

void TMForm::WatchThread() {
    // Posted once more: the thread is not to be destroyed from inside its own
    // notification.
    Thread->SetOnTerminate(
        [this] { QTimer::singleShot(0, this, [this] { ReplaceEndedThread(); }); });
}

void TMForm::ReplaceEndedThread() {
    if (Closed || Thread == nullptr || !Thread->Finished())
        return;
    const std::exception_ptr error = Thread->FatalException();
    const std::string port = Thread->ModBus.Name();
    const std::uint8_t address = Thread->ModBus.Address;
    delete Thread;
    Thread = nullptr;
    Thread = new TComunThr(true, DeferOpen);
    Thread->ModBus.Address = address;
    WatchThread();
    TempEdit->clear();
    Pasek->setValue(0);
    bool reopened = true;
    std::exception_ptr reopenError;
    try {
        Thread->ModBus.ChangePort(port);
    } catch (const ECommError&) {
        reopened = false;
        reopenError = std::current_exception();
    }
    ShowState(reopened ? TState::Ready : TState::PortFailed);
    if (error)
        Vcl::ShowException(error);
    if (reopenError) {
        try {
            std::rethrow_exception(reopenError);
        } catch (const ECommError& e) {
            ShowPortFailure(e);
        }
    }
}

void TMForm::ShowState(TState state) {
    const bool ready = state == TState::Ready;
    // A disabled control takes no wheel either: the list cannot show another
    // port than the one in use.
    const bool choosing = ready || state == TState::PortFailed;
    const std::pair<QWidget*, bool> controls[] = {
        {ActBtn, choosing},
        {OdczytBtn, ready},
        {UstawBtn, ready},
        {StartBtn, ready},
        {StopBtn, state == TState::Logging},
        {TimeCmb, state != TState::Logging},
        {ComPortCmb, choosing},
        {AdrEdit, choosing},
    };
    // The controls that come on first: a focused control that goes off hands
    // the focus to the next one on in the tab order (Start to Stop), not
    // past the controls still to come on to the first edit, whose blinking
    // cursor would repaint the window twice a second all through a run.
    for (const auto& [control, on] : controls)
        if (on)
            control->setEnabled(true);
    for (const auto& [control, on] : controls)
        if (!on)
            control->setEnabled(false);
}

void TMForm::FillPortList() {
    const QString chosen = ComPortCmb->currentText();
    QStringList names = Vcl::PortListNames(DeviceRoot);
    if (!chosen.isEmpty() && !names.contains(chosen))
        names.append(chosen);
    ComPortCmb->clear();
    ComPortCmb->addItems(names);
    ComPortCmb->setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(chosen))));
}

void TMForm::ShowPortInList(const std::string& name) {
    const QString text = Vcl::PortListText(name);
    int index = ComPortCmb->findText(text);
    if (index < 0) {
        ComPortCmb->addItem(text);
        index = ComPortCmb->count() - 1;
    }
    ComPortCmb->setCurrentIndex(index);
}

void TMForm::ApplicationHint(const QString& hint) {
    const QString& shown = !hint.isEmpty()         ? hint
                           : !StatusLine.isEmpty() ? StatusLine
                           : !Failure.isEmpty()    ? Failure
                                                   : IdleLine;
    if (shown.isEmpty())
        StatusBar->clearMessage();
    else
        StatusBar->showMessage(shown);
}

void TMForm::PostBox(const QString& text, const QString& caption, unsigned flags) {
    Vcl::PostMessageBox(this, text, caption, flags, [this] { return !Closed; });
}

void TMForm::ShowPortLost(const QString& port, const QString& reason) {
    StatusLine =
        QString::fromUtf8("Brak połączenia z portem %1: ponawiam przy każdym odczycie").arg(port);
    StatusBar->showMessage(StatusLine);
    PostBox(QString::fromUtf8("Utracono połączenie z portem %1. %2\n\nRejestracja trwa: "
                              "odczyty są zapisywane jako +INF, a port jest otwierany "
                              "ponownie przy każdym odczycie.")
                .arg(port, reason),
            QStringLiteral("ERROR!"), Vcl::MbOk | Vcl::MbIconError);
}

void TMForm::ShowConnecting(const std::string& port) {
    const std::string mapped = Platform::MappedPortName(port.c_str());
    if (!Platform::IsNetworkPortName(mapped))
        return;
    const int seconds = static_cast<int>(Platform::ConnectTimeoutMs / 1000);
    // A COM name mapped to a network port: the host is what is being tried.
    StatusBar->showMessage(
        mapped == port ? QString::fromUtf8("Łączenie z %1 (najwyżej %2 s)…")
                             .arg(QString::fromStdString(port))
                             .arg(seconds)
                       : QString::fromUtf8("Łączenie z %1 (%2, najwyżej %3 s)…")
                             .arg(QString::fromStdString(port), QString::fromStdString(mapped))
                             .arg(seconds));
    // Painted now: the window takes no events until the connection is made.
    StatusBar->repaint();
}

void TMForm::ShowPortBack() {
    StatusLine.clear();
    ApplicationHint(Vcl::CurrentHint());
}

void TMForm::ShowLogError(const QString& text) {
    PostBox(text + QString::fromUtf8(".\n\nRejestracja trwa: każdy następny odczyt jest "
                                     "zapisywany ponownie, gdy tylko plik go przyjmie."),
            QStringLiteral("BLAD!"), Vcl::MbOk | Vcl::MbIconError);
}

void TMForm::ShowLogStartedAnew(const QString& text) {
    PostBox(text + QStringLiteral("."), QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconInformation);
}

void TMForm::FormCloseQuery(bool& canClose) {
    // A logout or kill: nobody is left to answer; the close still ends the
    // run after its record under way.
    if (Vcl::StopRequested()) {
        canClose = true;
        return;
    }
    canClose = Vcl::ShowMessageBox(QString::fromUtf8("Czy na pewno chcesz wyjść?"),
                                   QStringLiteral("Pytanie"),
                                   Vcl::MbYesNo | Vcl::MbIconQuestion) == Vcl::IdYes;
}

void TMForm::FormClose() {
    if (Thread == nullptr)
        return;
    Thread->Terminate();
    // The thread's synchronized calls wait meanwhile; EndThread serves them.
    Platform::Sleep(CloseWaitMs);
    Thread->EndThread();
    const std::exception_ptr error = Thread->FatalException();
    delete Thread;
    Thread = nullptr;
    // A port error that ended the thread just before the close is not lost.
    if (error)
        Vcl::ShowException(error);
}

void TMForm::closeEvent(QCloseEvent* event) {
    if (Closed) {
        event->accept();
        return;
    }
    bool canClose = false;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    Closed = true;
    FormClose();
    event->accept();
}

bool TMForm::eventFilter(QObject* watched, QEvent* event) {
    // The port list opens when the user types into it.
    if (watched == ComPortCmb && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (!typed.isEmpty() && typed.at(0).isPrint())
            QTimer::singleShot(0, ComPortCmb, [combo = ComPortCmb] { combo->showPopup(); });
    }
    return TMFormDesign::eventFilter(watched, event);
}

void TMForm::ActBtnClick() {
    ClearFailure();
    const std::string port = ComPortCmb->currentText().toStdString();
    ShowConnecting(port);
    try {
        Thread->ModBus.ChangePort(port);
        ShowPortBack();
        ShowState(TState::Ready);
    } catch (const ECommError& error) {
        ApplicationHint(QString());
        ShowPortFailure(error);
        ShowState(TState::PortFailed);
    }

    bool valid = false;
    try {
        const int number = Vcl::StrToInt(AdrEdit->text());
        valid = PanelAddresses.Holds(number);
        Thread->ModBus.Address = static_cast<std::uint8_t>(valid ? number : PanelAddresses.Lowest);
    } catch (const Vcl::EConvertError&) {
        // The address stays as it was.
    }
    if (!valid)
        Vcl::ShowMessageBox(QStringLiteral("Dozwolona wartosc 2-255"), QStringLiteral("Uwaga!"),
                            Vcl::MbOk | Vcl::MbIconWarning);
}

void TMForm::OdczytBtnClick() {
    Vcl::TCommand command(CommandLock());
    ClearFailure();
    std::uint16_t setpoint = 0;
    std::uint16_t display = 0;
    std::uint16_t heating = 0;
    bool read = false;
    // A port that fails under the command: the exception box says why, and
    // the buttons come back.
    if (!command.Run([&] {
            const TRegisterValue registers[] = {
                {RegSetpoint, &setpoint}, {RegDisplay, &display}, {RegHeating, &heating}};
            read = RunTransactions("Odczytaj", registers, [](TModBus& link, TRegisterValue r) {
                return link.ReadRegister(r.Reg, *r.Value, link.Address);
            });
        }))
        return;
    ApplicationHint(Vcl::CurrentHint());
    if (read) {
        TZadEdit->setText(Vcl::FloatToStr(setpoint * 0.1));
        OnChk->setChecked(heating != 0);
        DispCh->setChecked(display != 0);
        Vcl::ShowMessageBox(QStringLiteral("Odczytano konfiguracje regulatora"),
                            QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconInformation);
    } else {
        Vcl::ShowMessageBox(QStringLiteral("Nie Odczytano Konfiguracji Regulatora"),
                            QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconError);
    }
    command.Unlock();
}

void TMForm::UstawBtnClick() {
    std::uint16_t setpoint;
    if (!SetpointFromText(TZadEdit->text(), setpoint)) {
        Vcl::ShowMessageBox(QStringLiteral("Zle parametry"), QStringLiteral("BLAD!"),
                            Vcl::MbOk | Vcl::MbIconError);
        return;
    }
    std::uint16_t display = DispCh->isChecked() ? 1 : 0;
    std::uint16_t heating = OnChk->isChecked() ? 1 : 0;

    Vcl::TCommand command(CommandLock());
    ClearFailure();
    bool written = false;
    // Every write sent gets its audit line, taken or not; a line that cannot
    // be written is told after the command, which it does not stop.
    bool audited = true;
    auto audit = [&](TRegisterValue r, bool taken, const std::string& note) {
        Audit::TWrite write = Audit::RegisterWrite(r.Reg, std::nullopt, *r.Value);
        write.Taken = taken;
        write.Note = note;
        audited = AuditLog.Append(Thread->ModBus.Name(), Thread->ModBus.Address, write) && audited;
    };
    const bool ran = command.Run([&] {
        const TRegisterValue registers[] = {
            {RegSetpoint, &setpoint}, {RegDisplay, &display}, {RegHeating, &heating}};
        written = RunTransactions(
            "Ustaw", registers,
            [&audit](TModBus& link, TRegisterValue r) {
                try {
                    return link.WriteRegister(r.Reg, *r.Value, link.Address);
                } catch (const ECommError& error) {
                    audit(r, false, "błąd portu: " + CommErrorText(error));
                    throw;
                }
            },
            [&audit](TRegisterValue r, int status, std::optional<std::uint8_t> exception) {
                audit(r, status == MbOk,
                      status == MbOk ? std::string() : FailedStatusTextPolish(status, exception));
            });
    });
    if (!audited)
        ShowAuditFailure();
    if (!ran)
        return;
    ApplicationHint(Vcl::CurrentHint());
    if (written) {
        TZadEdit->setText(Vcl::FloatToStr(setpoint * 0.1));
        OnChk->setChecked(heating != 0);
        DispCh->setChecked(display != 0);
        Vcl::ShowMessageBox(QStringLiteral("Ustawiono konfiguracje regulatora"),
                            QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconInformation);
    } else {
        Vcl::ShowMessageBox(QStringLiteral("Nie nie ustawiono konfiguracji regulatora"),
                            QStringLiteral("OK"), Vcl::MbOk | Vcl::MbIconError);
    }
    command.Unlock();
}

bool TMForm::RunTransactions(const char* command, std::span<const TRegisterValue> registers,
                             const std::function<int(TModBus&, TRegisterValue)>& transaction,
                             const TTransactionDone& done) {
    TModBus& link = Thread->ModBus;
    bool allDone = true;
    // Every transaction runs, also after a failure.
    for (std::size_t i = 0; i < registers.size(); ++i) {
        const int status = transaction(link, registers[i]);
        if (status == MbOk) {
            if (done)
                done(registers[i], status, std::nullopt);
            continue;
        }
        allDone = false;
        // Before the next transaction discards the reply that is waiting.
        const std::optional<std::uint8_t> exception = TakeExceptionReply(link);
        if (done)
            done(registers[i], status, exception);
        if (!Failure.isEmpty())
            continue;
        Failure = QString::fromUtf8("%1: nieudana transakcja %2/%3: rejestr %4 (%5): %6")
                      .arg(QString::fromUtf8(command))
                      .arg(i + 1)
                      .arg(registers.size())
                      .arg(registers[i].Reg)
                      .arg(RegisterWords(registers[i].Reg))
                      .arg(QString::fromStdString(FailedStatusTextPolish(status, exception)));
    }
    return allDone;
}

void TMForm::ShowAuditFailure() {
    Vcl::ShowMessageBox(QString::fromUtf8("Nie zapisano zmiany w dzienniku zmian: %1.\n\n"
                                          "Ustawienia zostały wysłane do regulatora.")
                            .arg(QString::fromStdString(AuditLog.ErrorTextPolish())),
                        QStringLiteral("Uwaga!"), Vcl::MbOk | Vcl::MbIconWarning);
}

void TMForm::ClearFailure() {
    if (Failure.isEmpty())
        return;
    Failure.clear();
    ApplicationHint(Vcl::CurrentHint());
}

Vcl::TCommand::TLock TMForm::CommandLock() {
    return [this](bool lock) { ShowState(lock ? TState::Busy : TState::Ready); };
}

void TMForm::StartBtnClick() {
    ClearFailure();
    ShowState(TState::Logging);
    Thread->Interval = Vcl::StrToInt(TimeCmb->currentText());
    Thread->Ticks = TComunThr::ReadingDue;
    Thread->ShownPercent = Pasek->value();
    Thread->Resume();
    // Before the thread's first record: its first step is a synchronized
    // call, which this thread serves only after this handler has returned.
    Log.Begin();
}

void TMForm::StopBtnClick() {
    // Returns once the thread rests between two ticks, a reading under way
    // shown and logged.
    Thread->Suspend();
    TempEdit->clear();
    // Stopped in an outage: the port is closed until Port opens it.
    ShowState(Thread->ModBus.IsOpen() ? TState::Ready : TState::PortFailed);
    Pasek->setValue(0);
    Thread->ShownPercent = 0;
    // It may have ended on a port error instead of pausing.
    ReplaceEndedThread();
}
