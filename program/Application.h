// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

// The program's application object: memory running out in any event's handler (a message box
// that cannot be made, at the end of an exposure) is told in one line, and the program ends in
// order with a failure status, its lamp lowered by the serial-line library's own end, instead
// of aborting through the toolkit.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
