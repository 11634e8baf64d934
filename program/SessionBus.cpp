// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBus.h"

#include "BusProbe.h"

#include <system_error>
#include <utility>

SessionBus::SessionBus(QObject *parent) : QObject(parent)
{
    try {
        // Starting a thread can throw std::system_error. In that case nothing is probed, connected
        // stays false, whenConnected() drops its uses and waitConnected() returns nullptr.
        probe = std::thread([this, address = sessionBusAddress()] {
            const BusAnswer found = probeBus(address, BusPatience);
            // Written before the queued call, so that waitConnected() can read it after join()
            // without the event loop.
            answer = int(found);
            QMetaObject::invokeMethod(
                this, [this, found] { probed(int(found)); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        // No thread to spare: the desktop's services are a convenience, the exposure is not.
        probing = false;
    }
}

SessionBus::~SessionBus()
{
    // Not joinable when the thread could not start, or when waitConnected() has already joined it.
    if (probe.joinable())
        probe.join();
}

void SessionBus::probed(int found)
{
    // probed() can run twice: once from waitConnected(), then again from the queued call.
    if (!probing)
        return; // taken already by waitConnected()
    probing = false;
    if (BusAnswer(found) == BusAnswer::Answers) {
        bus = QDBusConnection::sessionBus();
        connected = bus.isConnected();
    }
    // Waiting uses are taken out even when the bus is not connected, so they are discarded. A use
    // that calls whenConnected() runs at once, because probing is already false.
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
