// SPDX-License-Identifier: GPL-3.0-or-later
// The table of scenarios and the boots that play them.
#pragma once

#include "judging.h"

#include <functional>
#include <vector>

// The scenarios, in the order each boot runs them: its number (its marks' first byte), the boot
// that runs it, the guest commands that play it (none where an earlier row's commands play it
// too), its title and the judge of what reached the wire. Adding a scenario is a guest driver,
// its steps in marks.h, a row in scenarios.cpp and a judge in the host file of its kind,
// declared in judges.h.
struct Entry
{
    int number;
    const char *boot;
    std::vector<const char *> commands;
    const char *title;
    std::function<void(Scenario &)> judge;
};

// The boots, each with the wire its trace shows.
struct BootKind
{
    const char *name;
    Trace::Wire wire;
};

const std::vector<Entry> &scenarios();
const std::vector<BootKind> &bootKinds();
