#pragma once
// The hv5ctl program as a user runs it, against the hv5sim program on a
// pseudo-terminal that HV5_COM1 names: real time, real line pacing.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program with its standard output and error on pipes, killed if the test
// leaves early.
class TChild {
public:
    TChild(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).rfind("HV5_COM", 0) != 0)
                environment.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        Out = out[0];
        Err = err[0];
    }
    ~TChild() {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        ::close(Out);
        ::close(Err);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Output read so far, reading on until a line ends or the time is up.
    std::string Line(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            if (const auto end = OutText.find('\n'); end != std::string::npos) {
                std::string line = OutText.substr(0, end);
                OutText.erase(0, end + 1);
                return line;
            }
            Drain(Out, OutText, 50);
        }
        return {};
    }
    // Waits for the exit, reading both pipes; the exit code, -1 on time-out.
    int Wait(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            Drain(Out, OutText, 10);
            Drain(Err, ErrText, 10);
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                Drain(Out, OutText, 0);
                Drain(Err, ErrText, 0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
        }
        return -1;
    }
    void Signal(int signal) { ::kill(Pid, signal); }

    std::string OutText;
    std::string ErrText;

private:
    static void Drain(int fd, std::string& text, int timeoutMs) {
        for (;;) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, timeoutMs) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            text.append(buffer, static_cast<std::size_t>(n));
            timeoutMs = 0;
        }
    }

    pid_t Pid = -1;
    int Out = -1;
    int Err = -1;
};

class CtlProgram : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hv5ctlprog.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override {
        Sim.reset();
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }

    // hv5sim on a fresh pseudo-terminal behind Dir/COM1; checks that the
    // name leads to a pseudo-terminal before any frame is sent to it.
    void StartSim(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {HV5SIM_PROGRAM, "--link", (Dir / "COM1").string()});
        Sim = std::make_unique<TChild>(args);
        const std::string device = Sim->Line();
        ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
        ASSERT_EQ(fs::read_symlink(Dir / "COM1").string(), device);
    }

    TChild Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), HV5CTL_PROGRAM);
        return TChild(args, {"HV5_COM1=" + (Dir / "COM1").string()});
    }
    int RunCtl(std::vector<std::string> args, std::string* out = nullptr,
               std::string* err = nullptr) {
        TChild child = Ctl(std::move(args));
        const int code = child.Wait();
        if (out)
            *out = child.OutText;
        if (err)
            *err = child.ErrText;
        return code;
    }

    fs::path Dir;
    std::unique_ptr<TChild> Sim;
};
