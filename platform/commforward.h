// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TCommForward: a comm layer that hands every call unchanged to another, the
// base of the layers that sit in front of a comm layer and watch or change a
// few of its calls (the bus monitor, tests' hooks). A derived class overrides
// what it adds to and calls the inner layer itself for the rest of its work.
// Thread safety and ownership are the inner layer's; the inner layer must
// outlive this one.
#include "platform/comm.h"

#include <cstdint>
#include <string>

namespace Platform {

class TCommForward : public TCommApi {
public:
    explicit TCommForward(TCommApi& inner) : Inner(inner) {}

    THandle OpenDevice(const char* name) override { return Inner.OpenDevice(name); }
    bool GetState(THandle h, TDcb& dcb) override { return Inner.GetState(h, dcb); }
    bool SetState(THandle h, const TDcb& dcb) override { return Inner.SetState(h, dcb); }
    bool SetupQueues(THandle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        return Inner.SetupQueues(h, inQueue, outQueue);
    }
    bool SetTimeouts(THandle h, const TCommTimeouts& timeouts) override {
        return Inner.SetTimeouts(h, timeouts);
    }
    bool Write(THandle h, const void* bytes, std::uint32_t count, std::uint32_t* written) override {
        return Inner.Write(h, bytes, count, written);
    }
    bool Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        return Inner.Read(h, buffer, count, read);
    }
    bool FlushOutput(THandle h) override { return Inner.FlushOutput(h); }
    bool ClearError(THandle h, std::uint32_t* errors, TComStat* stat) override {
        return Inner.ClearError(h, errors, stat);
    }
    bool CloseDevice(THandle h) override { return Inner.CloseDevice(h); }
    bool FailedCloseReleases() override { return Inner.FailedCloseReleases(); }
    std::uint32_t LastError() override { return Inner.LastError(); }
    TErrorDetail LastErrorDetail() override { return Inner.LastErrorDetail(); }
    std::string ErrorText(std::uint32_t error) override { return Inner.ErrorText(error); }
    std::string LastDevice() override { return Inner.LastDevice(); }

protected:
    TCommApi& Inner;
};

} // namespace Platform
