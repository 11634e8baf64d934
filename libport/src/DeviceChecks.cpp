// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceChecks.h"

#include "FileDescriptor.h"
#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

namespace libport {

namespace {

std::optional<std::string> readSmallFile(const std::string &path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    char buffer[256];
    ssize_t got;
    do {
        got = ::read(fd.get(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> result;
    std::string word;
    for (const char c : text + ' ') {
        if (c == ' ' || c == '\n' || c == '\t') {
            if (!word.empty())
                result.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return result;
}

// The device number of a terminal by its kernel name: from sysfs ("4:64"), else from its node.
std::optional<dev_t> terminalNumber(const std::string &name, const SystemRoots &roots)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    if (const auto text = readSmallFile(roots.sysfs + "/class/tty/" + name + "/dev")) {
        char *end = nullptr;
        const unsigned long majorNumber = std::strtoul(text->c_str(), &end, 10);
        if (end != text->c_str() && *end == ':' && majorNumber <= UINT_MAX) {
            const char *minorText = end + 1;
            const unsigned long minorNumber = std::strtoul(minorText, &end, 10);
            if (end != minorText && (*end == '\n' || *end == '\0') && minorNumber <= UINT_MAX)
                return makedev(static_cast<unsigned>(majorNumber),
                               static_cast<unsigned>(minorNumber));
        }
    }
    struct stat status = {};
    if (::stat((roots.dev + "/" + name).c_str(), &status) == 0 && S_ISCHR(status.st_mode))
        return status.st_rdev;
    return std::nullopt;
}

// "tty" for terminals, "mem" for /dev/null; std::nullopt when sysfs does not know the device,
// as for pseudo-terminals.
std::optional<std::string> deviceClass(dev_t number, const SystemRoots &roots)
{
    const std::string link = roots.sysfs + "/dev/char/" + std::to_string(major(number)) + ":"
        + std::to_string(minor(number)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::nullopt;
    const std::string path(target, static_cast<std::size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

// /dev/ptmx (and devpts' own ptmx), and the masters of both kinds of pseudo-terminal: each
// open makes a new terminal pair, whose other side no relay is wired to.
bool isPseudoTerminalMaster(dev_t number)
{
    const unsigned majorNumber = major(number);
    return number == makedev(5, 2) || majorNumber == 2 || (majorNumber >= 128 && majorNumber < 136);
}

// tty0 to tty63: the consoles of the machine's own screen. They take termios requests as a
// serial line does, but keep their own rate whatever is set, so they would only be refused later
// for the rate they read back.
bool isVirtualConsole(dev_t number)
{
    return major(number) == 4 && minor(number) < 64;
}

} // namespace

std::string shownNode(const DeviceNode &node)
{
    return node.resolved == node.path
        ? printable(node.path)
        : printable(node.path) + " (" + printable(node.resolved) + ")";
}

std::vector<dev_t> consoleDevices(const SystemRoots &roots)
{
    // /dev/tty and /dev/console have these numbers on every Linux system, whatever /dev holds.
    std::vector<dev_t> numbers{makedev(5, 0), makedev(5, 1)};
    for (const char *alias : {"/console", "/tty"}) {
        struct stat status = {};
        if (::stat((roots.dev + alias).c_str(), &status) == 0 && S_ISCHR(status.st_mode))
            numbers.push_back(status.st_rdev);
    }
    const auto active = readSmallFile(roots.sysfs + "/class/tty/console/active");
    for (const std::string &name : words(active.value_or(""))) {
        if (const auto number = terminalNumber(name, roots))
            numbers.push_back(*number);
        if (name == "tty0") {
            // tty0 is whichever virtual console is in front.
            const auto front = readSmallFile(roots.sysfs + "/class/tty/tty0/active");
            for (const std::string &frontName : words(front.value_or(""))) {
                if (const auto number = terminalNumber(frontName, roots))
                    numbers.push_back(*number);
            }
        }
    }
    return numbers;
}

Outcome<DeviceNode> inspectDevice(const std::string &path, const SystemRoots &roots)
{
    using Result = Outcome<DeviceNode>;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Result::failure(printable(path) + " does not exist");
        return Result::failure(printable(path) + " cannot be reached: " + errorText(error));
    }
    DeviceNode node{path, real.get(), 0};
    const std::string shown = shownNode(node);

    struct stat status = {};
    if (::stat(node.resolved.c_str(), &status) != 0) {
        const int error = errno;
        return Result::failure(shown + " cannot be reached: " + errorText(error));
    }
    if (S_ISDIR(status.st_mode))
        return Result::failure(shown + " is a directory, not a serial device");
    if (!S_ISCHR(status.st_mode))
        return Result::failure(shown + " is not a character device, so not a serial device");
    node.number = status.st_rdev;
    node.filesystem = status.st_dev;

    if (const auto kind = deviceClass(node.number, roots); kind && *kind != "tty")
        return Result::failure(shown + " is not a serial device but a " + printable(*kind)
                               + " device");
    if (isPseudoTerminalMaster(node.number))
        return Result::failure(shown
                               + " is the master side of pseudo-terminals, not a serial line");
    const auto consoles = consoleDevices(roots);
    if (std::ranges::find(consoles, node.number) != consoles.end())
        return Result::failure(shown + " is the system console or a controlling terminal");
    if (isVirtualConsole(node.number))
        return Result::failure(shown
                               + " is a virtual console (the machine's own screen and keyboard),"
                                 " not a serial line");
    return node;
}

} // namespace libport
