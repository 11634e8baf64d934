// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBus.h"

#include "BusProbe.h"

#include <utility>

SessionBus::SessionBus(QObject *parent) : QObject(parent)
{
    probe = std::thread([this, address = sessionBusAddress()] {
        const BusAnswer found = probeBus(address, BusPatience);
        answer = int(found);
        QMetaObject::invokeMethod(
            this, [this, found] { probed(int(found)); }, Qt::QueuedConnection);
    });
}

SessionBus::~SessionBus()
{
    if (probe.joinable())
        probe.join();
}

void SessionBus::probed(int found)
{
    if (!probing)
        return; // taken already by waitConnected()
    probing = false;
    if (BusAnswer(found) == BusAnswer::Answers) {
        bus = QDBusConnection::sessionBus();
        connected = bus.isConnected();
    }
    auto uses = std::exchange(waiting, {});
    if (connected) {
        for (const auto &use : uses)
            use(bus);
    }
}

void SessionBus::whenConnected(std::function<void(QDBusConnection &)> use)
{
    if (probing)
        waiting.push_back(std::move(use));
    else if (connected)
        use(bus);
}

QDBusConnection *SessionBus::waitConnected()
{
    if (probing) {
        probe.join();
        probed(answer);
    }
    return connected ? &bus : nullptr;
}
