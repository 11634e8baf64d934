// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InterfaceLines.h"

#include <QSet>
#include <QStringList>

// Interface lines that only record their calls, written as the simulated interface logs them:
// "OPENCOM COM2,1200,N,8,1", "DTR 1".
class RecordingLines : public InterfaceLines
{
public:
    QSet<QString> opening{QStringLiteral("COM2")}; // the ports that open
    QStringList calls;

    // The calls made since the list held `count` of them.
    QStringList since(qsizetype count) const { return calls.mid(count); }

    std::int16_t OPENCOM(const char *mode) override;
    bool DTR(int state) override;
    void RTS(int state) override;
    void TXD(int state) override;
};
