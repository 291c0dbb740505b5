// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control window, the whole of hv5panel: chooses the serial port and the
// controller's bus address, reads and sets the set temperature, the display
// and the heating, and starts and stops the temperature logging.
//
// Everything here runs on the GUI thread. The configuration commands (Port,
// Odczytaj, Ustaw) use the polling thread's link, and their buttons are on
// only while that thread is created or paused; Odczytaj and Ustaw block the
// GUI thread for their three transactions, with the busy cursor and no input
// taken meanwhile.
#include "alarm/rules.h"
#include "audit/audit.h"
#include "templog/loger.h"
#include "ui_mainform.h"
#include "vcl/command.h"
#include "vcl/commandline.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

class TComunThr;
class TModBus;

// The form's own part: the window and its controls, built from the design
// before the log is opened.
class TMFormDesign : public QWidget, public Ui::TMForm {
public:
    explicit TMFormDesign(QWidget* owner);
};

class TMForm : public TMFormDesign {
    Q_OBJECT
public:
    // Builds the window, then Log, which opens logPath (temp.log in the
    // working directory unless the command line names another; ELogError
    // leaves if it cannot, and no window is shown), then runs FormCreate,
    // which opens startPort (COM1 unless the command line names another).
    explicit TMForm(QWidget* owner = nullptr, std::string startPort = "COM1",
                    const std::string& logPath = "temp.log");
    // Ends the polling thread if it still exists, then closes temp.log.
    ~TMForm() override;

    // The polling thread, owned by the form; its ModBus is the program's
    // link. Replaced only when it has ended on an error.
    TComunThr* Thread;
    TLog Log;
    // Ustaw's writes, a line each (HV5_AUDIT, else the user's HV5 folder;
    // hv5panel's --audit puts another in its place).
    Audit::TAuditLog AuditLog{"hv5panel"};
    // The alarms watched while logging (hv5panel's --alarm-high, --alarm-low,
    // --alarm-lost); none by default. Set before Start; each run starts
    // with none raised.
    Alarm::TRules AlarmRules;
    // Where the port list looks for serial devices: the root of the file
    // system, or a test's fake tree.
    std::string DeviceRoot;

    // Creates the polling thread suspended, on the start port. Without it it
    // says so in the exception box and goes on with a closed link, in the
    // state Port failed.
    void FormCreate();
    // The closing question; canClose is the answer. After a stop signal
    // (Vcl::StopRequested) it asks nothing and allows the close.
    void FormCloseQuery(bool& canClose);
    // Ends and destroys the polling thread, which closes the port.
    void FormClose();
    void ActBtnClick();
    void OdczytBtnClick();
    void UstawBtnClick();
    void StartBtnClick();
    void StopBtnClick();
    void ApplicationHint(const QString& hint);

    // Reports of the polling thread, which it makes through Synchronize.
    // They return at once: a box they bring is shown from the event loop, so
    // that the thread goes on logging (its calls are served in the box's
    // loop) while the user reads it.
    // The port failed while logging: a status-bar line that names it, kept
    // until the outage ends, and one box.
    void ShowPortLost(const QString& port, const QString& reason);
    // A reading worked again on the reopened port.
    void ShowPortBack();
    // Before a network port is opened on the GUI thread (resolving and
    // connecting take up to Platform::ConnectTimeoutMs): the status bar
    // says which, and for a COM name mapped to one (HV5_COMn) the network
    // name too. Nothing for a serial device.
    void ShowConnecting(const std::string& port);
    // A reading of the run under way, none when it failed: fed to the alarm
    // rules at the monotonic clock's time. A raised alarm shows one box and
    // a status-bar line (under the outage's), kept until it clears or the
    // run stops.
    void AlarmReading(std::optional<double> celsius);
    // The status bar's line of the alarms raised; empty when none is.
    const QString& AlarmLine() const { return Alarms; }
    // A record did not reach temp.log; text names the file and the reason.
    void ShowLogError(const QString& text);
    // The log's file was deleted or renamed and is written anew (TLog's
    // text): an information box, posted like ShowLogError's.
    void ShowLogStartedAnew(const QString& text);

    // The states of the command controls. The port list and "Adres:" are
    // enabled only in Ready and Port failed, so that they always show the
    // port and address in use while logging or a command runs.
    enum class TState { Ready, PortFailed, Busy, Logging };
    void ShowState(TState state);
    // Fills the port list afresh: COM1 to COM4, then the serial devices
    // present, then the port in use if it is none of those; the port chosen
    // stays chosen. Runs each time the list opens.
    void FillPortList();
    // The status bar's line after a failed transaction of Odczytaj or Ustaw,
    // shown while neither a hint nor the outage's line is, until the next
    // command starts: the command, the transaction, the register and the
    // status in words; for an exception reply, its code and meaning. Empty
    // when the last command succeeded.
    const QString& FailureLine() const { return Failure; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // When the polling thread has ended on its own (a port error in a
    // reading): reports why, and puts a new thread in its place on the same
    // port and address, so that Start and Port work again.
    void ReplaceEndedThread();
    void WatchThread();
    // Chooses name in the port list, adding it when the list lacks it.
    void ShowPortInList(const std::string& name);
    // Odczytaj and Ustaw: Busy while they run, Ready when they are done.
    Vcl::TCommand::TLock CommandLock();
    // A register of Odczytaj or Ustaw and the value read into it or written.
    struct TRegisterValue {
        std::uint16_t Reg;
        std::uint16_t* Value;
    };
    // Odczytaj's and Ustaw's transactions on the polling thread's link, every
    // one of them also after a failure. The first failure is kept for
    // FailureLine, with the exception reply it left waiting, if one did.
    // True when all succeeded. Throws what the transactions throw.
    // done, when given, hears of every transaction that returned: its status
    // and, for a failure, the exception reply it left waiting.
    using TTransactionDone =
        std::function<void(TRegisterValue, int status, std::optional<std::uint8_t> exception)>;
    bool RunTransactions(const char* command, std::span<const TRegisterValue> registers,
                         const std::function<int(TModBus&, TRegisterValue)>& transaction,
                         const TTransactionDone& done = {});
    // The box that says an audit line was not written and the write was sent.
    void ShowAuditFailure();
    // Port, Odczytaj, Ustaw and Start take the failure line away.
    void ClearFailure();
    // The raised alarms' texts, in rule order, for the status bar.
    void ShowAlarmLine();
    // Shows a box from the event loop, not from inside the caller.
    void PostBox(const QString& text, const QString& caption, unsigned flags);

    std::string StartPort;
    bool Closed;
    QString StatusLine; // shown in the status bar while no hint is
    QString Failure;    // FailureLine
    QString IdleLine;   // shown while no other line is: the log's place
    QString Alarms;     // AlarmLine
    // The run's alarm rules (none without AlarmRules), and the text of each
    // alarm raised, by rule.
    std::optional<Alarm::TMonitor> Monitor;
    std::map<Alarm::TRule, QString> RaisedAlarms;
};

// The log hv5panel opens: FILE of --log; with --documents, temp.log in the
// user's documents folder's HV5/, which is created when missing (ELogError
// when it cannot be); otherwise temp.log in the working directory.
std::string PanelLogPath(const Vcl::TCommandLine& options);

// The single control window, while it exists. The polling thread reaches the
// window's controls and Log through it.
extern TMForm* MForm;
