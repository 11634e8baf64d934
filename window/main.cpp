// SPDX-License-Identifier: GPL-3.0-or-later
#include "Accessibility.h"
#include "FontSubstitutes.h"
#include "LampGuard.h"
#include "LibraryLines.h"
#include "Palvrin.h"
#include "ProgramSignals.h"
#include "Redraws.h"
#include "SleepInhibitor.h"
#include "StandardDescriptors.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    if (!openStandardDescriptors())
        return 1;
    // A reader of standard error or of the record that goes away (palvrin 2>&1 | head -1) must
    // not end an exposure: the write fails, and the program goes on.
    std::signal(SIGPIPE, SIG_IGN);

    prepareAccessibility();
    sendRedrawsOverConnection();
    QApplication app(argc, argv);
    // No display name: window managers would append it to the caption.
    QApplication::setApplicationName(QStringLiteral("palvrin"));
    // The menu entry's name: Wayland compositors find the entry, and so the icon, by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.palvrin.palvrin"));
    installFontSubstitutes();

    LibraryLines library;
    LampGuard lines(library);
    // Built before the window, which holds it, and so gone after it.
    SleepInhibitor sleepLock;
    Palvrin window(lines);
    window.useSleepLock(&sleepLock);
    QObject::connect(&sleepLock, &SleepInhibitor::sleeping, &window, &Palvrin::machineSleeping);
    QObject::connect(&sleepLock, &SleepInhibitor::woken, &window, &Palvrin::machineWoken);

    // A logout or a closed terminal ends the program as closing its windows does, a message
    // box's included, with exit status 0. Ctrl-Z pauses a running exposure while stopped.
    ProgramSignals programSignals;
    QObject::connect(&programSignals, &ProgramSignals::endRequested,
                     &QApplication::closeAllWindows);
    QObject::connect(&programSignals, &ProgramSignals::stopping, &window,
                     &Palvrin::programStopping);
    QObject::connect(&programSignals, &ProgramSignals::continued, &window,
                     &Palvrin::programContinued);

    if (!window.startUp())
        return 1;
    window.show();
    return app.exec();
}
