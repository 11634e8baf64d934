// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The per-user port map file, ports.conf, parsed; and the values it shares with the PORT_COMn
// variables. Pure functions: text in, result or reason out, no input or output of their own.
//
//     # comment
//     COM2 = /dev/serial/by-id/usb-0403_6001-if00-port0
//     COM1 = sim
//
// One "COMn = value" a line, blanks around the "=" optional, blank lines and lines starting
// with "#" ignored. A value is "sim", "none" or an absolute path without blanks.

#include "Outcome.h"

#include <map>
#include <string>
#include <string_view>

namespace libport {

inline constexpr std::size_t MaxPortsFileSize = std::size_t{64} * 1024;

struct Target
{
    enum class Kind { Device, Sim, None };
    Kind kind = Kind::None;
    std::string path; // for Device
};

Outcome<Target> parseTarget(std::string_view value);

struct PortsFileEntry
{
    Target target;
    int line = 0;
};

using PortsFile = std::map<int, PortsFileEntry>; // by n of COMn

struct PortsFileError
{
    int line = 0; // 0: the file as a whole
    std::string reason;
};

Outcome<PortsFile, PortsFileError> parsePortsFile(std::string_view text);

} // namespace libport
