// SPDX-License-Identifier: GPL-3.0-or-later
// The pseudo-terminal server seen from a plain client of the slave device:
// line timing, framing by length and by silence, reopening, stopping.
#include "sim/controller.h"
#include "sim/server.h"
#include "tests/sim/simtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Sim;
using namespace std::chrono_literals;
using SimTest::Hex;
using SimTest::TBytes;
using SimTest::ToHex;
using Clock = std::chrono::steady_clock;

namespace {

class TClient {
public:
    explicit TClient(const std::string& path) {
        Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (Fd >= 0 && ::tcgetattr(Fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(Fd, TCSANOW, &tio);
            ::tcflush(Fd, TCIFLUSH);
        }
    }
    ~TClient() {
        if (Fd >= 0)
            ::close(Fd);
    }
    bool Ok() const { return Fd >= 0; }
    int Handle() const { return Fd; }
    void Send(const TBytes& bytes) {
        ASSERT_EQ(::write(Fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Collects bytes until count have come or nothing came for quiet.
    TBytes Receive(std::size_t count, std::chrono::milliseconds quiet = 400ms) {
        TBytes bytes;
        while (bytes.size() < count) {
            pollfd in{Fd, POLLIN, 0};
            if (::poll(&in, 1, static_cast<int>(quiet.count())) <= 0)
                break;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(Fd, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0)
                break;
            if (bytes.empty())
                FirstByte = Clock::now();
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }
    Clock::time_point FirstByte{};

private:
    int Fd = -1;
};

struct ServerFixture : testing::Test {
    THv5Controller Controller{Fixed()};
    std::mutex TraceMutex;
    std::vector<std::pair<bool, TBytes>> Traced;
    std::unique_ptr<TSimServer> Server;

    static TControllerOptions Fixed() {
        TControllerOptions options;
        options.FixedTemperature = 23.5;
        return options;
    }
    void SetUp() override {
        TServerOptions options;
        options.Trace = [this](bool incoming, std::span<const std::uint8_t> frame) {
            std::lock_guard lock(TraceMutex);
            Traced.emplace_back(incoming, TBytes(frame.begin(), frame.end()));
        };
        Server = std::make_unique<TSimServer>(Controller, options);
        Server->Start();
    }
};

const TBytes ReadTemperature = Hex("02 03 00 00 00 01 84 39");
const TBytes TemperatureReply = Hex("02 03 02 00 EB BC 0B");

TEST_F(ServerFixture, ReplyIsPacedLikeTheLineAndCompleteWellWithinTheWait) {
    TClient client(Server->SlavePath());
    ASSERT_TRUE(client.Ok());
    const auto sent = Clock::now();
    client.Send(ReadTemperature);
    const TBytes reply = client.Receive(7);
    const auto done = Clock::now();
    EXPECT_EQ(ToHex(reply), ToHex(TemperatureReply));
    // 8 characters in, 20 ms, 7 characters out: 157 ms, the first byte at 102.
    EXPECT_GE(client.FirstByte - sent, 95ms);
    EXPECT_GE(done - sent, 150ms);
    EXPECT_LT(done - sent, 300ms);
}

TEST_F(ServerFixture, FramesOfKnownLengthEndWithTheirLastByte) {
    TClient client(Server->SlavePath());
    // Two requests in one write are two frames; a request in two pieces is one.
    TBytes both = ReadTemperature;
    const TBytes write = Hex("02 06 00 01 00 FA 58 7A");
    both.insert(both.end(), write.begin(), write.end());
    client.Send(both);
    EXPECT_EQ(ToHex(client.Receive(15)), ToHex(TemperatureReply) + " " + ToHex(write));
    client.Send(TBytes(ReadTemperature.begin(), ReadTemperature.begin() + 3));
    std::this_thread::sleep_for(10ms);
    client.Send(TBytes(ReadTemperature.begin() + 3, ReadTemperature.end()));
    EXPECT_EQ(ToHex(client.Receive(7)), ToHex(TemperatureReply));
}

TEST_F(ServerFixture, SilenceEndsAFrameSoThatGarbageDoesNotSwallowTheNextRequest) {
    TClient client(Server->SlavePath());
    const TBytes garbage[] = {Hex("02 03 00"), Hex("02 10 00 01"), Hex("FF")};
    for (const TBytes& bytes : garbage) {
        SCOPED_TRACE(ToHex(bytes));
        client.Send(bytes);
        std::this_thread::sleep_for(60ms); // more than 3.5 characters
        client.Send(ReadTemperature);
        EXPECT_EQ(ToHex(client.Receive(8)), ToHex(TemperatureReply));
    }
    std::lock_guard lock(TraceMutex);
    ASSERT_GE(Traced.size(), 2u);
    EXPECT_TRUE(Traced[0].first);
    EXPECT_EQ(ToHex(Traced[0].second), "02 03 00");
}

TEST_F(ServerFixture, KeepsServingWhenTheClientClosesAndReopens) {
    for (int round = 0; round < 3; ++round) {
        TClient client(Server->SlavePath());
        ASSERT_TRUE(client.Ok()) << round;
        client.Send(ReadTemperature);
        EXPECT_EQ(ToHex(client.Receive(7)), ToHex(TemperatureReply)) << round;
    }
    {
        // Gone before the reply is written.
        TClient client(Server->SlavePath());
        client.Send(ReadTemperature);
    }
    std::this_thread::sleep_for(250ms);
    TClient client(Server->SlavePath());
    client.Send(ReadTemperature);
    EXPECT_EQ(ToHex(client.Receive(7)), ToHex(TemperatureReply));
}

// Line settings as a pseudo-terminal keeps them: the baud rate and the stop
// bits (it always forces 8 data bits and no parity).
std::pair<speed_t, bool> LineOf(const termios& tio) {
    return {::cfgetospeed(&tio), (tio.c_cflag & CSTOPB) != 0};
}

std::pair<speed_t, bool> LineOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &tio) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok ? LineOf(tio) : std::pair<speed_t, bool>{B0, false};
}

// Wine's SetCommState fails on a reopen whose only change is parity, which a
// pseudo-terminal cannot store; so every client must find the settings the
// server started with, not those the previous client left.
void StartSettingsComeBackOnceTheLastClientHasClosed(TSimServer& server) {
    const auto start = LineOf(server.SlavePath());
    ASSERT_NE(start.first, B0);
    ASSERT_NE(start.first, B1200);
    {
        TClient first(server.SlavePath());
        termios tio{};
        ASSERT_EQ(::tcgetattr(first.Handle(), &tio), 0);
        ::cfsetispeed(&tio, B1200);
        ::cfsetospeed(&tio, B1200);
        tio.c_cflag |= CSTOPB;
        ASSERT_EQ(::tcsetattr(first.Handle(), TCSANOW, &tio), 0);
        {
            // Opened and closed while the first still holds the port.
            TClient second(server.SlavePath());
            ASSERT_TRUE(second.Ok());
        }
        // The server puts the start settings back at once and then looks
        // through the processes for another holder, which takes a while on
        // a busy machine (over 3 s seen under ThreadSanitizer with the whole
        // suite running); then the holder's own settings come back.
        const auto held = std::make_pair(speed_t{B1200}, true);
        const auto deadline = Clock::now() + 10s;
        do {
            std::this_thread::sleep_for(20ms);
            ASSERT_EQ(::tcgetattr(first.Handle(), &tio), 0);
        } while (LineOf(tio) != held && Clock::now() < deadline);
        EXPECT_EQ(LineOf(tio), held) << "a client that still holds the port keeps its settings";
        first.Send(ReadTemperature);
        EXPECT_EQ(ToHex(first.Receive(7)), ToHex(TemperatureReply));
    }
    const auto deadline = Clock::now() + 10s;
    auto now = LineOf(server.SlavePath());
    while (now != start && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        now = LineOf(server.SlavePath());
    }
    EXPECT_EQ(now, start);
    TClient again(server.SlavePath());
    again.Send(ReadTemperature);
    EXPECT_EQ(ToHex(again.Receive(7)), ToHex(TemperatureReply));
}

// A holder killed with the port exclusive (TIOCEXCL): once it is gone, the
// flag goes too, so that a non-root client is not told the port is busy.
// While a holder lives, a peer's open and close leave its flag alone.
void ExclusiveFlagGoesOnceTheLastClientHasGone(TSimServer& server) {
    const auto exclusive = [&server] {
        const int fd = ::open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY); // root passes
        int flag = -1;
        ::ioctl(fd, TIOCGEXCL, &flag);
        ::close(fd);
        return flag;
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ::ioctl(fd, TIOCEXCL);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(exclusive(), 1) << "the living holder keeps its flag";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    const auto deadline = Clock::now() + 10s;
    int flag = exclusive();
    while (flag != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        flag = exclusive();
    }
    EXPECT_EQ(flag, 0);
}

TEST_F(ServerFixture, PutsTheStartSettingsBackOnceTheLastClientHasClosed) {
    StartSettingsComeBackOnceTheLastClientHasClosed(*Server);
}

TEST_F(ServerFixture, ClearsTheExclusiveFlagOnceTheLastClientHasGone) {
    ExclusiveFlagGoesOnceTheLastClientHasGone(*Server);
}

// A process of another mount namespace that holds the slave of the same
// number in a devpts instance of its own: its /proc/PID/fd link reads
// "/dev/pts/N" just as the server's slave does, which is what a container
// sees of the host's processes when it shares the host's /proc. Needs
// CAP_SYS_ADMIN (the tests run as root).
class TSameNamedSlave {
public:
    explicit TSameNamedSlave(const std::string& path) {
        const int number = std::stoi(path.substr(path.rfind('/') + 1));
        int report[2];
        if (::pipe(report) != 0)
            return;
        Child = ::fork();
        if (Child == 0) {
            // Nothing of the server's: the fork took its master and slave.
            ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
            const int fd = HoldSlave(number);
            (void)!::write(report[1], &fd, sizeof fd);
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        if (Child > 0 && ::read(report[0], &Fd, sizeof Fd) != sizeof Fd)
            Fd = -1;
        ::close(report[0]);
    }
    ~TSameNamedSlave() {
        if (Child > 0) {
            ::kill(Child, SIGKILL);
            ::waitpid(Child, nullptr, 0);
        }
    }
    TSameNamedSlave(const TSameNamedSlave&) = delete;
    TSameNamedSlave& operator=(const TSameNamedSlave&) = delete;

    // Why the holder has no slave: errno's text, empty when it has one.
    std::string Failure() const {
        return Child <= 0 ? "no child" : Fd < 0 ? std::strerror(-Fd) : "";
    }
    // The target of the holder's /proc link; empty when the holder failed.
    std::string LinkText() const {
        if (Child <= 0 || Fd < 0)
            return {};
        char target[256];
        const std::string link = "/proc/" + std::to_string(Child) + "/fd/" + std::to_string(Fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
    }

private:
    // In the child: a devpts instance of its own on /dev/pts, masters taken
    // until the one numbered as the server's slave, and that slave opened.
    // The descriptor, or -errno.
    static int HoldSlave(int number) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
            return -errno;
        for (;;) {
            const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
            unsigned index = 0;
            if (master < 0 || ::ioctl(master, TIOCGPTN, &index) != 0 || ::unlockpt(master) != 0)
                return -errno;
            if (static_cast<int>(index) == number) {
                char slave[32];
                std::snprintf(slave, sizeof slave, "/dev/pts/%d", number);
                const int fd = ::open(slave, O_RDWR | O_NOCTTY);
                return fd >= 0 ? fd : -errno;
            }
            if (static_cast<int>(index) > number)
                return -EEXIST;
        }
    }

    pid_t Child = -1;
    int Fd = -1;
};

struct ServerBesideASameNamedSlave : ServerFixture {
    std::unique_ptr<TSameNamedSlave> Decoy;
    void SetUp() override {
        ServerFixture::SetUp();
        Decoy = std::make_unique<TSameNamedSlave>(Server->SlavePath());
        ASSERT_EQ(Decoy->Failure(), "");
        ASSERT_EQ(Decoy->LinkText(), Server->SlavePath())
            << "the other namespace's slave must read as the server's does";
    }
};

TEST_F(ServerBesideASameNamedSlave, PutsTheStartSettingsBackOnceTheLastClientHasClosed) {
    StartSettingsComeBackOnceTheLastClientHasClosed(*Server);
}

TEST_F(ServerBesideASameNamedSlave, ClearsTheExclusiveFlagOnceTheLastClientHasGone) {
    ExclusiveFlagGoesOnceTheLastClientHasGone(*Server);
}

TEST_F(ServerFixture, LateFaultDelaysTheReply) {
    TFaults faults;
    faults.LateMs = 250;
    Controller.SetFaults(faults);
    TClient client(Server->SlavePath());
    const auto sent = Clock::now();
    client.Send(ReadTemperature);
    EXPECT_EQ(ToHex(client.Receive(7, 600ms)), ToHex(TemperatureReply));
    EXPECT_GE(client.FirstByte - sent, 340ms);
}

TEST_F(ServerFixture, StopsPromptlyInTheMiddleOfAReply) {
    TFaults faults;
    faults.LateMs = 5000;
    Controller.SetFaults(faults);
    TClient client(Server->SlavePath());
    client.Send(ReadTemperature);
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    Server->Stop();
    EXPECT_LT(Clock::now() - start, 200ms);
    Server->Start(); // and serves again
    Controller.SetFaults({});
    client.Send(ReadTemperature);
    EXPECT_EQ(ToHex(client.Receive(7)), ToHex(TemperatureReply));
}

TEST_F(ServerFixture, FaultsMayChangeWhileServing) {
    TClient client(Server->SlavePath());
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (std::uint32_t n = 0; !done; ++n) {
            TFaults faults;
            faults.Surplus = n % 2;
            Controller.SetFaults(faults);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int n = 0; n < 3; ++n) {
        client.Send(ReadTemperature);
        const TBytes reply = client.Receive(9, 250ms);
        ASSERT_GE(reply.size(), 7u);
        EXPECT_EQ(ToHex(TBytes(reply.begin(), reply.begin() + 7)), ToHex(TemperatureReply));
    }
    done = true;
    flipper.join();
}

TEST(Server, EachServerHasItsOwnDevice) {
    THv5Controller controller;
    TSimServer first(controller);
    TSimServer second(controller);
    EXPECT_NE(first.SlavePath(), second.SlavePath());
    EXPECT_EQ(first.SlavePath().rfind("/dev/pts/", 0), 0u) << first.SlavePath();
    first.Stop(); // never started: nothing to do
}

} // namespace
