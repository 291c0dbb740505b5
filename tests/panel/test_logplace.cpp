// SPDX-License-Identifier: GPL-3.0-or-later
// Where hv5panel keeps temp.log: the working directory, the file of --log,
// or the documents folder's HV5/ for the menu entry; and the window saying
// where it is.
#include "tests/panel/paneltest.h"
#include "vcl/application.h"

#include <QStatusBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A documents folder of the test's own, named in user-dirs.dirs as the
// desktop's xdg-user-dirs names it.
class LogPlace : public PanelTest::TPanelFixture {
protected:
    void SetUp() override {
        TPanelFixture::SetUp();
        fs::create_directories(Dir / "config");
        std::ofstream(Dir / "config/user-dirs.dirs")
            << "XDG_DOCUMENTS_DIR=\"" << (Dir / "Dokumenty").string() << "\"\n";
        fs::create_directories(Dir / "Dokumenty");
        OldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (Dir / "config").string().c_str());
    }
    void TearDown() override {
        if (OldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", OldConfig);
        TPanelFixture::TearDown();
    }

    QByteArray OldConfig;
};

TEST_F(LogPlace, TheCommandLineChoosesTheLogsFile) {
    struct TCase {
        const char* Log;
        bool Documents;
        fs::path Expected; // relative to Dir
    };
    const TCase cases[] = {
        {"", false, "temp.log"},
        {"bench/day 1.log", false, "bench/day 1.log"},
        {"", true, "Dokumenty/HV5/temp.log"},
    };
    fs::create_directories(Dir / "bench");
    for (const TCase& c : cases) {
        Vcl::TCommandLine options;
        options.Log = c.Log;
        options.Documents = c.Documents;
        const fs::path path = PanelLogPath(options);
        EXPECT_EQ(fs::absolute(path), Dir / c.Expected) << c.Log << c.Documents;
        EXPECT_TRUE(fs::is_directory(fs::absolute(path).parent_path()));
    }
    // A command-line start keeps the working directory; the folder of the
    // menu entry is made only when it is asked for.
    EXPECT_TRUE(fs::exists(Dir / "Dokumenty/HV5"));
}

TEST_F(LogPlace, ADocumentsFolderThatCannotBeMadeSaysWhich) {
    std::ofstream(Dir / "Dokumenty/HV5") << "a file in the way";
    Vcl::TCommandLine options;
    options.Documents = true;
    try {
        PanelLogPath(options);
        FAIL() << "no error";
    } catch (const ELogError& error) {
        EXPECT_NE(std::string(error.what()).find((Dir / "Dokumenty/HV5").string()),
                  std::string::npos)
            << error.what();
    }
}

TEST_F(LogPlace, TheLogOpensAtStartAndTheIdleLineNamesItsFullPath) {
    Vcl::TCommandLine options;
    options.Documents = true;
    const std::string path = PanelLogPath(options);
    Form = std::make_unique<TMForm>(nullptr, "COM2", path);
    Form->DeviceRoot = (Dir / "devices").string();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    EXPECT_TRUE(fs::exists(Dir / "Dokumenty/HV5/temp.log")) << "not opened at start";
    EXPECT_FALSE(fs::exists(Dir / "temp.log"));
    QTest::mouseMove(Form->Label1); // a control without a hint
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->StatusBar->currentMessage(),
              QString::fromUtf8("Dziennik: ") +
                  QString::fromStdString((Dir / "Dokumenty/HV5/temp.log").string()));
}

TEST_F(LogPlace, ALogThatCannotBeOpenedNamesItsFullPath) {
    try {
        TMForm form(nullptr, "COM2", "missing/temp.log");
        FAIL() << "no error";
    } catch (const ELogError& error) {
        EXPECT_NE(std::string(error.what()).find((Dir / "missing/temp.log").string()),
                  std::string::npos)
            << error.what();
    }
}

// The log that another writer has (hv5ctl watch, or a second hv5panel: the
// same TLog) goes the way of a log that cannot be opened: the box names the
// file and the other writer, no window opens, and the file keeps its bytes.
TEST_F(LogPlace, ALogThatAnotherWriterHasIsRefusedInTheBoxAndKeepsItsBytes) {
    const std::string path = (Dir / "temp.log").string();
    TLog watch(path);
    watch.Begin();
    ASSERT_TRUE(watch.Append(20.5f));
    const std::string before = LogBytes();
    int argc = 1;
    char name[] = "hv5panel";
    char* argv[] = {name, nullptr};
    bool made = false;
    EXPECT_EQ(Vcl::RunApplication(argc, argv,
                                  [&] {
                                      auto* form = new TMForm(nullptr, "COM1", path);
                                      made = true;
                                      return form;
                                  }),
              0);
    EXPECT_FALSE(made);
    ASSERT_EQ(Boxes.Boxes.size(), 1);
    EXPECT_EQ(Boxes.Boxes[0].Flags, 0x10u);
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains(QString::fromStdString(watch.FullName())))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Boxes.Boxes[0].Text.contains(
        QString::fromUtf8("jest już zapisywany przez inny program (hv5panel albo hv5ctl watch)")))
        << Boxes.Boxes[0].Text.toStdString();
    EXPECT_EQ(LogBytes(), before);
    EXPECT_TRUE(watch.Append(20.6f)) << "the other writer goes on";
}

TEST_F(LogPlace, ASecondWindowOnTheSameLogIsRefused) {
    OpenForm("COM1");
    EXPECT_THROW(TMForm(nullptr, "COM1", "temp.log"), ELogHeld);
    Form.reset();
    EXPECT_NO_THROW(TMForm(nullptr, "COM1", "temp.log"))
        << "the log is free once the window has gone";
}

} // namespace
