// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExposureClock.h"
#include "ExposureState.h"
#include "InterfaceLines.h"
#include "UserNotice.h"
#include "WindowControls.h"

#include <cstdint>

// Everything the program decides: start-up and quit, the selection of a duration, and the
// exposure sequence (start, pause, resume, cancel, countdown, end). It acts only through the
// window controls, the interface lines, the exposure's clock (Tdown) and the user notices, so a
// test can drive every path; its state, made by its fields alone, is told to one listener.
class Exposure
{
public:
    using Flag = std::int16_t;

    static constexpr const char *NoInterfaceMessage = "Pas d'interface disponible";
    static constexpr const char *ZeroDurationMessage
        = "La somme minutes/secondes doit être supérieure à 0";
    static constexpr const char *EndMessage = "Insolation terminée. Vous pouvez retirer le typon";

    Exposure(WindowControls &controls, InterfaceLines &lines, ExposureClock &clock,
             UserNotice &notice);

    // Opens COM2, else COM1, rests the lines and sets the idle state. False when no interface
    // opened: the user has been told and the window closed; the program must end in failure.
    bool startUp();
    void quit();

    void minutesSelection();
    void secondsSelection();
    void start();
    void stop();
    void cancel();
    void tick();
    void EndInsole();

    // The program is about to stop (Ctrl-Z) and then continues: nothing could switch the lamp
    // off while it is stopped, so a running exposure is paused as Stop pauses it, and resumed.
    void programStopping();
    void programContinued();

    // What a pause did: nothing (no exposure under way), a pause, or the end of an exposure
    // whose time had run out before the pause could come (its end not told yet).
    enum class Paused { Nothing, Paused, RanOut };

    // The machine goes to sleep, or has slept: a lamp that is on, or that Ctrl-Z's continue
    // would light again by itself, is paused as Stop pauses it, and stays paused until Start.
    Paused pauseForSleep();
    // The end of an exposure that ran out before its pause: the beep and the end message, then
    // the reset.
    void endAfterPause();

    // The state the fields make; told to the listener as it changes.
    ExposureState state() const;
    // None until given; given before startUp, and outlives the exposure's operations.
    void setStateListener(ExposureStateListener *listener);

    // The selection operation of a scroll bar, run when its value changes.
    void runSelection(ScrollBar bar);

    Flag Allready = 0; // the selection was taken by a fresh start: Start resumes
    Flag OkFin = 0;    // the countdown has reached its end
    float Counter = 0; // seconds left
    float Tmin = 0;
    float Tsec = 0;

private:
    void reset();
    // Tells the listener when the fields now make another state than `was`, which then becomes
    // the state now. An operation takes `was` as it begins: on the way between two states its
    // fields may make a third (a fresh start has its time before its lamp), which is never told.
    void tellState(ExposureState &was);
    // Stop's pause: the lamp off, Tdown paused, the controls as Paused.
    Paused pause();
    // Sets a scroll bar's value; a change runs its selection, as a user's change does.
    void setScrollValue(ScrollBar bar, int value);
    // The idle display shared by start-up and the reset: lamp off, everything at zero.
    void showIdle(ExposureState &was);
    void clearFields();
    void enableSelectors(bool enabled);
    // The running state shared by the fresh start and the resume, lamp on.
    void run(TdownSwitch how, ExposureState &was);
    void lampOn(ExposureState &was);
    // The lamp's line: the exposure switches the lamp only through here (the lamp guard, its
    // safety net, lowers DTR on its own). True when the call reached the line.
    bool switchLamp(bool on);
    // Tdown switched on the clock, then shown on the window.
    void switchTdown(TdownSwitch how);

    bool exposing = false;           // the lamp is on: running, fresh or resumed
    bool pausedWhileStopped = false; // by programStopping, for programContinued to resume

    WindowControls &controls;
    InterfaceLines &lines;
    ExposureClock &clock;
    UserNotice &notice;
    ExposureStateListener *listener = nullptr;
};
