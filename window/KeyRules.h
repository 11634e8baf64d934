// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Qt>

// Which keys the window's controls leave alone, so that no key works the lamp or changes the
// time by accident:
// - keypad Enter presses no button: it is the screen readers' Where Am I key, and a screen
//   reader that answers late gets it handed back to the focused button by Qt's bridge;
// - a held key presses once: its repeats would press the control the first press moved the
//   focus to (Start, then Stop); a held Tab still moves on;
// - an arrow, Home, End, PageUp or PageDown held with Ctrl, Alt or Super/Meta is the desktop's
//   or a screen reader's, never a move of a selector;
// - so are the keypad's (Num Lock off): a screen reader's review keys (keypad 8 reads the
//   current line), which Qt's bridge hands on to the focused selector when it answers late.
class KeyRules
{
public:
    enum class Control { Button, Selector };

    static bool refuses(Control control, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
};
