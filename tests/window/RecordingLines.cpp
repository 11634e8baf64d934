// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingLines.h"

std::int16_t RecordingLines::OPENCOM(const char *mode)
{
    const QString text = QString::fromLatin1(mode);
    calls << QStringLiteral("OPENCOM ") + text;
    // Only the port name before the first comma is matched: "COM2,1200,N,8,1" looks up "COM2",
    // which is in opening by default and gives 1; a port not in the set gives 0.
    return opening.contains(text.section(QLatin1Char(','), 0, 0)) ? 1 : 0;
}

bool RecordingLines::DTR(int state)
{
    calls << QStringLiteral("DTR %1").arg(state);
    // Every DTR call reports success, whatever the state.
    return true;
}

void RecordingLines::RTS(int state)
{
    calls << QStringLiteral("RTS %1").arg(state);
}

void RecordingLines::TXD(int state)
{
    calls << QStringLiteral("TXD %1").arg(state);
}
