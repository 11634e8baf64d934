// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MachineSleep.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <thread>

class QDBusPendingCallWatcher;

// The machine's sleep lock and its warning, from the login manager on the system bus: a
// "delay" lock on sleep while the lamp is on, so that the machine warns before it sleeps
// (PrepareForSleep) and waits for the lock to go. The lock is asked for asynchronously, so the
// lamp never waits for the login manager; it is held as long as the descriptor in the reply is
// open, and let go by dropping every copy of it.
//
// The bus is probed on a thread of its own first: Qt waits for a bus's first answer with no time
// limit, and a bus that takes the connection and never answers would hold the window. With no
// system bus, or none that answers, there is no lock and no warning: the lamp guard still finds
// a sleep at wake.
class SleepInhibitor : public QObject, public MachineSleep::Lock
{
    Q_OBJECT

public:
    explicit SleepInhibitor(QObject *parent = nullptr);
    // Stops the probe, and waits only for its thread to see that.
    ~SleepInhibitor() override;

    void take() override;
    void release() override;

signals:
    void sleeping();
    void woken();

private slots:
    // QtDBus connects a bus's signal by its slot's name only.
    void prepareForSleep(bool start);

private:
    void probed(int answer);
    void answered(QDBusPendingCallWatcher *call);

    QDBusConnection bus{QString()};
    bool connected = false;
    bool wanted = false;
    QDBusPendingCallWatcher *pending = nullptr;
    QDBusUnixFileDescriptor lock;
    int stopProbe = -1; // written to stop the probe
    std::thread probe;  // last: started once everything it reaches is built
};
