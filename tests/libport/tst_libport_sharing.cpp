// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing a port with the serial programs a user already has, the real ones from Debian:
// picocom and pyserial (which take flock on the device) and minicom (which locks the path it
// is given under the UUCP convention). Whichever comes second is refused, both ways round, as
// root and as an ordinary user, by the device's path and through links in /dev. The library
// runs in port_holder, with every ioctl it makes recorded, so a refusal is seen to touch no
// line; one refused because the holder can be seen must not even open the device.
// Needs root: links in /dev, another user (nobody) and minicom's lock directory in a mount
// namespace of its own, so that no test shares the machine's /run/lock.

#include "PortTestSupport.h"

#include <port.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <memory>

using namespace PortTest;

namespace {

const char *const Mode = "COM2,1200,N,8,1";
// A safety limit for a process to get somewhere, not a measure: tests share a busy machine.
constexpr int PatienceMs = 20000;

const QStringList AsNobody{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

// port_holder, the library and the ioctl recorder, copied where nobody may run them: the build
// tree can lie below a home that only its owner may enter. The run path of port_holder finds
// the library beside it as in the build tree.
struct Programs
{
    QTemporaryDir folder{QDir::tempPath() + "/palvrin-sharing-XXXXXX"};
    QString holder, recorder;

    bool copy()
    {
        const QString built = QFileInfo(PORT_HOLDER).absolutePath();
        const QString root = folder.path();
        holder = root + "/bin/port_holder";
        recorder = root + "/lib/palvrin/libioctl_record.so";
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        return folder.isValid() && QDir(root).mkpath("bin") && QDir(root).mkpath("lib/palvrin")
            && ::chmod(QFile::encodeName(root).constData(), 0755) == 0
            && QFile::copy(PORT_HOLDER, holder)
            && QFile::copy(built + "/../lib/palvrin/libport.so.1",
                           root + "/lib/palvrin/libport.so.1")
            && QFile::copy(IOCTL_RECORD_LIBRARY, recorder) && QFile::setPermissions(holder, open)
            && QFile::setPermissions(recorder, open)
            && QFile::setPermissions(root + "/lib/palvrin/libport.so.1", open);
    }
};
Programs *programs = nullptr;

// Holds a port with pyserial, exclusive (flock), until its input ends; or says why not.
const char *const PySerialPeer = R"(
import serial, sys
try:
    port = serial.Serial(sys.argv[1], exclusive=True)
except Exception as error:
    print('refused:', error, flush=True)
    sys.exit(1)
print('held', flush=True)
sys.stdin.read()
)";

enum class Peer { Picocom, Minicom, PySerial };

const char *peerName(Peer peer)
{
    switch (peer) {
    case Peer::Picocom: return "picocom";
    case Peer::Minicom: return "minicom";
    case Peer::PySerial: return "python3";
    }
    return "?";
}

// Whether a process has the character device `number` open.
bool hasOpen(pid_t pid, dev_t number)
{
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QString &entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat status = {};
        if (::stat(fds.filePath(entry).toLocal8Bit().constData(), &status) == 0
            && S_ISCHR(status.st_mode) && status.st_rdev == number)
            return true;
    }
    return false;
}

bool holdsFlock(pid_t pid)
{
    const QList<QByteArray> locks = readFile("/proc/locks").split('\n');
    const QByteArray owner = " " + QByteArray::number(pid) + " ";
    for (const QByteArray &line : locks)
        if (line.contains("FLOCK") && line.contains(owner))
            return true;
    return false;
}

// A serial program started on a terminal of its own, as a user starts it.
class PeerProcess
{
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess() { stop(); }

    bool start(const QStringList &command, const QStringList &environment)
    {
        std::vector<QByteArray> words;
        for (const QString &word : command)
            words.push_back(word.toLocal8Bit());
        std::vector<QByteArray> settings;
        for (const QString &setting : environment)
            settings.push_back(setting.toLocal8Bit());
        std::vector<char *> argv, envp;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (QByteArray &setting : settings)
            envp.push_back(setting.data());
        envp.push_back(nullptr);
        m_pid = ::forkpty(&m_terminal, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (m_terminal >= 0)
            ::fcntl(m_terminal, F_SETFL, O_NONBLOCK);
        return m_pid > 0;
    }

    pid_t pid() const { return m_pid; }

    // Waits until `ready` holds, or the program ends; false then.
    template<typename Ready>
    bool waitFor(Ready ready)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < PatienceMs) {
            readOutput();
            if (ready())
                return true;
            if (ended())
                return false;
            QTest::qWait(10);
        }
        return false;
    }

    // Waits for the program's end; its exit status, -1 if it had to be killed.
    int finish()
    {
        if (!waitFor([] { return false; }) && ended())
            return m_status;
        stop();
        return -1;
    }

    QByteArray output()
    {
        readOutput();
        return m_output;
    }

    void stop()
    {
        if (m_pid > 0 && !ended()) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_status = -1;
            m_reaped = true;
        }
        if (m_terminal >= 0)
            ::close(m_terminal);
        m_terminal = -1;
    }

private:
    bool ended()
    {
        if (m_reaped)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return false;
        m_reaped = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    void readOutput()
    {
        char buffer[4096];
        ssize_t got;
        while (m_terminal >= 0 && (got = ::read(m_terminal, buffer, sizeof buffer)) > 0)
            m_output.append(buffer, got);
    }

    pid_t m_pid = -1;
    int m_terminal = -1;
    bool m_reaped = false;
    int m_status = -1;
    QByteArray m_output;
};

// port_holder, as root or as nobody, with its ioctl calls recorded.
class LibraryProcess
{
public:
    ~LibraryProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    void start(bool asNobody, const QString &record)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", programs->recorder);
        environment.insert("IOCTL_RECORD", record);
        m_process.setProcessEnvironment(environment);
        QStringList command = asNobody ? AsNobody : QStringList();
        command << programs->holder << Mode;
        m_process.start(command.takeFirst(), command);
    }
    int opened() { return answer("opened "); }
    int close()
    {
        m_process.write("close\n");
        return answer("closed ");
    }
    QByteArray errors()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished();
        return m_process.readAllStandardError();
    }
    qint64 pid() const { return m_process.processId(); }

private:
    int answer(const QByteArray &prefix)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(PatienceMs))
                return -1;
        }
        const QByteArray line = m_process.readLine().trimmed();
        return line.startsWith(prefix) ? line.mid(prefix.size()).toInt() : -1;
    }

    QProcess m_process;
};

// A link the test makes below /dev, as udev makes a stable name; removed however the test ends.
class DevLink
{
public:
    DevLink(const QString &link, const QByteArray &target) : m_link(link)
    {
        QDir().mkpath(QFileInfo(link).path());
        m_made = QFile::link(QString::fromLocal8Bit(target), link);
    }
    ~DevLink()
    {
        QFile::remove(m_link);
        // Its folders, up to /dev, as long as they are empty.
        QDir dir = QFileInfo(m_link).dir();
        while (dir.path() != "/dev" && dir.rmdir(dir.path()))
            dir.cdUp();
    }
    DevLink(const DevLink &) = delete;
    DevLink &operator=(const DevLink &) = delete;
    bool isValid() const { return m_made; }

private:
    QString m_link;
    bool m_made = false;
};

QByteArray ioctlsOn(const QString &record, dev_t number)
{
    const QByteArray device
        = QByteArray::number(major(number)) + ":" + QByteArray::number(minor(number)) + " ";
    QByteArray found;
    for (const QByteArray &line : readFile(record).split('\n'))
        if (line.startsWith(device))
            found += line.mid(device.size()) + " ";
    return found.trimmed();
}

// Each has set its port up once it says so, or, picocom, once the port has its settings.
bool settled(Peer peer, const QByteArray &output, int master)
{
    if (peer == Peer::Minicom)
        return output.contains("Welcome to minicom");
    if (peer == Peer::PySerial)
        return output.contains("held");
    termios settings{};
    return ::tcgetattr(master, &settings) == 0 && ::cfgetospeed(&settings) == B9600
        && !(settings.c_lflag & ICANON);
}

} // namespace

class SharingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondRefused_data();
    void secondRefused();
    void deadOwnersLockStillHeld_data();
    void deadOwnersLockStillHeld();

private:
    // A path to the port: the device itself, or a link in /dev or below, unique to this run.
    QString portPath(const QString &via);
    QStringList peerCommand(Peer peer, bool asNobody, const QString &path) const;
    QStringList peerEnvironment() const;
    // The peer has the port as it holds ports.
    bool peerHolds(Peer peer, pid_t pid, const QString &path) const;
    QString minicomLock(const QString &path) const
    {
        const QString name
            = path.startsWith("/dev/") ? path.mid(5).replace('/', '_') : QFileInfo(path).fileName();
        return m_env->lockDir() + "/LCK.." + name;
    }

    std::unique_ptr<IsolatedEnvironment> m_env;
    std::unique_ptr<PseudoTerminal> m_pty;
    std::unique_ptr<DevLink> m_link;
    dev_t m_number = 0;
    int m_serial = 0;
};

void SharingTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root: links in /dev, the user nobody and a mount namespace for minicom");
    static Programs copied;
    QVERIFY(copied.copy());
    programs = &copied;
}

void SharingTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    // Open to nobody: the configuration it reads, the lock directory it writes.
    QVERIFY(::chmod(m_env->path().toLocal8Bit().constData(), 0755) == 0);
    QVERIFY(::chmod(m_env->lockDir().toLocal8Bit().constData(), 01777) == 0);
    for (const char *folder : {"home", "home/.config", "config"})
        QVERIFY(::chmod(m_env->path(folder).toLocal8Bit().constData(), 0777) == 0);
    qputenv("HOME", m_env->path("home").toLocal8Bit());
    m_pty = std::make_unique<PseudoTerminal>();
    QVERIFY(m_pty->isValid());
    // The port belongs to the ordinary user, as a user's adapter is reachable by its group.
    QVERIFY(::chown(m_pty->slavePath().constData(), 65534, 65534) == 0);
    struct stat status = {};
    QVERIFY(::stat(m_pty->slavePath().constData(), &status) == 0);
    m_number = status.st_rdev;
}

void SharingTest::cleanup()
{
    CLOSECOM();
    m_link.reset();
    m_pty.reset();
    m_env.reset();
}

QString SharingTest::portPath(const QString &via)
{
    const QString unique = QString("palvrin-test-%1-%2").arg(::getpid()).arg(++m_serial);
    QString path;
    if (via == "direct")
        return QString::fromLocal8Bit(m_pty->slavePath());
    if (via == "link in /dev")
        path = "/dev/" + unique;
    else
        path = "/dev/" + unique + "/by-id/usb-Palvrin_Test_0001-if00-port0";
    m_link = std::make_unique<DevLink>(path, m_pty->slavePath());
    return m_link->isValid() ? path : QString();
}

QStringList SharingTest::peerEnvironment() const
{
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TERM=vt100", "LANG=C",
            "HOME=" + m_env->path("home")};
}

QStringList SharingTest::peerCommand(Peer peer, bool asNobody, const QString &path) const
{
    const QStringList user = asNobody ? AsNobody : QStringList();
    switch (peer) {
    case Peer::Picocom: return user + QStringList{"picocom", "--noreset", "--quiet", path};
    case Peer::PySerial: return user + QStringList{"/usr/bin/python3", "-c", PySerialPeer, path};
    case Peer::Minicom:
        // Its lock directory is fixed: this test's takes its place, in a mount namespace.
        return QStringList{"unshare",
                           "--mount",
                           "sh",
                           "-c",
                           R"(mount --bind "$0" /run/lock && exec "$@")",
                           m_env->lockDir()}
        + user + QStringList{"minicom", "-D", path};
    }
    return {};
}

bool SharingTest::peerHolds(Peer peer, pid_t pid, const QString &path) const
{
    if (!hasOpen(pid, m_number))
        return false;
    if (peer == Peer::Minicom)
        return QFileInfo::exists(minicomLock(path));
    return holdsFlock(pid);
}

// Each peer, both ways round, by each path. "user" runs both sides as nobody, as one person
// runs both programs; "user after root" runs the first as root and the second as nobody, who
// cannot see into root's processes.
void SharingTest::secondRefused_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("peerFirst");
    QTest::addColumn<bool>("firstAsNobody");
    QTest::addColumn<bool>("secondAsNobody");
    QTest::addColumn<QString>("via");
    const struct
    {
        const char *name;
        bool first, second;
    } users[] = {{"root", false, false}, {"user", true, true}, {"user after root", false, true}};
    for (const Peer peer : {Peer::Picocom, Peer::Minicom, Peer::PySerial}) {
        const char *peerText = peer == Peer::PySerial ? "pyserial" : peerName(peer);
        for (const bool peerFirst : {true, false})
            for (const auto &user : users)
                for (const char *via : {"direct", "link in /dev", "link in a folder of /dev"})
                    QTest::addRow("%s %s, %s, %s", peerText,
                                  peerFirst ? "holds, library tries" : "tries, library holds",
                                  user.name, via)
                        << peer << peerFirst << user.first << user.second << QString(via);
    }
}

void SharingTest::secondRefused()
{
    QFETCH(Peer, peer);
    QFETCH(bool, peerFirst);
    QFETCH(bool, firstAsNobody);
    QFETCH(bool, secondAsNobody);
    QFETCH(QString, via);
    if (peer == Peer::Minicom && !hasCapability(CAP_SYS_ADMIN))
        QSKIP("minicom's lock directory is made the test's own in a mount namespace, which needs "
              "CAP_SYS_ADMIN");
    const QString path = portPath(via);
    QVERIFY(!path.isEmpty());
    qputenv("PORT_COM2", path.toLocal8Bit());
    const QString record = m_env->path("ioctls");
    QVERIFY(writeFile(record, ""));
    QVERIFY(::chmod(record.toLocal8Bit().constData(), 0666) == 0);
    const QByteArray slave = m_pty->slavePath();
    PeerProcess peerProcess;
    LibraryProcess library;

    if (peerFirst) {
        QVERIFY(peerProcess.start(peerCommand(peer, firstAsNobody, path), peerEnvironment()));
        const pid_t peerPid = peerProcess.pid();
        const auto ready = [&] {
            return peerHolds(peer, peerPid, path)
                && settled(peer, peerProcess.output(), m_pty->master());
        };
        QVERIFY2(peerProcess.waitFor(ready), peerProcess.output().constData());
        termios before{};
        QCOMPARE(::tcgetattr(m_pty->master(), &before), 0);
        OpenWatch watch(slave);
        QVERIFY(watch.isValid());

        library.start(secondAsNobody, record);
        QCOMPARE(library.opened(), 0);
        const QByteArray said = library.errors();
        // Seen: picocom or pyserial by its open descriptor, minicom by its lock. Unseen (root's,
        // from nobody): the flock stops it once open, before any line call.
        const bool hidden = secondAsNobody && !firstAsNobody;
        QByteArray expected;
        int opens = 0;
        if (peer == Peer::Minicom) {
            // Named, as a user finds it in the list of programs.
            expected = slave + " is in use by minicom (process " + QByteArray::number(peerPid)
                + ", lock " + minicomLock(path).toLocal8Bit() + ")";
        } else if (hidden) {
            expected = path.toLocal8Bit()
                + " is in use by another program (it holds flock on the "
                  "device)";
            opens = 1;
        } else {
            expected = slave + " is in use by " + peerName(peer) + " (process "
                + QByteArray::number(peerPid) + ")";
        }
        QCOMPARE(said, "port: COM2: " + expected + "\n");
        QCOMPARE(watch.opens(), opens);
        QCOMPARE(ioctlsOn(record, m_number), QByteArray());
        termios after{};
        QCOMPARE(::tcgetattr(m_pty->master(), &after), 0);
        QCOMPARE(::cfgetospeed(&after), ::cfgetospeed(&before));
        QCOMPARE(after.c_cflag, before.c_cflag);
        QVERIFY(peerHolds(peer, peerPid, path));      // undisturbed
        QVERIFY(m_env->lockDirEntries().size() <= 1); // minicom's own, if any
    } else {
        library.start(firstAsNobody, record);
        const int opened = library.opened();
        if (opened != 1)
            QFAIL(library.errors().constData()); // errors() ends it: only once it failed
        // The record does see the library's line calls.
        QVERIFY(ioctlsOn(record, m_number).contains(QByteArray::number(TIOCMBIC, 16)));
        const QStringList locks = lockFilesOf(slave, path);
        QCOMPARE(m_env->lockDirEntries(), locks);

        QVERIFY(peerProcess.start(peerCommand(peer, secondAsNobody, path), peerEnvironment()));
        const int status = peerProcess.finish();
        const QByteArray output = peerProcess.output();
        QVERIFY2(status > 0, output.constData());
        // Turned away by the lock under its own name, by TIOCEXCL (not root) or by the flock.
        // Root passes TIOCEXCL only with CAP_SYS_ADMIN.
        const bool passesExclusive = !secondAsNobody && hasCapability(CAP_SYS_ADMIN);
        // minicom names the lock as its release words it: "Device … is locked" (2.8), "Lockfile …
        // owned by someone else" (2.10).
        const QRegularExpression why(peer == Peer::Minicom
                                         ? "is locked|Lockfile .* owned by someone else"
                                         : passesExclusive ? "Resource temporarily unavailable"
                                                           : "Device or resource busy");
        QVERIFY2(why.match(QString::fromUtf8(output)).hasMatch(), output.constData());
        QCOMPARE(m_env->lockDirEntries(), locks);
        for (const QString &lock : locks)
            QCOMPARE(readFile(m_env->lockDir() + "/" + lock), pidLockText(pid_t(library.pid())));
        QCOMPARE(library.close(), 1);
        QCOMPARE(m_env->lockDirEntries(), QStringList());
    }
}

// A lock whose process is dead is stale only when nobody has the device: a forked child of the
// dead owner, or a holder in another PID namespace (whose PIDs mean nothing here), still has it.
void SharingTest::deadOwnersLockStillHeld_data()
{
    QTest::addColumn<QByteArray>("holder");
    QTest::newRow("forked child of a killed owner") << QByteArray("child");
    QTest::newRow("holder in another PID namespace") << QByteArray("namespace");
}

void SharingTest::deadOwnersLockStillHeld()
{
    QFETCH(QByteArray, holder);
    // The port is opened again once the holder is gone, past the TIOCEXCL it leaves on the
    // pseudo-terminal; and a PID namespace is made. Both need CAP_SYS_ADMIN.
    if (!hasCapability(CAP_SYS_ADMIN))
        QSKIP("needs CAP_SYS_ADMIN: a PID namespace, and a dead holder's TIOCEXCL passed");
    const QByteArray slave = m_pty->slavePath();
    qputenv("PORT_COM2", slave);
    const QString lock = m_env->lockDir() + "/LCK.." + QFileInfo(slave).fileName();
    QProcess process;
    pid_t holderPid = 0;
    pid_t deadOwner = 0;
    if (holder == "child") {
        process.start(PORT_HOLDER, {Mode});
        QVERIFY(process.waitForReadyRead(PatienceMs));
        QCOMPARE(process.readLine().trimmed(), QByteArray("opened 1"));
        process.write("forkhold\n");
        while (!process.canReadLine())
            QVERIFY(process.waitForReadyRead(PatienceMs));
        const QByteArray line = process.readLine().trimmed();
        QVERIFY(line.startsWith("child "));
        holderPid = line.mid(6).toInt();
        deadOwner = pid_t(process.processId());
        process.kill();
        QVERIFY(process.waitForFinished(PatienceMs));
        QCOMPARE(readFile(lock), pidLockText(deadOwner)); // left by the killed owner
    } else {
        // Its own locks elsewhere; here, one naming a PID that no process of this namespace has.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QVERIFY(QDir().mkpath(m_env->path("other-lock")));
        environment.insert("PORT_LOCK_DIR", m_env->path("other-lock"));
        process.setProcessEnvironment(environment);
        process.start("unshare", {"--pid", "--fork", "--kill-child", PORT_HOLDER, Mode});
        QVERIFY(process.waitForReadyRead(PatienceMs));
        QCOMPARE(process.readLine().trimmed(), QByteArray("opened 1"));
        deadOwner = deadPid();
        QVERIFY(writeFile(lock, pidLockText(deadOwner)));
    }
    const QStringList before = m_env->lockDirEntries();
    OpenWatch watch(slave);
    QVERIFY(watch.isValid());

    StderrCapture captured;
    QCOMPARE(OPENCOM(Mode), 0);
    captured.restore();
    const QRegularExpression reason("^port: COM2: " + QRegularExpression::escape(slave)
                                    + R"( is in use by port_holder \(process (\d+)\)$)");
    const auto match = reason.match(QString::fromLocal8Bit(captured.lines().value(0)));
    QVERIFY2(match.hasMatch() && captured.lines().size() == 1, captured.text().constData());
    if (holder == "child") {
        QCOMPARE(match.captured(1).toInt(), holderPid);
    } else {
        // Seen from here under its PID here; it is PID 1 in its own namespace.
        const QByteArray status = readFile("/proc/" + match.captured(1) + "/status");
        QVERIFY2(status.contains("NSpid:\t" + match.captured(1).toLatin1() + "\t1\n"),
                 status.constData());
        holderPid = match.captured(1).toInt();
    }
    QCOMPARE(watch.opens(), 0);
    QCOMPARE(readFile(lock), pidLockText(deadOwner)); // not taken over
    QCOMPARE(m_env->lockDirEntries(), before);

    // Once the holder is gone the lock is stale, and taken over.
    QCOMPARE(::kill(holderPid, SIGKILL), 0);
    if (holder == "namespace")
        QVERIFY(process.waitForFinished(PatienceMs));
    QElapsedTimer timer;
    timer.start();
    while (hasOpen(holderPid, m_number) && timer.elapsed() < PatienceMs)
        QTest::qWait(10);
    StderrCapture again;
    QCOMPARE(OPENCOM(Mode), 1);
    again.restore();
    QVERIFY2(again.text().contains("took over the stale lock " + lock.toLocal8Bit() + " of process "
                                   + QByteArray::number(deadOwner)),
             again.text().constData());
    QCOMPARE(readFile(lock), pidLockText(::getpid()));
}

QTEST_GUILESS_MAIN(SharingTest)
#include "tst_libport_sharing.moc"
