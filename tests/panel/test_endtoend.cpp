// hv5panel's window on real time against the hv5sim program on a
// pseudo-terminal: a minute of logging every 5 s, and a run through which
// hv5sim is stopped and started again on the same link.
#include "guitest.h"
#include "mainform.h"
#include "sleep.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// hv5sim in a child process, linked as DIR/COM1.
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
            execl(HV5SIM_PATH, "hv5sim", "--link", link.c_str(), "--temp", "21.5",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Its first line is the device path: it is ready then.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            Device += c;
        close(out[0]);
    }
    ~TSimProcess() { Stop(); }
    // As the adapter pulled out: the pseudo-terminal and the link go.
    void Stop() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
            Pid = -1;
        }
    }
    pid_t Pid = -1;
    std::string Device;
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

TEST(EndToEnd, LogsAMinuteEveryFiveSecondsAgainstTheSimulator) {
    char pattern[] = "/tmp/hv5-panel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    {
        TSimProcess sim(dir / "COM1");
        ASSERT_FALSE(sim.Device.empty()) << "hv5sim did not start";
        setenv("HV5_COM1", (dir / "COM1").c_str(), 1);
        Platform::SetSleep(nullptr);

        GuiTest::TBoxRecorder boxes;
        auto form = std::make_unique<TMForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text.toStdString();
        form->TimeCmb->setCurrentText("5");
        QTest::mouseClick(form->StartBtn, Qt::LeftButton);
        QTest::qWait(60000);
        QTest::mouseClick(form->StopBtn, Qt::LeftButton);
        form->close();
        EXPECT_EQ(form->Thread, nullptr);
        form.reset();
        EXPECT_EQ(boxes.Boxes.size(), 1) << "only the closing question";
        unsetenv("HV5_COM1");
    }
    const std::vector<std::string> lines = Lines(dir / "temp.log");
    fs::current_path(previous);
    fs::remove_all(dir);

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

TEST(EndToEnd, ARunGoesOnThroughTheSimulatorStoppedAndStartedAgainOnTheSameLink) {
    char pattern[] = "/tmp/hv5-panel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    GuiTest::TBoxRecorder boxes;
    {
        auto sim = std::make_unique<TSimProcess>(dir / "COM1");
        ASSERT_FALSE(sim->Device.empty()) << "hv5sim did not start";
        setenv("HV5_COM1", (dir / "COM1").c_str(), 1);
        Platform::SetSleep(nullptr);

        auto form = std::make_unique<TMForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text.toStdString();
        form->TimeCmb->setCurrentText("5");
        QTest::mouseClick(form->StartBtn, Qt::LeftButton);
        QTest::qWait(12000);
        sim->Stop();
        QTest::qWait(12000);
        EXPECT_EQ(form->TempEdit->text(), QString::fromUtf8("BŁĄD"));
        EXPECT_TRUE(form->StatusBar->currentMessage().contains("COM1"));
        sim = std::make_unique<TSimProcess>(dir / "COM1");
        ASSERT_FALSE(sim->Device.empty()) << "hv5sim did not start again";
        QTest::qWait(14000);
        // In the locale's own decimal separator.
        EXPECT_EQ(form->TempEdit->text().replace(',', '.'), "21.5");
        QTest::mouseClick(form->StopBtn, Qt::LeftButton);
        form->close();
        EXPECT_EQ(form->Thread, nullptr);
        form.reset();
        unsetenv("HV5_COM1");
    }
    const std::vector<std::string> lines = Lines(dir / "temp.log");
    fs::current_path(previous);
    fs::remove_all(dir);

    ASSERT_EQ(boxes.Boxes.size(), 2) << "the outage's box and the closing question";
    EXPECT_TRUE(boxes.Boxes[0].Text.contains("COM1")) << boxes.Boxes[0].Text.toStdString();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(57, '-'));
    EXPECT_EQ(lines[2], "Temp [st C]\tCzas [s]");
    // Values, +INF while hv5sim was gone, values again: one per due
    // reading, under the one header.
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

} // namespace
