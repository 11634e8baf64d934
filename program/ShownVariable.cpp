// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShownVariable.h"

#include <cstdlib>

std::string shownVariable(const char *name)
{
    const char *value = std::getenv(name);
    std::string shown = value ? value : "";
    for (char &c : shown) {
        // Bytes below 0x20 and DEL become '?'; bytes from 0x80 up pass, so multibyte characters
        // stay whole.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return shown;
}
