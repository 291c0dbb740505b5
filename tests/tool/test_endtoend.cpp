// hv5tool's window on real time against the simulated controller on a
// pseudo-terminal: one full "Odczyt" (34 transactions of at least 300 ms
// each), during which the window keeps painting and drops the user's clicks;
// and hv5sim killed under "Odczyt" and started again, after which the next
// "Odczyt" works without a restart of the program.
#include "application.h"
#include "guitest.h"
#include "main.h"
#include "server.h"
#include "sleep.h"
#include "sysutils.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using Vcl::TBoxRecord;

// hv5sim in a child process, linked as the given path.
class TSimProcess {
public:
    explicit TSimProcess(const fs::path& link) {
        int out[2];
        if (pipe(out) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(HV5SIM_PATH, "hv5sim", "--link", link.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Its first line is the device path: it is ready then.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            Device += c;
        close(out[0]);
    }
    ~TSimProcess() { Stop(SIGTERM); }
    // SIGKILL: gone at once, its link left behind.
    void Stop(int signal) {
        if (Pid > 0) {
            kill(Pid, signal);
            waitpid(Pid, nullptr, 0);
            Pid = -1;
        }
    }
    pid_t Pid = -1;
    std::string Device;
};

TEST(EndToEnd, OdczytOnRealTimeKeepsTheWindowAliveAndTakesNoInput) {
    Sim::THv5Controller controller;
    const std::uint8_t cells[16] = {0x3F, 0xC0, 0x00, 0x00, 0x3D, 0xCC, 0xCC, 0xCD,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x20, 0x00, 0x00};
    for (std::uint8_t cell = 0; cell < 16; ++cell)
        controller.SetCell(cell, cells[cell]);
    Sim::TSimServer server(controller);
    server.Start();
    qputenv("HV5_COM1", QByteArray::fromStdString(server.SlavePath()));
    Platform::SetSleep(nullptr);

    GuiTest::TBoxRecorder boxes;
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    struct TPaintCounter : QObject {
        int Paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            Paints += event->type() == QEvent::Paint;
            return false;
        }
    } painted;
    form.KpEdit->installEventFilter(&painted);
    int ticks = 0;
    QTimer ticker;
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
    EXPECT_EQ(form.TiEdit->text(), QString("0") + point + "100000001490116");
    EXPECT_EQ(form.TdEdit->text(), "NAN");
    EXPECT_EQ(form.TpEdit->text(), "10");
    EXPECT_EQ(form.ActAdr->text(), "2");
    EXPECT_GE(ticks, 150) << "the timers stopped while the command ran";
    EXPECT_GE(painted.Paints, 100) << "the window stopped painting while the command ran";

    server.Stop();
    qunsetenv("HV5_COM1");
}

TEST(EndToEnd, Hv5simKilledDuringOdczytAndStartedAgainOnTheSamePath) {
    char pattern[] = "/tmp/hv5-tool-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path link = dir / "COM1";
    auto sim = std::make_unique<TSimProcess>(link);
    ASSERT_FALSE(sim->Device.empty()) << "hv5sim did not start";
    ASSERT_EQ(fs::read_symlink(link), sim->Device) << "COM1 is not hv5sim's pseudo-terminal";
    qputenv("HV5_COM1", QByteArray::fromStdString(link.string()));
    Platform::SetSleep(nullptr);
    {
        GuiTest::TBoxRecorder boxes;
        TMainForm form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

        // Killed a few transactions into the command.
        QTimer::singleShot(2000, [&] { sim->Stop(SIGKILL); });
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        QTest::mouseClick(form.OdczytBtn, Qt::LeftButton);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6))
            << "the command went on past the port error";
        ASSERT_EQ(boxes.Boxes.size(), 1);
        EXPECT_EQ(boxes.Boxes[0].Caption, Vcl::ApplicationTitle());
        EXPECT_EQ(boxes.Boxes[0].Flags, Vcl::MbOk | Vcl::MbIconError);
        EXPECT_TRUE(boxes.Boxes[0].Text.contains(QString::fromLocal8Bit(std::strerror(EIO))))
            << boxes.Boxes[0].Text.toStdString();

        sim = std::make_unique<TSimProcess>(link);
        ASSERT_FALSE(sim->Device.empty()) << "hv5sim did not start again";
        ASSERT_EQ(fs::read_symlink(link), sim->Device);
        boxes.Boxes.clear();
        QTest::mouseClick(form.OdczytBtn, Qt::LeftButton);
        const TBoxRecord readDone{"Odczytano konfiguracje regulatora", "OK",
                                  Vcl::MbOk | Vcl::MbIconInformation};
        EXPECT_EQ(boxes.Boxes, QList<TBoxRecord>{readDone});
        EXPECT_EQ(form.ActAdr->text(), "2");
        EXPECT_EQ(form.NewAdr->text(), "2");
    }
    sim.reset();
    qunsetenv("HV5_COM1");
    fs::remove_all(dir);
}

} // namespace
