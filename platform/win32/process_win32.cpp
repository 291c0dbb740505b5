// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process.h"

#include "platform/comm.h"
#include "platform/win32/widetext.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace Platform {

namespace {

// One argument as the C runtime's parser reads it back: quoted when it has
// a blank or a quote, a quote escaped by a backslash, and the backslashes
// before a quote (or the closing one) doubled.
void AppendArgument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty())
        line += L' ';
    // An empty argument must take the quoted path, or it would vanish from the line and shift the
    // ones after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    // Backslashes are held back until the next character shows whether they need doubling. In x\"y
    // one is pending at the quote, so 1 * 2 + 1 = 3 are written before it; in C:\my dir the one
    // before m stays single.
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Gives the form in which names are compared and sorted: Path=C:\bin yields PATH. An entry without
// a second part is taken whole.
std::wstring UpperName(const std::wstring& entry) {
    // "=C:=C:\..." entries start with '=': their name runs to the second one.
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(std::towupper(c));
    return name;
}

} // namespace

// Owns both handles until the destructor closes them. Job is null when no job could be made or
// joined. Exit stays empty until Poll has seen the process end, and from then on it answers in
// place of the handle.
struct TProcess::TImpl {
    HANDLE Process = nullptr;
    HANDLE Job = nullptr;
    std::optional<TProcessExit> Exit;
};

TProcess::TProcess(std::unique_ptr<TImpl> impl) : Impl(std::move(impl)) {}

// Blocks until the process has ended if no Poll has seen its exit yet. Once one has, Kill is
// skipped and whatever the process started may run on.
TProcess::~TProcess() {
    if (!Impl->Exit) {
        Kill();
        WaitForSingleObject(Impl->Process, INFINITE);
    }
    CloseHandle(Impl->Process);
    if (Impl->Job)
        CloseHandle(Impl->Job);
}

std::optional<TProcessExit> TProcess::Poll() {
    if (Impl->Exit)
        return Impl->Exit;
    // The wait, not the exit code, tells whether the process has ended: GetExitCodeProcess reports
    // 259 (STILL_ACTIVE) for a running process, which a finished one may return too.
    if (WaitForSingleObject(Impl->Process, 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(Impl->Process, &code);
    Impl->Exit = TProcessExit{false, static_cast<int>(code)};
    return Impl->Exit;
}

void TProcess::Kill() {
    if (Impl->Exit)
        return;
    // The job holds what it started as well: Windows' process group.
    if (Impl->Job)
        TerminateJobObject(Impl->Job, 1);
    // Needed for a process without a job; after the job has been terminated it changes nothing.
    TerminateProcess(Impl->Process, 1);
}

// Builds the command line and the environment block, starts the process suspended, puts it in a
// job and lets it run. Returns null with error set when argv names no program or the system
// refuses to start it.
std::unique_ptr<TProcess> StartProcess(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       std::string& error) {
    if (argv.empty() || argv.front().empty()) {
        error = "no program given";
        return nullptr;
    }
    // Kept in a modifiable string because CreateProcessW may write into the command line it is
    // given.
    std::wstring line;
    for (const std::string& arg : argv)
        AppendArgument(line, Wide(arg));

    std::vector<std::wstring> entries;
    std::vector<std::wstring> mine;
    for (const std::string& entry : environment)
        mine.push_back(Wide(entry));
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of zero-terminated strings closed by an empty one, so each step skips
        // the text and its zero.
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            const std::wstring entry(e);
            // The caller's entries win over inherited ones whatever their case: a given
            // PATH=D:\tools drops an inherited Path=C:\bin.
            const bool replaced = std::any_of(mine.begin(), mine.end(), [&](const auto& m) {
                return UpperName(m) == UpperName(entry);
            });
            if (!replaced)
                entries.push_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    entries.insert(entries.end(), mine.begin(), mine.end());
    // The system wants the block sorted by name, without regard to case.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return UpperName(a) < UpperName(b); });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // This second zero in a row marks the end of the block.
    block += L'\0';

    // The child can use the NUL handle as its input only if the handle is inheritable. Reading
    // from it gives end of file at once.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // Suspended until it is in its job, so that nothing it starts escapes.
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                            CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW,
                                        block.data(), nullptr, &startup, &info);
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD failure = started ? 0 : GetLastError();
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started) {
        error = SystemErrorTextEnglish(failure);
        return nullptr;
    }
    auto impl = std::make_unique<TProcess::TImpl>();
    impl->Process = info.hProcess;
    impl->Job = CreateJobObjectW(nullptr, nullptr);
    // A process that cannot join the job still runs, but Kill then reaches it alone and not what
    // it has started.
    if (impl->Job && !AssignProcessToJobObject(impl->Job, info.hProcess)) {
        CloseHandle(impl->Job);
        impl->Job = nullptr;
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return std::make_unique<TProcess>(std::move(impl));
}

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    // On success size counts the characters without the terminating zero.
    return Narrow(name, size);
}

} // namespace Platform
