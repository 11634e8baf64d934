// SPDX-License-Identifier: GPL-3.0-or-later
#include "MachineSleep.h"

#include "TimeTexts.h"

#include <cmath>
#include <cstdio>
#include <utility>

MachineSleep::MachineSleep(Exposure &exposure, std::function<void(const Telling &)> tell)
    : exposure(exposure), tell(std::move(tell))
{
}

// Moving the hold across locks: while held, the old lock is released before the new one is taken,
// so a lock given mid-exposure starts out held and one taken away is left released.
void MachineSleep::setLock(Lock *newLock)
{
    if (lock && held)
        lock->release();
    lock = newLock;
    if (lock && held)
        lock->take();
}

void MachineSleep::setDriverLook(DriverLook look)
{
    driverLook = std::move(look);
}

void MachineSleep::stateChanged(const ExposureChange &change)
{
    secondsLeft = change.secondsLeft;
    // Only a Running exposure holds the lock; the call returns early unless the held state
    // changes.
    const bool wanted = change.to == ExposureState::Running;
    if (wanted == held)
        return;
    held = wanted;
    // The driver is looked up only when a hold begins, so the driver recorded is the one in use as
    // the exposure runs.
    if (wanted && driverLook) {
        // An adapter gone just now keeps the driver it had.
        if (auto found = driverLook())
            driver = std::move(found);
    }
    if (!lock)
        return;
    if (wanted)
        lock->take();
    else
        lock->release();
}

void MachineSleep::sleeping()
{
    pause(true);
    // Only once the lamp is off may the machine go: the pause has let the lock go already, and
    // this says it again whatever the exposure was doing.
    held = false;
    if (lock)
        lock->release();
    // A run-out found by this pause ends the exposure now and clears untold, so the wake that
    // follows tells nothing.
    if (std::exchange(ranOut, false)) {
        // Its time ran out before the warning could pause it: it ended before the sleep, and
        // there is nothing to tell at wake.
        untold = false;
        exposure.endAfterPause();
    }
}

void MachineSleep::woken()
{
    tellOnce();
}

void MachineSleep::slept(Clock::Time sleptFor)
{
    // Sleeps add up in length until tellOnce clears it.
    length += sleptFor;
    // When the warning's pause already took effect, this pause finds nothing, so warned stays true
    // and the short paused line is told.
    pause(false);
    tellOnce();
    if (std::exchange(ranOut, false))
        exposure.endAfterPause();
}

std::string MachineSleep::pausedLine(float secondsLeft)
{
    return "palvrin: the machine slept during the exposure: paused with " + HdecToHh(secondsLeft)
        + " left; press Start to go on";
}

void MachineSleep::pause(bool fromWarning)
{
    // Read before pausing, since the pause moves the exposure out of Running.
    const bool lit = exposure.state() == ExposureState::Running;
    const Exposure::Paused paused = exposure.pauseForSleep();
    // Nothing paused leaves untold, warned, lampWasOn and ranOut as the last pause set them.
    if (paused == Exposure::Paused::Nothing)
        return;
    untold = true;
    warned = fromWarning;
    lampWasOn = lit;
    ranOut = paused == Exposure::Paused::RanOut;
}

void MachineSleep::tellOnce()
{
    // With nothing to tell, any sleep length gathered is dropped so it cannot join a later
    // telling.
    if (!untold) {
        length = {};
        return;
    }
    untold = false;
    // A warned sleep gets only a written line and no spoken text.
    tell(warned ? Telling{pausedLine(float(secondsLeft)), {}} : unwarnedTelling());
    warned = false;
    length = {};
}

MachineSleep::Telling MachineSleep::unwarnedTelling() const
{
    const double seconds = std::chrono::duration<double>(length).count();
    char slept[64];
    std::snprintf(slept, sizeof slept, "%.1f s", seconds);
    // Rounded for speech: 0.4 s gives 0, spoken as under a second, while the written line still
    // shows 0.4 s.
    const auto spokenSeconds = static_cast<int>(std::lround(seconds));
    Telling told{
        "palvrin: the machine slept without warning for " + std::string(slept),
        "Veille sans avertissement, "
            + (spokenSeconds < 1 ? std::string("moins d'une seconde") : spokenTime(spokenSeconds))};
    const Driver::AtSleep atSleep = driver ? driver->atSleep : Driver::AtSleep::Unknown;
    const std::string named = driver ? " (" + driver->name + ")" : std::string();
    // A driver that lowers DTR is noted only in the written line; the spoken text warns only when
    // the lamp may have stayed on.
    if (lampWasOn && atSleep == Driver::AtSleep::LowersDtr) {
        told.line += "; its serial driver" + named + " switched the lamp off for the sleep";
    } else if (lampWasOn) {
        told.line += ", and the lamp may have stayed on meanwhile";
        if (atSleep == Driver::AtSleep::KeepsDtr)
            told.line += ": its serial driver" + named + " keeps DTR through a sleep";
        told.spoken += " : la lampe a pu rester allumée pendant la veille";
    }
    if (ranOut) {
        told.line += "; the exposure's time ran out meanwhile";
        told.spoken += ". Temps d'exposition écoulé";
    } else {
        told.line
            += "; paused with " + HdecToHh(float(secondsLeft)) + " left; press Start to go on";
        told.spoken += ". Exposition en pause, lampe éteinte, " + timeLeftWords(secondsLeft);
    }
    return told;
}
