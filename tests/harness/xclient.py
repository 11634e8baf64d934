# SPDX-License-Identifier: GPL-3.0-or-later
"""What an X window manager or a pager sends a client, sent from a test: client messages."""

import ctypes
import ctypes.util

from harness.desktop import check


def send_to_window_manager(display, window, message, data, to_root):
    """A client message to the window manager, as X clients send it: to the window itself, or
    to the root window for the window manager to act on (a pager's maximise, for one).

    A headless weston has no pointer to press the frame's buttons with, and Xwayland crashes on
    made-up (XTEST) input under it, so the requests are sent as a window manager or a pager
    sends them; and a test that times the program's end sends the close itself, as the window
    manager does when its close button is pressed, with nothing between.
    """
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    connection = x11.XOpenDisplay(display.encode())
    check(connection, "cannot open " + display)
    event = Event()
    event.message.type = 33  # ClientMessage
    event.message.window = int(window, 16)
    event.message.message_type = x11.XInternAtom(connection, message.encode(), 0)
    event.message.format = 32
    for at, value in enumerate(data):
        event.message.data[at] = x11.XInternAtom(connection, value.encode(), 0) \
            if isinstance(value, str) else value
    target = x11.XDefaultRootWindow(connection) if to_root else int(window, 16)
    # SubstructureRedirect and SubstructureNotify, as the window manager listens on the root.
    mask = (1 << 20) | (1 << 19) if to_root else 0
    check(x11.XSendEvent(connection, target, 0, mask, ctypes.byref(event)),
          "the %s message was not sent" % message)
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


def close_window(display, window):
    """What a window manager (weston's, openbox) sends when its close button is pressed:
    WM_DELETE_WINDOW (0: CurrentTime)."""
    send_to_window_manager(display, window, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0], False)
