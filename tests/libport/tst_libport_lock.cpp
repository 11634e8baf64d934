// SPDX-License-Identifier: GPL-3.0-or-later
// Holding a port against other processes: the lock files taken before the device is opened,
// a second process turned away without touching the device, stale locks taken over.

#include "PortTestSupport.h"

#include <port.h>

#include <QElapsedTimer>
#include <QTest>

#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <array>
#include <memory>

using namespace PortTest;

namespace {

// A safety limit for another process to get somewhere, not a measure.
constexpr int PatienceMs = 20000;

// The descriptor limit that leaves exactly `spare` descriptors free to open: descriptors above
// it stay open, those below it that are closed are the spare ones.
rlim_t limitLeaving(int spare)
{
    int fd = 0;
    for (int free = 0;; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && free++ == spare)
            break;
    }
    return rlim_t(fd);
}

// Exit statuses of a child that cannot make the case at all.
constexpr int NoNamespace = 100;
constexpr int ProcStays = 101;

} // namespace

class LockTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondProcessTurnedAway();
    void portFreedByHolder_data();
    void portFreedByHolder();
    void staleLockTakenOver_data();
    void staleLockTakenOver();
    void lockRefuses_data();
    void lockRefuses();
    void lockDirectoryUnusable_data();
    void lockDirectoryUnusable();
    void oneOfManyTakesStaleLock();
    void heldDeviceNeverOpened_data();
    void heldDeviceNeverOpened();

private:
    QString lockFile() const
    {
        return m_env->lockDir() + "/LCK.." + QFileInfo(m_pty->slavePath()).fileName();
    }
    QByteArray lockName() const { return lockFile().toLocal8Bit(); }
    // The same device under the name other programs give it: /dev/pts/N as "pts_N".
    QString mappedLockFile() const
    {
        return m_env->lockDir() + "/LCK.." + m_pty->slavePath().mid(5).replace('/', '_');
    }
    // Every lock this device has while a process holds it.
    QStringList allLocks() const
    {
        QStringList names{QFileInfo(lockFile()).fileName(), QFileInfo(mappedLockFile()).fileName()};
        names.sort();
        return names;
    }
    QStringList lockDirEntries() const
    {
        QStringList names = m_env->lockDirEntries();
        names.sort();
        return names;
    }

    std::unique_ptr<IsolatedEnvironment> m_env;
    std::unique_ptr<PseudoTerminal> m_pty;
};

void LockTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    m_pty = std::make_unique<PseudoTerminal>();
    QVERIFY(m_pty->isValid());
    qputenv("PORT_COM2", m_pty->slavePath());
}

void LockTest::cleanup()
{
    CLOSECOM();
    m_pty.reset();
    m_env.reset();
}

void LockTest::secondProcessTurnedAway()
{
    {
        StderrCapture quiet;
        QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    }
    OpenWatch watch(m_pty->slavePath());
    QVERIFY(watch.isValid());

    Holder second;
    second.start("COM2,1200,N,8,1");
    QCOMPARE(second.opened(), 0);
    QCOMPARE(watch.opens(), 0); // the kernel would have raised DTR on any open
    QVERIFY(second.end("exit"));
    QCOMPARE(second.errors(),
             "port: COM2: " + m_pty->slavePath() + " is in use by "
                 + lockHolder(::getpid(), lockName()) + "\n");
    QCOMPARE(readFile(lockFile()), pidLockText(::getpid()));
    QCOMPARE(readFile(mappedLockFile()), pidLockText(::getpid()));
    QCOMPARE(lockDirEntries(), allLocks());
}

// However the first process lets go, the port is this one's afterwards, and only a lock left
// behind by a process that died is reported as taken over.
void LockTest::portFreedByHolder_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<bool>("stale");
    QTest::newRow("CLOSECOM") << QByteArray("close") << false;
    QTest::newRow("normal exit without CLOSECOM") << QByteArray("exit") << false;
    QTest::newRow("exit without clean-up") << QByteArray("vanish") << true;
    QTest::newRow("killed") << QByteArray("kill") << true;
}

void LockTest::portFreedByHolder()
{
    QFETCH(QByteArray, how);
    QFETCH(bool, stale);
    OpenWatch watch(m_pty->slavePath());
    QVERIFY(watch.isValid());

    Holder first;
    first.start("COM2,1200,N,8,1");
    QVERIFY2(first.opened() == 1, first.errors().constData());
    QVERIFY(watch.opens() > 0); // the watch does see an open
    QCOMPARE(readFile(lockFile()), pidLockText(pid_t(first.pid())));
    QCOMPARE(readFile(mappedLockFile()), pidLockText(pid_t(first.pid())));
    // The test's own descriptor, to undo below what a holder that died leaves on a
    // pseudo-terminal; opened only now, as any descriptor of it would have turned the holder
    // away. Past the holder's TIOCEXCL only with privileges.
    int own = -1;
    if (stale) {
        own = m_pty->openSlave();
        if (own < 0 && errno == EBUSY && !hasCapability(CAP_SYS_ADMIN))
            QSKIP("a pseudo-terminal keeps a dead holder's TIOCEXCL; only CAP_SYS_ADMIN passes it");
        QVERIFY(own >= 0);
        QCOMPARE(watch.opens(), 1);
    }

    {
        StderrCapture captured;
        QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
        captured.restore();
        QCOMPARE(captured.lines(),
                 QList<QByteArray>{"port: COM2: " + m_pty->slavePath() + " is in use by "
                                   + lockHolder(first.pid(), lockName())});
        QCOMPARE(watch.opens(), 0);
    }

    const qint64 firstPid = first.pid();
    if (how == "close")
        QCOMPARE(first.close(), 1);
    else
        QVERIFY(first.end(how));
    QCOMPARE(QFileInfo::exists(lockFile()), stale);
    QCOMPARE(QFileInfo::exists(mappedLockFile()), stale);
    if (stale) {
        // The last close of a serial port forgets its TIOCEXCL; a pseudo-terminal's slave, kept
        // by its master, remembers the one of a process that died, and would turn away a test
        // run without privileges. The test's descriptor goes too: it would be another holder.
        QCOMPARE(::ioctl(own, TIOCNXCL), 0);
        m_pty->closeSlave();
    }

    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    captured.restore();
    const QByteArray takeOver = "port: COM2: took over the stale lock " + lockName()
        + " of process " + QByteArray::number(firstPid);
    QCOMPARE(captured.lines().contains(takeOver), stale);
    QCOMPARE(readFile(lockFile()), pidLockText(::getpid()));
    QCOMPARE(readFile(mappedLockFile()), pidLockText(::getpid()));
    QCOMPARE(lockDirEntries(), allLocks());
}

void LockTest::staleLockTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("owner");
    const pid_t dead = deadPid();
    QTest::newRow("dead process") << pidLockText(dead) << qint64(dead);
    QTest::newRow("unpadded") << QByteArray::number(dead) + "\n" << qint64(dead);
    QTest::newRow("no line end") << QByteArray::number(dead) << qint64(dead);
    // Our own PID in a lock we do not hold: an earlier process of that PID left it.
    QTest::newRow("our own PID") << pidLockText(::getpid()) << qint64(::getpid());
}

void LockTest::staleLockTakenOver()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, owner);
    QVERIFY(writeFile(lockFile(), content));
    StderrCapture captured;
    const int opened = OPENCOM("COM2,1200,N,8,1");
    captured.restore();
    QVERIFY2(opened == 1, captured.text().constData());
    QCOMPARE(captured.lines().value(0),
             "port: COM2: took over the stale lock " + lockName() + " of process "
                 + QByteArray::number(owner));
    QCOMPARE(readFile(lockFile()), pidLockText(::getpid()));
    QCOMPARE(readFile(mappedLockFile()), pidLockText(::getpid()));
    QCOMPARE(lockDirEntries(), allLocks());
}

// A lock that may be live, or that cannot be understood, is left as it is and the device is
// not opened.
void LockTest::lockRefuses_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("reason"); // %1 the device, %2 the lock
    const QByteArray unreadable = "the lock file %2 holds no process number; remove it if no "
                                  "program uses %1";
    QTest::newRow("live process") << pidLockText(1)
                                  << QByteArray("%1 is in use by " + lockHolder(1, "%2"));
    QTest::newRow("empty") << QByteArray("") << unreadable;
    QTest::newRow("text") << QByteArray("hello\n") << unreadable;
    QTest::newRow("binary PID") << QByteArray("\x39\x30\x00\x00", 4) << unreadable;
    QTest::newRow("negative") << QByteArray("-5\n") << unreadable;
    QTest::newRow("zero") << QByteArray("         0\n") << unreadable;
    QTest::newRow("two numbers") << QByteArray("12 34\n") << unreadable;
    QTest::newRow("trailing garbage") << QByteArray("1234abc\n") << unreadable;
    QTest::newRow("huge") << QByteArray("99999999999999999999\n") << unreadable;
}

void LockTest::lockRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reason);
    QVERIFY(writeFile(lockFile(), content));
    OpenWatch watch(m_pty->slavePath());
    QVERIFY(watch.isValid());
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
    captured.restore();
    const QByteArray message = QString::fromLatin1(reason)
                                   .arg(QString::fromLocal8Bit(m_pty->slavePath()), lockFile())
                                   .toLocal8Bit();
    QCOMPARE(captured.lines(), QList<QByteArray>{"port: COM2: " + message});
    QCOMPARE(watch.opens(), 0);
    QCOMPARE(readFile(lockFile()), content);
    QCOMPARE(m_env->lockDirEntries().size(), 1);
}

void LockTest::lockDirectoryUnusable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // %1 the device, %2 the directory
    QTest::newRow("missing") << "missing"
                             << "cannot lock %1: %2: No such file or directory";
    QTest::newRow("a file") << "file"
                            << "cannot lock %1: %2: Not a directory";
    QTest::newRow("relative") << "relative"
                              << "PORT_LOCK_DIR: \"lock\" is not an absolute directory";
}

void LockTest::lockDirectoryUnusable()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString directory = m_env->path("lock-" + kind);
    if (kind == "file")
        QVERIFY(writeFile(directory, "x"));
    if (kind == "relative")
        directory = "lock";
    qputenv("PORT_LOCK_DIR", directory.toLocal8Bit());
    OpenWatch watch(m_pty->slavePath());
    QVERIFY(watch.isValid());
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM2: "
                               + reason.replace("%1", QString::fromLocal8Bit(m_pty->slavePath()))
                                     .replace("%2", directory)
                                     .toLocal8Bit()});
    QCOMPARE(watch.opens(), 0);
}

// Several programs starting at once over a stale lock: exactly one gets the port.
void LockTest::oneOfManyTakesStaleLock()
{
    QVERIFY(writeFile(lockFile(), pidLockText(deadPid())));
    constexpr int Count = 8;
    std::array<Holder, Count> holders;
    for (Holder &holder : holders)
        holder.start("COM2,1200,N,8,1");
    int opened = 0;
    qint64 owner = 0;
    for (Holder &holder : holders) {
        const int answer = holder.opened();
        QVERIFY(answer == 0 || answer == 1);
        if (answer == 1) {
            ++opened;
            owner = holder.pid();
        }
    }
    QCOMPARE(opened, 1);
    QCOMPARE(readFile(lockFile()), pidLockText(pid_t(owner)));
    QCOMPARE(readFile(mappedLockFile()), pidLockText(pid_t(owner)));
    QCOMPARE(lockDirEntries(), allLocks());
}

// Another process has the device open, without lock or flock: only the scan of /proc can
// tell. A scan that could not look everywhere it should is no answer, and the device is not
// opened then either: not with few descriptors left, not without /proc.
void LockTest::heldDeviceNeverOpened_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<int>("spare");         // descriptors left to the library, for "descriptors"
    QTest::addColumn<QByteArray>("reason"); // the reason told; empty: any that says why
    const QByteArray noProc = "cannot tell whether another program has %1 open (/proc is not "
                              "mounted); not opened";
    for (int spare = 0; spare <= 10; ++spare)
        QTest::addRow("%d descriptors to spare", spare)
            << QByteArray("descriptors") << spare << QByteArray();
    QTest::newRow("held by a thread, main thread ended")
        << QByteArray("thread") << 0 << QByteArray("%1 is in use by port_holder (process %2)");
    QTest::newRow("no /proc, held") << QByteArray("no proc") << 0 << noProc;
    QTest::newRow("no /proc, nobody holds it") << QByteArray("no proc, free") << 0 << noProc;
}

void LockTest::heldDeviceNeverOpened()
{
    QFETCH(QByteArray, how);
    QFETCH(int, spare);
    QFETCH(QByteArray, reason);
    const QByteArray slave = m_pty->slavePath();
    Holder thread;
    if (how == "thread") {
        thread.start("COM3,1200,N,8,1"); // mapped to none: the holder has no port of its own
        QCOMPARE(thread.opened(), 0);
        QCOMPARE(thread.ask("threadhold " + slave), 1);
        // Its main thread's table goes with the main thread.
        const QDir table(QString("/proc/%1/fd").arg(thread.pid()));
        QElapsedTimer waited;
        waited.start();
        while (!table.entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty()
               && waited.elapsed() < PatienceMs)
            QTest::qWait(5);
        QCOMPARE(table.entryList(QDir::System | QDir::NoDotAndDotDot), QStringList());
    } else if (how != "no proc, free") {
        QVERIFY(m_pty->openSlave() >= 0); // this process is the other program
    }
    OpenWatch watch(slave);
    QVERIFY(watch.isValid());

    StderrCapture captured;
    int status = 0;
    if (how == "thread") {
        status = OPENCOM("COM2,1200,N,8,1") == 0 ? 0 : 1;
    } else {
        const int wait = inChild([&] {
            if (how == "descriptors") {
                const rlim_t limit = limitLeaving(spare);
                const rlimit few{limit, limit};
                if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
                    return 2;
            } else {
                if (!enterPrivateMounts())
                    return NoNamespace;
                if (::umount2("/proc", MNT_DETACH) != 0)
                    return ProcStays;
            }
            return OPENCOM("COM2,1200,N,8,1") == 0 ? 0 : 1;
        });
        QVERIFY2(WIFEXITED(wait), qPrintable(waitStatusText(wait)));
        status = WEXITSTATUS(wait);
    }
    captured.restore();
    if (status == NoNamespace)
        QSKIP("no mount namespace to unmount /proc in: unshare(CLONE_NEWNS) refused");
    if (status == ProcStays)
        QSKIP("/proc cannot be unmounted in a mount namespace of this process's");
    QCOMPARE(status, 0);
    QCOMPARE(watch.opens(), 0); // the kernel would have raised DTR on any open
    const QList<QByteArray> lines = captured.lines();
    QVERIFY2(lines.size() == 1, captured.text().constData());
    if (reason.isEmpty()) {
        // Refused by the scan, or earlier for want of a descriptor (the map file's look).
        QVERIFY2(lines[0].startsWith("port: ")
                     && (lines[0].contains(slave + " is in use by ")
                         || lines[0].contains("Too many open files")),
                 lines[0].constData());
    } else {
        QByteArray told = reason.replace("%1", slave);
        if (how == "thread")
            told.replace("%2", QByteArray::number(thread.pid()));
        QCOMPARE(lines[0], "port: COM2: " + told);
    }
    QCOMPARE(lockDirEntries(), QStringList());
}

PORT_TEST_MAIN(LockTest)
#include "tst_libport_lock.moc"
