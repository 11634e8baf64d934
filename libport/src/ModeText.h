// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The mode text of OPENCOM, "COMn,baud,parity,databits,stopbits". Pure functions: text in,
// result or reason out, no input or output of their own, so they can be fuzzed alone.

#include "Outcome.h"

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

namespace libport {

inline constexpr int MaxComNumber = 256;
inline constexpr std::size_t MaxModeTextLength = 64;

struct Mode
{
    int com = 0; // n of COMn
    unsigned baud = 0;
    speed_t speed = B0; // the termios constant of baud
    char parity = 'N';  // 'N', 'E' or 'O'
    int dataBits = 8;
    int stopBits = 1;
};

// "COM1" to "COM256", upper case, no leading zero.
std::optional<int> parseComName(std::string_view text);
std::string comName(int com);

// The rate in bits per second of a termios speed constant, if it is one the library can set.
std::optional<unsigned> baudOfSpeed(speed_t speed);

// Strict: exactly five fields, no blanks, no signs or leading zeros, a rate the line can be set
// to. The reason of a failure names the field and shows what was found.
Outcome<Mode> parseModeText(std::string_view text);

// "8N1"
std::string frameText(const Mode &mode);
// The canonical mode text, the one parseModeText accepts for it.
std::string modeText(const Mode &mode);

} // namespace libport
