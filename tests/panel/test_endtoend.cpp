// SPDX-License-Identifier: GPL-3.0-or-later
// hv5panel's window on real time against the hv5sim program on a
// pseudo-terminal: a minute of logging every 5 s, a run through which
// hv5sim is stopped and started again on the same link, and exception
// replies named in the status bar.
#include "panel/comun.h"
#include "panel/mainform.h"
#include "tests/support/netpeers.h"
#include "tests/support/pty.h"
#include "tests/support/simprogram.h"
#include "tests/vcl/guitest.h"
#include "tests/vcl/programstop.h"
#include "vcl/application.h"
#include "vcl/stopsignals.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The window in this process with COM1 on hv5sim at 21.5 °C, in a scratch
// folder that is the working folder while a test runs: temp.log lands there.
class EndToEnd : public TSimProgramTest {
protected:
    EndToEnd() : TSimProgramTest(HV5SIM_PROGRAM) {}
    void SetUp() override {
        TSimProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        Previous = fs::current_path();
        fs::current_path(Dir);
        StartSim();
        UseInThisProcess();
    }
    void TearDown() override {
        Form.reset();
        if (!Previous.empty())
            fs::current_path(Previous);
        TSimProgramTest::TearDown();
    }
    void StartSim() { TSimProgramTest::StartSim({"--temp", "21.5"}); }

    // Opens the window, with no box on the way, and starts a run that logs
    // every 5 s.
    void StartRun() {
        Form = std::make_unique<TMForm>();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        ASSERT_TRUE(Boxes.Boxes.empty()) << Boxes.Boxes[0].Text.toStdString();
        Form->TimeCmb->setCurrentText("5");
        QTest::mouseClick(Form->StartBtn, Qt::LeftButton);
    }
    // Stops the run and closes the window (the closing question answered
    // Yes); the polling thread has gone with it.
    void StopRunAndClose() {
        QTest::mouseClick(Form->StopBtn, Qt::LeftButton);
        Form->close();
        EXPECT_EQ(Form->Thread, nullptr);
        Form.reset();
    }

    fs::path Previous;
    GuiTest::TBoxRecorder Boxes;
    std::unique_ptr<TMForm> Form;
};

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(start, bytes.size()) << "the file does not end in CR LF";
    return lines;
}

// Values, +INF while the controller was out of reach, values again: one per
// due reading every 5 s, under the one header.
void ExpectValuesThenInfThenValues(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(57, '-'));
    EXPECT_EQ(lines[2], "Temp [st C]\tCzas [s]");
    std::string shape;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::size_t tabs = lines[i].find("\t\t");
        ASSERT_NE(tabs, std::string::npos);
        const std::string value = lines[i].substr(0, tabs);
        ASSERT_TRUE(value == "21.5" || value == "+INF");
        const int seconds = std::stoi(lines[i].substr(tabs + 2));
        const int k = static_cast<int>(i - 3);
        EXPECT_GE(seconds, 5 * k);
        EXPECT_LE(seconds, 5 * k + 1) << "reading " << k << " off its due time";
        const char kind = value == "+INF" ? 'I' : 'V';
        if (shape.empty() || shape.back() != kind)
            shape += kind;
    }
    EXPECT_EQ(shape, "VIV");
    EXPECT_GE(lines.size() - 3, 7u);
}

TEST_F(EndToEnd, LogsAMinuteEveryFiveSecondsAgainstTheSimulator) {
    ASSERT_NO_FATAL_FAILURE(StartRun());
    QTest::qWait(60000);
    StopRunAndClose();
    EXPECT_EQ(Boxes.Boxes.size(), 1) << "only the closing question";
    const std::vector<std::string> lines = Lines(Dir / "temp.log");

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(57, '-'));
    EXPECT_EQ(lines[1].rfind("Rozpocz\xEAto log o godzinie: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Temp [st C]\tCzas [s]");
    const int records = static_cast<int>(lines.size()) - 3;
    EXPECT_GE(records, 10);
    EXPECT_LE(records, 13);
    int last = -1;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_EQ(lines[i].substr(0, 6), "21.5\t\t");
        const int seconds = std::stoi(lines[i].substr(6));
        if (last < 0) {
            EXPECT_LE(seconds, 1) << "the first reading comes at once";
        } else {
            EXPECT_GE(seconds - last, 5);
            EXPECT_LE(seconds - last, 6);
        }
        last = seconds;
    }
}

TEST_F(EndToEnd, ARunGoesOnThroughTheSimulatorStoppedAndStartedAgainOnTheSameLink) {
    ASSERT_NO_FATAL_FAILURE(StartRun());
    QTest::qWait(12000);
    // As the adapter pulled out: the pseudo-terminal and the link go.
    StopSim();
    QTest::qWait(12000);
    EXPECT_EQ(Form->TempEdit->text(), QString::fromUtf8("BŁĄD"));
    EXPECT_TRUE(Form->StatusBar->currentMessage().contains("COM1"));
    StartSim();
    QTest::qWait(14000);
    // In the locale's own decimal separator.
    EXPECT_EQ(Form->TempEdit->text().replace(',', '.'), "21.5");
    StopRunAndClose();
    const std::vector<std::string> lines = Lines(Dir / "temp.log");

    ASSERT_EQ(Boxes.Boxes.size(), 2) << "the outage's box and the closing question";
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains("COM1")) << Boxes.Boxes[0].Text.toStdString();
    ExpectValuesThenInfThenValues(lines);
}

// The same through ser2net on tcp:// (COM1 maps to it): the server stopped
// and started again while the run logs.
TEST_F(EndToEnd, ARunGoesOnThroughANetworkServerStoppedAndStartedAgain) {
    TSer2Net server(Dir, Sim->Device());
    const std::string port = "tcp://127.0.0.1:" + std::to_string(server.RawPort());
    UseInThisProcess(port);
    ASSERT_NO_FATAL_FAILURE(StartRun());
    QTest::qWait(12000);
    server.Stop();
    QTest::qWait(12000);
    EXPECT_EQ(Form->TempEdit->text(), QString::fromUtf8("BŁĄD"));
    server.Start();
    QTest::qWait(14000);
    EXPECT_EQ(Form->TempEdit->text().replace(',', '.'), "21.5");
    StopRunAndClose();
    ASSERT_EQ(Boxes.Boxes.size(), 2) << "the outage's box and the closing question";
    // The port as the user named it, and the connection's end as the reason:
    // ser2net closes it in order, which is no reset.
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains("COM1")) << Boxes.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains(QString::fromUtf8("serwer zamknął połączenie")))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_FALSE(Boxes.Boxes[0].Text.contains(QString("(kod %1)").arg(ECONNRESET)))
        << Boxes.Boxes[0].Text.toStdString();
    ExpectValuesThenInfThenValues(Lines(Dir / "temp.log"));
}

TEST_F(EndToEnd, AnExceptionReplyOnTheLineIsNamedInTheStatusBar) {
    TSimProgramTest::StartSim({"--exception"});
    Form = std::make_unique<TMForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QTest::mouseClick(Form->OdczytBtn, Qt::LeftButton);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Text, "Nie Odczytano Konfiguracji Regulatora");
    const QString line =
        QString::fromUtf8("Odczytaj: nieudana transakcja 1/3: rejestr 1 (temperatura zadana): "
                          "sterownik odrzucił żądanie: wyjątek 04, awaria urządzenia, status -2");
    EXPECT_EQ(Form->FailureLine(), line);
    EXPECT_EQ(Form->StatusBar->currentMessage(), line);
}

// Port on a COM name mapped to a host that never answers: the status bar
// says which host is being tried, and the window is held up for the connect
// time-out and no longer.
TEST_F(EndToEnd, PortOnAHostThatNeverAnswersSaysWhichAndGivesUpInThreeSeconds) {
    TFullListener host;
    const std::string target = "tcp://127.0.0.1:" + std::to_string(host.Port());
    TScopedEnv com2("HV5_COM2", target.c_str());
    Form = std::make_unique<TMForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QStringList lines;
    QObject::connect(Form->StatusBar, &QStatusBar::messageChanged,
                     [&](const QString& line) { lines.append(line); });
    Form->ComPortCmb->setCurrentIndex(Form->ComPortCmb->findText("COM2"));
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(Form->ActBtn, Qt::LeftButton);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LE(took, std::chrono::milliseconds(3500));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QString::fromUtf8("Łączenie z COM2 (%1, najwyżej 3 s)…")
                                 .arg(QString::fromStdString(target)));
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_TRUE(Boxes.Boxes[0].Text.startsWith("Blad inicjalizacji portu COM"))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_FALSE(Form->Thread->ModBus.IsOpen());
}

// hv5panel as a logout, a shutdown or kill finds it: idle on its window, it
// ends at once with exit status 0, and asks nothing.
TEST_F(EndToEnd, TheProgramEndsOnAStopSignalWithoutTheClosingQuestion) {
    GuiTest::ExpectEveryStopSignalEndsItAtOnce(
        {HV5PANEL_PROGRAM, "--log", (Dir / "idle.log").string()},
        {PortSetting(), "QT_QPA_PLATFORM=offscreen"});
}

// Without a display: one line that says so and exit status 2, not Qt's abort.
TEST_F(EndToEnd, WithoutADisplayTheProgramSaysSoInOneLine) {
    TChildProcess panel({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                         "QT_QPA_PLATFORM", HV5PANEL_PROGRAM, "--log",
                         (Dir / "never.log").string()});
    EXPECT_EQ(panel.Wait(), 2);
    EXPECT_EQ(panel.Errors().rfind("hv5panel: no display", 0), 0u) << panel.Errors();
    EXPECT_EQ(panel.Errors().find('\n'), panel.Errors().size() - 1) << panel.Errors();
    EXPECT_FALSE(fs::exists(Dir / "never.log"));
}

// A stop signal while a reading is under way (its transaction takes 300 ms
// and more; the signal comes as hv5sim has its request): the program's run
// ends only once that reading is in temp.log,
// whole, and the log is closed; no box waits for an answer.
TEST_F(EndToEnd, AStopSignalWhileLoggingEndsOnceTheRecordUnderWayIsWritten) {
    TSimProgramTest::StartSim({"--temp", "21.5", "--trace"});
    GuiTest::TBoxRecorder boxes;
    std::thread killer;
    int requests = 0;
    int argc = 1;
    char name[] = "hv5panel";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    const int result = Vcl::RunApplication(argc, argv, [&] {
        auto* form = new TMForm();
        Vcl::EndOnStopSignals(form);
        form->TimeCmb->setCurrentText("5");
        QTimer::singleShot(0, form, [&, form] {
            // The signal comes as hv5sim takes the second reading's request.
            killer = std::thread([&] {
                while (requests < 2) {
                    const std::string line = Sim->Process().ReadLine(std::chrono::seconds(15));
                    if (line.empty())
                        break;
                    if (line.find(" in ") != std::string::npos)
                        ++requests;
                }
                ::kill(::getpid(), SIGTERM);
            });
            form->StartBtn->click();
        });
        return form;
    });
    killer.join();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(requests, 2) << said;
    EXPECT_EQ(boxes.Boxes, QList<Vcl::TBoxRecord>{}) << "a box waited for an answer";
    EXPECT_EQ(said.find("Czy na pewno"), std::string::npos) << said;
    // Lines checks that the file ends with its last record's CR LF.
    const std::vector<std::string> lines = Lines(Dir / "temp.log");
    ASSERT_EQ(lines.size(), 3u + 2u) << "the reading under way was not logged";
    EXPECT_EQ(lines[3].substr(0, 6), "21.5\t\t");
    EXPECT_EQ(lines[4].substr(0, 6), "21.5\t\t");
    // Closed: no descriptor of this process leads to it any more.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        EXPECT_NE(target.filename(), "temp.log") << target;
    }
}

} // namespace
