// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A serial device: its open, its settings and its lines. What is checked before the open is in
// DeviceChecks.h.

#include "DeviceChecks.h"
#include "FileDescriptor.h"
#include "ModeText.h"
#include "Outcome.h"

#include <string>
#include <vector>

namespace libport {

enum class Line { Dtr, Rts, Txd };
const char *lineName(Line line);

class SerialDevice
{
public:
    // Opens without waiting for carrier and without becoming the controlling terminal, lowers
    // DTR and RTS, then configures the line, held at B0. warnings get a line when the device
    // opens but has no modem lines (a pseudo-terminal), and one when it is not held at B0. On
    // failure, *cause (if given) is the errno of the system call that failed, 0 when none did.
    static Outcome<SerialDevice> open(const DeviceNode &node, const Mode &mode,
                                      std::vector<std::string> &warnings, int *cause = nullptr);

    // The part of open() after the open itself, on a descriptor the caller has opened; the
    // descriptor is closed on failure and owned by the result on success.
    static Outcome<SerialDevice> configure(FileDescriptor fd, const std::string &name,
                                           const Mode &mode, std::vector<std::string> &warnings,
                                           int *cause = nullptr);

    SerialDevice(SerialDevice &&other) noexcept = default;
    SerialDevice &operator=(SerialDevice &&other) = delete; // would drop a port without a close
    ~SerialDevice() { close(); }

    // 0 when done, else the errno.
    int set(Line line, bool on);

    // Releases the break, lowers DTR and RTS and closes. HUPCL lowers them again on the last
    // close, and does so as well when the process dies without getting here; a crash lowers
    // them before that.
    void close();
    // Closes without touching the lines: for a forked child, whose parent still drives them.
    void abandon();

    const std::string &name() const { return m_name; }

private:
    // Watched from here on: a crash of the process lowers its lines (CrashLowering.h).
    SerialDevice(FileDescriptor fd, std::string name);

    FileDescriptor m_fd;
    std::string m_name;
};

} // namespace libport
