// SPDX-License-Identifier: GPL-3.0-or-later
// The serial devices of a Linux machine, from /dev and the kernel's tty
// class in sysfs.
#include "platform/serialports.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace Platform {

namespace {

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The number behind prefix ("ttyUSB12" -> 12); -1 when the rest is no number.
long NumberAfter(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 6)
        return -1;
    long number = 0;
    for (const char c : name.substr(prefix.size())) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The names in /dev that are prefix and a number, by number (ttyUSB2 before
// ttyUSB10).
std::vector<std::string> Numbered(const std::vector<std::string>& dev, std::string_view prefix) {
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : dev) {
        const long number = NumberAfter(name, prefix);
        if (number >= 0)
            found.emplace_back(number, name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [number, name] : found)
        names.push_back(std::move(name));
    return names;
}

// Whether the kernel found a UART behind ttyS<n>. The serial core shows the
// port's type in sysfs (0, PORT_UNKNOWN, for a placeholder); where that is
// missing, ask the device itself. A port without a driver is no port.
bool HasUart(const std::string& root, const std::string& name) {
    const std::string sys = root + "/sys/class/tty/" + name;
    std::ifstream typeFile(sys + "/type");
    int type = 0;
    if (typeFile >> type)
        return type != 0;
    if (access((sys + "/device/driver").c_str(), F_OK) != 0)
        return false;
#if defined(__linux__)
    if (!root.empty())
        return false; // a fake tree has no devices to ask
    const int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES; // present, but not ours to ask: let the user try
    serial_struct info{};
    const bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return known;
#else
    return true;
#endif
}

} // namespace

std::vector<std::string> SerialDevicesUnder(const std::string& root) {
    std::vector<std::string> devices;
    for (const std::string& name : Entries(root + "/dev/serial/by-id"))
        devices.push_back("/dev/serial/by-id/" + name);
    const std::vector<std::string> dev = Entries(root + "/dev");
    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& name : Numbered(dev, prefix))
            devices.push_back("/dev/" + name);
    for (const std::string& name : Numbered(dev, "ttyS"))
        if (HasUart(root, name))
            devices.push_back("/dev/" + name);
    return devices;
}

std::vector<std::string> SerialDevices() {
    return SerialDevicesUnder(std::string());
}

} // namespace Platform
