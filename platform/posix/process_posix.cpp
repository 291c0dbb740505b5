// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process.h"

#include "platform/comm.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

struct TProcess::TImpl {
    pid_t Pid = -1;
    std::optional<TProcessExit> Exit;
};

TProcess::TProcess(std::unique_ptr<TImpl> impl) : Impl(std::move(impl)) {}

TProcess::~TProcess() {
    if (Impl->Exit)
        return;
    Kill();
    int status = 0;
    while (waitpid(Impl->Pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<TProcessExit> TProcess::Poll() {
    if (Impl->Exit)
        return Impl->Exit;
    int status = 0;
    const pid_t done = waitpid(Impl->Pid, &status, WNOHANG);
    if (done == Impl->Pid) {
        if (WIFSIGNALED(status))
            Impl->Exit = TProcessExit{true, WTERMSIG(status)};
        else
            Impl->Exit = TProcessExit{false, WEXITSTATUS(status)};
    } else if (done < 0 && errno == ECHILD) {
        // Reaped elsewhere (SIGCHLD ignored): it has ended, how is lost.
        Impl->Exit = TProcessExit{false, -1};
    }
    return Impl->Exit;
}

void TProcess::Kill() {
    // Only while it is not reaped: after that its number may be another's.
    if (Impl->Exit)
        return;
    kill(-Impl->Pid, SIGKILL);
    // It may have left the group it was started in (setsid).
    kill(Impl->Pid, SIGKILL);
}

namespace {

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// posix_spawn's objects, destroyed on every path.
struct TSpawnSetup {
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
    TSpawnSetup() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
    }
    ~TSpawnSetup() {
        posix_spawnattr_destroy(&Attributes);
        posix_spawn_file_actions_destroy(&Actions);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
};

} // namespace

std::unique_ptr<TProcess> StartProcess(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       std::string& error) {
    if (argv.empty() || argv.front().empty()) {
        error = "no program given";
        return nullptr;
    }
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& mine : environment)
            replaced = replaced || NameOf(mine) == NameOf(entry);
        if (!replaced)
            entries.push_back(entry);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    TSpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.Actions, 0, "/dev/null", O_RDONLY, 0);
    // The serial port (and its lock), the sockets: none of them is the
    // command's to keep open after the caller has closed them.
    posix_spawn_file_actions_addclosefrom_np(&setup.Actions, 3);
    // A group of its own, so that a kill reaches what it started too; the
    // caller's blocked or ignored signals are not the command's.
    posix_spawnattr_setpgroup(&setup.Attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.Attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.Attributes, &all);
    posix_spawnattr_setflags(&setup.Attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argp.front(), &setup.Actions, &setup.Attributes,
                                    argp.data(), envp.data());
    if (failed != 0) {
        error = SystemErrorTextEnglish(static_cast<std::uint32_t>(failed));
        return nullptr;
    }
    auto impl = std::make_unique<TProcess::TImpl>();
    impl->Pid = pid;
    return std::make_unique<TProcess>(std::move(impl));
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace Platform
