// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The port the C interface holds for the process: at most one, a device or the simulation's
// record, opened by OPENCOM and ended by CLOSECOM, the next OPENCOM or the end of the process.
// The calls are serialised here.

#include "DevicePort.h"
#include "SerialDevice.h"
#include "SimLog.h"

#include <sys/types.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace libport {

class PortSession
{
public:
    // The process's one session. Its end at a normal exit lowers the lines and drops the lock
    // at once.
    static PortSession &instance();

    PortSession() = default;
    PortSession(const PortSession &) = delete;
    PortSession &operator=(const PortSession &) = delete;
    ~PortSession() { end(false); }

    // OPENCOM: ends the port held, then opens the one the mode text names; true when it is
    // open. Every reason for a failure is reported.
    bool open(const char *modeText);
    // DTR, RTS and TXD: true when the line was set.
    bool set(Line line, bool on);
    // CLOSECOM: false when no port was open.
    bool close();

private:
    using PortLine = std::variant<DevicePort, SimLog>;

    struct OpenPort
    {
        pid_t owner; // a forked child inherits the descriptor, not the port
        PortLine line;
    };

    // The port the mode text names, opened, or nothing, with the reason reported.
    std::optional<PortLine> openLine(std::string_view modeText);
    // What the port map says about the user's file, which is the same for every COM name: told
    // once, until CLOSECOM or until a port opens.
    void tellAboutMap(const std::string &text);

    OpenPort *current();
    void adopt(PortLine line);
    void end(bool closecom);
    void lineResult(Line line, bool on, int error, const std::string &where);

    std::mutex m_mutex;
    std::optional<OpenPort> m_open;
    std::array<bool, 3> m_reported{}; // by Line: its failure has been told
    std::string m_toldAboutMap;       // what tellAboutMap() told last
};

} // namespace libport
