// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Exposure.h"
#include "ExposureClock.h"
#include "LampKeeper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A stand-in for the window, the serial interface and its lamp guard that records every call in
// order and keeps the controls' state. The exposure's own clock keeps Tdown's time, on a virtual
// clock, so tests drive ticks without sleeping.
class RecordingWindow : public WindowControls,
                        public UserNotice,
                        public InterfaceLines,
                        public LampKeeper
{
public:
    RecordingWindow();

    // Which ports open ("COM2" -> result). A port not listed fails.
    std::map<std::string, std::int16_t> openResults{{"COM2", 1}};

    // Called while a message box is "open", before it is acknowledged.
    std::function<void(const std::string &)> whileMessageOpen;

    ExposureClock clock{*this, [this] { return std::chrono::microseconds(now); }};
    Exposure exposure{*this, *this, clock, *this};

    std::vector<std::string> calls;     // everything, in order
    std::vector<std::string> lineCalls; // OPENCOM, DTR, RTS, TXD only
    std::vector<std::string> messages;

    // The user moves a scroll bar (the toolkit then runs the selection operation, if the value
    // changed).
    void userMoves(ScrollBar bar, int value);
    // The user clicks a button, which takes the focus, and its operation runs.
    void userClicks(Button button);

    // Virtual time each call to the window or the lines takes, as the real ones take some.
    long long callCostUs = 0;

    // Lets virtual time pass; Tdown ticks at each deadline of its schedule while on.
    void advanceMs(long long ms);
    // The process could not run for `ms`: the ticks that fell due meanwhile come one after
    // another at its end, after `first` (what else runs first then) if given.
    void stallMs(long long ms, const std::function<void()> &first = {});
    long long nowMs() const { return now / 1000; }
    // Total time DTR was 1, from every DTR call's virtual time stamp.
    long long dtrHighMs() const { return dtrHighUs() / 1000; }
    long long dtrHighUs() const;
    int ticks = 0;

    bool timerOn = false;
    int tdownTicksLeft = 0; // as the last switch of Tdown told it
    LedState led = LedState::Idle;
    bool red() const { return led != LedState::Idle; }
    std::map<Label, std::string> texts;
    std::map<ScrollBar, int> values;
    std::set<ScrollBar> disabledBars;
    std::set<Button> disabledButtons;
    std::string focus = "MinScrol"; // where the window puts it at first show
    bool closed = false;

    bool enabled(Button b) const { return !disabledButtons.count(b); }
    bool enabled(ScrollBar b) const { return !disabledBars.count(b); }

    // WindowControls
    std::string text(Label label) const override;
    void setText(Label label, const std::string &text) override;
    int value(ScrollBar bar) const override;
    void setValue(ScrollBar bar, int value) override;
    void setControlEnabled(ScrollBar bar, bool enabled) override;
    void giveFocus(ScrollBar bar) override;
    void setControlEnabled(Button button, bool enabled) override;
    void setLed(LedState state) override;
    void switchTdown(TdownSwitch how, int ticksLeft) override;
    void closeWindow() override;

    // UserNotice
    void showMessage(const std::string &text) override;
    void beep() override;

    // InterfaceLines
    std::int16_t OPENCOM(const char *mode) override;
    bool DTR(int state) override;
    void RTS(int state) override;
    void TXD(int state) override;

    // LampKeeper: the lamp's instants from the DTR calls, on the virtual clock. The machine
    // sleeps only when a test says so (MachineSleep::slept).
    void lampOffBy(Clock::Time end) override { lampEnd = end; }
    void noEnd() override { lampEnd.reset(); }
    Clock::Time lampSwitchedAt() override { return std::chrono::microseconds(lampSwitchedUs); }
    bool lampLit() override { return lamp == 1; }
    // A raise reaches the line only while this is true (an adapter pulled out, when false).
    bool dtrReaches = true;
    void onSleep(std::function<void()>) override { }
    std::optional<Clock::Time> takeSleep() override { return std::nullopt; }
    std::optional<Clock::Time> lampEnd; // as the guard was last told

private:
    void note(std::string call);
    void line(const std::string &call);
    long long now = 0; // µs
    // The lamp as the lines last left it, and since when: the clock counts a pause and a resume
    // from there, as the program's takes the instant from the lamp guard.
    int lamp = 0;
    long long lampSwitchedUs = 0;
    std::vector<std::pair<long long, int>> dtrHistory;
};
