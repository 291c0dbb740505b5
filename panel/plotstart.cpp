// SPDX-License-Identifier: GPL-3.0-or-later
#include "panel/plotstart.h"

#include "vcl/application.h"
#include "vcl/messagebox.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>

namespace {

// Finds hv5plot and launches it on the temperature log from an entry in a reading field's context
// menu. AddPlotMenu fixes the log's path once; choosing the entry runs StartPlot, which looks the
// program up afresh each time and reports a failure in a box. Starter is the shared hook for the
// launch: while it is empty, StartPlot falls back to StartDetached. It has no lock, so it must be
// set and used on one thread.
TPlotStarter Starter;

bool StartDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

} // namespace

void SetPlotStarter(TPlotStarter starter) {
    Starter = std::move(starter);
}

QString PlotProgram() {
    const QString own = QCoreApplication::applicationDirPath();
    // findExecutable adds ".exe" on Windows. Beside the program when
    // installed; in the build tree hv5plot lies in plot/ next to panel/.
    const QStringList folders{own, QDir(own).absoluteFilePath(QStringLiteral("../plot"))};
    QString found = QStandardPaths::findExecutable(QStringLiteral("hv5plot"), folders);
    // Given a folder list, findExecutable searches only those folders; this second call without
    // one searches PATH.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("hv5plot"));
    return found.isEmpty() ? QString() : QDir::cleanPath(found);
}

void StartPlot(const QString& logPath) {
    const QString program = PlotProgram();
    const TPlotStarter start = Starter ? Starter : TPlotStarter(StartDetached);
    // With no program found, the && keeps start from being called. The path travels as one list
    // element, so spaces in it need no quoting.
    if (!program.isEmpty() && start(program, {QFileInfo(logPath).absoluteFilePath()}))
        return;
    Vcl::ShowMessageBox(program.isEmpty() ? QString::fromUtf8("Nie znaleziono programu hv5plot")
                                          : QString::fromUtf8("Nie można uruchomić programu ") +
                                                QDir::toNativeSeparators(program),
                        QStringLiteral("BLAD!"), Vcl::MbOk | Vcl::MbIconError);
}

void AddPlotMenu(QLineEdit* reading, const QString& logPath) {
    // Resolved before the lambda copies it, so a later change of working directory cannot redirect
    // the chart to another file.
    const QString path = QFileInfo(logPath).absoluteFilePath();
    reading->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        reading, &QLineEdit::customContextMenuRequested, reading,
        [reading, path](const QPoint& at) {
            QMenu* menu = reading->createStandardContextMenu();
            // Each request creates a new menu, and popup() below returns while it is still open,
            // so the menu has to delete itself on closing; otherwise they would pile up until the
            // field is destroyed.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->setProperty(
                "hint", QString::fromUtf8("Wykres|Pokazuje wykres temperatury z pliku temp.log."));
            menu->addSeparator();
            QAction* plot = menu->addAction(QStringLiteral("Wykres temperatury"));
            plot->setObjectName(QStringLiteral("PlotAction"));
            // A popup keeps the pointer to itself: the entry puts its hint
            // into the window's status bar on its own.
            if (QStatusBar* bar = reading->window()->findChild<QStatusBar*>()) {
                const QString hint = Vcl::LongHint(menu->property("hint").toString());
                QObject::connect(menu, &QMenu::hovered, bar, [bar, plot, hint](QAction* action) {
                    if (action == plot)
                        bar->showMessage(hint);
                    else
                        bar->clearMessage();
                });
                QObject::connect(menu, &QMenu::aboutToHide, bar, [bar] { bar->clearMessage(); });
            }
            QObject::connect(plot, &QAction::triggered, reading, [path] { StartPlot(path); });
            menu->popup(reading->mapToGlobal(at));
        });
}
