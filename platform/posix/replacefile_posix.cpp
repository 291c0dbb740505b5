// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/replacefile.h"

#include "platform/comm.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Replaces a file's content by writing a new file beside it and renaming that over the old one, so
// whoever opens the path gets the old content or the whole new one. ReplaceFile passes its bytes
// as one piece to ReplaceFileWith, which follows symbolic links to the target, refuses an existing
// target that is not a regular file, lets the caller write pieces, carries over the permissions,
// syncs and renames. After a failed write or rename the temporary file is removed and
// TReplaceError holds the reason.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a chain of symbolic links ends at, also when its end is not there
// yet (a link to a file still to be made). False with errno set for a loop
// or an unreadable link.
bool FollowLinks(std::string path, std::string& target) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        // A failing lstat also ends the chain, so a missing file is a valid target; other errors
        // come up again in the caller's stat.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = path;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
        if (length < 0)
            return false;
        const std::string next(link, static_cast<std::size_t>(length));
        // A relative link counts from the link's own folder: /etc/a pointing to b/c leads to
        // /etc/b/c.
        path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in for the stale value the caller would
        // otherwise report.
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// A new file beside target, created here and by nobody else; -1 with errno.
int CreateTemporary(const std::string& target, std::string& temporary) {
    // The same folder keeps both names on one file system, as rename needs. For /etc/app.conf and
    // process 12 the first name is /etc/.app.conf.12-0.tmp.
    const std::string stem = FolderOf(target) + "/." + NameOf(target) + ".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        // 0666 under the umask: the permissions of a file newly created.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another attempt; after 100 of them errno is still
        // EEXIST.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool Fail(TReplaceError& error) {
    error.Error = static_cast<std::uint32_t>(errno);
    return false;
}

} // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, TReplaceError& error) {
    return ReplaceFileWith(
        path, [bytes](const TPieceWriter& write) { return write(bytes); }, error);
}

bool ReplaceFileWith(const std::string& path,
                     const std::function<bool(const TPieceWriter&)>& produce,
                     TReplaceError& error) {
    error = {};
    std::string target;
    if (!FollowLinks(path, target))
        return Fail(error);
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return Fail(error);
    if (exists && !S_ISREG(old.st_mode)) {
        error.NotRegular = KindOf(old.st_mode);
        return false;
    }

    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0)
        return Fail(error);
    int failure = 0;
    const bool produced = produce([&](std::string_view piece) {
        // After the first failed write later pieces are dropped, and the failure holds even if the
        // producer ignores it and returns true.
        if (failure == 0 && !WriteAll(fd, piece))
            failure = errno;
        return failure == 0;
    });
    // Given up on its own: nothing of the system's to tell.
    const bool gaveUp = !produced && failure == 0;
    // No errno is -1, so it skips the steps up to the rename; the caller sees it as error 0.
    if (gaveUp)
        failure = -1;
    if (failure == 0 && exists) {
        // The owner may be beyond a user's rights; the permissions are not.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        // The mode comes after the owner because a change of owner can clear the set-user-ID and
        // set-group-ID bits.
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            failure = errno;
    }
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        failure = errno;
    if (failure == 0)
        return true;
    ::unlink(temporary.c_str());
    error.Error = gaveUp ? 0 : static_cast<std::uint32_t>(failure);
    return false;
}

std::string ReplaceErrorTextEnglish(const TReplaceError& error) {
    // KindOf's texts read on differently: "a FIFO" becomes "it is a FIFO, not a regular file",
    // while "not a regular file" only gets "it is" in front.
    if (error.NotRegular.rfind("a ", 0) == 0)
        return "it is " + error.NotRegular + ", not a regular file";
    if (!error.NotRegular.empty())
        return "it is " + error.NotRegular;
    return SystemErrorTextEnglish(error.Error);
}

} // namespace Platform
