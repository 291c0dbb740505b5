#include "server.h"

#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace Sim {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowSystem(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

timespec Remaining(Clock::time_point deadline) {
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

TSimServer::TSimServer(THv5Controller &controller, TServerOptions options)
    : Controller(controller), Options(std::move(options)) {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0)
        ThrowSystem("posix_openpt");
    char name[128];
    if (::grantpt(Master) != 0 || ::unlockpt(Master) != 0 ||
        ::ptsname_r(Master, name, sizeof name) != 0) {
        const int error = errno;
        ::close(Master);
        errno = error;
        ThrowSystem("pseudo-terminal slave");
    }
    Path = name;

    // Holding the slave open ourselves keeps the master from hanging up while
    // no client has the port open, and keeps the line settings between opens.
    OwnSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    int pipeFds[2];
    if (OwnSlave < 0 || ::tcgetattr(OwnSlave, &tio) != 0 ||
        (::cfmakeraw(&tio), ::tcsetattr(OwnSlave, TCSANOW, &tio) != 0) ||
        ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        if (OwnSlave >= 0)
            ::close(OwnSlave);
        ::close(Master);
        errno = error;
        ThrowSystem("pseudo-terminal set-up");
    }
    WakeRead = pipeFds[0];
    WakeWrite = pipeFds[1];
}

TSimServer::~TSimServer() {
    Stop();
    ::close(WakeRead);
    ::close(WakeWrite);
    ::close(OwnSlave);
    ::close(Master);
}

void TSimServer::Start() {
    if (Thread.joinable())
        return;
    Thread = std::thread([this] { Serve(); });
}

void TSimServer::Stop() {
    if (!Thread.joinable())
        return;
    const char wake = 1;
    while (::write(WakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    Thread.join();
    char drain[16];
    while (::read(WakeRead, drain, sizeof drain) > 0) {
    }
}

bool TSimServer::WaitUntil(Clock::time_point deadline) {
    for (;;) {
        pollfd wake{WakeRead, POLLIN, 0};
        const timespec timeout = Remaining(deadline);
        const int n = ::ppoll(&wake, 1, &timeout, nullptr);
        if (n > 0)
            return false;
        if (n == 0 && Clock::now() >= deadline)
            return true;
    }
}

void TSimServer::Reply(std::span<const std::uint8_t> request, Clock::time_point first,
                       Clock::time_point last) {
    if (Options.Trace)
        Options.Trace(true, request);
    const std::vector<std::uint8_t> reply = Controller.Answer(request);
    if (reply.empty())
        return;

    // The pty delivers the request at once; a real line would still be
    // carrying it.
    const auto late = std::chrono::milliseconds(Controller.Faults().LateMs);
    const auto start = std::max(last, first + WireTime(request.size())) + Options.Processing + late;
    if (!WaitUntil(start))
        return;
    if (Options.Trace)
        Options.Trace(false, reply);
    for (std::size_t n = 0; n < reply.size(); ++n) {
        // Each byte is handed over when a real line would have delivered it.
        if (!WaitUntil(start + WireTime(n + 1)))
            return;
        for (;;) {
            if (::write(Master, &reply[n], 1) == 1)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return;
            // A client that reads nothing fills the pty; what does not fit
            // within a character time is lost, as on a line nobody listens to.
            pollfd out{Master, POLLOUT, 0};
            if (::poll(&out, 1, 10) <= 0)
                return;
        }
    }
}

void TSimServer::Serve() {
    std::vector<std::uint8_t> pending;
    Clock::time_point first{};
    Clock::time_point last{};
    for (;;) {
        pollfd fds[2] = {{Master, POLLIN, 0}, {WakeRead, POLLIN, 0}};
        timespec timeout{};
        const timespec *timeoutPtr = nullptr;
        if (!pending.empty()) {
            timeout = Remaining(last + FrameSilence);
            timeoutPtr = &timeout;
        }
        const int ready = ::ppoll(fds, 2, timeoutPtr, nullptr);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;

        if (fds[0].revents & POLLIN) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(Master, buffer, sizeof buffer);
            if (n > 0) {
                const auto now = Clock::now();
                if (pending.empty())
                    first = now;
                last = now;
                pending.insert(pending.end(), buffer, buffer + n);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No slave open anywhere (cannot happen while we hold ours): retry.
            if (!WaitUntil(Clock::now() + std::chrono::milliseconds(10)))
                return;
            continue;
        }

        // Frames of known length end with their last byte.
        while (pending.size() >= 2) {
            const std::size_t length = RequestLength(pending[1]);
            if (length == 0 || pending.size() < length)
                break;
            const std::vector<std::uint8_t> frame(pending.begin(), pending.begin() + length);
            pending.erase(pending.begin(), pending.begin() + length);
            Reply(frame, first, last);
            first = last;
        }
        // Everything else ends with the silence after it.
        if (ready == 0 && !pending.empty() && Clock::now() >= last + FrameSilence) {
            Reply(pending, first, last);
            pending.clear();
        }
    }
}

} // namespace Sim
