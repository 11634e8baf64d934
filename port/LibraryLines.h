// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InterfaceLines.h"

// The interface lines of the real program: the serial-line library libport.so.1, loaded by name
// the first time a line operation is called and kept until the program ends (unload(), or the
// process's exit). If it cannot be loaded, OPENCOM gives 0 with the reason on standard error, and
// the line operations do nothing.
class LibraryLines : public InterfaceLines
{
public:
    static constexpr const char *LibraryName = "libport.so.1";

    std::int16_t OPENCOM(const char *mode) override;
    bool DTR(int state) override;
    void RTS(int state) override;
    void TXD(int state) override;

    // The library's own end, as at the process's exit, run now: it lowers the lines and removes
    // the port's locks as it is unloaded. The line operations do nothing after it. No other
    // thread may be in one of them meanwhile.
    void unload();

    // The library's own entry points, as <port.h> declares them (checked where they are loaded).
    using OpenFunction = std::int16_t (*)(const char *mode);
    using LineFunction = std::int16_t (*)(int state);

private:
    // True once the library and its four entry points are at hand.
    bool loaded();
    bool load();

    bool m_tried = false;
    bool m_loaded = false;
    void *m_handle = nullptr;
    OpenFunction m_opencom = nullptr;
    LineFunction m_dtr = nullptr;
    LineFunction m_rts = nullptr;
    LineFunction m_txd = nullptr;
};
