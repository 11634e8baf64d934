// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformChoice.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <wayland-client.h>

namespace {

// Whether the compositor offers frames drawn by itself (xdg-decoration), which Qt asks for.
// Asked once, over a connection of its own that is closed again at once.
bool compositorDrawsFrames(wl_display *display)
{
    bool offered = false;
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                *static_cast<bool *>(data) = true;
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    return offered;
}

} // namespace

void preferFramedPlatform(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
    }
    // XWayland's display, and a Wayland session Qt would open natively.
    if (qEnvironmentVariableIsEmpty("DISPLAY")
        || (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qgetenv("XDG_SESSION_TYPE") != "wayland"))
        return;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return;
    const bool framed = compositorDrawsFrames(display);
    wl_display_disconnect(display);
    // Natively all the same when the X server cannot be opened (no authority to, for one).
    if (!framed)
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}
