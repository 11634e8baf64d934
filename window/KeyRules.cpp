// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyRules.h"

namespace {

// The keys that move a selector's value; any other key is never refused for a selector.
bool movesASelector(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: return true;
    default: return false;
    }
}

bool pressesAButton(int key)
{
    // Keys that press a focused button; only their auto-repeats are refused, so the first press
    // still counts.
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Select;
}

} // namespace

bool KeyRules::refuses(Control control, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    switch (control) {
    case Control::Button: return key == Qt::Key_Enter || (autoRepeat && pressesAButton(key));
    case Control::Selector:
        // A move key is refused when any of Ctrl, Alt, Meta or Keypad is held; Shift alone does
        // not refuse it.
        return movesASelector(key)
            && (modifiers
                & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier));
    }
    return false;
}
