// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "Exposure.h"
#include "ExposureState.h"

#include <functional>
#include <optional>
#include <string>

// The machine's own sleep during an exposure. Nothing may light the lamp at wake: the serial
// driver may raise DTR again by itself, and the board may be out of the unit by then. So:
// - while the lamp is on, a lock asks the machine to wait before it sleeps (the lock follows the
//   exposure's state: held while it is Running);
// - warned of a sleep, the exposure is paused as Stop pauses it, and only then is the lock let go;
// - a sleep that came without a warning is found at wake (the lamp guard's clocks), and the
//   exposure is paused in the same way; the guard has already switched the lamp off;
// - after either, the exposure waits for Start, and the user is told once, at wake. Without a
//   warning nothing could switch the lamp off before the machine slept: whether it stayed on
//   depends on the serial driver, which is told too.
class MachineSleep : public ExposureStateListener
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

    // The port's serial driver, and what it does with DTR when the machine sleeps.
    struct Driver
    {
        enum class AtSleep {
            Unknown,
            LowersDtr, // the kernel's serial core (the 8250): DTR low for the sleep, raised at wake
            KeepsDtr,  // a USB adapter's driver: DTR as it was, until the adapter loses power
        };
        std::string name;
        AtSleep atSleep = AtSleep::Unknown;
    };
    // Nothing when the port has no device (the simulated interface) or it is gone.
    using DriverLook = std::function<std::optional<Driver>()>;

    // What the user is told at wake: one line for standard error, and the words for screen
    // readers (empty when the paused state's own announcement says it all).
    struct Telling
    {
        std::string line;
        std::string spoken;
    };

    MachineSleep(Exposure &exposure, std::function<void(const Telling &)> tell);

    // No lock at all until given one (no system bus: the warning never comes).
    void setLock(Lock *lock);
    // How to learn the port's driver, looked at as the lamp goes on: by the time the machine
    // has woken, an adapter may have gone.
    void setDriverLook(DriverLook look);

    // The exposure's new state: the lock is held while it is Running.
    void stateChanged(const ExposureChange &change) override;
    // The machine is about to sleep (the warning), then has woken (its end).
    void sleeping();
    void woken();
    // The machine has slept this long, found at wake with or without a warning before.
    void slept(Clock::Time length);

    // The line told at wake after a warned sleep, with the time left.
    static std::string pausedLine(float secondsLeft);

private:
    void pause(bool warned);
    void tellOnce();
    Telling unwarnedTelling() const;

    Exposure &exposure;
    std::function<void(const Telling &)> tell;
    Lock *lock = nullptr;
    DriverLook driverLook;
    std::optional<Driver> driver; // as last found while the lamp was on
    bool held = false;            // the lock has been asked for and not let go since
    bool untold = false;          // paused by a sleep, and the user not told yet
    bool warned = false;          // the pause came from the warning
    bool lampWasOn = false;       // the lamp was on when the sleep came
    bool ranOut = false;          // the exposure's time ran out before the pause
    int secondsLeft = 0;          // as the last change of state left it: a pause's
    Clock::Time length{};         // of the sleep not told yet
};
