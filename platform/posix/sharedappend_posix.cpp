// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sharedappend.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// The lock of the file's writers, held only around one record: waited for
// in short steps, so that a writer that hangs while it holds it (it cannot
// keep it past its end) delays the others a second at most.
class TWriterTurn {
public:
    explicit TWriterTurn(int fd) : Fd(fd) {
        using namespace std::chrono;
        const auto until = steady_clock::now() + seconds(1);
        while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || steady_clock::now() >= until)
                return; // the one write still appends whole on a local disk
            std::this_thread::sleep_for(milliseconds(2));
        }
        Held = true;
    }
    ~TWriterTurn() {
        if (Held)
            ::flock(Fd, LOCK_UN);
    }
    TWriterTurn(const TWriterTurn&) = delete;
    TWriterTurn& operator=(const TWriterTurn&) = delete;

private:
    int Fd;
    bool Held = false;
};

// The last byte of the file, or -1 for an empty file or one that cannot be read.
int LastByte(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0)
        return -1;
    unsigned char byte = 0;
    if (::pread(fd, &byte, 1, st.st_size - 1) != 1)
        return -1;
    return byte;
}

std::string Home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir != nullptr)
        return user->pw_dir;
    return {};
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs: "$HOME/…" or an absolute path, in
// double quotes; empty when the file or the line is missing.
std::string XdgDocuments(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string folder =
        config != nullptr && *config == '/' ? std::string(config) : home + "/.config";
    std::ifstream in(folder + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        return !value.empty() && value.front() == '/' ? value : std::string();
    }
    return {};
}

} // namespace

bool AppendShared(const std::string& path, const char* bytes, std::size_t count, char endBefore,
                  std::string& error) {
    int fd;
    do
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    bool done = false;
    int failure = 0;
    {
        const TWriterTurn turn(fd);
        std::vector<char> record;
        const int last = LastByte(fd);
        if (last >= 0 && last != static_cast<unsigned char>(endBefore))
            record.push_back(endBefore);
        record.insert(record.end(), bytes, bytes + count);
        ssize_t written;
        do
            written = ::write(fd, record.data(), record.size());
        while (written < 0 && errno == EINTR);
        if (written < 0)
            failure = errno;
        else if (static_cast<std::size_t>(written) != record.size())
            failure = ENOSPC; // a short write on a regular file: the disk is full
        else if (::fdatasync(fd) != 0)
            failure = errno;
        else
            done = true;
    }
    if (::close(fd) != 0 && done) {
        failure = errno;
        done = false;
    }
    if (!done)
        error = ErrnoText(failure);
    return done;
}

bool MakeFolders(const std::string& path, std::string& error) {
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = ErrnoText(errno);
            return false;
        }
        if (end == std::string::npos)
            break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = ErrnoText(ENOTDIR);
        return false;
    }
    return true;
}

std::string UserName() {
    std::string name;
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_name != nullptr)
        name = user->pw_name;
    else
        name = std::to_string(::geteuid());
    const char* sudo = std::getenv("SUDO_USER");
    if (::geteuid() == 0 && sudo != nullptr && *sudo != '\0' && name != sudo)
        name += std::string(" (sudo: ") + sudo + ")";
    return name;
}

std::string DocumentsFolder() {
    const std::string home = Home();
    if (home.empty())
        return {};
    const std::string xdg = XdgDocuments(home);
    return xdg.empty() ? home + "/Documents" : xdg;
}

int UtcOffsetMinutes(std::time_t moment) {
    std::tm local{};
    if (::localtime_r(&moment, &local) == nullptr)
        return 0;
    return static_cast<int>(local.tm_gmtoff / 60);
}

} // namespace Platform
