// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MachineSleep.h"

#include <sys/types.h>

#include <optional>
#include <string>

// What the port's serial driver does with DTR when the machine sleeps, read from sysfs for the
// device the serial-line library holds. The library keeps no name the program could ask for, but
// its device is the one terminal this process holds exclusively (TIOCEXCL), among its own
// descriptors. A UART driven through the kernel's serial core (it has a uartclk) lowers DTR at
// suspend and raises it again at resume; a USB adapter's driver sends nothing at suspend.
std::optional<MachineSleep::Driver> portDriver();

// The device number of the terminal this process holds exclusively, if one.
std::optional<dev_t> heldSerialDevice();
// The driver of a character device, from sysRoot's dev/char.
std::optional<MachineSleep::Driver> driverOf(dev_t device, const std::string &sysRoot = "/sys");
