// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopNotifications.h"

#include "BusProbe.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QObject *parent) : QObject(parent)
{
    // The probe runs on its own thread because probeBus may take up to BusPatience. The address is
    // read here, on the constructing thread. The answer comes back to this object's thread as a
    // queued call, so probed() and notify() run on the same thread.
    probe = std::thread([this, address = sessionBusAddress()] {
        const BusAnswer answer = probeBus(address, BusPatience);
        QMetaObject::invokeMethod(
            this, [this, answer] { probed(int(answer)); }, Qt::QueuedConnection);
    });
}

DesktopNotifications::~DesktopNotifications()
{
    // The thread always exists, started in the constructor. Joining waits for the probe to finish,
    // so it waits at most about BusPatience.
    probe.join();
}

void DesktopNotifications::probed(int answer)
{
    // Cleared first so that every later notify() either sends at once or drops the notice, and no
    // longer stores it.
    probing = false;
    // Only Answers opens Qt's session connection. Silent and Unknown leave the unnamed,
    // unconnected connection in place, so connected stays false.
    if (BusAnswer(answer) == BusAnswer::Answers) {
        bus = QDBusConnection::sessionBus();
        connected = bus.isConnected();
    }
    // A notice told during the probe is sent only when the bus answered; otherwise it is discarded
    // with the reset.
    if (waiting && connected)
        send(*waiting);
    waiting.reset();
}

void DesktopNotifications::notify(const QString &words, bool lasting)
{
    // Only the latest notice told during the probe is kept: notify("A") then notify("B") before
    // probed() leaves only B to send.
    if (probing)
        waiting = Notice{words, lasting};
    else if (connected)
        send({words, lasting});
}

void DesktopNotifications::send(const Notice &notice)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    // The menu entry's id ties the notice to the program's name and icon in the desktop's list.
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("org.palvrin.palvrin")},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.lasting ? 2 : 1))},
    };
    // Notify's arguments in the specification's order: application name, replaced id 0 (a new
    // notice), icon, summary, body, no actions, hints, expiry in milliseconds.
    call << QStringLiteral("Palvrin") << uint(0) << QStringLiteral("org.palvrin.palvrin")
         << QStringLiteral("Palvrin Insoleuse") << notice.words << QStringList()
         << hints
         // 0: until dismissed; -1: the server's own time.
         << int(notice.lasting ? 0 : -1);
    // Not waited for: a notification server that hangs holds nothing.
    bus.asyncCall(call);
}
