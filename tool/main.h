// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The service window, the whole of hv5tool: sets the bus address the program
// talks to, stores a new one in the controller, reads and writes the
// regulator parameters Kp, Ti, Td and Tp in its EEPROM, restarts it.
//
// Everything runs on the GUI thread. A command blocks it for its
// transactions (34 of at least 300 ms for "Odczyt"); meanwhile the window
// paints and shows the busy cursor but takes no input, so commands never
// overlap.
#include "audit/audit.h"
#include "link/tmodbus.h"
#include "ui_main.h"
#include "vcl/command.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

// The form's own part: the window and its controls, built from the design
// before the link is.
class TMainFormDesign : public QWidget, public Ui::TMainForm {
public:
    explicit TMainFormDesign(QWidget* owner);
};

class TMainForm : public TMainFormDesign {
    Q_OBJECT
public:
    // Builds the window, then ModBus, which opens startPort (COM1 unless the
    // command line names another) with the controller's line settings
    // (ECommError leaves if it cannot), then runs FormCreate.
    explicit TMainForm(QWidget* owner = nullptr, const std::string& startPort = "COM1");
    ~TMainForm() override; // destroys ModBus first, which closes the port

    // The bus address every transaction uses is ModBus.Address.
    TModBus ModBus;
    // Ustaw's, Zmień's and Restart's writes, a line each (HV5_AUDIT, else the
    // user's HV5 folder; hv5tool's --audit puts another in its place).
    Audit::TAuditLog AuditLog{"hv5tool"};

    void FormCreate();
    // The closing question; canClose is the answer. After a stop signal
    // (Vcl::StopRequested) it asks nothing and allows the close.
    void FormCloseQuery(bool& canClose);
    void ApplicationHint(const QString& hint);
    void ActBtnClick();
    void AdrBtnClick();
    void OdczytBtnClick();
    void SetBtnClick();
    void RestartBtnClick();
    void WyjscieBtnClick();
    // Disables (lock) or enables the six command buttons together.
    void LockButtons(bool lock);
    // The status bar of a long command: "Odczyt: 12/34", transactions done
    // of all; the hints wait meanwhile. EndProgress gives the status bar back
    // to the hint under the pointer.
    void ShowProgress(const char* command, int done, int total);
    void EndProgress();
    // The status bar's line after a failed transaction, until the next
    // command starts: the command, the EEPROM cell, the register and the
    // status in words; for an exception reply, its code and meaning. Empty
    // when the last command succeeded.
    const QString& FailureLine() const { return Failure; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool InProgress = false;
    QString Failure;
    // The progress of a long command, one step per transaction.
    const char* Command = "";
    int Done = 0;
    int Total = 0;

    // One EEPROM access as ReadEeprom and WriteEeprom make it (the pointer,
    // then the data; a write sends no data after a failed pointer), each
    // transaction counted in the progress. The first failure of the command
    // is kept for FailureLine, with the exception reply it left waiting, if
    // one did. True when both transactions succeeded.
    bool ReadCell(std::uint8_t cell, std::uint8_t& byte);
    bool WriteCell(std::uint8_t cell, std::uint8_t value);
    void Step();
    void NoteFailure(std::uint8_t cell, std::uint16_t reg, int status);
    void BeginCommand(const char* command, int total);

    // Before a command's first transaction: after a port error, closes what
    // is left of the port and opens it again. False, with the reason shown
    // in the exception box, when that fails; the next command tries again.
    bool PortReady();
    // LockButtons, as the command frame takes it.
    Vcl::TCommand::TLock ButtonLock();
    // A long command's transactions threw: the port is taken for failed, and
    // the status bar goes back to the hint.
    void CommandFailed();

    // One audit line; false when it could not be written (AuditLog says why).
    bool Audited(Audit::TWrite write, bool taken, const std::string& note);
    // A failed write's status in words, with the exception reply it left
    // waiting, for its audit line.
    std::string FailureNote(int status);
    // The box that says an audit line was not written and the write was sent.
    void ShowAuditFailure();

    bool PortFailed = false; // a command met a port error since the last open
};

// After a port failed to open: offers another one. True with chosen set when
// the user picked one, false when the user gave up. failed is the port that
// could not be opened.
using TPortChoice = std::function<bool(const std::string& failed, std::string& chosen)>;

// hv5tool's start: the window on startPort. When a port cannot be opened,
// the reason is shown in the exception box, then choose is asked for another
// port, which opens with the controller's line settings; again until one
// opens (the window, FormCreate run) or the user gives up (nullptr, no
// window). Throws what the window's construction throws besides ECommError.
TMainForm* OpenToolForm(const std::string& startPort, const TPortChoice& choose);
// The choice hv5tool offers: the port list of Vcl::PickPort, freshly listed.
bool PickToolPort(const std::string& failed, std::string& chosen);

// The single service window, while it exists.
extern TMainForm* MainForm;
