// SPDX-License-Identifier: GPL-3.0-or-later
// Every hv5ctl command in-process against the simulated controller: what it
// prints, what it leaves in the controller, and its exit code.
#include "tests/ctl/ctltest.h"

#include "link/registers.h"
#include "platform/filelock.h"
#include "platform/sleep.h"
#include "templog/loger.h"
#include "tests/support/netpeers.h"

#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <regex>

using nlohmann::json;

namespace fs = std::filesystem;

namespace {

// The whole output has to be one JSON document. Anything before or after it makes parse throw, and
// that fails the test, so this also checks that nothing else went to stdout.
json JsonOut(const std::ostringstream& out) {
    return json::parse(out.str());
}

// Output of one JSON document per line.
std::vector<json> JsonLines(const std::ostringstream& out) {
    std::vector<json> lines;
    std::istringstream in(out.str());
    // An empty line fails as well, since parse throws on empty text.
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line));
    return lines;
}

// Puts a single together from four cells, most significant byte first: C0 00 00 00 is -2. The
// cells are widened to 32 unsigned bits before the shift, because a byte would become an int, and
// 0x80 or more moved up by 24 reaches its sign bit.
float CellsFloat(const Sim::THv5Controller& c, std::uint8_t first) {
    const std::uint32_t bits = std::uint32_t(c.Cell(first)) << 24 |
                               std::uint32_t(c.Cell(first + 1)) << 16 |
                               std::uint32_t(c.Cell(first + 2)) << 8 | c.Cell(first + 3);
    return std::bit_cast<float>(bits);
}

// Writes the bytes in the order in which CellsFloat reads them. 0.1 as a single is 0x3DCCCCCD, so
// the cells get 3D, CC, CC and CD.
void PutFloat(Sim::THv5Controller& c, std::uint8_t first, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int n = 0; n < 4; ++n)
        c.SetCell(first + n, static_cast<std::uint8_t>(bits >> (24 - 8 * n)));
}

// ---- status

TEST_F(CtlTest, StatusReadsTheFourRegisters) {
    Controller->FixTemperature(-5.0);
    // 6553.5 is 65535 tenths, the most a 16-bit register holds. Read as a signed number it would
    // be shown as -0.1, while the temperature fixed above has to keep its minus sign, so one
    // status covers both kinds of register.
    ASSERT_EQ(Run({"set", "--setpoint", "6553.5", "--heating", "on"}), 0) << Err.str();
    ASSERT_EQ(Run({"status"}), 0) << Err.str();
    EXPECT_EQ(Out.str(), "temperature      -5.0 C\n"
                         "set temperature  6553.5 C\n"
                         "display          on\n"
                         "heating          on\n");
    ASSERT_EQ(Run({"--json", "status"}), 0);
    EXPECT_EQ(JsonOut(Out), json::parse(R"({"address":2,"temperature_c":-5.0,"setpoint_c":6553.5,
                                           "display":true,"heating":true})"));
}

// ---- set

TEST_F(CtlTest, SetWritesReadsBackAndRoundsToATenth) {
    // The value is rounded to tenths first and held against the limits afterwards. 25.36 is 253.6
    // tenths and becomes 254; 6553.54 is 65535.4 and still fits as 65535. +0.04 shows that a plus
    // sign is taken and that a small value may round down to 0.
    const struct {
        const char* Text;
        std::uint16_t Tenths;
        const char* Shown;
    } cases[] = {{"20", 200, "20.0"}, {"25.3", 253, "25.3"},       {"25.36", 254, "25.4"},
                 {"+0.04", 0, "0.0"}, {"6553.5", 65535, "6553.5"}, {"6553.54", 65535, "6553.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        ASSERT_EQ(Run({"set", "--setpoint", c.Text}), 0) << Err.str();
        EXPECT_EQ(Controller->Setpoint(), c.Tenths);
        EXPECT_EQ(Out.str(), std::string("set temperature  ") + c.Shown + " C\n");
    }
    ASSERT_EQ(Run({"set", "--display", "off", "--heating", "on", "--json"}), 0);
    EXPECT_EQ(Controller->Display(), 0);
    EXPECT_EQ(Controller->Heating(), 1);
    // The answer has the two values that were set and no set temperature. The empty list of
    // differences says that what was read back equals what was written.
    EXPECT_EQ(JsonOut(Out),
              json::parse(R"({"address":2,"display":false,"heating":true,"differences":[]})"));
}

// The control window's rules: nothing outside 0 to 6553.5 and nothing that
// is not a number reaches the controller.
TEST_F(CtlTest, SetRefusesABadSetTemperatureBeforeAnyFrame) {
    // These lie just beyond the limits or are no plain number. -0.06 rounds to -1 tenth and 6553.6
    // to 65536, one more than the register holds. A decimal comma is refused and not read as 25.
    const char* refused[] = {"-1",   "-0.06", "6553.6", "10000", "abc",
                             "25,3", "nan",   "inf",    "",      "+-3"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        // The heating switch in the same command is valid, so a count of 0 requests also shows
        // that a command with one bad value is dropped as a whole.
        EXPECT_EQ(Run({"set", "--setpoint", text, "--heating", "on"}), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find("usage: hv5ctl"), std::string::npos) << Err.str();
        EXPECT_EQ(Requests(), 0u);
    }
    EXPECT_EQ(Run({"set"}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("set needs"), std::string::npos);
    EXPECT_EQ(Run({"set", "--display", "maybe"}), Ctl::ExitUsage);
    EXPECT_EQ(Requests(), 0u);
}

// ---- params

TEST_F(CtlTest, ParamsReadsTheFourParametersAndTheAddress) {
    PutFloat(*Controller, 8, 0.1f);
    ASSERT_EQ(Run({"params"}), 0) << Err.str();
    EXPECT_EQ(Out.str(), "Kp      = 2.5\nTi      = 120\nTd      = 0.1\nTp      = 1\naddress = 2\n");
    // 17 cells are read, 16 for the four parameters and one for the address. A cell takes two
    // transactions, a write that sets the pointer and a read, which makes 34 requests, 17 of them
    // writes.
    EXPECT_EQ(Requests(), 34u);
    EXPECT_EQ(Writes(), 17u) << "one pointer write per cell";
    ASSERT_EQ(Run({"params", "--json"}), 0);
    EXPECT_EQ(JsonOut(Out), json::parse(R"({"kp":2.5,"ti":120,"td":0.1,"tp":1,"address":2})"));
    // Erased cells are not a number; JSON has no NaN.
    for (std::uint8_t cell = 0; cell < 4; ++cell)
        Controller->SetCell(cell, 0xFF);
    ASSERT_EQ(Run({"params", "--json"}), 0);
    EXPECT_TRUE(JsonOut(Out)["kp"].is_null());
}

TEST_F(CtlTest, ProgressGoesToATerminalOnly) {
    // The second argument of Run says whether stderr counts as a terminal. Without one, stderr has
    // to stay entirely empty, so that a script that collects it gets no progress bars.
    ASSERT_EQ(Run({"params"}, true), 0);
    EXPECT_NE(Err.str().find("reading [###"), std::string::npos) << Err.str();
    EXPECT_NE(Err.str().find("17/17"), std::string::npos);
    ASSERT_EQ(Run({"params"}, false), 0);
    EXPECT_EQ(Err.str(), "");
    ASSERT_EQ(Run({"scan", "--from", "1", "--to", "3"}, true), 0);
    EXPECT_NE(Err.str().find("scanning ["), std::string::npos);
}

TEST_F(CtlTest, SaveAndLoadRoundTrip) {
    // The values are picked for their text: 0.1 has no exact binary form and -3.25e-5 needs a sign
    // and an exponent. The saved text has to bring back the same single, so the comparison below
    // is exact and has no tolerance.
    const float saved[] = {1.5f, 0.1f, -3.25e-5f, 2.0f};
    for (int n = 0; n < 4; ++n)
        PutFloat(*Controller, static_cast<std::uint8_t>(4 * n), saved[n]);
    const std::string file = File("oven.txt");
    ASSERT_EQ(Run({"params", "--save", file}), 0) << Err.str();
    const std::string text = ReadBytes(file);
    EXPECT_NE(text.find("\nKp = 1.5\nTi = 0.1\nTd = -3.25e-05\nTp = 2\naddress = 2\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.rfind("# ", 0), 0u) << "starts with a comment";

    // The parameters are wiped so that the file alone can restore them. Cell 32 with the address
    // is left as it is; the last check looks at it.
    for (std::uint8_t cell = 0; cell < 16; ++cell)
        Controller->SetCell(cell, 0x00);
    Device->ClearRequests();
    ASSERT_EQ(Run({"params", "--load", file}), 0) << Err.str();
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(CellsFloat(*Controller, static_cast<std::uint8_t>(4 * n)), saved[n]) << n;
    // 16 cells written (two transactions each), then 17 read back (two each).
    EXPECT_EQ(Requests(), 32u + 34u);
    EXPECT_NE(Out.str().find("read back the same"), std::string::npos) << Out.str();
    EXPECT_EQ(Controller->Cell(EeBusAddress), 2) << "the address is never written by --load";
}

TEST_F(CtlTest, LoadWritesTheSinglesBytesMostSignificantFirst) {
    const std::string file = File("p.txt");
    // One file mixes what the parser has to accept: both kinds of line ending, names in either
    // case, blank lines, leading spaces, spaces around the equals sign or none, and a comment
    // behind a value.
    WriteBytes(file, "kp=1.5\r\n  TI = 0.1 # comment\r\n\r\nTd = 0\nTp = -2\n");
    ASSERT_EQ(Run({"params", "--load", file, "--json"}), 0) << Err.str();
    // 1.5 is 3F C0 00 00, 0.1 is 3D CC CC CD, 0 is four zero bytes and -2 is C0 00 00 00. Checking
    // single cells catches a swapped byte order that a save followed by a load would hide, since
    // both would swap alike.
    const std::uint8_t expected[16] = {0x3F, 0xC0, 0, 0, 0x3D, 0xCC, 0xCC, 0xCD,
                                       0,    0,    0, 0, 0xC0, 0,    0,    0};
    for (std::uint8_t cell = 0; cell < 16; ++cell)
        EXPECT_EQ(Controller->Cell(cell), expected[cell]) << int(cell);
    EXPECT_EQ(JsonOut(Out)["differences"], json::array());
}

// A value the regulator can hardly use is written as hv5tool writes it,
// with a warning that names it; a sound file loads without a word.
TEST_F(CtlTest, LoadWarnsOfValuesTheRegulatorCanHardlyUse) {
    // The second case marks the border: -0 is not below 0 and a Td of 0 is allowed, so neither
    // gives a warning. A Tp of 0 does, because a sampling time has to be above 0. The fourth case
    // has two odd values and wants a warning for both, in the order of the parameters.
    const struct {
        const char* Text;
        std::vector<std::string> Warnings; // what each warning says of its value
    } cases[] = {
        {"Kp = 2.5\nTi = 120\nTd = 30\nTp = 1\n", {}},
        {"Kp = 2.5\nTi = -0\nTd = 0\nTp = 0.5\n", {}},
        {"Kp = -2\nTi = 120\nTd = 30\nTp = 1\n",
         {"Kp = -2 is negative: a negative gain turns the regulator's action round"}},
        {"Kp = 2.5\nTi = -5\nTd = -1\nTp = 1\n",
         {"Ti = -5 is negative: an integral time is 0 or more",
          "Td = -1 is negative: a derivative time is 0 or more"}},
        {"Kp = 2.5\nTi = 120\nTd = 30\nTp = 0\n",
         {"Tp = 0 is no sampling time: Tp is the regulator's sampling time in seconds, above 0"}},
        {"Kp = 2.5\nTi = 120\nTd = 30\nTp = -1\n",
         {"Tp = -1 is no sampling time: Tp is the regulator's sampling time in seconds, above "
          "0"}},
    };
    const std::string file = File("p.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        WriteBytes(file, c.Text);
        Device->ClearRequests();
        ASSERT_EQ(Run({"params", "--load", file}), 0) << Err.str();
        // 16 cells written (pointer and byte), 16 read back (a pointer each).
        EXPECT_EQ(Writes(), 2u * 16 + 16);
        EXPECT_NE(Out.str().find("read back the same"), std::string::npos) << Out.str();
        std::vector<std::string> expected;
        for (const std::string& warning : c.Warnings)
            expected.push_back("hv5ctl: warning: " + file + ": " + warning +
                               "; it is written as given, as hv5tool writes it, and what the "
                               "controller makes of it is up to its firmware");
        // All of stderr is compared line by line, so for a sound file any line at all is a
        // failure.
        EXPECT_EQ(Lines(Err.str()), expected);
    }
}

// Anything wrong in the file, and nothing is sent: not one frame.
TEST_F(CtlTest, AMalformedParamsFileWritesNothing) {
    // The numbers fail in several ways. 1e39 is above the largest single, about 3.4e38. 1e-50
    // would turn into 0, and -1e-39 lies below the smallest normal single, about 1.18e-38, where
    // digits are lost. 1e-400 and 1e400 do not even fit a double and still have to be told apart
    // as too small and too large. Control characters and broken bytes from the file appear in the
    // message as \x escapes, so they cannot act on the terminal.
    const struct {
        const char* Name;
        std::string Text;
        const char* Says;
    } cases[] = {
        {"missing", "Kp = 1\nTi = 2\nTd = 3\n", "Tp is missing"},
        {"unknown", "Kp = 1\nTi = 2\nTd = 3\nTp = 4\nKd = 5\n", ":5: unknown name 'Kd'"},
        {"nan", "Kp = nan\nTi = 2\nTd = 3\nTp = 4\n", ":1: Kp must be a finite number"},
        {"inf", "Kp = 1\nTi = -inf\nTd = 3\nTp = 4\n", ":2: Ti must be a finite number"},
        {"beyond single", "Kp = 1\nTi = 2\nTd = 1e39\nTp = 4\n", "beyond single precision"},
        {"twice", "Kp = 1\nKp = 1\nTi = 2\nTd = 3\nTp = 4\n", ":2: Kp is given twice"},
        {"no value", "Kp = 1\nTi = 2\nTd = 3\nTp =\n", ":4: Tp must be a finite number"},
        {"comma", "Kp = 1,5\nTi = 2\nTd = 3\nTp = 4\n", ":1: Kp must be a finite number"},
        {"no equals", "Kp 1\nTi = 2\nTd = 3\nTp = 4\n", ":1: expected 'name = value'"},
        {"bad address", "Kp = 1\nTi = 2\nTd = 3\nTp = 4\naddress = 300\n", ":5: address"},
        {"empty", "", "Kp is missing"},
        {"to zero", "Kp = 1e-50\nTi = 2\nTd = 3\nTp = 4\n",
         ":1: Kp = '1e-50' is too small for single precision"},
        {"subnormal", "Kp = 1\nTi = 2\nTd = -1e-39\nTp = 4\n",
         ":3: Td = '-1e-39' is too small for single precision"},
        {"below a double", "Kp = 1\nTi = 1e-400\nTd = 3\nTp = 4\n",
         ":2: Ti = '1e-400' is too small for single precision"},
        {"below a double, no exponent", "Kp = 0." + std::string(400, '0') + "1\nTi = 2\n",
         "is too small for single precision"},
        {"above a double", "Kp = 1\nTi = 2\nTd = 3\nTp = 1e400\n",
         ":4: Tp = '1e400' is beyond single precision"},
        {"escape in a value", "Kp = 1\x1b[2J\nTi = 2\nTd = 3\nTp = 4\n",
         ":1: Kp must be a finite number, not '1\\x1b[2J'"},
        {"escape in a name", "\x1b]0;x\x07 = 1\n", ":1: unknown name '\\x1b]0;x\\x07'"},
        {"C1 control and a bad byte", "K\xc2\x9bp\xff\tq = 1\n",
         ":1: unknown name 'K\\xc2\\x9bp\\xff\\tq'"},
        {"line without =", "\x1b[31mred\n", ":1: expected 'name = value', not '\\x1b[31mred'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = File("bad.txt");
        WriteBytes(file, c.Text);
        EXPECT_EQ(Run({"params", "--load", file}), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
        EXPECT_NE(Err.str().find("nothing was written"), std::string::npos) << Err.str();
        EXPECT_EQ(Requests(), 0u);
    }
    EXPECT_EQ(Run({"params", "--load", File("none.txt")}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("cannot read"), std::string::npos);
    // Loading and saving in one command is refused for the combination itself.
    EXPECT_EQ(Run({"params", "--load", File("a"), "--save", File("b")}), Ctl::ExitUsage);
    EXPECT_EQ(Requests(), 0u);
}

// A write that fails half-way says which cells were written.
TEST_F(CtlTest, LoadThatFailsSaysHowFarItGot) {
    const std::string file = File("p.txt");
    WriteBytes(file, "Kp = 1\nTi = 2\nTd = 3\nTp = 4\n");
    Sim::TFaults faults;
    faults.Silent = true;
    Controller->SetFaults(faults);
    EXPECT_EQ(Run({"params", "--load", file}), Ctl::ExitController);
    // The very first write goes unanswered, so the message names cell 0 and its place within Kp.
    // The status of an EEPROM transaction is shown as a byte: 0xFE has the bits of -2, the status
    // that register transactions show for the same failure.
    EXPECT_NE(Err.str().find("write EEPROM cell 0 (Kp, byte 1) at address 2 failed: status 0xFE"),
              std::string::npos)
        << Err.str();
}

// A value that --load would refuse is saved as it is, with a warning.
TEST_F(CtlTest, SaveWarnsOfAValueThatLoadRefuses) {
    // Infinity is stored as 7F 80 00 00. 1e-45 becomes the smallest single above zero, 00 00 00
    // 01, which has one significant bit left. Both can be saved as text, and both break the rules
    // of the loader.
    PutFloat(*Controller, 0, std::numeric_limits<float>::infinity());
    PutFloat(*Controller, 8, 1e-45f);
    const std::string file = File("p.txt");
    ASSERT_EQ(Run({"params", "--save", file}), 0) << Err.str();
    EXPECT_NE(Err.str().find("warning: Kp is not a finite number (7F 80 00 00)"), std::string::npos)
        << Err.str();
    EXPECT_NE(Err.str().find("warning: Td is too small for single precision's full digits "
                             "(00 00 00 01); params --load refuses the file"),
              std::string::npos)
        << Err.str();
    Device->ClearRequests();
    // Proves what the warning says: the file just written is refused, and before a frame goes out.
    EXPECT_EQ(Run({"params", "--load", file}), Ctl::ExitUsage);
    EXPECT_EQ(Requests(), 0u);
}

// An exception reply is named by its code, for register and EEPROM
// transactions alike; one whose CRC is broken is not taken for one.
TEST_F(CtlTest, AnExceptionReplyIsNamedByItsCode) {
    Sim::TFaults faults;
    faults.Exception = true;
    Controller->SetFaults(faults);
    // The first and the third case show the two forms of the status for one and the same reply, -2
    // for a register and 0xFE for an EEPROM cell. The other two look for a shorter part of the
    // message, which names what was being written.
    const struct {
        std::vector<std::string> Line;
        const char* Says;
    } cases[] = {
        {{"status"},
         "read register 0 (temperature) at address 2 failed: exception 04, server "
         "device failure (the controller at 2 refused the request with an exception "
         "reply; status -2)"},
        {{"set", "--setpoint", "20"}, "(set temperature) at address 2 failed: exception 04"},
        {{"params"},
         "read EEPROM cell 0 (Kp, byte 1) at address 2 failed: exception 04, server "
         "device failure (the controller at 2 refused the request with an exception "
         "reply; status 0xFE)"},
        {{"address", "9"}, "(bus address) at address 2 failed: exception 04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line.front());
        EXPECT_EQ(Run(c.Line), Ctl::ExitController);
        EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
    }
    EXPECT_EQ(Run({"status", "--json"}), Ctl::ExitController);
    EXPECT_EQ(JsonOut(Out)["exception"], 4) << Out.str();
    EXPECT_EQ(JsonOut(Out)["exit"], Ctl::ExitController) << Out.str();
    EXPECT_EQ(Run({"watch", "--count", "1", "--json"}), Ctl::ExitController);
    const std::vector<json> lines = JsonLines(Out);
    // A watch with failures ends its output with an object that sums it up, so one reading gives
    // two lines.
    ASSERT_EQ(lines.size(), 2u) << Out.str();
    EXPECT_EQ(lines[0]["exception"], 4) << Out.str();
    EXPECT_EQ(lines[1], json::parse(R"({"error":"1 of 1 readings failed","exit":1,
                                        "readings":1,"failed":1})"));

    // The exception stays switched on and its CRC is now broken as well. Such a reply cannot be
    // trusted to be an exception, so it has to be reported like one that never came in full.
    faults.CorruptCrc = true;
    Controller->SetFaults(faults);
    EXPECT_EQ(Run({"status"}), Ctl::ExitController);
    EXPECT_EQ(Err.str().find("exception 0"), std::string::npos) << Err.str();
    EXPECT_NE(Err.str().find("no complete reply"), std::string::npos) << Err.str();
}

TEST_F(CtlTest, SaveToAFolderThatIsNotThereSaysSo) {
    EXPECT_EQ(Run({"params", "--save", File("no/such/dir/p.txt")}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("cannot write"), std::string::npos) << Err.str();
}

// ---- address, restart, scan

TEST_F(CtlTest, AddressStoresTheNewAddressAndRestartMovesTheController) {
    ASSERT_EQ(Run({"address", "7"}), 0) << Err.str();
    EXPECT_EQ(Controller->Cell(EeBusAddress), 7);
    EXPECT_EQ(Controller->BusAddress(), 2) << "until a restart";
    EXPECT_EQ(Controller->Restarts(), 0u);

    // The controller still answers at 2, since the 7 stored above waits for a restart that has not
    // come. So this command reaches it at the default address, overwrites the 7 with 9, and the
    // restart brings in the 9. "answers" in the result tells that the controller was heard again
    // after the restart.
    ASSERT_EQ(Run({"address", "9", "--restart", "--json"}), 0) << Err.str();
    EXPECT_EQ(Controller->BusAddress(), 9);
    EXPECT_EQ(Controller->Restarts(), 1u);
    EXPECT_EQ(JsonOut(Out), json::parse(R"({"address":9,"restarted":true,"answers":true})"));

    // At the old address nobody answers now.
    EXPECT_EQ(Run({"address", "2"}), Ctl::ExitController);
    ASSERT_EQ(Run({"-a", "9", "restart"}), 0) << Err.str();
    EXPECT_EQ(Out.str(), "restarted\n");
    EXPECT_EQ(Controller->Restarts(), 2u);
    // 0 and 248 lie just outside 1 to 247, the range of addresses a Modbus device can have.
    EXPECT_EQ(Run({"address", "0"}), Ctl::ExitUsage);
    EXPECT_EQ(Run({"address", "248"}), Ctl::ExitUsage);
}

TEST_F(CtlTest, ScanFindsAControllerMovedToSeven) {
    ASSERT_EQ(Run({"address", "7", "--restart"}), 0) << Err.str();
    // Drops the frames of the move, so that the list checked below holds those of the scan and
    // nothing else.
    Device->ClearRequests();
    const std::uint64_t start = Device->Now();
    ASSERT_EQ(Run({"scan"}), 0) << Err.str();
    EXPECT_EQ(Out.str(), "address 7: answered, temperature 23.5 C\n");
    // One read of register 0 per address, each addressed to it.
    const auto requests = Device->Requests();
    // Without --from and --to the scan covers 1 to 247, in rising order: request n, counted from
    // 0, goes to address n + 1. Function 0x03 reads and changes nothing, so a scan leaves the
    // controllers it meets as they are.
    ASSERT_EQ(requests.size(), 247u);
    for (std::size_t n = 0; n < requests.size(); ++n) {
        EXPECT_EQ(requests[n][0], n + 1);
        EXPECT_EQ(requests[n][1], 0x03);
    }
    // A silent address costs the request, a reply's first byte and the
    // turnaround (83 + 10 + 50 ms), not the whole Delay: at most half of it.
    EXPECT_NEAR(double(Device->Now() - start), 246 * 143.0, 300.0);
    // In numbers, 246 silent addresses at 143 ms make 35,178 ms, and half of 247 full waits of 300
    // ms is 37,050 ms. The tolerance of 300 ms above leaves room for the one address that answers.
    EXPECT_LE(double(Device->Now() - start), 0.5 * 247 * 300);

    ASSERT_EQ(Run({"scan", "--from", "5", "--to", "9", "--json"}), 0);
    EXPECT_EQ(JsonOut(Out), json::parse(R"({"from":5,"to":9,"answered_wrong":[],
                                            "found":[{"address":7,"temperature_c":23.5}]})"));
    // The range ends just before the controller at 7. A scan that finds nobody is a failure and
    // not an empty success.
    EXPECT_EQ(Run({"scan", "--from", "1", "--to", "6"}), Ctl::ExitController);
    EXPECT_NE(Err.str().find("no controller answered at addresses 1 to 6"), std::string::npos);
    EXPECT_EQ(Run({"scan", "--from", "9", "--to", "8"}), Ctl::ExitUsage);
}

TEST_F(CtlTest, ScanReportsAGarbledReplyApart) {
    Sim::TFaults faults;
    // The controller at 2 still replies, but with a wrong CRC. It is listed as answering wrong and
    // does not count as found, so the exit code is that of a failure; 1 and 3 are silent and get
    // no line.
    faults.CorruptCrc = true;
    Controller->SetFaults(faults);
    EXPECT_EQ(Run({"scan", "--from", "1", "--to", "3"}), Ctl::ExitController);
    EXPECT_EQ(Out.str(), "address 2: answered wrong (status -1, the reply failed its checks)\n");
}

// ---- failures

TEST_F(CtlTest, ASilentControllerNamesTheTransactionAndItsStatus) {
    Sim::TFaults faults;
    faults.Silent = true;
    Controller->SetFaults(faults);
    // The cases go through both kinds of transaction, reads and writes. The wait named in the
    // message has to be the one in force: 300 ms by default, 500 ms where --delay asks for it.
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"status"},
         "read register 0 (temperature) at address 2 failed: status -2, no complete "
         "reply within 300 ms"},
        {{"--delay", "500", "set", "--heating", "on"},
         "write 1 to register 4 (heating) at address 2 failed: status -2, no complete reply "
         "within 500 ms"},
        {{"params"}, "read EEPROM cell 0 (Kp, byte 1) at address 2 failed: status 0xFE"},
        {{"restart"}, "restart (0xFFFF to register 100) at address 2 failed: status -2"},
        {{"address", "7"}, "write EEPROM cell 32 (bus address) at address 2 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Says);
        EXPECT_EQ(Run(c.Args), Ctl::ExitController);
        EXPECT_NE(Err.str().find(c.Says), std::string::npos) << Err.str();
    }
    ASSERT_EQ(Run({"--json", "status"}), Ctl::ExitController);
    const json error = JsonOut(Out);
    EXPECT_EQ(error["transaction"], "read register 0 (temperature)");
    EXPECT_EQ(error["status"], -2);
    EXPECT_EQ(error["exit"], Ctl::ExitController);
    // The start of the message is checked here and the rest left open, while the fields above give
    // a script the transaction and the status without taking the text apart.
    EXPECT_EQ(error["error"].get<std::string>().rfind("read register 0 (temperature) at address 2 "
                                                      "failed: status -2",
                                                      0),
              0u)
        << error;
}

TEST_F(CtlTest, AnExceptionReplyIsAFailure) {
    Sim::TFaults faults;
    faults.Exception = true;
    Controller->SetFaults(faults);
    EXPECT_EQ(Run({"status"}), Ctl::ExitController);
    EXPECT_NE(Err.str().find("status -2"), std::string::npos);
}

TEST_F(CtlTest, APortThatCannotBeOpenedIsExitThree) {
    EXPECT_EQ(Run({"-p", "COM5", "status"}), Ctl::ExitPort);
    EXPECT_NE(Err.str().find("hv5ctl: port COM5: "), std::string::npos) << Err.str();
    // The command line speaks English, whatever the windows' texts are.
    EXPECT_NE(Err.str().find(": cannot open the port "), std::string::npos) << Err.str();
    // An option may stand behind the command as well as in front of it. With --json the failure is
    // an object on stdout that carries the name of the port and the exit code.
    EXPECT_EQ(Run({"--json", "status", "--port", "/dev/hv5-none"}), Ctl::ExitPort);
    EXPECT_EQ(JsonOut(Out)["port"], "/dev/hv5-none");
    EXPECT_EQ(JsonOut(Out)["exit"], Ctl::ExitPort);
    EXPECT_EQ(JsonOut(Out)["error"].get<std::string>().rfind("port /dev/hv5-none: ", 0), 0u)
        << Out.str();
    // The device goes away under the command.
    Device->SetGone(true);
    EXPECT_EQ(Run({"status"}), Ctl::ExitPort);
}

TEST_F(CtlTest, BadCommandLinesAreExitTwoWithTheUsage) {
    // The bad part may be an option, the command or a value, and an empty command line belongs
    // here too. No case may send a frame, which the count after the loop checks for all of them
    // together.
    const std::vector<std::string> cases[] = {{"--bogus", "status"},
                                              {"status", "--bogus"},
                                              {},
                                              {"frobnicate"},
                                              {"-a", "0", "status"},
                                              {"-a", "x", "status"},
                                              {"--delay", "0", "status"},
                                              {"watch", "--interval", "0.1"},
                                              {"watch", "--count", "-1"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(Run(args), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find("\nusage: hv5ctl [-p PORT]"), std::string::npos) << Err.str();
    }
    EXPECT_EQ(Requests(), 0u);
    EXPECT_EQ(Run({"--bogus"}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("--bogus"), std::string::npos) << Err.str();
    EXPECT_EQ(Run({"-p", "COM1"}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("a command is needed"), std::string::npos) << Err.str();
}

// Each value is checked as the docs' address table and the help say, and
// the message names the argument.
TEST_F(CtlTest, ArgumentsThatCannotBeTakenAreNamed) {
    // Two upper limits apply. The address a command is sent to, and the ends of a scan, may go up
    // to 255, while NEW, which is stored in the controller, ends at 247. So 248 is refused for
    // address and scanned further down.
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"status", "-b", "1200", "x"}, "The following arguments were not expected: -b 1200 x"},
        {{"scan", "--from", "256"}, "--from: wants a bus address from 1 to 255, not '256'"},
        {{"scan", "--to", "0"}, "--to: wants a bus address from 1 to 255, not '0'"},
        {{"address", "248"}, "NEW: wants a bus address from 1 to 247, not '248'"},
        {{"-a", "256", "status"},
         "-a wants a bus address from 1 to 255 (N, or a list such as 2,3,7 or 2-5): 256 out of "
         "range"},
        {{"watch", "--count", "-1"}, "--count: wants a whole number from 0 up, not '-1'"},
        {{"watch", "--state-every", "0"}, "--state-every: wants a whole number from 1 up, not '0'"},
        {{"--config", "", "status"}, "--config: wants a FILE, or - for stdin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        EXPECT_EQ(Run(c.Args), Ctl::ExitUsage);
        // The first line has to match in full, so the name of the argument, its range and the bad
        // value are all fixed; the usage below it is left open.
        EXPECT_EQ(Lines(Err.str()).front(), std::string("hv5ctl: ") + c.Says) << Err.str();
    }
    EXPECT_EQ(Requests(), 0u);
    // 248 to 255 are reached: one address, a list, a scan.
    EXPECT_EQ(Run({"-a", "255", "status"}), Ctl::ExitController);
    EXPECT_EQ(Device->Requests().back()[0], 255);
    Device->ClearRequests();
    EXPECT_EQ(Run({"scan", "--from", "248", "--to", "255"}), Ctl::ExitController);
    // From 248 to 255 there are eight addresses, both ends included.
    ASSERT_EQ(Requests(), 8u);
    EXPECT_EQ(Device->Requests().front()[0], 248);
    EXPECT_EQ(Device->Requests().back()[0], 255);
}

TEST_F(CtlTest, HelpAndVersion) {
    ASSERT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(Out.str(), std::string("hv5ctl ") + HV5_VERSION + "\n");
    ASSERT_EQ(Run({"--help"}), 0);
    for (const char* command : {"status", "set", "params", "address", "restart", "scan", "watch"})
        EXPECT_NE(Out.str().find(command), std::string::npos) << command;
    ASSERT_EQ(Run({"set", "--help"}), 0);
    EXPECT_NE(Out.str().find("--setpoint"), std::string::npos) << Out.str();
    // Every value that is a file says FILE.
    const struct {
        const char* Command;
        const char* Option;
    } files[] = {{"", "--config FILE "},
                 {"params", "--save FILE "},
                 {"params", "--load FILE "},
                 {"watch", "--log FILE "},
                 {"watch", "--csv FILE "},
                 {"watch", "--mqtt-ca FILE "},
                 {"watch", "--mqtt-password-file FILE "}};
    // An empty Command stands for the general help. The blank behind FILE in the texts makes sure
    // that the name of the value ends there and is not the start of a longer word.
    for (const auto& f : files) {
        ASSERT_EQ(Run(*f.Command ? std::vector<std::string>{f.Command, "--help"}
                                 : std::vector<std::string>{"--help"}),
                  0);
        EXPECT_NE(Out.str().find(f.Option), std::string::npos) << f.Option << "\n" << Out.str();
    }
}

TEST_F(CtlTest, TheFastWaitTakesAFractionOfTheFixedOne) {
    // Time is taken from the virtual clock, so the figures are exact and the test does not wait.
    // Reading the parameters takes 34 transactions, which is 10,200 ms at 300 ms each; with --fast
    // the limit is 34 ms for one, 1,156 ms in all.
    std::uint64_t start = Device->Now();
    ASSERT_EQ(Run({"params"}), 0);
    const std::uint64_t fixed = Device->Now() - start;
    EXPECT_EQ(fixed, 34u * 300);
    start = Device->Now();
    ASSERT_EQ(Run({"--fast", "params"}), 0);
    const std::uint64_t fast = Device->Now() - start;
    // The in-process device answers at once: only the silences are left.
    EXPECT_LE(fast, 34u * 34);
}

// ---- watch

class WatchTest : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        // LogClock reads through this pointer, so it has to be set before the clock is installed.
        // TearDown goes the other way round and clears it once the clock is no longer in use.
        Current = this;
        SetLogClock(&LogClock);
    }
    void TearDown() override {
        SetLogClock(nullptr);
        Current = nullptr;
        CtlTest::TearDown();
    }
    // temp.log's clock: the same epoch and virtual time as the readings.
    static std::time_t LogClock() {
        // Milliseconds are cut down to whole seconds: a record written at 5,300 ms gets the time
        // of second 5, which is why the logs below show 0, 5, 10 and not a rounded value.
        return static_cast<std::time_t>(Epoch.count() + Current->Device->Now() / 1000);
    }
    static WatchTest* Current;
};
WatchTest* WatchTest::Current = nullptr;

TEST_F(WatchTest, ReadsOnADriftFreeScheduleAndRecordsEachReading) {
    const std::string log = File("temp.log");
    const std::string csv = File("t.csv");
    // Text from before shows that the log is added to and not started afresh.
    WriteBytes(log, "earlier\r\n");
    const std::uint64_t start = Device->Now();
    ASSERT_EQ(Run({"watch", "--interval", "5", "--count", "4", "--log", log, "--csv", csv}), 0)
        << Err.str();
    // Readings at 0, 5, 10 and 15 s, each one transaction of 300 ms: not
    // 4 x 5.3 s.
    EXPECT_EQ(Device->Now() - start, 15'300u);
    EXPECT_EQ(Out.str(), "2027-01-15T08:00:00+00:00  23.5 C\n"
                         "2027-01-15T08:00:05+00:00  23.5 C\n"
                         "2027-01-15T08:00:10+00:00  23.5 C\n"
                         "2027-01-15T08:00:15+00:00  23.5 C\n");
    // The set temperature once it has been read, after the first reading.
    EXPECT_EQ(ReadBytes(csv), "time,temperature_c,setpoint_c\n"
                              "2027-01-15T08:00:00+00:00,23.5,\n"
                              "2027-01-15T08:00:05+00:00,23.5,40.0\n"
                              "2027-01-15T08:00:10+00:00,23.5,40.0\n"
                              "2027-01-15T08:00:15+00:00,23.5,40.0\n");
    // hv5panel's temp.log, byte for byte: the same TLog writes it.
    EXPECT_EQ(ReadBytes(log), "earlier\r\n" + std::string(57, '-') +
                                  "\r\n"
                                  "Rozpocz\xEAto log o godzinie: 08:00:00. W dniu: 01/15/27\r\n"
                                  "Temp [st C]\tCzas [s]\r\n"
                                  "23.5\t\t0\r\n23.5\t\t5\r\n23.5\t\t10\r\n23.5\t\t15\r\n");

    // A second run appends: the CSV keeps one header.
    ASSERT_EQ(Run({"watch", "--count", "1", "--csv", csv, "--json"}), 0);
    // Parsing the output as one document also shows that a watch without failures prints no
    // closing object behind its readings.
    EXPECT_EQ(JsonOut(Out)["temperature_c"], 23.5);
    const std::string text = ReadBytes(csv);
    // The first and the last place of "time," are the same, so the header stands in the file once.
    EXPECT_EQ(text.find("time,"), text.rfind("time,"));
}

TEST_F(WatchTest, AFailedReadingIsRecordedAsSuchAndTheWatchGoesOn) {
    const std::string log = File("temp.log");
    const std::string csv = File("t.csv");
    Sim::TFaults faults;
    faults.Silent = true;
    Controller->SetFaults(faults);
    EXPECT_EQ(Run({"watch", "--interval", "1", "--count", "2", "--log", log, "--csv", csv}),
              Ctl::ExitController);
    EXPECT_NE(Out.str().find("no reading: status -2"), std::string::npos) << Out.str();
    EXPECT_NE(Err.str().find("2 of 2 readings failed"), std::string::npos);
    EXPECT_NE(Err.str().find("2 transactions, 0 replies failed a check, 2 short replies, 0 port "
                             "errors, 0 reconnects"),
              std::string::npos)
        << Err.str();
    const std::string logText = ReadBytes(log);
    // The log shows a failed reading as +INF at its own second, so the series has no gap. The CSV
    // leaves both fields empty instead, which gives the two commas before the end of the line.
    EXPECT_NE(logText.find("\r\n+INF\t\t0\r\n+INF\t\t1\r\n"), std::string::npos) << logText;
    EXPECT_NE(ReadBytes(csv).find("+00:00,,\n"), std::string::npos);
}

// SIGINT during a reading: that reading is still recorded, then watch ends.
TEST_F(WatchTest, CtrlCEndsItAfterTheReadingUnderWay) {
    const std::string csv = File("t.csv");
    // This test fills in the TCtlIo itself and does not use Run, because the clock it passes in is
    // the hook that triggers the signal.
    int readings = 0;
    Out.str("");
    Err.str("");
    // The second call raises SIGINT after the reading has returned but before it is recorded.
    // raise comes back once the handler has run, so the watch goes on from here with the signal
    // already noted. No --count is given, so the signal is what ends the watch; without a handler
    // it would end the test program.
    Ctl::TCtlIo io{Out, Err, false, [&] {
                       // Called when a reading's transaction has returned.
                       if (++readings == 2)
                           std::raise(SIGINT);
                       return std::chrono::system_clock::time_point(Epoch);
                   }};
    EXPECT_EQ(Ctl::RunCtl({"watch", "--interval", "2", "--csv", csv}, io), 0) << Err.str();
    EXPECT_EQ(readings, 2);
    // The row of the second reading is there although the signal came before it was written. Both
    // rows have the same time because the hook returns a fixed instant.
    EXPECT_EQ(ReadBytes(csv), "time,temperature_c,setpoint_c\n"
                              "2027-01-15T08:00:00+00:00,23.5,\n"
                              "2027-01-15T08:00:00+00:00,23.5,40.0\n");
    // The handler is put back: SIGINT does what it did before.
    const auto handler = std::signal(SIGINT, SIG_DFL);
    // signal returns the handler that was in place until now, so this looks at what the watch left
    // behind.
    EXPECT_EQ(handler, SIG_DFL);
}

// A full disk under the log: the watch goes on, says so once, the log takes
// up again when there is room, and the exit code tells of the lost record.
std::atomic<int> FailingWrites{0};
// Stands in for the log's write. As long as FailingWrites is above 0, a call uses up one failure,
// sets errno to ENOSPC and reports 0 bytes written; after that the calls go to the real function.
// A test thus chooses how many writes fail before there is room again.
std::size_t FullDiskWrite(const void* bytes, std::size_t count, std::FILE* file) {
    if (FailingWrites > 0) {
        --FailingWrites;
        errno = ENOSPC;
        return 0;
    }
    return SystemLogFileOps().Write(bytes, count, file);
}

TEST_F(WatchTest, AFullDiskUnderTheLogIsToldAndTheLogGoesOn) {
    // A copy of the real operations with one of them replaced, so that opening, closing and the
    // rest still work on the real file.
    TLogFileOps ops = SystemLogFileOps();
    ops.Write = FullDiskWrite;
    SetLogFileOps(&ops);
    FailingWrites = 1; // the first reading's header and record, written as one
    const std::string log = File("temp.log");
    const int code = Run({"watch", "--interval", "5", "--count", "3", "--log", log});
    // The log was given a pointer to a local variable, so it is taken back right after the run,
    // ahead of the checks, where a failed ASSERT would leave the function early.
    SetLogFileOps(nullptr);
    // All three readings succeeded, as the three full lines on stdout show. The exit code tells of
    // the record that was lost.
    EXPECT_EQ(code, Ctl::ExitUsage);
    EXPECT_EQ(Out.str().size(), 3 * std::string("2027-01-15T08:00:00+00:00  23.5 C\n").size());
    EXPECT_NE(Err.str().find("No space left on device; the log goes on"), std::string::npos)
        << Err.str();
    EXPECT_NE(Err.str().find("is written again"), std::string::npos) << Err.str();
    EXPECT_NE(Err.str().find("1 of 3 readings are not in"), std::string::npos) << Err.str();
    const std::string text = ReadBytes(log);
    // The header failed together with the first record, so it is written again with the second
    // one. The series then starts at 5 and not at 0, because the seconds still count from the
    // start of the watch.
    EXPECT_NE(text.find("Temp [st C]\tCzas [s]\r\n23.5\t\t5\r\n23.5\t\t10\r\n"), std::string::npos)
        << text;
}

// The adapter pulled out and put back: the readings meanwhile are recorded
// as failed, the port is opened again, and the exit code tells of it.
// The CSV on a full disk (a small tmpfs): no torn line, the watch and the
// log go on, the failure is told once and the exit code says so; the next
// run goes on from the last whole line.
TEST_F(WatchTest, AFullDiskUnderTheCsvLeavesWholeLinesAndTheWatchGoesOn) {
    const fs::path disk = Dir / "disk";
    fs::create_directories(disk);
    // Mounting needs root. ASSERT stops the test here, since without the small disk the writes
    // below would succeed and nothing would be tested.
    ASSERT_EQ(::mount("hv5test", disk.c_str(), "tmpfs", 0, "size=8k"), 0)
        << "the test mounts a small tmpfs (it runs as root): " << std::strerror(errno);
    const std::string csv = (disk / "oven.csv").string();
    // 16 bytes short of a full page: the next line crosses into a page the
    // disk cannot give, and the system writes part of it.
    std::string old = "time,temperature_c\n";
    // The header has 19 bytes and a row 31, so 131 rows make 19 + 4,061 = 4,080 bytes, 16 short of
    // 4,096. A new row of about 31 bytes therefore fits in part, which is what could leave a torn
    // line.
    for (int n = 0; n < 131; ++n)
        old += "2027-01-15T07:00:00+00:00,20.0\n";
    ASSERT_EQ(old.size(), 4080u);
    WriteBytes(csv, old);
    {
        // The filler takes what is left after the CSV has its page. It writes until the stream
        // fails; 64 blocks are far more than 8 KB and merely keep the loop finite. The braces
        // close the file before the watch starts.
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int n = 0; n < 64 && filler.write(block.data(), block.size()); ++n) {
        }
    }
    const std::string log = File("temp.log");
    const int code = Run({"watch", "--interval", "5", "--count", "3", "--csv", csv, "--log", log});
    EXPECT_EQ(code, Ctl::ExitUsage);
    EXPECT_EQ(Out.str().size(), 3 * std::string("2027-01-15T08:00:00+00:00  23.5 C\n").size());
    const std::string err = Err.str();
    const std::string told = "cannot write to " + csv + ": No space left on device";
    EXPECT_NE(err.find(told), std::string::npos) << err;
    // The text is found at the same place from both ends, so it appears once although three rows
    // failed in a row.
    EXPECT_EQ(err.find(told), err.rfind(told)) << "told once per episode: " << err;
    EXPECT_NE(err.find("3 of 3 readings are not in " + csv), std::string::npos) << err;
    // The file is byte for byte what it was before the watch: the part of a row that did fit has
    // to be taken off again.
    EXPECT_EQ(ReadBytes(csv), old) << "no torn line";
    EXPECT_NE(ReadBytes(log).find("23.5\t\t5\r\n23.5\t\t10\r\n"), std::string::npos)
        << "the log goes on";

    // Removing the filler frees its pages, and the next run has to succeed on the same file.
    fs::remove(disk / "filler");
    EXPECT_EQ(Run({"watch", "--count", "1", "--csv", csv}), 0) << Err.str();
    const std::string text = ReadBytes(csv);
    EXPECT_EQ(text.substr(0, old.size()), old);
    // The new row starts directly behind the old text, with neither a leftover nor an empty line
    // in between.
    EXPECT_EQ(text.substr(old.size()).find("2027-01-15T"), 0u) << text.substr(old.size());
    EXPECT_EQ(text.back(), '\n');
    ::umount2(disk.c_str(), MNT_DETACH);
}

// An old CSV goes on with its own columns, of those a watch has written:
// its rows stay alike. One of the other kind (with or without the address)
// is refused.
TEST_F(WatchTest, AnOldCsvGoesOnWithItsOwnColumns) {
    // A row has as many fields as the header of its file. A column with no value stays empty, so
    // "setpoint_c,segment" ends the row in two commas, and a file with two columns gets no comma
    // too many. A Row of nullptr marks a file that has to be refused.
    const struct {
        const char* Header;
        const char* Row; // after the time
        int Exit;
    } cases[] = {{"time,temperature_c", ",23.5", 0},
                 {"time,temperature_c,alarm", ",23.5,", 0},
                 {"time,temperature_c,setpoint_c", ",23.5,", 0},
                 {"time,temperature_c,setpoint_c,segment", ",23.5,,", 0},
                 {"time,address,temperature_c", nullptr, Ctl::ExitUsage},
                 {"time,address,temperature_c,setpoint_c,segment", nullptr, Ctl::ExitUsage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Header);
        const std::string csv = File("old.csv");
        const std::string old = std::string(c.Header) + "\n2027-01-15T07:00:00+00:00,20.0\n";
        WriteBytes(csv, old);
        ASSERT_EQ(Run({"watch", "--count", "1", "--csv", csv}), c.Exit) << Err.str();
        const std::string text = ReadBytes(csv);
        ASSERT_EQ(text.substr(0, old.size()), old);
        // A refused file must not have grown, and there is no new row to compare.
        if (!c.Row) {
            EXPECT_EQ(text, old);
            continue;
        }
        // The last digit of the second is left open, since the cases run one after another on the
        // same virtual clock, which moves on with each watch.
        EXPECT_TRUE(std::regex_match(
            text.substr(old.size()),
            std::regex(R"(2027-01-15T08:00:0\d\+00:00)" + std::string(c.Row) + "\n")))
            << text;
    }
}

// An old CSV whose last line an earlier writer left torn: the next line
// starts on a line of its own.
TEST_F(WatchTest, ACsvWithATornLastLineGoesOnOnANewLine) {
    const std::string csv = File("oven.csv");
    WriteBytes(csv, "time,temperature_c\n2027-01-15T07:00:00+");
    ASSERT_EQ(Run({"watch", "--count", "1", "--csv", csv}), 0) << Err.str();
    // The torn piece stays as it was and just gets its line break. Without that break the new time
    // would be joined to the old one and both rows would be lost to a reader.
    EXPECT_EQ(ReadBytes(csv),
              "time,temperature_c\n2027-01-15T07:00:00+\n2027-01-15T08:00:00+00:00,23.5\n");
}

TEST_F(WatchTest, APortThatFailsUnderTheWatchIsOpenedAgain) {
    const std::string log = File("temp.log");
    int readings = 0;
    Out.str("");
    Err.str("");
    // The clock is called once for a reading, which makes it a place to act between readings. The
    // port goes away after the first and comes back after the third has failed, so the second and
    // third fail and the fourth finds the port again.
    Ctl::TCtlIo io{Out, Err, false, [&] {
                       ++readings;
                       if (readings == 1)
                           Device->SetGone(true);
                       if (readings == 3)
                           Device->SetGone(false);
                       return std::chrono::system_clock::time_point(Epoch);
                   }};
    EXPECT_EQ(Ctl::RunCtl({"watch", "--interval", "5", "--count", "4", "--log", log}, io),
              Ctl::ExitPort);
    EXPECT_EQ(Out.str(), "2027-01-15T08:00:00+00:00  23.5 C\n"
                         "2027-01-15T08:00:00+00:00  no reading: port error\n"
                         "2027-01-15T08:00:00+00:00  no reading: port error\n"
                         "2027-01-15T08:00:00+00:00  23.5 C\n");
    EXPECT_NE(Err.str().find("the watch goes on and opens it again"), std::string::npos)
        << Err.str();
    // Two readings in a row fail, but the message belongs to the outage and not to the reading, so
    // it stands there once.
    EXPECT_EQ(Err.str().find("goes on"), Err.str().rfind("goes on")) << "told once";
    // The link's sentence goes on in the clause behind it, without its period.
    EXPECT_TRUE(std::regex_search(Err.str(),
                                  std::regex("hv5ctl: port COM1: [^\n]* \\(code [0-9]+\\); the "
                                             "watch goes on and opens it again at each reading\n")))
        << Err.str();
    EXPECT_EQ(Err.str().find(".;"), std::string::npos) << Err.str();
    EXPECT_NE(Err.str().find("port COM1 is open again"), std::string::npos) << Err.str();
    const std::string text = ReadBytes(log);
    // The log takes its time from the virtual clock and not from the hook, so its records lie 5 s
    // apart although the lines on stdout all have the same time.
    EXPECT_NE(text.find("23.5\t\t0\r\n+INF\t\t5\r\n+INF\t\t10\r\n23.5\t\t15\r\n"),
              std::string::npos)
        << text;
}

// With the settings read for a publisher, the temperature is still read at
// its due instant: the three reads of the settings come after it, one at a
// time in the gaps before the next reading, never in front of one. Only an
// interval too short for any of them in its gap puts them in the way, so
// that they are handed on all the same.
TEST_F(WatchTest, TheTemperatureIsReadAtItsDueInstantAndTheSettingsInTheGaps) {
    struct TCase {
        const char* Name;
        const char* Interval;
        const char* StateEvery;
        std::uint64_t IntervalMs;
        std::size_t Count;
        bool OnTime;
    };
    // A read takes 300 ms. At an interval of 1 s that leaves a gap of 700 ms, enough for a read of
    // a setting. At 0.5 s just 200 ms are left, too few for any, so that case checks that the
    // settings are read at all and skips the timing.
    const TCase cases[] = {
        {"settings every round at 1 s", "1", "1", 1000, 6, true},
        {"settings every other round at 5 s", "5", "2", 5000, 5, true},
        {"no room for a read in the gap at 0.5 s", "0.5", "3", 500, 4, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Device->ClearRequests();
        // The settings are read when there is somewhere to publish them, here a metrics port on
        // the loopback that is free at the moment.
        const std::string metrics = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
        ASSERT_EQ(Run({"watch", "--interval", c.Interval, "--count", std::to_string(c.Count),
                       "--state-every", c.StateEvery, "--metrics", metrics}),
                  0)
            << Err.str();
        const auto frames = Device->Requests();
        const auto times = Device->RequestTimes();
        // A frame and its time share an index, so the lists have to be equally long before the
        // loop walks both.
        ASSERT_EQ(frames.size(), times.size());
        std::vector<std::uint64_t> readings;
        std::map<int, int> settings; // register: reads
        for (std::size_t n = 0; n < frames.size(); ++n) {
            // Byte 1 of a request is the function and byte 3 the low byte of the register, so the
            // frame must have at least four bytes before they are looked at. Function 0x03 for all
            // of them shows that the watch writes nothing.
            ASSERT_GE(frames[n].size(), 4u);
            ASSERT_EQ(frames[n][1], 0x03);
            if (frames[n][3] == RegTemperature)
                readings.push_back(times[n]);
            else
                ++settings[frames[n][3]];
        }
        ASSERT_EQ(readings.size(), c.Count);
        for (const std::uint16_t reg : {RegSetpoint, RegDisplay, RegHeating})
            EXPECT_GE(settings[reg], 1) << "register " << reg << " never read";
        if (!c.OnTime)
            continue;
        for (std::size_t k = 0; k < readings.size(); ++k) {
            // The due times count from the first reading, so lateness that adds up from round to
            // round would break the limit of 50 ms in the end. At 1 s, reading 3 is due 3,000 ms
            // after the first. The difference is taken as larger minus smaller, because the times
            // are unsigned.
            const std::uint64_t due = readings[0] + k * c.IntervalMs;
            EXPECT_LE(std::max(readings[k], due) - std::min(readings[k], due), 50u)
                << "reading " << k << " at " << readings[k] - readings[0] << " ms";
        }
        // Every read of the settings before the last reading has ended
        // (300 ms) before the next reading went out.
        for (std::size_t n = 0, k = 0; n < frames.size(); ++n) {
            // Moves k on to the first reading that went out later than frame n. It never has to go
            // back, since the frames are in order of time. Frames after the last reading have no
            // successor and are not checked.
            while (k < readings.size() && readings[k] <= times[n])
                ++k;
            if (k < readings.size()) {
                EXPECT_LE(times[n] + 300, readings[k]) << "frame " << n;
            }
        }
    }
}

// The log or the CSV file of another writer (hv5panel, or another watch:
// the same writers and the same lock) is refused by its name, before any
// frame, and keeps its bytes.
TEST_F(WatchTest, AFileThatAnotherWriterHasIsRefusedByNameAndKeepsItsBytes) {
    const std::string log = File("temp.log");
    const std::string csv = File("t.csv");
    {
        // The TLog stands for the other program. It holds the log's lock until the end of the
        // block, so the log is free again for what follows.
        TLog panel(log);
        panel.Begin();
        ASSERT_TRUE(panel.Append(20.5f));
        const std::string before = ReadBytes(log);
        EXPECT_EQ(Run({"watch", "--count", "1", "--log", log, "--csv", csv}), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find("hv5ctl: the log " + panel.FullName() +
                                 " is being written by another program"),
                  std::string::npos)
            << Err.str();
        // The command line itself was right, so the usage would be of no help and is not printed,
        // although the exit code is that of a usage error.
        EXPECT_EQ(Err.str().find("usage:"), std::string::npos) << Err.str();
        EXPECT_EQ(ReadBytes(log), before);
        EXPECT_FALSE(fs::exists(csv)) << "the CSV file is opened after the log";
    }
    std::FILE* other = std::fopen(csv.c_str(), "ab");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Platform::LockForWriting(other));
    std::fputs("time,temperature_c\n", other);
    // The header has to leave the buffer, or neither the watch nor ReadBytes would see it while
    // the file is still open.
    std::fflush(other);
    const std::string logBefore = ReadBytes(log);
    EXPECT_EQ(Run({"watch", "--count", "1", "--log", log, "--csv", csv}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("hv5ctl: " + csv + " is being written by another program"),
              std::string::npos)
        << Err.str();
    EXPECT_EQ(ReadBytes(csv), "time,temperature_c\n");
    EXPECT_EQ(ReadBytes(log), logBefore) << "a refused watch writes no header";
    EXPECT_EQ(Requests(), 0u);
    // Closing the file also gives up its lock.
    std::fclose(other);

    // Both free again: the watch runs.
    EXPECT_EQ(Run({"watch", "--count", "1", "--log", log, "--csv", csv}), 0) << Err.str();
    // The file has the two columns of the header written above, so the row has no set temperature.
    // Its time is the very start of the virtual clock, another sign that the refused runs used no
    // time on the line.
    EXPECT_EQ(ReadBytes(csv), "time,temperature_c\n2027-01-15T08:00:00+00:00,23.5\n");
}

TEST_F(WatchTest, AFileThatCannotBeWrittenCostsNoFrame) {
    EXPECT_EQ(Run({"watch", "--count", "1", "--csv", File("no/dir/t.csv")}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("cannot open"), std::string::npos) << Err.str();
    // hv5ctl's messages are English; the log's own reason is the window's
    // Polish one.
    const struct {
        std::string Log;
        const char* Reason;
    } logs[] = {{File("no/dir/temp.log"), "No such file or directory"},
                {Dir.string(), "Is a directory"}};
    for (const auto& l : logs) {
        EXPECT_EQ(Run({"watch", "--count", "1", "--log", l.Log}), Ctl::ExitUsage);
        // stderr is compared as a whole, so one line with the path and the English reason is all
        // there may be, without the usage.
        EXPECT_EQ(Err.str(), "hv5ctl: cannot open the log " + l.Log + ": " + l.Reason + "\n");
    }
    EXPECT_EQ(Requests(), 0u);
}

// Here systemd runs the watch from its unit file: every service action says
// so, installs nothing and costs no frame.
TEST_F(WatchTest, ServiceSaysSystemdRunsTheWatch) {
    const std::vector<std::vector<std::string>> lines = {
        {"service", "install", "bench1", "--config", File("bench1.conf")},
        {"service", "remove", "bench1"},
        {"service", "remove", "--all"},
        {"service", "start", "bench1"},
        {"service", "stop", "bench1"},
        {"service"}};
    // The lines cover installing, removing, starting and stopping as well as a bare service, and
    // they all get the same answer: the systemctl command to use, on stderr, with nothing on
    // stdout.
    for (const auto& line : lines) {
        EXPECT_EQ(Run(line), Ctl::ExitUsage) << line.size();
        EXPECT_NE(Err.str().find("systemctl enable --now hv5-watch@NAME"), std::string::npos)
            << Err.str();
        EXPECT_EQ(Out.str(), "");
    }
    EXPECT_EQ(Requests(), 0u);
}

} // namespace
