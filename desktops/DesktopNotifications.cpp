// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopNotifications.h"

#include "SessionBus.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

DesktopNotifications::DesktopNotifications(SessionBus &bus, QObject *parent)
    : QObject(parent), bus(bus)
{
}

void DesktopNotifications::notify(const QString &words, bool lasting)
{
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage call
        = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                         service, QStringLiteral("Notify"));
    // The menu entry's id ties the notice to the program's name and icon in the desktop's list.
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("org.palvrin.palvrin")},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(lasting ? 2 : 1))},
    };
    call << QStringLiteral("Palvrin") << uint(0) << QStringLiteral("org.palvrin.palvrin")
         << QStringLiteral("Palvrin Insoleuse") << words << QStringList()
         << hints
         // 0: until dismissed; -1: the server's own time.
         << int(lasting ? 0 : -1);
    // Not waited for: a notification server that hangs holds nothing.
    bus.whenConnected([call](QDBusConnection &connection) { connection.asyncCall(call); });
}
