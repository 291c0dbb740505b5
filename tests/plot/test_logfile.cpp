// SPDX-License-Identifier: GPL-3.0-or-later
// Following temp.log while a logging program appends to it: only the new
// bytes are read, a record is taken once whole, and a file that shrank or
// was replaced is read again.
#include "plot/logfile.h"
#include "tests/plot/plottest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

using namespace PlotTest;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Path = Dir.filePath(QStringLiteral("temp.log"));
    }
    QTemporaryDir Dir;
    QString Path;
};

TEST_F(LogFileTest, ReadsOnlyTheAppendedBytesAndWaitsForALineEnd) {
    WriteFile(Path, LogRun("14:03:21", "22.12.2026", 3, 5));
    Plot::TLogFile log(Path, Plot::TDateOrder::DayFirst);
    ASSERT_TRUE(log.Load());
    ASSERT_EQ(log.Parser().Readings(), 3u);
    const qint64 offset = log.Offset();
    EXPECT_FALSE(log.Poll()); // nothing new

    const std::string appended = Record("22.5", 15) + "22.";
    AppendFile(Path, appended);
    EXPECT_TRUE(log.Poll());
    EXPECT_EQ(log.Parser().Readings(), 4u);
    EXPECT_EQ(log.Offset(), offset + static_cast<qint64>(appended.size()));
    AppendFile(Path, "7\t\t20\r\n");
    EXPECT_TRUE(log.Poll());
    ASSERT_EQ(log.Parser().Readings(), 5u);
    EXPECT_FLOAT_EQ(log.Runs()[0].TemperatureAt(4), 22.7f);
    EXPECT_EQ(log.Parser().Skipped(), 0u);

    // A new run in the same file.
    AppendFile(Path, LogRun("15:00:00", "22.12.2026", 2, 5));
    EXPECT_TRUE(log.Poll());
    EXPECT_EQ(log.Runs().size(), 2u);
}

TEST_F(LogFileTest, FollowsWithoutBeingAsked) {
    WriteFile(Path, LogRun("14:03:21", "22.12.2026", 3, 5));
    Plot::TLogFile log(Path, Plot::TDateOrder::DayFirst);
    ASSERT_TRUE(log.Load());
    log.Follow();
    QSignalSpy changed(&log, &Plot::TLogFile::Changed);
    AppendFile(Path, Record("+INF", 15));
    ASSERT_TRUE(changed.wait(3 * Plot::TLogFile::PollMs));
    EXPECT_EQ(changed.first().first().toBool(), false);
    EXPECT_EQ(log.Runs()[0].Failed, 1u);
}

TEST_F(LogFileTest, TruncatedReplacedAndRemovedFiles) {
    WriteFile(Path, LogRun("14:03:21", "22.12.2026", 50, 5));
    Plot::TLogFile log(Path, Plot::TDateOrder::DayFirst);
    ASSERT_TRUE(log.Load());
    QSignalSpy changed(&log, &Plot::TLogFile::Changed);

    // Cut back and written anew, shorter.
    WriteFile(Path, LogRun("09:00:00", "23.12.2026", 2, 5));
    EXPECT_TRUE(log.Poll());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.takeFirst().first().toBool());
    ASSERT_EQ(log.Runs().size(), 1u);
    EXPECT_EQ(log.Runs()[0].Time, QTime(9, 0, 0));
    EXPECT_EQ(log.Parser().Readings(), 2u);

    // Rotated: renamed away, a new and longer file in its place.
    ASSERT_TRUE(QFile::rename(Path, Dir.filePath(QStringLiteral("temp.log.1"))));
    EXPECT_FALSE(log.Poll());
    EXPECT_FALSE(log.Exists());
    EXPECT_EQ(log.Parser().Readings(), 2u); // kept while there is no file
    WriteFile(Path, LogRun("10:00:00", "24.12.2026", 80, 5));
    EXPECT_TRUE(log.Poll());
    EXPECT_TRUE(changed.takeFirst().first().toBool());
    ASSERT_EQ(log.Runs().size(), 1u);
    EXPECT_EQ(log.Runs()[0].Date, QDate(2026, 12, 24));
    EXPECT_EQ(log.Parser().Readings(), 80u);

    // Same length, other first bytes.
    std::string other = LogRun("11:00:00", "24.12.2026", 80, 5);
    QFile file(Path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 size = file.size();
    file.close();
    other.resize(static_cast<std::size_t>(size), '\n');
    WriteFile(Path, other);
    // Written within the same tick of the file system's clock the time
    // would not tell; a minute later it does.
    QFile touched(Path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                    QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_TRUE(log.Poll());
    EXPECT_EQ(log.Runs()[0].Time, QTime(11, 0, 0));
}

TEST_F(LogFileTest, MissingFileIsReadOnceItAppears) {
    Plot::TLogFile log(Path, Plot::TDateOrder::DayFirst);
    EXPECT_FALSE(log.Load());
    EXPECT_FALSE(log.Exists());
    EXPECT_FALSE(log.ErrorText().isEmpty());
    log.Follow();
    QSignalSpy changed(&log, &Plot::TLogFile::Changed);
    WriteFile(Path, LogRun("14:03:21", "22.12.2026", 4, 5));
    ASSERT_TRUE(changed.wait(3 * Plot::TLogFile::PollMs));
    EXPECT_EQ(log.Parser().Readings(), 4u);
}

// A held load counts as loading (and held) at once; it reads when told to, when its
// hold runs out, or not at all when the object goes first (without waiting
// out the hold).
TEST_F(LogFileTest, AHeldBackgroundLoadStartsWhenToldOrWhenItsHoldRunsOut) {
    using std::chrono::milliseconds;
    WriteFile(Path, LogRun("14:00:00", "22.12.2026", 100, 5));
    const struct {
        const char* Name;
        milliseconds Hold;
        bool Tell;
        bool Destroy;
        qint64 AtLeastMs; // before the result is taken
    } cases[] = {
        {"told to start", milliseconds(60000), true, false, 0},
        {"hold runs out", milliseconds(300), false, false, 300},
        {"destroyed while held", milliseconds(60000), false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QElapsedTimer clock;
        clock.start();
        auto file = std::make_unique<Plot::TLogFile>(Path, Plot::TDateOrder::DayFirst);
        QSignalSpy loaded(file.get(), &Plot::TLogFile::Loaded);
        file->LoadInBackground(c.Hold);
        EXPECT_TRUE(file->Loading());
        EXPECT_TRUE(file->Held());
        if (c.Destroy) {
            file.reset();
            EXPECT_LT(clock.elapsed(), 10000);
            continue;
        }
        if (c.Tell)
            file->StartReading();
        ASSERT_TRUE(loaded.wait(10000));
        EXPECT_TRUE(loaded[0][0].toBool());
        EXPECT_EQ(file->Parser().Readings(), 100u);
        EXPECT_GE(clock.elapsed(), c.AtLeastMs);
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_FALSE(file->Held());
    }
}
