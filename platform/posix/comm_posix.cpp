// Placeholder until the termios implementation lands: every open fails.
#include "comm.h"

#include <cerrno>
#include <cstring>

namespace Platform {
namespace {
class TPosixComm final : public TCommApi {
public:
    THandle OpenDevice(const char*) override { Error = ENOSYS; return InvalidHandle; }
    bool GetState(THandle, TDcb&) override { return false; }
    bool SetState(THandle, const TDcb&) override { return false; }
    bool SetupQueues(THandle, std::uint32_t, std::uint32_t) override { return false; }
    bool SetTimeouts(THandle, const TCommTimeouts&) override { return false; }
    bool Write(THandle, const void*, std::uint32_t, std::uint32_t*) override { return false; }
    bool Read(THandle, void*, std::uint32_t, std::uint32_t*) override { return false; }
    bool FlushOutput(THandle) override { return false; }
    bool ClearError(THandle, std::uint32_t*, TComStat*) override { return false; }
    bool CloseDevice(THandle) override { return false; }
    std::uint32_t LastError() override { return Error; }
    std::string ErrorText(std::uint32_t error) override { return std::strerror(static_cast<int>(error)); }
    std::string LastDevice() override { return {}; }
    static thread_local std::uint32_t Error;
};
thread_local std::uint32_t TPosixComm::Error = 0;
} // namespace

TCommApi& SystemComm() {
    static TPosixComm comm;
    return comm;
}
} // namespace Platform
