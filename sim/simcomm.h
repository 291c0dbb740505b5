// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-process serial device with the simulated controller behind it, in
// place of the system's comm layer: tests of the windows and of the polling
// thread run against it without a pseudo-terminal and without real waits.
#include "platform/comm.h"
#include "sim/controller.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Sim {

// Every complete request written is answered at once: the reply is in the
// input queue when Write returns. A reply with the late fault set arrives
// when the virtual clock reaches the time a real line would deliver it (see
// wire.h), so a reply later than a transaction's wait is missed there, as on
// the line. The virtual clock moves only through Advance, or through
// Platform::Sleep once Install has put the fast sleep in place.
//
// The names it is told to Accept are aliases of its one device, which one
// handle at a time may hold. Thread-safe.
class TSimComm final : public Platform::TCommApi {
public:
    explicit TSimComm(THv5Controller& controller);
    // Several controllers on the one line, each at its own address; the
    // caller keeps them alive while the device is in use.
    explicit TSimComm(std::vector<THv5Controller*> controllers);
    ~TSimComm() override; // uninstalls

    void Accept(const std::string& name);

    // Puts this device in force (Platform::SetComm) and, with fastSleep, a
    // sleep that advances the virtual clock and returns at once, and the
    // virtual clock as the monotonic one (Platform::MonotonicMs). At most one
    // TSimComm is installed at a time. Uninstall restores the system's.
    void Install(bool fastSleep = true);
    void Uninstall();

    void Advance(std::uint32_t ms); // delivers the late replies that fall due
    std::uint64_t Now() const;      // virtual ms since construction; takes no lock

    // While gone, every call on an open handle fails with EIO and opening
    // fails with ENOENT, as with an adapter pulled out.
    void SetGone(bool gone);
    // Gone, and the handle open now stays dead for good, also once
    // SetGone(false) brings the device back: as a pulled-out adapter or a
    // restarted hv5sim, only a new open reaches the device. The dead handle
    // still holds the device until it is closed.
    void PullOut();

    std::vector<std::vector<std::uint8_t>> Requests() const; // every frame written, in order
    std::vector<std::uint64_t> RequestTimes() const;         // Now() when each of them was written
    void ClearRequests();
    int OpenHandles() const;
    std::uint32_t Waiting() const; // bytes in the input queue

    Platform::THandle OpenDevice(const char* name) override;
    bool GetState(Platform::THandle h, Platform::TDcb& dcb) override;
    bool SetState(Platform::THandle h, const Platform::TDcb& dcb) override;
    bool SetupQueues(Platform::THandle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool SetTimeouts(Platform::THandle h, const Platform::TCommTimeouts& timeouts) override;
    bool Write(Platform::THandle h, const void* bytes, std::uint32_t count,
               std::uint32_t* written) override;
    bool Read(Platform::THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool FlushOutput(Platform::THandle h) override;
    bool ClearError(Platform::THandle h, std::uint32_t* errors, Platform::TComStat* stat) override;
    bool CloseDevice(Platform::THandle h) override;
    std::uint32_t LastError() override;
    std::string ErrorText(std::uint32_t error) override;
    std::string LastDevice() override;

private:
    struct TLateReply {
        std::uint64_t Due;
        std::vector<std::uint8_t> Bytes;
    };

    // With Mutex held: false (and the thread's error set) unless h is open
    // and the device is there.
    bool Usable(Platform::THandle h);
    void Deliver(); // with Mutex held
    static void VirtualSleep(std::uint32_t ms);
    static std::uint64_t VirtualNow();

    std::vector<THv5Controller*> Controllers;
    mutable std::mutex Mutex;
    std::set<std::string> Names;
    Platform::THandle Handle = Platform::InvalidHandle;
    Platform::THandle NextHandle = 100;
    Platform::THandle Dead = Platform::InvalidHandle;
    bool Gone = false;
    Platform::TDcb Dcb{};
    std::deque<std::uint8_t> Input;
    std::vector<std::uint8_t> Unframed; // bytes of a request not yet complete
    std::vector<TLateReply> Late;
    std::vector<std::vector<std::uint8_t>> Frames;
    std::vector<std::uint64_t> FrameTimes; // Clock at each of Frames
    // Atomic, so that Now needs no lock: a controller's clock reads it while
    // the device, under Mutex, has it answer.
    std::atomic<std::uint64_t> Clock{0};
    bool Installed = false;
};

} // namespace Sim
