// SPDX-License-Identifier: GPL-3.0-or-later
#include "Redraws.h"

#include <QByteArray>

void sendRedrawsOverConnection()
{
    // Qt's X platform only asks whether it is set, and only when it connects; other platforms
    // ignore it. A value the user gave is left as it is.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}
