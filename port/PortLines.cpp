/*
 * Forwards each interface line operation to its Port function, which loads the library on first
 * use.
 */
#include "PortLines.h"

#include "Port.h"

std::int16_t PortLines::OPENCOM(const char *mode)
{
    return Port::OPENCOM(mode);
}

void PortLines::DTR(int state)
{
    Port::DTR(state);
}

void PortLines::RTS(int state)
{
    Port::RTS(state);
}

void PortLines::TXD(int state)
{
    Port::TXD(state);
}
