// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "Shortages.h"

#include <new>

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc &) {
        tellOutOfMemory();
        // Every event loop ends, a message box's included, and exec() gives 1.
        QCoreApplication::exit(1);
        return false;
    }
}
