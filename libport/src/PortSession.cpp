// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortSession.h"

#include "ModeText.h"
#include "PortMap.h"
#include "Report.h"
#include "Text.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace libport {

namespace {

std::optional<SimLog> openSimulated(const std::string &name, std::string_view modeText)
{
    auto log = SimLog::open();
    if (!log) {
        report(name + ": " + log.error());
        return std::nullopt;
    }
    if (const int error = log.value().write("OPENCOM", modeText)) {
        report(name + ": cannot write the simulation log " + log.value().name() + ": "
               + errorText(error));
        return std::nullopt;
    }
    return std::move(log.value());
}

} // namespace

PortSession &PortSession::instance()
{
    static PortSession session;
    return session;
}

bool PortSession::open(const char *modeText)
{
    const std::lock_guard guard(m_mutex);
    end(false);
    if (!modeText) {
        report("OPENCOM was given no mode text");
        return false;
    }
    // The text ends at its NUL; looking no further than one byte past the limit is enough to
    // call it overlong.
    auto line = openLine(std::string_view(modeText, ::strnlen(modeText, MaxModeTextLength + 1)));
    if (!line)
        return false;
    m_toldAboutMap.clear();
    adopt(std::move(*line));
    return true;
}

bool PortSession::set(Line line, bool on)
{
    const std::lock_guard guard(m_mutex);
    OpenPort *port = current();
    if (!port)
        return false;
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
            m_reported.fill(false); // another device now, whose faults are news
        // Gone, or not back yet: told by the device's own lines, and not a fault of this call.
        if (outcome.kind == LineOutcome::Kind::Absent)
            return false;
        error = outcome.error;
        if (error)
            where = device.shownPath();
    }
    lineResult(line, on, error, where);
    return error == 0;
}

bool PortSession::close()
{
    const std::lock_guard guard(m_mutex);
    m_toldAboutMap.clear();
    if (!current())
        return false;
    end(true);
    return true;
}

void PortSession::tellAboutMap(const std::string &text)
{
    // COM2, then COM1, as a program tries them: the one file's fault is one line.
    if (text == m_toldAboutMap)
        return;
    m_toldAboutMap = text;
    report(text);
}

std::optional<PortSession::PortLine> PortSession::openLine(std::string_view modeText)
{
    const auto mode = parseModeText(modeText);
    if (!mode) {
        report("mode text " + quoted(modeText) + ": " + mode.error());
        return std::nullopt;
    }
    const std::string name = comName(mode.value().com);
    const auto choice = choosePort(mode.value().com);
    if (!choice) {
        tellAboutMap(choice.error());
        return std::nullopt;
    }
    if (!choice.value().notice.empty())
        tellAboutMap(choice.value().notice);
    const Target &target = choice.value().target;

    if (target.kind == Target::Kind::None) {
        report(name + " is mapped to none (" + choice.value().origin + ")");
        return std::nullopt;
    }
    if (target.kind == Target::Kind::Sim) {
        auto log = openSimulated(name, modeText);
        if (!log)
            return std::nullopt;
        return PortLine(std::move(*log));
    }

    auto device = DevicePort::open(name, target.path, mode.value());
    if (!device) {
        report(name + ": " + device.error());
        return std::nullopt;
    }
    return PortLine(std::move(device.value()));
}

// The open port, if this process opened it. In a forked child the inherited one is dropped
// without touching the lines the parent still drives.
PortSession::OpenPort *PortSession::current()
{
    if (m_open && m_open->owner != ::getpid()) {
        if (auto *device = std::get_if<DevicePort>(&m_open->line))
            device->abandon();
        m_open.reset(); // the lock stays: it is the parent's
    }
    return m_open ? &*m_open : nullptr;
}

void PortSession::adopt(PortLine line)
{
    m_open.emplace(OpenPort{::getpid(), std::move(line)});
    m_reported.fill(false);
}

// Ends the port this process opened. A simulated one records the lines it lowers, as a device's
// close lowers them; closecom: CLOSECOM's own line comes first.
void PortSession::end(bool closecom)
{
    if (OpenPort *port = current()) {
        if (auto *log = std::get_if<SimLog>(&port->line)) {
            const int error = closecom ? log->write("CLOSECOM") : 0;
            const int lowered = log->lowerLines();
            const bool told = std::ranges::find(m_reported, true) != m_reported.end();
            if ((error != 0 || lowered != 0) && !told)
                report(std::string(closecom ? "CLOSECOM" : "closing the simulated port")
                       + ": cannot write the simulation log " + log->name() + ": "
                       + errorText(error != 0 ? error : lowered));
        }
        m_open.reset();
    }
    m_reported.fill(false);
}

// An error of a line call is told once, not on every tick of the exposure, until some line
// call works again.
void PortSession::lineResult(Line line, bool on, int error, const std::string &where)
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

} // namespace libport
