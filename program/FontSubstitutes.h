// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window names the faces it was drawn in. Linux has neither, so each gets a named face of
// the same build: Liberation Sans keeps Arial's metrics, so the texts fit their fields.
void installFontSubstitutes();
