// SPDX-License-Identifier: GPL-3.0-or-later
// The temperature program file: its durations, what a good file gives, and
// every fault of a bad one at its line and column, all of them at once.
#include "ctl/program/duration.h"
#include "ctl/program/programfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Program;

namespace {

// A duration is whole numbers, each directly followed by h, min or s, with larger units first and
// no unit twice: 1h15s may skip the minutes, but 30min1h and 1h1h are refused. 99999999999h would
// be about 3.6e17 ms, which still fits a long long, so its refusal shows a tighter limit than
// overflow.
TEST(ProgramDuration, ParsesTheUnitsInTheirOrder) {
    const struct {
        const char* Text;
        long long Ms; // 0: refused
    } cases[] = {{"90s", 90'000},
                 {"15min", 900'000},
                 {"2h", 7'200'000},
                 {"1h30min", 5'400'000},
                 {"1h30min15s", 5'415'000},
                 {"1h15s", 3'615'000},
                 {"0h5s", 5'000},
                 {"", 0},
                 {"0s", 0},
                 {"15", 0},
                 {"15 min", 0},
                 {"15m", 0},
                 {"30min1h", 0},
                 {"1h1h", 0},
                 {"1.5h", 0},
                 {"-5s", 0},
                 {"h", 0},
                 {"5sec", 0},
                 {"99999999999h", 0},
                 {"2H", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::optional<long long> ms = ParseDuration(c.Text);
        // Zero can stand for a refusal because a duration of no length is itself refused, as the
        // 0s case shows, so no accepted text expects 0. The message reads *ms only when the
        // expectation fails, which is when ms holds a value.
        if (c.Ms == 0)
            EXPECT_FALSE(ms) << *ms;
        else
            EXPECT_EQ(ms, c.Ms);
    }
    // Units that come to zero are left out, and 90 s is written with its minute. Less than a
    // second gives 0s, a text that ParseDuration refuses, so not every DurationText can be read
    // back.
    EXPECT_EQ(DurationText(5'400'000), "1h30min");
    EXPECT_EQ(DurationText(90'000), "1min30s");
    EXPECT_EQ(DurationText(400), "0s");
    // 5'415'999 ms is 1 h 30 min 15.999 s: the fraction is cut off, not rounded up to 16. Hours
    // run past 24 without turning into days.
    EXPECT_EQ(ClockText(5'415'999), "1:30:15");
    EXPECT_EQ(ClockText(100LL * 3'600'000), "100:00:00");
}

TEST(ProgramFile, ReadsEveryKindOfSegment) {
    const TProgramRead read = ReadProgram(R"(name = "Utwardzanie 120"
start = 25.04
lag = 5
lost = "90s"
resume_within = "1h"
heating = "off"
on_stop = "heating off"
[[segment]]
ramp = 120.0
rate = 60
[[segment]]
hold = "2h"
band = 2.0
max_wait = "30min"
on_timeout = "fail"
[[segment]]
step = 40
[[segment]]
wait = "within"
band = 1.5
[[segment]]
ramp = 6553.5
time = "1h30min"
lag = 0.5
[[segment]]
end = "heating on"
)");
    // Both assertions must stop the test here: the reference below needs a program to refer to.
    // Faults.front() is evaluated only on failure, when the list has an element.
    ASSERT_TRUE(read.Faults.empty()) << FaultText("f", read.Faults.front());
    ASSERT_TRUE(read.Program);
    const TProgram& p = *read.Program;
    EXPECT_EQ(p.Name, "Utwardzanie 120");
    // Temperatures are kept as whole tenths of a degree: 25.04 is 250.4 tenths and becomes 250.
    EXPECT_EQ(p.StartTenths, 250);
    EXPECT_EQ(p.LagTenths, 50);
    EXPECT_EQ(p.LostMs, 90'000);
    EXPECT_EQ(p.ResumeWithinMs, 3'600'000);
    EXPECT_FALSE(p.HeatingAtStart);
    EXPECT_EQ(p.OnStop, TOnStop::HeatingOff);
    ASSERT_EQ(p.Segments.size(), 6u);
    EXPECT_EQ(p.Segments[0].Kind, TSegmentKind::Ramp);
    EXPECT_EQ(p.Segments[0].TargetTenths, 1200);
    EXPECT_EQ(p.Segments[0].RatePerHour, 60.0);
    EXPECT_EQ(p.Segments[0].Line, 8);
    EXPECT_EQ(p.Segments[1].DurationMs, 7'200'000);
    EXPECT_EQ(p.Segments[1].BandTenths, 20);
    EXPECT_EQ(p.Segments[1].MaxWaitMs, 1'800'000);
    EXPECT_EQ(p.Segments[1].OnTimeout, TOnTimeout::Fail);
    EXPECT_EQ(p.Segments[2].TargetTenths, 400);
    EXPECT_EQ(p.Segments[3].WaitFor, TWaitFor::Within);
    EXPECT_EQ(p.Segments[3].BandTenths, 15);
    // 6553.5 is the highest set temperature accepted, 65535 tenths; the RampsOutOfTheRegister case
    // refuses 6553.6.
    EXPECT_EQ(p.Segments[4].TargetTenths, 65535);
    EXPECT_EQ(p.Segments[4].DurationMs, 5'400'000);
    EXPECT_EQ(p.LagOf(4), 5) << "a ramp's own lag over the program's";
    EXPECT_EQ(p.LagOf(0), 50);
    EXPECT_EQ(p.LagOf(1), std::nullopt) << "a hold has no lag";
    EXPECT_EQ(p.Segments[5].End, TEndAction::HeatingOn);

    // The defaults: start from the oven, heating on, leave on stop, 5 min lost.
    const TProgramRead plain = ReadProgram("[[segment]]\nhold = \"1h\"\n");
    ASSERT_TRUE(plain.Program);
    // A missing start stays empty instead of becoming 0, because 0 is a start a file may ask for.
    EXPECT_FALSE(plain.Program->StartTenths);
    EXPECT_TRUE(plain.Program->HeatingAtStart);
    EXPECT_EQ(plain.Program->OnStop, TOnStop::Leave);
    EXPECT_EQ(plain.Program->LostMs, DefaultLostMs);
    EXPECT_EQ(plain.Program->ResumeWithinMs, DefaultResumeWithinMs);
    EXPECT_FALSE(plain.Program->LagTenths);
}

struct TBadFile {
    const char* Name;
    const char* Text;
    // Every fault: "LINE:COLUMN: a part of its message".
    std::vector<std::string> Faults;
};

// GoogleTest finds this operator when it prints a parameter, so a failing case shows its name and
// not a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const TBadFile& bad) {
    return out << bad.Name;
}

class ProgramFileFaults : public testing::TestWithParam<TBadFile> {};

// Faults are compared by index, so their order counts as well as their number: the reader has to
// go on after a fault and list them in the order of the file.
TEST_P(ProgramFileFaults, AreAllReportedAtTheirPlace) {
    const TBadFile& bad = GetParam();
    const TProgramRead read = ReadProgram(bad.Text);
    EXPECT_FALSE(read.Program);
    std::string all;
    // Every fault found is joined into one text for the failure messages, so that a wrong count
    // shows which one is missing or extra.
    for (const TFault& f : read.Faults)
        all += FaultText("f", f) + "\n";
    // A mismatch has to end the test, since the loop indexes read.Faults up to the expected count.
    ASSERT_EQ(read.Faults.size(), bad.Faults.size()) << all;
    for (std::size_t n = 0; n < bad.Faults.size(); ++n) {
        const std::string& want = bad.Faults[n];
        // The split is at the first space, which follows the column's colon: "3:8: rate 0: a
        // ramp's rate" gives the place "3:8:" and the words "rate 0: a ramp's rate". The place
        // keeps its last colon, hence the one added in the comparison.
        const std::string place = want.substr(0, want.find(' '));
        const std::string words = want.substr(want.find(' ') + 1);
        const TFault& f = read.Faults[n];
        EXPECT_EQ(std::to_string(f.Line) + ":" + std::to_string(f.Column) + ":", place) << all;
        // A part of the message is enough, so an entry may stop early, as "6:8: ramp -5 is out of"
        // does.
        EXPECT_NE(f.Message.find(words), std::string::npos) << all;
    }
}

// Lines and columns count from 1. A bad value is reported where the value starts, an unknown or
// misplaced key where the key starts, and a missing kind or rate at the segment's header: in "
// bnad = 2" the key is at column 3, in "rate = 0" the value at column 8. In the last case TOML
// itself decodes the escape, and the message must show the control character as printable \x1b.
const TBadFile BadFiles[] = {
    {"UnknownKeys",
     "name = \"x\"\ncolour = 3\n[[segment]]\nhold = \"1h\"\n  bnad = 2\n",
     {"2:1: unknown key 'colour'", "5:3: unknown key 'bnad' in a segment"}},
    {"RateOfZeroAndBelow",
     "[[segment]]\nramp = 100\nrate = 0\n[[segment]]\nramp = 50\nrate = -3.5\n"
     "[[segment]]\nramp = 60\nrate = 0.009\n[[segment]]\nramp = 70\nrate = nan\n",
     {"3:8: rate 0: a ramp's rate is more than 0", "6:8: rate -3.5: a ramp's rate",
      "9:8: rate 0.009: a ramp's rate is at least 0.01", "12:8: rate wants C an hour"}},
    {"RampsOutOfTheRegister",
     "start = -0.1\n[[segment]]\nramp = 6553.6\nrate = 10\n[[segment]]\nramp = -5\ntime = "
     "\"1h\"\n[[segment]]\nstep = 1e9\n",
     {"1:9: start -0.1 is out of the set temperature's range, 0 to 6553.5",
      "3:8: ramp 6553.6 is out of the set temperature's range", "6:8: ramp -5 is out of",
      "9:8: step 1000000000 is out of"}},
    {"DurationsThatDoNotParse",
     "lost = \"5 min\"\n[[segment]]\nhold = \"90\"\n[[segment]]\nramp = 10\ntime = "
     "\"1.5h\"\n[[segment]]\nhold = 90\n[[segment]]\nwait = \"below\"\nmax_wait = \"30min1h\"\n",
     {"1:8: '5 min' is not a duration", "3:8: '90' is not a duration",
      "6:8: '1.5h' is not a duration", "8:8: hold wants a duration as text",
      "11:12: '30min1h' is not a duration"}},
    {"WrongTypesAndWords",
     "name = 5\nstart = \"curent\"\nheating = true\n[[segment]]\nramp = \"120\"\nrate = "
     "60\n[[segment]]\nwait = \"under\"\n[[segment]]\nend = \"off\"\n",
     {"1:8: name wants text", "2:9: start 'curent': start is \"current\" or a temperature",
      "3:11: heating wants text: \"on\" or \"off\"", "5:8: ramp wants a temperature",
      "8:8: wait 'under': wait is \"below\", \"above\" or \"within\"",
      "10:7: end 'off': end is \"heating off\", \"heating on\" or \"hold\""}},
    {"SegmentsOfNoKindOrTwo",
     "[[segment]]\nband = 2\n[[segment]]\nstep = 40\nwait = \"below\"\n",
     {"1:1: a segment needs one of ramp, hold, step, wait or end", "5:8: not both step and wait"}},
    {"KeysOfAnotherKind",
     "[[segment]]\nhold = \"1h\"\nrate = 5\n[[segment]]\nstep = 40\nband = 1\nlag = "
     "2\n[[segment]]\nend = \"hold\"\nmax_wait = \"1h\"\n",
     {"3:1: rate belongs to a ramp, not to a hold",
      "6:1: band belongs to a hold or a wait, not to a step",
      "7:1: lag belongs to a ramp, not to a step",
      "10:1: max_wait belongs to a ramp, a hold or a wait, not to an end"}},
    {"KeysThatNeedEachOther",
     "[[segment]]\nramp = 100\n[[segment]]\nramp = 90\nrate = 5\ntime = \"1h\"\n"
     "[[segment]]\nwait = \"within\"\n[[segment]]\nwait = \"above\"\nband = 2\n"
     "[[segment]]\nhold = \"1h\"\nmax_wait = \"1h\"\non_timeout = \"continue\"\n"
     "[[segment]]\nramp = 80\nrate = 5\non_timeout = \"fail\"\n",
     {"1:1: a ramp needs rate (C an hour) or time", "6:1: a ramp has rate or time, not both",
      "8:8: wait = \"within\" needs band", "11:8: band belongs to wait = \"within\"",
      "14:12: max_wait on a hold that never waits", "19:14: on_timeout needs max_wait"}},
    {"BandsAndLagsOfNothing",
     "lag = 0\n[[segment]]\nhold = \"1h\"\nband = 0.04\n[[segment]]\nramp = 5\nrate = 1\nlag "
     "= -1\n",
     {"1:7: lag 0 is out of range: 0.1 to 6553.5", "4:8: band 0.04 is out of range",
      "8:7: lag -1 is out of range"}},
    {"EndBeforeTheLastSegment",
     "[[segment]]\nend = \"hold\"\n[[segment]]\nhold = \"1h\"\n",
     {"2:7: end is the last segment"}},
    {"NoSegments", "name = \"x\"\n", {"1:1: the program has no [[segment]]"}},
    {"SegmentNotATable", "segment = 5\n", {"1:11: segment wants [[segment]] tables"}},
    {"TomlSyntax", "name = \"x\"\n[[segment]]\nramp = \n", {"3:8: expected value"}},
    {"ControlCharactersQuoted",
     "[[segment]]\nhold = \"1\\u001bh\"\n",
     {"2:8: '1\\x1bh' is not a duration"}},
};

// The lambda puts each case's Name into its test name. GoogleTest needs these to be unique and
// made of letters, digits and underscores, so a Name can have no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Files, ProgramFileFaults, testing::ValuesIn(BadFiles),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
