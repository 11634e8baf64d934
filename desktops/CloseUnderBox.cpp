// SPDX-License-Identifier: GPL-3.0-or-later
#include "CloseUnderBox.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// Interned with only_if_exists set, so a name the server does not know yet gives XCB_ATOM_NONE
// rather than a new atom; a failed reply gives XCB_ATOM_NONE too, and the reply is freed once
// read.
std::uint32_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const std::uint32_t found = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

CloseUnderBox::CloseUnderBox(QWidget *window) : window(window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return; // another platform: its close requests are its own
    // Both atoms are fetched once here, so the filter compares numbers and never asks the server
    // again.
    protocols = atom(x11->connection(), "WM_PROTOCOLS");
    deleteWindow = atom(x11->connection(), "WM_DELETE_WINDOW");
    qApp->installNativeEventFilter(this);
}

CloseUnderBox::~CloseUnderBox()
{
    if (protocols != XCB_ATOM_NONE)
        qApp->removeNativeEventFilter(this);
}

bool CloseUnderBox::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || protocols == XCB_ATOM_NONE)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Masking 0x80 drops the flag the server sets on events sent by another client, which is how a
    // window manager's WM_DELETE_WINDOW arrives.
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    // windowHandle() is tested before winId(), which would give the widget a native window if it
    // had none.
    if (client->type != protocols || client->format != 32 || client->data.data32[0] != deleteWindow
        || !window->windowHandle() || client->window != window->winId()
        || !QApplication::activeModalWidget())
        return false;
    // Out of the X event's handling: closing ends the box's own event loop.
    QTimer::singleShot(0, qApp, &QApplication::closeAllWindows);
    // Consumed, so Qt does not also see the request and drop it.
    return true;
}
