#pragma once

#include <string>

// The window's controls as the exposure logic sees them: only the properties it reads or sets,
// addressed by control name. The real window implements this with Qt widgets; tests use a fake.

enum class Label { Lmin, Lsec, Lcount };
enum class ScrollBar { MinScrol, SecScrol };
enum class Button { BtnStart, BtnStop, BtnCancel, BtnQuit };
enum class LedColour { Green, Red };

class WindowControls
{
public:
    virtual ~WindowControls() = default;

    virtual std::string text(Label label) const = 0;
    virtual void setText(Label label, const std::string &text) = 0;

    // Setting a value that differs from the current one runs the matching selection operation,
    // as a user's change does.
    virtual int value(ScrollBar bar) const = 0;
    virtual void setValue(ScrollBar bar, int value) = 0;
    virtual void setEnabled(ScrollBar bar, bool enabled) = 0;
    virtual void setFocus(ScrollBar bar) = 0;

    virtual void setEnabled(Button button, bool enabled) = 0;
    virtual void setLed(LedColour colour) = 0;

    // Tdown: switching it on starts a full 1000 ms interval before the first tick.
    virtual void setTimerOn(bool on) = 0;

    // Closes the only window, which ends the program.
    virtual void closeWindow() = 0;
};
