// SPDX-License-Identifier: GPL-3.0-or-later
// The audit log's file on Windows: appends through an append-only handle,
// a remnant ended before the next line, a folder made, and the user, the
// documents folder and the local time's offset as the system gives them.
#include "audit/audit.h"
#include "platform/sharedappend.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Scratch(const char* name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "hv5-sharedappend-" + std::to_string(GetCurrentProcessId()) +
           "\\" + name;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SharedAppendWin32, AppendsWholeLinesAndEndsARemnantFirst) {
    const std::string folder = Scratch("deep\\HV5");
    std::string error;
    ASSERT_TRUE(Platform::MakeFolders(folder, error)) << error;
    const std::string path = folder + "\\audit.log";
    ASSERT_TRUE(Platform::AppendShared(path, "one\n", 4, '\n', error)) << error;
    ASSERT_TRUE(Platform::AppendShared(path, "two\n", 4, '\n', error)) << error;
    { std::ofstream(path, std::ios::binary | std::ios::app) << "remn"; }
    ASSERT_TRUE(Platform::AppendShared(path, "three\n", 6, '\n', error)) << error;
    EXPECT_EQ(ReadBytes(path), "one\ntwo\nremn\nthree\n");
    // A folder in the file's place: refused with the system's words.
    EXPECT_FALSE(Platform::AppendShared(folder, "x\n", 2, '\n', error));
    EXPECT_FALSE(error.empty());
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(""), ignored);
}

TEST(SharedAppendWin32, NamesTheUserTheDocumentsAndTheOffset) {
    EXPECT_FALSE(Platform::UserName().empty());
    EXPECT_FALSE(Platform::DocumentsFolder().empty());
    const std::time_t now = std::time(nullptr);
    const int offset = Platform::UtcOffsetMinutes(now);
    EXPECT_GE(offset, -14 * 60);
    EXPECT_LE(offset, 14 * 60);
    // The line's time carries the same offset.
    const std::string line = Audit::FormatLine(std::chrono::system_clock::from_time_t(now),
                                               "hv5ctl", "u", "COM1", 2, Audit::RestartWrite());
    Audit::TLine parsed;
    ASSERT_TRUE(Audit::ParseLine(line, parsed)) << line;
    const int shown =
        (parsed.Time[19] == '-' ? -1 : 1) *
        (std::stoi(parsed.Time.substr(20, 2)) * 60 + std::stoi(parsed.Time.substr(23, 2)));
    EXPECT_EQ(shown, offset) << parsed.Time;
}

} // namespace
