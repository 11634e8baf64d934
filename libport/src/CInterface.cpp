// SPDX-License-Identifier: GPL-3.0-or-later
// The library's C interface: one port at a time, held by the process's session (PortSession).

#include <port.h>

#include "PortSession.h"
#include "Report.h"

using libport::Line;
using libport::PortSession;

extern "C" {

std::int16_t OPENCOM(const char *mode)
{
    try {
        return PortSession::instance().open(mode) ? 1 : 0;
    } catch (...) {
        // Nothing may cross the C boundary; bad_alloc is the only thing that can get here.
        libport::report("OPENCOM failed: out of memory");
        return 0;
    }
}

std::int16_t DTR(int state)
{
    try {
        return PortSession::instance().set(Line::Dtr, state != 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

std::int16_t RTS(int state)
{
    try {
        return PortSession::instance().set(Line::Rts, state != 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

std::int16_t TXD(int state)
{
    try {
        return PortSession::instance().set(Line::Txd, state != 0) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

std::int16_t CLOSECOM(void)
{
    try {
        return PortSession::instance().close() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
