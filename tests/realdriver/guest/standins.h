// Stand-ins for the window and the user's notices, for guest drivers that run the real
// exposure core: the window keeps what the core shows and tells when its Tdown timer is on.
#pragma once

#include "Exposure.h"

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
    void setValue(ScrollBar bar, int value) override
    {
        if (values[bar] == value)
            return;
        values[bar] = value;
        if (bar == ScrollBar::MinScrol)
            exposure->minutesSelection();
        else
            exposure->secondsSelection();
    }
    void setEnabled(ScrollBar, bool) override { }
    void setFocus(ScrollBar) override { }
    void setEnabled(Button, bool) override { }
    void setLed(LedColour) override { }
    void setTimerOn(bool on) override
    {
        if (on && !timerOn) {
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            advance();
        }
        timerOn = on;
    }
    void closeWindow() override { closed = true; }

    // The next tick is one full interval after the previous deadline, not after the tick ran.
    void advance() { deadline.tv_sec += IntervalSeconds; }

    static constexpr time_t IntervalSeconds = 1; // Tdown's interval
};

class Notice : public UserNotice
{
public:
    std::vector<std::string> messages;
    int beeps = 0;
    void showMessage(const std::string &text) override { messages.push_back(text); }
    void beep() override { ++beeps; }
};
