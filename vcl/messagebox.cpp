// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcl/messagebox.h"

#include "vcl/stopsignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace Vcl {

namespace {

TBoxHook& Hook() {
    static TBoxHook hook;
    return hook;
}

QMessageBox::Icon IconOf(unsigned flags) {
    switch (flags & 0xF0) {
    case MbIconError:
        return QMessageBox::Critical;
    case MbIconQuestion:
        return QMessageBox::Question;
    case MbIconWarning:
        return QMessageBox::Warning;
    case MbIconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

void SetMessageBoxHook(TBoxHook hook) {
    Hook() = std::move(hook);
}

int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) {
    if (StopRequested()) {
        // Nobody is left to answer: the box is said where a stopped
        // program's words go, and answered as Escape answers it.
        QString line = text;
        line.replace(u'\n', u' ');
        std::fprintf(
            stderr, "%s: %s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
            caption.toLocal8Bit().constData(), line.simplified().toLocal8Bit().constData());
        std::fflush(stderr);
        return (flags & 0x0F) == MbYesNo ? IdNo : IdOk;
    }
    if (Hook()) {
        // A copy: the hook may replace itself while it answers.
        const TBoxHook hook = Hook();
        return hook(TBoxRecord{text, caption, flags});
    }

    QWidget* owner = QApplication::activeWindow();
    QMessageBox box(IconOf(flags), caption, text, QMessageBox::NoButton, owner);
    box.setWindowModality(Qt::ApplicationModal);
    // The programs speak Polish; Qt's own button texts would be English.
    if ((flags & 0x0F) == MbYesNo) {
        QPushButton* yes = box.addButton(QStringLiteral("Tak"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("Nie"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? IdYes : IdNo;
    }
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return IdOk;
}

void PostMessageBox(QObject* context, const QString& text, const QString& caption, unsigned flags,
                    std::function<bool()> stillWanted) {
    QTimer::singleShot(0, context, [text, caption, flags, stillWanted = std::move(stillWanted)] {
        if (stillWanted && !stillWanted())
            return;
        // Events posted before this one and not delivered yet would wait
        // until the box is closed: the box's own loop delivers only what is
        // posted after it started. Deliver them first.
        QCoreApplication::sendPostedEvents();
        ShowMessageBox(text, caption, flags);
    });
}

} // namespace Vcl
