// SPDX-License-Identifier: GPL-3.0-or-later
// hv5tool's window on real time against the simulated controller on a
// pseudo-terminal: one full "Odczyt" (34 transactions of at least 300 ms
// each), during which the window keeps painting and drops the user's clicks;
// and hv5sim killed under "Odczyt" and started again, after which the next
// "Odczyt" works without a restart of the program; and hv5sim answering
// with exception replies, which the status bar names.
#include "sim/server.h"
#include "tests/support/simprogram.h"
#include "tests/vcl/guitest.h"
#include "tests/vcl/programstop.h"
#include "tool/main.h"
#include "vcl/application.h"
#include "vcl/stopsignals.h"
#include "vcl/sysutils.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Vcl::TBoxRecord;

// Drives a real TMainForm with clicks and checks what the user would see: message boxes, field
// texts and the status line. Each test first puts a simulated controller on the line, either a
// TSimServer inside this process or the hv5sim program started through the fixture, then calls
// UseInThisProcess and only after that opens the window. A click on a command button returns when
// the command is over, so results are checked right after it, and whatever must happen during a
// command is put on a timer beforehand.
class EndToEnd : public TSimProgramTest {
protected:
    EndToEnd() : TSimProgramTest(HV5SIM_PROGRAM) {}
};

TEST_F(EndToEnd, OdczytOnRealTimeKeepsTheWindowAliveAndTakesNoInput) {
    Sim::THv5Controller controller;
    // Four big-endian single-precision floats of four cells each: 3FC00000 is 1.5, 3DCCCCCD is the
    // float nearest to 0.1, FFFFFFFF is a NaN and 41200000 is 10. The Kp, Ti, Td and Tp texts
    // below follow from them in that order.
    const std::uint8_t cells[16] = {0x3F, 0xC0, 0x00, 0x00, 0x3D, 0xCC, 0xCC, 0xCD,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x20, 0x00, 0x00};
    for (std::uint8_t cell = 0; cell < 16; ++cell)
        controller.SetCell(cell, cells[cell]);
    Sim::TSimServer server(controller);
    server.Start();
    UseInThisProcess(server.SlavePath());

    GuiTest::TBoxRecorder boxes;
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    GuiTest::TEventCounter paints(QEvent::Paint);
    form.KpEdit->installEventFilter(&paints);
    int ticks = 0;
    QTimer ticker;
    // Runs inside the click on OdczytBtn, which it can do only while the command handles events.
    // Each tick asks for a repaint of KpEdit, so that there are paints to count. Tick 20 at 50 ms
    // comes about 1 s into the command.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        form.KpEdit->update();
        // The user presses "Wyjście" and types while the command runs.
        if (ticks == 20) {
            QTest::mouseClick(form.WyjscieBtn, Qt::LeftButton);
            QTest::keyClicks(form.TpEdit, "7");
        }
    });
    ticker.start(50);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    QTest::mouseClick(form.OdczytBtn, Qt::LeftButton);
    const auto took = Clock::now() - start;
    ticker.stop();

    EXPECT_GE(took, std::chrono::milliseconds(34 * 300));
    EXPECT_LT(took, std::chrono::seconds(20));
    const TBoxRecord readDone{"Odczytano konfiguracje regulatora", "OK",
                              Vcl::MbOk | Vcl::MbIconInformation};
    EXPECT_EQ(boxes.Boxes, QList<TBoxRecord>{readDone});
    const QChar point = Vcl::DecimalSeparator();
    EXPECT_EQ(form.KpEdit->text(), QString("1") + point + "5");
    // 0.1 has no exact float, so the stored value shows its error within 15 decimals.
    EXPECT_EQ(form.TiEdit->text(), QString("0") + point + "100000001490116");
    EXPECT_EQ(form.TdEdit->text(), "NAN");
    EXPECT_EQ(form.TpEdit->text(), "10");
    EXPECT_EQ(form.ActAdr->text(), "2");
    // The shortest run of 10.2 s has room for about 204 ticks of 50 ms; 150 allows for late
    // timers.
    EXPECT_GE(ticks, 150) << "the timers stopped while the command ran";
    EXPECT_GE(paints.Count, 100) << "the window stopped painting while the command ran";

    server.Stop();
}

TEST_F(EndToEnd, Hv5simKilledDuringOdczytAndStartedAgainOnTheSamePath) {
    StartSim();
    UseInThisProcess();
    {
        GuiTest::TBoxRecorder boxes;
        TMainForm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

        // Killed a few transactions into the command: gone at once, its link
        // left behind.
        QTimer::singleShot(2000, &form, [this] { StopSim(SIGKILL); });
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        QTest::mouseClick(form.OdczytBtn, Qt::LeftButton);
        // The kill comes at 2 s and a full read needs at least 10.2 s, so ending within 6 s means
        // the rest of the transactions were given up.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6))
            << "the command went on past the port error";
        // An assertion that ends the test, because the next lines index the first box.
        ASSERT_EQ(boxes.Boxes.size(), 1);
        EXPECT_EQ(boxes.Boxes[0].Caption, Vcl::ApplicationTitle());
        EXPECT_EQ(boxes.Boxes[0].Flags, Vcl::MbOk | Vcl::MbIconError);
        EXPECT_TRUE(boxes.Boxes[0].Text.contains(QString::fromLocal8Bit(std::strerror(EIO))))
            << boxes.Boxes[0].Text.toStdString();

        StartSim();
        // Drops the error box, so that the comparison below sees the second read alone.
        boxes.Boxes.clear();
        QTest::mouseClick(form.OdczytBtn, Qt::LeftButton);
        const TBoxRecord readDone{"Odczytano konfiguracje regulatora", "OK",
                                  Vcl::MbOk | Vcl::MbIconInformation};
        EXPECT_EQ(boxes.Boxes, QList<TBoxRecord>{readDone});
        EXPECT_EQ(form.ActAdr->text(), "2");
        EXPECT_EQ(form.NewAdr->text(), "2");
    }
}

TEST_F(EndToEnd, AnExceptionReplyOnTheLineIsNamedInTheStatusBar) {
    StartSim({"--exception"});
    UseInThisProcess();
    GuiTest::TBoxRecorder boxes;
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (QLineEdit* edit : {form.KpEdit, form.TiEdit, form.TdEdit, form.TpEdit})
        edit->setText("1");
    QTest::mouseClick(form.SetBtn, Qt::LeftButton);
    const TBoxRecord writeFailed{"Blad zapisu konfiguracji regulatora", "OK",
                                 Vcl::MbOk | Vcl::MbIconError};
    EXPECT_EQ(boxes.Boxes, QList<TBoxRecord>{writeFailed});
    // The line names transaction 1 of 32, and the single box above shows that the user is told
    // once, not once per transaction.
    EXPECT_EQ(form.FailureLine(),
              QString::fromUtf8("Ustaw: nieudana transakcja 1/32: komórka EEPROM 0 (wskaźnik "
                                "komórki, rejestr 100): sterownik odrzucił żądanie: wyjątek 04, "
                                "awaria urządzenia, status -2"));
}

// hv5tool as a logout, a shutdown or kill finds it: idle on its window, it
// ends at once with exit status 0, and asks nothing (a closing question
// would wait for nobody, for ever).
TEST_F(EndToEnd, TheProgramEndsOnAStopSignalWithoutTheClosingQuestion) {
    StartSim();
    GuiTest::ExpectEveryStopSignalEndsItAtOnce({HV5TOOL_PROGRAM},
                                               {PortSetting(), "QT_QPA_PLATFORM=offscreen"});
}

// Without a display: one line that says so and exit status 2, not Qt's abort.
TEST_F(EndToEnd, WithoutADisplayTheProgramSaysSoInOneLine) {
    TChildProcess tool({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                        "QT_QPA_PLATFORM", HV5TOOL_PROGRAM});
    EXPECT_EQ(tool.Wait(), 2);
    EXPECT_EQ(tool.Errors().rfind("hv5tool: no display", 0), 0u) << tool.Errors();
    EXPECT_EQ(tool.Errors().find('\n'), tool.Errors().size() - 1) << tool.Errors();
}

// A stop signal during "Odczyt" on real time (34 transactions, 10 s and
// more): the program's run goes on until the command has read every cell,
// then ends without the closing question and without waiting on the
// command's box, which goes to standard error instead.
TEST_F(EndToEnd, AStopSignalDuringOdczytEndsTheProgramOnceTheCommandIsDone) {
    StartSim();
    UseInThisProcess();
    GuiTest::TBoxRecorder boxes;
    TMainForm* form = nullptr;
    QString kp;
    std::thread killer;
    int argc = 1;
    char name[] = "hv5tool";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int result = Vcl::RunApplication(argc, argv, [&] {
        form = new TMainForm();
        Vcl::EndOnStopSignals(form);
        QTimer::singleShot(0, form, [&] {
            // The signal comes to the process two seconds into the command.
            killer = std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                ::kill(::getpid(), SIGTERM);
            });
            form->OdczytBtn->click();
            kp = form->KpEdit->text();
        });
        return form;
    });
    const auto took = Clock::now() - start;
    killer.join();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, std::chrono::milliseconds(34 * 300)) << "ended before the command";
    EXPECT_LT(took, std::chrono::seconds(25));
    EXPECT_FALSE(kp.isEmpty()) << "Kp was not read whole";
    EXPECT_EQ(boxes.Boxes, QList<TBoxRecord>{}) << "a box waited for an answer";
    EXPECT_NE(said.find("OK: Odczytano konfiguracje regulatora"), std::string::npos) << said;
    EXPECT_EQ(said.find("Czy na pewno"), std::string::npos) << said;
    EXPECT_FALSE(Vcl::StopRequested());
}

} // namespace
