// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that end or stop the program, told through the event loop: the handler only
// writes the signal's number to a pipe, which the loop reads.
//
// SIGTERM, SIGHUP (a session logging out, its terminal closed), SIGINT (Ctrl-C) and SIGQUIT
// (Ctrl-\) end the program as closing its window does: the serial-line library's own end then
// lowers the lines and removes its lock. SIGQUIT's core dump is still written, by a copy of the
// process made as the signal comes (see ProgramSignals.cpp). SIGTSTP (Ctrl-Z in a terminal)
// stops it, but only once stopping() has been told, so that the lamp is not left on by a
// program that cannot run; continued() follows SIGCONT.
class ProgramSignals : public QObject
{
    Q_OBJECT

public:
    explicit ProgramSignals(QObject *parent = nullptr);

signals:
    void endRequested();
    void stopping();
    void continued();

private:
    void readPending();
    void stopHere();

    QSocketNotifier *m_notifier = nullptr;
};
