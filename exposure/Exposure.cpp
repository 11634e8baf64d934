// SPDX-License-Identifier: GPL-3.0-or-later
#include "Exposure.h"

#include "TimeTexts.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

double numberIn(const std::string &text)
{
    return std::strtod(text.c_str(), nullptr);
}

// Whether the lamp's line call comes before Tdown's switch, as the exposure's clock counts each
// instant from the one before it:
//   fresh start  Tdown first: its end is given, counted from now, before the raise, which the
//                lamp guard would otherwise judge by the last exposure's end;
//   resume       the lamp first: the rest of the interrupted second counts from the raise;
//   pause        the lamp first: the pause counts from the lowering;
//   off          Tdown first: the end is kept for the lowering that follows.
constexpr bool lampFirst(TdownSwitch how)
{
    return how == TdownSwitch::Resume || how == TdownSwitch::Pause;
}

} // namespace

Exposure::Exposure(WindowControls &controls, InterfaceLines &lines, ExposureClock &clock,
                   UserNotice &notice)
    : controls(controls), lines(lines), clock(clock), notice(notice)
{
}

ExposureState Exposure::state() const
{
    if (exposing)
        return ExposureState::Running;
    if (Counter > 0)
        return ExposureState::Paused;
    // A tick left due by a cancel while running ends nothing: the selection is not taken then.
    if (OkFin && Allready)
        return ExposureState::Ending;
    return ExposureState::Idle;
}

void Exposure::setStateListener(ExposureStateListener *newListener)
{
    listener = newListener;
}

void Exposure::tellState(ExposureState &was)
{
    const ExposureState now = state();
    if (now == was)
        return;
    const ExposureChange change{was, now, int(Counter)};
    was = now;
    if (listener)
        listener->stateChanged(change);
}

bool Exposure::startUp()
{
    ExposureState was = state();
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
    showIdle(was);
    // The window is built with the rest of the idle state; start-up moves no focus.
    controls.setControlEnabled(Button::BtnStop, false);
    controls.setControlEnabled(Button::BtnCancel, false);
    clearFields();
    return true;
}

void Exposure::quit()
{
    switchLamp(false);
    lines.RTS(0);
    controls.closeWindow();
}

void Exposure::runSelection(ScrollBar bar)
{
    if (bar == ScrollBar::MinScrol)
        minutesSelection();
    else
        secondsSelection();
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
    ExposureState was = state();
    if (Allready) {
        // Resume: the lamp comes back at once, and the rest of the interrupted second is
        // counted first, so the board gets exactly the selected light whatever the pauses.
        controls.setLed(LedState::Exposing);
        run(TdownSwitch::Resume, was);
        return;
    }

    Tmin = 0;
    Tsec = 0;
    if (numberIn(controls.text(Label::Lmin) + controls.text(Label::Lsec)) == 0) {
        notice.showMessage(ZeroDurationMessage);
        Allready = 0;
        return;
    }
    controls.setLed(LedState::Exposing);
    Tmin = float(numberIn(controls.text(Label::Lmin)));
    Tsec = float(numberIn(controls.text(Label::Lsec)));
    OkFin = 0;
    Allready = 1;
    Counter = Tmin * 60 + Tsec;
    run(TdownSwitch::FreshStart, was);
}

void Exposure::stop()
{
    if (pause() == Paused::RanOut)
        endAfterPause();
}

Exposure::Paused Exposure::pause()
{
    ExposureState was = state();
    const bool wasExposing = exposing;
    exposing = false;
    static_assert(lampFirst(TdownSwitch::Pause));
    switchLamp(false);
    clock.switchTdown(TdownSwitch::Pause, int(Counter));
    // Ticks that fell due before the lamp went off count, as the lamp guard counts their light:
    // the time left shown is then the time a resume gives.
    if (const int overdue = clock.takeOverdue(); overdue > 0 && Counter > 0) {
        Counter = std::max(0.0F, Counter - float(overdue));
        controls.setText(Label::Lcount, HdecToHh(Counter));
        if (Counter <= 0) {
            // The time ran out before the pause: the lamp is off, and the exposure has ended.
            clock.switchTdown(TdownSwitch::Off, 0);
            controls.switchTdown(TdownSwitch::Off, 0);
            OkFin = 1;
            tellState(was);
            controls.setLed(LedState::Idle);
            return Paused::RanOut;
        }
    }
    tellState(was);
    controls.switchTdown(TdownSwitch::Pause, int(Counter));
    controls.setLed(LedState::Paused);
    controls.setControlEnabled(Button::BtnQuit, true);
    controls.setControlEnabled(Button::BtnCancel, true);
    controls.setControlEnabled(Button::BtnStart, true);
    enableSelectors(true);
    return wasExposing ? Paused::Paused : Paused::Nothing;
}

void Exposure::endAfterPause()
{
    notice.beep();
    notice.showMessage(EndMessage);
    EndInsole();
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
        switchLamp(false);
        return;
    }
    if (exposing && clock.awaitingLamp()) {
        // The start's raise did not reach the line: it is tried again, and nothing counted.
        ExposureState was = state();
        lampOn(was);
        return;
    }
    if (Counter > 0 && !exposing) {
        // A tick of a Tdown paused in the same turn, before the tick could run (the machine's
        // sleep, taken as the tick fell due): the lamp stays off until Start.
        return;
    }
    if (Counter > 0) {
        switchLamp(true); // driven high again at every counting tick
        controls.setLed(LedState::Exposing);
        Counter = Counter - 1;
        controls.setText(Label::Lcount, HdecToHh(Counter));
        if (Counter > 0)
            return;

        static_assert(!lampFirst(TdownSwitch::Off));
        ExposureState was = state();
        switchTdown(TdownSwitch::Off);
        OkFin = 1;
        exposing = false;
        controls.setLed(LedState::Idle);
        switchLamp(false);
        tellState(was);
        notice.beep();
        notice.showMessage(EndMessage);
        EndInsole();
        return;
    }
    // No time left: only a tick still pending after a Cancel while running gets here.
    switchTdown(TdownSwitch::Off);
    OkFin = 1;
    controls.setLed(LedState::Idle);
}

void Exposure::reset()
{
    ExposureState was = state();
    exposing = false;
    showIdle(was);
    controls.setControlEnabled(Button::BtnStop, false);
    controls.setControlEnabled(Button::BtnStart, true);
    controls.setControlEnabled(Button::BtnCancel, false);
    controls.setControlEnabled(Button::BtnQuit, true);
    enableSelectors(true);
    clearFields();
    // The end's reset is idle only once its fields are cleared; a cancel's was told with the
    // lamp's lowering.
    tellState(was);
    // Only now: a disabled control cannot take the focus.
    controls.giveFocus(ScrollBar::MinScrol);
}

void Exposure::setScrollValue(ScrollBar bar, int value)
{
    const bool changed = controls.value(bar) != value;
    controls.setValue(bar, value);
    if (changed)
        runSelection(bar);
}

void Exposure::showIdle(ExposureState &was)
{
    switchLamp(false);
    Counter = 0;
    // A cancel is told before the window shows it.
    tellState(was);
    controls.setLed(LedState::Idle);
    controls.setText(Label::Lmin, "00");
    controls.setText(Label::Lsec, "00");
    setScrollValue(ScrollBar::MinScrol, 0);
    setScrollValue(ScrollBar::SecScrol, 0);
    controls.setText(Label::Lcount, "00:00");
}

void Exposure::clearFields()
{
    Tsec = 0;
    Tmin = 0;
    Allready = 0;
    OkFin = 0;
}

void Exposure::enableSelectors(bool enabled)
{
    controls.setControlEnabled(ScrollBar::MinScrol, enabled);
    controls.setControlEnabled(ScrollBar::SecScrol, enabled);
}

void Exposure::run(TdownSwitch how, ExposureState &was)
{
    const bool lampBefore = lampFirst(how);
    if (lampBefore)
        lampOn(was);
    controls.setControlEnabled(Button::BtnQuit, false);
    controls.setControlEnabled(Button::BtnStart, false);
    controls.setControlEnabled(Button::BtnStop, true);
    if (how == TdownSwitch::FreshStart)
        controls.setControlEnabled(Button::BtnCancel, true); // a resume finds it enabled
    switchTdown(how);
    enableSelectors(false);
    if (!lampBefore)
        lampOn(was);
}

void Exposure::switchTdown(TdownSwitch how)
{
    clock.switchTdown(how, int(Counter));
    controls.switchTdown(how, int(Counter));
}

void Exposure::lampOn(ExposureState &was)
{
    exposing = true;
    // Before the raise: the sleep lock is asked for before the lamp is on.
    tellState(was);
    switchLamp(true);
    clock.lampRaised();
}

bool Exposure::switchLamp(bool on)
{
    return lines.DTR(on ? 1 : 0);
}

void Exposure::programStopping()
{
    pausedWhileStopped = exposing;
    if (pausedWhileStopped)
        stop();
}

void Exposure::programContinued()
{
    if (pausedWhileStopped)
        start();
    pausedWhileStopped = false;
}

Exposure::Paused Exposure::pauseForSleep()
{
    // After a sleep the board may be out of the unit: Ctrl-Z's resume would light it.
    const bool pending = pausedWhileStopped;
    pausedWhileStopped = false;
    if (exposing)
        return pause();
    return pending ? Paused::Paused : Paused::Nothing;
}
