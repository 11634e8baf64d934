// SPDX-License-Identifier: GPL-3.0-or-later
// The port map file parser on any bytes. Every entry it accepts stands on the line it names,
// as "COMn = value" with a value that is sim, none or a clean absolute path, and every other
// line is blank or a comment; the map written out again reads back the same, and a comment added
// in front only moves the line numbers. A refusal names a line of the text, everything before
// that line reads as a map on its own, and the reason fits one line.

#include "FuzzCheck.h"
#include "ModeText.h"
#include "PortsFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using libport::PortsFile;
using libport::Target;

// The lines as the file format counts them: a last line needs no line break.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string valueText(const Target &target)
{
    switch (target.kind) {
    case Target::Kind::Sim: return "sim";
    case Target::Kind::None: return "none";
    case Target::Kind::Device: return target.path;
    }
    return {};
}

bool cleanDevicePath(const std::string &path)
{
    if (path.empty() || path.front() != '/' || path.size() > 4095)
        return false;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

// Same ports and targets; with a shift, each line number moved by it.
bool sameMap(const PortsFile &a, const PortsFile &b, std::optional<int> lineShift)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[com, entry] : a) {
        const auto other = b.find(com);
        if (other == b.end() || other->second.target.kind != entry.target.kind
            || other->second.target.path != entry.target.path
            || (lineShift && other->second.line != entry.line + *lineShift))
            return false;
    }
    return true;
}

void checkAccepted(std::string_view text, const PortsFile &mapped)
{
    const auto lines = linesOf(text);
    std::set<int> entryLines;
    for (const auto &[com, entry] : mapped) {
        FUZZ_CHECK(com >= 1 && com <= libport::MaxComNumber);
        FUZZ_CHECK(entry.line >= 1 && static_cast<std::size_t>(entry.line) <= lines.size());
        FUZZ_CHECK(entry.target.kind == Target::Kind::Device ? cleanDevicePath(entry.target.path)
                                                             : entry.target.path.empty());

        FUZZ_CHECK(entryLines.insert(entry.line).second);
        const std::string_view line = trimmed(lines[static_cast<std::size_t>(entry.line - 1)]);
        const std::size_t equals = line.find('=');
        FUZZ_CHECK(equals != std::string_view::npos);
        FUZZ_CHECK(trimmed(line.substr(0, equals)) == libport::comName(com));
        FUZZ_CHECK(trimmed(line.substr(equals + 1)) == valueText(entry.target));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (entryLines.count(static_cast<int>(i + 1)) == 0) {
            const std::string_view line = trimmed(lines[i]);
            FUZZ_CHECK(line.empty() || line.front() == '#');
        }
    }

    std::string written = "# written again\n";
    for (const auto &[com, entry] : mapped)
        written += libport::comName(com) + " = " + valueText(entry.target) + "\n";
    const auto again = libport::parsePortsFile(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(sameMap(mapped, again.value(), std::nullopt));

    if (text.size() + 8 <= libport::MaxPortsFileSize) {
        const auto commented = libport::parsePortsFile("# added\n" + std::string(text));
        FUZZ_CHECK(commented);
        FUZZ_CHECK(sameMap(mapped, commented.value(), 1));
    }
}

void checkRefused(std::string_view text, const libport::PortsFileError &error)
{
    FUZZ_CHECK(fuzz::fitsOneLine(error.reason));
    if (error.line == 0) {
        FUZZ_CHECK(text.size() > libport::MaxPortsFileSize);
        return;
    }
    const auto lines = linesOf(text);
    FUZZ_CHECK(error.line >= 1 && static_cast<std::size_t>(error.line) <= lines.size());
    // The line it names is the first bad one.
    const std::string_view named = lines[static_cast<std::size_t>(error.line - 1)];
    const auto before = static_cast<std::size_t>(named.data() - text.data());
    FUZZ_CHECK(libport::parsePortsFile(text.substr(0, before)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto parsed = libport::parsePortsFile(text);
    if (parsed)
        checkAccepted(text, parsed.value());
    else
        checkRefused(text, parsed.error());
    return 0;
}
