// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformChoice.h"

#include "BusProbe.h"
#include "ShownVariable.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <wayland-client.h>

namespace {

enum class CompositorAnswer {
    Frames,   // it offers frames drawn by itself
    NoFrames, // it answered without offering them
    Silent,   // connected, but no answer within the time given
    Lost,     // the connection broke: Qt will not wait on it either
};

// The compositor's globals up to the answer of a sync request, as wl_display_roundtrip reads
// them, but with a deadline.
struct Question
{
    bool offered = false;
    bool answered = false;
};

CompositorAnswer askForFrames(wl_display *display, std::chrono::milliseconds patience)
{
    static const wl_registry_listener registryListener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            // The xdg-decoration protocol, which Qt asks frames through.
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                static_cast<Question *>(data)->offered = true;
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    static const wl_callback_listener syncListener = {
        [](void *data, wl_callback *, uint32_t) { static_cast<Question *>(data)->answered = true; },
    };
    Question question;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &question);
    wl_callback *sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, &question);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + patience;
    CompositorAnswer answer = CompositorAnswer::Lost;
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0)
            break;
        if (question.answered) {
            answer = question.offered ? CompositorAnswer::Frames : CompositorAnswer::NoFrames;
            break;
        }
        if (wl_display_prepare_read(display) != 0)
            continue; // events came meanwhile: dispatch them first
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            break;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd connection{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&connection, 1, int(left.count())) : 0;
        if (ready == 0) {
            wl_display_cancel_read(display);
            answer = CompositorAnswer::Silent;
            break;
        }
        if (ready < 0) {
            wl_display_cancel_read(display);
            if (errno == EINTR)
                continue;
            break;
        }
        if (wl_display_read_events(display) < 0)
            break;
    }
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    return answer;
}

} // namespace

bool preferFramedPlatform(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    // A Wayland session, which Qt would open natively.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland")
        return true;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return true; // Qt finds the same, and goes on to X11 or says there is no display
    const CompositorAnswer answer = askForFrames(display, BusPatience);
    wl_display_disconnect(display);
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const std::string compositor = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        ? std::string("wayland-0")
        : "WAYLAND_DISPLAY=" + shownVariable("WAYLAND_DISPLAY");
    const auto waited = std::chrono::seconds(BusPatience).count();
    switch (answer) {
    case CompositorAnswer::Frames: break;
    case CompositorAnswer::NoFrames:
    case CompositorAnswer::Lost:
        // Natively all the same when the X server cannot be opened (no authority to, for one).
        if (x11)
            qputenv("QT_QPA_PLATFORM", "xcb;wayland");
        break;
    case CompositorAnswer::Silent:
        if (!x11) {
            std::fprintf(stderr,
                         "palvrin: the Wayland compositor (%s) does not answer after %lld s, and "
                         "DISPLAY is not set for an X server to open the window on instead\n",
                         compositor.c_str(), static_cast<long long>(waited));
            return false;
        }
        // X11 alone: Qt would fall back on the same silent compositor.
        std::fprintf(stderr,
                     "palvrin: the Wayland compositor (%s) does not answer after %lld s; the "
                     "window opens through X11 (DISPLAY=%s) instead\n",
                     compositor.c_str(), static_cast<long long>(waited),
                     shownVariable("DISPLAY").c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        break;
    }
    return true;
}
