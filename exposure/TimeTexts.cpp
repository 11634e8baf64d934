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

// French counts nouns in the singular up to one.
std::string counted(int n, const char *noun)
{
    return std::to_string(n) + " " + noun + (n > 1 ? "s" : "");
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

std::string spokenTime(int seconds)
{
    const int m = seconds / 60;
    const int s = seconds % 60;
    if (m == 0)
        return counted(s, "seconde");
    if (s == 0)
        return counted(m, "minute");
    return counted(m, "minute") + " " + counted(s, "seconde");
}

std::string timeLeftWords(int seconds)
{
    // One unit agrees in the singular: "1 minute restante"; two, or more than one, in the plural.
    const bool one = seconds <= 1 || seconds == 60;
    return spokenTime(seconds) + (one ? " restante" : " restantes");
}

int secondsIn(const std::string &minutesSeconds)
{
    const std::size_t colon = minutesSeconds.find(':');
    if (colon == std::string::npos)
        return 0;
    return std::atoi(minutesSeconds.substr(0, colon).c_str()) * 60
        + std::atoi(minutesSeconds.substr(colon + 1).c_str());
}
