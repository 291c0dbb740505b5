// SPDX-License-Identifier: GPL-3.0-or-later
// hv5ctl --config in-process on the simulated controller: what a file may
// hold, and every way a file that does not say one clear thing is refused,
// with exit 2 and one line naming the file and the line, before a frame goes
// out.
#include "tests/ctl/ctltest.h"

#include "ctl/configfile.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <regex>

namespace {

namespace fs = std::filesystem;

// Where the config comes from.
enum class TSource : std::uint8_t {
    File,  // Text in a file of the scratch folder
    Stdin, // Text on stdin, --config -
    Path,  // Text is the path itself, nothing written
};

struct TConfigCase {
    const char* Name;
    TSource Source;
    std::string Text;
    // The whole of stderr behind "hv5ctl: " and the file's name.
    std::string Says;
};

std::ostream& operator<<(std::ostream& out, const TConfigCase& c) {
    return out << c.Name;
}

const std::string Big = [] {
    std::string text;
    while (text.size() <= Ctl::ConfigLimit)
        text += "# a comment line of a file far too long to be a config\n";
    return text;
}();

const TConfigCase Refused[] = {
    {"RepeatedKey", TSource::File, "[watch]\ncount = 1\ninterval = 1\ncount = 3\n",
     ":4: 'count' in [watch] again: it is given at line 2 already; an option is given once"},
    {"RepeatedKeyOnTheNextLine", TSource::File, "[watch]\ncount = 1\ncount = 3\n",
     ":3: 'count' in [watch] again: it is given at line 2 already; an option is given once"},
    {"RepeatedUnderItsShortName", TSource::File, "p = COM1\nport = COM2\n",
     ":2: 'port' again: it is given at line 1 already; an option is given once"},
    {"RepeatedAsADottedKey", TSource::File, "watch.count = 1\n[watch]\ncount = 2\n",
     ":3: 'count' in [watch] again: it is given at line 1 already; an option is given once"},
    {"SecondSectionOfACommand", TSource::File, "[watch]\ncount = 1\n\n[watch]\ninterval = 2\n",
     ":4: [watch] again: it begins at line 1 already, and a command has one section"},
    {"SectionOfACommandWithoutOptions", TSource::File, "[status]\n",
     ":1: [status]: status has no options to give"},
    {"UnknownSection", TSource::File, "[wathc]\ncount = 5\n",
     ":1: unknown section '[wathc]': the sections are [set], [params], [address], [scan] or "
     "[watch], each for its command's options"},
    {"NestedSection", TSource::File, "[watch.mqtt]\nqueue = 5\n",
     ":1: unknown section '[watch.mqtt]': the sections are [set], [params], [address], [scan] "
     "or [watch], each for its command's options"},
    {"UnknownKeyInASection", TSource::File, "[watch]\ninterval = 1\nintervall = 3\n",
     ":3: unknown option 'intervall' in [watch] (hv5ctl watch --help lists its options)"},
    {"UnknownKeyAtTheTop", TSource::File, "prot = COM1\n",
     ":1: unknown option 'prot' (hv5ctl --help lists the options)"},
    {"CommandKeyAtTheTop", TSource::File, "interval = 1\n",
     ":1: unknown option 'interval' at the top: it is watch's, and goes under [watch]"},
    {"CommonKeyInASection", TSource::File, "[watch]\nport = COM1\n",
     ":2: 'port' in [watch] is a common option: it goes at the top, above the first section"},
    {"ConfigInAConfig", TSource::File, "config = other.conf\n",
     ":1: 'config' cannot be given in a config file"},
    {"HelpInAConfig", TSource::File, "[watch]\nhelp = true\n",
     ":2: 'help' cannot be given in a config file"},
    {"NoOptionLine", TSource::File, "ab\n", ":1: 'ab' is no option line (NAME = VALUE)"},
    {"NoSectionLine", TSource::File, "[watch\n", ":1: '[watch' is no section line ([COMMAND])"},
    {"BadValue", TSource::File, "[watch]\nstate-every = 0\n",
     ":2: [watch] state-every: wants a whole number from 1 up, not '0'"},
    {"NotANumber", TSource::File, "[watch]\ninterval = often\n",
     ":2: [watch] interval: Could not convert: --interval = often"},
    {"BadFlag", TSource::File, "[watch]\nha-discovery = maybe\n",
     ":2: [watch] ha-discovery: Could not convert: --ha-discovery = maybe"},
    {"ListWithAnEmptyElement", TSource::File, "address = 3,,2\n",
     ":1: address: -a '3,,2' has an empty element (a comma too many); -a wants a bus address "
     "from 1 to 255 (N, or a list such as 2,3,7 or 2-5)"},
    {"NulByte", TSource::File, std::string("# bench\n[watch]\ncount = 1\0\n", 27),
     ":3: a NUL byte: not a text config"},
    {"ExecutableFile", TSource::File,
     std::string("\x7F"
                 "ELF\x02\x01\x01\0\0\0",
                 10),
     ":1: a control character (0x7F): not a text config"},
    {"NotUtf8", TSource::File, "# Zas\xB3ona\n[watch]\n",
     ":1: a byte that is not UTF-8 (0xB3): not a text config"},
    {"OverlongUtf8", TSource::File, "\n\xC0\xAF\n",
     ":2: a byte that is not UTF-8 (0xC0): not a text config"},
    {"EscapeSequence", TSource::File, "[watch]\nmqtt-prefix = \x1B[2J\n",
     ":2: a control character (0x1B): not a text config"},
    {"C1Control", TSource::File,
     "# \xC2\x9B"
     "2J\n",
     ":1: a control character (U+009B): not a text config"},
    {"TooLarge", TSource::File, Big, ": holds more than 1 MiB: not a config file"},
    {"NulBytesOnStdin", TSource::Stdin, std::string(100, '\0'),
     ":1: a NUL byte: not a text config"},
    {"EndlessStdin", TSource::Stdin, Big, ": holds more than 1 MiB: not a config file"},
    {"Device", TSource::Path, "/dev/zero",
     ": is not a regular file (a device, FIFO or socket): not a config file; --config - reads "
     "one from stdin"},
    {"Fifo", TSource::Path, "fifo",
     ": is not a regular file (a device, FIFO or socket): not a config file; --config - reads "
     "one from stdin"},
    {"Folder", TSource::Path, ".", ": is a folder, not a config file"},
    {"Missing", TSource::Path, "missing.conf", ": cannot be read: No such file or directory"},
};

class ConfigRefused : public CtlTest, public testing::WithParamInterface<TConfigCase> {};

TEST_P(ConfigRefused, ExitsWithTwoNamingTheFileAndTheLine) {
    const TConfigCase& c = GetParam();
    std::string path = c.Source == TSource::Stdin ? "-" : File("bench.conf");
    if (c.Source == TSource::File)
        WriteBytes(path, c.Text);
    if (c.Source == TSource::Path) {
        path = c.Text.front() == '/' ? c.Text : (Dir / c.Text).string();
        if (c.Text == "fifo") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
    }
    const std::string name = c.Source == TSource::Stdin ? "stdin" : path;
    const std::string stdinText = c.Source == TSource::Stdin ? c.Text : "";
    EXPECT_EQ(Run({"--config", path, "watch", "--count", "1"}, false, stdinText), Ctl::ExitUsage);
    // One line, no usage (the command line is right), nothing of the file's
    // bytes but the text quoted.
    EXPECT_EQ(Err.str(), "hv5ctl: " + name + c.Says + "\n");
    EXPECT_EQ(Out.str(), "");
    EXPECT_EQ(Requests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Config, ConfigRefused, testing::ValuesIn(Refused),
                         [](const auto& info) { return std::string(info.param.Name); });

// Under --json the object names the file and the line.
TEST_F(CtlTest, ConfigErrorAsJson) {
    WriteBytes(File("bench.conf"), "[watch]\ncount = 1\ncount = 2\n");
    EXPECT_EQ(Run({"--json", "--config", File("bench.conf"), "watch"}), Ctl::ExitUsage);
    const nlohmann::json error = nlohmann::json::parse(Out.str());
    EXPECT_EQ(error["config"], File("bench.conf"));
    EXPECT_EQ(error["line"], 3);
    EXPECT_EQ(error["exit"], Ctl::ExitUsage);
    EXPECT_FALSE(error.contains("usage"));
}

// What a file may hold: a byte-order mark, CR LF, UTF-8 comments, a TOML
// array over several lines, a section of another command (not run), and
// the command line over all of it.
TEST_F(CtlTest, ConfigThatIsTaken) {
    const struct {
        const char* Text;
        std::vector<std::string> Args;
        int Exit;
        const char* Out; // a line of the output
        std::size_t Lines;
    } cases[] = {
        {"\xEF\xBB\xBF# Piec hartowniczy – łaźnia\r\n[watch]\r\ncount = 2\r\ninterval = 1\r\n",
         {"watch"},
         0,
         "23.5 C",
         2},
        {"[watch]\ncount = 3\ninterval = 1\n", {"watch", "--count", "1"}, 0, "23.5 C", 1},
        {"address = [7,\n  2]\n", {"status"}, Ctl::ExitController, "[address 7]\n[address 2]\n", 6},
        {"[set]\nsetpoint = 50\n[watch]\ncount = 9\n", {"status"}, 0, "set temperature", 4},
        {"[default]\nport = COM9\n", {"-p", "COM1", "status"}, 0, "temperature", 4},
        {"[watch]  # bench 1\ncount = 1\n", {"watch"}, 0, "23.5 C", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        WriteBytes(File("bench.conf"), c.Text);
        std::vector<std::string> args = {"--config", File("bench.conf")};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        EXPECT_EQ(Run(args), c.Exit) << Err.str();
        EXPECT_NE(Out.str().find(c.Out), std::string::npos) << Out.str();
        EXPECT_EQ(Lines(Out.str()).size(), c.Lines) << Out.str();
    }
    // The [set] section was not run.
    EXPECT_EQ(Writes(), 0u);
}

// The examples that the package and the Windows installer ship parse, every
// key they show in a comment included, and take no frame of their own.
TEST_F(CtlTest, TheShippedExamplesParse) {
    for (const char* path : {HV5_EXAMPLE_CONF, HV5_WINDOWS_EXAMPLE_CONF}) {
        SCOPED_TRACE(path);
        const std::string example = ReadBytes(path);
        ASSERT_NE(example.find("[watch]"), std::string::npos);
        EXPECT_EQ(Run({"-p", "COM1", "--config", path, "status"}), 0) << Err.str();
        const std::string uncommented =
            std::regex_replace(example, std::regex("^# ([a-z-]+ = )", std::regex::multiline), "$1");
        ASSERT_NE(uncommented.find("\nmqtt = "), std::string::npos) << uncommented;
        WriteBytes(File("all.conf"), uncommented);
        EXPECT_EQ(Run({"-p", "COM1", "--config", File("all.conf"), "status"}), 0) << Err.str();
    }
}

} // namespace
