// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl's conventions across its commands, in-process on the simulated
// controller: "-" for stdin and stdout, the JSON error object, snake_case
// keys, and CSV times with their offset from UTC.
#include "tests/ctl/ctltest.h"

#include "ctl/paramfile.h"

#include <nlohmann/json.hpp>

#include <regex>

using nlohmann::json;

namespace {

// The message of the first "hv5ctl: " line of stderr.
std::string FirstMessage(const std::string& err) {
    const std::string first = Lines(err).empty() ? "" : Lines(err).front();
    return first.rfind("hv5ctl: ", 0) == 0 ? first.substr(8) : "(none): " + first;
}

// Every key of the document and the objects in it.
void CollectKeys(const json& value, std::vector<std::string>& keys) {
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items()) {
            keys.push_back(key);
            CollectKeys(inner, keys);
        }
    } else if (value.is_array()) {
        for (const json& inner : value)
            CollectKeys(inner, keys);
    }
}

// Under --json, whatever ends a command with an exit but 0 leaves one object
// on stdout, {"error": the message of stderr, "exit": the code}, with the
// fields of its kind beside them; usage errors from the parser included,
// wherever --json stands.
TEST_F(CtlTest, UnderJsonEveryErrorIsAlsoAnObjectOnStdout) {
    const struct {
        std::vector<std::string> Args;
        bool Silent;
        int Exit;
        const char* Field; // a field the object has beside error and exit
    } cases[] = {
        {{"--json", "--bogus", "status"}, false, Ctl::ExitUsage, "usage"},
        {{"status", "--bogus", "--json"}, false, Ctl::ExitUsage, "usage"},
        {{"--json"}, false, Ctl::ExitUsage, "usage"},
        {{"--json", "-a", "x", "status"}, false, Ctl::ExitUsage, "usage"},
        {{"--json", "set", "--display", "maybe"}, false, Ctl::ExitUsage, "usage"},
        {{"--json", "set"}, false, Ctl::ExitUsage, "usage"},
        {{"watch", "--json", "--interval", "0.1"}, false, Ctl::ExitUsage, "usage"},
        {{"--json", "params", "--save", "-"}, false, Ctl::ExitUsage, "usage"},
        {{"--json", "watch", "--csv", "-"}, false, Ctl::ExitUsage, "usage"},
        {{"--json", "params", "--load", "/nonexistent/p.txt"}, false, Ctl::ExitUsage, nullptr},
        {{"--json", "-p", "/dev/hv5-none", "status"}, false, Ctl::ExitPort, "port"},
        {{"--json", "status"}, true, Ctl::ExitController, "transaction"},
        {{"--json", "params"}, true, Ctl::ExitController, "transaction"},
        {{"--json", "scan", "--from", "5", "--to", "6"}, false, Ctl::ExitController, "found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        Sim::TFaults faults;
        faults.Silent = c.Silent;
        Controller->SetFaults(faults);
        EXPECT_EQ(Run(c.Args), c.Exit) << Err.str();
        const std::vector<std::string> lines = Lines(Out.str());
        ASSERT_EQ(lines.size(), 1u) << Out.str();
        const json error = json::parse(lines[0]);
        EXPECT_EQ(error.at("error"), FirstMessage(Err.str())) << Err.str();
        EXPECT_EQ(error.at("exit"), c.Exit);
        if (c.Field) {
            EXPECT_TRUE(error.contains(c.Field)) << error;
        }
    }
    Controller->SetFaults({});
    // --help and --version answer as they do without --json.
    ASSERT_EQ(Run({"--json", "--version"}), 0);
    EXPECT_EQ(Out.str(), std::string("hv5ctl ") + HV5_VERSION + "\n");
    ASSERT_EQ(Run({"--json", "--help"}), 0);
    EXPECT_EQ(Out.str().find("\"error\""), std::string::npos) << Out.str();
}

// A partial failure keeps its result and says how it ended in the same
// object; a watch with failed readings ends its lines with the object.
TEST_F(CtlTest, UnderJsonAPartialFailureKeepsItsResult) {
    Sim::TFaults faults;
    faults.Silent = true;
    Controller->SetFaults(faults);
    EXPECT_EQ(Run({"--json", "watch", "--count", "2", "--interval", "1"}), Ctl::ExitController);
    const std::vector<std::string> lines = Lines(Out.str());
    ASSERT_EQ(lines.size(), 3u) << Out.str();
    EXPECT_EQ(json::parse(lines[0]).at("status"), -2);
    EXPECT_EQ(
        json::parse(lines[2]),
        json::parse(R"({"error":"2 of 2 readings failed","exit":1,"readings":2,"failed":2})"));
}

// Every key that hv5ctl writes is snake_case, results and errors alike.
TEST_F(CtlTest, JsonKeysAreSnakeCase) {
    const std::string file = File("p.txt");
    const std::vector<std::string> commands[] = {
        {"status"},
        {"set", "--setpoint", "20", "--heating", "on"},
        {"params"},
        {"params", "--save", file},
        {"params", "--load", file},
        {"scan", "--from", "1", "--to", "3"},
        {"scan", "--from", "5", "--to", "6"},
        {"address", "2"},
        {"restart"},
        {"watch", "--count", "2", "--interval", "1"},
        {"-p", "/dev/hv5-none", "status"},
        {"--bogus"},
    };
    const std::regex snake("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    for (const auto& args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> line = args;
        line.insert(line.begin(), "--json");
        Run(line);
        std::vector<std::string> keys;
        for (const std::string& text : Lines(Out.str()))
            CollectKeys(json::parse(text), keys);
        EXPECT_FALSE(keys.empty()) << Out.str();
        for (const std::string& key : keys)
            EXPECT_TRUE(std::regex_match(key, snake)) << key;
    }
}

// params --save - writes the file alone to stdout, and params --load - takes
// one from stdin, old spelling of the names or new; a bad one writes nothing.
TEST_F(CtlTest, ParamsFileThroughStdoutAndStdin) {
    ASSERT_EQ(Run({"params", "--save", "-"}), 0) << Err.str();
    const std::string saved = Out.str();
    EXPECT_EQ(saved.rfind("# HV5 regulator parameters", 0), 0u) << saved;
    const Ctl::TParams params = Ctl::ParseParams(saved);
    EXPECT_EQ(params.Values, (std::array<float, 4>{2.5f, 120.0f, 30.0f, 1.0f}));
    EXPECT_EQ(Err.str(), "");

    const struct {
        const char* Name;
        std::string Text;
    } files[] = {{"saved", saved},
                 {"old names", "Kp = 1.5\nTi = 100\nTd = 20\nTp = 2\n"},
                 {"lower case", "kp = 1.5\nti = 100\ntd = 20\ntp = 2\n"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        ASSERT_EQ(Run({"params", "--load", "-"}, false, f.Text), 0) << Err.str();
        EXPECT_NE(Out.str().find("written from stdin and read back the same"), std::string::npos)
            << Out.str();
        ASSERT_EQ(Run({"params", "--save", "-"}), 0) << Err.str();
        EXPECT_EQ(Ctl::ParseParams(Out.str()).Values, Ctl::ParseParams(f.Text).Values);
    }
    const std::size_t before = Writes();
    EXPECT_EQ(Run({"params", "--load", "-"}, false, "Kp = 1\nTi = x\n"), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("stdin:2: Ti must be a finite number"), std::string::npos)
        << Err.str();
    EXPECT_EQ(Writes(), before);
}

// What cannot share stdin or stdout is refused before a frame goes out.
TEST_F(CtlTest, StdinAndStdoutCarryOneThingEach) {
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"--json", "params", "--save", "-"}, "--json and --save - both want stdout"},
        {{"watch", "--csv", "-", "--json"}, "--json and --csv - both want stdout"},
        {{"watch", "--log", "-"}, "--log wants a file"},
        {{"--config", "-", "params", "--load", "-"}, "--config - and --load - both want stdin"},
        {{"watch", "--mqtt", "mqtt://h", "--mqtt-user", "u", "--mqtt-password-file", "-"},
         "--mqtt-password-file wants a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Says);
        EXPECT_EQ(Run(c.Args), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
    }
    EXPECT_EQ(Requests(), 0u);
}

// Options from a config on stdin, as from a named file: the command line
// wins, and a key that nothing knows is an error.
TEST_F(CtlTest, ConfigFromStdin) {
    const struct {
        std::vector<std::string> Args;
        const char* Config;
        int Exit;
        std::size_t Readings;
    } cases[] = {
        {{"--config", "-", "watch"}, "[watch]\ncount = 2\ninterval = 1\n", 0, 2},
        {{"--config=-", "watch", "--count", "1"}, "[watch]\ncount = 3\ninterval = 1\n", 0, 1},
        {{"--config", "-", "watch", "--count", "1"}, "[watch]\ncuont = 3\n", Ctl::ExitUsage, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Config);
        EXPECT_EQ(Run(c.Args, false, c.Config), c.Exit) << Err.str();
        EXPECT_EQ(Lines(Out.str()).size(), c.Readings) << Out.str();
    }
}

// The CSV's times carry their offset from UTC, in the file and on stdout,
// where the CSV is all there is.
TEST_F(CtlTest, CsvTimesCarryTheirUtcOffset) {
    ::setenv("TZ", "IST-5:30", 1);
    ::tzset();
    const std::string file = File("t.csv");
    for (const std::string& csv : {file, std::string("-")}) {
        SCOPED_TRACE(csv);
        ASSERT_EQ(Run({"watch", "--count", "2", "--interval", "1", "--csv", csv}), 0) << Err.str();
        const std::vector<std::string> lines = Lines(csv == "-" ? Out.str() : ReadBytes(file));
        ASSERT_EQ(lines.size(), 3u) << Out.str();
        EXPECT_EQ(lines[0], "time,temperature_c,setpoint_c");
        for (std::size_t n = 1; n < lines.size(); ++n)
            EXPECT_TRUE(std::regex_match(
                lines[n], std::regex(R"(2027-01-15T13:30:0\d\+05:30,23\.5,(40\.0)?)")))
                << lines[n];
    }
}

} // namespace
