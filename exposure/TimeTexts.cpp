#include "TimeTexts.h"

#include <cmath>
#include <cstdio>

namespace {

// Ordinary decimal writing: no exponent, no separators, no decimal point for whole numbers.
std::string decimalText(double x)
{
    x += 0.0; // no "-0"
    char buffer[64];
    if (x == std::floor(x) && std::fabs(x) < 1e15)
        std::snprintf(buffer, sizeof buffer, "%.0f", x);
    else
        std::snprintf(buffer, sizeof buffer, "%.7g", x);
    return buffer;
}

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
    const double m = std::floor(double(Kconv) / 60.0);
    const double s = std::fabs(60.0 * m - double(Kconv));
    return atLeastTwoDigits(decimalText(m)) + ":" + atLeastTwoDigits(decimalText(s));
}
