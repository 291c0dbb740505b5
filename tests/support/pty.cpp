// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/pty.h"

#include "platform/sleep.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called right after the call that failed, before another call can
// change it.
[[noreturn]] void Throw(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Rounds up, so that 0.3 ms left gives 1 and Read does not stop early. The result stays within 0
// to INT_MAX, as poll takes an int and a negative one would mean waiting without limit.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

} // namespace

// ---------------------------------------------------------------------------
// TPty

TPty::TPty() : Master(-1), Slave(-1) {
    // posix_openpt rather than openpty: <pty.h> is this folder's own name.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        Throw("posix_openpt");
    char name[128] = {};
    // The slave can be opened only after grantpt and unlockpt, hence this order.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        Throw("unlocking the pty");
    Path = name;
    // O_NOCTTY keeps the slave from becoming the process's controlling terminal.
    Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Slave < 0)
        Throw("opening the pty slave");
    // Raw on the slave (the line discipline sits there), speed left as it
    // is: a port that asks for its speed then always changes something.
    termios t{};
    if (tcgetattr(Slave, &t) != 0)
        Throw("tcgetattr on the pty slave");
    const speed_t speed = cfgetospeed(&t);
    cfmakeraw(&t);
    cfsetspeed(&t, speed);
    if (tcsetattr(Slave, TCSANOW, &t) != 0)
        Throw("tcsetattr on the pty slave");
    // Write and Read do their own waiting against a deadline; in a blocking call they would notice
    // neither the deadline nor a HangUp.
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        Throw("fcntl on the pty master");
    Master.store(master);
}

// HangUp leaves -1 in Master, so a pair that was hung up earlier does not have its master closed
// twice.
TPty::~TPty() {
    HangUp();
    close(Slave);
}

// Carries on after partial writes and waits while the line's buffer is full, for 5 s over the
// whole call. After false, some of the bytes may already have gone out.
bool TPty::Write(const void* bytes, std::size_t count) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (count > 0) {
        const int fd = Master.load();
        if (fd < 0)
            return false;
        const ssize_t n = write(fd, from, count);
        if (n > 0) {
            from += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return true;
}

bool TPty::Write(std::initializer_list<std::uint8_t> bytes) {
    return Write(bytes.begin(), bytes.size());
}

bool TPty::Write(const std::vector<std::uint8_t>& bytes) {
    return Write(bytes.data(), bytes.size());
}

// Tries to read before it looks at the clock, so a timeout of 0 still collects what is waiting. If
// 5 of 8 bytes come in time, it returns 5 and they are in the buffer.
std::size_t TPty::Read(void* buffer, std::size_t count, std::chrono::milliseconds timeout) {
    auto* into = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (got < count) {
        const int fd = Master.load();
        if (fd < 0)
            break;
        const ssize_t n = read(fd, into + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // EIO: no slave descriptor is open; cannot happen while we hold ours.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
        const int wait = MsLeft(deadline);
        if (wait == 0)
            break;
        // Short slices, so that a HangUp from another thread is noticed.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, std::min(wait, 20));
    }
    return got;
}

std::vector<std::uint8_t> TPty::Read(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> bytes(count);
    bytes.resize(Read(bytes.data(), count, timeout));
    return bytes;
}

// FIONREAD counts the bytes without taking them, so the port can still read them. A failed ioctl
// counts as nothing waiting.
std::size_t TPty::SlaveInQueue() const {
    int waiting = 0;
    if (ioctl(Slave, FIONREAD, &waiting) != 0)
        return 0;
    return static_cast<std::size_t>(waiting);
}

void TPty::HangUp() {
    // Taking the descriptor and leaving -1 is one atomic step, so only one caller gets to close
    // it.
    const int fd = Master.exchange(-1);
    if (fd >= 0)
        close(fd);
}

// ---------------------------------------------------------------------------
// TPtyPeer

TPtyPeer::TPtyPeer(TPty& pty, THandler handler)
    : Pty(pty), Handler(std::move(handler)), Thread([this] { Run(); }) {}

// Read returns within about 20 ms when nothing comes, so the flag is soon seen; a running handler
// must return first.
TPtyPeer::~TPtyPeer() {
    Stopping.store(true);
    Thread.join();
}

// Thread is the last member declared, so the flag, the count and the handler exist before this
// starts.
void TPtyPeer::Run() {
    TRequest request(8);
    std::size_t have = 0;
    while (!Stopping.load() && !Pty.HungUp()) {
        // A part of a request is kept across time-outs: 5 bytes in one round and 3 in the next
        // make one request of 8.
        have +=
            Pty.Read(request.data() + have, request.size() - have, std::chrono::milliseconds(20));
        if (have < request.size())
            continue;
        have = 0;
        const std::vector<std::uint8_t> reply = Handler(request);
        // Counted before the reply is written, so a test that has received the reply finds its
        // request included.
        ++Count;
        if (!reply.empty())
            Pty.Write(reply);
    }
}

// ---------------------------------------------------------------------------
// TReplyWait

namespace {

// The sleep function takes only milliseconds, so the pty and the previous sleep reach it through
// these globals. That is why only one TReplyWait may live at a time.
std::atomic<const TPty*> WaitedPty{nullptr};
std::atomic<Platform::TSleepFn> SleepBefore{nullptr};

// Polls the slave's queue each millisecond. Asked for 100 ms with a reply arriving at 10 ms, it
// returns at about 15 ms. A pause of 5 ms or more inside a reply ends the wait early, with only
// the first part there.
void SleepUntilReply(std::uint32_t ms) {
    const TPty* pty = WaitedPty.load();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    // Quiet this long after the last byte: the reply is complete.
    constexpr auto settle = std::chrono::milliseconds(5);
    std::size_t seen = 0;
    Clock::time_point changed = Clock::now();
    while (Clock::now() < deadline) {
        const std::size_t waiting = pty ? pty->SlaveInQueue() : 0;
        // Since seen starts at 0, bytes already waiting on entry count as a change and must also
        // stay quiet for the settle time.
        if (waiting != seen) {
            seen = waiting;
            changed = Clock::now();
        } else if (seen > 0 && Clock::now() - changed >= settle) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TReplyWait::TReplyWait(const TPty& pty) {
    // The pty is set before the sleep is swapped, so a sleep that starts at once finds it. The
    // destructor goes the other way round.
    WaitedPty.store(&pty);
    SleepBefore.store(Platform::CurrentSleep());
    Platform::SetSleep(SleepUntilReply);
}

TReplyWait::~TReplyWait() {
    Platform::SetSleep(SleepBefore.load());
    WaitedPty.store(nullptr);
}

// ---------------------------------------------------------------------------
// TScopedEnv

TScopedEnv::TScopedEnv(const char* name, const char* value) : Name(name), HadValue(false) {
    if (const char* old = std::getenv(name)) {
        HadValue = true;
        // Copied, because setenv or unsetenv below may invalidate the pointer from getenv.
        OldValue = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// HadValue tells a variable that was set but empty from one that was not set: the first is
// restored as empty, the second removed.
TScopedEnv::~TScopedEnv() {
    if (HadValue)
        setenv(Name.c_str(), OldValue.c_str(), 1);
    else
        unsetenv(Name.c_str());
}
