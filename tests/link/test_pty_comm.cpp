// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX comm layer itself, on pseudo-terminals: line settings, raw bytes,
// the Windows-shaped read and write time-outs, error numbers. The mapping of
// line settings is also checked on records alone, for the cases a
// pseudo-terminal cannot show (a real port that drops a setting).
#include "platform/comm.h"
#include "platform/posix/termios_lines.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <functional>
#include <termios.h>
#include <thread>

using namespace std::chrono_literals;
using Platform::TDcb;
using Clock = std::chrono::steady_clock;

namespace {

TDcb Line(std::uint32_t baud, std::uint8_t bits, std::uint8_t parity, std::uint8_t stop) {
    TDcb dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.ByteSize = bits;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    return dcb;
}

termios RawAt(speed_t speed) {
    termios t{};
    Platform::PosixLine::MakeRaw(t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return t;
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An open device on a fresh pseudo-terminal, closed at the end. Before the
// open the tty is put back into the cooked mode a new terminal has (echo,
// line editing, CR/LF translation, XON/XOFF), so that the open has to undo
// all of it.
class PtyDevice : public ::testing::Test {
protected:
    void SetUp() override {
        termios cooked{};
        ASSERT_EQ(tcgetattr(Pty.SlaveFd(), &cooked), 0);
        cooked.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        cooked.c_cflag |= CRTSCTS;
        ASSERT_EQ(tcsetattr(Pty.SlaveFd(), TCSANOW, &cooked), 0);
        Handle = Comm.OpenDevice(Pty.SlavePath().c_str());
        ASSERT_NE(Handle, Platform::InvalidHandle) << Comm.ErrorText(Comm.LastError());
    }
    void TearDown() override {
        if (Handle != Platform::InvalidHandle) {
            EXPECT_TRUE(Comm.CloseDevice(Handle));
        }
    }
    void UseTimeouts(const Platform::TCommTimeouts& timeouts) {
        ASSERT_TRUE(Comm.SetTimeouts(Handle, timeouts));
    }
    termios DeviceTermios() {
        termios t{};
        EXPECT_EQ(tcgetattr(Pty.SlaveFd(), &t), 0);
        return t;
    }

    Platform::TCommApi& Comm = Platform::SystemComm();
    TPty Pty;
    Platform::THandle Handle = Platform::InvalidHandle;
};

} // namespace

// ---------------------------------------------------------------------------
// The mapping of the four line settings, on records

struct TLineCase {
    const char* Name;
    TDcb Settings;
    bool Representable;
};

// Named by its case in test listings.
void PrintTo(const TLineCase& c, std::ostream* os) {
    *os << c.Name;
}

class LineSettingsMapping : public ::testing::TestWithParam<TLineCase> {};

TEST_P(LineSettingsMapping, RoundTripsOrRefusesWithoutTouchingTheRecord) {
    const TLineCase& c = GetParam();
    termios t = RawAt(B9600);
    const termios before = t;
    ASSERT_EQ(Platform::PosixLine::PutLineSettings(c.Settings, t), c.Representable);
    if (!c.Representable) {
        EXPECT_TRUE(std::memcmp(&t, &before, sizeof t) == 0) << "refused, yet changed";
        return;
    }
    TDcb back{};
    Platform::PosixLine::GetLineSettings(t, back);
    EXPECT_EQ(back.BaudRate, c.Settings.BaudRate);
    EXPECT_EQ(back.ByteSize, c.Settings.ByteSize);
    EXPECT_EQ(back.Parity, c.Settings.Parity);
    EXPECT_EQ(back.StopBits, c.Settings.StopBits);
    // Raw-mode flags outside the line settings survive.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSettingsMapping,
    ::testing::Values(TLineCase{"controller_1200_8E1", Line(1200, 8, 2, 0), true},
                      TLineCase{"default_9600_8N1", Line(9600, 8, 0, 0), true},
                      TLineCase{"odd_7_bits_two_stops", Line(19200, 7, 1, 2), true},
                      TLineCase{"mark_5_bits", Line(300, 5, 3, 0), true},
                      TLineCase{"space_6_bits", Line(115200, 6, 4, 2), true},
                      TLineCase{"slowest_50", Line(50, 8, 0, 0), true},
                      TLineCase{"fastest_4000000", Line(4000000, 8, 0, 0), true},
                      TLineCase{"odd_rate_12345", Line(12345, 8, 2, 0), false},
                      TLineCase{"rate_0_would_hang_up", Line(0, 8, 0, 0), false},
                      TLineCase{"rate_one_off_1201", Line(1201, 8, 0, 0), false},
                      TLineCase{"data_bits_4", Line(1200, 4, 0, 0), false},
                      TLineCase{"data_bits_9", Line(1200, 9, 0, 0), false},
                      TLineCase{"parity_code_5", Line(1200, 8, 5, 0), false},
                      TLineCase{"one_and_a_half_stops", Line(1200, 8, 0, 1), false},
                      TLineCase{"stop_code_3", Line(1200, 8, 0, 3), false}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TReadBackCase {
    const char* Name;
    bool IsPty;
    tcflag_t Dropped; // c_cflag bits the device did not keep
    bool SpeedDropped;
    bool Taken;
};

// Named by its case in test listings.
void PrintTo(const TReadBackCase& c, std::ostream* os) {
    *os << c.Name;
}

class LineSettingsVerification : public ::testing::TestWithParam<TReadBackCase> {};

// tcsetattr succeeds when any one change was made: only the read-back tells
// whether the device took the settings.
TEST_P(LineSettingsVerification, RealPortMustKeepAllPtyOnlyWhatItCan) {
    const TReadBackCase& c = GetParam();
    termios wanted = RawAt(B9600);
    ASSERT_TRUE(Platform::PosixLine::PutLineSettings(Line(1200, 7, 2, 2), wanted));
    termios readBack = wanted;
    readBack.c_cflag &= ~c.Dropped;
    if (c.Dropped & CSIZE)
        readBack.c_cflag |= CS8;
    if (c.SpeedDropped) {
        cfsetispeed(&readBack, B9600);
        cfsetospeed(&readBack, B9600);
    }
    EXPECT_EQ(Platform::PosixLine::LineSettingsTaken(wanted, readBack, c.IsPty), c.Taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSettingsVerification,
    ::testing::Values(TReadBackCase{"real_port_all_kept", false, 0, false, true},
                      TReadBackCase{"real_port_dropped_parity", false, PARENB, false, false},
                      TReadBackCase{"real_port_dropped_data_bits", false, CSIZE, false, false},
                      TReadBackCase{"real_port_dropped_stop_bits", false, CSTOPB, false, false},
                      TReadBackCase{"real_port_dropped_speed", false, 0, true, false},
                      TReadBackCase{"pty_dropped_parity", true, PARENB, false, true},
                      TReadBackCase{"pty_forced_8_bits", true, CSIZE, false, true},
                      TReadBackCase{"pty_dropped_stop_bits", true, CSTOPB, false, false},
                      TReadBackCase{"pty_dropped_speed", true, 0, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Line settings on a pseudo-terminal

TEST_F(PtyDevice, EveryStandardRateIsSetAndReadBack) {
    const std::uint32_t rates[] = {
        50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
        2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
        576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    for (std::uint32_t rate : rates) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(Comm.SetState(Handle, Line(rate, 8, 2, 0))) << Comm.ErrorText(Comm.LastError());
        TDcb back{};
        ASSERT_TRUE(Comm.GetState(Handle, back));
        EXPECT_EQ(back.BaudRate, rate);
        EXPECT_EQ(back.DCBlength, sizeof(TDcb));
    }
}

// A pty refuses a request whose only change is parity; the port asks for the
// controller's settings on every open, so that must not be a failure.
TEST_F(PtyDevice, ParityOnlyChangesAndRepeatsSucceed) {
    const TDcb sequence[] = {Line(1200, 8, 2, 0), Line(1200, 8, 2, 0), Line(1200, 8, 0, 0),
                             Line(1200, 8, 1, 0), Line(1200, 7, 1, 0), Line(1200, 8, 2, 2),
                             Line(1200, 8, 2, 0)};
    for (const TDcb& dcb : sequence) {
        SCOPED_TRACE(testing::Message() << int{dcb.ByteSize} << " bits, parity " << int{dcb.Parity}
                                        << ", stop " << int{dcb.StopBits});
        EXPECT_TRUE(Comm.SetState(Handle, dcb)) << Comm.ErrorText(Comm.LastError());
    }
    const termios t = DeviceTermios();
    EXPECT_EQ(cfgetospeed(&t), B1200);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST_F(PtyDevice, UnrepresentableSettingsFailWithEinvalAndChangeNothing) {
    ASSERT_TRUE(Comm.SetState(Handle, Line(1200, 8, 2, 0)));
    const TDcb refused[] = {Line(12345, 8, 2, 0), Line(1200, 9, 2, 0), Line(1200, 8, 2, 1),
                            Line(1200, 8, 7, 0)};
    for (const TDcb& dcb : refused) {
        SCOPED_TRACE(dcb.BaudRate);
        EXPECT_FALSE(Comm.SetState(Handle, dcb));
        EXPECT_EQ(Comm.LastError(), std::uint32_t{EINVAL});
        const termios t = DeviceTermios();
        EXPECT_EQ(cfgetospeed(&t), B1200);
    }
}

TEST_F(PtyDevice, OpenLeavesTheDeviceRaw) {
    const termios t = DeviceTermios();
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
}

// Every byte value passes unchanged both ways, and nothing is echoed:
// CR/LF translation, XON/XOFF or echo would each break a Modbus frame.
TEST_F(PtyDevice, EveryByteValuePassesUnchangedBothWays) {
    UseTimeouts({15, 1, 50, 1, 6000});
    std::uint8_t all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);

    std::uint32_t written = 0;
    ASSERT_TRUE(Comm.Write(Handle, all, sizeof all, &written));
    EXPECT_EQ(written, sizeof all);
    const auto atMaster = Pty.Read(sizeof all, 1s);
    ASSERT_EQ(atMaster.size(), sizeof all);
    EXPECT_TRUE(std::memcmp(atMaster.data(), all, sizeof all) == 0);

    ASSERT_TRUE(Pty.Write(all, sizeof all));
    std::uint8_t atSlave[256] = {};
    std::uint32_t read = 0;
    ASSERT_TRUE(Comm.Read(Handle, atSlave, sizeof atSlave, &read));
    ASSERT_EQ(read, sizeof all);
    EXPECT_TRUE(std::memcmp(atSlave, all, sizeof all) == 0);
    EXPECT_TRUE(Pty.Read(1, 30ms).empty()) << "the device echoed";
}

// ---------------------------------------------------------------------------
// Time-outs

struct TReadTimeoutCase {
    const char* Name;
    Platform::TCommTimeouts Timeouts;
    std::uint32_t Waiting; // bytes there before the call
    std::uint32_t Asked;
    long long MinMs, MaxMs;
};

// Named by its case in test listings.
void PrintTo(const TReadTimeoutCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReadTimeouts : public ::testing::TestWithParam<TReadTimeoutCase> {};

TEST_P(ReadTimeouts, EndAsTheFiveValuesSay) {
    const TReadTimeoutCase& c = GetParam();
    Platform::TCommApi& comm = Platform::SystemComm();
    TPty pty;
    const Platform::THandle h = comm.OpenDevice(pty.SlavePath().c_str());
    ASSERT_NE(h, Platform::InvalidHandle);
    ASSERT_TRUE(comm.SetTimeouts(h, c.Timeouts));
    std::vector<std::uint8_t> waiting(c.Waiting, 0x5A);
    ASSERT_TRUE(pty.Write(waiting));
    for (auto until = Clock::now() + 1s; pty.SlaveInQueue() < c.Waiting && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);

    std::uint8_t buffer[64];
    std::uint32_t read = 99;
    const auto start = Clock::now();
    ASSERT_TRUE(comm.Read(h, buffer, c.Asked, &read));
    const long long ms = MsSince(start);
    EXPECT_EQ(read, c.Waiting);
    EXPECT_GE(ms, c.MinMs);
    EXPECT_LE(ms, c.MaxMs);
    EXPECT_TRUE(comm.CloseDevice(h));
}

// Windows semantics: interval after the first byte, total = multiplier * n +
// constant, MAXDWORD interval with no total returns what is there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTimeouts,
    ::testing::Values(TReadTimeoutCase{"port_nothing_comes", {15, 1, 50, 1, 6000}, 0, 8, 55, 150},
                      TReadTimeoutCase{"port_gap_after_bytes", {15, 1, 50, 1, 6000}, 3, 8, 14, 50},
                      TReadTimeoutCase{"port_all_there", {15, 1, 50, 1, 6000}, 8, 8, 0, 20},
                      TReadTimeoutCase{"multiplier_counts_bytes", {0, 2, 20, 0, 0}, 0, 40, 95, 200},
                      TReadTimeoutCase{"total_only_waits_out", {0, 0, 100, 0, 0}, 3, 8, 95, 200},
                      TReadTimeoutCase{"interval_only", {15, 0, 0, 0, 0}, 3, 8, 14, 60},
                      TReadTimeoutCase{
                          "return_what_is_there", {0xFFFFFFFF, 0, 0, 0, 0}, 3, 8, 0, 20},
                      TReadTimeoutCase{"nothing_asked", {15, 1, 50, 1, 6000}, 0, 0, 0, 10}),
    [](const auto& info) { return std::string(info.param.Name); });

// Bytes that keep coming within the interval are collected, not cut at the
// first chunk.
TEST_F(PtyDevice, BytesWithinTheIntervalAreCollected) {
    UseTimeouts({15, 1, 50, 1, 6000});
    ASSERT_TRUE(Pty.Write({1, 2, 3, 4}));
    std::thread late([this] {
        std::this_thread::sleep_for(5ms);
        Pty.Write({5, 6, 7, 8});
    });
    std::uint8_t buffer[8] = {};
    std::uint32_t read = 0;
    EXPECT_TRUE(Comm.Read(Handle, buffer, 8, &read));
    late.join();
    EXPECT_EQ(read, 8u);
    EXPECT_EQ(buffer[7], 8);
}

// A write that the far end never drains ends at the write time-out with
// success and the count written, as on Windows.
TEST_F(PtyDevice, WriteEndsAtItsTimeoutWithTheCountWritten) {
    UseTimeouts({15, 1, 50, 0, 100});
    std::vector<std::uint8_t> lots(1 << 20, 0x55);
    std::uint32_t written = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(Comm.Write(Handle, lots.data(), static_cast<std::uint32_t>(lots.size()), &written));
    const long long ms = MsSince(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, lots.size());
    EXPECT_GE(ms, 95);
    EXPECT_LE(ms, 1000);
}

// A hang-up is a failure even after some bytes came; it must not pass for a
// short read.
TEST_F(PtyDevice, HangUpAfterSomeBytesFailsTheRead) {
    UseTimeouts({0, 0, 3000, 1, 6000});
    ASSERT_TRUE(Pty.Write({1, 2, 3}));
    std::thread hangUp([this] {
        std::this_thread::sleep_for(30ms);
        Pty.HangUp();
    });
    std::uint8_t buffer[8];
    std::uint32_t read = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(Comm.Read(Handle, buffer, 8, &read));
    hangUp.join();
    EXPECT_EQ(Comm.LastError(), std::uint32_t{EIO});
    EXPECT_LT(MsSince(start), 1000);
}

// ---------------------------------------------------------------------------
// Queues and errors

TEST_F(PtyDevice, ClearErrorCountsWaitingBytes) {
    Platform::TComStat stat{};
    std::uint32_t errors = 7;
    ASSERT_TRUE(Comm.ClearError(Handle, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 0u);
    ASSERT_TRUE(Pty.Write({1, 2, 3, 4, 5}));
    for (auto until = Clock::now() + 1s; Pty.SlaveInQueue() < 5 && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(Comm.ClearError(Handle, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 5u);
    EXPECT_TRUE(Comm.SetupQueues(Handle, 32768, 32768));
    EXPECT_TRUE(Comm.FlushOutput(Handle));
}

// Each call on a handle the layer does not hold fails with EBADF; a call that
// succeeds afterwards leaves the error number alone.
TEST_F(PtyDevice, UnknownHandleFailsEveryCallAndSuccessKeepsTheError) {
    const Platform::THandle bad = 12345;
    TDcb dcb{};
    Platform::TComStat stat{};
    std::uint32_t n = 0;
    std::uint8_t byte = 0;
    const Platform::TCommTimeouts timeouts{15, 1, 50, 1, 6000};
    const std::function<bool()> calls[] = {
        [&] { return Comm.GetState(bad, dcb); },
        [&] { return Comm.SetState(bad, Line(1200, 8, 2, 0)); },
        [&] { return Comm.SetupQueues(bad, 1, 1); },
        [&] { return Comm.SetTimeouts(bad, timeouts); },
        [&] { return Comm.Write(bad, &byte, 1, &n); },
        [&] { return Comm.Read(bad, &byte, 1, &n); },
        [&] { return Comm.FlushOutput(bad); },
        [&] { return Comm.ClearError(bad, &n, &stat); },
        [&] { return Comm.CloseDevice(bad); },
        [&] { return Comm.CloseDevice(-5); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(calls[i]());
        EXPECT_EQ(Comm.LastError(), std::uint32_t{EBADF});
    }
    EXPECT_TRUE(Comm.GetState(Handle, dcb));
    EXPECT_EQ(Comm.LastError(), std::uint32_t{EBADF});
}

// The numbers a port meets read in Polish under any locale, as the windows
// do; the C library would give them in the locale's language.
TEST(PosixCommText, PortErrorsArePolishWhateverTheLocaleOthersTheSystemsOwn) {
    struct TCase {
        int Error;
        const char* Text;
    };
    const TCase cases[] = {
        {ENOENT, "Nie ma takiego pliku ani katalogu"},
        {EACCES, "Brak dostępu"},
        {EBUSY, "Urządzenie jest zajęte"},
        {EIO, "Błąd wejścia/wyjścia"},
        {ENOTTY, "To urządzenie nie jest portem szeregowym"},
        {ENXIO, "Nie ma takiego urządzenia ani adresu"},
        {EAGAIN, "Zasób chwilowo niedostępny"},
        {ENODEV, "Nie ma takiego urządzenia"},
    };
    Platform::TCommApi& comm = Platform::SystemComm();
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8", "pl_PL.UTF-8"}) {
        SCOPED_TRACE(locale);
        std::setlocale(LC_ALL, locale);
        for (const TCase& c : cases) {
            EXPECT_EQ(comm.ErrorText(static_cast<std::uint32_t>(c.Error)), c.Text) << c.Error;
            EXPECT_EQ(Platform::SystemErrorText(static_cast<std::uint32_t>(c.Error)), c.Text);
        }
        EXPECT_EQ(comm.ErrorText(EINVAL), std::strerror(EINVAL));
        EXPECT_FALSE(comm.ErrorText(999999).empty());
    }
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(PosixCommText, PermissionAndBusyErrorsSayWhatToDo) {
    EXPECT_NE(Platform::ErrorAdvice(EACCES).find("dialout"), std::string::npos);
    EXPECT_NE(Platform::ErrorAdvice(EACCES).find("zaloguj"), std::string::npos);
    EXPECT_NE(Platform::ErrorAdvice(EBUSY).find("inny program"), std::string::npos);
    for (const int other : {ENOENT, EIO, ENOTTY, ENODEV, EINVAL, 0})
        EXPECT_EQ(Platform::ErrorAdvice(static_cast<std::uint32_t>(other)), "") << other;
}
