// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Bell.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>

bool x11BellPlayedByDesktop()
{
    // No application object, or a platform other than X11, gives no display: the bell is then rung
    // and left to the desktop.
    const auto *x11
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return true; // not known: the bell is rung
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    // A server without XKB, or with a version these headers cannot use, cannot be asked: the bell
    // is rung.
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return true;
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard)
        return true;
    bool played = true;
    // Only the enabled controls are fetched; a failed fetch keeps true. AudibleBell still on means
    // nobody has taken the bell over, so false.
    if (XkbGetControls(display, XkbControlsEnabledMask, keyboard) == Success && keyboard->ctrls)
        played = (keyboard->ctrls->enabled_ctrls & XkbAudibleBellMask) == 0;
    XkbFreeKeyboard(keyboard, 0, True);
    return played;
}
