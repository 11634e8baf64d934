// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The two-digit text of a selector field: 7 gives "07", 10 gives "10".
std::string fieldText(int n);

// Seconds as minutes:seconds, "02:29" for 149. The minutes are never cut: 6000 gives "100:00".
std::string HdecToHh(const float &Kconv);
