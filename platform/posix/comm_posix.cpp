// SPDX-License-Identifier: GPL-3.0-or-later
// The comm layer on POSIX: termios, poll and flock in the shape of the Windows
// communications API, so that TCommPort behaves the same on both systems.
//
// A handle is the descriptor itself. What Windows keeps with a handle (the
// time-outs, whether the device is a pseudo-terminal) lives in a table keyed
// by descriptor, filled at open and emptied at close; Read and Write copy
// their entry out under the table's lock and allocate nothing.
#include "platform/comm.h"
#include "platform/commtimeouts.h"
#include "platform/posix/portnames.h"
#include "platform/posix/termios_lines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>

namespace Platform {

// ---------------------------------------------------------------------------
// Line settings

namespace PosixLine {

namespace {

struct TSpeed {
    std::uint32_t Baud;
    speed_t Speed;
};

constexpr TSpeed Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

#ifdef CMSPAR
constexpr tcflag_t ParityBits = PARENB | PARODD | CMSPAR;
#else
constexpr tcflag_t ParityBits = PARENB | PARODD;
#endif

} // namespace

bool SpeedForBaud(std::uint32_t baud, speed_t& speed) {
    for (const TSpeed& s : Speeds) {
        if (s.Baud == baud) {
            speed = s.Speed;
            return true;
        }
    }
    return false;
}

std::uint32_t BaudForSpeed(speed_t speed) {
    for (const TSpeed& s : Speeds) {
        if (s.Speed == speed)
            return s.Baud;
    }
    return 0;
}

void MakeRaw(termios& t) {
    t.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
#ifdef CRTSCTS
    t.c_cflag &= ~CRTSCTS;
#endif
    t.c_cflag |= CLOCAL | CREAD;
    // The descriptor is non-blocking; the read time-outs come from poll.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool PutLineSettings(const TDcb& dcb, termios& t) {
    speed_t speed{};
    if (!SpeedForBaud(dcb.BaudRate, speed))
        return false;

    tcflag_t size = 0;
    switch (dcb.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }

    tcflag_t parity = 0;
    switch (dcb.Parity) {
    case 0:
        break;
    case 1:
        parity = PARENB | PARODD;
        break;
    case 2:
        parity = PARENB;
        break;
#ifdef CMSPAR
    case 3:
        parity = PARENB | CMSPAR | PARODD;
        break;
    case 4:
        parity = PARENB | CMSPAR;
        break;
#endif
    default:
        return false;
    }

    tcflag_t stop = 0;
    switch (dcb.StopBits) {
    case 0:
        break;
    case 2:
        stop = CSTOPB;
        break;
    default:
        return false; // one and a half has no termios form
    }

    termios result = t;
    if (cfsetispeed(&result, speed) != 0 || cfsetospeed(&result, speed) != 0)
        return false;
    result.c_cflag &= ~(CSIZE | ParityBits | CSTOPB);
    result.c_cflag |= size | parity | stop;
    t = result;
    return true;
}

void GetLineSettings(const termios& t, TDcb& dcb) {
    dcb.BaudRate = BaudForSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    dcb.Parity = 0;
    if (t.c_cflag & PARENB) {
        const bool odd = (t.c_cflag & PARODD) != 0;
#ifdef CMSPAR
        if (t.c_cflag & CMSPAR)
            dcb.Parity = odd ? 3 : 4;
        else
#endif
            dcb.Parity = odd ? 1 : 2;
    }
    dcb.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
}

void KeepWhatPtyCannotStore(const termios& current, termios& wanted) {
    constexpr tcflag_t unstorable = CSIZE | PARENB | PARODD;
    wanted.c_cflag = (wanted.c_cflag & ~unstorable) | (current.c_cflag & unstorable);
}

bool LineSettingsTaken(const termios& wanted, const termios& readBack, bool isPty) {
    if (cfgetospeed(&wanted) != cfgetospeed(&readBack) ||
        cfgetispeed(&wanted) != cfgetispeed(&readBack))
        return false;
    const tcflag_t checked = isPty ? CSTOPB : CSIZE | ParityBits | CSTOPB;
    return (wanted.c_cflag & checked) == (readBack.c_cflag & checked);
}

bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME] && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

} // namespace PosixLine

// ---------------------------------------------------------------------------
// Port names

std::string PortPathFor(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 4 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '9') {
        const char variable[] = {'H', 'V', '5', '_', 'C', 'O', 'M', name[3], '\0'};
        const char* path = std::getenv(variable);
        if (path != nullptr && *path != '\0')
            return path;
        return std::string("/dev/ttyS") + static_cast<char>(name[3] - 1);
    }
    return name;
}

std::string MappedPortName(const char* name) {
    return PortPathFor(name);
}

// ---------------------------------------------------------------------------
// The comm layer

namespace {

using Clock = std::chrono::steady_clock;

thread_local std::uint32_t ThreadLastError = 0;
thread_local std::string ThreadLastDevice;

bool Fail(int error) {
    ThreadLastError = static_cast<std::uint32_t>(error);
    return false;
}

bool FailFromErrno() {
    return Fail(errno);
}

struct TDevice {
    bool IsPty = false;
    TCommTimeouts Timeouts{};
};

// UNIX98 pseudo-terminal slaves (/dev/pts/N) have the majors 136 ... 143.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned deviceMajor = major(st.st_rdev);
    return deviceMajor >= 136 && deviceMajor <= 143;
}

// Applies wanted to the device and checks that it took the line settings:
// tcsetattr succeeds when any one of the changes was made. On a
// pseudo-terminal, what it cannot store is not asked for, since a request
// whose only change is that fails.
bool ApplyTermios(int fd, bool isPty, termios wanted) {
    termios current{};
    if (tcgetattr(fd, &current) != 0)
        return FailFromErrno();
    if (isPty)
        PosixLine::KeepWhatPtyCannotStore(current, wanted);
    if (PosixLine::SameTermios(current, wanted))
        return true;
    if (tcsetattr(fd, TCSANOW, &wanted) != 0)
        return FailFromErrno();
    termios readBack{};
    if (tcgetattr(fd, &readBack) != 0)
        return FailFromErrno();
    if (!PosixLine::LineSettingsTaken(wanted, readBack, isPty))
        return Fail(EINVAL);
    return true;
}

constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

class TPosixComm final : public TCommApi {
public:
    THandle OpenDevice(const char* name) override {
        ThreadLastDevice = name ? PortPathFor(name) : std::string();
        if (ThreadLastDevice.empty()) {
            Fail(ENOENT);
            return InvalidHandle;
        }

        const int fd = open(ThreadLastDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            FailFromErrno();
            return InvalidHandle;
        }
        bool exclusive = false;
        auto giveUp = [fd, &exclusive](int error) {
            if (exclusive)
                ioctl(fd, TIOCNXCL); // the flag would outlive this descriptor
            close(fd);
            Fail(error);
            return InvalidHandle;
        };

        if (!isatty(fd))
            return giveUp(errno);
        // TIOCEXCL keeps out other opens, but not root's; the lock keeps out
        // every other open that asks for it, within this process too.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            return giveUp(errno == EWOULDBLOCK ? EBUSY : errno);
        if (ioctl(fd, TIOCEXCL) != 0)
            return giveUp(errno);
        exclusive = true;

        const bool isPty = IsPseudoTerminal(fd);
        termios raw{};
        if (tcgetattr(fd, &raw) != 0)
            return giveUp(errno);
        PosixLine::MakeRaw(raw);
        if (!ApplyTermios(fd, isPty, raw))
            return giveUp(static_cast<int>(ThreadLastError));
        // A fresh Windows port starts empty; a tty keeps what came while it
        // was closed.
        if (tcflush(fd, TCIFLUSH) != 0)
            return giveUp(errno);

        std::lock_guard lock(DevicesMutex);
        Devices[fd] = TDevice{isPty, {}};
        return fd;
    }

    bool GetState(THandle h, TDcb& dcb) override {
        TDevice device;
        if (!Find(h, device))
            return false;
        termios t{};
        if (tcgetattr(Fd(h), &t) != 0)
            return FailFromErrno();
        dcb = TDcb{};
        dcb.DCBlength = sizeof(TDcb);
        PosixLine::GetLineSettings(t, dcb);
        dcb.Flags = 1; // binary mode, the only one there is here
        dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
        dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
        return true;
    }

    bool SetState(THandle h, const TDcb& dcb) override {
        TDevice device;
        if (!Find(h, device))
            return false;
        termios wanted{};
        if (tcgetattr(Fd(h), &wanted) != 0)
            return FailFromErrno();
        PosixLine::MakeRaw(wanted);
        if (!PosixLine::PutLineSettings(dcb, wanted))
            return Fail(EINVAL);
        return ApplyTermios(Fd(h), device.IsPty, wanted);
    }

    bool SetupQueues(THandle h, std::uint32_t, std::uint32_t) override {
        // The kernel sizes a tty's queues itself.
        TDevice device;
        return Find(h, device);
    }

    bool SetTimeouts(THandle h, const TCommTimeouts& timeouts) override {
        if (h < 0 || h > INT_MAX)
            return Fail(EBADF);
        std::lock_guard lock(DevicesMutex);
        const auto it = Devices.find(Fd(h));
        if (it == Devices.end())
            return Fail(EBADF);
        it->second.Timeouts = timeouts;
        return true;
    }

    bool Write(THandle h, const void* bytes, std::uint32_t count, std::uint32_t* written) override {
        std::uint32_t done = 0;
        if (written)
            *written = 0;
        TDevice device;
        if (!Find(h, device))
            return false;
        const int fd = Fd(h);
        const std::uint64_t totalMs = WriteTotalMs(device.Timeouts, count);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);
        const auto* from = static_cast<const std::uint8_t*>(bytes);

        while (done < count) {
            const ssize_t n = write(fd, from + done, count - done);
            if (n > 0) {
                done += static_cast<std::uint32_t>(n);
                if (written)
                    *written = done;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return FailFromErrno();

            // Output queue full: wait for room until the deadline.
            const Clock::time_point now = Clock::now();
            if (totalMs != 0 && now >= deadline)
                break; // as on Windows: success with what was written
            pollfd p{fd, POLLOUT, 0};
            const int r = poll(&p, 1, totalMs == 0 ? -1 : MsUntil(deadline, now));
            if (r < 0 && errno != EINTR)
                return FailFromErrno();
            if (r > 0 && (p.revents & HangUpEvents))
                return Fail((p.revents & POLLNVAL) ? EBADF : EIO);
        }
        return true;
    }

    bool Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        std::uint32_t got = 0;
        if (read)
            *read = 0;
        TDevice device;
        if (!Find(h, device))
            return false;
        const int fd = Fd(h);
        TReadTimer timer(device.Timeouts, count);
        auto* into = static_cast<std::uint8_t*>(buffer);

        while (got < count) {
            int waitMs = -1;
            if (!timer.NextWait(got, waitMs))
                break;

            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, waitMs);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return FailFromErrno();
            }
            // A device that hung up or went away: never a time-out, even
            // after some bytes came.
            if (p.revents & HangUpEvents)
                return Fail((p.revents & POLLNVAL) ? EBADF : EIO);
            if (r == 0) {
                if (timer.Immediate())
                    break;
                continue; // the deadlines are judged at the top
            }

            const ssize_t n = ::read(fd, into + got, count - got);
            if (n > 0) {
                got += static_cast<std::uint32_t>(n);
                if (read)
                    *read = got;
                timer.BytesCame();
            } else if (n == 0) {
                return Fail(EIO); // end of file: the far end is gone
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return FailFromErrno();
            }
        }
        return true;
    }

    bool FlushOutput(THandle h) override {
        TDevice device;
        if (!Find(h, device))
            return false;
        if (tcdrain(Fd(h)) != 0)
            return FailFromErrno();
        return true;
    }

    bool ClearError(THandle h, std::uint32_t* errors, TComStat* stat) override {
        TDevice device;
        if (!Find(h, device))
            return false;
        int inQueue = 0;
        int outQueue = 0;
        // A hung-up tty fails these with EIO.
        if (ioctl(Fd(h), FIONREAD, &inQueue) != 0)
            return FailFromErrno();
        if (ioctl(Fd(h), TIOCOUTQ, &outQueue) != 0)
            return FailFromErrno();
        // Line errors (framing, parity, overrun) are not kept by a tty in raw
        // mode without INPCK: there is nothing to clear.
        if (errors)
            *errors = 0;
        if (stat) {
            *stat = TComStat{};
            stat->cbInQue = static_cast<std::uint32_t>(inQueue);
            stat->cbOutQue = static_cast<std::uint32_t>(outQueue);
        }
        return true;
    }

    bool CloseDevice(THandle h) override {
        if (h < 0 || h > INT_MAX)
            return Fail(EBADF);
        {
            std::lock_guard lock(DevicesMutex);
            if (Devices.erase(Fd(h)) == 0)
                return Fail(EBADF);
        }
        const int fd = Fd(h);
        // The exclusive flag belongs to the tty, not to this descriptor: it
        // would outlive us while anyone else holds the device open. Neither
        // result matters: on a hung-up tty both fail, and close drops the lock.
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        if (close(fd) != 0)
            return FailFromErrno();
        return true;
    }

    // Linux frees the descriptor before close() reports an error (EIO, EINTR).
    bool FailedCloseReleases() override { return true; }

    std::uint32_t LastError() override { return ThreadLastError; }

    std::string ErrorText(std::uint32_t error) override { return SystemErrorText(error); }

    std::string LastDevice() override { return ThreadLastDevice; }

private:
    static int Fd(THandle h) { return static_cast<int>(h); }

    // Copies the handle's entry; EBADF for a handle this layer did not open.
    bool Find(THandle h, TDevice& device) {
        if (h < 0 || h > INT_MAX)
            return Fail(EBADF);
        std::lock_guard lock(DevicesMutex);
        const auto it = Devices.find(Fd(h));
        if (it == Devices.end())
            return Fail(EBADF);
        device = it->second;
        return true;
    }

    std::mutex DevicesMutex;
    std::unordered_map<int, TDevice> Devices;
};

} // namespace

TCommApi& SystemComm() {
    static TPosixComm comm;
    return comm;
}

} // namespace Platform
