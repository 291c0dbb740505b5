// SPDX-License-Identifier: GPL-3.0-or-later
// HV5_TRACE is opened without waiting: each case runs in a child process
// under a time bound, so that an open that blocks fails the test instead of
// hanging it, and the child says on stderr why it goes on without a trace.
#include "link/bustrace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct TTraceCase {
    const char* Name;
    // Makes the thing HV5_TRACE names in dir; returns its path.
    std::string (*Make)(const fs::path& dir);
    bool Traced;        // whether the program gets a trace
    const char* Reason; // a part of what it says on stderr, when not traced
};

std::string RegularFile(const fs::path& dir) {
    return (dir / "trace.txt").string();
}

std::string FifoWithoutReader(const fs::path& dir) {
    const std::string path = (dir / "fifo").string();
    return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

pid_t Reader = 0; // the reader of FifoWithReader, ended by the test

// The reader is a child of its own that holds the FIFO open.
std::string FifoWithReader(const fs::path& dir) {
    const std::string path = (dir / "fifo").string();
    if (::mkfifo(path.c_str(), 0600) != 0)
        return {};
    Reader = ::fork();
    if (Reader == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ::sleep(10);
        ::close(fd);
        std::_Exit(0);
    }
    // The reader's open is there before the trace's (a NONBLOCK open for
    // reading returns at once).
    for (int n = 0; n < 200; ++n) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

std::string DevNull(const fs::path&) {
    return "/dev/null";
}

std::string Folder(const fs::path& dir) {
    return dir.string();
}

std::string MissingFolder(const fs::path& dir) {
    return (dir / "missing" / "trace.txt").string();
}

const TTraceCase Cases[] = {
    {"RegularFile", RegularFile, true, ""},
    {"FifoWithoutReader", FifoWithoutReader, false, "a FIFO with no reader; no trace"},
    {"FifoWithReader", FifoWithReader, true, ""},
    {"DevNull", DevNull, true, ""},
    {"Folder", Folder, false, "Is a directory; no trace"},
    {"MissingFolder", MissingFolder, false, "No such file or directory; no trace"},
};

void PrintTo(const TTraceCase& c, std::ostream* out) {
    *out << c.Name;
}

class TraceOpen : public testing::TestWithParam<TTraceCase> {};

TEST_P(TraceOpen, GoesOnAtOnceAndSaysWhyWithoutATrace) {
    const TTraceCase& c = GetParam();
    char name[] = "/tmp/hv5traceopen.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path dir = name;
    const std::string path = c.Make(dir);
    ASSERT_FALSE(path.empty());

    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], 2);
        ::setenv("HV5_TRACE", path.c_str(), 1);
        const bool traced = TraceFromEnvironment() != nullptr;
        std::_Exit(traced ? 10 : 11);
    }
    ::close(err[1]);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    if (Reader > 0) {
        ::kill(Reader, SIGKILL);
        ::waitpid(Reader, nullptr, 0);
        Reader = 0;
    }
    fs::remove_all(dir);

    ASSERT_NE(done, 0) << "the open of " << path << " blocked for 2 s";
    EXPECT_LT(seconds, 1.0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.Traced ? 10 : 11) << said;
    if (c.Traced) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find("HV5_TRACE: cannot open " + path + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.Reason), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceOpen, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TTraceCase>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
