// SPDX-License-Identifier: GPL-3.0-or-later
// The stamp of an open file that a follower of temp.log reads: the same
// file as it grows, another one once the name leads elsewhere, and the time
// it was last written, on each system's own calls.
#include "platform/filestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileStamp : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder = fs::temp_directory_path() /
                 ("hv5-filestamp-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                  "-" + test->name());
        fs::create_directories(Folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    std::string Path(const char* name) const { return (Folder / name).string(); }

    static void Write(const std::string& path, const char* mode, const std::string& bytes) {
        std::FILE* file = std::fopen(path.c_str(), mode);
        ASSERT_NE(file, nullptr) << path;
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }

    static Platform::TFileStamp Stamp(const std::string& path) {
        Platform::TFileStamp stamp;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr) << path;
        if (file == nullptr)
            return stamp;
        EXPECT_TRUE(Platform::StampOf(file, stamp));
        std::fclose(file);
        return stamp;
    }

    fs::path Folder;
};

TEST_F(FileStamp, AFileThatGrowsStaysTheSameFile) {
    const std::string log = Path("temp.log");
    Write(log, "wb", "23.5\t\t0\r\n");
    const Platform::TFileStamp before = Stamp(log);
    Write(log, "ab", "23.6\t\t1\r\n");
    const Platform::TFileStamp after = Stamp(log);
    EXPECT_EQ(before.Size, 9u);
    EXPECT_EQ(after.Size, 18u);
    EXPECT_EQ(after.Volume, before.Volume);
    EXPECT_EQ(after.Index, before.Index);
}

TEST_F(FileStamp, ANameThatLeadsToAnotherFileIsSeen) {
    const std::string log = Path("temp.log");
    const std::string fresh = Path("fresh.log");
    Write(log, "wb", "23.5\t\t0\r\n23.6\t\t1\r\n");
    const Platform::TFileStamp old = Stamp(log);
    // A new file, written while the old one still has the name, renamed
    // over it: as a writer that replaces its file whole would.
    Write(fresh, "wb", "24.0\t\t0\r\n24.1\t\t1\r\n");
    fs::rename(fresh, log);
    const Platform::TFileStamp now = Stamp(log);
    EXPECT_EQ(now.Size, old.Size);
    EXPECT_TRUE(now.Volume != old.Volume || now.Index != old.Index)
        << "the same volume " << now.Volume << " and index " << now.Index;
}

TEST_F(FileStamp, GivesTheTimeOfTheLastWrite) {
    using namespace std::chrono;
    const std::string log = Path("temp.log");
    const auto before = floor<seconds>(system_clock::now()) - seconds(1);
    Write(log, "wb", "23.5\t\t0\r\n");
    const auto after = system_clock::now();
    const std::int64_t written = Stamp(log).ModifiedMs;
    EXPECT_GE(written, duration_cast<milliseconds>(before.time_since_epoch()).count());
    EXPECT_LE(written, duration_cast<milliseconds>(after.time_since_epoch()).count() + 1000);
    // An hour ago, on a whole second (MinGW's C library sets no finer time).
    const auto then = floor<seconds>(after - hours(1));
    fs::last_write_time(log, file_clock::from_sys(then));
    EXPECT_EQ(Stamp(log).ModifiedMs, duration_cast<milliseconds>(then.time_since_epoch()).count());
}

} // namespace
