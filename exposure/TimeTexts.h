// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The two-digit text of a selector field: 7 gives "07", 10 gives "10".
std::string fieldText(int n);

// Seconds as minutes:seconds, "02:29" for 149. The minutes are never cut: 6000 gives "100:00".
std::string HdecToHh(const float &Kconv);

// Seconds in words, as a speech synthesiser reads them well where it would spell "00:56" out:
// 90 gives "1 minute 30 secondes", 120 "2 minutes", 0 "0 seconde".
std::string spokenTime(int seconds);

// The same, said as the time left: "1 minute 30 secondes restantes", "1 minute restante".
std::string timeLeftWords(int seconds);

// The seconds a minutes:seconds text stands for, as HdecToHh writes it: "02:29" gives 149.
int secondsIn(const std::string &minutesSeconds);
