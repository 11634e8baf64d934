// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For X11 (Qt's X platform, XWayland included): the window's redraws go to the server over the
// connection rather than through shared memory (Qt's QT_XCB_NO_MITSHM). Each second's redraw is
// a few thousand pixels; through shared memory Qt first waits for the server to be done with
// the previous image, a round trip that wakes the program twice more each second than the
// redraw itself. Called by main before the application object.
void sendRedrawsOverConnection();
