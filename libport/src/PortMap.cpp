// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortMap.h"

#include "FileDescriptor.h"
#include "ModeText.h"
#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace libport {

namespace {

// The whole file, std::nullopt when there is none; a failure for anything unreadable.
// Looked at before it is opened: a link to a terminal (ln -s /dev/serial/by-id/... ports.conf)
// must not be opened even to be refused, as each open of a serial port raises DTR and RTS.
Outcome<std::optional<std::string>> readMapFile(const std::string &path)
{
    using Result = Outcome<std::optional<std::string>>;
    // O_PATH looks at what the name leads to, links followed, without opening it.
    const FileDescriptor node(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!node) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return Result::failure(errorText(errno));
    }
    struct stat status = {};
    if (::fstat(node.get(), &status) != 0)
        return Result::failure(errorText(errno));
    if (!S_ISREG(status.st_mode))
        return Result::failure("it is not a regular file");
    // The very file looked at, whatever the name leads to meanwhile. Without /proc it is not
    // read at all: opening the name again could open what replaced it.
    const std::string self = "/proc/self/fd/" + std::to_string(node.get());
    const FileDescriptor fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT)
            return Result::failure("/proc is not mounted (the file is opened through "
                                   "/proc/self/fd, so that nothing but the regular file looked "
                                   "at is ever opened)");
        return Result::failure(errorText(error));
    }
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != status.st_dev
        || opened.st_ino != status.st_ino)
        return Result::failure("/proc/self/fd did not lead to the file looked at");
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Result::failure(errorText(errno));
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MaxPortsFileSize)
            break; // enough for the parser to refuse it
    }
    return std::optional<std::string>(std::move(text));
}

// The home directory of the user running the program, from the password database.
Outcome<std::string> passwordHome()
{
    using Result = Outcome<std::string>;
    const uid_t user = ::getuid();
    const std::string who = "user " + std::to_string(user);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
    passwd entry{};
    passwd *found = nullptr;
    int error;
    while ((error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (std::size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0)
        return Result::failure("the password database cannot be read for " + who + ": "
                               + errorText(error));
    if (!found)
        return Result::failure(who + " has no entry in the password database");
    if (!entry.pw_dir || entry.pw_dir[0] != '/')
        return Result::failure(who + "'s home in the password database is "
                               + quoted(entry.pw_dir ? entry.pw_dir : "")
                               + ", not an absolute directory");
    return std::string(entry.pw_dir);
}

// Why the map file cannot be there: the directory it is looked for under, from HOME or
// XDG_CONFIG_HOME, does not exist (a typing slip, a home not mounted). Empty when it does (a
// path through a file is refused as unreadable when the file is looked for).
std::string missingBase(const std::string &file)
{
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    std::string variable;
    std::string base;
    if (configHome && configHome[0] == '/') {
        variable = "XDG_CONFIG_HOME";
        base = configHome;
    } else if (home && home[0] == '/') {
        variable = "HOME";
        base = home;
    } else {
        return {}; // the password database's home
    }
    struct stat status = {};
    if (::stat(base.c_str(), &status) == 0 || errno != ENOENT)
        return {};
    return "no ports.conf: " + variable + "=" + printable(base) + " does not exist, so "
        + printable(file) + " cannot be read; the default ports are taken";
}

} // namespace

Outcome<std::string> portMapFile()
{
    // Relative values are to be ignored, as for every XDG base directory.
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && configHome[0] == '/')
        return std::string(configHome) + "/palvrin/ports.conf";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/palvrin/ports.conf";
    // A session started without HOME (a service, a cron job, env -i) still has a user.
    const auto fromDatabase = passwordHome();
    if (!fromDatabase)
        return Outcome<std::string>::failure(
            std::string(home ? "HOME is not an absolute directory" : "HOME is not set") + " and "
            + fromDatabase.error());
    return fromDatabase.value() + "/.config/palvrin/ports.conf";
}

std::string defaultDevice(int com)
{
    return "/dev/ttyS" + std::to_string(com - 1);
}

Outcome<PortChoice> choosePort(int com)
{
    using Result = Outcome<PortChoice>;
    const std::string refusal = "; no port is opened until it is mended";

    PortsFile mapped;
    const auto file = portMapFile();
    if (file) {
        const std::string shown = printable(file.value());
        const auto text = readMapFile(file.value());
        if (!text)
            return Result::failure(shown + ": cannot be read: " + text.error() + refusal);
        if (const auto &contents = text.value()) {
            auto parsed = parsePortsFile(*contents);
            if (!parsed) {
                const PortsFileError &error = parsed.error();
                const std::string where
                    = error.line > 0 ? shown + ":" + std::to_string(error.line) : shown;
                return Result::failure(where + ": " + error.reason + refusal);
            }
            mapped = std::move(parsed.value());
        }
    }

    const std::string variable = "PORT_" + comName(com);
    if (const char *value = std::getenv(variable.c_str())) {
        const auto target = parseTarget(value);
        if (!target)
            return Result::failure(variable + ": " + target.error());
        return PortChoice{target.value(), variable, {}};
    }
    if (const auto entry = mapped.find(com); entry != mapped.end())
        return PortChoice{entry->second.target,
                          printable(file.value()) + ":" + std::to_string(entry->second.line),
                          {}};
    // Without a home the file may map this name elsewhere: the default could be the wrong lamp.
    if (!file)
        return Result::failure(file.error() + ", so palvrin/ports.conf cannot be looked for; "
                               + comName(com) + " is not opened (map it with " + variable
                               + " or set HOME)");
    return PortChoice{Target{Target::Kind::Device, defaultDevice(com)}, "default",
                      missingBase(file.value())};
}

} // namespace libport
