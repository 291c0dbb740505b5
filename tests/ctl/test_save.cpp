// SPDX-License-Identifier: GPL-3.0-or-later
// params --save over what it finds under the name: only a regular file or a
// new name is replaced, a symbolic link is followed, the permissions stay,
// and a full disk leaves the old file as it was.
#include "tests/ctl/ctltest.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

class CtlSave : public CtlTest {
protected:
    // The names in a folder, to see that no temporary file was left behind.
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    }
};

// A directory, a device, a FIFO and a socket are refused, named, and left as
// they are; no frame is lost over it, but nothing is written either.
TEST_F(CtlSave, RefusesWhatIsNotARegularFile) {
    struct TCase {
        const char* Name;
        mode_t Type;
        const char* Kind;
    };
    const TCase cases[] = {
        {"folder", S_IFDIR, "a directory"},
        {"full", S_IFCHR, "a device"},
        {"fifo", S_IFIFO, "a FIFO"},
        {"socket", S_IFSOCK, "a socket"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = File(c.Name);
        if (c.Type == S_IFDIR) {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        } else if (c.Type == S_IFCHR) {
            // /dev/full's numbers, as a node of the test's own.
            ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 7)), 0)
                << std::strerror(errno);
        } else if (c.Type == S_IFIFO) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, path.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        const auto before = Names(Dir);
        EXPECT_EQ(Run({"params", "--save", path}), Ctl::ExitUsage);
        EXPECT_NE(Err.str().find("cannot write " + path + ": it is " + c.Kind), std::string::npos)
            << Err.str();
        EXPECT_EQ(Out.str().find("saved to"), std::string::npos) << Out.str();
        EXPECT_EQ(ModeOf(path) & S_IFMT, c.Type) << "left as it was";
        EXPECT_EQ(Names(Dir), before) << "no temporary file left";
    }
}

// A link is followed to its end: the final target is replaced, the links
// stay links, the target keeps its permissions, and the temporary file was
// made (and is gone) in the target's folder.
TEST_F(CtlSave, FollowsSymbolicLinksAndKeepsThePermissions) {
    fs::create_directories(Dir / "real");
    fs::create_directories(Dir / "links");
    const std::string target = (Dir / "real" / "oven.txt").string();
    WriteBytes(target, "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink("../real/oven.txt", Dir / "links" / "second");
    fs::create_symlink("second", Dir / "links" / "first");

    ASSERT_EQ(Run({"params", "--save", (Dir / "links" / "first").string()}), 0) << Err.str();
    EXPECT_NE(ReadBytes(target).find("\nKp = "), std::string::npos) << ReadBytes(target);
    EXPECT_EQ(ModeOf(target) & 07777, 0640u);
    EXPECT_TRUE(fs::is_symlink(Dir / "links" / "first"));
    EXPECT_TRUE(fs::is_symlink(Dir / "links" / "second"));
    EXPECT_EQ(Names(Dir / "real"), std::vector<std::string>{"oven.txt"});
    EXPECT_EQ(Names(Dir / "links"), (std::vector<std::string>{"first", "second"}));

    // A link to a name that is not there yet makes the file at its end.
    fs::create_symlink("../real/new.txt", Dir / "links" / "dangling");
    ASSERT_EQ(Run({"params", "--save", (Dir / "links" / "dangling").string()}), 0) << Err.str();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dir / "real" / "new.txt")));
    EXPECT_TRUE(fs::is_symlink(Dir / "links" / "dangling"));
}

// On a full disk the save fails, says why, and the old file stays whole.
TEST_F(CtlSave, AFullDiskLeavesTheOldFile) {
    const fs::path disk = Dir / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("hv5test", disk.c_str(), "tmpfs", 0, "size=64k"), 0)
        << "the test mounts a small tmpfs (it runs as root): " << std::strerror(errno);
    const std::string path = (disk / "oven.txt").string();
    WriteBytes(path, "Kp = 1\nTi = 2\nTd = 3\nTp = 4\n");
    {
        // Everything else that the disk holds.
        const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    EXPECT_EQ(Run({"params", "--save", path}), Ctl::ExitUsage);
    EXPECT_NE(Err.str().find("cannot write " + path + ": No space left on device"),
              std::string::npos)
        << Err.str();
    EXPECT_EQ(ReadBytes(path), "Kp = 1\nTi = 2\nTd = 3\nTp = 4\n");
    EXPECT_EQ(Names(disk), (std::vector<std::string>{"filler", "oven.txt"}));
    ::umount2(disk.c_str(), MNT_DETACH);
}

} // namespace
