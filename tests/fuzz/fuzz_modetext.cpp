// SPDX-License-Identifier: GPL-3.0-or-later
// OPENCOM's mode text parser on any bytes. What it accepts is exactly the canonical text of the
// fields it found, so nothing outside the grammar gets through and the fields read back the same;
// what it refuses, it refuses with a short reason that fits one line.

#include "FuzzCheck.h"
#include "ModeText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool inGrammar(char c)
{
    return (c >= '0' && c <= '9') || c == ',' || c == 'C' || c == 'O' || c == 'M' || c == 'N'
        || c == 'E';
}

bool sameFields(const libport::Mode &a, const libport::Mode &b)
{
    return a.com == b.com && a.baud == b.baud && a.speed == b.speed && a.parity == b.parity
        && a.dataBits == b.dataBits && a.stopBits == b.stopBits;
}

void checkAccepted(std::string_view text, const libport::Mode &mode)
{
    FUZZ_CHECK(text.size() <= libport::MaxModeTextLength);
    for (const char c : text)
        FUZZ_CHECK(inGrammar(c));
    FUZZ_CHECK(libport::modeText(mode) == text);

    FUZZ_CHECK(mode.com >= 1 && mode.com <= libport::MaxComNumber);
    const std::string_view name = text.substr(0, text.find(','));
    FUZZ_CHECK(libport::parseComName(name) == mode.com);
    FUZZ_CHECK(libport::comName(mode.com) == name);
    FUZZ_CHECK(libport::baudOfSpeed(mode.speed) == mode.baud);
    FUZZ_CHECK(mode.parity == 'N' || mode.parity == 'E' || mode.parity == 'O');
    FUZZ_CHECK(mode.dataBits >= 5 && mode.dataBits <= 8);
    FUZZ_CHECK(mode.stopBits == 1 || mode.stopBits == 2);
    FUZZ_CHECK(libport::frameText(mode)
               == std::to_string(mode.dataBits) + mode.parity + std::to_string(mode.stopBits));

    const auto again = libport::parseModeText(libport::modeText(mode));
    FUZZ_CHECK(again);
    FUZZ_CHECK(sameFields(again.value(), mode));
}

void checkRefused(const std::string &reason)
{
    FUZZ_CHECK(fuzz::fitsOneLine(reason));
    // Found text is quoted cut short, so a reason stays short whatever was given.
    FUZZ_CHECK(reason.size() <= 256);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto parsed = libport::parseModeText(text);
    if (parsed)
        checkAccepted(text, parsed.value());
    else
        checkRefused(parsed.error());
    return 0;
}
