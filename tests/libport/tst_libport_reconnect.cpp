// SPDX-License-Identifier: GPL-3.0-or-later
// A device that goes away while open and comes back, as a USB adapter pulled out and plugged in
// again: a pseudo-terminal whose master is closed stands for the dead adapter (every call on
// its slave then fails with EIO, and its node goes away), and a link the test makes stands for
// the stable name udev keeps for the adapter.

#include "PortTestSupport.h"

#include <port.h>

#include <QElapsedTimer>
#include <QTest>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <memory>
#include <vector>

using namespace PortTest;

namespace {

const char *const Mode = "COM2,1200,N,8,1";

// This process's descriptors of a device, also once its node has gone.
QList<int> descriptorsOf(const QByteArray &path, int except = -1)
{
    QList<int> result;
    const QDir fds("/proc/self/fd");
    for (const QString &entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = entry.toInt();
        const QByteArray target = QFile::symLinkTarget(fds.filePath(entry)).toLocal8Bit();
        if (fd != except && (target == path || target == path + " (deleted)"))
            result << fd;
    }
    return result;
}

// A new pseudo-terminal under a given name, once the kernel has let go of the name: the name
// of a slave comes free when its last descriptor is closed, and the lowest free one is given
// out next. Those given other names are kept open meanwhile, so that a lower free name is not
// given out again and again.
std::unique_ptr<PseudoTerminal> pseudoTerminalNamed(const QByteArray &path)
{
    std::vector<std::unique_ptr<PseudoTerminal>> others;
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto pty = std::make_unique<PseudoTerminal>();
        if (pty->isValid() && pty->slavePath() == path)
            return pty;
        if (pty->isValid() && others.size() < 32) {
            others.push_back(std::move(pty));
        } else {
            others.clear();
            QTest::qWait(5); // freed names may come back a moment later
        }
    }
    return nullptr;
}

struct LockState
{
    QByteArray text;
    ino_t inode = 0;
    bool operator==(const LockState &other) const = default;
};

LockState lockState(const QString &path)
{
    struct stat status = {};
    if (::stat(path.toLocal8Bit().constData(), &status) != 0)
        return {};
    return {readFile(path), status.st_ino};
}

QByteArray noModemLines(const QByteArray &slave)
{
    return "port: COM2: " + slave
        + " has no modem control lines (a pseudo-terminal?): it opens, but DTR and RTS do "
          "nothing";
}

} // namespace

class ReconnectTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lossToldOnce_data();
    void lossToldOnce();
    void quietWhileGone();
    void reopenedAsAtOpen();
    void backBeforeTheCallFindsItGone();
    void lockKeptWhileGone();
    void backButRefused_data();
    void backButRefused();
    void endedWhileGone_data();
    void endedWhileGone();
    void lostAgainAfterReturn();

private:
    // COM2 on the link, the link on the first pseudo-terminal, opened.
    void openThroughLink();
    // Hangs the first pseudo-terminal up and lets one line call find it gone.
    void loseIt();
    // Pulls an adapter out: its pseudo-terminal hung up, and the link leading nowhere, as udev
    // removes the stable name. Left to the dead device's path, the link would lead to whatever
    // pseudo-terminal gets that name next, another test's perhaps.
    void pullOut(PseudoTerminal &pty);
    void pointLinkAt(const QByteArray &target);
    QString lockOf(const QByteArray &slave) const
    {
        return m_env->lockDir() + "/LCK.." + QFileInfo(QString::fromLocal8Bit(slave)).fileName();
    }

    std::unique_ptr<IsolatedEnvironment> m_env;
    std::unique_ptr<PseudoTerminal> m_first;
    QByteArray m_firstSlave;
    QString m_link;
};

void ReconnectTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    m_first = std::make_unique<PseudoTerminal>();
    QVERIFY(m_first->isValid());
    m_firstSlave = m_first->slavePath();
    QVERIFY(QDir().mkpath(m_env->path("by-id")));
    m_link = m_env->path("by-id/usb-Test_Adapter_0001-if00-port0");
}

void ReconnectTest::cleanup()
{
    CLOSECOM();
    m_first.reset();
    m_env.reset();
}

void ReconnectTest::openThroughLink()
{
    pointLinkAt(m_firstSlave);
    qputenv("PORT_COM2", m_link.toLocal8Bit());
    StderrCapture quiet;
    const int opened = OPENCOM(Mode);
    quiet.restore();
    QVERIFY2(opened == 1, quiet.text().constData());
    QCOMPARE(quiet.lines(), QList<QByteArray>{noModemLines(m_link.toLocal8Bit())});
    QCOMPARE(descriptorsOf(m_firstSlave).size(), 1);
}

void ReconnectTest::pullOut(PseudoTerminal &pty)
{
    pty.closeMaster();
    pointLinkAt(m_env->path("unplugged").toLocal8Bit());
}

void ReconnectTest::loseIt()
{
    pullOut(*m_first);
    StderrCapture quiet;
    QCOMPARE(TXD(1), 0);
    quiet.restore();
    QCOMPARE(quiet.lines().size(), 1);
    QVERIFY(quiet.lines().first().contains(" is gone ("));
}

void ReconnectTest::pointLinkAt(const QByteArray &target)
{
    QFile::remove(m_link);
    QVERIFY(QFile::link(QString::fromLocal8Bit(target), m_link));
}

// Whichever call finds the device gone tells it, once, and lets go of its descriptor.
void ReconnectTest::lossToldOnce_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::newRow("DTR 1") << QByteArray("DTR 1");
    QTest::newRow("DTR 0") << QByteArray("DTR 0");
    QTest::newRow("RTS 0") << QByteArray("RTS 0");
    QTest::newRow("TXD 1") << QByteArray("TXD 1");
    QTest::newRow("TXD 0") << QByteArray("TXD 0");
}

void ReconnectTest::lossToldOnce()
{
    QFETCH(QByteArray, call);
    openThroughLink();
    const auto calls = [](const QByteArray &name, int state) {
        if (name == "DTR")
            return DTR(state);
        if (name == "RTS")
            return RTS(state);
        return TXD(state);
    };
    const QByteArray line = call.left(3);
    const int state = call.right(1).toInt();

    pullOut(*m_first);
    StderrCapture captured;
    QCOMPARE(calls(line, state), 0);
    QCOMPARE(calls(line, state), 0); // the next tick of the exposure
    QCOMPARE(DTR(0), 0);             // a Stop
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM2: " + m_link.toLocal8Bit() + " is gone (" + call
                               + ": Input/output error); line calls do nothing until it is back, "
                                 "then it is opened again"});
    QCOMPARE(descriptorsOf(m_firstSlave), QList<int>());
    // The lock stays: the port is still this program's.
    QCOMPARE(readFile(lockOf(m_firstSlave)), pidLockText(::getpid()));
}

// Gone, the device costs a line call nothing but a look at its path: no message, no open, no
// lock taken or dropped, and no waiting.
void ReconnectTest::quietWhileGone()
{
    openThroughLink();
    loseIt();
    const LockState lock = lockState(lockOf(m_firstSlave));
    QVERIFY(!lock.text.isEmpty());
    // The link is left dangling, as a by-id name is until udev removes it.
    QVERIFY(!QFileInfo::exists(m_link) && QFileInfo(m_link).isSymLink());

    StderrCapture captured;
    QElapsedTimer timer;
    timer.start();
    int set = 0;
    constexpr int Calls = 300;
    for (int i = 0; i < Calls; ++i)
        set += DTR(i % 2) + RTS(0) + TXD(0);
    const qint64 elapsed = timer.elapsed();
    captured.restore();
    QCOMPARE(set, 0);
    QCOMPARE(captured.lines(), QList<QByteArray>());
    QCOMPARE(descriptorsOf(m_firstSlave), QList<int>());
    QCOMPARE(lockState(lockOf(m_firstSlave)), lock);
    QCOMPARE(m_env->lockDirEntries(), lockFilesOf(m_firstSlave, m_link));
    // 900 calls: any wait or retry of a few milliseconds in one of them would show.
    QVERIFY2(elapsed < 1000,
             qPrintable(QString("%1 calls took %2 ms").arg(3 * Calls).arg(elapsed)));
}

// Back under its link, at another device name: the next call opens it as OPENCOM did, moves
// the lock to the new name, tells it in one line, then does its job.
void ReconnectTest::reopenedAsAtOpen()
{
    PseudoTerminal second;
    QVERIFY(second.isValid());
    const QByteArray secondSlave = second.slavePath();
    QVERIFY(secondSlave != m_firstSlave);
    openThroughLink();
    loseIt();

    // Cooked, with flow control and no HUPCL: what the reopen must undo, read back on the
    // test's own descriptor.
    const int own = second.openSlave();
    QVERIFY(own >= 0);
    termios before{};
    QCOMPARE(::tcgetattr(own, &before), 0);
    before.c_cflag = (before.c_cflag & ~tcflag_t(CLOCAL | HUPCL)) | CRTSCTS;
    before.c_lflag |= ICANON | ECHO | ISIG;
    ::cfsetspeed(&before, B38400);
    QCOMPARE(::tcsetattr(own, TCSANOW, &before), 0);
    OpenWatch watch(secondSlave);
    QVERIFY(watch.isValid());
    pointLinkAt(secondSlave); // plugged in again; udev points the stable name at it

    StderrCapture captured;
    QCOMPARE(TXD(1), 1); // opened again, then the call itself
    QCOMPARE(TXD(0), 1);
    captured.restore();
    const QByteArray link = m_link.toLocal8Bit();
    QCOMPARE(
        captured.lines(),
        (QList<QByteArray>{"port: COM2: " + link + " is back (" + secondSlave + "); opened again",
                           noModemLines(link)}));
    QCOMPARE(watch.opens(), 1);
    QCOMPARE(descriptorsOf(secondSlave, own).size(), 1);

    termios after{};
    QCOMPARE(::tcgetattr(own, &after), 0);
    QCOMPARE(uint(::cfgetospeed(&after)), uint(B0));
    QCOMPARE(after.c_cflag & (CLOCAL | CREAD | HUPCL), tcflag_t(CLOCAL | CREAD | HUPCL));
    QCOMPARE(after.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    int exclusive = 0;
    QCOMPARE(::ioctl(own, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);

    QCOMPARE(readFile(lockOf(secondSlave)), pidLockText(::getpid()));
    QVERIFY(!QFileInfo::exists(lockOf(m_firstSlave)));
    // The link's name is the same; the device's names have moved to the new device.
    QCOMPARE(m_env->lockDirEntries(), lockFilesOf(secondSlave, m_link));
    QCOMPARE(CLOSECOM(), 1);
    QCOMPARE(m_env->lockDirEntries(), QStringList());
    QCOMPARE(descriptorsOf(secondSlave, own), QList<int>());
}

// Back under another name before any call noticed (an adapter powered again at wake, or plugged
// in again while paused): the call that finds the old descriptor dead opens the new device and
// does its job itself, rather than leaving it to the next call.
void ReconnectTest::backBeforeTheCallFindsItGone()
{
    PseudoTerminal second;
    QVERIFY(second.isValid());
    const QByteArray secondSlave = second.slavePath();
    openThroughLink();
    m_first->closeMaster();
    pointLinkAt(secondSlave);
    OpenWatch watch(secondSlave);
    QVERIFY(watch.isValid());

    StderrCapture captured;
    QCOMPARE(TXD(1), 1);
    captured.restore();
    const QByteArray link = m_link.toLocal8Bit();
    QCOMPARE(
        captured.lines(),
        (QList<QByteArray>{"port: COM2: " + link
                               + " is gone (TXD 1: Input/output error); line calls do "
                                 "nothing until it is back, then it is opened again",
                           "port: COM2: " + link + " is back (" + secondSlave + "); opened again",
                           noModemLines(link)}));
    QCOMPARE(watch.opens(), 1);
    QCOMPARE(descriptorsOf(m_firstSlave), QList<int>());
    QCOMPARE(descriptorsOf(secondSlave).size(), 1);
    QCOMPARE(m_env->lockDirEntries(), lockFilesOf(secondSlave, m_link));
    QCOMPARE(TXD(0), 1); // and the next call finds it open
    QCOMPARE(watch.opens(), 0);
}

// Gone, the port stays locked: when the device comes back under its old name, another process
// is turned away before it can open it, and the next line call here gets it.
void ReconnectTest::lockKeptWhileGone()
{
    openThroughLink();
    loseIt();
    // The descriptor closed frees the name: the next pseudo-terminal gets it, as the adapter
    // gets its old ttyUSB name back.
    auto back = pseudoTerminalNamed(m_firstSlave);
    QVERIFY2(back, "no new pseudo-terminal got the lost one's name");
    pointLinkAt(m_firstSlave); // udev makes the stable name again
    QVERIFY(QFileInfo::exists(m_link));
    OpenWatch watch(m_firstSlave);
    QVERIFY(watch.isValid());

    Holder other;
    other.start(Mode);
    QCOMPARE(other.opened(), 0);
    QVERIFY(other.end("exit"));
    QCOMPARE(other.errors(),
             "port: COM2: " + m_firstSlave + " is in use by "
                 + lockHolder(::getpid(), lockOf(m_firstSlave).toLocal8Bit()) + "\n");
    QCOMPARE(watch.opens(), 0);

    StderrCapture captured;
    QCOMPARE(TXD(1), 1);
    captured.restore();
    QCOMPARE(captured.lines().value(0),
             "port: COM2: " + m_link.toLocal8Bit() + " is back (" + m_firstSlave
                 + "); opened again");
    QCOMPARE(captured.lines().size(), 2); // and the pseudo-terminal's warning
    QCOMPARE(watch.opens(), 1);
    QCOMPARE(readFile(lockOf(m_firstSlave)), pidLockText(::getpid()));
    QCOMPARE(m_env->lockDirEntries(), lockFilesOf(m_firstSlave, m_link));
}

// The path leads somewhere again, but that cannot be opened: told once however many ticks try,
// tried again at each, and opened once the obstacle is gone.
void ReconnectTest::backButRefused_data()
{
    QTest::addColumn<QByteArray>("obstacle");
    QTest::newRow("another process holds it") << QByteArray("held");
    QTest::newRow("another program has it open") << QByteArray("open");
    QTest::newRow("not a serial device") << QByteArray("file");
}

void ReconnectTest::backButRefused()
{
    QFETCH(QByteArray, obstacle);
    PseudoTerminal second;
    QVERIFY(second.isValid());
    const QByteArray secondSlave = second.slavePath();
    openThroughLink();
    loseIt();

    Holder holder;
    QProcess program; // keeps the device open on its descriptor 3, nothing more
    QByteArray reason;
    const QString file = m_env->path("not-a-port");
    if (obstacle == "held") {
        qputenv("PORT_COM2", secondSlave); // the holder's COM2; this process's is mapped already
        holder.start(Mode);
        QCOMPARE(holder.opened(), 1);
        reason = secondSlave + " is in use by "
            + lockHolder(holder.pid(), lockOf(secondSlave).toLocal8Bit());
        pointLinkAt(secondSlave);
    } else if (obstacle == "open") {
        program.start("sh",
                      {"-c", "exec 3<>\"$0\"; exec cat", QString::fromLocal8Bit(secondSlave)});
        QVERIFY(program.waitForStarted());
        QElapsedTimer timer;
        timer.start();
        const QString fd = QString("/proc/%1/fd/3").arg(program.processId());
        const QString comm = QString("/proc/%1/comm").arg(program.processId());
        while ((QFile::symLinkTarget(fd).toLocal8Bit() != secondSlave || readFile(comm) != "cat\n")
               && timer.elapsed() < 20000)
            QTest::qWait(5);
        reason = secondSlave + " is in use by cat (process "
            + QByteArray::number(program.processId()) + ")";
        pointLinkAt(secondSlave);
    } else {
        QVERIFY(writeFile(file, "text\n"));
        reason = m_link.toLocal8Bit() + " (" + file.toLocal8Bit()
            + ") is not a character device, so not a serial device";
        pointLinkAt(file.toLocal8Bit());
    }

    StderrCapture captured;
    for (int tick = 0; tick < 5; ++tick)
        QCOMPARE(TXD(1), 0);
    QCOMPARE(descriptorsOf(secondSlave), QList<int>());
    QCOMPARE(readFile(lockOf(m_firstSlave)), pidLockText(::getpid())); // still held
    if (obstacle == "held") {
        QCOMPARE(holder.close(), 1);
    } else if (obstacle == "open") {
        program.closeWriteChannel();
        QVERIFY(program.waitForFinished());
    } else {
        pointLinkAt(secondSlave);
    }
    QCOMPARE(TXD(1), 1);
    captured.restore();
    const QByteArray link = m_link.toLocal8Bit();
    QCOMPARE(
        captured.lines(),
        (QList<QByteArray>{"port: COM2: " + link + " is back but cannot be opened: " + reason,
                           "port: COM2: " + link + " is back (" + secondSlave + "); opened again",
                           noModemLines(link)}));
    QCOMPARE(descriptorsOf(secondSlave).size(), 1);
    QCOMPARE(readFile(lockOf(secondSlave)), pidLockText(::getpid()));
    QVERIFY(!QFileInfo::exists(lockOf(m_firstSlave)));
}

// CLOSECOM, or an OPENCOM of another port, while the device is gone: the lock goes, and the
// old device is not opened again when it comes back.
void ReconnectTest::endedWhileGone_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::newRow("CLOSECOM") << QByteArray("close");
    QTest::newRow("OPENCOM of another port") << QByteArray("open");
}

void ReconnectTest::endedWhileGone()
{
    QFETCH(QByteArray, how);
    PseudoTerminal second, other;
    QVERIFY(second.isValid() && other.isValid());
    openThroughLink();
    loseIt();
    qputenv("PORT_COM1", other.slavePath());

    StderrCapture captured;
    if (how == "close")
        QCOMPARE(CLOSECOM(), 1);
    else
        QCOMPARE(OPENCOM("COM1,1200,N,8,1"), 1);
    QVERIFY(!QFileInfo::exists(lockOf(m_firstSlave)));

    OpenWatch watch(second.slavePath());
    QVERIFY(watch.isValid());
    pointLinkAt(second.slavePath());
    const int expected = how == "close" ? 0 : 1; // the other port's break, if one is open
    QCOMPARE(TXD(1), expected);
    QCOMPARE(TXD(0), expected);
    captured.restore();
    QCOMPARE(watch.opens(), 0);
    QCOMPARE(descriptorsOf(second.slavePath()), QList<int>());
    QCOMPARE(captured.lines(),
             how == "close" ? QList<QByteArray>()
                            : QList<QByteArray>{"port: COM1: " + other.slavePath()
                                                + " has no modem control lines (a "
                                                  "pseudo-terminal?): it opens, but DTR and RTS "
                                                  "do nothing"});
    QCOMPARE(m_env->lockDirEntries(),
             how == "close" ? QStringList() : lockFilesOf(other.slavePath()));
}

// Each loss is news: gone, back, gone again is told twice, and back twice.
void ReconnectTest::lostAgainAfterReturn()
{
    PseudoTerminal second;
    QVERIFY(second.isValid());
    const QByteArray secondSlave = second.slavePath();
    openThroughLink();
    loseIt();
    pointLinkAt(secondSlave);
    const QByteArray link = m_link.toLocal8Bit();

    StderrCapture captured;
    QCOMPARE(TXD(1), 1);
    pullOut(second);
    QCOMPARE(TXD(0), 0);
    QCOMPARE(TXD(0), 0);
    auto third = pseudoTerminalNamed(secondSlave);
    QVERIFY2(third, "no new pseudo-terminal got the lost one's name");
    pointLinkAt(secondSlave);
    QCOMPARE(TXD(0), 1);
    captured.restore();
    QCOMPARE(captured.lines(),
             (QList<QByteArray>{
                 "port: COM2: " + link + " is back (" + secondSlave + "); opened again",
                 noModemLines(link),
                 "port: COM2: " + link
                     + " is gone (TXD 0: Input/output error); line calls do nothing until it is "
                       "back, then it is opened again",
                 "port: COM2: " + link + " is back (" + secondSlave + "); opened again",
                 noModemLines(link)}));
    QCOMPARE(descriptorsOf(secondSlave).size(), 1);
}

PORT_TEST_MAIN(ReconnectTest)
#include "tst_libport_reconnect.moc"
