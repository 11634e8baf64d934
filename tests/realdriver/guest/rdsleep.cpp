// SPDX-License-Identifier: GPL-3.0-or-later
// Guest driver for the machine's sleep mid-exposure: the real exposure core, machine-sleep
// decisions, clock and lamp guard (its thread included) on the real serial-line library, with a
// stand-in window. The machine is put to sleep for real (suspend to RAM, woken by the RTC's
// alarm), once with no warning, as with no login manager, and once paused by the warning first,
// as the login manager's warning pauses the program.
//   rdsleep
#include "Exposure.h"
#include "LampGuard.h"
#include "LibraryLines.h"
#include "MachineSleep.h"
#include "standins.h"

extern "C" {
#include "guest.h"
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int Scenario = 15;

void sleepUntil(Clock::Time at)
{
    const timespec t = Clock::timespecOf(at);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) { }
}

// Runs the ticks that fall due until `until` (or Tdown goes off), as the event loop would.
void runTicks(ExposureClock &clock, Exposure &exposure, Clock::Time until)
{
    while (clock.isOn()) {
        sleepUntil(std::min(clock.next(), until));
        if (!clock.takeTick())
            return; // `until` came first
        exposure.tick();
    }
}

Clock::Time ms(long long n)
{
    return std::chrono::milliseconds(n);
}

// Suspend to RAM, woken by the RTC two seconds on. Empty when the machine slept and woke;
// otherwise what stopped it.
std::string sleepTwoSeconds()
{
    FILE *alarm = std::fopen("/sys/class/rtc/rtc0/wakealarm", "w");
    if (!alarm)
        return std::string("no RTC alarm: ") + std::strerror(errno);
    std::fputs("0", alarm); // any alarm left over is cleared first
    std::fflush(alarm);
    std::fputs("+2", alarm);
    if (std::fclose(alarm) != 0)
        return std::string("the RTC alarm cannot be set: ") + std::strerror(errno);
    FILE *state = std::fopen("/sys/power/state", "w");
    if (!state)
        return std::string("no /sys/power/state: ") + std::strerror(errno);
    std::fputs("mem", state);
    // Returns once the machine has woken.
    if (std::fclose(state) != 0)
        return std::string("suspend to RAM refused: ") + std::strerror(errno);
    return {};
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    rd_say(Scenario, "begin", "-");
    LibraryLines library;
    LampGuard guard(library);
    Window window(guard);
    Notice notice;
    Exposure exposure(window, guard, window.clock, notice);
    window.exposure = &exposure;
    int told = 0;
    MachineSleep sleep(exposure, [&](const MachineSleep::Telling &telling) {
        ++told;
        rd_say(Scenario, "told", "%s", telling.line.c_str());
    });
    auto settle = [&] {
        const auto slept = guard.takeSleep();
        if (slept)
            sleep.slept(*slept);
        return slept.has_value();
    };

    rd_mark(RD_S15_BEGIN);
    const bool up = exposure.startUp();
    rd_mark(RD_S15_STARTED_UP);
    rd_say(Scenario, "started_up", "%d", up ? 1 : 0);
    if (!up)
        return 1;

    // Without a warning: the guard's thread finds the sleep at wake and lowers the lamp the
    // driver raised again, while this thread makes no call; the exposure is paused when it next
    // runs, and waits for Start.
    window.userMoves(ScrollBar::SecScrol, 3);
    exposure.start();
    runTicks(window.clock, exposure, Clock::now() + ms(1500));
    rd_mark(RD_S15_RUNNING);
    const Clock::Time sleptBefore = LampGuard::sleptSoFar();
    rd_mark(RD_S15_SLEEPING);
    const std::string refused = sleepTwoSeconds();
    rd_mark(RD_S15_WOKE);
    if (!refused.empty()) {
        rd_say(Scenario, "unsupported", "%s", refused.c_str());
        exposure.quit();
        rd_mark(RD_S15_END);
        return 0;
    }
    rd_say(Scenario, "slept_ms", "%lld",
           static_cast<long long>((LampGuard::sleptSoFar() - sleptBefore).count() / 1'000'000));
    sleepUntil(Clock::now() + ms(1000));
    rd_mark(RD_S15_QUIET);
    rd_say(Scenario, "found", "%d", settle() ? 1 : 0);
    runTicks(window.clock, exposure, Clock::now() + ms(2000)); // paused: none
    rd_say(Scenario, "paused_shows", "%s", window.text(Label::Lcount).c_str());
    rd_mark(RD_S15_RESUME);
    exposure.start();
    runTicks(window.clock, exposure, Clock::now() + ms(10'000));
    rd_mark(RD_S15_ENDED);
    rd_say(Scenario, "told_unwarned", "%d", told);

    // Warned first: paused before the machine sleeps, so the driver has nothing to raise.
    told = 0;
    window.userMoves(ScrollBar::SecScrol, 0);
    window.userMoves(ScrollBar::SecScrol, 3);
    rd_mark(RD_S15_START_B);
    exposure.start();
    runTicks(window.clock, exposure, Clock::now() + ms(1200));
    sleep.sleeping();
    rd_mark(RD_S15_WARNED);
    const std::string refusedAgain = sleepTwoSeconds();
    rd_mark(RD_S15_WOKE_B);
    if (!refusedAgain.empty())
        rd_say(Scenario, "refused_b", "%s", refusedAgain.c_str());
    sleepUntil(Clock::now() + ms(1000));
    settle();
    sleep.woken();
    rd_mark(RD_S15_RESUME_B);
    exposure.start();
    runTicks(window.clock, exposure, Clock::now() + ms(10'000));
    rd_mark(RD_S15_ENDED_B);
    rd_say(Scenario, "told_warned", "%d", told);
    exposure.quit();
    rd_mark(RD_S15_END);
    return 0;
}
