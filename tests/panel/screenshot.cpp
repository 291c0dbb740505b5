// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a picture of the control window as a user sees it while logging
// against the simulated controller, after "Odczytaj", with the pointer over
// "Start": for the README (scripts/screenshot.sh). Not a test.
//   panel_screenshot OUTPUT.png
#include "panel/comun.h"
#include "panel/mainform.h"
#include "sim/simcomm.h"
#include "vcl/application.h"
#include "vcl/messagebox.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    Vcl::TApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    // temp.log goes to a directory of its own.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Sim::TControllerOptions options;
    options.FixedTemperature = 23.6;
    Sim::THv5Controller controller(options);
    Sim::TSimComm comm(controller);
    comm.Accept("COM1");
    comm.Install(true);
    Vcl::SetMessageBoxHook([](const Vcl::TBoxRecord&) { return Vcl::IdYes; });

    TMForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    QTest::mouseClick(form.OdczytBtn, Qt::LeftButton);
    QTest::mouseClick(form.StartBtn, Qt::LeftButton);
    // Some ticks after the first reading: the bar on its way.
    for (int i = 0; i < 400 && !(form.Pasek->value() >= 30 && form.Pasek->value() <= 60); ++i)
        QTest::qWait(1);
    form.Thread->Suspend();
    QTest::mouseMove(form.StartBtn);
    QTest::qWait(300);
    const bool saved = form.grab().save(output);
    form.Thread->Resume();
    form.close();
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
