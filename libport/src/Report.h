// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace libport {

// Writes "port: <text>" as one line to standard error, in a single write so that lines of
// several processes never interleave.
void report(std::string_view text);

// strerror() without its thread-safety trouble.
std::string errorText(int error);

} // namespace libport
