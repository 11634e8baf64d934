// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A serial device held under the path a COM name maps to: its locks and its open descriptor.
// When the device goes away (a USB adapter pulled out), the dead descriptor is closed and the
// lock kept; once the path leads to a device again, the next line call opens it again as
// OPENCOM did, then does what it was asked. If the path already leads to a live device when a
// call finds the descriptor dead, that same call opens it and does its job.

#include "ModeText.h"
#include "Outcome.h"
#include "PortLocks.h"
#include "SerialDevice.h"

#include <optional>
#include <string>

namespace libport {

// What a line call did.
struct LineOutcome
{
    enum class Kind {
        Done,   // the line is set
        Failed, // the device refused it; error says why
        Absent, // the device is gone, or cannot be opened again yet: already told
    } kind;
    int error = 0;
    bool reopened = false; // the device came back and was opened again for this call
};

// errno values of a line call that mean the device itself has gone: a hung-up terminal gives
// EIO, a device unplugged in the middle of a request ENODEV or ENXIO.
bool isDeviceGone(int error);

class DevicePort
{
public:
    // The device part of OPENCOM: checks, lock, open and settings. Warnings are reported,
    // each as "port: <com>: ..."; a failure's reason is returned for the caller to report.
    static Outcome<DevicePort> open(const std::string &com, const std::string &path,
                                    const Mode &mode);

    LineOutcome set(Line line, bool on);

    // Closes without touching the lines, for a forked child: the parent still drives them,
    // and the lock stays the parent's.
    void abandon();

    // The path as mapped, for messages.
    std::string shownPath() const;

private:
    DevicePort(std::string com, std::string path, const Mode &mode, std::string lockDirectory,
               PortLocks locks, SerialDevice device);

    // The device has gone: told once, descriptor closed, lock kept.
    void lose(Line line, bool on, int error);
    // Opens the device again if its path leads to one; true when it is open.
    bool reopen();

    std::string m_com;  // "COM2"
    std::string m_path; // as mapped, a stable name such as /dev/serial/by-id/...
    Mode m_mode;
    std::string m_lockDirectory;
    // Kept while the device is gone, so that no other program takes the port in the meantime.
    // Declared before the device, so that they are released only after the device is closed.
    PortLocks m_locks;
    std::optional<SerialDevice> m_device; // empty while the device is gone
    std::string m_refusal;                // why the last attempt to open it again failed, told once
};

} // namespace libport
