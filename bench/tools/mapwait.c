// SPDX-License-Identifier: GPL-3.0-or-later
// Waits for the X server to map a new top-level window and says when.
//
//     mapwait [TIMEOUT_SECONDS]
//
// Selects SubstructureNotify on the root window of $DISPLAY, makes sure the server has taken
// the selection, prints "ready", then sleeps on the connection until the server reports a
// MapNotify for a child of the root that is not override-redirect: the program's window, or
// the frame a window manager put around it. Prints "<CLOCK_MONOTONIC seconds> <window id>" and
// exits 0; exits 2 when nothing was mapped in time, 1 when the display cannot be used.
#define _POSIX_C_SOURCE 200809L

#include <xcb/xcb.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char *argv[])
{
    const double timeout = argc > 1 ? atof(argv[1]) : 30.0;
    int screen_number = 0;
    xcb_connection_t *connection = xcb_connect(NULL, &screen_number);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "mapwait: cannot open the display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected
        = xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask);
    // The check is a round trip: once it returns, every later map is reported to us.
    xcb_generic_error_t *error = xcb_request_check(connection, selected);
    if (error) {
        fprintf(stderr, "mapwait: the root refused SubstructureNotify (error %d)\n",
                error->error_code);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    const double deadline = now() + timeout;
    struct pollfd fd = {.fd = xcb_get_file_descriptor(connection), .events = POLLIN};
    for (;;) {
        xcb_generic_event_t *event;
        while ((event = xcb_poll_for_event(connection)) != NULL) {
            const double at = now();
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_map_notify_event_t *map = (const xcb_map_notify_event_t *)event;
                if (map->event == root && !map->override_redirect) {
                    printf("%.6f 0x%x\n", at, (unsigned)map->window);
                    free(event);
                    xcb_disconnect(connection);
                    return 0;
                }
            }
            free(event);
        }
        if (xcb_connection_has_error(connection)) {
            fprintf(stderr, "mapwait: the display connection broke\n");
            return 1;
        }
        const double left = deadline - now();
        if (left <= 0)
            break;
        poll(&fd, 1, (int)(left * 1000.0) + 1);
    }
    fprintf(stderr, "mapwait: no window was mapped within %.1f s\n", timeout);
    xcb_disconnect(connection);
    return 2;
}
