// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>
#include <thread>

// What the user must learn where the window may not be seen (a machine that slept during an
// exposure, an exposure ended under another window's workspace) goes to the desktop's
// notifications as well: org.freedesktop.Notifications on the session bus, which every
// desktop's notification server keeps, and Flatpak's portal passes on.
//
// As with the system bus, the session bus is probed on a thread of its own first: Qt waits for a
// bus's first answer with no time limit. Without a session bus that answers, or a notification
// server, nothing is shown, and the line on standard error is all.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(QObject *parent = nullptr);
    // Waits for the probe, at most its patience.
    ~DesktopNotifications() override;

    // words: the text shown; lasting: kept on screen until the user dismisses it (a paused
    // exposure waits for Start), else gone after the desktop's usual time.
    void notify(const QString &words, bool lasting);

private:
    struct Notice
    {
        QString words;
        bool lasting;
    };

    void probed(int answer);
    void send(const Notice &notice);

    QDBusConnection bus{QString()};
    bool probing = true;
    bool connected = false;
    std::optional<Notice> waiting; // told while the probe ran: sent once the bus is known
    std::thread probe;             // last: started once everything it reaches is built
};
