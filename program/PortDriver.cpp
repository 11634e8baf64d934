// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// The last part of a link's target: the driver's or the bus's name.
std::string linkName(const std::string &path)
{
    std::vector<char> target(4096);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length <= 0)
        return {};
    const std::string whole(target.data(), std::size_t(length));
    return whole.substr(whole.rfind('/') + 1);
}

bool exists(const std::string &path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace

std::optional<dev_t> heldSerialDevice()
{
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return std::nullopt;
    std::optional<dev_t> found;
    while (const dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds))
            continue;
        struct stat status = {};
        // Terminals only: the question below means something else to other devices.
        if (::fstat(int(fd), &status) != 0 || !S_ISCHR(status.st_mode) || !::isatty(int(fd)))
            continue;
        // Only asked: nothing of the line changes.
        int exclusive = 0;
        if (::ioctl(int(fd), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
            found = status.st_rdev;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

std::optional<MachineSleep::Driver> driverOf(dev_t device, const std::string &sysRoot)
{
    using AtSleep = MachineSleep::Driver::AtSleep;
    const std::string node = sysRoot + "/dev/char/" + std::to_string(major(device)) + ":"
        + std::to_string(minor(device));
    if (!exists(node + "/device"))
        return std::nullopt; // a pseudo-terminal, or gone
    MachineSleep::Driver driver{linkName(node + "/device/driver"), AtSleep::Unknown};
    if (exists(node + "/uartclk")) {
        driver.atSleep = AtSleep::LowersDtr;
    } else {
        // ttyUSB's device is its usb-serial port, ttyACM's the USB interface itself.
        const std::string bus = linkName(node + "/device/subsystem");
        if (bus == "usb-serial" || bus == "usb")
            driver.atSleep = AtSleep::KeepsDtr;
    }
    return driver;
}

std::optional<MachineSleep::Driver> portDriver()
{
    const auto device = heldSerialDevice();
    return device ? driverOf(*device) : std::nullopt;
}
