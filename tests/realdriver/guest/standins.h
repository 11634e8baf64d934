// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins for the window and the user's notices, for guest drivers that run the real
// exposure core: the window keeps what the core shows, and its Tdown is the exposure's own clock,
// whose deadline it keeps for the driver to sleep to.
#pragma once

#include "Exposure.h"
#include "ExposureClock.h"
#include "LampKeeper.h"

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

// For the drivers that run without the lamp guard: no end kept on a thread of its own, and a
// pause or a resume counted from the moment Tdown is told of it, which is what their analysis
// of the wire expects. The machine does not sleep under them.
class Unguarded : public LampKeeper
{
public:
    void lampOffBy(Clock::Time) override { }
    void noEnd() override { }
    Clock::Time lampSwitchedAt() override { return Clock::now(); }
    bool lampLit() override { return true; }
    void onSleep(std::function<void()>) override { }
    std::optional<Clock::Time> takeSleep() override { return std::nullopt; }
};

class Window : public WindowControls
{
public:
    Window() : Window(unguarded) { }
    // The lamp's end told to `guard`, as the program does.
    explicit Window(LampKeeper &guard) : clock(guard) { }

    Exposure *exposure = nullptr;
    bool timerOn = false;
    bool closed = false;
    timespec deadline{};
    std::map<Label, std::string> texts{{Label::Lmin, ""}, {Label::Lsec, ""}, {Label::Lcount, ""}};
    std::map<ScrollBar, int> values{{ScrollBar::MinScrol, 0}, {ScrollBar::SecScrol, 0}};

    std::string text(Label label) const override { return texts.at(label); }
    void setText(Label label, const std::string &text) override { texts[label] = text; }
    int value(ScrollBar bar) const override { return values.at(bar); }
    void setValue(ScrollBar bar, int value) override { values[bar] = value; }
    void setControlEnabled(ScrollBar, bool) override { }
    void giveFocus(ScrollBar) override { }
    void setControlEnabled(Button, bool) override { }
    void setLed(LedState) override { }
    void switchTdown(TdownSwitch, int) override
    {
        timerOn = clock.isOn();
        showDeadline();
    }
    void closeWindow() override { closed = true; }

    // The user moves a scroll bar: a change runs its selection, as the window's does.
    void userMoves(ScrollBar bar, int value)
    {
        const bool changed = values[bar] != value;
        values[bar] = value;
        if (changed)
            exposure->runSelection(bar);
    }

    // The tick at the deadline, slept to, is taken: the next is one interval after that
    // deadline, not after the tick ran. False when none fell due (the deadline moved later
    // meanwhile, as a fresh start's does to its raise): the deadline is then the new one.
    bool advance()
    {
        const bool due = clock.takeTick();
        showDeadline();
        return due;
    }

private:
    void showDeadline() { deadline = Clock::timespecOf(clock.next()); }
    Unguarded unguarded; // before the clock, which holds it

public:
    ExposureClock clock;
};

class Notice : public UserNotice
{
public:
    std::vector<std::string> messages;
    int beeps = 0;
    void showMessage(const std::string &text) override { messages.push_back(text); }
    void beep() override { ++beeps; }
};
