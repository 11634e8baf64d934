// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class SessionBus;

// For every desktop with a notification server (GNOME's, KDE's, a notification daemon's under
// another window manager): what the window may not show, shown as a notification too.
//
// What the user must learn where the window may not be seen (a machine that slept during an
// exposure, an exposure ended under another window's workspace) goes to the desktop's
// notifications as well: org.freedesktop.Notifications on the session bus, which every
// desktop's notification server keeps, and Flatpak's portal passes on. Without a session bus
// that answers, or a notification server, nothing is shown, and the line on standard error is
// all.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(SessionBus &bus, QObject *parent = nullptr);

    // words: the text shown; lasting: kept on screen until the user dismisses it (a paused
    // exposure waits for Start), else gone after the desktop's usual time.
    void notify(const QString &words, bool lasting);

private:
    SessionBus &bus;
};
