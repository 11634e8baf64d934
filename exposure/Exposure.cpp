#include "Exposure.h"

#include "TimeTexts.h"

#include <cstdlib>
#include <string>

namespace {

double numberIn(const std::string &text)
{
    return std::strtod(text.c_str(), nullptr);
}

} // namespace

Exposure::Exposure(WindowControls &controls, InterfaceLines &lines, UserNotice &notice)
    : controls(controls), lines(lines), notice(notice)
{
}

bool Exposure::startUp()
{
    // COM2 first: it is used whenever both exist.
    std::int16_t opened = lines.OPENCOM("COM2,1200,N,8,1");
    if (opened == 0)
        opened = lines.OPENCOM("COM1,1200,N,8,1");
    if (opened == 0) {
        notice.showMessage(NoInterfaceMessage);
        controls.closeWindow();
        return false;
    }

    lines.TXD(0);
    lines.RTS(0);
    lines.DTR(0);
    controls.setLed(LedColour::Green);
    controls.setText(Label::Lmin, "00");
    controls.setText(Label::Lsec, "00");
    controls.setValue(ScrollBar::MinScrol, 0);
    controls.setValue(ScrollBar::SecScrol, 0);
    controls.setText(Label::Lcount, "00:00");
    Counter = 0;
    controls.setEnabled(Button::BtnStop, false);
    controls.setEnabled(Button::BtnCancel, false);
    Tsec = 0;
    Tmin = 0;
    Allready = 0;
    OkFin = 0;
    return true;
}

void Exposure::quit()
{
    lines.DTR(0);
    lines.RTS(0);
    controls.closeWindow();
}

void Exposure::minutesSelection()
{
    Allready = 0;
    const std::string t = fieldText(controls.value(ScrollBar::MinScrol));
    controls.setText(Label::Lmin, t);
    controls.setText(Label::Lcount, t + ":" + controls.text(Label::Lsec));
}

void Exposure::secondsSelection()
{
    Allready = 0;
    const std::string t = fieldText(controls.value(ScrollBar::SecScrol));
    controls.setText(Label::Lsec, t);
    controls.setText(Label::Lcount, controls.text(Label::Lmin) + ":" + t);
}

void Exposure::start()
{
    if (Allready) {
        // Resume: the line comes back on at the next tick, one interval from now.
        controls.setLed(LedColour::Red);
        controls.setEnabled(Button::BtnQuit, false);
        controls.setEnabled(Button::BtnStart, false);
        controls.setEnabled(Button::BtnStop, true);
        controls.setTimerOn(true);
        controls.setEnabled(ScrollBar::MinScrol, false);
        controls.setEnabled(ScrollBar::SecScrol, false);
        return;
    }

    Tmin = 0;
    Tsec = 0;
    if (numberIn(controls.text(Label::Lmin) + controls.text(Label::Lsec)) == 0) {
        notice.showMessage(ZeroDurationMessage);
        Allready = 0;
        return;
    }
    controls.setLed(LedColour::Red);
    Tmin = float(numberIn(controls.text(Label::Lmin)));
    Tsec = float(numberIn(controls.text(Label::Lsec)));
    OkFin = 0;
    Allready = 1;
    Counter = Tmin * 60 + Tsec;
    controls.setEnabled(Button::BtnQuit, false);
    controls.setEnabled(Button::BtnStart, false);
    controls.setEnabled(Button::BtnStop, true);
    controls.setEnabled(Button::BtnCancel, true);
    controls.setTimerOn(true);
    controls.setEnabled(ScrollBar::MinScrol, false);
    controls.setEnabled(ScrollBar::SecScrol, false);
    lines.DTR(1);
}

void Exposure::stop()
{
    lines.DTR(0);
    controls.setTimerOn(false);
    controls.setEnabled(Button::BtnQuit, true);
    controls.setEnabled(Button::BtnCancel, true);
    controls.setEnabled(Button::BtnStart, true);
    controls.setEnabled(ScrollBar::MinScrol, true);
    controls.setEnabled(ScrollBar::SecScrol, true);
}

void Exposure::cancel()
{
    reset();
}

void Exposure::EndInsole()
{
    reset();
}

void Exposure::tick()
{
    if (OkFin) {
        lines.DTR(0);
        return;
    }
    if (Counter > 0) {
        lines.DTR(1); // driven high again at every counting tick
        controls.setLed(LedColour::Red);
        Counter = Counter - 1;
        controls.setText(Label::Lcount, HdecToHh(Counter));
        if (Counter > 0)
            return;

        controls.setTimerOn(false);
        OkFin = 1;
        controls.setLed(LedColour::Green);
        lines.DTR(0);
        notice.beep();
        notice.showMessage(EndMessage);
        EndInsole();
        return;
    }
    // No time left: only a tick still pending after a Cancel while running gets here.
    controls.setTimerOn(false);
    OkFin = 1;
    controls.setLed(LedColour::Green);
}

void Exposure::reset()
{
    lines.DTR(0);
    controls.setLed(LedColour::Green);
    controls.setText(Label::Lmin, "00");
    controls.setText(Label::Lsec, "00");
    controls.setValue(ScrollBar::MinScrol, 0);
    controls.setValue(ScrollBar::SecScrol, 0);
    controls.setText(Label::Lcount, "00:00");
    Counter = 0;
    controls.setEnabled(Button::BtnStop, false);
    controls.setEnabled(Button::BtnStart, true);
    controls.setEnabled(Button::BtnCancel, false);
    controls.setEnabled(Button::BtnQuit, true);
    controls.setEnabled(ScrollBar::MinScrol, true);
    controls.setEnabled(ScrollBar::SecScrol, true);
    Tsec = 0;
    Tmin = 0;
    Allready = 0;
    OkFin = 0;
    // Only now: a disabled control cannot take the focus.
    controls.setFocus(ScrollBar::MinScrol);
}
