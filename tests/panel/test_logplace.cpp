// SPDX-License-Identifier: GPL-3.0-or-later
// Where hv5panel keeps temp.log: the working directory, the file of --log,
// or the documents folder's HV5/ for the menu entry; and the window saying
// where it is.
#include "tests/panel/paneltest.h"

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

} // namespace
