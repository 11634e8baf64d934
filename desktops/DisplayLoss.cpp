// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayLoss.h"

#include "ShownVariable.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The socket of the display's connection, and the line that tells its loss; set once, before
// the handler is installed.
int displaySocket = -1;
std::string lostLine;
pthread_t loopThread;
QtMessageHandler previous = nullptr;
// The program's end by exit() is under way, on the thread where endingHere is set.
std::atomic<bool> ending{false};
thread_local bool endingHere = false;

// The socket path the platform's connection has as its peer, and the display's name as the
// user knows it; empty when the display is not reached through a local socket.
struct Expected
{
    std::string path;
    std::string what;
};

Expected expectedPeer()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        std::string name = shownVariable("WAYLAND_DISPLAY");
        if (name.empty())
            name = "wayland-0";
        const std::string what = "the Wayland compositor (WAYLAND_DISPLAY=" + name + ")";
        if (name[0] == '/')
            return {name, what};
        const std::string runtime = shownVariable("XDG_RUNTIME_DIR");
        return runtime.empty() ? Expected{} : Expected{runtime + "/" + name, what};
    }
    if (platform == QLatin1String("xcb")) {
        // ":N" or ":N.S": the server's local socket; a host before the colon is not local.
        const std::string display = shownVariable("DISPLAY");
        const std::size_t colon = display.find(':');
        if (colon != 0)
            return {};
        const std::string number = display.substr(1, display.find('.') - 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return {};
        return {"/tmp/.X11-unix/X" + number, "the X server (DISPLAY=" + display + ")"};
    }
    return {};
}

// The descriptor of this process whose peer is that socket (by path, or by the same name in the
// abstract namespace, where X clients look first); -1 if none.
int connectedTo(const std::string &path)
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int found = -1;
    while (const dirent *entry = ::readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder))
            continue;
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0
            || peer.sun_family != AF_UNIX)
            continue;
        const std::size_t size = length - offsetof(sockaddr_un, sun_path);
        std::string name(peer.sun_path, size);
        if (!name.empty() && name[0] == '\0')
            name.erase(0, 1); // abstract
        while (!name.empty() && name.back() == '\0')
            name.pop_back();
        if (name == path) {
            found = int(fd);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

bool hungUp(int fd)
{
    pollfd one{fd, POLLRDHUP, 0};
    return ::poll(&one, 1, 0) > 0 && (one.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

[[noreturn]] void park()
{
    for (;;)
        ::pause();
}

// Never returns: the toolkit's own end comes right after its warning.
[[noreturn]] void endForLoss()
{
    // Qt's event loop's thread meets the broken connection too, at once, and the end is best
    // made there: exit() from another thread would tear down what the loop may still be using.
    // Another thread waits for it a moment, then ends the program itself.
    if (!::pthread_equal(::pthread_self(), loopThread)) {
        for (int waited = 0; waited < 50 && !ending.load(); ++waited) {
            const timespec millisecond{0, 1'000'000};
            ::nanosleep(&millisecond, nullptr);
        }
    }
    // The end is under way on another thread, which ends this one too: the toolkit's _exit()
    // must not cut it short.
    if (ending.exchange(true))
        park();
    endingHere = true;
    [[maybe_unused]] const ssize_t written
        = ::write(STDERR_FILENO, lostLine.data(), lostLine.size());
    std::exit(1);
}

void watching(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // A warning while this thread ends the program (from a destructor at exit) is only a
    // warning.
    if (!endingHere && type != QtDebugMsg && type != QtInfoMsg && hungUp(displaySocket))
        endForLoss();
    if (previous)
        previous(type, context, text);
}

} // namespace

void watchDisplayLoss()
{
    const Expected expected = expectedPeer();
    if (expected.path.empty())
        return;
    displaySocket = connectedTo(expected.path);
    if (displaySocket < 0)
        return;
    lostLine = "palvrin: the connection to " + expected.what
        + " was lost: the program ends, its lamp off\n";
    loopThread = ::pthread_self();
    previous = qInstallMessageHandler(watching);
}

void endingProgramHere()
{
    ending = true;
    endingHere = true;
}
