// SPDX-License-Identifier: GPL-3.0-or-later
// Holding a port against other processes: the lock files taken before the device is opened,
// a second process turned away without touching the device, stale locks taken over.

#include "PortTestSupport.h"

#include <port.h>

#include <QTest>

#include <sys/ioctl.h>

#include <array>
#include <memory>

using namespace PortTest;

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
             "port: COM2: " + m_pty->slavePath() + " is in use by process "
                 + QByteArray::number(::getpid()) + " (lock " + lockName() + ")\n");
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
                 QList<QByteArray>{"port: COM2: " + m_pty->slavePath() + " is in use by process "
                                   + QByteArray::number(first.pid()) + " (lock " + lockName()
                                   + ")"});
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
                                  << QByteArray("%1 is in use by process 1 (lock %2)");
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

PORT_TEST_MAIN(LockTest)
#include "tst_libport_lock.moc"
