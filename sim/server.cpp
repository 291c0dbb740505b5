// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/server.h"

#include "sim/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace Sim {

namespace {

// The settings a client can change, compared field by field (termios has
// padding, and the speed may sit in c_cflag or in fields of its own).
bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
           ::cfgetospeed(&a) == ::cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// One file, whatever path or mount namespace it was opened through: the
// device and inode of the node itself (a pty slave's st_rdev is not enough,
// another devpts instance numbers its slaves from 0 too).
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowSystem(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

timespec Remaining(Clock::time_point deadline) {
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

TSimServer::TSimServer(THv5Controller& controller, TServerOptions options)
    : TSimServer(std::vector<THv5Controller*>{&controller}, std::move(options)) {}

TSimServer::TSimServer(std::vector<THv5Controller*> controllers, TServerOptions options)
    : Controllers(std::move(controllers)), Options(std::move(options)) {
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
    StartSettings = tio;

    // A close of the slave wakes the server, which then looks whether any
    // client still holds it (inotify merges like events, so that opens and
    // closes cannot simply be counted). Without inotify (the user's instances
    // used up) the server still serves; it only cannot restore the settings
    // between clients.
    Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Watch >= 0 && ::inotify_add_watch(Watch, name, IN_CLOSE) < 0) {
        ::close(Watch);
        Watch = -1;
    }
}

TSimServer::~TSimServer() {
    Stop();
    ::close(WakeRead);
    ::close(WakeWrite);
    if (Watch >= 0)
        ::close(Watch);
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
    const TBusReply answer = AnswerOnBus(Controllers, request);
    const std::vector<std::uint8_t>& reply = answer.Bytes;
    if (reply.empty())
        return;

    const auto late = std::chrono::milliseconds(answer.LateMs);
    if (!Options.Paced) {
        if (!WaitUntil(last + Options.Processing + late))
            return;
        if (Options.Trace)
            Options.Trace(false, reply);
        WriteReply(reply);
        return;
    }
    // The pty delivers the request at once; a real line would still be
    // carrying it.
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

void TSimServer::WriteReply(const std::vector<std::uint8_t>& reply) {
    std::size_t done = 0;
    while (done < reply.size()) {
        const ssize_t n = ::write(Master, reply.data() + done, reply.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return;
        // As with the paced bytes: a client that reads nothing loses the rest.
        pollfd out{Master, POLLOUT, 0};
        if (::poll(&out, 1, 10) <= 0)
            return;
    }
}

bool TSimServer::ClientHoldsTheSlave() const {
    // The slave is known by its inode, not by its name: in a container that
    // shares the host's /proc, the host's processes hold /dev/pts/N of their
    // own devpts instance, whose links read the same text as ours.
    struct stat slave {};
    if (::fstat(OwnSlave, &slave) != 0)
        return false;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool held = false;
    while (!held) {
        const dirent* process = ::readdir(proc);
        if (!process)
            break;
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        const std::string folder = "/proc/" + std::string(process->d_name) + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        if (!fds)
            continue; // gone, or another user's
        while (const dirent* fd = ::readdir(fds)) {
            // Sockets, pipes and anonymous inodes name no path: skipped
            // before the stat.
            char target[8];
            const ssize_t n = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target);
            if (n <= 0 || target[0] != '/')
                continue;
            struct stat holder {};
            if (::fstatat(::dirfd(fds), fd->d_name, &holder, 0) != 0 || !S_ISCHR(holder.st_mode) ||
                !SameFile(holder, slave))
                continue;
            if (pid == self && std::atoi(fd->d_name) == OwnSlave)
                continue;
            held = true;
            break;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return held;
}

void TSimServer::WatchClients() {
    alignas(inotify_event) char buffer[4096];
    bool closed = false;
    ssize_t n;
    while ((n = ::read(Watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            closed = closed || (event->mask & IN_CLOSE) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!closed)
        return;
    // The settings go back at once, before the look through the processes,
    // which takes a while: a client that reopens right after its close must
    // find them. One that still holds the slave gets its own back.
    // A client that opened and set its own during the look keeps those.
    termios held{};
    const bool saved = ::tcgetattr(OwnSlave, &held) == 0;
    ::tcsetattr(OwnSlave, TCSANOW, &StartSettings);
    termios restored{};
    const bool known = ::tcgetattr(OwnSlave, &restored) == 0;
    const bool holder = ClientHoldsTheSlave();
    // A holder killed before it could clear TIOCEXCL leaves the flag on the
    // line, and every later non-root open fails with EBUSY although nobody
    // holds the port: it goes with the last client, as the settings do.
    if (!holder)
        ::ioctl(OwnSlave, TIOCNXCL);
    termios now{};
    if (saved && known && holder && ::tcgetattr(OwnSlave, &now) == 0 && SameSettings(now, restored))
        ::tcsetattr(OwnSlave, TCSANOW, &held);
}

void TSimServer::Serve() {
    std::vector<std::uint8_t> pending;
    Clock::time_point first{};
    Clock::time_point last{};
    for (;;) {
        pollfd fds[3] = {{Master, POLLIN, 0}, {WakeRead, POLLIN, 0}, {Watch, POLLIN, 0}};
        timespec timeout{};
        const timespec* timeoutPtr = nullptr;
        if (!pending.empty()) {
            timeout = Remaining(last + FrameSilence);
            timeoutPtr = &timeout;
        }
        const int ready = ::ppoll(fds, Watch >= 0 ? 3 : 2, timeoutPtr, nullptr);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (fds[2].revents & POLLIN)
            WatchClients();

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
