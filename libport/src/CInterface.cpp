// SPDX-License-Identifier: GPL-3.0-or-later
// The library's C interface: one port at a time, held here for the life of the process.

#include <port.h>

#include "DevicePort.h"
#include "ModeText.h"
#include "PortMap.h"
#include "Report.h"
#include "SimLog.h"
#include "Text.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <variant>

namespace {

using namespace port;

struct OpenPort
{
    pid_t owner; // a forked child inherits the descriptor, not the port
    std::variant<DevicePort, SimLog> line;
};

class PortState
{
public:
    ~PortState() { close(); } // a normal exit lowers the lines and drops the lock at once

    // The open port, if this process opened it. In a forked child the inherited one is
    // dropped without touching the lines the parent still drives.
    OpenPort *current()
    {
        if (m_open && m_open->owner != ::getpid()) {
            if (auto *device = std::get_if<DevicePort>(&m_open->line))
                device->abandon();
            m_open.reset(); // the lock stays: it is the parent's
        }
        return m_open ? &*m_open : nullptr;
    }

    void adopt(OpenPort port)
    {
        m_open.emplace(std::move(port));
        m_reported.fill(false);
    }

    void forgetReports() { m_reported.fill(false); }

    // Ends the port this process opened. A simulated one records the lines it lowers, as a
    // device's close lowers them; closecom: CLOSECOM's own line comes first.
    void close(bool closecom = false)
    {
        if (OpenPort *port = current()) {
            if (auto *log = std::get_if<SimLog>(&port->line)) {
                const int error = closecom ? log->write("CLOSECOM") : 0;
                const int lowered = log->lowerLines();
                const bool told
                    = std::find(m_reported.begin(), m_reported.end(), true) != m_reported.end();
                if ((error != 0 || lowered != 0) && !told)
                    report(std::string(closecom ? "CLOSECOM" : "closing the simulated port")
                           + ": cannot write the simulation log " + log->name() + ": "
                           + errorText(error != 0 ? error : lowered));
            }
            m_open.reset();
        }
        m_reported.fill(false);
    }

    // An error of a line call is told once, not on every tick of the exposure, until some
    // line call works again.
    void lineResult(Line line, bool on, int error, const std::string &where)
    {
        const auto index = static_cast<std::size_t>(line);
        if (error == 0) {
            m_reported.fill(false);
            return;
        }
        if (m_reported[index])
            return;
        m_reported[index] = true;
        report(std::string(lineName(line)) + (on ? " 1" : " 0") + " failed on " + where + ": "
               + errorText(error) + "; not repeated until a line call succeeds");
    }

    std::mutex mutex;

private:
    std::optional<OpenPort> m_open;
    std::array<bool, 3> m_reported{};
};

PortState &state()
{
    static PortState instance;
    return instance;
}

std::int16_t openPort(const char *text)
{
    PortState &ports = state();
    ports.close();
    if (!text) {
        report("OPENCOM was given no mode text");
        return 0;
    }
    // The text ends at its NUL; looking no further than one byte past the limit is enough to
    // call it overlong.
    const std::string_view modeText(text, ::strnlen(text, MaxModeTextLength + 1));
    const auto mode = parseModeText(modeText);
    if (!mode) {
        report("mode text " + quoted(modeText) + ": " + mode.error());
        return 0;
    }
    const std::string name = comName(mode.value().com);
    const auto choice = choosePort(mode.value().com);
    if (!choice) {
        report(choice.error());
        return 0;
    }
    const Target &target = choice.value().target;

    if (target.kind == Target::Kind::None) {
        report(name + " is mapped to none (" + choice.value().origin + ")");
        return 0;
    }
    if (target.kind == Target::Kind::Sim) {
        auto log = SimLog::open();
        if (!log) {
            report(name + ": " + log.error());
            return 0;
        }
        if (const int error = log.value().write("OPENCOM", modeText)) {
            report(name + ": cannot write the simulation log " + log.value().name() + ": "
                   + errorText(error));
            return 0;
        }
        ports.adopt(OpenPort{::getpid(), std::move(log.value())});
        return 1;
    }

    auto device = DevicePort::open(name, target.path, mode.value());
    if (!device) {
        report(name + ": " + device.error());
        return 0;
    }
    ports.adopt(OpenPort{::getpid(), std::move(device.value())});
    return 1;
}

std::int16_t setLine(Line line, int level)
{
    PortState &ports = state();
    const std::lock_guard guard(ports.mutex);
    OpenPort *port = ports.current();
    if (!port)
        return 0;
    const bool on = level != 0;
    int error;
    std::string where;
    if (auto *log = std::get_if<SimLog>(&port->line)) {
        error = log->write(lineName(line), on ? "1" : "0");
        if (error)
            where = "the simulation log " + log->name();
    } else {
        auto &device = std::get<DevicePort>(port->line);
        const LineOutcome outcome = device.set(line, on);
        if (outcome.reopened)
            ports.forgetReports(); // another device now, whose faults are news
        // Gone, or not back yet: told by the device's own lines, and not a fault of this call.
        if (outcome.kind == LineOutcome::Kind::Absent)
            return 0;
        error = outcome.error;
        if (error)
            where = device.shownPath();
    }
    ports.lineResult(line, on, error, where);
    return error == 0 ? 1 : 0;
}

} // namespace

extern "C" {

std::int16_t OPENCOM(const char *mode)
{
    try {
        const std::lock_guard guard(state().mutex);
        return openPort(mode);
    } catch (...) {
        // Nothing may cross the C boundary; bad_alloc is the only thing that can get here.
        report("OPENCOM failed: out of memory");
        return 0;
    }
}

std::int16_t DTR(int state)
{
    try {
        return setLine(Line::Dtr, state);
    } catch (...) {
        return 0;
    }
}

std::int16_t RTS(int state)
{
    try {
        return setLine(Line::Rts, state);
    } catch (...) {
        return 0;
    }
}

std::int16_t TXD(int state)
{
    try {
        return setLine(Line::Txd, state);
    } catch (...) {
        return 0;
    }
}

std::int16_t CLOSECOM(void)
{
    try {
        PortState &ports = state();
        const std::lock_guard guard(ports.mutex);
        if (!ports.current())
            return 0;
        ports.close(true);
        return 1;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
