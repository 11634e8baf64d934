// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGHUP (a session logging out, its terminal closed) told through the event loop,
// so that the program can end as when its window is closed: the serial-line library's own end
// then lowers the lines and removes its lock. The handler only writes the signal's number to a
// pipe, which the loop reads.
class EndSignals : public QObject
{
    Q_OBJECT

public:
    explicit EndSignals(QObject *parent = nullptr);

signals:
    void received(int signal);

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
};
