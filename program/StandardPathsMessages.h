// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Qt's QStandardPaths warns on standard error, in words of its own and without the program's
// name, when the runtime directory is missing (XDG_RUNTIME_DIR not set: a session started by
// su, a service), is not the user's, or cannot be made (/tmp full, where its words even begin
// with ": "). Those lines are given the program's prefix, so that a user reading the journal
// finds them with the program's other lines; Qt's other messages pass unchanged.
//
// Installed first thing, before the application object, which asks for the directory.
void prefixStandardPathsMessages();
