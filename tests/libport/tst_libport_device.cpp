// SPDX-License-Identifier: GPL-3.0-or-later
// Serial devices: what is refused before anything is opened, the open and its settings read
// back on a pseudo-terminal, and the line calls.

#include "DeviceChecks.h"
#include "PortTestSupport.h"
#include "SerialDevice.h"

#include <port.h>

#include <QTest>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <algorithm>
#include <memory>

using namespace PortTest;

namespace {

// The library's own descriptors of a path: those in this process that are not the test's.
QList<int> descriptorsOf(const QByteArray &path, int except = -1)
{
    QList<int> result;
    const QDir fds("/proc/self/fd");
    for (const QString &entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = entry.toInt();
        if (fd != except && QFile::symLinkTarget(fds.filePath(entry)).toLocal8Bit() == path)
            result << fd;
    }
    return result;
}

} // namespace

class DeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineCallsWithoutPort_data();
    void lineCallsWithoutPort();

    void refusedBeforeOpening_data();
    void refusedBeforeOpening();
    void consoleRefused_data();
    void consoleRefused();
    void consoleDevicesFromSysfs();

    void settingsReadBack_data();
    void settingsReadBack();
    void frameNotKept_data();
    void frameNotKept();
    void rateAppliedWhereB0IsNotHeld_data();
    void rateAppliedWhereB0IsNotHeld();
    void noUartRefused();
    void openFlags();
    void noControllingTerminal();
    void controllingTerminalRefused_data();
    void controllingTerminalRefused();

    void lineErrorsReportedOnce();
    void lineFailsAfterHangUp();
    void openingAgainClosesTheOldPort();
    void failedOpenLeavesNoPort();
    void lockNamedAfterRealDevice();

private:
    std::unique_ptr<IsolatedEnvironment> m_env;
};

void DeviceTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
}

void DeviceTest::cleanup()
{
    CLOSECOM();
    m_env.reset();
}

// Comes first, so that its first row runs before anything was ever opened in this process.
void DeviceTest::lineCallsWithoutPort_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("nothing opened yet") << QByteArray("nothing");
    QTest::newRow("after CLOSECOM of sim") << QByteArray("close sim");
    QTest::newRow("after CLOSECOM of a device") << QByteArray("close device");
    QTest::newRow("after an OPENCOM that failed") << QByteArray("failed open");
}

void DeviceTest::lineCallsWithoutPort()
{
    QFETCH(QByteArray, before);
    const QString log = m_env->path("sim.log");
    qputenv("PORT_SIM_LOG", log.toLocal8Bit());
    qputenv("PORT_COM1", "sim");
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    qputenv("PORT_COM2", pty.slavePath());

    {
        StderrCapture quiet;
        if (before == "close sim") {
            QCOMPARE(OPENCOM("COM1,1200,N,8,1"), 1);
            QCOMPARE(CLOSECOM(), 1);
        } else if (before == "close device") {
            QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
            QCOMPARE(CLOSECOM(), 1);
        } else if (before == "failed open") {
            QCOMPARE(OPENCOM("COM1,1200,N,8,1"), 1);
            QCOMPARE(OPENCOM("COM3,1200,N,8,1"), 0); // mapped to none
        }
    }
    const QByteArray logged = readFile(log);

    StderrCapture captured;
    for (const int state : {1, 0}) {
        QCOMPARE(DTR(state), 0);
        QCOMPARE(RTS(state), 0);
        QCOMPARE(TXD(state), 0);
    }
    QCOMPARE(CLOSECOM(), 0);
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>());
    QCOMPARE(readFile(log), logged);
    QCOMPARE(descriptorsOf(pty.slavePath()), QList<int>());
}

void DeviceTest::refusedBeforeOpening_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // %1: the path as mapped, %2: where it leads
    QTest::newRow("regular file") << "file"
                                  << "%1 is not a character device, so not a serial device";
    QTest::newRow("directory") << "directory"
                               << "%1 is a directory, not a serial device";
    QTest::newRow("FIFO") << "fifo"
                          << "%1 is not a character device, so not a serial device";
    QTest::newRow("/dev/null") << "null"
                               << "%1 is not a serial device but a mem device";
    QTest::newRow("non-existent") << "missing"
                                  << "%1 does not exist";
    QTest::newRow("below a file") << "below file"
                                  << "%1 does not exist";
    QTest::newRow("dangling link") << "dangling"
                                   << "%1 does not exist";
    QTest::newRow("link to a regular file")
        << "link to file"
        << "%1 (%2) is not a character device, so not a serial device";
    // Each open of it makes a new pseudo-terminal: a terminal, but no serial line.
    QTest::newRow("/dev/ptmx") << "ptmx"
                               << "%1 is the master side of pseudo-terminals, not a serial line";
    QTest::newRow("devpts' own ptmx")
        << "pts ptmx"
        << "%1 is the master side of pseudo-terminals, not a serial line";
    // A terminal with termios, but the screen's: its rate cannot be set.
    QTest::newRow("virtual console")
        << "vt"
        << "%1 is a virtual console (the machine's own screen and keyboard), not a serial "
           "line";
}

void DeviceTest::refusedBeforeOpening()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString file = m_env->path("file");
    QVERIFY(writeFile(file, "not a port\n"));
    QString path = m_env->path(QString(kind).replace(QLatin1Char(' '), QLatin1Char('-')));
    QString target = path;
    if (kind == "file") {
        path = target = file;
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (kind == "null") {
        path = target = "/dev/null";
    } else if (kind == "ptmx") {
        path = target = "/dev/ptmx";
        // A link to devpts' own on some systems: then named with what it leads to.
        if (QFileInfo(path).isSymLink()) {
            target = QFileInfo(path).canonicalFilePath();
            reason.replace("%1 ", "%1 (%2) ");
        }
    } else if (kind == "pts ptmx") {
        path = target = "/dev/pts/ptmx";
    } else if (kind == "vt") {
        // tty5's number, on a node of the test's own; never the console in front.
        if (::mknod(path.toLocal8Bit().constData(), S_IFCHR | 0600, makedev(4, 5)) != 0)
            QSKIP("no device node can be made here (mknod needs CAP_MKNOD) for a virtual "
                  "console's number");
    } else if (kind == "below file") {
        path = file + "/port";
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(m_env->path("missing"), path));
    } else if (kind == "link to file") {
        QVERIFY(QFile::link(file, path));
        target = file;
    }
    qputenv("PORT_COM2", path.toLocal8Bit());
    // Opens of what the test made; /dev/null and ptmx are opened by other programs too.
    OpenWatch watch(target.toLocal8Bit());
    const bool watched = target.startsWith(m_env->path()) && QFileInfo::exists(target);
    QVERIFY(!watched || watch.isValid());

    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM2: " + reason.arg(path, target).toLocal8Bit()});
    QCOMPARE(m_env->lockDirEntries(), QStringList()); // refused before the lock, so before the open
    if (watched)
        QCOMPARE(watch.opens(), 0);
}

// Only inspected: inspectDevice() looks at the node and at sysfs and never opens anything.
void DeviceTest::consoleRefused_data()
{
    QTest::addColumn<QString>("path");
    // Containers and chroots may have neither node.
    for (const char *fixed : {"/dev/console", "/dev/tty"}) {
        if (QFileInfo::exists(fixed))
            QTest::newRow(fixed) << QString(fixed);
    }
    const QByteArray active = readFile("/sys/class/tty/console/active").trimmed();
    for (const QByteArray &name : active.split(' ')) {
        if (!name.isEmpty() && QFileInfo::exists("/dev/" + name))
            QTest::newRow("active console " + name) << QString("/dev/" + name);
    }
}

void DeviceTest::consoleRefused()
{
    QFETCH(QString, path);
    const auto node = libport::inspectDevice(path.toStdString());
    QVERIFY(!node);
    QCOMPARE(QString::fromStdString(node.error()),
             path + " is the system console or a controlling terminal");
}

void DeviceTest::consoleDevicesFromSysfs()
{
    const QString sysfs = m_env->path("sys");
    const QString dev = m_env->path("dev");
    QVERIFY(QDir().mkpath(dev));
    QVERIFY(writeFile(sysfs + "/class/tty/console/active", "tty0 ttyS3\n"));
    QVERIFY(writeFile(sysfs + "/class/tty/ttyS3/dev", "4:67\n"));
    QVERIFY(writeFile(sysfs + "/class/tty/tty0/dev", "4:0\n"));
    QVERIFY(writeFile(sysfs + "/class/tty/tty0/active", "tty2\n"));
    QVERIFY(writeFile(sysfs + "/class/tty/tty2/dev", "4:2\n"));
    QVERIFY(writeFile(sysfs + "/class/tty/ttyS1/dev", "4:65\n")); // not the console

    const auto numbers = libport::consoleDevices({sysfs.toStdString(), dev.toStdString()});
    const auto has = [&numbers](unsigned major, unsigned minor) {
        return std::ranges::find(numbers, makedev(major, minor)) != numbers.end();
    };
    QVERIFY(has(4, 67)); // the serial console
    QVERIFY(has(4, 0));  // tty0
    QVERIFY(has(4, 2));  // the virtual console in front
    QVERIFY(has(5, 1));  // /dev/console
    QVERIFY(has(5, 0));  // /dev/tty
    QVERIFY(!has(4, 65));
}

void DeviceTest::settingsReadBack_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("twoStopBits");
    // Every valid rate opens and none is applied: the line is held at B0. A pseudo-terminal
    // keeps the stop bits, but only 8 data bits, no parity.
    QTest::newRow("the program's") << QByteArray("COM2,1200,N,8,1") << false;
    QTest::newRow("9600, 2 stop bits") << QByteArray("COM2,9600,N,8,2") << true;
    QTest::newRow("50") << QByteArray("COM2,50,N,8,1") << false;
    QTest::newRow("115200") << QByteArray("COM2,115200,N,8,1") << false;
    QTest::newRow("4000000") << QByteArray("COM2,4000000,N,8,2") << true;
}

void DeviceTest::settingsReadBack()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, twoStopBits);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const int fd = pty.openSlave();
    QVERIFY(fd >= 0);
    // Start from a cooked line with hardware flow control and no HUPCL, the opposite of what
    // the library must leave.
    termios before{};
    QCOMPARE(::tcgetattr(fd, &before), 0);
    before.c_cflag = (before.c_cflag & ~tcflag_t(CLOCAL | HUPCL | CSTOPB)) | CRTSCTS;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= IXON | ICRNL;
    before.c_oflag |= OPOST;
    ::cfsetspeed(&before, B38400);
    QCOMPARE(::tcsetattr(fd, TCSANOW, &before), 0);
    qputenv("PORT_COM2", pty.slavePath());

    StderrCapture captured;
    QCOMPARE(OPENCOM(mode.constData()), 1);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM2: " + pty.slavePath()
                               + " has no modem control lines (a pseudo-terminal?): it opens, "
                                 "but DTR and RTS do nothing"});

    termios after{};
    QCOMPARE(::tcgetattr(fd, &after), 0);
    QCOMPARE(uint(::cfgetospeed(&after)), uint(B0));
    QCOMPARE(uint(::cfgetispeed(&after)), uint(B0));
    QCOMPARE(after.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(after.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(bool(after.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(after.c_cflag & (CLOCAL | CREAD | HUPCL), tcflag_t(CLOCAL | CREAD | HUPCL));
    QCOMPARE(after.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(after.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
    QCOMPARE(after.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(int(after.c_cc[VMIN]), 0);
    QCOMPARE(int(after.c_cc[VTIME]), 0);
    int exclusive = 0;
    QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);

    const QString lock = m_env->lockDir() + "/LCK.." + QFileInfo(pty.slavePath()).fileName();
    QCOMPARE(readFile(lock), pidLockText(::getpid()));
    // Under each name, and no temporary file left behind.
    QCOMPARE(m_env->lockDirEntries(), lockFilesOf(pty.slavePath()));
    QCOMPARE(CLOSECOM(), 1);
    QVERIFY(!QFileInfo::exists(lock));
    QCOMPARE(descriptorsOf(pty.slavePath(), fd), QList<int>());
}

// tcsetattr() succeeding means only that some of the change was made; a frame the device
// does not keep is found on reading back, and refused.
void DeviceTest::frameNotKept_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("reason"); // after "port: COM2: <slave> "
    QTest::newRow("7O2") << QByteArray("COM2,1200,O,7,2")
                         << QByteArray("does not take 7O2 (it reads back 8N2)");
    QTest::newRow("5N1") << QByteArray("COM2,9600,N,5,1")
                         << QByteArray("does not take 5N1 (it reads back 8N1)");
}

void DeviceTest::frameNotKept()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, reason);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    qputenv("PORT_COM2", pty.slavePath());
    StderrCapture captured;
    QCOMPARE(OPENCOM(mode.constData()), 0);
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>{"port: COM2: " + pty.slavePath() + " " + reason});
    QCOMPARE(m_env->lockDirEntries(), QStringList());
    QCOMPARE(descriptorsOf(pty.slavePath()), QList<int>());
    QCOMPARE(DTR(1), 0);
}

// A driver that does not keep B0, or raises DTR and RTS on open although the line was left at
// B0, gains nothing from it: the rate is applied there, as before, and the open says so. A line
// that was not left at B0 (the first open since boot) is held at B0 as usual, whatever its
// driver raised.
void DeviceTest::rateAppliedWhereB0IsNotHeld_data()
{
    QTest::addColumn<QByteArray>("quirk"); // see driver_quirk.c
    QTest::addColumn<uint>("leftAt");      // the speed of the line before the open
    QTest::addColumn<QByteArray>("said");  // the fallback's line, after "port: COM2: <slave> "
    QTest::addColumn<uint>("speed");       // the speed after it
    const QByteArray applied
        = ": opened at 1200 baud instead, so its opens raise DTR and RTS for a moment";
    QTest::newRow("refuses B0") << QByteArray("refuses-b0") << uint(B38400)
                                << "does not take B0 (Invalid argument)" + applied << uint(B1200);
    QTest::newRow("does not keep B0")
        << QByteArray("ignores-b0") << uint(B38400)
        << "does not keep B0 (it reads back 38400 baud)" + applied << uint(B1200);
    QTest::newRow("raises at B0") << QByteArray("raises-at-b0") << uint(B0)
                                  << "raised DTR and RTS on open although it was left at B0"
            + applied << uint(B1200);
    QTest::newRow("raises, first open")
        << QByteArray("raises-at-b0") << uint(B38400) << QByteArray() << uint(B0);
}

void DeviceTest::rateAppliedWhereB0IsNotHeld()
{
    QFETCH(QByteArray, quirk);
    QFETCH(uint, leftAt);
    QFETCH(QByteArray, said);
    QFETCH(uint, speed);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // Through the master: the slave's settings, with no descriptor of it that the library
    // would find in use.
    termios before{};
    QCOMPARE(::tcgetattr(pty.master(), &before), 0);
    ::cfsetspeed(&before, speed_t(leftAt));
    QCOMPARE(::tcsetattr(pty.master(), TCSANOW, &before), 0);
    qputenv("PORT_COM2", pty.slavePath());
    qputenv("LD_PRELOAD", DRIVER_QUIRK_LIBRARY);
    qputenv("DRIVER_QUIRK", quirk);
    Holder holder;
    holder.start("COM2,1200,N,8,1");
    qunsetenv("LD_PRELOAD");
    qunsetenv("DRIVER_QUIRK");
    QCOMPARE(holder.opened(), 1);

    termios after{};
    QCOMPARE(::tcgetattr(pty.master(), &after), 0);
    QCOMPARE(uint(::cfgetospeed(&after)), speed);
    QCOMPARE(uint(::cfgetispeed(&after)), speed);
    QCOMPARE(after.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    QCOMPARE(after.c_cflag & (CLOCAL | CREAD | HUPCL), tcflag_t(CLOCAL | CREAD | HUPCL));
    QCOMPARE(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QVERIFY(holder.end("exit"));

    QList<QByteArray> expected;
    const QByteArray prefix = "port: COM2: " + pty.slavePath() + " ";
    if (quirk != "raises-at-b0") // the pseudo-terminal's own lines, which that quirk gives it
        expected << prefix
                + "has no modem control lines (a pseudo-terminal?): it opens, but DTR and RTS do "
                  "nothing";
    if (!said.isEmpty())
        expected << prefix + said;
    QList<QByteArray> lines;
    for (const QByteArray &line : holder.errors().split('\n'))
        if (line.startsWith("port: "))
            lines << line;
    QCOMPARE(lines, expected);
}

// A hung-up terminal answers as a serial node with no UART does: EIO for everything.
void DeviceTest::noUartRefused()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QByteArray slave = pty.slavePath();
    const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    pty.closeMaster();
    const auto mode = libport::parseModeText("COM2,1200,N,8,1");
    QVERIFY(mode);
    std::vector<std::string> warnings;
    const auto device = libport::SerialDevice::configure(
        libport::FileDescriptor(fd), slave.toStdString(), mode.value(), warnings);
    QVERIFY(!device);
    QCOMPARE(QByteArray::fromStdString(device.error()),
             slave + " has no UART behind it (Input/output error)");
    QVERIFY(warnings.empty());
    QCOMPARE(::fcntl(fd, F_GETFD), -1); // closed on the way out
    QCOMPARE(errno, EBADF);
}

void DeviceTest::openFlags()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    qputenv("PORT_COM2", pty.slavePath());
    StderrCapture quiet;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    quiet.restore();
    const QList<int> fds = descriptorsOf(pty.slavePath());
    QCOMPARE(fds.size(), 1);
    const int flags = ::fcntl(fds[0], F_GETFL);
    QCOMPARE(flags & O_ACCMODE, O_RDWR);
    QVERIFY(flags & O_NONBLOCK);                    // never waits for carrier
    QVERIFY(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC); // a started program gets no hold on the lamp
}

// A session leader with no controlling terminal would get the port as one without O_NOCTTY,
// and with it a hang-up signal when the line drops.
void DeviceTest::noControllingTerminal()
{
    PseudoTerminal pty, control;
    QVERIFY(pty.isValid() && control.isValid());
    qputenv("PORT_COM2", pty.slavePath());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDERR_FILENO);
        if (OPENCOM("COM2,1200,N,8,1") != 1)
            ::_exit(1);
        if (::open("/dev/tty", O_RDWR | O_NOCTTY) >= 0 || errno != ENXIO)
            ::_exit(2);
        // The check itself: opening a terminal without O_NOCTTY does make it the controlling one.
        if (::open(control.slavePath().constData(), O_RDWR) < 0)
            ::_exit(3);
        ::_exit(::open("/dev/tty", O_RDWR | O_NOCTTY) >= 0 ? 0 : 4);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// The caller's own terminal, mapped as a port: refused before a setting or a line of it is
// touched, so the terminal is neither left raw nor hung up.
void DeviceTest::controllingTerminalRefused_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("by its name") << false;
    QTest::newRow("through a link") << true;
}

void DeviceTest::controllingTerminalRefused()
{
    QFETCH(bool, throughLink);
    PseudoTerminal own;
    QVERIFY(own.isValid());
    const QByteArray slave = own.slavePath();
    const QString link = m_env->path("serial-link");
    QVERIFY(!throughLink || QFile::link(QString::fromLocal8Bit(slave), link));
    const QByteArray mapped = throughLink ? link.toLocal8Bit() : slave;
    qputenv("PORT_COM2", mapped);
    const QString errors = m_env->path("errors");
    const QString settings = m_env->path("settings");

    const int status = inChild([&] {
        const int errorFile = ::open(errors.toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
        ::dup2(errorFile, STDERR_FILENO);
        // A session of its own, whose controlling terminal the pseudo-terminal becomes.
        if (::setsid() < 0)
            return 1;
        const int terminal = ::open(slave.constData(), O_RDWR);
        if (terminal < 0 || ::open("/dev/tty", O_RDWR | O_NOCTTY) < 0)
            return 2;
        termios before{};
        int linesBefore = 0;
        ::tcgetattr(terminal, &before);
        ::ioctl(terminal, TIOCMGET, &linesBefore);
        const int opened = OPENCOM("COM2,1200,N,8,1");
        termios after{};
        int exclusive = -1;
        ::tcgetattr(terminal, &after);
        ::ioctl(terminal, TIOCGEXCL, &exclusive);
        writeFile(settings,
                  QByteArray::number(opened) + " "
                      + (after.c_lflag == before.c_lflag && after.c_cflag == before.c_cflag
                                 && after.c_iflag == before.c_iflag
                                 && after.c_oflag == before.c_oflag
                             ? "unchanged"
                             : "changed")
                      + " exclusive " + QByteArray::number(exclusive));
        return 0;
    });
    QCOMPARE(waitStatusText(status), QString("exit status 0"));
    QCOMPARE(readFile(settings), QByteArray("0 unchanged exclusive 0"));
    const QByteArray shown = throughLink ? mapped + " (" + slave + ")" : slave;
    QCOMPARE(StderrCapture::splitLines(readFile(errors)),
             QList<QByteArray>{"port: COM2: " + shown
                               + " is the system console or a controlling terminal"});
    QCOMPARE(m_env->lockDirEntries(), QStringList());
}

void DeviceTest::lineErrorsReportedOnce()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    qputenv("PORT_COM2", pty.slavePath());
    {
        StderrCapture quiet;
        QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    }
    const QByteArray tail = " failed on " + pty.slavePath()
        + ": Inappropriate ioctl for device; not repeated until a line call succeeds";

    // A pseudo-terminal, held at B0 as every port is, has no DTR or RTS, but takes a break.
    StderrCapture captured;
    QCOMPARE(DTR(1), 0);
    QCOMPARE(DTR(1), 0);
    QCOMPARE(DTR(1), 0); // the ticks of an exposure: told once
    QCOMPARE(RTS(0), 0); // another line: told too
    QCOMPARE(DTR(0), 0); // still the same fault
    QCOMPARE(TXD(1), 1); // a call that works ...
    QCOMPARE(DTR(1), 0); // ... and the fault is news again
    QCOMPARE(TXD(0), 1);
    captured.restore();
    QCOMPARE(captured.lines(),
             (QList<QByteArray>{"port: DTR 1" + tail, "port: RTS 0" + tail, "port: DTR 1" + tail}));
}

// A hung-up terminal is a device gone, as a USB adapter pulled out: told once, not as a fault
// of each call (tst_libport_reconnect follows it further).
void DeviceTest::lineFailsAfterHangUp()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // Through a link made to lead nowhere once hung up: the dead device's own path would lead
    // to whatever pseudo-terminal gets its name next, another test's perhaps.
    const QString link = m_env->path("adapter");
    QVERIFY(QFile::link(QString::fromLocal8Bit(pty.slavePath()), link));
    qputenv("PORT_COM2", link.toLocal8Bit());
    {
        StderrCapture quiet;
        QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    }
    const QByteArray slave = link.toLocal8Bit();
    StderrCapture captured;
    QCOMPARE(TXD(1), 1);
    pty.closeMaster(); // as a USB adapter pulled out
    QVERIFY(QFile::remove(link) && QFile::link(m_env->path("unplugged"), link));
    QCOMPARE(TXD(0), 0);
    QCOMPARE(TXD(1), 0);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM2: " + slave
                               + " is gone (TXD 0: Input/output error); line calls do nothing "
                                 "until it is back, then it is opened again"});
}

void DeviceTest::openingAgainClosesTheOldPort()
{
    PseudoTerminal first, second;
    QVERIFY(first.isValid() && second.isValid());
    qputenv("PORT_COM2", first.slavePath());
    qputenv("PORT_COM1", second.slavePath());
    const QString firstLock = m_env->lockDir() + "/LCK.." + QFileInfo(first.slavePath()).fileName();
    const QString secondLock
        = m_env->lockDir() + "/LCK.." + QFileInfo(second.slavePath()).fileName();

    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1); // the same port again: its own lock is no obstacle
    QCOMPARE(descriptorsOf(first.slavePath()).size(), 1);
    QCOMPARE(OPENCOM("COM1,1200,N,8,1"), 1);
    captured.restore();
    QCOMPARE(captured.lines().size(), 3); // the three pseudo-terminal warnings, nothing else
    QCOMPARE(descriptorsOf(first.slavePath()), QList<int>());
    QCOMPARE(descriptorsOf(second.slavePath()).size(), 1);
    QVERIFY(!QFileInfo::exists(firstLock));
    QCOMPARE(readFile(secondLock), pidLockText(::getpid()));
}

void DeviceTest::failedOpenLeavesNoPort()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    qputenv("PORT_COM2", pty.slavePath());
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    QCOMPARE(OPENCOM("COM2,1200,X,8,1"), 0);
    QCOMPARE(TXD(1), 0); // would work on the pseudo-terminal, were it still open
    captured.restore();
    QCOMPARE(captured.lines().size(), 2); // the warning, the refused mode text
    QCOMPARE(descriptorsOf(pty.slavePath()), QList<int>());
    QCOMPARE(m_env->lockDirEntries(), QStringList());
}

// A /dev/serial/by-id/ name is a link; the locks must carry the device's own name, the one
// most programs lock, and the link's, which others lock.
void DeviceTest::lockNamedAfterRealDevice()
{
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QString link = m_env->path("by-id/usb-Test_Adapter-if00-port0");
    QVERIFY(QDir().mkpath(m_env->path("by-id")));
    QVERIFY(QFile::link(QString::fromLocal8Bit(pty.slavePath()), link));
    qputenv("PORT_COM2", link.toLocal8Bit());
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    captured.restore();
    QCOMPARE(m_env->lockDirEntries(),
             (QStringList{"LCK.." + QFileInfo(pty.slavePath()).fileName(),
                          "LCK.." + pty.slavePath().mid(5).replace('/', '_'),
                          "LCK..usb-Test_Adapter-if00-port0"}));
    QVERIFY(captured.text().startsWith("port: COM2: " + link.toLocal8Bit() + " has no modem"));
}

PORT_TEST_MAIN(DeviceTest)
#include "tst_libport_device.moc"
