// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace libport {

// Text taken from outside (mode texts, paths, environment values) made safe for one line of a
// message: control bytes, quotes and backslashes are escaped, as \xNN; well-formed UTF-8 stays
// as it is, but for code points that show nothing or change how text is shown (C1 controls,
// zero-width and bidi controls, the byte order mark, ...), which are written as \u{NNNN}.
std::string printable(std::string_view text);

// printable() in double quotes, cut after maxLength bytes with "..." added.
std::string quoted(std::string_view text, std::size_t maxLength = 48);

} // namespace libport
