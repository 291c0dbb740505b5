// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object and the start-up that both programs share, the
// standard exception box, and the application's hint. GUI thread only.
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace Vcl {

// Qt cannot carry an exception through its event loop: this application
// catches whatever escapes an event handler in notify and shows it in the
// exception box, and the loop goes on. Its construction also sets the C
// library's locale from the environment (the user's decimal separator),
// loads Qt's Polish texts for its standard widgets and dialogs when the
// user's locale is Polish (qtbase_pl.qm from translations beside the
// program, else from Qt's translation folder), hides tooltips and follows
// the pointer for the hint.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Start-up: creates the application, calls createMainForm (which constructs
// the form and runs its FormCreate), shows the form, runs the loop until the
// form closes, deletes the form and returns 0. When createMainForm returns
// no form (the user declined to start), it returns 1. An exception that escapes
// createMainForm is shown in the exception box, and the function returns 0
// without showing a window. When an application exists already (a test's),
// it is used instead of a new one.
int RunApplication(int& argc, char** argv, std::function<QWidget*()> createMainForm);

// The program file's name up to its first full stop, every letter after the
// first in lower case: "hv5tool" for hv5tool, "Hv5panel" for HV5PANEL.EXE.
QString ApplicationTitle();
// The same rule applied to a path or file name.
QString TitleFromProgramPath(const QString& path);

// The text of the program's own error types, in UTF-8: empty for an error
// that the program does not know. The window layer asks it before its own
// rules, so that a device error can name its step, device and system text.
using TErrorText = std::function<std::string(std::exception_ptr)>;
// Sets the program's error texts; an empty function removes them.
void SetErrorText(TErrorText errorText);

// The standard exception box: error icon, OK, ApplicationTitle() as caption.
// Its text: the program's own text (SetErrorText) where it gives one; a
// Vcl::Exception's message; another std::exception's what(); a generic
// Polish text for anything else. Never an empty box: an empty message is
// replaced by the generic text. Returns when answered.
void ShowException(std::exception_ptr error);
// The text that ShowException shows for error.
QString ExceptionText(std::exception_ptr error);

// The application's OnHint: handler is called on the GUI thread whenever the
// current hint changes, once the event loop is idle (not for every widget
// the pointer crosses on its way). An empty handler removes it.
void SetHintHandler(std::function<void(const QString&)> handler);
// The current hint: the long part (behind the first "|", or the whole text
// when it has none) of the "hint" property of the widget under the pointer or
// of its nearest parent that has one; empty when none has one.
QString CurrentHint();
// The long part of one hint text.
QString LongHint(const QString& hint);

} // namespace Vcl
