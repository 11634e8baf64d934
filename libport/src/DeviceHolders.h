// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Other processes that have a device open, found the way fuser finds them: through the open
// descriptors under /proc. Opening a serial port raises DTR, so a port in use is never opened.

#include "Outcome.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace libport {

struct DeviceHolder
{
    pid_t pid = 0;
    std::string name; // its command name (/proc/<pid>/comm), as the kernel keeps it
};

// The first process other than this one with a descriptor of the character device `device`.
// Pseudo-terminal slaves are told apart by their filesystem too: each devpts instance (a
// container's, a test's) numbers its terminals from 0 again, so the number alone is not one
// terminal. `filesystem` is that of the device's node.
// Processes whose descriptors this one may not read (another user's, without privileges) and
// those that end meanwhile are skipped: the device's flock and TIOCEXCL still stand in their way.
// Every thread's table is looked at, as a thread may hold the device after the main thread
// has ended, or in a table of its own.
// A scan that could not look everywhere it should (no descriptor or memory left, no /proc) has
// no answer: the failure says where it stopped and why, and the device must not be opened.
Outcome<std::optional<DeviceHolder>> findDeviceHolder(dev_t device, dev_t filesystem,
                                                      const std::string &proc = "/proc");

// A process's command name, as the kernel keeps it; nothing where it cannot be seen (gone, or
// hidden by /proc's hidepid or a PID namespace of this process's own).
std::optional<std::string> processName(pid_t pid, const std::string &proc = "/proc");

} // namespace libport
