// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a picture of the service window as a user sees it after "Odczyt"
// against the simulated controller, with the pointer over "Odczyt": for the
// README (scripts/screenshot.sh). Not a test.
//   tool_screenshot OUTPUT.png
#include "sim/simcomm.h"
#include "tool/main.h"
#include "vcl/application.h"
#include "vcl/messagebox.h"

#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    Vcl::TApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    Sim::THv5Controller controller;
    Sim::TSimComm comm(controller);
    comm.Accept("COM1");
    comm.Install(true);
    Vcl::SetMessageBoxHook([](const Vcl::TBoxRecord&) { return Vcl::IdOk; });

    TMainForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    QTest::mouseClick(form.OdczytBtn, Qt::LeftButton);
    QTest::mouseMove(form.OdczytBtn);
    QTest::qWait(300);
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
