// SPDX-License-Identifier: GPL-3.0-or-later
#include "Redraws.h"

#include <QByteArray>

void sendRedrawsOverConnection()
{
    // Qt's X platform reads it once, when it connects; set or not, other platforms ignore it.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}
