// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Exposure.h"
#include "WindowControls.h"

#include <functional>
#include <string>

// The machine's own sleep during an exposure. Nothing may light the lamp at wake: the serial
// driver raises DTR again by itself, and the board may be out of the unit by then. So:
// - while the lamp is on, a lock asks the machine to wait before it sleeps (the lock follows the
//   indicator: held while it shows Exposing);
// - warned of a sleep, the exposure is paused as Stop pauses it, and only then is the lock let go;
// - a sleep that came without a warning is found at wake (the lamp guard's clocks), and the
//   exposure is paused in the same way; the guard has already switched the lamp off;
// - after either, the exposure waits for Start, and the user is told once, at wake.
class MachineSleep
{
public:
    // The machine's sleep lock: asked for, and let go. Both may be called again at any time.
    class Lock
    {
    public:
        virtual ~Lock() = default;
        virtual void take() = 0;
        virtual void release() = 0;
    };

    // `tell` gets the one line for standard error.
    MachineSleep(Exposure &exposure, std::function<void(const std::string &)> tell);

    // No lock at all until given one (no system bus: the warning never comes).
    void setLock(Lock *lock);

    // The indicator's new state: the lock is held while it shows Exposing.
    void lampShown(LedState state);
    // The machine is about to sleep (the warning), then has woken (its end).
    void sleeping();
    void woken();
    // The machine has slept, found at wake with or without a warning before.
    void slept();

    // The line told at wake, with the time left.
    static std::string pausedLine(float secondsLeft);

private:
    void pause();
    void tellOnce();

    Exposure &exposure;
    std::function<void(const std::string &)> tell;
    Lock *lock = nullptr;
    bool held = false;   // the lock has been asked for and not let go since
    bool untold = false; // paused by a sleep, and the user not told yet
};
