// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simcomm.h"

#include "platform/sleep.h"
#include "sim/wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace Sim {

namespace {

// Kept per thread, so that a caller asking for LastError or LastDevice gets the outcome of its own
// calls, not of another thread's. A successful call leaves the last error as it was.
thread_local std::uint32_t ThreadError = 0;
thread_local std::string ThreadDevice;
// The static sleep and clock functions carry no object, so they find their instance here; null
// means no fast sleep is in place.
std::atomic<TSimComm*> InstalledComm{nullptr};

bool Fail(std::uint32_t error) {
    ThreadError = error;
    return false;
}

// Rounds up, so that a reply never falls due before the line would have finished it: 2000 us gives
// 2 ms, 2001 us gives 3.
std::uint64_t Millis(std::chrono::microseconds us) {
    return static_cast<std::uint64_t>((us.count() + 999) / 1000);
}

} // namespace

TSimComm::TSimComm(THv5Controller& controller)
    : TSimComm(std::vector<THv5Controller*>{&controller}) {}

TSimComm::TSimComm(std::vector<THv5Controller*> controllers) : Controllers(std::move(controllers)) {
    Dcb.DCBlength = sizeof Dcb;
    Dcb.BaudRate = 9600;
    Dcb.ByteSize = 8;
}

TSimComm::~TSimComm() {
    Uninstall();
}

void TSimComm::Accept(const std::string& name) {
    std::lock_guard lock(Mutex);
    Names.insert(name);
}

void TSimComm::Install(bool fastSleep) {
    Platform::SetComm(this);
    if (fastSleep) {
        // Stored before the two functions are set, so that the first call through them already
        // finds the instance.
        InstalledComm.store(this);
        Platform::SetSleep(&TSimComm::VirtualSleep);
        Platform::SetMonotonicClock(&TSimComm::VirtualNow);
    }
    std::lock_guard lock(Mutex);
    Installed = true;
}

void TSimComm::Uninstall() {
    {
        std::lock_guard lock(Mutex);
        // Makes a second call harmless, such as the destructor's after an explicit Uninstall.
        if (!Installed)
            return;
        Installed = false;
    }
    // A failed exchange overwrites its expected value, hence the copy of this. After
    // Install(false) the exchange fails here, and the sleep and clock are left alone.
    TSimComm* self = this;
    if (InstalledComm.compare_exchange_strong(self, nullptr)) {
        Platform::SetSleep(nullptr);
        Platform::SetMonotonicClock(nullptr);
    }
    // A comm layer put in force since then stays.
    if (&Platform::Comm() == this)
        Platform::SetComm(nullptr);
}

void TSimComm::VirtualSleep(std::uint32_t ms) {
    if (TSimComm* comm = InstalledComm.load())
        comm->Advance(ms);
}

std::uint64_t TSimComm::VirtualNow() {
    TSimComm* comm = InstalledComm.load();
    return comm ? comm->Now() : 0;
}

void TSimComm::Advance(std::uint32_t ms) {
    std::lock_guard lock(Mutex);
    // Clock and input move under one lock, so that no Read sees the new time without the replies
    // due by then.
    Clock += ms;
    Deliver();
}

std::uint64_t TSimComm::Now() const {
    return Clock.load();
}

void TSimComm::Deliver() {
    // Due times only grow, so the replies stay in the order they were sent.
    auto due = std::find_if(Late.begin(), Late.end(),
                            [this](const TLateReply& reply) { return reply.Due > Clock; });
    // A reply due exactly now is delivered too; the search stops only at a later one.
    for (auto it = Late.begin(); it != due; ++it)
        Input.insert(Input.end(), it->Bytes.begin(), it->Bytes.end());
    Late.erase(Late.begin(), due);
}

void TSimComm::SetGone(bool gone) {
    std::lock_guard lock(Mutex);
    Gone = gone;
}

void TSimComm::PullOut() {
    std::lock_guard lock(Mutex);
    Gone = true;
    // Handle stays set, so OpenDevice fails with EBUSY until the dead handle is closed. With
    // nothing open, Dead becomes InvalidHandle, which matches no open handle.
    Dead = Handle;
}

std::vector<std::vector<std::uint8_t>> TSimComm::Requests() const {
    std::lock_guard lock(Mutex);
    return Frames;
}

std::vector<std::uint64_t> TSimComm::RequestTimes() const {
    std::lock_guard lock(Mutex);
    return FrameTimes;
}

void TSimComm::ClearRequests() {
    std::lock_guard lock(Mutex);
    Frames.clear();
    FrameTimes.clear();
}

int TSimComm::OpenHandles() const {
    std::lock_guard lock(Mutex);
    return Handle == Platform::InvalidHandle ? 0 : 1;
}

std::uint32_t TSimComm::Waiting() const {
    std::lock_guard lock(Mutex);
    return static_cast<std::uint32_t>(Input.size());
}

// A handle that is not the open one gives EBADF even while the device is gone; EIO is for the open
// handle alone.
bool TSimComm::Usable(Platform::THandle h) {
    if (h == Platform::InvalidHandle || h != Handle)
        return Fail(EBADF);
    if (Gone || h == Dead)
        return Fail(EIO);
    return true;
}

Platform::THandle TSimComm::OpenDevice(const char* name) {
    std::lock_guard lock(Mutex);
    // Recorded before the checks, so that LastDevice also names a device that failed to open.
    ThreadDevice = name ? name : "";
    if (Gone || !Names.contains(ThreadDevice)) {
        Fail(ENOENT);
        return Platform::InvalidHandle;
    }
    if (Handle != Platform::InvalidHandle) {
        Fail(EBUSY);
        return Platform::InvalidHandle;
    }
    // A freshly opened port starts with empty buffers; what the controller
    // still had on its way is lost with the old handle.
    Input.clear();
    Late.clear();
    // Half a request left by the old handle would otherwise be taken as the start of the new one's
    // first.
    Unframed.clear();
    // Numbers are not reused, so a stale handle cannot pass for the new one, nor a new one for
    // Dead.
    Handle = NextHandle++;
    return Handle;
}

bool TSimComm::GetState(Platform::THandle h, Platform::TDcb& dcb) {
    std::lock_guard lock(Mutex);
    if (!Usable(h))
        return false;
    dcb = Dcb;
    return true;
}

bool TSimComm::SetState(Platform::THandle h, const Platform::TDcb& dcb) {
    std::lock_guard lock(Mutex);
    if (!Usable(h))
        return false;
    Dcb = dcb;
    return true;
}

bool TSimComm::SetupQueues(Platform::THandle h, std::uint32_t, std::uint32_t) {
    std::lock_guard lock(Mutex);
    return Usable(h);
}

// The timeouts are not kept, because Read never waits.
bool TSimComm::SetTimeouts(Platform::THandle h, const Platform::TCommTimeouts&) {
    std::lock_guard lock(Mutex);
    return Usable(h);
}

bool TSimComm::Write(Platform::THandle h, const void* bytes, std::uint32_t count,
                     std::uint32_t* written) {
    std::lock_guard lock(Mutex);
    if (!Usable(h))
        return false;
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    Unframed.insert(Unframed.end(), data, data + count);
    if (written)
        *written = count;

    // The second byte decides the length, so a lone byte waits for the next write.
    while (Unframed.size() >= 2) {
        // A request of unknown length ends with the write, as with the
        // silence that follows it on a line.
        const std::size_t length = RequestLength(Unframed[1]);
        const std::size_t take = length == 0 ? Unframed.size() : length;
        // An 8-byte request written as 5 and then 3 bytes stops here the first time and is
        // answered in the second write.
        if (Unframed.size() < take)
            break;
        std::vector<std::uint8_t> frame(Unframed.begin(), Unframed.begin() + take);
        Unframed.erase(Unframed.begin(), Unframed.begin() + take);

        TBusReply answer = AnswerOnBus(Controllers, frame);
        std::vector<std::uint8_t> reply = std::move(answer.Bytes);
        const std::uint32_t lateMs = answer.LateMs;
        // Taken before the move below empties the frame.
        const std::size_t requestLength = frame.size();
        Frames.push_back(std::move(frame));
        FrameTimes.push_back(Clock);
        if (reply.empty())
            continue;
        // With a late reply still waiting, a punctual one has to queue behind it, or it would
        // overtake it.
        if (lateMs == 0 && Late.empty()) {
            Input.insert(Input.end(), reply.begin(), reply.end());
        } else {
            // Were the clock at 1000 and the terms 70, 20, 500 and 60 ms, the reply would be due
            // at 1650, when its last byte is in.
            const std::uint64_t due = Clock + Millis(WireTime(requestLength)) +
                                      static_cast<std::uint64_t>(DefaultProcessing.count()) +
                                      lateMs + Millis(WireTime(reply.size()));
            // Never earlier than the reply before it: after one due at 1650, one computed for 1200
            // is also due at 1650. Deliver relies on this order.
            Late.push_back({std::max(due, Late.empty() ? 0 : Late.back().Due), std::move(reply)});
        }
    }
    return true;
}

bool TSimComm::Read(Platform::THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    std::lock_guard lock(Mutex);
    if (!Usable(h))
        return false;
    // Takes what is there, up to count; an empty queue is a success with 0 bytes read.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, Input.size()));
    std::copy_n(Input.begin(), n, static_cast<std::uint8_t*>(buffer));
    Input.erase(Input.begin(), Input.begin() + n);
    if (read)
        *read = n;
    return true;
}

bool TSimComm::FlushOutput(Platform::THandle h) {
    std::lock_guard lock(Mutex);
    return Usable(h);
}

bool TSimComm::ClearError(Platform::THandle h, std::uint32_t* errors, Platform::TComStat* stat) {
    std::lock_guard lock(Mutex);
    if (!Usable(h))
        return false;
    if (errors)
        *errors = 0;
    if (stat)
        *stat = Platform::TComStat{0, static_cast<std::uint32_t>(Input.size()), 0};
    return true;
}

bool TSimComm::CloseDevice(Platform::THandle h) {
    // Does not go through Usable, so that a handle whose device is gone can still be closed and
    // the device opened again later.
    std::lock_guard lock(Mutex);
    if (h == Platform::InvalidHandle || h != Handle)
        return Fail(EBADF);
    Handle = Platform::InvalidHandle;
    return true;
}

std::uint32_t TSimComm::LastError() {
    return ThreadError;
}

std::string TSimComm::ErrorText(std::uint32_t error) {
    // The codes set here are errno values, so strerror has their text.
    return std::strerror(static_cast<int>(error));
}

std::string TSimComm::LastDevice() {
    return ThreadDevice;
}

} // namespace Sim
