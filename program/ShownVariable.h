// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// An environment variable's value as a line of the program shows it: controls that would break
// the line are replaced by '?'; empty when it is not set.
std::string shownVariable(const char *name);
