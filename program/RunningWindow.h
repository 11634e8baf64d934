// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QVariantMap>

class QWidget;
class SessionBus;

// A second start on the port the running program holds is refused (the port's refusal names
// the holder), and then the running window is brought to the front, so that the user finds the
// exposure where it is. The running program takes its menu entry's id as its name on the
// session bus and serves the desktop's own interface for it, org.freedesktop.Application's
// Activate; the refused one asks that name's owner to activate, once the bus has said that the
// owner is the same user as itself, and the owner obeys only a caller of its own user.
class RunningWindow : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    RunningWindow(SessionBus &bus, QWidget &window, QObject *parent = nullptr);

    // The running program, once started up: takes the name when the bus is there.
    void serve();
    // The refused one, before it ends: waits for the bus and the answer, each at most the
    // buses' patience.
    void raiseRunning();

public slots:
    // platformData: the launcher's activation token for the compositor (Wayland's
    // xdg-activation, "activation-token"), passed on so that the window may take the focus.
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);

private:
    SessionBus &bus;
    QWidget &window;
};
