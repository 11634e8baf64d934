// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

// The user's session bus, for the desktop's services (notifications, the running window's
// raise). It is probed on a thread of its own first, as the system bus is: Qt waits for a bus's
// first answer with no time limit, and a bus that takes the connection and never answers would
// hold the window. Without one that answers, the services it brings are simply not there.
class SessionBus : public QObject
{
    Q_OBJECT

public:
    explicit SessionBus(QObject *parent = nullptr);
    // Waits for the probe, at most its patience.
    ~SessionBus() override;

    // Runs `use` with the bus once it is known to answer, at once when it is already; never
    // when it does not.
    void whenConnected(std::function<void(QDBusConnection &)> use);
    // The bus now, waiting for the probe if it has not finished; nullptr without one. For the
    // program's last moments, when there is no event loop to wait in.
    QDBusConnection *waitConnected();

private:
    void probed(int answer);

    QDBusConnection bus{QString()};
    bool probing = true;
    bool connected = false;
    std::vector<std::function<void(QDBusConnection &)>> waiting;
    int answer = -1; // set by the probe's thread; read once it has been joined
    std::thread probe;
};
