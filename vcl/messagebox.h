// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modal message boxes, and the seam through which tests read every box and
// give its answer. GUI thread only.
#include <QString>

#include <functional>

class QObject;

namespace Vcl {

// Flags and answers keep the Windows values, so that a box reads the same as
// the call that made it.
inline constexpr unsigned MbOk = 0x00;
inline constexpr unsigned MbYesNo = 0x04;
inline constexpr unsigned MbIconError = 0x10;
inline constexpr unsigned MbIconQuestion = 0x20;
inline constexpr unsigned MbIconWarning = 0x30;
inline constexpr unsigned MbIconInformation = 0x40;

inline constexpr int IdOk = 1;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;

// Shows text and caption exactly as given, with the icon and buttons of
// flags, modal over the active window (or over no window when none is
// active), and returns the answer: IdOk, IdYes or IdNo. Closing a Yes/No box
// by Escape or the title bar answers IdNo. Blocks until answered; the event
// loop runs meanwhile. With a hook set, the hook answers instead and no box
// is shown. After a stop signal (StopRequested) no box is shown and the hook
// is not asked: caption and text go to standard error on one line, and the
// answer is IdNo for a Yes/No box, else IdOk.
int ShowMessageBox(const QString& text, const QString& caption, unsigned flags);

// Shows the box from the event loop once the caller has returned, so that
// the caller (a worker thread's synchronized call, reporting a fault) is not
// held up while it is open; calls queued meanwhile, the worker's next
// synchronized call included, are served while it is up. Shown only if
// context still exists then and stillWanted, when given, says so.
void PostMessageBox(QObject* context, const QString& text, const QString& caption, unsigned flags,
                    std::function<bool()> stillWanted = {});

struct TBoxRecord {
    QString Text, Caption;
    unsigned Flags;
    bool operator==(const TBoxRecord&) const = default;
};
using TBoxHook = std::function<int(const TBoxRecord&)>;

// Routes every box, the exception box included, to hook, which returns the
// answer. It is called where the box would be shown, so it may run the event
// loop (QTest::qWait) before answering, as a real modal box does. An empty
// hook restores the real boxes.
void SetMessageBoxHook(TBoxHook hook);

} // namespace Vcl
