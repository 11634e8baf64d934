// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "InterfaceLines.h"
#include "LampKeeper.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The interface lines as the exposure drives them, with the lamp's end kept on a thread of its
// own. The window's thread counts the exposure and switches the lamp off at its last tick, but
// it can be held up for any time: painting waits for the X server, which another client may
// hold (a grab) or which may be stopped. The exposure's end is therefore also given here, and
// if the lamp is still on Grace after it, this thread switches it off itself. Once the end is
// that far past, the lamp stays off: the ticks that fell due meanwhile, which the window runs
// when it can, do not light it again, and the last of them ends the exposure as usual.
//
// The machine's sleep is found here too, at wake: CLOCK_MONOTONIC, which the ends are on, does
// not advance while the machine sleeps, and CLOCK_BOOTTIME does. A lamp that is on at wake (the
// 8250 driver raises DTR again by itself, and a USB adapter's driver never lowered it) is switched
// off at once, by this thread (woken by the kernel's own notice that the clocks moved), and no
// raise reaches the lines until the window has taken the sleep (takeSleep) and paused the
// exposure. CLOCK_MONOTONIC does run while the machine freezes its processes and suspends and
// resumes its devices (seconds, on a slow machine): that time counts as exposure here as in the
// window's pause, which counts the ticks that fell due in it.
//
// Every call reaches the lines under one lock, so the window's calls and this thread's never
// overlap. A process that is stopped as a whole keeps the lamp on, this thread included; the
// lamp then goes off as soon as it runs again, and the next call from the window's thread says
// on standard error how long the light lasted past its end.
class LampGuard : public InterfaceLines, public LampKeeper
{
public:
    using Time = Clock::Time;
    // How long the machine has slept since it booted: CLOCK_BOOTTIME less CLOCK_MONOTONIC.
    static Time sleptSoFar();
    using SleepClock = Time (*)();

    // How long after the end the window's own last tick is awaited: more than a loaded
    // machine delays it, and little enough to keep the lamp's end within 50 ms of its time.
    static constexpr Time Grace = std::chrono::milliseconds(25);
    // Off later than this after the end, the light lasted too long, and the user is told.
    static constexpr Time Overrun = std::chrono::milliseconds(50);

    // Slept this much more than when last looked: the machine has been asleep (two clock
    // readings apart differ by microseconds, and no sleep lasts less).
    static constexpr Time SleepFound = std::chrono::milliseconds(10);

    explicit LampGuard(InterfaceLines &lines, SleepClock slept = &LampGuard::sleptSoFar);
    ~LampGuard() override;
    LampGuard(const LampGuard &) = delete;
    LampGuard &operator=(const LampGuard &) = delete;

    // LampKeeper
    void lampOffBy(Time end) override;
    void noEnd() override;
    // A raise refused while paused counts as the lamp coming back and going at once.
    Time lampSwitchedAt() override;
    bool lampLit() override;
    // Set before the lamp is first raised.
    void onSleep(std::function<void()> found) override;
    // The clocks read now. Once a sleep is found, the lamp stays off until this has been asked.
    std::optional<Time> takeSleep() override;

    // The program is ending: once this returns, no call reaches the lines, from the guard's
    // thread or any other.
    void stopLineCalls();

    std::int16_t OPENCOM(const char *mode) override;
    // DTR(1) once the end is Grace past lowers the lamp instead, if it is still on.
    bool DTR(int state) override;

    // A line call alone takes microseconds on a UART and well under a millisecond on a USB
    // adapter; one that had to open the device again (an adapter back under another name) takes
    // milliseconds, and sets the line only at its end. A call's instant is its start, so that the
    // two ends of the light keep the same latency, unless it took longer than this: its return.
    static constexpr Time SlowCall = std::chrono::milliseconds(2);
    void RTS(int state) override;
    void TXD(int state) override;

private:
    void keepEnds();
    void wakeKeeper();
    // With the lock held. A lowering for a sleep is no overrun: the sleep is told instead.
    enum class Why { Ordered, Sleep };
    void lampOff(Why why = Why::Ordered);
    // When a line call started at `called`, and returning now, reached the line.
    static Time reachedAt(Time called);
    // With the lock held: true when a sleep is found now, the lamp then switched off.
    bool lookForSleep();
    void tellSleep();
    static void tellOverrun(Time overrun);

    InterfaceLines &lines;
    SleepClock slept;
    std::mutex mutex;
    std::optional<Time> end;
    bool lampOn = false;
    bool lastLowered = false; // the last lowering reached the line
    Time switchedAt{};
    Time sleptBefore{};        // the machine's sleep so far, when last looked
    bool sleepUntaken = false; // found, and not taken by the window yet
    Time untakenSleep{};       // how long, all the sleeps found since the window last took one
    std::mutex telling;        // held while sleepFound runs or changes, never with `mutex`
    std::function<void()> sleepFound;
    int wakeFd = -1;           // the keeper is woken by a write here,
    int endTimer = -1;         // by the end it keeps,
    int clockTimer = -1;       // and by the kernel at wake (the wall clock is set then)
    bool endKept = false;      // this end has come, and the lamp was seen off at it
    bool keeperBehind = false; // a new end, not told to the thread yet
    bool ending = false;       // the guard is being destroyed, or the process is exiting
    Time untoldOverrun{};      // light past the end not told yet
    std::thread keeper;        // last: started once everything it uses is built
};
