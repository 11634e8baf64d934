// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoDisplay.h"

#include "ShownVariable.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Owns copies of the context's strings, because the pointers in QMessageLogContext need not
// outlive the handler call.
struct HeldMessage
{
    QtMsgType type;
    std::string category;
    std::string file;
    std::string function;
    int line;
    QString text;
};

// Guards held, since Qt may log from other threads while the handler is installed.
std::mutex heldMutex;
std::vector<HeldMessage> held;
// The handler in place before holdPlatformMessages(); nullptr means Qt's default output.
QtMessageHandler previous = nullptr;
// The platform the user asked for, before the program chooses one of its own.
std::string askedPlatform;

// What was tried, from the variables Qt goes by.
std::string noDisplayLine()
{
    // The message depends on which variables are set. For example, WAYLAND_DISPLAY=wayland-0 with
    // DISPLAY unset gives "could not connect to WAYLAND_DISPLAY=wayland-0; DISPLAY is not set".
    const std::string wayland = shownVariable("WAYLAND_DISPLAY");
    const std::string x11 = shownVariable("DISPLAY");
    const std::string &platform = askedPlatform;
    std::string tried;
    if (wayland.empty() && x11.empty())
        tried = "DISPLAY and WAYLAND_DISPLAY are not set";
    else if (x11.empty())
        tried = "could not connect to WAYLAND_DISPLAY=" + wayland + "; DISPLAY is not set";
    else if (wayland.empty())
        tried = "could not connect to DISPLAY=" + x11 + "; WAYLAND_DISPLAY is not set";
    else
        tried = "could not connect to WAYLAND_DISPLAY=" + wayland + " nor DISPLAY=" + x11;
    // Uses the value captured by holdPlatformMessages(), so a platform the program sets later does
    // not appear in the line.
    if (!platform.empty())
        tried = "QT_QPA_PLATFORM=" + platform + "; " + tried;
    return "palvrin: no display to open the window on (" + tried + ")\n";
}

void holding(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Any fatal message while messages are held is taken as the platform failure. The held
    // messages are then never printed, and _Exit skips atexit handlers and static destructors.
    if (type == QtFatalMsg) {
        const std::string line = noDisplayLine();
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        // Nothing is open yet that an exit would have to close.
        std::_Exit(1);
    }
    const std::lock_guard lock(heldMutex);
    // Null context fields are stored as empty strings, because a std::string cannot be built from
    // a null pointer.
    held.push_back({type, context.category ? context.category : "",
                    context.file ? context.file : "", context.function ? context.function : "",
                    context.line, text});
}

} // namespace

void holdPlatformMessages()
{
    askedPlatform = shownVariable("QT_QPA_PLATFORM");
    previous = qInstallMessageHandler(holding);
}

void releasePlatformMessages()
{
    // The handler is restored before the replay, so anything logged from here on goes straight to
    // the previous handler instead of into held.
    qInstallMessageHandler(previous);
    std::vector<HeldMessage> messages;
    {
        const std::lock_guard lock(heldMutex);
        // The swap empties held under the lock; the replay then runs without holding the lock.
        messages.swap(held);
    }
    for (const HeldMessage &message : messages) {
        const QMessageLogContext context(message.file.c_str(), message.line,
                                         message.function.c_str(), message.category.c_str());
        // A null previous handler means none was installed before, so Qt's default output is used.
        if (previous)
            previous(message.type, context, message.text);
        else
            qt_message_output(message.type, context, message.text);
    }
}
