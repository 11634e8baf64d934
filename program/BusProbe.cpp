// SPDX-License-Identifier: GPL-3.0-or-later
#include "BusProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The one owner of the probe's socket.
struct Socket
{
    explicit Socket(int fd) : fd(fd) { }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Address values are %-escaped.
std::optional<std::string> unescaped(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size())
            return std::nullopt;
        const int high = hexValue(value[i + 1]);
        const int low = hexValue(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// One address of the list: the socket address it names, or nothing for a form not probed.
std::optional<sockaddr_un> unixAddress(std::string_view address, socklen_t &length)
{
    constexpr std::string_view method = "unix:";
    if (address.substr(0, method.size()) != method)
        return std::nullopt;
    std::string_view rest = address.substr(method.size());
    std::optional<std::string> path;
    bool abstract = false;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = pair.substr(0, equals);
        if (key == "path" || key == "abstract") {
            path = unescaped(pair.substr(equals + 1));
            abstract = key == "abstract";
            if (!path)
                return std::nullopt;
        }
    }
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (!path || path->empty() || path->size() + offset >= sizeof where.sun_path)
        return std::nullopt;
    std::memcpy(where.sun_path + offset, path->data(), path->size());
    length
        = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path->size() + (abstract ? 0 : 1));
    return where;
}

enum class Step { Done, Late, Failed, Stopped };

// Waits for the socket to be ready for `events` until the deadline, or until `stop` is
// readable: Done when it is ready (or broken: the read or write that follows says what is wrong).
Step waitFor(int fd, short events, Clock::time_point deadline, int stop)
{
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Step::Late;
        pollfd both[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int ready
            = ::poll(both, stop >= 0 ? 2 : 1, int(std::min<long long>(left.count(), 60'000)));
        if (ready > 0 && stop >= 0 && both[1].revents != 0)
            return Step::Stopped;
        if (ready > 0)
            return Step::Done;
        if (ready < 0 && errno != EINTR)
            return Step::Done;
    }
}

Step sendAll(int fd, std::string_view data, Clock::time_point deadline, int stop)
{
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data.remove_prefix(std::size_t(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Step waited = waitFor(fd, POLLOUT, deadline, stop); waited != Step::Done)
                return waited;
            continue;
        }
        return Step::Failed;
    }
    return Step::Done;
}

// Reads until `enough` says the bytes so far are a whole answer.
template<typename Enough>
Step receive(int fd, std::string &got, Clock::time_point deadline, int stop, Enough enough)
{
    while (!enough(got)) {
        char buffer[512];
        const ssize_t read = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (read > 0) {
            got.append(buffer, std::size_t(read));
            continue;
        }
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const Step waited = waitFor(fd, POLLIN, deadline, stop); waited != Step::Done)
                return waited;
            continue;
        }
        return Step::Failed; // closed, or broken
    }
    return Step::Done;
}

// The bus's Hello method call, little-endian, serial 1, no body.
std::string helloMessage()
{
    std::string m = {'l', 1, 0, 1};
    auto align = [&m](std::size_t to) {
        while (m.size() % to)
            m += '\0';
    };
    auto uint32 = [&m](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m += char((v >> (8 * i)) & 0xff);
    };
    uint32(0); // body length
    uint32(1); // serial
    uint32(0); // header fields' length, filled in below
    const std::size_t fieldsStart = m.size();
    auto field = [&](char code, char type, std::string_view value) {
        align(8);
        m += code;
        m += '\1';
        m += type;
        m += '\0';
        align(4);
        uint32(std::uint32_t(value.size()));
        m.append(value);
        m += '\0';
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    const auto fieldsLength = std::uint32_t(m.size() - fieldsStart);
    for (int i = 0; i < 4; ++i)
        m[12 + std::size_t(i)] = char((fieldsLength >> (8 * i)) & 0xff);
    align(8);
    return m;
}

BusAnswer handshake(int fd, Clock::time_point deadline, int stop)
{
    // The credentials go with the socket; the name given is the user's number, in hex digits.
    std::string uid = std::to_string(::getuid());
    std::string hex;
    for (char c : uid) {
        hex += "0123456789abcdef"[(c >> 4) & 0xf];
        hex += "0123456789abcdef"[c & 0xf];
    }
    std::string auth("\0AUTH EXTERNAL ", 15);
    auth += hex + "\r\n";
    Step step = sendAll(fd, auth, deadline, stop);
    std::string got;
    if (step == Step::Done)
        step = receive(fd, got, deadline, stop,
                       [](const std::string &s) { return s.find("\r\n") != std::string::npos; });
    if (step != Step::Done)
        return step == Step::Late ? BusAnswer::Silent : BusAnswer::Unknown;
    // Refused or an error: the client hears it at once and does not wait.
    if (!got.starts_with("OK "))
        return BusAnswer::Answers;

    got.erase(0, got.find("\r\n") + 2);
    step = sendAll(fd, "BEGIN\r\n" + helloMessage(), deadline, stop);
    if (step == Step::Done)
        step
            = receive(fd, got, deadline, stop, [](const std::string &s) { return s.size() >= 16; });
    if (step != Step::Done)
        return step == Step::Late ? BusAnswer::Silent : BusAnswer::Unknown;
    // Any message back is the answer to the only call made: a reply, or an error.
    const bool message = (got[0] == 'l' || got[0] == 'B') && got[3] == 1;
    return message ? BusAnswer::Answers : BusAnswer::Unknown;
}

} // namespace

BusAnswer probeBus(std::string_view addresses, std::chrono::milliseconds patience, int stop)
{
    const Clock::time_point deadline = Clock::now() + patience;
    while (!addresses.empty()) {
        const std::size_t semicolon = addresses.find(';');
        const std::string_view address = addresses.substr(0, semicolon);
        addresses = semicolon == std::string_view::npos ? std::string_view()
                                                        : addresses.substr(semicolon + 1);
        if (address.empty())
            continue;
        socklen_t length = 0;
        const std::optional<sockaddr_un> where = unixAddress(address, length);
        if (!where)
            return BusAnswer::Unknown;
        Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket.fd < 0)
            return BusAnswer::Unknown;
        // A local connect does not wait: it is taken into the listener's queue or refused.
        int connected;
        do
            connected = ::connect(socket.fd, reinterpret_cast<const sockaddr *>(&*where), length);
        while (connected < 0 && errno == EINTR);
        if (connected < 0)
            continue; // as clients do: on to the next address
        return handshake(socket.fd, deadline, stop);
    }
    return BusAnswer::Unknown;
}

std::string sessionBusAddress()
{
    if (const char *set = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return set;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    const std::string path = std::string(runtime) + "/bus";
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return {};
    // A path needs no escaping unless it holds one of the list's separators or a '%'.
    std::string escaped;
    for (char c : path) {
        if (c == ';' || c == ',' || c == '=' || c == '%') {
            escaped += '%';
            escaped += "0123456789abcdef"[(c >> 4) & 0xf];
            escaped += "0123456789abcdef"[c & 0xf];
        } else {
            escaped += c;
        }
    }
    return "unix:path=" + escaped;
}

std::string systemBusAddress()
{
    const char *set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return set && *set ? set : "unix:path=/var/run/dbus/system_bus_socket";
}
