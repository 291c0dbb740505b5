// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tests share: a main that creates the application (headless
// unless QT_QPA_PLATFORM says otherwise), a recorder of message boxes, a
// counter of events, and a scoped C library locale for the decimal separator.
#include "vcl/messagebox.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <ostream>
#include <string>

namespace GuiTest {

// Takes every box while it lives and answers it: from Answers when given
// (front first), else IdYes for a Yes/No box and IdOk for the rest. OnBox,
// when set, runs before the answer, as the user would look at the window
// while the box is up.
class TBoxRecorder {
public:
    TBoxRecorder();
    ~TBoxRecorder();

    QList<Vcl::TBoxRecord> Boxes;
    std::deque<int> Answers;
    std::function<void(const Vcl::TBoxRecord&)> OnBox;
};

// Installed as an event filter (installEventFilter), counts the events of
// one type that reach the object; lets every event through.
class TEventCounter : public QObject {
public:
    explicit TEventCounter(QEvent::Type type) : Type(type) {}
    bool eventFilter(QObject*, QEvent* event) override {
        Count += event->type() == Type;
        return false;
    }

    int Count = 0;

private:
    QEvent::Type Type;
};

// Sets LC_NUMERIC for its lifetime; the test fails if the locale is missing.
class TNumericLocale {
public:
    explicit TNumericLocale(const char* name);
    ~TNumericLocale();
    bool Ok() const { return Set; }

private:
    std::string Previous;
    bool Set = false;
};

// The text a control shows: a label's, a button's caption, a group box's
// title, an edit's text, a combo box's current item, a status bar's message;
// empty for other controls.
QString TextOf(QWidget* widget);

// Linux: waits (up to wait ms) until process pid has a handler for signal
// (its /proc status lists it as caught): from then on the signal reaches
// the program's own handling instead of ending it at once. False when the
// time ran out or the process is gone.
bool WaitUntilCatches(int pid, int signal, int wait = 10000);

} // namespace GuiTest

// Prints texts in test failures as text.
void PrintTo(const QString& text, std::ostream* out);

namespace Vcl {
// Prints a box in test failures.
void PrintTo(const TBoxRecord& box, std::ostream* out);
} // namespace Vcl
