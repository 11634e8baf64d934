// SPDX-License-Identifier: GPL-3.0-or-later
#include "DevicePort.h"

#include "DeviceHolders.h"
#include "Report.h"
#include "Text.h"

#include <sys/stat.h>

#include <cerrno>

namespace libport {

namespace {

// The path leads nowhere: not plugged in (yet), or its link not made (yet).
bool pathMissing(const std::string &path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

// errno values of an open that mean the device is not there after all: a node left over for a
// moment, a device still being set up or already being taken down.
bool isNotThereYet(int error)
{
    return error == ENOENT || error == ENOTDIR || isDeviceGone(error);
}

// The locks, the open device and what the open had to say, for OPENCOM and for opening again.
struct Opened
{
    std::vector<std::string> names; // every name the device is locked under
    PortLocks taken;                // those of them not held already
    SerialDevice device;
    std::string resolved;
    std::vector<std::string> warnings; // to be told once the open is
};

struct OpenFailure
{
    std::string reason;
    int cause = 0; // errno of the system call that failed, 0 when none did
};

// held: the locks already held for this COM name; those that name the device found now and are
// still in place are kept. One removed meanwhile is taken again, so that a program that took
// the port since then is not overridden.
Outcome<Opened, OpenFailure> openDevice(const std::string &com, const std::string &path,
                                        const Mode &mode, const std::string &directory,
                                        const PortLocks &held)
{
    using Result = Outcome<Opened, OpenFailure>;
    const auto node = inspectDevice(path);
    if (!node)
        return Result::failure({node.error(), pathMissing(path) ? ENOENT : 0});
    // All before the open: opening a port in use would already raise its DTR. A live lock
    // first, as it names its lock file; then any process with the device open, which makes a
    // lock of a dead process no stale one (its forked child, or a holder in another PID
    // namespace, may still have the port).
    const std::string device = printable(node.value().resolved);
    auto names = lockNames(path, node.value().resolved);
    if (auto reason = held.refusal(directory, names, device))
        return Result::failure({std::move(*reason), 0});
    const auto holder = findDeviceHolder(node.value().number, node.value().filesystem);
    if (!holder)
        return Result::failure({"cannot tell whether another program has " + device + " open ("
                                    + holder.error() + "); not opened",
                                0});
    if (const auto &other = holder.value())
        return Result::failure({device + " is in use by " + printable(other->name) + " (process "
                                    + std::to_string(other->pid) + ")",
                                0});
    auto taken = held.take(directory, names, device, com);
    if (!taken)
        return Result::failure({taken.error(), 0});
    std::vector<std::string> warnings;
    int cause = 0;
    auto opened = SerialDevice::open(node.value(), mode, warnings, &cause);
    if (!opened)
        return Result::failure({opened.error(), cause}); // the locks taken here go with it
    return Opened{std::move(names), std::move(taken.value()), std::move(opened.value()),
                  node.value().resolved, std::move(warnings)};
}

} // namespace

bool isDeviceGone(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO;
}

Outcome<DevicePort> DevicePort::open(const std::string &com, const std::string &path,
                                     const Mode &mode)
{
    using Result = Outcome<DevicePort>;
    const auto directory = lockDirectory();
    if (!directory)
        return Result::failure(directory.error());
    auto opened = openDevice(com, path, mode, directory.value(), PortLocks());
    if (!opened)
        return Result::failure(opened.error().reason);
    for (const std::string &warning : opened.value().warnings) {
        std::string line = com + ": ";
        line += warning;
        report(line);
    }
    PortLocks locks;
    locks.update(directory.value(), opened.value().names, std::move(opened.value().taken));
    return DevicePort(com, path, mode, directory.value(), std::move(locks),
                      std::move(opened.value().device));
}

DevicePort::DevicePort(std::string com, std::string path, const Mode &mode,
                       std::string lockDirectory, PortLocks locks, SerialDevice device)
    : m_com(std::move(com)),
      m_path(std::move(path)),
      m_mode(mode),
      m_lockDirectory(std::move(lockDirectory)),
      m_locks(std::move(locks)),
      m_device(std::move(device))
{
}

std::string DevicePort::shownPath() const
{
    return printable(m_path);
}

LineOutcome DevicePort::set(Line line, bool on)
{
    // Gone: opened again first, if it is back.
    const bool reopened = !m_device && reopen();
    if (!m_device)
        return {LineOutcome::Kind::Absent, 0, false};
    int error = m_device->set(line, on);
    if (error == 0)
        return {LineOutcome::Kind::Done, 0, reopened};
    if (!isDeviceGone(error))
        return {LineOutcome::Kind::Failed, error, reopened};
    lose(line, on, error);
    // Back already (an adapter plugged in again, or powered again at wake, under another name
    // behind the same link): opened now, and the call applied, so that the lamp does not wait
    // for the next call. Once only: the node just opened is not the dead one.
    if (reopened || !reopen() || !m_device)
        return {LineOutcome::Kind::Absent, error, reopened};
    error = m_device->set(line, on);
    if (error == 0)
        return {LineOutcome::Kind::Done, 0, true};
    if (!isDeviceGone(error))
        return {LineOutcome::Kind::Failed, error, true};
    lose(line, on, error);
    return {LineOutcome::Kind::Absent, error, true};
}

void DevicePort::lose(Line line, bool on, int error)
{
    report(m_com + ": " + shownPath() + " is gone (" + lineName(line) + (on ? " 1: " : " 0: ")
           + errorText(error)
           + "); line calls do nothing until it is back, then it is opened again");
    // Closed now: while a descriptor of it stays open, the kernel keeps the dead device's name,
    // and the adapter would come back under another one.
    m_device.reset();
    m_refusal.clear();
}

bool DevicePort::reopen()
{
    // The usual case while it is unplugged, and the cheapest check there is: no message, no
    // lock file touched.
    if (pathMissing(m_path))
        return false;
    auto opened = openDevice(m_com, m_path, m_mode, m_lockDirectory, m_locks);
    if (!opened) {
        const OpenFailure &failure = opened.error();
        if (isNotThereYet(failure.cause) || pathMissing(m_path))
            return false;
        // Refused for a reason of its own (another program's lock, permissions): told once,
        // and tried again at every later call.
        if (failure.reason != m_refusal) {
            m_refusal = failure.reason;
            report(m_com + ": " + shownPath() + " is back but cannot be opened: " + failure.reason);
        }
        return false;
    }
    // Under another device name: that name's locks are held now, and the old ones let go.
    m_locks.update(m_lockDirectory, opened.value().names, std::move(opened.value().taken));
    m_device.emplace(std::move(opened.value().device));
    m_refusal.clear();
    const std::string resolved = printable(opened.value().resolved);
    report(m_com + ": " + shownPath() + " is back"
           + (resolved == shownPath() ? std::string() : " (" + resolved + ")") + "; opened again");
    for (const std::string &warning : opened.value().warnings) {
        std::string line = m_com + ": ";
        line += warning;
        report(line);
    }
    return true;
}

void DevicePort::abandon()
{
    if (m_device)
        m_device->abandon();
    m_device.reset();
}

} // namespace libport
