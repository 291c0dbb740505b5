// The comm layer on Windows: each call goes straight to the communications API
// with synchronous (non-overlapped) transfers.
//
// Nothing here may run between a failing API call and the caller's
// LastError(): with MinGW's posix threads a thread_local is reached through
// TlsGetValue, which clears the thread's last error when it succeeds.
#include "comm.h"

#include <string>

namespace Platform {
namespace {

// The device path of the calling thread's last OpenDevice.
thread_local std::string LastOpened;

// CreateFileA finds COM1 to COM9 under their plain names, but a port from
// COM10 on only in the device namespace, as "\\.\COM10". Only names of the
// form COMn with n >= 10 get that prefix; every other name goes unchanged.
std::string DevicePath(const char *name) {
    std::string path = name ? name : "";
    if (path.size() < 5)
        return path;
    for (std::size_t i = 0; i < 3; ++i) {
        const char upper = (path[i] >= 'a' && path[i] <= 'z') ? char(path[i] - 'a' + 'A') : path[i];
        if (upper != "COM"[i])
            return path;
    }
    unsigned long number = 0;
    for (std::size_t i = 3; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9')
            return path;
        if (number < 10)
            number = number * 10 + static_cast<unsigned long>(path[i] - '0');
    }
    return number >= 10 ? "\\\\.\\" + path : path;
}

// Drops the line break and the full stop that system messages end with, so
// that the text can stand inside a sentence of ours.
void TrimMessage(std::string &text) {
    while (!text.empty() &&
           (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
}

class TWin32Comm final : public TCommApi {
public:
    THandle OpenDevice(const char *name) override {
        // The thread_local is touched before CreateFileA: see the top of the file.
        std::string &path = LastOpened;
        path = DevicePath(name);
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }

    bool GetState(THandle h, TDcb &dcb) override { return GetCommState(h, &dcb) != FALSE; }

    bool SetState(THandle h, const TDcb &dcb) override {
        // SetCommState only reads the record, but takes it by a non-const pointer.
        DCB record = dcb;
        return SetCommState(h, &record) != FALSE;
    }

    bool SetupQueues(THandle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        return SetupComm(h, inQueue, outQueue) != FALSE;
    }

    bool SetTimeouts(THandle h, const TCommTimeouts &timeouts) override {
        COMMTIMEOUTS record = timeouts;
        return SetCommTimeouts(h, &record) != FALSE;
    }

    // DWORD is unsigned long on Windows, not the std::uint32_t of the
    // interface: the counts go through locals of the API's own type.
    bool Write(THandle h, const void *bytes, std::uint32_t count, std::uint32_t *written) override {
        DWORD done = 0;
        const BOOL ok = WriteFile(h, bytes, count, &done, nullptr);
        if (written)
            *written = done;
        return ok != FALSE;
    }

    bool Read(THandle h, void *buffer, std::uint32_t count, std::uint32_t *read) override {
        DWORD done = 0;
        const BOOL ok = ReadFile(h, buffer, count, &done, nullptr);
        if (read)
            *read = done;
        return ok != FALSE;
    }

    bool FlushOutput(THandle h) override { return FlushFileBuffers(h) != FALSE; }

    bool ClearError(THandle h, std::uint32_t *errors, TComStat *stat) override {
        DWORD flags = 0;
        const BOOL ok = ClearCommError(h, &flags, stat);
        if (errors)
            *errors = flags;
        return ok != FALSE;
    }

    bool CloseDevice(THandle h) override { return CloseHandle(h) != FALSE; }

    std::uint32_t LastError() override { return GetLastError(); }

    // The system's text in the user's language, as UTF-8 like every other text
    // of the programs (the ANSI code page would mix encodings in one message).
    std::string ErrorText(std::uint32_t error) override {
        wchar_t wide[512];
        const DWORD wideLength = FormatMessageW(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), wide, sizeof wide / sizeof wide[0], nullptr);
        if (wideLength == 0)
            return "nieznany błąd systemu";
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(wideLength),
                                               nullptr, 0, nullptr, nullptr);
        if (length <= 0)
            return "nieznany błąd systemu";
        std::string text(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(wideLength), text.data(), length,
                            nullptr, nullptr);
        TrimMessage(text);
        return text;
    }

    std::string LastDevice() override { return LastOpened; }
};

} // namespace

TCommApi &SystemComm() {
    static TWin32Comm comm;
    return comm;
}

std::string SystemErrorText(std::uint32_t error) {
    return SystemComm().ErrorText(error);
}

std::string ErrorAdvice(std::uint32_t error) {
    // A COM port that another program holds refuses with "access denied".
    if (error == ERROR_ACCESS_DENIED)
        return "Port jest używany przez inny program: zamknij go i spróbuj ponownie.";
    return std::string();
}

} // namespace Platform
