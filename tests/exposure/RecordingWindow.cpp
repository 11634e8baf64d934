#include "RecordingWindow.h"

namespace {

const char *name(Label l)
{
    switch (l) {
    case Label::Lmin: return "Lmin";
    case Label::Lsec: return "Lsec";
    case Label::Lcount: return "Lcount";
    }
    return "?";
}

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
    if (!enabled(bar))
        return;
    focus = name(bar);
    setValue(bar, value);
}

void RecordingWindow::userClicks(Button button)
{
    if (!enabled(button))
        return; // a disabled button cannot be clicked
    focus = name(button);
    switch (button) {
    case Button::BtnStart: exposure.start(); break;
    case Button::BtnStop: exposure.stop(); break;
    case Button::BtnCancel: exposure.cancel(); break;
    case Button::BtnQuit: exposure.quit(); break;
    }
}

void RecordingWindow::advanceMs(long long ms)
{
    const long long end = now + ms;
    while (timerOn) {
        const long long elapsed = now - timerStartedMs;
        const long long next = timerStartedMs + (elapsed / 1000 + 1) * 1000;
        if (next > end)
            break;
        now = next;
        ++ticks;
        exposure.tick();
    }
    now = end;
}

long long RecordingWindow::dtrHighMs() const
{
    long long total = 0;
    long long since = -1;
    for (const auto &[at, state] : dtrHistory) {
        if (state == 1 && since < 0)
            since = at;
        if (state == 0 && since >= 0) {
            total += at - since;
            since = -1;
        }
    }
    if (since >= 0)
        total += now - since;
    return total;
}

std::string RecordingWindow::text(Label label) const
{
    return texts.at(label);
}

void RecordingWindow::setText(Label label, const std::string &text)
{
    calls.push_back(std::string(name(label)) + " " + text);
    texts[label] = text;
}

int RecordingWindow::value(ScrollBar bar) const
{
    return values.at(bar);
}

void RecordingWindow::setValue(ScrollBar bar, int value)
{
    calls.push_back(std::string(name(bar)) + " = " + std::to_string(value));
    if (values[bar] == value)
        return;
    // As a scroll bar does: a change of value notifies, whoever made it.
    values[bar] = value;
    if (bar == ScrollBar::MinScrol)
        exposure.minutesSelection();
    else
        exposure.secondsSelection();
}

void RecordingWindow::setEnabled(ScrollBar bar, bool enabled)
{
    calls.push_back(std::string(name(bar)) + (enabled ? " enabled" : " disabled"));
    if (enabled)
        disabledBars.erase(bar);
    else
        disabledBars.insert(bar);
}

void RecordingWindow::setFocus(ScrollBar bar)
{
    calls.push_back(std::string("focus ") + name(bar));
    if (enabled(bar))
        focus = name(bar);
}

void RecordingWindow::setEnabled(Button button, bool enabled)
{
    calls.push_back(std::string(name(button)) + (enabled ? " enabled" : " disabled"));
    if (enabled)
        disabledButtons.erase(button);
    else
        disabledButtons.insert(button);
}

void RecordingWindow::setLed(LedColour colour)
{
    calls.emplace_back(colour == LedColour::Green ? "Led green" : "Led red");
    led = colour;
}

void RecordingWindow::setTimerOn(bool on)
{
    calls.emplace_back(on ? "Tdown on" : "Tdown off");
    timerOn = on;
    if (on)
        timerStartedMs = now;
}

void RecordingWindow::closeWindow()
{
    calls.emplace_back("close");
    closed = true;
}

void RecordingWindow::showMessage(const std::string &text)
{
    calls.push_back("message " + text);
    messages.push_back(text);
    if (whileMessageOpen)
        whileMessageOpen(text);
}

void RecordingWindow::beep()
{
    calls.emplace_back("beep");
}

std::int16_t RecordingWindow::OPENCOM(const char *mode)
{
    const std::string text = mode;
    line("OPENCOM " + text);
    const auto found = openResults.find(text.substr(0, text.find(',')));
    return found == openResults.end() ? 0 : found->second;
}

void RecordingWindow::DTR(int state)
{
    line("DTR " + std::to_string(state));
    dtrHistory.emplace_back(now, state);
}

void RecordingWindow::RTS(int state)
{
    line("RTS " + std::to_string(state));
}

void RecordingWindow::TXD(int state)
{
    line("TXD " + std::to_string(state));
}

void RecordingWindow::line(const std::string &call)
{
    calls.push_back(call);
    lineCalls.push_back(call);
}
