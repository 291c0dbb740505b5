// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl program check in-process: the timeline of a good file, every fault
// of a bad one with its line and column (exit 2), and no frame sent for
// either.
#include "tests/ctl/ctltest.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// A program with one segment of each kind: ramp, hold, step, wait and end. It names no start
// temperature, so the timeline depends on --start. The first [[segment]] stands on the text's
// third line, which the JSON test expects as "line":3, so a line added above it breaks that test.
constexpr const char* Cure = R"(name = "Utwardzanie 120"
start = "current"
[[segment]]
ramp = 120.0
rate = 60.0
[[segment]]
hold = "2h"
band = 2.0
[[segment]]
step = 40.0
[[segment]]
wait = "below"
max_wait = "3h"
[[segment]]
end = "heating off"
)";

TEST_F(CtlTest, ProgramCheckPrintsTheTimeline) {
    WriteBytes(File("cure.toml"), Cure);
    ASSERT_EQ(Run({"program", "check", File("cure.toml")}), 0) << Err.str();
    // From 20 to 120 C at 60 C an hour takes 100/60 h, which is 1:40:00; the 2h hold then ends at
    // 3:40:00. Step, wait and end add no time: the wait's 3h limit appears only in its note, and
    // the total line says that segments 2 and 4 may take longer.
    EXPECT_EQ(Out.str(),
              "program 'Utwardzanie 120' from " + File("cure.toml") +
                  "\n"
                  "start from the oven's temperature; shown from 20.0 C (--start T)\n"
                  "  #  segment  start      end        set temperature\n"
                  "  1  ramp     0:00:00    1:40:00    20.0 C -> 120.0 C\n"
                  "  2  hold     1:40:00    3:40:00    120.0 C  (counts only within +-2.0 C)\n"
                  "  3  step     3:40:00    3:40:00    120.0 C -> 40.0 C\n"
                  "  4  wait     3:40:00    3:40:00    40.0 C  (until the oven is below the set "
                  "temperature; at most 3h of waiting, then it goes on)\n"
                  "  5  end      3:40:00    3:40:00    40.0 C  (heating off)\n"
                  "total 3:40:00, and longer where the oven makes segments 2, 4 wait\n");
    EXPECT_EQ(Err.str(), "");
    EXPECT_EQ(Requests(), 0u) << "check sends nothing";

    // From another start; as JSON, from stdin.
    ASSERT_EQ(Run({"--json", "program", "check", "-", "--start", "60"}, false, Cure), 0)
        << Err.str();
    const json j = json::parse(Out.str());
    EXPECT_EQ(j["file"], "stdin");
    EXPECT_EQ(j["start"], "current");
    EXPECT_EQ(j["start_c"], 60.0);
    // From 60 C the ramp has only 60 C to climb, so 3600 s, then the hold's 7200 s. The wait's
    // limit is not counted here either.
    EXPECT_EQ(j["total_s"], 3600.0 + 7200.0);
    // Must stop the test on a wrong count: indexing a const json array past its end is undefined
    // behaviour.
    ASSERT_EQ(j["segments"].size(), 5u);
    // Compares the whole object, so a key added to or dropped from a segment's JSON fails here;
    // the order of keys does not matter.
    EXPECT_EQ(j["segments"][0],
              json::parse(R"({"segment":1,"kind":"ramp","line":3,"start_s":0.0,"end_s":3600.0,
                              "from_c":60.0,"to_c":120.0,"waits_for_oven":false,"note":""})"));
    EXPECT_EQ(j["segments"][3]["kind"], "wait");
    EXPECT_EQ(j["segments"][3]["waits_for_oven"], true);
    EXPECT_EQ(j["waits_for_oven"], true);

    // A start the file gives is the timeline's, whatever --start says.
    WriteBytes(File("fixed.toml"), "start = 100\n[[segment]]\nramp = 50\ntime = \"1h30min\"\n");
    ASSERT_EQ(Run({"program", "check", File("fixed.toml"), "--start", "300"}), 0) << Err.str();
    EXPECT_NE(Out.str().find("start 100.0 C\n"), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("  1  ramp     0:00:00    1:30:00    100.0 C -> 50.0 C\n"),
              std::string::npos)
        << Out.str();
    // The newline right after the time matters: it shows that a program with no waiting segment
    // gets no "and longer" ending.
    EXPECT_NE(Out.str().find("total 1:30:00\n"), std::string::npos) << Out.str();
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(CtlTest, ProgramCheckReportsEveryFaultWithItsPlace) {
    // The unknown key is reported at the key itself, column 1. The other faults point at the
    // value: "ramp = ", "rate = " and "hold = " are seven characters each, so column 8.
    WriteBytes(File("bad.toml"), "name = \"x\"\ncolour = 3\n[[segment]]\nramp = 7000\nrate = 0\n"
                                 "[[segment]]\nhold = \"15 min\"\n");
    const std::string bad = File("bad.toml");
    EXPECT_EQ(Run({"program", "check", bad}), Ctl::ExitUsage);
    EXPECT_EQ(Out.str(), "");
    const std::vector<std::string> lines = Lines(Err.str());
    ASSERT_EQ(lines.size(), 5u) << Err.str();
    // rfind with position 0 matches only at the start of the line, so the place and the first
    // words are fixed while the rest of the message may change.
    EXPECT_EQ(lines[0].rfind(bad + ":2:1: unknown key 'colour'", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(bad + ":4:8: ramp 7000 is out of", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(bad + ":5:8: rate 0: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind(bad + ":7:8: '15 min' is not a duration", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "hv5ctl: 4 faults in " + bad + "; nothing was sent");

    EXPECT_EQ(Run({"program", "check", bad, "--json"}), Ctl::ExitUsage);
    const json j = json::parse(Out.str());
    EXPECT_EQ(j["exit"], 2);
    ASSERT_EQ(j["faults"].size(), 4u);
    // Index 2 is the rate fault, the third in the text output too: the JSON keeps the same order.
    EXPECT_EQ(j["faults"][2]["line"], 5);
    EXPECT_EQ(j["faults"][2]["column"], 8);
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(CtlTest, ProgramCheckRefusesWhatIsNoProgramCommand) {
    // x.toml is never written by this test, yet its cases expect the option to be named in the
    // error, so a bad option has to be reported even when the file cannot be read.
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"program"}, "A subcommand is required"},
        {{"program", "check"}, "FILE is required"},
        {{"program", "check", "nothing-here.toml"}, "cannot read nothing-here.toml"},
        {{"program", "check", "x.toml", "--start", "-1"}, "--start"},
        {{"program", "check", "x.toml", "--no-such"}, "--no-such"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Says);
        EXPECT_EQ(Run(c.Args), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
    }
    EXPECT_EQ(Requests(), 0u);
}

} // namespace
