// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audit lines of a file, for the tests of the programs that write them;
// a line that does not parse fails the test.
#include "audit/audit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace AuditTest {

inline std::vector<Audit::TLine> AuditLines(const std::string& path) {
    std::vector<Audit::TLine> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        Audit::TLine parsed;
        EXPECT_TRUE(Audit::ParseLine(line, parsed)) << line;
        lines.push_back(parsed);
    }
    return lines;
}

// What a test expects of a line besides its time, program, user and port.
struct TExpected {
    const char* What;
    const char* New;
    bool Taken;
    const char* Note = ""; // a part of the note, for a write not taken
};

// The lines, against what was expected: program, the user, port, address
// 2, no old value (none of the windows' writes reads first).
inline void ExpectLines(const std::string& path, const char* program, const char* port,
                        const std::vector<TExpected>& expected) {
    const std::vector<Audit::TLine> lines = AuditLines(path);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE(expected[n].What);
        const Audit::TLine& line = lines[n];
        EXPECT_EQ(line.Program, program);
        EXPECT_FALSE(line.User.empty());
        EXPECT_EQ(line.Port, port);
        EXPECT_EQ(line.Address, 2);
        EXPECT_EQ(line.Write.What, expected[n].What);
        EXPECT_EQ(line.Write.Old, std::nullopt);
        EXPECT_EQ(line.Write.New, expected[n].New);
        EXPECT_EQ(line.Write.Taken, expected[n].Taken);
        if (expected[n].Taken)
            EXPECT_EQ(line.Write.Note, "");
        else
            EXPECT_NE(line.Write.Note.find(expected[n].Note), std::string::npos) << line.Write.Note;
    }
}

// A scratch folder of the test's own, removed with it.
class TScratch {
public:
    TScratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hv5auditgui.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            Dir = pattern;
    }
    ~TScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    std::string File(const std::string& name) const { return (Dir / name).string(); }
    std::filesystem::path Dir;
};

} // namespace AuditTest
