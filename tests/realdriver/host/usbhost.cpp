// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a command (QEMU) beside the two sockets it connects to at start: its QMP monitor, and the
// guest's plug requests, one byte each from a debug console port. 'U' pulls the USB adapter out
// (device_del), 'P' plugs it in again (device_add) at the same port, as a hand would.
//   rd_usbhost --qmp SOCKET --plug SOCKET --device OPTIONS --log FILE -- COMMAND ARGS...
// OPTIONS is the adapter's -device text, "driver=usb-serial,id=ftdi0,bus=xhci.0,port=1,...". The
// exit status is the command's.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int AcceptTimeoutMs = 60000; // QEMU connects before it boots, even on a loaded machine
constexpr int ReplyTimeoutMs = 10000;

FILE *logFile = stderr;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void say(const std::string &text)
{
    std::fprintf(logFile, "%.6f %s\n", now(), text.c_str());
    std::fflush(logFile);
}

int listenOn(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 1) != 0)
        return -1;
    return fd;
}

// Waits for a connection, as long as the command runs.
int acceptFrom(int listener, pid_t child)
{
    for (int waited = 0; waited < AcceptTimeoutMs; waited += 100) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0)
            return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return -1;
    }
    return -1;
}

// The QMP monitor, one JSON object a line.
class Monitor
{
public:
    explicit Monitor(int fd) : m_fd(fd) { }

    bool readLine(std::string &line, int timeoutMs)
    {
        for (int waited = 0;;) {
            const auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                waited += 100;
                if (waited >= timeoutMs)
                    return false;
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            m_buffer.append(chunk, std::size_t(got));
        }
    }

    // Sends a command and returns its reply line; events met on the way are logged.
    std::string execute(const std::string &command)
    {
        const std::string text = command + "\n";
        if (::write(m_fd, text.data(), text.size()) != ssize_t(text.size()))
            return "(cannot write to the monitor)";
        std::string line;
        while (readLine(line, ReplyTimeoutMs)) {
            if (line.find("\"return\"") != std::string::npos
                || line.find("\"error\"") != std::string::npos)
                return line;
            say("event " + line);
        }
        return "(no reply from the monitor)";
    }

private:
    int m_fd;
    std::string m_buffer;
};

// "a=b,c=d" as a JSON object of strings; the values here need no escaping.
std::string jsonObject(const std::string &options)
{
    std::string json = "{";
    std::size_t at = 0;
    while (at <= options.size()) {
        std::size_t comma = options.find(',', at);
        if (comma == std::string::npos)
            comma = options.size();
        const std::string pair = options.substr(at, comma - at);
        const auto equals = pair.find('=');
        if (equals != std::string::npos) {
            if (json.size() > 1)
                json += ",";
            json += "\"" + pair.substr(0, equals) + "\":\"" + pair.substr(equals + 1) + "\"";
        }
        at = comma + 1;
    }
    return json + "}";
}

std::string idOf(const std::string &options)
{
    const auto at = options.find("id=");
    if (at == std::string::npos || (at > 0 && options[at - 1] != ','))
        return {};
    return options.substr(at + 3, options.find(',', at) - (at + 3));
}

// device_add: the back end of an adapter just deleted is let go a moment after QEMU has said
// it was deleted, and until then refused as in use ("is in use", QEMU 7; "is already in use",
// QEMU 10).
std::string plugIn(Monitor &monitor, const std::string &add)
{
    std::string reply;
    for (int attempt = 0; attempt < 250; ++attempt) {
        reply = monitor.execute(add);
        if (reply.find(" in use") == std::string::npos)
            break;
        ::usleep(20000);
    }
    return reply;
}

} // namespace

int main(int argc, char **argv)
{
    std::string qmpPath, plugPath, device, logPath;
    int i = 1;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        const std::string option = argv[i];
        if (option == "--qmp")
            qmpPath = argv[i + 1];
        else if (option == "--plug")
            plugPath = argv[i + 1];
        else if (option == "--device")
            device = argv[i + 1];
        else if (option == "--log")
            logPath = argv[i + 1];
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc || qmpPath.empty()
        || plugPath.empty() || idOf(device).empty() || logPath.empty()) {
        std::fprintf(stderr,
                     "usage: rd_usbhost --qmp SOCKET --plug SOCKET --device OPTIONS --log "
                     "FILE -- COMMAND ARGS...\n");
        return 2;
    }
    logFile = std::fopen(logPath.c_str(), "w");
    if (!logFile) {
        std::perror("rd_usbhost: log");
        return 2;
    }
    const int qmpListener = listenOn(qmpPath);
    const int plugListener = listenOn(plugPath);
    if (qmpListener < 0 || plugListener < 0) {
        std::perror("rd_usbhost: sockets");
        return 2;
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[i + 1], argv + i + 1);
        std::perror("rd_usbhost: exec");
        ::_exit(127);
    }
    // QEMU connects to its monitor first, then to its character devices, in command-line order.
    const int qmp = acceptFrom(qmpListener, child);
    const int plug = qmp < 0 ? -1 : acceptFrom(plugListener, child);
    if (qmp < 0 || plug < 0)
        say("QEMU never connected to the sockets");
    Monitor monitor(qmp);
    std::string greeting;
    if (plug >= 0 && monitor.readLine(greeting, ReplyTimeoutMs))
        say("monitor: " + monitor.execute(R"({"execute":"qmp_capabilities"})"));

    const std::string del
        = R"({"execute":"device_del","arguments":{"id":")" + idOf(device) + R"("}})";
    const std::string add = R"({"execute":"device_add","arguments":)" + jsonObject(device) + "}";
    bool open = plug >= 0;
    int status = 0;
    for (;;) {
        if (::waitpid(child, &status, WNOHANG) == child)
            break;
        if (!open) {
            ::usleep(20000);
            continue;
        }
        pollfd p{plug, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char request = 0;
        const ssize_t got = ::read(plug, &request, 1);
        if (got <= 0) {
            open = false; // QEMU is on its way out
            continue;
        }
        if (request == 'U')
            say("unplug: " + monitor.execute(del));
        else if (request == 'P')
            say("plug: " + plugIn(monitor, add));
        else
            say("unknown request " + std::to_string(int(request)));
    }
    std::fclose(logFile);
    ::unlink(qmpPath.c_str());
    ::unlink(plugPath.c_str());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
