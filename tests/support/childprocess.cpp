// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program in a child process and gathers its output on a thread. The constructor makes
// three pipes, spawns the child on the write ends of two and starts Collect, which moves what
// arrives into OutText and ErrText. Those texts and OutputEnded are shared under Lock, and Changed
// wakes ReadLine and Wait when they change. Collect never touches Pid and Exit, so they have no
// lock. The third pipe wakes Collect when the object is destroyed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The test's environment without HV5_COM*, with env's entries in place of
// the variables they name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env) {
    // The filter below meets only inherited variables, so an HV5_COM entry in env does reach the
    // child.
    std::vector<std::string> environment = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.rfind("HV5_COM", 0) == 0)
            continue;
        bool replaced = false;
        for (const std::string& own : env)
            replaced = replaced || NameOf(own) == NameOf(entry);
        if (!replaced)
            environment.emplace_back(entry);
    }
    return environment;
}

// The pointers lead into the strings' own buffers, so the strings must stay unchanged until
// posix_spawn returns. The null at the end is what closes argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Spawns with stdout and stderr on the pipes' write ends; the pid or -errno.
pid_t Spawn(std::vector<std::string>& args, std::vector<std::string>& environment, int out,
            int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child carries out these actions in the order added: the pipes must be on 1 and 2 before
    // everything from 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno; a missing program (ENOENT, 2) leaves
    // this function as -2.
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -error;
}

} // namespace

TChildProcess::TChildProcess(std::vector<std::string> args, const std::vector<std::string>& env) {
    if (args.empty())
        throw std::invalid_argument("TChildProcess: no program");
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(WakeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        for (const int fd : {out[0], out[1], err[0], err[1], WakeFds[0], WakeFds[1]})
            if (fd >= 0)
                ::close(fd);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
    }
    std::vector<std::string> environment = ChildEnvironment(env);
    // The parent closes its write ends right after the spawn: while one stays open, read never
    // reports the end of the output and OutputEnded stays false.
    const pid_t pid = Spawn(args, environment, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    OutFd = out[0];
    ErrFd = err[0];
    if (pid < 0) {
        for (const int fd : {OutFd, ErrFd, WakeFds[0], WakeFds[1]})
            ::close(fd);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(-pid));
    }
    Pid = pid;
    // A constructor that throws gets no destructor call, so the child is killed and reaped and the
    // pipes are closed here.
    try {
        Reader = std::thread([this] { Collect(); });
    } catch (...) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
        for (const int fd : {OutFd, ErrFd, WakeFds[0], WakeFds[1]})
            ::close(fd);
        throw;
    }
}

TChildProcess::~TChildProcess() {
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }
    // A descendant of the child may still hold the pipes open.
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = ::write(WakeFds[1], &stop, 1);
    Reader.join();
    for (const int fd : {OutFd, ErrFd, WakeFds[0], WakeFds[1]})
        ::close(fd);
}

void TChildProcess::Collect() {
    pollfd fds[3] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}, {WakeFds[0], POLLIN, 0}};
    std::string* texts[2] = {&OutText, &ErrText};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents != 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard<std::mutex> hold(Lock);
                texts[i]->append(buffer, static_cast<std::size_t>(n));
                Changed.notify_all();
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1; // poll passes over a negative descriptor
                --open;
            }
        }
    }
    // Every way out of the loop comes here, so no waiter sits out its time after reading has
    // ended.
    std::lock_guard<std::mutex> hold(Lock);
    OutputEnded = true;
    Changed.notify_all();
}

std::string TChildProcess::ReadLine(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(Lock);
    std::size_t end = std::string::npos;
    // With ab, a newline and cd in OutText, the call returns ab and leaves cd, which Output still
    // shows. An empty line gives the same empty string as a time-out.
    Changed.wait_for(hold, wait, [&] {
        end = OutText.find('\n');
        return end != std::string::npos || OutputEnded;
    });
    if (end == std::string::npos)
        return {};
    std::string line = OutText.substr(0, end);
    OutText.erase(0, end + 1);
    return line;
}

int TChildProcess::Wait(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (!Exit) {
        int status = 0;
        if (::waitpid(Pid, &status, WNOHANG) == Pid) {
            // The system may reuse a reaped process id, so Signal and the destructor must not see
            // it again.
            Pid = -1;
            // Exit code 3 gives 3 and an end by SIGTERM (15) gives -15; neither kind can reach
            // TimedOut.
            Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        } else if (Clock::now() >= deadline) {
            return TimedOut;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::unique_lock<std::mutex> hold(Lock);
    // The output gets only what is left of the same deadline: if a descendant keeps a pipe open,
    // the exit is returned without OutputEnded.
    Changed.wait_until(hold, deadline, [this] { return OutputEnded; });
    return *Exit;
}

void TChildProcess::Signal(int signal) {
    if (Pid > 0)
        ::kill(Pid, signal);
}

int TChildProcess::Stop(int signal, std::chrono::milliseconds wait) {
    Signal(signal);
    return Wait(wait);
}

std::string TChildProcess::Output() const {
    std::lock_guard<std::mutex> hold(Lock);
    return OutText;
}

std::string TChildProcess::Errors() const {
    std::lock_guard<std::mutex> hold(Lock);
    return ErrText;
}

long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // stol skips the blanks before the number and stops at the unit. A process that is gone has no
    // file to open, so the result is 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}
