// SPDX-License-Identifier: GPL-3.0-or-later
// Guest driver for the machine's sleep mid-exposure: the real exposure core, machine-sleep
// decisions, clock and lamp guard (its thread included) on the real serial-line library, with a
// stand-in window. The machine is put to sleep for real (suspend to RAM, woken by the RTC's
// alarm), once with no warning, as with no login manager, and once paused by the warning first,
// as the login manager's warning pauses the program. On the USB boot ("usb") the adapter's
// driver keeps DTR through the sleep, and the adapter may come back under another name at wake,
// its stable name made again as udev would; the exposures are longer there, so that the time
// the machine takes to freeze and wake does not use up the time left.
//   rdsleep [usb]
#include "Exposure.h"
#include "LampGuard.h"
#include "LibraryLines.h"
#include "MachineSleep.h"
#include "PortDriver.h"
#include "standins.h"

extern "C" {
#include "guest.h"
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// The adapter's stable name leads to a device again: pointed at the ttyUSB node there is, as udev
// would once the adapter has come back. Empty when it does; otherwise why not.
std::string relink(const char *link, int scenario)
{
    struct stat status = {};
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (::stat(link, &status) == 0)
            return {};
        if (DIR *dev = ::opendir("/dev")) {
            std::string found;
            while (const dirent *entry = ::readdir(dev))
                if (std::strncmp(entry->d_name, "ttyUSB", 6) == 0)
                    found = entry->d_name;
            ::closedir(dev);
            if (!found.empty()) {
                ::unlink(link);
                if (::symlink(("../../" + found).c_str(), link) != 0)
                    return std::string("no link: ") + std::strerror(errno);
                rd_say(scenario, "back_as", "%s", found.c_str());
                continue;
            }
        }
        ::usleep(20'000);
    }
    return "no ttyUSB device 8 s after the wake";
}

bool adapterGone()
{
    if (DIR *dev = ::opendir("/dev")) {
        bool any = false;
        while (const dirent *entry = ::readdir(dev))
            any = any || std::strncmp(entry->d_name, "ttyUSB", 6) == 0;
        ::closedir(dev);
        return !any;
    }
    return false;
}

// Pulls the adapter out and waits for its node to go; its stable name goes too, as udev removes
// it. False when it stays.
bool pullOut(const char *link)
{
    rd_request(RD_UNPLUG);
    for (int waited = 0; waited < 8000 && !adapterGone(); waited += 5)
        ::usleep(5000);
    ::unlink(link);
    return adapterGone();
}

// The same exposure road with the adapter pulled out just before a sleep with no warning and
// plugged in again after it, then pulled out and plugged in again while paused.
struct Replugs
{
    Exposure &exposure;
    Window &window;
    LampGuard &guard;
    const std::function<bool()> &settle;
    const char *link;
    int selected;

    void run()
    {
        constexpr int S = RD_USB_SLEEP_REPLUG;
        rd_mark(RD_SR_BEGIN);
        window.userMoves(ScrollBar::SecScrol, 0);
        window.userMoves(ScrollBar::SecScrol, selected);
        exposure.start();
        const Clock::Time litAt = guard.lampSwitchedAt();
        runTicks(window.clock, exposure, Clock::now() + ms(1500));
        rd_mark(RD_SR_RUNNING);
        rd_request(RD_UNPLUG);
        rd_mark(RD_SR_UNPLUG);
        const std::string refused = sleepTwoSeconds();
        rd_mark(RD_SR_WOKE);
        if (!refused.empty())
            rd_say(S, "refused", "%s", refused.c_str());
        for (int waited = 0; waited < 8000 && !adapterGone(); waited += 5)
            ::usleep(5000);
        rd_say(S, "out_at_wake", "%d", adapterGone() ? 1 : 0);
        ::unlink(link);
        sleepUntil(Clock::now() + ms(500));
        rd_say(S, "found", "%d", settle() ? 1 : 0);
        rd_say(S, "left_ms", "%lld",
               static_cast<long long>(selected * 1000LL
                                      - (guard.lampSwitchedAt() - litAt).count() / 1'000'000));
        rd_request(RD_PLUG);
        if (const std::string lost = relink(link, S); !lost.empty())
            rd_say(S, "relink", "%s", lost.c_str());
        rd_mark(RD_SR_PLUGGED);
        sleepUntil(Clock::now() + ms(1000));
        rd_say(S, "paused_shows", "%s", window.text(Label::Lcount).c_str());
        rd_mark(RD_SR_RESUME);
        exposure.start();
        runTicks(window.clock, exposure, Clock::now() + ms(selected * 1000 + 7000));
        rd_mark(RD_SR_ENDED);

        window.userMoves(ScrollBar::SecScrol, 0);
        window.userMoves(ScrollBar::SecScrol, 3);
        rd_mark(RD_SR_START_B);
        exposure.start();
        runTicks(window.clock, exposure, Clock::now() + ms(1200));
        exposure.stop();
        rd_mark(RD_SR_STOPPED);
        rd_say(S, "out_while_paused", "%d", pullOut(link) ? 1 : 0);
        rd_request(RD_PLUG);
        if (const std::string lost = relink(link, S); !lost.empty())
            rd_say(S, "relink", "%s", lost.c_str());
        rd_mark(RD_SR_BACK_B);
        sleepUntil(Clock::now() + ms(1000));
        rd_mark(RD_SR_RESUME_B);
        exposure.start();
        runTicks(window.clock, exposure, Clock::now() + ms(10'000));
        rd_mark(RD_SR_ENDED_B);
        rd_mark(RD_SR_END);
    }
};

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool usb = argc > 1 && std::strcmp(argv[1], "usb") == 0;
    const int selected = usb ? 10 : 3;
    const char *link = std::getenv("PORT_COM2");
    rd_say(Scenario, "begin", "-");
    rd_say(Scenario, "selected", "%d", selected);
    LibraryLines library;
    LampGuard guard(library);
    Window window(guard);
    Notice notice;
    Exposure exposure(window, guard, window.clock, notice);
    window.exposure = &exposure;
    int told = 0;
    int tellingFor = Scenario;
    MachineSleep sleep(exposure, [&](const MachineSleep::Telling &telling) {
        ++told;
        rd_say(tellingFor, "told", "%s", telling.line.c_str());
    });
    sleep.setDriverLook(&portDriver);
    // The driver is looked at as the exposure's state goes to Running.
    exposure.setStateListener(&sleep);
    const std::function<bool()> settle = [&] {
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
    window.userMoves(ScrollBar::SecScrol, selected);
    exposure.start();
    const Clock::Time litAt = guard.lampSwitchedAt();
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
    // The light the exposure counted before its pause, and so what Start is to give.
    rd_say(Scenario, "left_ms", "%lld",
           static_cast<long long>(selected * 1000LL
                                  - (guard.lampSwitchedAt() - litAt).count() / 1'000'000));
    if (usb && link) {
        const std::string lost = relink(link, Scenario);
        if (!lost.empty())
            rd_say(Scenario, "relink", "%s", lost.c_str());
    }
    runTicks(window.clock, exposure, Clock::now() + ms(2000)); // paused: none
    rd_say(Scenario, "paused_shows", "%s", window.text(Label::Lcount).c_str());
    rd_mark(RD_S15_RESUME);
    exposure.start();
    runTicks(window.clock, exposure, Clock::now() + ms(selected * 1000 + 7000));
    rd_mark(RD_S15_ENDED);
    rd_say(Scenario, "told_unwarned", "%d", told);

    // Warned first: paused before the machine sleeps, so the driver has nothing to raise.
    told = 0;
    window.userMoves(ScrollBar::SecScrol, 0);
    window.userMoves(ScrollBar::SecScrol, selected);
    rd_mark(RD_S15_START_B);
    exposure.start();
    runTicks(window.clock, exposure, Clock::now() + ms(1200));
    sleep.sleeping();
    rd_mark(RD_S15_WARNED);
    const std::string refusedAgain = sleepTwoSeconds();
    rd_mark(RD_S15_WOKE_B);
    if (!refusedAgain.empty())
        rd_say(Scenario, "refused_b", "%s", refusedAgain.c_str());
    if (usb && link) {
        const std::string lost = relink(link, Scenario);
        if (!lost.empty())
            rd_say(Scenario, "relink", "%s", lost.c_str());
    }
    sleepUntil(Clock::now() + ms(1000));
    settle();
    sleep.woken();
    rd_mark(RD_S15_RESUME_B);
    exposure.start();
    runTicks(window.clock, exposure, Clock::now() + ms(selected * 1000 + 7000));
    rd_mark(RD_S15_ENDED_B);
    rd_say(Scenario, "told_warned", "%d", told);
    if (usb && link) {
        tellingFor = RD_USB_SLEEP_REPLUG;
        told = 0;
        Replugs{exposure, window, guard, settle, link, selected}.run();
        rd_say(RD_USB_SLEEP_REPLUG, "told_count", "%d", told);
    }
    exposure.quit();
    rd_mark(RD_S15_END);
    return 0;
}
