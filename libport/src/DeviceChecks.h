// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The checks made before a serial device is opened: on its node and in sysfs, never on the
// device itself, since opening a serial port raises its DTR.

#include "Outcome.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace libport {

// Where the kernel's device and sysfs trees are; other roots only in tests.
struct SystemRoots
{
    std::string sysfs = "/sys";
    std::string dev = "/dev";
};

// The device numbers that stand for the kernel console: each name in
// <sysfs>/class/tty/console/active (with tty0 followed to the foreground console), and
// <dev>/console and <dev>/tty, which lead to it or to a controlling terminal.
std::vector<dev_t> consoleDevices(const SystemRoots &roots = {});

struct DeviceNode
{
    std::string path;     // as mapped
    std::string resolved; // symbolic links followed
    dev_t number = 0;
    dev_t filesystem = 0; // of the node: tells one pseudo-terminal instance from another
};

// Everything that can be refused without opening: a missing path, anything but a character
// device, a character device of another kind than a terminal, the console, the master side of
// a pseudo-terminal (/dev/ptmx). Opens nothing.
Outcome<DeviceNode> inspectDevice(const std::string &path, const SystemRoots &roots = {});

// The node for messages: its path as mapped, and where it leads when that is elsewhere.
std::string shownNode(const DeviceNode &node);

} // namespace libport
