// SPDX-License-Identifier: GPL-3.0-or-later
// The hv5sim program as a user runs it: its first line, its link, its
// options, its trace, its exit codes.
#include "sim/controller.h"
#include "tests/sim/simtest.h"
#include "tests/support/childprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

using SimTest::Hex;
using SimTest::TBytes;
using SimTest::ToHex;
namespace fs = std::filesystem;

namespace {

// hv5sim with these options.
TChildProcess Hv5sim(std::vector<std::string> args) {
    // The program's path becomes argv[0]. The list is taken by value, so a caller's own vector,
    // such as a row of the bad options table, stays as it was.
    args.insert(args.begin(), HV5SIM_PROGRAM);
    return TChildProcess(std::move(args));
}

// One request through the device, the reply collected until 300 ms of quiet.
TBytes Transact(const std::string& device, const TBytes& request) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // An open that fails returns two bytes that match no expected reply, so it cannot pass for the
    // empty result that means silence.
    if (fd < 0)
        return Hex("DEAD");
    // The line must be raw before anything is sent: cooked settings could hold input back until a
    // newline, echo it, or expand a 0A byte, which the CRC of a request to address 1 contains. The
    // flush then drops input left from an earlier exchange.
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    ::tcflush(fd, TCIFLUSH);
    TBytes reply;
    // A short write skips the reading and gives an empty reply, the same result as a device that
    // stays silent.
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        pollfd in{fd, POLLIN, 0};
        std::uint8_t buffer[64];
        ssize_t n;
        // The 300 ms start anew after each read, so a slowly paced reply is still collected whole,
        // while its first byte must come within 300 ms of the write. A hangup also wakes poll;
        // read then returns 0 or an error and ends the loop.
        while (::poll(&in, 1, 300) > 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            reply.insert(reply.end(), buffer, buffer + n);
    }
    ::close(fd);
    return reply;
}

// Address 2, function 3, register 0, one register, then the CRC with its low byte first.
const TBytes ReadTemperature = Hex("02 03 00 00 00 01 84 39");

TEST(Program, PrintsItsDeviceLinksItAndCleansUpOnSigterm) {
    SimTest::TTempDir dir;
    const fs::path link = dir.Path / "COM1";
    TChildProcess sim = Hv5sim({"--link", link.string(), "--temp", "23.5"});
    const std::string device = sim.ReadLine();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    // Checked straight after the first line is read, without waiting: the link has to exist before
    // the program prints its device.
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), device);
    // The temperature travels in tenths of a degree: 23.5 is 235, which is 00 EB.
    EXPECT_EQ(ToHex(Transact(link.string(), ReadTemperature)), "02 03 02 00 EB BC 0B");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    // symlink_status looks at the link itself. Following it would report a leftover link as
    // missing too, since its device is gone once the program has exited.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

TEST(Program, ReplacesAnOldLinkButNeverAFile) {
    SimTest::TTempDir dir;
    const fs::path link = dir.Path / "COM1";
    // A dangling link, as a killed run would leave behind; creating it needs no existing target.
    fs::create_symlink("/dev/pts/nonexistent", link);
    {
        TChildProcess sim = Hv5sim({"--link", link.string()});
        const std::string device = sim.ReadLine();
        EXPECT_EQ(fs::read_symlink(link), device);
        sim.Signal(SIGINT);
        EXPECT_EQ(sim.Wait(), 0);
    }
    // The first run must have removed its link by now, or this would write through it instead of
    // creating a regular file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the program starts.
    std::ofstream(link) << "precious";
    TChildProcess sim = Hv5sim({"--link", link.string()});
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_NE(sim.Errors().find("not a symbolic link"), std::string::npos);
    EXPECT_EQ(sim.Output(), "");
    std::string kept;
    std::getline(std::ifstream(link), kept);
    EXPECT_EQ(kept, "precious");
}

TEST(Program, TracesRequestsAndRepliesWithTimeStamps) {
    TChildProcess sim = Hv5sim({"--trace", "--temp", "23.5"});
    const std::string device = sim.ReadLine();
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(Transact(device, ReadTemperature).size(), 7u);
    // The controller is at address 2, so a request to address 1 gets no reply, yet it must still
    // appear in the trace as incoming.
    ASSERT_TRUE(Transact(device, Hex("01 03 00 00 00 01 84 0A")).empty());
    sim.Signal(SIGINT);
    ASSERT_EQ(sim.Wait(), 0);
    const std::string trace = sim.Output();
    const std::string expectedLines[] = {" in  02 03 00 00 00 01 84 39\n",
                                         " out 02 03 02 00 EB BC 0B\n",
                                         " in  01 03 00 00 00 01 84 0A\n"};
    // Each search starts behind the previous match, so the lines must appear in this order.
    std::size_t at = 0;
    for (const std::string& line : expectedLines) {
        const std::size_t found = trace.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "in:\n" << trace;
        // hh:mm:ss.mmm in front of it.
        ASSERT_GE(found, 12u);
        // The match starts at the space after the 12-character stamp, so the dot is 4 characters
        // back and the first colon 10. The check above also keeps these unsigned subtractions from
        // wrapping.
        EXPECT_EQ(trace[found - 4], '.');
        EXPECT_EQ(trace[found - 10], ':');
        at = found + line.size();
    }
}

// Request and Reply are hex text, and an empty Reply means silence. Name becomes part of the
// test's name, so it may hold only characters that GoogleTest accepts there.
struct TOptionCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Request;
    const char* Reply;
};

class ProgramOptions : public testing::TestWithParam<TOptionCase> {};

TEST_P(ProgramOptions, ReachTheController) {
    TChildProcess sim = Hv5sim(GetParam().Args);
    const std::string device = sim.ReadLine();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(ToHex(Transact(device, Hex(GetParam().Request))), GetParam().Reply);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// Worked values: -5 degrees is -50 tenths, FF CE in two's complement; 20 degrees is 200, 00 C8. An
// exception reply sets the top bit of the function, 03 to 83. The corrupt CRC is the right one
// with its bits inverted, BC 0B to 43 F4. The surplus byte follows an intact frame.
INSTANTIATE_TEST_SUITE_P(
    , ProgramOptions,
    testing::Values(
        TOptionCase{"NegativeTemperature",
                    {"--temp", "-5"},
                    "02 03 00 00 00 01 84 39",
                    "02 03 02 FF CE 3C 20"},
        TOptionCase{"Address",
                    {"--address=1", "--temp", "20"},
                    "01 03 00 00 00 01 84 0A",
                    "01 03 02 00 C8 B9 D2"},
        TOptionCase{"Exception", {"--exception"}, "02 03 00 00 00 01 84 39", "02 83 04 B0 F3"},
        TOptionCase{"CorruptCrc",
                    {"--corrupt-crc", "--temp", "23.5"},
                    "02 03 00 00 00 01 84 39",
                    "02 03 02 00 EB 43 F4"},
        TOptionCase{"Surplus",
                    {"--surplus", "1", "--temp", "23.5"},
                    "02 03 00 00 00 01 84 39",
                    "02 03 02 00 EB BC 0B A5"},
        TOptionCase{"Silent", {"--silent"}, "02 03 00 00 00 01 84 39", ""},
        TOptionCase{"DropAll", {"--drop", "1", "--seed", "4"}, "02 03 00 00 00 01 84 39", ""}),
    [](const testing::TestParamInfo<TOptionCase>& info) { return std::string(info.param.Name); });

TEST(Program, EepromFileKeepsTheAddressAcrossRuns) {
    SimTest::TTempDir dir;
    const std::string file = (dir.Path / "eeprom.bin").string();
    {
        TChildProcess sim = Hv5sim({"--eeprom", file, "--address", "1"});
        ASSERT_FALSE(sim.ReadLine().empty());
        sim.Signal(SIGTERM);
        ASSERT_EQ(sim.Wait(), 0);
    }
    // No address is given this time, so an answer at address 1 can only come from what the first
    // run stored in the file.
    TChildProcess sim = Hv5sim({"--eeprom", file, "--temp", "20"});
    const std::string device = sim.ReadLine();
    EXPECT_EQ(ToHex(Transact(device, Hex("01 03 00 00 00 01 84 0A"))), "01 03 02 00 C8 B9 D2");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// Controllers sharing the line: each answers at its own address and keeps
// its own settings and EEPROM file; a frame to an address none has gets no
// reply.
TEST(Program, SeveralControllersShareTheLine) {
    SimTest::TTempDir dir;
    TChildProcess sim = Hv5sim(
        {"--address", "2,5-6", "--eeprom", (dir.Path / "ee{address}.bin").string(), "--no-pacing"});
    const std::string device = sim.ReadLine();
    ASSERT_FALSE(device.empty()) << sim.Errors();
    // A write is confirmed by an identical frame, so the request serves as its own expected reply.
    const TBytes write = Sim::WriteRequest(5, 1, 555);
    EXPECT_EQ(Transact(device, write), write) << "the echo";
    const struct {
        std::uint8_t Address;
        std::uint16_t Setpoint;
    } cases[] = {{2, 400}, {5, 555}, {6, 400}};
    // Only address 5 was written; 400 at addresses 2 and 6 shows that the write did not spread to
    // its neighbours.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Address));
        // The register goes high byte first: 555 is 02 2B, and the second cast keeps just the low
        // byte.
        TBytes reply = {c.Address, 0x03, 2, static_cast<std::uint8_t>(c.Setpoint >> 8),
                        static_cast<std::uint8_t>(c.Setpoint)};
        Sim::AppendCrc(reply);
        EXPECT_EQ(ToHex(Transact(device, Sim::ReadRequest(c.Address, 1))), ToHex(reply));
        EXPECT_TRUE(fs::exists(dir.Path / ("ee" + std::to_string(c.Address) + ".bin")));
    }
    // 3 and 4 lie in the gap of "2,5-6" and 7 just past its end, so a range read too widely would
    // answer here.
    for (const std::uint8_t silent : {3, 4, 7})
        EXPECT_EQ(ToHex(Transact(device, Sim::ReadRequest(silent, 0))), "") << int(silent);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(Program, BadOptionsExitWithTwoAndSayWhy) {
    // The addresses 0 and 248 sit just outside the Modbus range of 1 to 247. Lists fail on a
    // repeat, a reversed range or one bad member, and several controllers may not share one plain
    // EEPROM file name.
    const std::vector<std::string> bad[] = {
        {"--bogus"},
        {"--link"},
        {"--address", "0"},
        {"--address", "248"},
        {"--address", "2x"},
        {"--temp", "warm"},
        {"--drop", "1.5"},
        {"--late", "-1"},
        {"--surplus", "many"},
        {"--tau", "0"},
        {"--trace=yes"},
        {"stray"},
        {"--eeprom", ""},
        {"--eeprom", "-"},
        {"--link", "-"},
        {"--address", "2,3,2"},
        {"--address", "3-2"},
        {"--address", "2,248"},
        {"--address", "2,3", "--eeprom", "one.bin"},
    };
    for (const auto& args : bad) {
        // Only the first two words label a failure, and the size check covers rows with a single
        // word.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        TChildProcess sim = Hv5sim(args);
        EXPECT_EQ(sim.Wait(), 2);
        const std::string errors = sim.Errors();
        EXPECT_NE(errors.find("hv5sim: "), std::string::npos);
        // hv5ctl's style: the message, the usage line, where the options are.
        EXPECT_NE(errors.find("\nusage: hv5sim [OPTIONS]\n(hv5sim --help lists the options)\n"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(sim.Output(), "");
    }
}

// The message names the arguments that were not expected in their order
// (CLI11 would reverse them).
TEST(Program, UnexpectedArgumentsAreNamedInTheirOrder) {
    // 20 and 3 are values of their options and must not be counted among the stray words around
    // them.
    TChildProcess sim = Hv5sim({"--temp", "20", "first", "second", "--seed", "3", "third"});
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_EQ(sim.Errors().rfind("hv5sim: The following arguments were not expected: first "
                                 "second third\n",
                                 0),
              0u)
        << sim.Errors();
}

TEST(Program, HelpPrintsUsage) {
    TChildProcess sim = Hv5sim({"--help"});
    EXPECT_EQ(sim.Wait(), 0);
    const std::string usage = sim.Output();
    for (const char* option : {"--link", "--eeprom", "--temp", "--late", "--drop", "--seed"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(Program, VersionPrintsTheNameAndVersionAndOpensNoDevice) {
    TChildProcess sim = Hv5sim({"--version"});
    EXPECT_EQ(sim.Wait(), 0);
    // Comparing the whole output also proves that no device line was printed.
    EXPECT_EQ(sim.Output(), std::string("hv5sim ") + HV5_VERSION + "\n");
    EXPECT_EQ(sim.Errors(), "");
}

} // namespace
