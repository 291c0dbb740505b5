// The hv5sim program as a user runs it: its first line, its link, its
// options, its trace, its exit codes.
#include "simtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using SimTest::Hex;
using SimTest::TBytes;
using SimTest::ToHex;
namespace fs = std::filesystem;

namespace {

// hv5sim running with its output on pipes; killed if the test leaves early.
class TProgram {
public:
    explicit TProgram(std::vector<std::string> args) {
        args.insert(args.begin(), HV5SIM_PROGRAM);
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char *> argv;
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        Out = out[0];
        Err = err[0];
    }
    ~TProgram() {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        ::close(Out);
        ::close(Err);
    }

    // The first line of standard output, without its newline.
    std::string FirstLine(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd in{Out, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0)
                continue;
            if (::read(Out, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }
    // Waits for the exit and returns its code (-signal when killed, -1000 on timeout).
    int Wait(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t done = ::waitpid(Pid, &status, WNOHANG);
            if (done == Pid) {
                Pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            ::usleep(5000);
        }
        return -1000;
    }
    void Signal(int signal) { ::kill(Pid, signal); }
    static std::string Drain(int fd) {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    std::string RestOfOutput() { return Drain(Out); } // after Wait
    std::string Errors() { return Drain(Err); }       // after Wait

private:
    pid_t Pid = -1;
    int Out = -1;
    int Err = -1;
};

// One request through the device, the reply collected until 300 ms of quiet.
TBytes Transact(const std::string &device, const TBytes &request) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Hex("DEAD");
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    ::tcflush(fd, TCIFLUSH);
    TBytes reply;
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        pollfd in{fd, POLLIN, 0};
        std::uint8_t buffer[64];
        ssize_t n;
        while (::poll(&in, 1, 300) > 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            reply.insert(reply.end(), buffer, buffer + n);
    }
    ::close(fd);
    return reply;
}

const TBytes ReadTemperature = Hex("02 03 00 00 00 01 84 39");

TEST(Program, PrintsItsDeviceLinksItAndCleansUpOnSigterm) {
    SimTest::TTempDir dir;
    const fs::path link = dir.Path / "COM1";
    TProgram sim({"--link", link.string(), "--temp", "23.5"});
    const std::string device = sim.FirstLine();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), device);
    EXPECT_EQ(ToHex(Transact(link.string(), ReadTemperature)), "02 03 02 00 EB BC 0B");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

TEST(Program, ReplacesAnOldLinkButNeverAFile) {
    SimTest::TTempDir dir;
    const fs::path link = dir.Path / "COM1";
    fs::create_symlink("/dev/pts/nonexistent", link);
    {
        TProgram sim({"--link", link.string()});
        const std::string device = sim.FirstLine();
        EXPECT_EQ(fs::read_symlink(link), device);
        sim.Signal(SIGINT);
        EXPECT_EQ(sim.Wait(), 0);
    }
    std::ofstream(link) << "precious";
    TProgram sim({"--link", link.string()});
    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_NE(sim.Errors().find("not a symbolic link"), std::string::npos);
    EXPECT_EQ(sim.RestOfOutput(), "");
    std::string kept;
    std::getline(std::ifstream(link), kept);
    EXPECT_EQ(kept, "precious");
}

TEST(Program, TracesRequestsAndRepliesWithTimeStamps) {
    TProgram sim({"--trace", "--temp", "23.5"});
    const std::string device = sim.FirstLine();
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(Transact(device, ReadTemperature).size(), 7u);
    ASSERT_TRUE(Transact(device, Hex("01 03 00 00 00 01 84 0A")).empty());
    sim.Signal(SIGINT);
    ASSERT_EQ(sim.Wait(), 0);
    const std::string trace = sim.RestOfOutput();
    const std::string expectedLines[] = {" in  02 03 00 00 00 01 84 39\n",
                                         " out 02 03 02 00 EB BC 0B\n",
                                         " in  01 03 00 00 00 01 84 0A\n"};
    std::size_t at = 0;
    for (const std::string &line : expectedLines) {
        const std::size_t found = trace.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "in:\n" << trace;
        // hh:mm:ss.mmm in front of it.
        ASSERT_GE(found, 12u);
        EXPECT_EQ(trace[found - 4], '.');
        EXPECT_EQ(trace[found - 10], ':');
        at = found + line.size();
    }
}

struct TOptionCase {
    const char *Name;
    std::vector<std::string> Args;
    const char *Request;
    const char *Reply;
};

class ProgramOptions : public testing::TestWithParam<TOptionCase> {};

TEST_P(ProgramOptions, ReachTheController) {
    TProgram sim(GetParam().Args);
    const std::string device = sim.FirstLine();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(ToHex(Transact(device, Hex(GetParam().Request))), GetParam().Reply);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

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
    [](const testing::TestParamInfo<TOptionCase> &info) { return std::string(info.param.Name); });

TEST(Program, EepromFileKeepsTheAddressAcrossRuns) {
    SimTest::TTempDir dir;
    const std::string file = (dir.Path / "eeprom.bin").string();
    {
        TProgram sim({"--eeprom", file, "--address", "1"});
        ASSERT_FALSE(sim.FirstLine().empty());
        sim.Signal(SIGTERM);
        ASSERT_EQ(sim.Wait(), 0);
    }
    TProgram sim({"--eeprom", file, "--temp", "20"});
    const std::string device = sim.FirstLine();
    EXPECT_EQ(ToHex(Transact(device, Hex("01 03 00 00 00 01 84 0A"))), "01 03 02 00 C8 B9 D2");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(Program, BadOptionsExitWithTwoAndSayWhy) {
    const std::vector<std::string> bad[] = {
        {"--bogus"},           {"--link"},         {"--address", "0"}, {"--address", "248"},
        {"--address", "2x"},   {"--temp", "warm"}, {"--drop", "1.5"},  {"--late", "-1"},
        {"--surplus", "many"}, {"--tau", "0"},     {"--trace=yes"},    {"stray"},
        {"--eeprom", ""},
    };
    for (const auto &args : bad) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        TProgram sim(args);
        EXPECT_EQ(sim.Wait(), 2);
        const std::string errors = sim.Errors();
        EXPECT_NE(errors.find("hv5sim: "), std::string::npos);
        // hv5ctl's style: the message, the usage line, where the options are.
        EXPECT_NE(errors.find("\nusage: hv5sim [OPTIONS]\n(hv5sim --help lists the options)\n"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(sim.RestOfOutput(), "");
    }
}

TEST(Program, HelpPrintsUsage) {
    TProgram sim({"--help"});
    EXPECT_EQ(sim.Wait(), 0);
    const std::string usage = sim.RestOfOutput();
    for (const char *option : {"--link", "--eeprom", "--temp", "--late", "--drop", "--seed"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(Program, VersionPrintsTheNameAndVersionAndOpensNoDevice) {
    TProgram sim({"--version"});
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(sim.RestOfOutput(), std::string("hv5sim ") + HV5_VERSION + "\n");
    EXPECT_EQ(sim.Errors(), "");
}

} // namespace
