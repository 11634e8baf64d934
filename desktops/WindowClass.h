// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For X11 window managers and Wayland compositors, GNOME's mutter first: how they tie the
// window to its menu entry, and so to its icon and name in their task lists. On X11 (XWayland
// included) by the window's class, WM_CLASS, which Qt takes from the application's name:
// "palvrin", the menu entry's StartupWMClass. On Wayland by the app id, Qt's desktop file name:
// the menu entry's own name, org.palvrin.palvrin.
//
// No display name is set: window managers would append it to the caption.
// Called by main once the application object is made.
void nameWindowClass();
