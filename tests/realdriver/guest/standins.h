// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins for the window and the user's notices, for guest drivers that run the real
// exposure core: the window keeps what the core shows and tells when its Tdown timer is on.
#pragma once

#include "Exposure.h"
#include "TickSchedule.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

class Window : public WindowControls
{
public:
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
    void switchTdown(TdownSwitch how, int) override
    {
        switch (how) {
        case TdownSwitch::FreshStart: schedule.freshStart(now()); break;
        case TdownSwitch::Pause: schedule.pause(now()); break;
        case TdownSwitch::Resume: schedule.resume(now()); break;
        case TdownSwitch::Off: schedule.off(); break;
        }
        timerOn = schedule.isOn();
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

    // The tick at the deadline is taken: the next is one interval after that deadline, not
    // after the tick ran.
    void advance()
    {
        schedule.taken();
        showDeadline();
    }

private:
    static TickSchedule::Time now()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
    void showDeadline()
    {
        const auto ns = schedule.next().count();
        deadline.tv_sec = time_t(ns / 1'000'000'000);
        deadline.tv_nsec = long(ns % 1'000'000'000);
    }
    TickSchedule schedule;
};

class Notice : public UserNotice
{
public:
    std::vector<std::string> messages;
    int beeps = 0;
    void showMessage(const std::string &text) override { messages.push_back(text); }
    void beep() override { ++beeps; }
};
