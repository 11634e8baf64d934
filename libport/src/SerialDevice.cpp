// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialDevice.h"

#include "FileDescriptor.h"
#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace port {

namespace {

std::string frameOf(const termios &settings)
{
    const tcflag_t flags = settings.c_cflag;
    std::string frame;
    switch (flags & CSIZE) {
    case CS5: frame = "5"; break;
    case CS6: frame = "6"; break;
    case CS7: frame = "7"; break;
    default: frame = "8"; break;
    }
    if (!(flags & PARENB))
        frame += 'N';
    else if (flags & CMSPAR)
        frame += (flags & PARODD) ? 'M' : 'S';
    else
        frame += (flags & PARODD) ? 'O' : 'E';
    frame += (flags & CSTOPB) ? '2' : '1';
    return frame;
}

std::string rateOf(speed_t speed)
{
    const auto baud = baudOfSpeed(speed);
    return baud ? std::to_string(*baud) : "an unknown rate";
}

tcflag_t sizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

} // namespace

const char *lineName(Line line)
{
    switch (line) {
    case Line::Dtr: return "DTR";
    case Line::Rts: return "RTS";
    case Line::Txd: return "TXD";
    }
    return "?";
}

Outcome<SerialDevice> SerialDevice::open(const DeviceNode &node, const Mode &mode,
                                         std::vector<std::string> &warnings, int *cause)
{
    using Result = Outcome<SerialDevice>;
    if (cause)
        *cause = 0;
    const std::string name = printable(node.path);
    // The real path, so that the node checked is the node opened even if a link changes.
    FileDescriptor fd(::open(node.resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (cause)
            *cause = error;
        return Result::failure("cannot open " + name + ": " + errorText(error));
    }
    struct stat status
    {
    };
    if (::fstat(fd.get(), &status) != 0 || !S_ISCHR(status.st_mode)
        || status.st_rdev != node.number)
        return Result::failure(name + " changed while it was being opened");
    // Before any other call on it: the lock that other serial programs take on the open device.
    // One held means another program has the port, unseen before the open (another user's, or
    // in another PID namespace); it is closed again untouched. Never unlocked by hand: a forked
    // child closing its copy leaves it to this process.
    int locked;
    do {
        locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        if (cause)
            *cause = error;
        if (error == EWOULDBLOCK)
            return Result::failure(
                name + " is in use by another program (it holds flock on the device)");
        return Result::failure("cannot lock " + name + " with flock: " + errorText(error));
    }
    // Only a terminal that is this session's controlling one tells its session, and only an
    // open one can be asked: refused before a line or a setting of it is touched, so the
    // user's own terminal is neither hung up nor left raw.
    pid_t session = 0;
    if (::ioctl(fd.get(), TIOCGSID, &session) == 0 && session == ::getsid(0))
        return Result::failure(shownNode(node)
                               + " is the system console or a controlling terminal");
    return configure(std::move(fd), name, mode, warnings, cause);
}

Outcome<SerialDevice> SerialDevice::configure(FileDescriptor device, const std::string &name,
                                              const Mode &mode, std::vector<std::string> &warnings,
                                              int *cause)
{
    using Result = Outcome<SerialDevice>;
    if (cause)
        *cause = 0;
    const int fd = device.get();
    const auto refuse = [&device, cause](std::string reason, int error = 0) {
        ::ioctl(device.get(), TIOCNXCL);
        device.reset();
        if (cause)
            *cause = error;
        return Result::failure(std::move(reason));
    };
    const auto noUart
        = [&name](int error) { return name + " has no UART behind it (" + errorText(error) + ")"; };

    // First thing: the open has just raised DTR and RTS, unless the line was left at B0 when
    // it was last closed. The settings are read first, from the kernel's memory (microseconds),
    // to tell which. At B0 the lines should be low, and are read before they are lowered: high,
    // they tell a driver that raises them all the same. Not asked otherwise, as on a USB adapter
    // the question is a round trip that would lengthen the raise of a first open.
    const int modemLines = TIOCM_DTR | TIOCM_RTS;
    termios settings{};
    const int settingsError = ::tcgetattr(fd, &settings) == 0 ? 0 : errno;
    const bool leftAtB0 = settingsError == 0 && ::cfgetospeed(&settings) == B0;
    int linesAtOpen = 0;
    int getError = 0;
    if (leftAtB0 && ::ioctl(fd, TIOCMGET, &linesAtOpen) != 0)
        getError = errno;
    const int lowerError = ::ioctl(fd, TIOCMBIC, &modemLines) == 0 ? 0 : errno;
    if (lowerError == EIO || getError == EIO)
        return refuse(noUart(EIO), EIO);
    ::ioctl(fd, TIOCEXCL); // a non-terminal is caught just below

    if (settingsError != 0) {
        if (settingsError == EIO)
            return refuse(noUart(EIO), EIO);
        if (settingsError == ENOTTY)
            return refuse(name + " is not a terminal, so not a serial device", settingsError);
        return refuse("cannot read the settings of " + name + ": " + errorText(settingsError),
                      settingsError);
    }
    if (!leftAtB0) {
        int status = 0;
        getError = ::ioctl(fd, TIOCMGET, &status) == 0 ? 0 : errno;
        if (getError == EIO)
            return refuse(noUart(EIO), EIO);
    }
    bool hasModemLines = true;
    if (getError != 0) {
        if (getError != ENOTTY && getError != EINVAL)
            return refuse("cannot read the modem lines of " + name + ": " + errorText(getError),
                          getError);
        hasModemLines = false;
    }
    if (hasModemLines && lowerError != 0)
        return refuse("cannot lower DTR and RTS on " + name + ": " + errorText(lowerError),
                      lowerError);

    termios wanted = settings;
    ::cfmakeraw(&wanted);
    wanted.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
    wanted.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    wanted.c_cflag |= sizeFlag(mode.dataBits) | CLOCAL | CREAD | HUPCL;
    if (mode.parity != 'N')
        wanted.c_cflag |= PARENB | (mode.parity == 'O' ? PARODD : 0);
    if (mode.stopBits == 2)
        wanted.c_cflag |= CSTOPB;
    wanted.c_cc[VMIN] = 0;
    wanted.c_cc[VTIME] = 0;

    // The line is held at B0, the rate validated but not applied: nothing is ever sent, so the
    // rate moves nothing, and a port closed at B0 (as HUPCL and every end leave it) opens the
    // next time with no raise of DTR and RTS. A driver that raises them at B0 all the same, or
    // does not keep B0, gains nothing from it: the rate is applied there, as it always was.
    termios got{};
    int setError = 0;
    int readError = 0;
    // Sets the line at a speed and reads it back into got.
    const auto apply = [fd, &wanted, &got, &setError, &readError](speed_t speed) {
        readError = 0;
        if (::cfsetospeed(&wanted, speed) != 0 || ::cfsetispeed(&wanted, speed) != 0) {
            setError = EINVAL;
            return;
        }
        setError = ::tcsetattr(fd, TCSANOW, &wanted) == 0 ? 0 : errno;
        if (setError == 0 && ::tcgetattr(fd, &got) != 0)
            readError = errno;
    };
    std::string fallback;
    if (hasModemLines && leftAtB0 && (linesAtOpen & modemLines)) {
        fallback = name + " raised DTR and RTS on open although it was left at B0";
    } else {
        apply(B0);
        if (setError != 0 && setError != EIO)
            fallback = name + " does not take B0 (" + errorText(setError) + ")";
        else if (setError == 0 && readError == 0
                 && (::cfgetospeed(&got) != B0 || ::cfgetispeed(&got) != B0))
            fallback = name + " does not keep B0 (it reads back " + rateOf(::cfgetospeed(&got))
                + " baud)";
    }
    const bool holdB0 = fallback.empty();
    const speed_t speed = holdB0 ? B0 : mode.speed;
    if (!holdB0)
        apply(speed);
    const std::string rate = holdB0 ? std::string() : std::to_string(mode.baud) + " baud ";
    if (setError == EIO)
        return refuse(noUart(EIO), EIO);
    if (setError != 0)
        return refuse("cannot set " + name + " to " + rate + frameText(mode) + ": "
                          + errorText(setError),
                      setError);
    // tcsetattr succeeds when any part of the change was made: only reading back tells.
    if (readError != 0)
        return refuse("cannot read back the settings of " + name + ": " + errorText(readError),
                      readError);
    const tcflag_t frameFlags = CSIZE | PARENB | CSTOPB | ((got.c_cflag & PARENB) ? PARODD : 0);
    if (::cfgetospeed(&got) != speed || ::cfgetispeed(&got) != speed
        || (got.c_cflag & frameFlags) != (wanted.c_cflag & frameFlags))
        return refuse(name + " does not take " + rate + frameText(mode) + " (it reads back "
                      + (holdB0 ? std::string() : rateOf(::cfgetospeed(&got)) + " baud ")
                      + frameOf(got) + ")");
    const tcflag_t controlOn = CLOCAL | CREAD | HUPCL;
    if ((got.c_cflag & controlOn) != controlOn || (got.c_cflag & CRTSCTS)
        || (got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) || (got.c_oflag & OPOST)
        || (got.c_iflag & (IXON | IXOFF | ICRNL)))
        return refuse(name + " does not keep raw mode with CLOCAL and HUPCL");

    if (hasModemLines) {
        // A change of speed away from B0 raises DTR and RTS again (the fallback's).
        if (::ioctl(fd, TIOCMBIC, &modemLines) != 0) {
            const int error = errno;
            return refuse("cannot lower DTR and RTS on " + name + ": " + errorText(error), error);
        }
    } else {
        warnings.push_back(name
                           + " has no modem control lines (a pseudo-terminal?): it opens, but DTR"
                             " and RTS do nothing");
    }
    if (!fallback.empty())
        warnings.push_back(fallback + ": opened at " + std::to_string(mode.baud)
                           + " baud instead, so its opens raise DTR and RTS for a moment");
    return SerialDevice(std::move(device), name);
}

int SerialDevice::set(Line line, bool on)
{
    int result;
    if (line == Line::Txd) {
        // Break holds the transmit line in its space state for as long as it is on.
        result = ::ioctl(m_fd.get(), on ? TIOCSBRK : TIOCCBRK);
    } else {
        const int bit = line == Line::Dtr ? TIOCM_DTR : TIOCM_RTS;
        result = ::ioctl(m_fd.get(), on ? TIOCMBIS : TIOCMBIC, &bit);
    }
    return result == 0 ? 0 : errno;
}

void SerialDevice::close()
{
    if (!m_fd)
        return;
    const int modemLines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(m_fd.get(), TIOCCBRK);
    ::ioctl(m_fd.get(), TIOCMBIC, &modemLines);
    // The last close of a serial port forgets TIOCEXCL; that of a pseudo-terminal's slave,
    // whose master stays open, does not.
    ::ioctl(m_fd.get(), TIOCNXCL);
    m_fd.reset();
}

void SerialDevice::abandon()
{
    m_fd.reset();
}

} // namespace port
