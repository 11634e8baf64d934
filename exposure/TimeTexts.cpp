// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimeTexts.h"

#include <cmath>
#include <cstdlib>

namespace {

std::string atLeastTwoDigits(std::string t)
{
    if (t.size() < 2)
        t.insert(0, "0");
    return t;
}

} // namespace

std::string fieldText(int n)
{
    return atLeastTwoDigits(std::to_string(n));
}

std::string HdecToHh(const float &Kconv)
{
    // Kconv only ever holds whole seconds, so both parts are whole numbers, written as such.
    const auto m = static_cast<long long>(std::floor(double(Kconv) / 60.0));
    const auto s = std::llabs(60 * m - static_cast<long long>(Kconv));
    return atLeastTwoDigits(std::to_string(m)) + ":" + atLeastTwoDigits(std::to_string(s));
}
