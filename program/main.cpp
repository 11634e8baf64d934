// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccessibilityBus.h"
#include "Application.h"
#include "DesktopNotifications.h"
#include "DisplayLoss.h"
#include "ExposureClock.h"
#include "FontSubstitutes.h"
#include "LampGuard.h"
#include "LibraryLines.h"
#include "NoDisplay.h"
#include "Palvrin.h"
#include "PlatformChoice.h"
#include "PortDriver.h"
#include "ProgramSignals.h"
#include "Redraws.h"
#include "RunningWindow.h"
#include "SessionBus.h"
#include "Shortages.h"
#include "SleepInhibitor.h"
#include "StandardDescriptors.h"
#include "StandardPathsMessages.h"
#include "WindowClass.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <system_error>

namespace {

// The machine's sleep lock on the system bus, held by the window while the lamp is on; its
// warning and its end go to the window. How the port's driver treats DTR at a sleep, from sysfs.
void tieSleepLock(Palvrin &window, SleepInhibitor &sleepLock)
{
    window.useSleepLock(&sleepLock);
    window.usePortDriver(&portDriver);
    QObject::connect(&sleepLock, &SleepInhibitor::sleeping, &window, &Palvrin::machineSleeping);
    QObject::connect(&sleepLock, &SleepInhibitor::woken, &window, &Palvrin::machineWoken);
}

// The desktop's services on the session bus: the window's notices as notifications, and the
// raise of the running window by a second start that the port refused.
void tieDesktop(Palvrin &window, DesktopNotifications &notifications, RunningWindow &runningWindow)
{
    QObject::connect(&window, &Palvrin::interfaceRefused, &runningWindow,
                     &RunningWindow::raiseRunning);
    QObject::connect(&window, &Palvrin::desktopNotice, &notifications,
                     &DesktopNotifications::notify);
}

// A logout, a closed terminal, Ctrl-C or Ctrl-\ ends the program as closing its windows does, a
// message box's included, with exit status 0. Ctrl-Z pauses a running exposure while stopped.
void tieSignals(Palvrin &window, ProgramSignals &programSignals)
{
    QObject::connect(&programSignals, &ProgramSignals::endRequested,
                     &QApplication::closeAllWindows);
    QObject::connect(&programSignals, &ProgramSignals::stopping, &window,
                     &Palvrin::programStopping);
    QObject::connect(&programSignals, &ProgramSignals::continued, &window,
                     &Palvrin::programContinued);
}

int run(int argc, char *argv[])
{
    prepareAccessibility();
    sendRedrawsOverConnection();
    // Under the platform's: the messages it holds are given out through this one.
    prefixStandardPathsMessages();
    holdPlatformMessages();
    if (!preferFramedPlatform(argc, argv))
        return 1;
    Application app(argc, argv);
    releasePlatformMessages();
    watchDisplayLoss();
    nameWindowClass();
    installFontSubstitutes();

    // The process's parts:
    //   the lines   the serial-line library, loaded by name (LibraryLines);
    //   the guard   the lines as the exposure drives them, its thread switching the lamp off at
    //               the end when the window cannot, and finding a sleep at wake (LampGuard);
    //   the clock   the exposure's time, which gives the guard the lamp's end (ExposureClock);
    //   the window  the exposure, driving the guard's lines on the clock's time, and what
    //               follows it: the sleep lock, the screen readers' words, the end's sound;
    //   the buses   the system bus's sleep lock and warning (SleepInhibitor, built before the
    //               window, which holds it, and so gone after it), and the session bus's
    //               notifications and raise of the running window;
    //   the signals the end, and Ctrl-Z's stop and continue (ProgramSignals).
    LibraryLines library;
    LampGuard guard(library);
    ExposureClock clock(guard);
    SleepInhibitor sleepLock;
    Palvrin window(guard, clock);
    SessionBus sessionBus;
    DesktopNotifications notifications(sessionBus);
    RunningWindow runningWindow(sessionBus, window);
    ProgramSignals programSignals;
    tieSleepLock(window, sleepLock);
    tieDesktop(window, notifications, runningWindow);
    tieSignals(window, programSignals);

    int status = 1;
    try {
        if (window.startUp()) {
            runningWindow.serve();
            window.show();
            status = app.exec();
        }
    } catch (const std::bad_alloc &) {
        tellOutOfMemory();
    }
    // The end, first of all: the serial-line library's own end, run as it is unloaded, lowers
    // the lines and removes the port's locks, as it does at the process's exit. Only then does
    // the rest go (the window, the buses' probes, the threads of the guard, of the sleep lock's
    // probe and of the sound, the toolkit), whatever any of it may wait for. The display's loss,
    // which the toolkit ends the process for, takes the exit's way (DisplayLoss.h).
    endingProgramHere();
    guard.stopLineCalls();
    library.unload();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!openStandardDescriptors())
        return 1;
    // A reader of standard error or of the record that goes away (palvrin 2>&1 | head -1) must
    // not end an exposure: the write fails, and the program goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything needs them: the toolkit would abort, or wait for ever, without a word of
    // its own about what ran out.
    for (const std::string &shortage :
         {descriptorShortage(DescriptorsNeeded), threadShortage(ThreadsNeeded)}) {
        if (!shortage.empty()) {
            std::fprintf(stderr, "palvrin: %s\n", shortage.c_str());
            return 1;
        }
    }
    // What runs out outside an event's handler (those are caught by Application). Returning
    // from main is an orderly end: the serial-line library's own end lowers the lines.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        tellOutOfMemory();
    } catch (const std::system_error &error) {
        // A thread refused after all (the lamp guard's, or the sleep lock's probe): the limit
        // was reached meanwhile.
        std::fprintf(stderr, "palvrin: %s\n", threadRefusal(error.code().value()).c_str());
    }
    return 1;
}
