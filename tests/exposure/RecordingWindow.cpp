// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingWindow.h"

#include <algorithm>
#include <utility>

namespace {

// The enumerator's name as the call record spells it, or "?" for a value outside the three listed.
const char *name(Label l)
{
    switch (l) {
    case Label::Lmin: return "Lmin";
    case Label::Lsec: return "Lsec";
    case Label::Lcount: return "Lcount";
    }
    return "?";
}

// Any bar other than MinScrol is named SecScrol.
const char *name(ScrollBar b)
{
    return b == ScrollBar::MinScrol ? "MinScrol" : "SecScrol";
}

const char *name(Button b)
{
    switch (b) {
    case Button::BtnStart: return "BtnStart";
    case Button::BtnStop: return "BtnStop";
    case Button::BtnCancel: return "BtnCancel";
    case Button::BtnQuit: return "BtnQuit";
    }
    return "?";
}

} // namespace

RecordingWindow::RecordingWindow()
{
    // The window as it is built, before start-up runs.
    texts = {{Label::Lmin, ""}, {Label::Lsec, ""}, {Label::Lcount, "00:00"}};
    values = {{ScrollBar::MinScrol, 0}, {ScrollBar::SecScrol, 0}};
}

void RecordingWindow::userMoves(ScrollBar bar, int value)
{
    // A disabled bar takes neither the move nor the focus.
    if (!enabled(bar))
        return;
    focus = name(bar);
    // The change is judged before setValue stores the value. Setting SecScrol from 5 to 5 records
    // "SecScrol = 5" but runs no selection.
    const bool changed = values[bar] != value;
    setValue(bar, value);
    if (changed)
        exposure.runSelection(bar);
}

void RecordingWindow::userClicks(Button button)
{
    if (!enabled(button))
        return; // a disabled button cannot be clicked
    // The focus moves before the operation runs, so an operation that gives focus elsewhere has
    // the last word.
    focus = name(button);
    switch (button) {
    case Button::BtnStart: exposure.start(); break;
    case Button::BtnStop: exposure.stop(); break;
    case Button::BtnCancel: exposure.cancel(); break;
    case Button::BtnQuit: exposure.quit(); break;
    }
}

namespace {

// Virtual time is kept as a count of microseconds; these two convert it to and from the clock's
// time.
Clock::Time at(long long us)
{
    return std::chrono::microseconds(us);
}

long long usOf(Clock::Time t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t).count();
}

} // namespace

void RecordingWindow::advanceMs(long long ms)
{
    const long long end = now + ms * 1000;
    // Each tick due by the end runs at its own deadline. `now` never goes back, because call costs
    // may already have carried it past that deadline. With deadlines at 1000 and 2000 ms and ms =
    // 2500, ticks run at 1000 and 2000, then `now` stops at 2500.
    while (clock.isDue(at(end))) {
        now = std::max(now, usOf(clock.next()));
        clock.takeTick();
        ++ticks;
        exposure.tick();
    }
    now = std::max(now, end);
}

void RecordingWindow::stallMs(long long ms, const std::function<void()> &first)
{
    // Unlike advanceMs, the whole stall passes first, so `first` and every late tick run at its
    // end.
    now += ms * 1000;
    if (first)
        first();
    // As the tick source does once the process runs again: every tick that fell due, one
    // after another, and none once Tdown is off.
    while (clock.takeTick()) {
        ++ticks;
        exposure.tick();
    }
}

long long RecordingWindow::dtrHighUs() const
{
    long long total = 0;
    long long since = -1;
    // An interval opens at a 1 and closes at the next 0. A repeated 1 keeps the first start, and a
    // 0 with nothing open is ignored. DTR 1 at 1000 µs, 1 at 3000 µs, 0 at 5000 µs gives 4000 µs.
    for (const auto &[at, state] : dtrHistory) {
        if (state == 1 && since < 0)
            since = at;
        if (state == 0 && since >= 0) {
            total += at - since;
            since = -1;
        }
    }
    // DTR still high counts up to the present virtual time.
    if (since >= 0)
        total += now - since;
    return total;
}

std::string RecordingWindow::text(Label label) const
{
    // at() throws for a missing label; the constructor fills all three.
    return texts.at(label);
}

void RecordingWindow::setText(Label label, const std::string &text)
{
    // Recorded first, so the call's cost passes before the text is stored.
    note(std::string(name(label)) + " " + text);
    texts[label] = text;
}

int RecordingWindow::value(ScrollBar bar) const
{
    return values.at(bar);
}

void RecordingWindow::setValue(ScrollBar bar, int value)
{
    note(std::string(name(bar)) + " = " + std::to_string(value));
    values[bar] = value;
}

void RecordingWindow::setControlEnabled(ScrollBar bar, bool enabled)
{
    note(std::string(name(bar)) + (enabled ? " enabled" : " disabled"));
    if (enabled)
        disabledBars.erase(bar);
    else
        disabledBars.insert(bar);
}

void RecordingWindow::giveFocus(ScrollBar bar)
{
    note(std::string("focus ") + name(bar));
    // The request is recorded even when the bar is disabled, but the focus moves only to an
    // enabled one.
    if (enabled(bar))
        focus = name(bar);
}

void RecordingWindow::setControlEnabled(Button button, bool enabled)
{
    note(std::string(name(button)) + (enabled ? " enabled" : " disabled"));
    if (enabled)
        disabledButtons.erase(button);
    else
        disabledButtons.insert(button);
}

void RecordingWindow::setLed(LedState state)
{
    switch (state) {
    case LedState::Idle: note("Led idle"); break;
    case LedState::Exposing: note("Led exposing"); break;
    case LedState::Paused: note("Led paused"); break;
    }
    led = state;
}

void RecordingWindow::switchTdown(TdownSwitch how, int ticksLeft)
{
    tdownTicksLeft = ticksLeft;
    switch (how) {
    case TdownSwitch::FreshStart: note("Tdown fresh start"); break;
    case TdownSwitch::Pause: note("Tdown pause"); break;
    case TdownSwitch::Resume: note("Tdown resume"); break;
    case TdownSwitch::Off: note("Tdown off"); break;
    }
    // Read from the clock after the switch, not inferred from `how`.
    timerOn = clock.isOn();
}

void RecordingWindow::closeWindow()
{
    note("close");
    closed = true;
}

void RecordingWindow::showMessage(const std::string &text)
{
    note("message " + text);
    messages.push_back(text);
    // Runs after the message is recorded, as if during the box's life, before it is acknowledged.
    if (whileMessageOpen)
        whileMessageOpen(text);
}

void RecordingWindow::beep()
{
    note("beep");
}

std::int16_t RecordingWindow::OPENCOM(const char *mode)
{
    const std::string text = mode;
    line("OPENCOM " + text);
    // Looked up by the part before the first comma: with the default table, "COM2,…" returns 1 and
    // any unlisted port returns 0.
    const auto found = openResults.find(text.substr(0, text.find(',')));
    return found == openResults.end() ? 0 : found->second;
}

bool RecordingWindow::DTR(int state)
{
    // Out, the adapter drives no line: a raise lights nothing, and the lamp is off.
    const bool reached = state == 0 || dtrReaches;
    // Only a call that reaches the line enters the history and moves the lamp. A repeated state
    // keeps the earlier switch instant.
    if (reached) {
        dtrHistory.emplace_back(now, state);
        if (state != lamp)
            lampSwitchedUs = now;
        lamp = state;
    }
    // Recorded after the time stamp, so this call's cost follows the instant it is dated at.
    line("DTR " + std::to_string(state));
    return reached;
}

void RecordingWindow::RTS(int state)
{
    line("RTS " + std::to_string(state));
}

void RecordingWindow::TXD(int state)
{
    line("TXD " + std::to_string(state));
}

void RecordingWindow::note(std::string call)
{
    calls.push_back(std::move(call));
    // Every recorded call, line calls included, moves virtual time on by callCostUs.
    now += callCostUs;
}

void RecordingWindow::line(const std::string &call)
{
    note(call);
    // Line calls appear in both records, in the same order.
    lineCalls.push_back(call);
}
