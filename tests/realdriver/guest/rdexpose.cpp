// Guest driver for a whole exposure: the real exposure core on the real serial-line library (the
// program's own bridge to it), with a stand-in window whose Tdown timer ticks from absolute
// CLOCK_MONOTONIC deadlines. Every line call is logged with its time, and so is each mark, so the
// analyser can set what the program asked for beside what the wire did.
#include "Exposure.h"
#include "PortLines.h"

extern "C" {
#include "guest.h"
}

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Scenario = 7;
constexpr int SelectedSeconds = 3;
constexpr time_t IntervalSeconds = 1; // Tdown's interval

struct LoggedCall
{
    std::int64_t ns;
    std::string call;
};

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
    void setEnabled(ScrollBar, bool) override {}
    void setFocus(ScrollBar) override {}
    void setEnabled(Button, bool) override {}
    void setLed(LedColour) override {}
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
};

class Notice : public UserNotice
{
public:
    std::vector<std::string> messages;
    int beeps = 0;
    void showMessage(const std::string &text) override { messages.push_back(text); }
    void beep() override { ++beeps; }
};

// The library through the program's bridge, each call logged with its time.
class LoggedLines : public InterfaceLines
{
public:
    std::vector<LoggedCall> calls;

    std::int16_t OPENCOM(const char *mode) override
    {
        std::int16_t opened = real.OPENCOM(mode);
        log(std::string("OPENCOM ") + mode + " " + std::to_string(opened));
        return opened;
    }
    void DTR(int state) override
    {
        real.DTR(state);
        log("DTR " + std::to_string(state));
    }
    void RTS(int state) override
    {
        real.RTS(state);
        log("RTS " + std::to_string(state));
    }
    void TXD(int state) override
    {
        real.TXD(state);
        log("TXD " + std::to_string(state));
    }

private:
    // Stamped when the call returns, as the mark after a step is.
    void log(const std::string &call) { calls.push_back({rd_now_ns(), call}); }
    PortLines real;
};

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    rd_say(Scenario, "begin", "-");
    Window window;
    Notice notice;
    LoggedLines lines;
    Exposure exposure(window, lines, notice);
    window.exposure = &exposure;

    rd_mark(RD_S7_BEGIN);
    bool up = exposure.startUp();
    rd_mark(RD_S7_STARTED_UP);
    rd_say(Scenario, "started_up", "%d", up ? 1 : 0);
    if (!up)
        return 1;

    window.setValue(ScrollBar::SecScrol, SelectedSeconds); // as the user's move does
    rd_say(Scenario, "selected", "%s", window.text(Label::Lcount).c_str());

    rd_mark(RD_S7_START);
    const std::int64_t startNs = rd_now_ns();
    exposure.start();
    int ticks = 0;
    while (window.timerOn) {
        int error;
        do
            error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &window.deadline, nullptr);
        while (error == EINTR);
        window.advance();
        exposure.tick();
        ++ticks;
    }
    rd_mark(RD_S7_ENDED);
    exposure.quit();
    rd_mark(RD_S7_QUIT);
    rd_mark(RD_S7_END);

    rd_say(Scenario, "ticks", "%d", ticks);
    rd_say(Scenario, "beeps", "%d", notice.beeps);
    for (const auto &m : notice.messages)
        rd_say(Scenario, "message", "%s", m.c_str());
    rd_say(Scenario, "closed", "%d", window.closed ? 1 : 0);
    // Times from the Start mark, in microseconds, as the trace gives them.
    for (const auto &c : lines.calls)
        rd_say(Scenario, "call", "%.1f %s", double(c.ns - startNs) / 1e3, c.call.c_str());
    return 0;
}
