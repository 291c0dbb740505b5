// SPDX-License-Identifier: GPL-3.0-or-later
// temp.log has one writer: a second hv5panel or hv5ctl watch on the same
// file is refused before it writes a byte, and the first goes on as if
// nothing happened. Built for Windows too, where the lock is LockFileEx.
#include "templog/loger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LogLock : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Dir = fs::temp_directory_path() / (std::string("hv5loglock-") + info->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Path = (Dir / "temp.log").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }
    // The ELogHeld of a second writer of Path, if it was refused so.
    std::optional<ELogHeld> SecondWriter() {
        try {
            TLog second(Path);
        } catch (const ELogHeld& held) {
            return held;
        }
        return std::nullopt;
    }

    fs::path Dir;
    std::string Path;
};

TEST_F(LogLock, ASecondWriterIsRefusedAndTheFirstsFileStaysAsItWas) {
    TLog first(Path);
    first.Begin();
    ASSERT_TRUE(first.Append(20.5f));
    const std::string before = ReadBytes(Path);

    const std::optional<ELogHeld> held = SecondWriter();
    ASSERT_TRUE(held) << "the second writer was let in";
    EXPECT_EQ(held->Path, first.FullName());
    EXPECT_NE(std::string(held->what()).find(first.FullName()), std::string::npos) << held->what();
    EXPECT_NE(std::string(held->what()).find("jest już zapisywany przez inny program"),
              std::string::npos)
        << held->what();
    EXPECT_EQ(ReadBytes(Path), before);

    // A refusal takes nothing from the first: it writes on, and a third is
    // refused as the second was.
    ASSERT_TRUE(first.Append(21.0f));
    EXPECT_EQ(ReadBytes(Path).substr(0, before.size()), before);
    EXPECT_GT(ReadBytes(Path).size(), before.size());
    EXPECT_TRUE(SecondWriter());
}

TEST_F(LogLock, TheFileIsFreeAgainOnceItsWriterHasClosedIt) {
    {
        TLog first(Path);
        first.Begin();
        ASSERT_TRUE(first.Append(20.5f));
    }
    EXPECT_FALSE(SecondWriter()) << "the closed log still holds the file";
    TLog next(Path);
    next.Begin();
    EXPECT_TRUE(next.Append(22.0f));
}

// hv5plot follows temp.log while hv5panel writes it: the lock is between
// writers only, also on Windows, where a locked range is closed to readers.
TEST_F(LogLock, AReaderReadsTheWholeFileWhileItsWriterHoldsIt) {
    TLog writer(Path);
    writer.Begin();
    ASSERT_TRUE(writer.Append(20.5f));
    ASSERT_TRUE(writer.Append(20.6f));
    const std::string bytes = ReadBytes(Path);
    EXPECT_NE(bytes.find("20.5\t\t"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("20.6\t\t"), std::string::npos) << bytes;
    EXPECT_EQ(static_cast<std::uintmax_t>(bytes.size()), fs::file_size(Path));
}

#ifndef _WIN32
// Another process: another hv5panel or watch on the same machine.
TEST_F(LogLock, AWriterInAnotherProcessIsRefused) {
    TLog first(Path);
    first.Begin();
    ASSERT_TRUE(first.Append(20.5f));
    const std::string before = ReadBytes(Path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            TLog second(Path);
            second.Begin();
            second.Append(99.0f);
            ::_exit(1);
        } catch (const ELogHeld&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(ReadBytes(Path), before);
}

// The log follows its name when the file is renamed (a rotation): a file
// that another writer has meanwhile made under the name is that writer's,
// and the log writes nothing into it until it is free.
TEST_F(LogLock, AFileStartedAnewUnderItsNameIsLeftToTheWriterThatHasIt) {
    TLog first(Path);
    first.Begin();
    ASSERT_TRUE(first.Append(20.5f));
    fs::rename(Path, Dir / "old.log");
    std::optional<TLog> other(std::in_place, Path);
    other->Begin();
    ASSERT_TRUE(other->Append(30.0f));
    const std::string others = ReadBytes(Path);

    EXPECT_FALSE(first.Append(20.6f));
    EXPECT_EQ(first.LastError(), EWOULDBLOCK);
    EXPECT_NE(first.ErrorText().find("jest już zapisywany przez inny program"), std::string::npos)
        << first.ErrorText();
    EXPECT_NE(first.ErrorText().find(first.FullName()), std::string::npos) << first.ErrorText();
    EXPECT_EQ(ReadBytes(Path), others);
    EXPECT_FALSE(first.TakeStartedAnew());

    // Free again: the log starts the file anew after the other's records.
    other.reset();
    ASSERT_TRUE(first.Append(20.7f));
    EXPECT_TRUE(first.TakeStartedAnew());
    const std::string now = ReadBytes(Path);
    EXPECT_EQ(now.substr(0, others.size()), others);
    EXPECT_NE(now.find("20.7\t\t", others.size()), std::string::npos) << now;
}
#endif

} // namespace
