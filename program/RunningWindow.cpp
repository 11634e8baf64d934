// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunningWindow.h"

#include "BusProbe.h"
#include "SessionBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QWidget>

#include <chrono>
#include <unistd.h>

namespace {

const QString Name = QStringLiteral("org.palvrin.palvrin");
const QString Path = QStringLiteral("/org/palvrin/palvrin");
const QString Interface = QStringLiteral("org.freedesktop.Application");

// Whether the bus says that a connection's owner is this process's user.
bool sameUser(const QDBusConnection &connection, const QString &peer)
{
    // Asks the bus daemon for the Unix user of the peer's connection. An error reply, such as a
    // peer that is already gone, counts as a different user.
    const QDBusReply<uint> uid = connection.interface()->serviceUid(peer);
    return uid.isValid() && uid.value() == ::getuid();
}

} // namespace

RunningWindow::RunningWindow(SessionBus &bus, QWidget &window, QObject *parent)
    : QObject(parent), bus(bus), window(window)
{
}

void RunningWindow::serve()
{
    // The name is registered only after the probe finds an answering bus, and never if it finds
    // none.
    bus.whenConnected([this](QDBusConnection &connection) {
        // Another program of this user's may hold the name for another port: it keeps it.
        if (connection.registerObject(Path, this, QDBusConnection::ExportScriptableSlots))
            connection.registerService(Name);
    });
}

void RunningWindow::raiseRunning()
{
    // Blocks up to BusPatience for the probe. With no answering bus, nothing is raised.
    QDBusConnection *connection = bus.waitConnected();
    if (!connection)
        return;
    // The unique name of the connection that owns Name; the reply is invalid when no program holds
    // the name.
    const QDBusReply<QString> owner = connection->interface()->serviceOwner(Name);
    if (!owner.isValid() || !sameUser(*connection, owner.value()))
        return;
    QVariantMap platformData;
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        platformData.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    // The call is addressed to that unique name, not to Name. The reply therefore comes from the
    // very connection whose user was checked, even if the name changes hands in between.
    QDBusMessage call = QDBusMessage::createMethodCall(owner.value(), Path, Interface,
                                                       QStringLiteral("Activate"));
    call << platformData;
    // Blocks without an event loop. The timeout is BusPatience in milliseconds (5 s gives 5000);
    // the reply, or an error, is not looked at.
    connection->call(call, QDBus::Block, int(std::chrono::milliseconds(BusPatience).count()));
}

void RunningWindow::Activate(const QVariantMap &platformData)
{
    // A direct call within the process skips the check. Over the bus, message().service() is the
    // caller's unique name.
    if (calledFromDBus() && !sameUser(connection(), message().service()))
        return;
    // Qt's Wayland platform activates the window with the token it finds here.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    // Clears only the minimized flag, so other states such as maximized are kept.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}
