// SPDX-License-Identifier: GPL-3.0-or-later
// TCommPort on pseudo-terminals through the system's comm layer: what
// Receive delivers and when, the input queue, exclusive open, port names and
// line settings the device refuses.
#include "link/tmodbus.h"
#include "platform/posix/portnames.h"
#include "tests/support/ptyport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint8_t Sentinel = 0xA5;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void WaitUntilQueued(const TPty& pty, std::size_t count) {
    for (auto until = Clock::now() + 1s; pty.SlaveInQueue() < count && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(pty.SlaveInQueue(), count) << "the pty did not pass the bytes on";
}

using PtyPort = TPtyPortTest;

} // namespace

// ---------------------------------------------------------------------------
// Receive

struct TReceiveCase {
    const char* Name;
    std::uint32_t Arriving; // bytes written before the call
    std::uint32_t Asked;
    long long MinMs, MaxMs;
};

// Named by its case in test listings.
void PrintTo(const TReceiveCase& c, std::ostream* os) {
    *os << c.Name;
}

class PtyReceive : public PtyPort, public ::testing::WithParamInterface<TReceiveCase> {};

// The zero byte goes right behind a short read and never beyond the count:
// the buffer is larger than asked, and its tail must keep the sentinel.
TEST_P(PtyReceive, DeliversWhatCameAndMarksAShortRead) {
    const TReceiveCase& c = GetParam();
    std::vector<std::uint8_t> arriving(c.Arriving);
    for (std::uint32_t i = 0; i < c.Arriving; ++i)
        arriving[i] = static_cast<std::uint8_t>(0x31 + i);
    ASSERT_TRUE(Pty.Write(arriving));
    WaitUntilQueued(Pty, c.Arriving);

    std::uint8_t buffer[16];
    std::memset(buffer, Sentinel, sizeof buffer);
    const auto start = Clock::now();
    const std::uint32_t read = Port.Receive(buffer, c.Asked);
    const long long ms = MsSince(start);

    const std::uint32_t expected = std::min(c.Arriving, c.Asked);
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(std::equal(arriving.begin(), arriving.begin() + expected, buffer));
    std::uint32_t untouchedFrom = expected;
    if (expected < c.Asked) {
        EXPECT_EQ(buffer[expected], 0) << "no zero byte behind a short read";
        untouchedFrom = expected + 1;
    }
    for (std::uint32_t i = untouchedFrom; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], Sentinel) << "byte " << i << " touched";
    EXPECT_GE(ms, c.MinMs);
    EXPECT_LE(ms, c.MaxMs);
    // Nothing is read beyond the count.
    EXPECT_EQ(Port.InQueue(), c.Arriving - expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PtyReceive,
                         ::testing::Values(
                             // 5 of 8: the 15 ms interval after the last byte ends it.
                             TReceiveCase{"five_of_eight", 5, 8, 14, 58 + 40},
                             TReceiveCase{"eight_of_eight", 8, 8, 0, 20},
                             // Nothing: 50 ms + 1 ms per byte asked.
                             TReceiveCase{"nothing_of_eight", 0, 8, 55, 150},
                             TReceiveCase{"nothing_of_seven", 0, 7, 54, 150},
                             TReceiveCase{"surplus_stays_queued", 12, 8, 0, 20}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A gap of more than 15 ms between two bytes ends the read; the late bytes
// wait in the queue for the next one.
TEST_F(PtyPort, GapLongerThanTheIntervalEndsTheRead) {
    ASSERT_TRUE(Pty.Write({1, 2, 3}));
    WaitUntilQueued(Pty, 3);
    std::thread late([this] {
        std::this_thread::sleep_for(45ms);
        Pty.Write({4, 5, 6});
    });
    std::uint8_t buffer[8];
    const std::uint32_t first = Port.Receive(buffer, 8);
    late.join();
    EXPECT_EQ(first, 3u);
    WaitUntilQueued(Pty, 3);
    EXPECT_EQ(Port.Receive(buffer, 8), 3u);
    EXPECT_EQ(buffer[0], 4);
}

TEST_F(PtyPort, InQueueCountsWhatCame) {
    EXPECT_EQ(Port.InQueue(), 0u);
    ASSERT_TRUE(Pty.Write({1, 2, 3, 4, 5, 6, 7}));
    WaitUntilQueued(Pty, 7);
    EXPECT_EQ(Port.InQueue(), 7u);
    std::uint8_t buffer[4];
    Port.Receive(buffer, 4);
    EXPECT_EQ(Port.InQueue(), 3u);
}

TEST_F(PtyPort, SendReachesTheFarEndAndFlushReturns) {
    const std::uint8_t request[] = {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x39};
    Port.Send(request, sizeof request);
    EXPECT_NO_THROW(Port.Flush());
    const auto got = Pty.Read(sizeof request, 1s);
    ASSERT_EQ(got.size(), sizeof request);
    EXPECT_TRUE(std::memcmp(got.data(), request, sizeof request) == 0);
    Port.Send(request, 0);
    EXPECT_TRUE(Pty.Read(1, 20ms).empty());
}

// Bytes the far end sent while the port was closed are gone at the next
// open, as on a fresh Windows port.
TEST_F(PtyPort, OpenStartsWithAnEmptyInputQueue) {
    Port.Close();
    ASSERT_TRUE(Pty.Write({9, 9, 9, 9}));
    WaitUntilQueued(Pty, 4);
    Port.Open();
    EXPECT_EQ(Port.InQueue(), 0u);
}

// ---------------------------------------------------------------------------
// Exclusive open

TEST_F(PtyPort, SecondPortOnTheSameDeviceFailsUntilTheFirstCloses) {
    TCommPort second;
    second.SetPortName(Pty.SlavePath());
    try {
        second.Open();
        FAIL() << "a second open succeeded";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        EXPECT_EQ(e.SysError, std::uint32_t{EBUSY});
    }
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(Port.IsOpen());

    Port.Close();
    EXPECT_NO_THROW(second.Open());
    EXPECT_TRUE(second.IsOpen());
}

// The exclusive flag belongs to the tty and would outlive the port (it does
// not stop root, so the flag itself is what is checked); the lock goes too.
TEST_F(PtyPort, CloseReleasesTheDeviceForOthers) {
    int exclusive = -1;
    ASSERT_EQ(ioctl(Pty.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    Port.Close();
    ASSERT_EQ(ioctl(Pty.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    const int fd = open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    close(fd);
}

// ---------------------------------------------------------------------------
// Port names

struct TNameCase {
    const char* Name;
    const char* PortName;
    const char* Variable; // set to Value for the case; the other HV5_COMn unset
    const char* Value;
    const char* Device;
};

// Named by its case in test listings.
void PrintTo(const TNameCase& c, std::ostream* os) {
    *os << c.Name;
}

class PortNames : public ::testing::TestWithParam<TNameCase> {};

TEST_P(PortNames, ResolveToTheirDevice) {
    const TNameCase& c = GetParam();
    TScopedEnv com1("HV5_COM1", nullptr);
    TScopedEnv com2("HV5_COM2", nullptr);
    TScopedEnv com4("HV5_COM4", nullptr);
    TScopedEnv com9("HV5_COM9", nullptr);
    TScopedEnv variable(c.Variable, c.Value);
    EXPECT_EQ(Platform::PortPathFor(c.PortName), c.Device);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortNames,
    ::testing::Values(
        TNameCase{"com1_without_variable", "COM1", "HV5_COM2", "/dev/x", "/dev/ttyS0"},
        TNameCase{"com4_without_variable", "COM4", "HV5_COM1", "/dev/x", "/dev/ttyS3"},
        TNameCase{"com9_without_variable", "COM9", "HV5_COM1", "/dev/x", "/dev/ttyS8"},
        TNameCase{"empty_variable_counts_as_unset", "COM1", "HV5_COM1", "", "/dev/ttyS0"},
        TNameCase{"com1_from_variable", "COM1", "HV5_COM1", "/dev/pts/7", "/dev/pts/7"},
        TNameCase{"com9_from_variable", "COM9", "HV5_COM9", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        TNameCase{"lower_case_as_on_windows", "com2", "HV5_COM2", "/dev/pts/3", "/dev/pts/3"},
        TNameCase{"com10_is_a_path", "COM10", "HV5_COM1", "/dev/x", "COM10"},
        TNameCase{"com0_is_a_path", "COM0", "HV5_COM1", "/dev/x", "COM0"},
        TNameCase{"plain_path", "/dev/ttyUSB1", "HV5_COM1", "/dev/x", "/dev/ttyUSB1"},
        TNameCase{"empty_name", "", "HV5_COM1", "/dev/x", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Through a real open: the port named COM1 is the pty the variable names, and
// the comm layer reports where the open went.
TEST(PortNamesOnOpen, Com1IsTheDeviceTheVariableNames) {
    TPty pty;
    TScopedEnv com1("HV5_COM1", pty.SlavePath().c_str());
    TCommPort port;
    ASSERT_EQ(port.Name(), "COM1");
    EXPECT_NO_THROW(port.Open());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(Platform::Comm().LastDevice(), pty.SlavePath());
}

struct TOpenFailure {
    const char* Name;
    const char* PortName;
    std::uint32_t SysError;
};

// Named by its case in test listings.
void PrintTo(const TOpenFailure& c, std::ostream* os) {
    *os << c.Name;
}

class OpenFailures : public ::testing::TestWithParam<TOpenFailure> {};

TEST_P(OpenFailures, ThrowCeOpenWithTheSystemsReason) {
    const TOpenFailure& c = GetParam();
    TCommPort port;
    port.SetPortName(c.PortName);
    try {
        port.Open();
        FAIL() << "opened";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        EXPECT_EQ(e.SysError, c.SysError) << Platform::Comm().ErrorText(e.SysError);
    }
    EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFailures,
                         ::testing::Values(TOpenFailure{"empty_name", "", ENOENT},
                                           TOpenFailure{"no_such_device", "/dev/hv5-no-such-port",
                                                        ENOENT},
                                           TOpenFailure{"not_a_terminal", "/dev/null", ENOTTY}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PortNamesPerThread, LastDeviceBelongsToTheCallingThread) {
    TCommPort port;
    port.SetPortName("/dev/hv5-no-such-port");
    EXPECT_THROW(port.Open(), ECommError);
    std::string seenElsewhere = "unset";
    std::thread other([&] { seenElsewhere = Platform::Comm().LastDevice(); });
    other.join();
    EXPECT_EQ(seenElsewhere, "");
    EXPECT_EQ(Platform::Comm().LastDevice(), "/dev/hv5-no-such-port");
    port.SetPortName("");
    EXPECT_THROW(port.Open(), ECommError);
    EXPECT_EQ(Platform::Comm().LastDevice(), "");
}

// ---------------------------------------------------------------------------
// Line settings

// A pty refuses a request whose only change is parity: the second open at
// 1200 8E1 asks for exactly what the device has.
TEST_F(PtyPort, ControllerSettingsOpenTwiceInARow) {
    for (int round = 0; round < 3; ++round) {
        Port.Close();
        EXPECT_NO_THROW(Port.Open()) << "round " << round;
    }
    Port.SetParity(0);
    EXPECT_NO_THROW(Port.SetParity(2));
    termios t{};
    ASSERT_EQ(tcgetattr(Pty.SlaveFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B1200);
}

struct TRefusedSetting {
    const char* Name;
    void (*Set)(TCommPort& port);
    std::uint8_t Code;
    std::uint32_t (*Stored)(const TCommPort& port);
    std::uint32_t Good;
    void (*SetGood)(TCommPort& port);
};

// Named by its case in test listings.
void PrintTo(const TRefusedSetting& c, std::ostream* os) {
    *os << c.Name;
}

const TRefusedSetting RefusedSettings[] = {
    {"baud_12345", [](TCommPort& p) { p.SetBaud(12345); }, ceSetBaud,
     [](const TCommPort& p) -> std::uint32_t { return p.State().BaudRate; }, 1200,
     [](TCommPort& p) { p.SetBaud(1200); }},
    {"data_bits_9", [](TCommPort& p) { p.SetDataBits(9); }, ceSetDataBits,
     [](const TCommPort& p) -> std::uint32_t { return p.State().ByteSize; }, 8,
     [](TCommPort& p) { p.SetDataBits(8); }},
    {"one_and_a_half_stop_bits", [](TCommPort& p) { p.SetStopBits(1); }, ceSetStopBits,
     [](const TCommPort& p) -> std::uint32_t { return p.State().StopBits; }, 0,
     [](TCommPort& p) { p.SetStopBits(0); }},
    {"parity_code_5", [](TCommPort& p) { p.SetParity(5); }, ceSetParity,
     [](const TCommPort& p) -> std::uint32_t { return p.State().Parity; }, 2,
     [](TCommPort& p) { p.SetParity(2); }},
};

class RefusedSetting : public PtyPort, public ::testing::WithParamInterface<TRefusedSetting> {};

TEST_P(RefusedSetting, OnAnOpenPortThrowsItsCodeAndKeepsTheOldValue) {
    const TRefusedSetting& c = GetParam();
    try {
        c.Set(Port);
        FAIL() << "accepted";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, c.Code);
        EXPECT_EQ(e.SysError, std::uint32_t{EINVAL});
    }
    EXPECT_EQ(c.Stored(Port), c.Good);
    EXPECT_TRUE(Port.IsOpen());
    // Still usable.
    ASSERT_TRUE(Pty.Write({7, 8}));
    WaitUntilQueued(Pty, 2);
    std::uint8_t buffer[2];
    EXPECT_EQ(Port.Receive(buffer, 2), 2u);
}

TEST_P(RefusedSetting, OnAClosedPortFailsEveryOpenUntilMended) {
    const TRefusedSetting& c = GetParam();
    Port.Close();
    ASSERT_NO_THROW(c.Set(Port));
    EXPECT_NE(c.Stored(Port), c.Good);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Port.Open();
            FAIL() << "opened";
        } catch (const ECommError& e) {
            EXPECT_EQ(e.Code, ceSetState);
            EXPECT_EQ(e.SysError, std::uint32_t{EINVAL});
        }
        EXPECT_FALSE(Port.IsOpen());
    }
    // The failed open released the device.
    TCommPort other;
    other.SetPortName(Pty.SlavePath());
    EXPECT_NO_THROW(other.Open());
    other.Close();

    c.SetGood(Port);
    EXPECT_NO_THROW(Port.Open());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSetting, ::testing::ValuesIn(RefusedSettings),
                         [](const auto& info) { return std::string(info.param.Name); });
