// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A property that does not hold is a finding like a crash: say which, then abort, so that
// libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__,        \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

// A reason ends up in one line of standard error: no control bytes, no line break.
inline bool fitsOneLine(const std::string &reason)
{
    for (const char c : reason) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return !reason.empty();
}

} // namespace fuzz
