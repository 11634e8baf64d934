// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The window's controls as the exposure logic sees them: only the properties it reads or sets,
// addressed by control name. The real window implements this with Qt widgets; tests use a fake.

enum class Label { Lmin, Lsec, Lcount };
enum class ScrollBar { MinScrol, SecScrol };
enum class Button { BtnStart, BtnStop, BtnCancel, BtnQuit };

// What the indicator tells: green when idle, red while exposing or paused.
enum class LedState { Idle, Exposing, Paused };

// How the exposure switches its countdown, Tdown.
enum class TdownSwitch {
    FreshStart, // first tick one full interval from now, then every interval
    Pause,      // off, keeping what was left of the running interval
    Resume,     // first tick once that rest has passed, then every interval
    Off,        // off, and nothing kept
};

class WindowControls
{
public:
    virtual ~WindowControls() = default;

    virtual std::string text(Label label) const = 0;
    virtual void setText(Label label, const std::string &text) = 0;

    // Only sets the value: the exposure runs the selection itself when it changes a value, and
    // the window runs it for a user's change.
    virtual int value(ScrollBar bar) const = 0;
    virtual void setValue(ScrollBar bar, int value) = 0;
    virtual void setControlEnabled(ScrollBar bar, bool enabled) = 0;
    virtual void giveFocus(ScrollBar bar) = 0;

    virtual void setControlEnabled(Button button, bool enabled) = 0;
    virtual void setLed(LedState state) = 0;

    // Tdown has been switched on the exposure's clock (ExposureClock), which keeps its time:
    // the window shows it and tells it. ticksLeft: the ticks still to come (Counter).
    virtual void switchTdown(TdownSwitch how, int ticksLeft) = 0;

    // Closes the only window, which ends the program.
    virtual void closeWindow() = 0;
};
