// SPDX-License-Identifier: GPL-3.0-or-later
#include "SleepInhibitor.h"

#include "BusProbe.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

SleepInhibitor::SleepInhibitor(QObject *parent)
    : QObject(parent), stopProbe(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    probe = std::thread([this, address = systemBusAddress()] {
        const BusAnswer answer = probeBus(address, BusPatience, stopProbe);
        QMetaObject::invokeMethod(
            this, [this, answer] { probed(int(answer)); }, Qt::QueuedConnection);
    });
}

SleepInhibitor::~SleepInhibitor()
{
    // A silent bus would hold the probe for its whole patience: it is stopped, not awaited
    // (without the event file, which only a process out of descriptors lacks, it is awaited).
    const std::uint64_t one = 1;
    if (stopProbe >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(stopProbe, &one, sizeof one);
    }
    probe.join();
    if (stopProbe >= 0)
        ::close(stopProbe);
}

void SleepInhibitor::probed(int answer)
{
    if (BusAnswer(answer) == BusAnswer::Silent) {
        std::fprintf(stderr,
                     "palvrin: the system bus took the connection but did not answer within"
                     " %lld s: a sleep of the machine is found only at wake\n",
                     static_cast<long long>(BusPatience.count()));
        return;
    }
    if (BusAnswer(answer) != BusAnswer::Answers)
        return; // no system bus: nothing to say unless the machine sleeps
    bus = QDBusConnection::systemBus();
    connected = bus.isConnected();
    if (!connected)
        return;
    bus.connect(Service, Path, Manager, QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
    // The lamp went on before the bus was known.
    if (wanted)
        take();
}

void SleepInhibitor::take()
{
    wanted = true;
    if (!connected || pending || lock.isValid())
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Palvrin")
         << QStringLiteral("Insolation en cours : lampe éteinte avant la veille")
         << QStringLiteral("delay");
    pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::answered);
}

void SleepInhibitor::release()
{
    wanted = false;
    // The last copy: the reply that brought it went with its watcher.
    lock = QDBusUnixFileDescriptor();
}

void SleepInhibitor::answered(QDBusPendingCallWatcher *call)
{
    {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        // Refused (no login manager, no permission): the sleep is still found at wake.
        if (wanted && reply.isValid() && !reply.isError())
            lock = reply.value();
    }
    pending = nullptr;
    // The watcher holds the reply, and so a copy of the descriptor: it goes with this turn of
    // the event loop, before any later event (a warning of sleep) can come.
    call->deleteLater();
    if (!wanted)
        lock = QDBusUnixFileDescriptor();
    else if (!lock.isValid())
        wanted = false; // not asked again until the lamp next goes on
}

void SleepInhibitor::prepareForSleep(bool start)
{
    if (start)
        emit sleeping();
    else
        emit woken();
}
