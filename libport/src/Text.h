#pragma once

#include <string>
#include <string_view>

namespace port {

// Text taken from outside (mode texts, paths, environment values) made safe for one line of a
// message: control bytes, quotes and backslashes are escaped.
std::string printable(std::string_view text);

// printable() in double quotes, cut after maxLength bytes with "..." added.
std::string quoted(std::string_view text, std::size_t maxLength = 48);

} // namespace port
