// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which device a COM name stands for: the PORT_COMn variable, else the user's port map file,
// else /dev/ttyS<n-1>.

#include "Outcome.h"
#include "PortsFile.h"

#include <string>

namespace libport {

struct PortChoice
{
    Target target;
    std::string origin; // where it came from, for messages: "PORT_COM2", "<file>:3", "default"
    std::string notice; // for a default: why the user's file could not even be there, or empty
};

// $XDG_CONFIG_HOME/palvrin/ports.conf, or <home>/.config/palvrin/ports.conf with the home
// from HOME, else from the password database. A failure saying why when there is no home.
Outcome<std::string> portMapFile();

std::string defaultDevice(int com);

// A broken map file fails every name, also one set by its variable: the user meant something
// by the file, and guessing which port that was could switch the wrong lamp.
Outcome<PortChoice> choosePort(int com);

} // namespace libport
