#include "PortMap.h"

#include "ModeText.h"
#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace port {

namespace {

// The whole file, std::nullopt when there is none; a failure for anything unreadable.
Outcome<std::optional<std::string>> readMapFile(const std::string &path)
{
    using Result = Outcome<std::optional<std::string>>;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return Result::failure(errorText(errno));
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Result::failure("it is not a regular file");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return Result::failure(errorText(error));
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MaxConfigSize)
            break; // enough for the parser to refuse it
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

} // namespace

std::optional<std::string> portMapFile()
{
    // Relative values are to be ignored, as for every XDG base directory.
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && configHome[0] == '/')
        return std::string(configHome) + "/palvrin/ports.conf";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/palvrin/ports.conf";
    return std::nullopt;
}

std::string defaultDevice(int com)
{
    return "/dev/ttyS" + std::to_string(com - 1);
}

Outcome<PortChoice> choosePort(int com)
{
    using Result = Outcome<PortChoice>;
    const std::string refusal = "; no port is opened until it is mended";

    PortConfig config;
    const auto file = portMapFile();
    if (file) {
        const auto text = readMapFile(*file);
        if (!text)
            return Result::failure(printable(*file) + ": cannot be read: " + text.error()
                                   + refusal);
        if (text.value()) {
            auto parsed = parsePortConfig(*text.value());
            if (!parsed) {
                const ConfigError &error = parsed.error();
                const std::string where = error.line > 0
                    ? printable(*file) + ":" + std::to_string(error.line)
                    : printable(*file);
                return Result::failure(where + ": " + error.reason + refusal);
            }
            config = std::move(parsed.value());
        }
    }

    const std::string variable = "PORT_" + comName(com);
    if (const char *value = std::getenv(variable.c_str())) {
        const auto target = parseTarget(value);
        if (!target)
            return Result::failure(variable + ": " + target.error());
        return PortChoice{target.value(), variable};
    }
    if (const auto entry = config.find(com); entry != config.end())
        return PortChoice{entry->second.target,
                          printable(*file) + ":" + std::to_string(entry->second.line)};
    return PortChoice{Target{Target::Kind::Device, defaultDevice(com)}, "default"};
}

} // namespace port
