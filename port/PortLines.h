#pragma once

#include "InterfaceLines.h"

// The interface lines of the real program: the serial-line library.
class PortLines : public InterfaceLines
{
public:
    std::int16_t OPENCOM(const char *mode) override;
    void DTR(int state) override;
    void RTS(int state) override;
    void TXD(int state) override;
};
