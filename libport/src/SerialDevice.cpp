// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialDevice.h"

#include "CrashLowering.h"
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
#include <optional>

namespace libport {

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
    struct stat status = {};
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

namespace {

// The steps of SerialDevice::configure(), in their order.

constexpr int DtrAndRts = TIOCM_DTR | TIOCM_RTS;

// Why the device is not configured: the reason told, and the errno of the system call that
// failed, 0 when none did.
struct Refusal
{
    std::string reason;
    int error = 0;
};

Refusal noUart(const std::string &name)
{
    return {name + " has no UART behind it (" + errorText(EIO) + ")", EIO};
}

// What the open left: the settings, at B0 the modem lines, and the errors of reading them and of
// lowering DTR and RTS.
struct AtOpen
{
    termios settings{};
    int settingsError = 0;
    bool leftAtB0 = false;
    int lines = 0; // read only at B0
    int getError = 0;
    int lowerError = 0;
};

// First thing: the open has just raised DTR and RTS, unless the line was left at B0 when it was
// last closed. The settings are read first, from the kernel's memory (microseconds), to tell
// which. At B0 the lines should be low, and are read before they are lowered: high, they tell a
// driver that raises them all the same. Not asked otherwise, as on a USB adapter the question is
// a round trip that would lengthen the raise of a first open.
AtOpen lowerAtOpen(int fd)
{
    AtOpen atOpen;
    atOpen.settingsError = ::tcgetattr(fd, &atOpen.settings) == 0 ? 0 : errno;
    atOpen.leftAtB0 = atOpen.settingsError == 0 && ::cfgetospeed(&atOpen.settings) == B0;
    if (atOpen.leftAtB0 && ::ioctl(fd, TIOCMGET, &atOpen.lines) != 0)
        atOpen.getError = errno;
    atOpen.lowerError = ::ioctl(fd, TIOCMBIC, &DtrAndRts) == 0 ? 0 : errno;
    return atOpen;
}

std::optional<Refusal> settingsRefusal(int error, const std::string &name)
{
    if (error == 0)
        return std::nullopt;
    if (error == EIO)
        return noUart(name);
    if (error == ENOTTY)
        return Refusal{name + " is not a terminal, so not a serial device", error};
    return Refusal{"cannot read the settings of " + name + ": " + errorText(error), error};
}

enum class ModemLines { Present, Absent };

// A pseudo-terminal has none. Asked now unless the open found the line at B0 and asked then;
// where there are some, the lowering at the open must have worked.
Outcome<ModemLines, Refusal> modemLines(int fd, const AtOpen &atOpen, const std::string &name)
{
    using Result = Outcome<ModemLines, Refusal>;
    int getError = atOpen.getError;
    if (!atOpen.leftAtB0) {
        int status = 0;
        getError = ::ioctl(fd, TIOCMGET, &status) == 0 ? 0 : errno;
        if (getError == EIO)
            return Result::failure(noUart(name));
    }
    if (getError == ENOTTY || getError == EINVAL)
        return ModemLines::Absent;
    if (getError != 0)
        return Result::failure(
            {"cannot read the modem lines of " + name + ": " + errorText(getError), getError});
    if (atOpen.lowerError != 0)
        return Result::failure(
            {"cannot lower DTR and RTS on " + name + ": " + errorText(atOpen.lowerError),
             atOpen.lowerError});
    return ModemLines::Present;
}

// Raw, in the mode's frame, without flow control, with CLOCAL and HUPCL; the speed is set apart.
termios rawSettings(const termios &settings, const Mode &mode)
{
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
    return wanted;
}

// What setting the line at a speed gave: the errno of the change, that of reading it back, and
// the settings read back.
struct Applied
{
    int setError = 0;
    int readError = 0;
    termios got{};
};

// Sets the line at a speed, which wanted takes, and reads it back.
Applied apply(int fd, termios &wanted, speed_t speed)
{
    Applied applied;
    if (::cfsetospeed(&wanted, speed) != 0 || ::cfsetispeed(&wanted, speed) != 0) {
        applied.setError = EINVAL;
        return applied;
    }
    applied.setError = ::tcsetattr(fd, TCSANOW, &wanted) == 0 ? 0 : errno;
    if (applied.setError == 0 && ::tcgetattr(fd, &applied.got) != 0)
        applied.readError = errno;
    return applied;
}

// Why the driver does not hold the line at B0, from what setting B0 gave; empty when it does.
// EIO is no answer to that: it is refused with the rest.
std::string whyNotB0(const Applied &atB0, const std::string &name)
{
    if (atB0.setError != 0 && atB0.setError != EIO)
        return name + " does not take B0 (" + errorText(atB0.setError) + ")";
    if (atB0.setError == 0 && atB0.readError == 0
        && (::cfgetospeed(&atB0.got) != B0 || ::cfgetispeed(&atB0.got) != B0))
        return name + " does not keep B0 (it reads back " + rateOf(::cfgetospeed(&atB0.got))
            + " baud)";
    return {};
}

// The line as set: at speed, which is B0 unless fallback says why the rate is applied instead.
struct LineSet
{
    speed_t speed = B0;
    std::string fallback;
    Applied applied;
};

// The line is held at B0, the rate validated but not applied: nothing is ever sent, so the rate
// moves nothing, and a port closed at B0 (as HUPCL and every end leave it) opens the next time
// with no raise of DTR and RTS. A driver that raises them at B0 all the same, or does not keep
// B0, gains nothing from it: the rate is applied there at once.
LineSet setSpeed(int fd, termios &wanted, bool raisedAtB0, const Mode &mode,
                 const std::string &name)
{
    std::string fallback;
    if (raisedAtB0) {
        fallback = name + " raised DTR and RTS on open although it was left at B0";
    } else {
        Applied atB0 = apply(fd, wanted, B0);
        fallback = whyNotB0(atB0, name);
        if (fallback.empty())
            return {B0, {}, atB0};
    }
    return {mode.speed, std::move(fallback), apply(fd, wanted, mode.speed)};
}

// The rate as told, "1200 baud ", or nothing while the line is held at B0.
std::string rateText(const LineSet &line, const Mode &mode)
{
    return line.fallback.empty() ? std::string() : std::to_string(mode.baud) + " baud ";
}

std::optional<Refusal> setRefusal(const LineSet &line, const Mode &mode, const std::string &name)
{
    const Applied &applied = line.applied;
    if (applied.setError == EIO)
        return noUart(name);
    if (applied.setError != 0)
        return Refusal{"cannot set " + name + " to " + rateText(line, mode) + frameText(mode) + ": "
                           + errorText(applied.setError),
                       applied.setError};
    // tcsetattr succeeds when any part of the change was made: only reading back tells.
    if (applied.readError != 0)
        return Refusal{"cannot read back the settings of " + name + ": "
                           + errorText(applied.readError),
                       applied.readError};
    return std::nullopt;
}

// The settings read back are not those asked for: another speed or frame, or not raw.
std::optional<Refusal> readBackRefusal(const LineSet &line, const termios &wanted, const Mode &mode,
                                       const std::string &name)
{
    const termios &got = line.applied.got;
    const tcflag_t frameFlags = CSIZE | PARENB | CSTOPB | ((got.c_cflag & PARENB) ? PARODD : 0);
    if (::cfgetospeed(&got) != line.speed || ::cfgetispeed(&got) != line.speed
        || (got.c_cflag & frameFlags) != (wanted.c_cflag & frameFlags))
        return Refusal{
            name + " does not take " + rateText(line, mode) + frameText(mode) + " (it reads back "
            + (line.fallback.empty() ? std::string() : rateOf(::cfgetospeed(&got)) + " baud ")
            + frameOf(got) + ")"};
    const tcflag_t controlOn = CLOCAL | CREAD | HUPCL;
    if ((got.c_cflag & controlOn) != controlOn || (got.c_cflag & CRTSCTS)
        || (got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) || (got.c_oflag & OPOST)
        || (got.c_iflag & (IXON | IXOFF | ICRNL)))
        return Refusal{name + " does not keep raw mode with CLOCAL and HUPCL"};
    return std::nullopt;
}

// A change of speed away from B0 raises DTR and RTS again (the fallback's).
std::optional<Refusal> lowerAgain(int fd, const std::string &name)
{
    if (::ioctl(fd, TIOCMBIC, &DtrAndRts) == 0)
        return std::nullopt;
    const int error = errno;
    return Refusal{"cannot lower DTR and RTS on " + name + ": " + errorText(error), error};
}

} // namespace

Outcome<SerialDevice> SerialDevice::configure(FileDescriptor device, const std::string &name,
                                              const Mode &mode, std::vector<std::string> &warnings,
                                              int *cause)
{
    if (cause)
        *cause = 0;
    const auto refuse = [&device, cause](Refusal refusal) {
        ::ioctl(device.get(), TIOCNXCL);
        device.reset();
        if (cause)
            *cause = refusal.error;
        return Outcome<SerialDevice>::failure(std::move(refusal.reason));
    };
    const int fd = device.get();

    const AtOpen atOpen = lowerAtOpen(fd);
    if (atOpen.lowerError == EIO || atOpen.getError == EIO)
        return refuse(noUart(name));
    ::ioctl(fd, TIOCEXCL); // a non-terminal is caught just below
    if (auto refusal = settingsRefusal(atOpen.settingsError, name))
        return refuse(std::move(*refusal));
    const auto modem = modemLines(fd, atOpen, name);
    if (!modem)
        return refuse(modem.error());
    const bool hasModemLines = modem.value() == ModemLines::Present;

    termios wanted = rawSettings(atOpen.settings, mode);
    const bool raisedAtB0 = hasModemLines && atOpen.leftAtB0 && (atOpen.lines & DtrAndRts) != 0;
    const LineSet line = setSpeed(fd, wanted, raisedAtB0, mode, name);
    if (auto refusal = setRefusal(line, mode, name))
        return refuse(std::move(*refusal));
    if (auto refusal = readBackRefusal(line, wanted, mode, name))
        return refuse(std::move(*refusal));

    if (hasModemLines) {
        if (auto refusal = lowerAgain(fd, name))
            return refuse(std::move(*refusal));
    } else {
        warnings.push_back(name
                           + " has no modem control lines (a pseudo-terminal?): it opens, but DTR"
                             " and RTS do nothing");
    }
    if (!line.fallback.empty())
        warnings.push_back(line.fallback + ": opened at " + std::to_string(mode.baud)
                           + " baud instead, so its opens raise DTR and RTS for a moment");
    return SerialDevice(std::move(device), name);
}

SerialDevice::SerialDevice(FileDescriptor fd, std::string name)
    : m_fd(std::move(fd)), m_name(std::move(name))
{
    watchForCrash(m_fd.get());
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
    unwatchForCrash(m_fd.get());
    m_fd.reset();
}

void SerialDevice::abandon()
{
    unwatchForCrash(m_fd.get());
    m_fd.reset();
}

} // namespace libport
