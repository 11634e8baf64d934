// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModeText.h"

#include "Text.h"

#include <array>
#include <utility>
#include <vector>

namespace libport {

namespace {

// Every rate the kernel's termios interface has a constant for; whether a given UART can do
// it is found out when the setting is read back.
constexpr std::array<std::pair<unsigned, speed_t>, 30> Rates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

// A decimal number of at most maxDigits digits, no sign, no leading zero.
std::optional<unsigned> parseNumber(std::string_view text, std::size_t maxDigits)
{
    // Refuses empty text, more than maxDigits characters, and a leading zero unless the text is
    // "0" itself: "0" gives 0, "07" gives nothing. The digit limit also keeps the value inside
    // unsigned; seven digits reach at most 9999999.
    if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        // Any other character, a sign or blank included, fails the whole number rather than ending
        // it.
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// Splits at every comma and keeps empty fields: "a,,b" gives three fields, a trailing comma adds
// an empty last one, and text with no comma is one field. Stray commas therefore show up in the
// caller's field count.
std::vector<std::string_view> splitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

} // namespace

std::optional<int> parseComName(std::string_view text)
{
    if (!text.starts_with("COM"))
        return std::nullopt;
    // Three digits after "COM" are enough for the highest number; "COM0" parses but fails the
    // range check, and "COM1000" fails on length.
    const auto number = parseNumber(text.substr(3), 3);
    if (!number || *number < 1 || *number > MaxComNumber)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::string comName(int com)
{
    // Does no range check; the number is expected to be one parseComName accepted, such as
    // Mode::com.
    return "COM" + std::to_string(com);
}

std::optional<unsigned> baudOfSpeed(speed_t speed)
{
    // A linear search of the same table parseModeText uses. A constant not in it, B0 among them,
    // gives nothing.
    for (const auto &[baud, constant] : Rates) {
        if (constant == speed)
            return baud;
    }
    return std::nullopt;
}

Outcome<Mode> parseModeText(std::string_view text)
{
    using Result = Outcome<Mode>;
    if (text.empty())
        return Result::failure("it is empty");
    // Checked before splitting, so no more than MaxModeTextLength bytes are ever split and parsed.
    if (text.size() > MaxModeTextLength)
        return Result::failure("it is longer than " + std::to_string(MaxModeTextLength) + " bytes");

    const auto fields = splitFields(text);
    if (fields.size() != 5)
        return Result::failure("expected 5 fields COMn,baud,parity,databits,stopbits, found "
                               + std::to_string(fields.size()));

    Mode mode;
    const auto com = parseComName(fields[0]);
    if (!com)
        return Result::failure("port name " + quoted(fields[0]) + " is not COM1 to COM"
                               + std::to_string(MaxComNumber));
    mode.com = *com;

    // Seven digits cover the highest rate, 4000000; an eight-digit rate is refused as not a number
    // before the table is searched.
    const auto baud = parseNumber(fields[1], 7);
    if (!baud)
        return Result::failure("baud rate " + quoted(fields[1]) + " is not a number");
    bool known = false;
    // Rates in the table are distinct, so at most one entry matches and sets both the rate and its
    // termios constant.
    for (const auto &[rate, constant] : Rates) {
        if (rate == *baud) {
            mode.baud = rate;
            mode.speed = constant;
            known = true;
        }
    }
    if (!known)
        return Result::failure("baud rate " + std::to_string(*baud)
                               + " is not one a serial port can be set to");

    // Only the single upper-case letters pass, so "n" or "NN" fail and fields[2][0] is the whole
    // field.
    if (fields[2] != "N" && fields[2] != "E" && fields[2] != "O")
        return Result::failure("parity " + quoted(fields[2]) + " is not N, E or O");
    mode.parity = fields[2][0];

    // One digit only, so "08" and "10" fail on length, and anything outside 5 to 8 fails on range.
    const auto dataBits = parseNumber(fields[3], 1);
    if (!dataBits || *dataBits < 5 || *dataBits > 8)
        return Result::failure("data bits " + quoted(fields[3]) + " are not 5, 6, 7 or 8");
    mode.dataBits = static_cast<int>(*dataBits);

    if (fields[4] != "1" && fields[4] != "2")
        return Result::failure("stop bits " + quoted(fields[4]) + " are not 1 or 2");
    // The field is exactly "1" or "2" here, so subtracting '0' gives 1 or 2.
    mode.stopBits = fields[4][0] - '0';

    return mode;
}

std::string frameText(const Mode &mode)
{
    // Data bits 8, parity 'N' and stop bits 1 give "8N1".
    return std::to_string(mode.dataBits) + mode.parity + std::to_string(mode.stopBits);
}

std::string modeText(const Mode &mode)
{
    // COM 2, 9600, 'E', 7, 1 give "COM2,9600,E,7,1", which parseModeText turns back into the same
    // fields.
    return comName(mode.com) + ',' + std::to_string(mode.baud) + ',' + mode.parity + ','
        + std::to_string(mode.dataBits) + ',' + std::to_string(mode.stopBits);
}

} // namespace libport
