// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl with a list of addresses, in-process against three simulated
// controllers on one line: at 2 and 3 they answer, at 7 one stays silent.
#include "tests/ctl/ctltest.h"

#include "templog/loger.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <map>

using nlohmann::json;

namespace {

// Stores a single in four neighbouring cells, most significant byte first. 7.25 is 0x40E80000, so
// with first = 0 the shifts 24, 16, 8 and 0 put 40, E8, 00 and 00 into cells 0 to 3.
void PutFloat(Sim::THv5Controller& c, std::uint8_t first, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int n = 0; n < 4; ++n)
        c.SetCell(first + n, static_cast<std::uint8_t>(bits >> (24 - 8 * n)));
}

// The inverse of PutFloat: what is gathered so far moves up one byte before the next cell is added
// at the bottom. It gives back the exact bits, so the tests can compare floats with ==.
float CellsFloat(const Sim::THv5Controller& c, std::uint8_t first) {
    std::uint32_t bits = 0;
    for (int n = 0; n < 4; ++n)
        bits = bits << 8 | c.Cell(static_cast<std::uint8_t>(first + n));
    return std::bit_cast<float>(bits);
}

} // namespace

// Replaces the single controller of CtlTest with a line of three. At owns the controllers and the
// device gets bare pointers to them, so they have to stay in the map as long as the device is
// used. Current exists because the log's clock is a plain function without a fixture to refer to.
class CtlBus : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        // The device of the base fixture is uninstalled while it still exists, since the
        // assignment to Device further down destroys it.
        Device->Uninstall();
        // The temperatures differ so that a reading credited to the wrong address shows. The 0.0
        // at address 7 should never turn up in an output, because that controller is silenced
        // before the first command.
        const struct {
            std::uint8_t Address;
            double Celsius;
        } bus[] = {{2, 21.5}, {3, 30.0}, {7, 0.0}};
        std::vector<Sim::THv5Controller*> line;
        for (const auto& c : bus) {
            Sim::TControllerOptions options;
            options.Address = c.Address;
            options.FixedTemperature = c.Celsius;
            At[c.Address] = std::make_unique<Sim::THv5Controller>(options);
            line.push_back(At[c.Address].get());
        }
        Sim::TFaults silent;
        silent.Silent = true;
        At[7]->SetFaults(silent);
        Device = std::make_unique<Sim::TSimComm>(line);
        Device->Accept("COM1");
        Device->Install(true);
        // LogClock follows this pointer, so it is set before the clock is handed over, and
        // TearDown takes the clock away before it clears the pointer.
        Current = this;
        SetLogClock(&LogClock);
    }
    void TearDown() override {
        SetLogClock(nullptr);
        Current = nullptr;
        CtlTest::TearDown();
    }
    static std::time_t LogClock() {
        return static_cast<std::time_t>(Epoch.count() + Current->Device->Now() / 1000);
    }
    // The records of a temp.log, without its header.
    static std::string Records(const std::string& log) {
        const std::string text = ReadBytes(log);
        const std::string header = "Temp [st C]\tCzas [s]\r\n";
        const std::size_t at = text.find(header);
        // A log without the header comes back with a mark in front, so the comparison fails and
        // shows the text that was found instead.
        return at == std::string::npos ? "no header: " + text : text.substr(at + header.size());
    }

    std::map<int, std::unique_ptr<Sim::THv5Controller>> At;
    static CtlBus* Current;
};
CtlBus* CtlBus::Current = nullptr;

TEST_F(CtlBus, WatchGoesOnWithTheControllersThatAnswerAndMarksTheSilentOne) {
    const std::string csv = File("bus.csv");
    const std::uint64_t start = Device->Now();
    EXPECT_EQ(Run({"watch", "-a", "2,3,7", "--interval", "2", "--count", "3", "--log",
                   File("t{address}.log"), "--csv", csv}),
              Ctl::ExitController);
    // Each round reads 2, 3 and 7 in turn, 300 ms each (the silent one its
    // whole wait), in slots 2 s apart.
    EXPECT_EQ(Device->Now() - start, 4'900u);
    // The {address} in the file name gives each controller a log of its own. The second column
    // counts from the start of the log in whole seconds, so the 300 ms or 600 ms by which a
    // controller is read later in its round do not show. A failed reading is recorded as +INF and
    // keeps its place in the series.
    EXPECT_EQ(Records(File("t2.log")), "21.5\t\t0\r\n21.5\t\t2\r\n21.5\t\t4\r\n");
    EXPECT_EQ(Records(File("t3.log")), "30.0\t\t0\r\n30.0\t\t2\r\n30.0\t\t4\r\n");
    EXPECT_EQ(Records(File("t7.log")), "+INF\t\t0\r\n+INF\t\t2\r\n+INF\t\t4\r\n");
    // The set temperatures as they were read in the gaps between the
    // rounds, each once there was time for it; the silent one's never.
    EXPECT_EQ(ReadBytes(csv), "time,address,temperature_c,setpoint_c\n"
                              "2027-01-15T08:00:00+00:00,2,21.5,\n"
                              "2027-01-15T08:00:00+00:00,3,30.0,\n"
                              "2027-01-15T08:00:00+00:00,7,,\n"
                              "2027-01-15T08:00:02+00:00,2,21.5,40.0\n"
                              "2027-01-15T08:00:02+00:00,3,30.0,\n"
                              "2027-01-15T08:00:02+00:00,7,,\n"
                              "2027-01-15T08:00:04+00:00,2,21.5,40.0\n"
                              "2027-01-15T08:00:04+00:00,3,30.0,40.0\n"
                              "2027-01-15T08:00:04+00:00,7,,\n");
    const std::vector<std::string> out = Lines(Out.str());
    ASSERT_EQ(out.size(), 9u) << Out.str();
    EXPECT_EQ(out[0], "2027-01-15T08:00:00+00:00  address 2  21.5 C");
    // Only the start of the line is fixed, since rfind with position 0 looks nowhere else; what
    // follows the status is left open.
    EXPECT_EQ(out[2].rfind("2027-01-15T08:00:00+00:00  address 7  no reading: status -2", 0), 0u)
        << out[2];
    // Nine is three rounds of three temperature readings. The set temperatures read in the gaps,
    // which the CSV above proves took place, are not in this count. The three short replies are
    // the readings of address 7.
    EXPECT_NE(Err.str().find("9 transactions, 0 replies failed a check, 3 short replies"),
              std::string::npos)
        << Err.str();
    EXPECT_NE(Err.str().find("address 7: 3 of 3 readings failed"), std::string::npos);
    EXPECT_EQ(Err.str().find("address 2:"), std::string::npos) << Err.str();
    EXPECT_EQ(Err.str().find("address 3:"), std::string::npos) << Err.str();
}

// A CSV file keeps one set of columns: a list's rows do not go below one
// controller's, nor the other way round.
TEST_F(CtlBus, ACsvFileOfTheOtherColumnsIsRefused) {
    const std::string one = File("one.csv");
    const std::string several = File("several.csv");
    ASSERT_EQ(Run({"watch", "-a", "2", "--count", "1", "--csv", one}), 0) << Err.str();
    ASSERT_EQ(Run({"watch", "-a", "2,3", "--count", "1", "--csv", several}), 0) << Err.str();
    const std::string oneText = ReadBytes(one);
    const std::string severalText = ReadBytes(several);
    // The frames of the two runs above are dropped, so that the count of 0 further down proves
    // that both refusals came before anything was sent.
    Device->ClearRequests();
    EXPECT_EQ(Run({"watch", "-a", "2,3", "--count", "1", "--csv", one}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("has the columns time,temperature_c,setpoint_c, this watch writes "
                             "time,address,temperature_c,setpoint_c"),
              std::string::npos)
        << Err.str();
    EXPECT_EQ(Run({"watch", "-a", "3", "--count", "1", "--csv", several}), Ctl::ExitUsage);
    EXPECT_EQ(Requests(), 0u);
    EXPECT_EQ(ReadBytes(one), oneText);
    EXPECT_EQ(ReadBytes(several), severalText);
    // The same columns go on below.
    ASSERT_EQ(Run({"watch", "-a", "3,2", "--count", "1", "--csv", several}), 0) << Err.str();
    // The rows written before are still at the head of the file, although this list names the
    // controllers in the other order: the columns have to match, not the addresses.
    EXPECT_EQ(ReadBytes(several).rfind(severalText, 0), 0u);
}

TEST_F(CtlBus, WatchJsonNamesTheAddressOfEachReading) {
    EXPECT_EQ(Run({"--json", "watch", "-a", "7,2", "--interval", "1", "--count", "2"}),
              Ctl::ExitController);
    const std::vector<std::string> out = Lines(Out.str());
    // Two rounds of two readings, then the object that says how it ended.
    ASSERT_EQ(out.size(), 5u) << Out.str();
    const json end = json::parse(out.back());
    EXPECT_EQ(end["exit"], Ctl::ExitController);
    EXPECT_EQ(end["readings"], 4);
    EXPECT_EQ(end["failed"], 2);
    // The last line is the closing object and is left out. Written as n + 1 < size, the condition
    // has no subtraction that could wrap around in an unsigned type. The list was given as 7,2, so
    // the even lines belong to 7 and the odd ones to 2.
    for (std::size_t n = 0; n + 1 < out.size(); ++n) {
        SCOPED_TRACE(out[n]);
        const json reading = json::parse(out[n]);
        if (n % 2 == 0) {
            EXPECT_EQ(reading["address"], 7);
            EXPECT_TRUE(reading["temperature_c"].is_null());
            EXPECT_EQ(reading["status"], -2);
        } else {
            EXPECT_EQ(reading["address"], 2);
            EXPECT_EQ(reading["temperature_c"], 21.5);
        }
    }
}

// A configuration file's list is the same list, in its order.
TEST_F(CtlBus, AListFromAConfigurationFile) {
    // An unquoted 3,2 is no TOML value, so the TOML file gives the list as a string, while the INI
    // file gives it bare. Both have to come out as two addresses, with 3 first.
    const struct {
        const char* Name;
        const char* Text;
    } files[] = {{"c.ini", "address = 3,2\n[watch]\ncount = 1\n"},
                 {"c.toml", "address = \"3,2\"\n[watch]\ncount = 1\n"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        WriteBytes(File(f.Name), f.Text);
        ASSERT_EQ(Run({"--json", "--config", File(f.Name), "watch"}), 0) << Err.str();
        const std::vector<std::string> out = Lines(Out.str());
        ASSERT_EQ(out.size(), 2u) << Out.str();
        EXPECT_EQ(json::parse(out[0])["address"], 3);
        EXPECT_EQ(json::parse(out[1])["address"], 2);
    }
}

TEST_F(CtlBus, StatusReadsEachControllerAndReportsTheOneThatFails) {
    // A set temperature of its own for controller 3 tells its section apart from that of
    // controller 2, which still has 40.0.
    ASSERT_EQ(Run({"-a", "3", "set", "--setpoint", "55"}), 0) << Err.str();
    EXPECT_EQ(Run({"status", "-a", "2,7,3"}), Ctl::ExitController);
    // The heading of address 7 stands with nothing below it, and the reason goes to stderr. The
    // controller listed after it is still read, and the exit code tells of the failure.
    EXPECT_EQ(Out.str(), "[address 2]\n"
                         "temperature      21.5 C\n"
                         "set temperature  40.0 C\n"
                         "display          on\n"
                         "heating          off\n"
                         "[address 7]\n"
                         "[address 3]\n"
                         "temperature      30.0 C\n"
                         "set temperature  55.0 C\n"
                         "display          on\n"
                         "heating          off\n");
    EXPECT_NE(Err.str().find("at address 7 failed: status -2"), std::string::npos) << Err.str();

    EXPECT_EQ(Run({"--json", "status", "-a", "2,7,3"}), Ctl::ExitController);
    const std::vector<std::string> out = Lines(Out.str());
    ASSERT_EQ(out.size(), 3u) << Out.str();
    // Both sides are parsed, so neither the order of the keys nor the spacing matters.
    EXPECT_EQ(json::parse(out[0]), json::parse(R"({"address":2,"temperature_c":21.5,
        "setpoint_c":40.0,"display":true,"heating":false})"));
    EXPECT_EQ(json::parse(out[1])["address"], 7);
    EXPECT_EQ(json::parse(out[1])["exit"], Ctl::ExitController);
    EXPECT_EQ(json::parse(out[2])["setpoint_c"], 55.0);
}

TEST_F(CtlBus, ParamsSaveAndLoadAFileForEachController) {
    PutFloat(*At[3], 0, 7.25f);
    const std::string pattern = File("oven{address}.txt");
    ASSERT_EQ(Run({"params", "-a", "2-3", "--save", pattern}), 0) << Err.str();
    EXPECT_NE(ReadBytes(File("oven2.txt")).find("\nKp = 2.5\n"), std::string::npos);
    EXPECT_NE(ReadBytes(File("oven3.txt")).find("\nKp = 7.25\n"), std::string::npos);
    EXPECT_NE(Out.str().find("[address 3]\nKp      = 7.25\n"), std::string::npos) << Out.str();

    // Each controller gets its own file back.
    PutFloat(*At[2], 0, 0.0f);
    // With Kp at zero in both controllers, the values checked below can come from nothing but the
    // load.
    PutFloat(*At[3], 0, 0.0f);
    ASSERT_EQ(Run({"--json", "params", "-a", "2,3", "--load", pattern}), 0) << Err.str();
    EXPECT_EQ(CellsFloat(*At[2], 0), 2.5f);
    EXPECT_EQ(CellsFloat(*At[3], 0), 7.25f);
    const std::vector<std::string> out = Lines(Out.str());
    ASSERT_EQ(out.size(), 2u) << Out.str();
    // The controller a line belongs to is named bus_address here, since "address" in the params
    // output is the address read from the EEPROM.
    EXPECT_EQ(json::parse(out[1])["bus_address"], 3);
    EXPECT_EQ(json::parse(out[1])["loaded_from"], File("oven3.txt"));

    // One file into several only when asked for.
    Device->ClearRequests();
    EXPECT_EQ(Run({"params", "-a", "2,3", "--load", File("oven3.txt")}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("--to-all"), std::string::npos) << Err.str();
    EXPECT_EQ(Requests(), 0u);
    ASSERT_EQ(Run({"params", "-a", "2,3", "--load", File("oven3.txt"), "--to-all"}), 0)
        << Err.str();
    // 7.25 comes from the file of controller 3, so finding it in controller 2 shows that the one
    // file went to both.
    EXPECT_EQ(CellsFloat(*At[2], 0), 7.25f);

    // A file missing for one controller costs the others nothing.
    std::filesystem::remove(File("oven2.txt"));
    Device->ClearRequests();
    // Controller 3 comes first and its file is there, yet no frame may go out: the files for the
    // whole list have to be read before the first write.
    EXPECT_EQ(Run({"params", "-a", "3,2", "--load", pattern}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("oven2.txt"), std::string::npos) << Err.str();
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(CtlBus, AddressListsThatCannotBeTakenAreUsageErrors) {
    // A range counts as its members, so 2-4,3 repeats 3. The fifth case has two faults and wants
    // both in one message, with 3 named once although it comes up three times. A falling range
    // such as 5-3 and an empty element are refused and not skipped. The last cases are about
    // commands that take one address, and about file options that need {address} as soon as there
    // are several controllers.
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"-a", "2,3,2", "status"}, "-a names 2 more than once"},
        {{"-a", "2-4,3", "status"}, "-a names 3 more than once"},
        {{"-a", "2,256", "status"}, "256 out of range"},
        {{"-a", "0-3", "status"}, "0-3 out of range"},
        {{"-a", "3,300,3,2-3", "status"}, "300 out of range; -a names 3 more than once"},
        {{"-a", "5-3", "status"}, "not '5-3'"},
        {{"-a", "2,x", "status"}, "not 'x'"},
        {{"-a", ",", "status"}, "-a ',' has an empty element"},
        {{"-a", "2,,3", "status"}, "-a '2,,3' has an empty element"},
        {{"-a", "2,3,", "status"}, "-a '2,3,' has an empty element"},
        {{"-a", "", "status"}, "not ''"},
        {{"-a", "2,3", "params", "--load", "p{address}.txt", "--to-all"},
         "leave out --to-all or {address}"},
        {{"params", "--load", "p{address}.txt", "--to-all"}, "leave out --to-all or {address}"},
        {{"-a", "2,3", "set", "--setpoint", "20"}, "takes one address"},
        {{"-a", "2,3", "restart"}, "takes one address"},
        {{"-a", "2,3", "address", "5"}, "takes one address"},
        {{"-a", "2,3", "scan"}, "takes one address"},
        {{"-a", "2,3", "watch", "--log", "t.log"}, "wants {address} in FILE"},
        {{"-a", "2,3", "params", "--save", "p.txt"}, "wants {address} in FILE"},
        {{"params", "--to-all"}, "--to-all requires --load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        EXPECT_EQ(Run(c.Args), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find(c.Message), std::string::npos) << Err.str();
        // The line break in front makes sure that the usage starts on a line of its own, below the
        // message.
        EXPECT_NE(Err.str().find("\nusage: hv5ctl"), std::string::npos) << Err.str();
    }
    EXPECT_EQ(Requests(), 0u);
    // One address and a list take the same range, 248 to 255 included: a
    // frame goes to 250 either way.
    EXPECT_EQ(Run({"-a", "250", "status"}), Ctl::ExitController);
    // Controller 2 answers here, and the exit code is still that of a failure: one address that
    // fails decides for the whole list.
    EXPECT_EQ(Run({"-a", "2,250", "status"}), Ctl::ExitController);
    EXPECT_NE(Err.str().find("at address 250 failed"), std::string::npos) << Err.str();
}
