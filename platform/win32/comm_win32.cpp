// SPDX-License-Identifier: GPL-3.0-or-later
// The comm layer on Windows: each call goes straight to the communications API
// with synchronous (non-overlapped) transfers.
//
// A failing call keeps its error number for LastError() before it returns:
// between the API call and the caller's LastError() much can overwrite
// GetLastError (the allocation of the thrown ECommError, the CloseHandle of
// Open's clean-up, a destructor, and with MinGW's posix threads every
// thread_local access, which goes through TlsGetValue and clears the thread's
// last error when it succeeds). So GetLastError is read into a local first,
// right after the failing call, and only then stored. A call that succeeds
// stores nothing.
#include "platform/comm.h"
#include "platform/win32/widetext.h"

#include <string>

namespace Platform {
namespace {

// The error number of the calling thread's last failing call.
thread_local std::uint32_t ThreadLastError = 0;
// The name of the calling thread's last OpenDevice, as the user gave it
// ("COM12", not "\\.\COM12"), for error texts.
thread_local std::string LastOpened;

// Keeps the error of the call that has just failed.
bool Failed() {
    const DWORD error = GetLastError();
    ThreadLastError = error;
    return false;
}

bool Result(BOOL ok) {
    return ok != FALSE ? true : Failed();
}

} // namespace

std::string MappedPortName(const char* name) {
    return name ? name : "";
}

std::string DevicePath(const char* name) {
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

namespace {

// Drops the line break and the full stop that system messages end with, so
// that the text can stand inside a sentence of ours.
void TrimMessage(std::string& text) {
    while (!text.empty() &&
           (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
}

class TWin32Comm final : public TCommApi {
public:
    THandle OpenDevice(const char* name) override {
        // The thread_local is touched before CreateFileA: see the top of the file.
        std::string& opened = LastOpened;
        opened = name ? name : "";
        const std::string path = DevicePath(name);
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            Failed();
        return h;
    }

    bool GetState(THandle h, TDcb& dcb) override { return Result(GetCommState(h, &dcb)); }

    bool SetState(THandle h, const TDcb& dcb) override {
        // SetCommState only reads the record, but takes it by a non-const pointer.
        DCB record = dcb;
        return Result(SetCommState(h, &record));
    }

    bool SetupQueues(THandle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        return Result(SetupComm(h, inQueue, outQueue));
    }

    bool SetTimeouts(THandle h, const TCommTimeouts& timeouts) override {
        COMMTIMEOUTS record = timeouts;
        return Result(SetCommTimeouts(h, &record));
    }

    // DWORD is unsigned long on Windows, not the std::uint32_t of the
    // interface: the counts go through locals of the API's own type.
    bool Write(THandle h, const void* bytes, std::uint32_t count, std::uint32_t* written) override {
        DWORD done = 0;
        const bool ok = Result(WriteFile(h, bytes, count, &done, nullptr));
        if (written)
            *written = done;
        return ok;
    }

    bool Read(THandle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        DWORD done = 0;
        const bool ok = Result(ReadFile(h, buffer, count, &done, nullptr));
        if (read)
            *read = done;
        return ok;
    }

    bool FlushOutput(THandle h) override { return Result(FlushFileBuffers(h)); }

    bool ClearError(THandle h, std::uint32_t* errors, TComStat* stat) override {
        DWORD flags = 0;
        const bool ok = Result(ClearCommError(h, &flags, stat));
        if (errors)
            *errors = flags;
        return ok;
    }

    bool CloseDevice(THandle h) override { return Result(CloseHandle(h)); }

    std::uint32_t LastError() override { return ThreadLastError; }

    // The system's text in the user's language, as UTF-8 like every other text
    // of the programs (the ANSI code page would mix encodings in one message).
    std::string ErrorText(std::uint32_t error) override {
        wchar_t wide[512];
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), wide, sizeof wide / sizeof wide[0], nullptr);
        std::string text = Narrow(wide, length);
        TrimMessage(text);
        return text.empty() ? "nieznany błąd systemu" : text;
    }

    std::string LastDevice() override { return LastOpened; }
};

} // namespace

TCommApi& SystemComm() {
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

std::string SystemErrorTextEnglish(std::uint32_t error) {
    // A Windows without its English language pack has no such text.
    wchar_t wide[512];
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), wide, sizeof wide / sizeof wide[0], nullptr);
    std::string text = Narrow(wide, length);
    TrimMessage(text);
    return text.empty() ? SystemErrorText(error) : text;
}

std::string ErrorAdviceEnglish(std::uint32_t error) {
    if (error == ERROR_ACCESS_DENIED)
        return "Another program is using the port: close it and try again.";
    return std::string();
}

} // namespace Platform
