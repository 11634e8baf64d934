// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortsFile.h"

#include "ModeText.h"
#include "Text.h"

namespace libport {

namespace {

// Only space, tab and carriage return count as blanks; a newline never gets here, as
// parsePortsFile splits lines on it.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r'; // '\r': files written on other systems
}

// Narrows the view at both ends without copying; an all-blank line becomes empty.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// "sim" and "none" match exactly and come before the path checks; any other value, such as
// "dev/ttyS0", fails unless it starts with '/'.
Outcome<Target> parseTarget(std::string_view value)
{
    using Result = Outcome<Target>;
    if (value == "sim")
        return Target{Target::Kind::Sim, {}};
    if (value == "none")
        return Target{Target::Kind::None, {}};
    if (value.empty() || value.front() != '/')
        return Result::failure(quoted(value) + " is not sim, none or an absolute device path");
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses the space and every control byte; bytes above 0x7f pass.
        if (byte <= 0x20 || byte == 0x7f)
            return Result::failure("device path " + quoted(value)
                                   + " contains a blank or a control character");
    }
    if (value.size() > 4095)
        return Result::failure("device path " + quoted(value) + " is too long");
    return Target{Target::Kind::Device, std::string(value)};
}

Outcome<PortsFile, PortsFileError> parsePortsFile(std::string_view text)
{
    using Result = Outcome<PortsFile, PortsFileError>;
    if (text.size() > MaxPortsFileSize)
        return Result::failure(
            {0, "it is larger than " + std::to_string(MaxPortsFileSize) + " bytes"});

    PortsFile mapped;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;

        // Tested on the untrimmed line before the comment check, so a NUL fails even inside a
        // comment.
        if (raw.find('\0') != std::string_view::npos)
            return Result::failure({lineNumber, "the line holds a NUL byte"});
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#')
            continue;

        // The first '=' splits; any later '=' stays in the value and fails parseTarget's checks.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return Result::failure(
                {lineNumber, "expected \"COMn = device\", found " + quoted(line)});
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));

        const auto com = parseComName(name);
        if (!com)
            return Result::failure({lineNumber,
                                    "port name " + quoted(name) + " is not COM1 to COM"
                                        + std::to_string(MaxComNumber)});
        const auto target = parseTarget(value);
        if (!target)
            return Result::failure({lineNumber, target.error()});
        const auto [previous, added]
            = mapped.try_emplace(*com, PortsFileEntry{target.value(), lineNumber});
        if (!added)
            return Result::failure({lineNumber,
                                    comName(*com) + " is mapped twice (first on line "
                                        + std::to_string(previous->second.line) + ")"});
    }
    // An empty or comments-only file gives an empty map, not a failure.
    return mapped;
}

} // namespace libport
