// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The serial interface that switches the exposure unit: open once, then set its output lines.
// DTR is the exposure output (1 = lamp on).
class InterfaceLines
{
public:
    virtual ~InterfaceLines() = default;
    // 0 when the port could not be opened.
    virtual std::int16_t OPENCOM(const char *mode) = 0;
    // True when the line was set: a device that is gone, and not back, sets nothing.
    virtual bool DTR(int state) = 0;
    virtual void RTS(int state) = 0;
    virtual void TXD(int state) = 0;
};
