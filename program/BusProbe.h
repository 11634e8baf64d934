// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Whether a message bus answers a new client in time: the same handshake as every client's
// first exchange (authentication, then the bus's Hello), with a deadline. Qt waits for that
// exchange without one, so a bus that takes the connection and never answers would hold the
// program up for good; this finds it first.
enum class BusAnswer {
    Answers, // the bus said hello back (or refused us at once): a client will not wait on it
    Silent,  // connected, but no answer within the time given
    Unknown, // not reached, or an address form not probed here: a client fails or goes on by itself
};

// addresses: a bus address list as in DBUS_SESSION_BUS_ADDRESS, tried in order as clients
// try it (the first address that connects is the one used). Only unix:path= and
// unix:abstract= are probed; other forms give Unknown. stop: a descriptor that becomes readable
// when the probe must end at once (Unknown then), or -1.
BusAnswer probeBus(std::string_view addresses, std::chrono::milliseconds patience, int stop = -1);

// A sound bus answers within a millisecond or so, a fraction of a second on a loaded machine; one
// still silent after this long is broken, and the program should not wait on it any longer.
constexpr std::chrono::seconds BusPatience(5);

// The address list the session bus is found at, as a client finds it: the variable, else
// the user's bus socket in XDG_RUNTIME_DIR when there is one; empty when neither.
std::string sessionBusAddress();
// The system bus's address list: the variable, else the system's well-known socket.
std::string systemBusAddress();
