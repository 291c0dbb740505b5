// SPDX-License-Identifier: GPL-3.0-or-later
// Windows' Service Control Manager: the service installed, started, stopped
// and removed, and the process that it starts reported to it.
#include "platform/service.h"

#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

// windows.h names StartServiceA so; the name here is service.h's.
#undef StartService

#include <atomic>
#include <csignal>
#include <memory>

namespace Platform {

namespace {

// The system's text for an error code, with the code.
std::string ErrorText(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer
    // passed as the buffer, hence the cast; LocalFree must release it.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
    LocalFree(text);
    // System messages end with a full stop and a line break, which would split the sentence this
    // is put into: code 5 in English, "Access is denied." and a line break, becomes "Access is
    // denied (5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "error";
    message.append(" (").append(std::to_string(code)).append(")");
    return message;
}

// Reads the thread's last error, so it must follow the failed call before another system call can
// change it. Functions that return their code directly go to ErrorText instead.
std::string Failed(const std::string& what) {
    return what + ": " + ErrorText(GetLastError());
}

// Service manager handles need CloseServiceHandle, not CloseHandle. Their failure value is null,
// so an empty THandle means that the open or create failed.
struct TCloseService {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using THandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TCloseService>;

const char* const EventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// SYSTEM, Administrators and LocalService change it, Users read it; the
// entries pass to every file and folder made in it, and none come from the
// folder above (ProgramData lets every user add files there).
const wchar_t* const FolderSddl =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;LS)(A;OICI;FRFX;;;BU)";

// Makes the folder and the one above it, then sets the access list even when the folder was there
// before, so a repeated install restores it. Returns an empty string on success and the message
// otherwise, as do the install, remove, start and stop functions.
std::string MakeFolder(const std::string& folder) {
    // %ProgramData%\HV5 first, then the service's own.
    const auto cut = folder.find_last_of('\\');
    // One level up is made, no more: for C:\ProgramData\HV5\name that is C:\ProgramData\HV5, and
    // C:\ProgramData must exist.
    if (cut != std::string::npos && !CreateDirectoryA(folder.substr(0, cut).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        return Failed("cannot make the folder " + folder.substr(0, cut));
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Failed("cannot make the folder " + folder);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(FolderSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return Failed("the folder's access list");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // PROTECTED_DACL_SECURITY_INFORMATION is what shuts out the entries of the folder above. The
    // code comes back as the return value, not through GetLastError.
    const DWORD set =
        SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    // The list points into the descriptor, so this may be freed only after the list has been
    // applied.
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS)
        return "cannot give LocalService and Users their access to " + folder + ": " +
               ErrorText(set);
    return {};
}

// The event source: without a message file of its own, so the event log
// shows each text with a note that the source has no descriptions.
std::string RegisterSource(const std::string& name) {
    HKEY key = nullptr;
    // Opens the key if it exists, so registering the same name again succeeds. Registry calls
    // return their error code directly.
    const LONG made = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (EventLogKey + name).c_str(), 0, nullptr,
                                      0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (made != ERROR_SUCCESS)
        return "cannot register the event source " + name + ": " +
               ErrorText(static_cast<DWORD>(made));
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The result is not looked at: the source counts as registered once its key exists.
    RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                   sizeof types);
    RegCloseKey(key);
    return {};
}

// Returns an empty handle and fills the message on failure; on success the message is left as it
// was. Callers ask for just the access they need, since creating a service takes an administrator
// while connecting usually does not.
THandle OpenManager(DWORD access, std::string& message) {
    THandle manager(OpenSCManagerA(nullptr, nullptr, access));
    if (!manager)
        message = GetLastError() == ERROR_ACCESS_DENIED
                      ? "the service manager refuses: run as Administrator"
                      : Failed("cannot open the service manager");
    return manager;
}

// The manager's handle closes on return; the service's handle stays valid without it.
THandle OpenNamed(const std::string& name, DWORD access, std::string& message) {
    THandle manager = OpenManager(SC_MANAGER_CONNECT, message);
    if (!manager)
        return {};
    THandle service(OpenServiceA(manager.get(), name.c_str(), access));
    if (!service)
        message = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST
                      ? "no service " + name
                      : Failed("cannot open the service " + name);
    return service;
}

// Polls every 100 ms until the service is in the given state. False means the time ran out or the
// query failed. The state is read before the clock, so even a timeout of 0 gets one look. Another
// final state does not end the wait early: waiting for RUNNING on a service that has stopped takes
// the full time.
bool WaitFor(SC_HANDLE service, DWORD state, unsigned timeoutMs) {
    const ULONGLONG due = GetTickCount64() + timeoutMs;
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status))
            return false;
        if (status.dwCurrentState == state)
            return true;
        if (GetTickCount64() >= due)
            return false;
        Sleep(100);
    }
}

// --- the process the service manager started --------------------------------

std::string RunningName;
// ServiceMain is called by the system and receives none of RunAsService's arguments, so they pass
// through these variables. RunAsService sets them before it starts the dispatcher, and reads the
// result and message after the dispatcher returns.
std::string RunningFolder;
// Points at the caller's function, not a copy; it stays valid because RunAsService does not return
// while the service runs.
const std::function<int()>* RunningBody = nullptr;
// Stays -1 unless the body ran to its end.
int BodyResult = -1;
std::string RunMessage;
SERVICE_STATUS_HANDLE StatusHandle = nullptr;
// Set by the first stop or shutdown, so a second one neither reports nor raises the signal again.
std::atomic<bool> StopAsked{false};

// Tells the service manager the current state. The wait hint is in milliseconds and matters for
// the pending states.
void Report(DWORD state, DWORD exitCode, DWORD waitHint) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop and shutdown are accepted only while running; in the pending states the service manager
    // turns a stop away itself.
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A nonzero exit code is the program's own, so the Win32 field must say
    // ERROR_SERVICE_SPECIFIC_ERROR for the other field to count. A body that returns 3 is reported
    // as 1066 with the specific code 3, and StartService can then show "exit 3".
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwWaitHint = waitHint;
    SetServiceStatus(StatusHandle, &status);
}

// Runs on the dispatcher's thread while the body runs on ServiceMain's, so it must return quickly:
// it asks for the stop and leaves the waiting to others.
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // The watch ends after the reading under way and a flush of its
        // publishers: 10 s is the most that takes.
        if (!StopAsked.exchange(true)) {
            Report(SERVICE_STOP_PENDING, 0, 10000);
            // Calls the process's SIGTERM handler on this thread. The body must have set one that
            // makes it return; the default action would end the process before SERVICE_STOPPED is
            // reported.
            std::raise(SIGTERM);
        }
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The service's own thread. It registers for controls first, because Report needs the handle that
// this gives, then enters the folder, reports running and stays in the body until the service is
// to end.
void WINAPI ServiceMain(DWORD, char**) {
    StatusHandle = RegisterServiceCtrlHandlerExA(RunningName.c_str(), OnControl, nullptr);
    if (StatusHandle == nullptr) {
        // Without a status handle nothing can be reported, so the message for RunAsService is all
        // that is left.
        RunMessage = Failed("cannot take the service's controls");
        return;
    }
    Report(SERVICE_START_PENDING, 0, 3000);
    if (!SetCurrentDirectoryA(RunningFolder.c_str())) {
        // The message is built before Report, whose system call could change the last error.
        RunMessage = Failed("cannot enter the folder " + RunningFolder);
        Report(SERVICE_STOPPED, ERROR_PATH_NOT_FOUND, 0);
        return;
    }
    // Reported before the body begins, since the body returns only at the end. Running therefore
    // means that the folder was entered, not that the body's own start succeeded.
    Report(SERVICE_RUNNING, 0, 0);
    BodyResult = (*RunningBody)();
    Report(SERVICE_STOPPED, static_cast<DWORD>(BodyResult), 0);
}

} // namespace

bool HasServiceManager() {
    return true;
}

// The folder and its access list come first, so that the service does not exist before the place
// it will run in.
std::string InstallService(const TServiceSpec& spec) {
    std::string message = MakeFolder(spec.Folder);
    if (!message.empty())
        return message;
    char program[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    // A path that does not fit is cut and the buffer's full size returned, so a length equal to
    // the size is a failure too.
    if (length == 0 || length >= sizeof program)
        return Failed("cannot name this program's path");
    // The quotes keep a path with spaces in one piece: C:\Program Files\a.exe with the argument
    // run becomes "C:\Program Files\a.exe" run.
    std::string commandLine(1, '"');
    commandLine.append(program, length).append("\" ").append(spec.Arguments);
    THandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE, message);
    if (!manager)
        return message;
    THandle service(CreateServiceA(manager.get(), spec.Name.c_str(), spec.DisplayName.c_str(),
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   spec.WithSystem ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                   nullptr, "NT AUTHORITY\\LocalService", ""));
    if (!service)
        return GetLastError() == ERROR_SERVICE_EXISTS
                   ? "the service " + spec.Name + " is there already (service remove first)"
                   : Failed("cannot install the service " + spec.Name);
    SERVICE_DESCRIPTIONA description{const_cast<char*>(spec.Description.c_str())};
    // The description is for display, so the install goes on if it cannot be set.
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    return RegisterSource(spec.Name);
}

// Stops the service if it is running, deletes it and then drops its event source.
std::string RemoveService(const std::string& name) {
    std::string message;
    THandle service = OpenNamed(name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE, message);
    if (!service)
        return message;
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        // The result is not needed: DeleteService also accepts a service that is still running,
        // which then disappears once it has stopped and its handles are closed.
        WaitFor(service.get(), SERVICE_STOPPED, 20000);
    }
    // Already marked for deletion counts as removed, so a repeated remove succeeds.
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return Failed("cannot remove the service " + name);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (EventLogKey + name).c_str());
    return {};
}

// Succeeds if the service is already running. StartServiceA returns before the service has
// reported running, hence the wait.
std::string StartService(const std::string& name) {
    std::string message;
    THandle service = OpenNamed(name, SERVICE_START | SERVICE_QUERY_STATUS, message);
    if (!service)
        return message;
    if (!StartServiceA(service.get(), 0, nullptr))
        return GetLastError() == ERROR_SERVICE_ALREADY_RUNNING
                   ? std::string()
                   : Failed("cannot start the service " + name);
    if (!WaitFor(service.get(), SERVICE_RUNNING, 10000)) {
        SERVICE_STATUS status{};
        // Asked anew, because WaitFor keeps its status to itself; this tells a service that has
        // ended from one that is merely slow.
        QueryServiceStatus(service.get(), &status);
        if (status.dwCurrentState == SERVICE_STOPPED)
            return "the service " + name + " stopped as it started (exit " +
                   std::to_string(status.dwServiceSpecificExitCode) +
                   "): see its log and the event log";
        return "the service " + name + " did not report running within 10 s";
    }
    return {};
}

// A service that is not running counts as stopped. The control only asks for the stop, so success
// is reported after the state has been seen.
std::string StopService(const std::string& name, unsigned timeoutMs) {
    std::string message;
    THandle service = OpenNamed(name, SERVICE_STOP | SERVICE_QUERY_STATUS, message);
    if (!service)
        return message;
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        return Failed("cannot stop the service " + name);
    if (!WaitFor(service.get(), SERVICE_STOPPED, timeoutMs))
        return "the service " + name + " did not stop within " + std::to_string(timeoutMs / 1000) +
               " s";
    return {};
}

// An empty list means no match or a list that could not be read; the two are not told apart.
std::vector<std::string> ServicesNamed(const std::string& prefix) {
    std::vector<std::string> names;
    std::string message;
    THandle manager = OpenManager(SC_MANAGER_ENUMERATE_SERVICE, message);
    if (!manager)
        return names;
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    // With no buffer this call fails by design and just tells how many bytes are needed. The extra
    // 1024 below leave room for services added between the two calls.
    EnumServicesStatusExA(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                          nullptr, 0, &needed, &count, &resume, nullptr);
    std::vector<BYTE> buffer(needed + 1024);
    resume = 0;
    if (!EnumServicesStatusExA(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                               SERVICE_STATE_ALL, buffer.data(), static_cast<DWORD>(buffer.size()),
                               &needed, &count, &resume, nullptr))
        return names;
    // The entries lie at the start of the buffer and their names further on in it, so each name is
    // copied out before the buffer goes.
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const std::string name = services[i].lpServiceName;
        // The name must be longer than the prefix: for "abc", "ABCd" matches and "abc" itself does
        // not.
        if (name.size() > prefix.size() &&
            CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), int(prefix.size()),
                           prefix.c_str(), int(prefix.size())) == CSTR_EQUAL)
            names.push_back(name);
    }
    return names;
}

std::string ServiceFolder(const std::string& name) {
    // The known folder, not %ProgramData%: a service's environment may name
    // another (Wine's gives its services the Public folder).
    std::string root = "C:\\ProgramData";
    wchar_t* path = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK) {
        char narrow[MAX_PATH * 2] = {};
        const int length =
            WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr);
        // The length includes the closing null, so 1 is an empty path and 0 a failure; both keep
        // the default root.
        if (length > 1)
            root.assign(narrow, static_cast<std::size_t>(length - 1));
    }
    // Needed whether or not the call succeeded; null is accepted.
    CoTaskMemFree(path);
    return root + "\\HV5\\" + name;
}

// Hands this thread to the dispatcher and returns when the service has stopped: the body's result,
// or -1 with a message if the body could not be run.
int RunAsService(const std::string& name, const std::string& folder,
                 const std::function<int()>& body, std::string& message) {
    RunningName = name;
    RunningFolder = folder;
    RunningBody = &body;
    RunMessage.clear();
    // The dispatcher needs the pair of nulls to find the table's end.
    SERVICE_TABLE_ENTRYA table[] = {{RunningName.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        // This error is how a program started by hand, outside the service manager, shows itself.
        message = GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                      ? "not started by the service manager (service start NAME starts it)"
                      : Failed("cannot reach the service manager");
        return -1;
    }
    message = RunMessage;
    return RunMessage.empty() ? BodyResult : -1;
}

// Best effort: if the source cannot be opened, the event is dropped without a word to the caller.
void ReportServiceEvent(const std::string& name, bool error, const std::string& text) {
    HANDLE source = RegisterEventSourceA(nullptr, name.c_str());
    if (source == nullptr)
        return;
    const char* strings[] = {text.c_str()};
    ReportEventA(source, error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1,
                 0, strings, nullptr);
    DeregisterEventSource(source);
}

} // namespace Platform
