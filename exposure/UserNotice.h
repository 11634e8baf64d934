// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// What the exposure logic tells the user: a modal message that returns once acknowledged, and
// the system beep.
class UserNotice
{
public:
    virtual ~UserNotice() = default;
    virtual void showMessage(const std::string &text) = 0;
    virtual void beep() = 0;
};
