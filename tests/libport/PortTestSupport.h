// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the library's tests: an environment in which no COM name can reach a real port,
// a capture of standard error, pseudo-terminals and lock-directory helpers.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace PortTest {

// Every COM name the library knows is mapped to "none" (each test maps the names it uses to
// a pseudo-terminal, a temporary file or "sim"), the home, configuration and lock directories
// are temporary ones, so the machine's own serial ports and settings are never reached.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment()
    {
        const QDir root(m_root.path());
        m_valid = m_root.isValid() && root.mkpath("home/.config") && root.mkpath("config")
            && root.mkpath("lock");
        qputenv("HOME", path("home").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", path("config").toLocal8Bit());
        qputenv("PORT_LOCK_DIR", lockDir().toLocal8Bit());
        qunsetenv("PORT_SIM_LOG");
        for (int n = 1; n <= 256; ++n)
            qputenv(qPrintable(QStringLiteral("PORT_COM%1").arg(n)), "none");
    }

    bool isValid() const { return m_valid; }
    QString path(const QString &relative = {}) const { return m_root.filePath(relative); }
    QString lockDir() const { return path("lock"); }

    // The names in the lock directory: locks and anything left behind by taking one.
    QStringList lockDirEntries() const
    {
        return QDir(lockDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                         | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir m_root;
    bool m_valid = false;
};

// Standard error (the descriptor, so the library's write() calls are caught) into a file.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(STDERR_FILENO);
        if (m_file && m_saved >= 0)
            ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    void restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    QByteArray text() const
    {
        QByteArray result;
        if (!m_file)
            return result;
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(::fileno(m_file), buffer, sizeof buffer, offset);
            if (got <= 0)
                return result;
            result.append(buffer, got);
            offset += got;
        }
    }

    // Lines without their line ends; a last line without one is kept as well.
    QList<QByteArray> lines() const { return splitLines(text()); }
    static QList<QByteArray> splitLines(const QByteArray &text)
    {
        QList<QByteArray> result = text.split('\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }

private:
    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

// A pseudo-terminal; the library opens its slave side through PORT_COMn.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = ::ptsname(m_master);
    }
    ~PseudoTerminal()
    {
        closeSlave();
        closeMaster();
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return m_master >= 0 && !m_slave.isEmpty(); }
    QByteArray slavePath() const { return m_slave; }
    int master() const { return m_master; }

    // The test's own descriptor of the slave side, opened before the library opens it, so
    // that its settings can be read back whatever the library's TIOCEXCL says.
    int openSlave()
    {
        if (m_slaveFd < 0)
            m_slaveFd = ::open(m_slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return m_slaveFd;
    }
    void closeSlave()
    {
        if (m_slaveFd >= 0)
            ::close(m_slaveFd);
        m_slaveFd = -1;
    }
    // Hangs the slave side up: its descriptors then fail every call with EIO.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slaveFd = -1;
    QByteArray m_slave;
};

// Counts the opens of one path, to tell whether the library opened a device at all.
class OpenWatch
{
public:
    explicit OpenWatch(const QByteArray &path)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, path.constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }

    // Opens seen since the last call.
    int opens()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return count;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

// The bytes of a QByteArray, NULs and all, for the parsers.
inline std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// The lock files of a device mapped as `path`, in the lock directory's order: its kernel name
// ("3" for /dev/pts/3), its name below /dev ("pts_3"), and the mapped path's own name when it
// is a link (below /dev with "/" made "_", else its last part).
inline QStringList lockFilesOf(const QByteArray &device, const QString &path = {})
{
    QStringList names{"LCK.." + QFileInfo(QString::fromLocal8Bit(device)).fileName()};
    const auto add = [&names](const QString &name) {
        if (!names.contains("LCK.." + name))
            names << "LCK.." + name;
    };
    add(QString::fromLocal8Bit(device.mid(5)).replace('/', '_'));
    if (!path.isEmpty() && path != QString::fromLocal8Bit(device))
        add(path.startsWith("/dev/") ? path.mid(5).replace('/', '_') : QFileInfo(path).fileName());
    names.sort();
    return names;
}

// The text a lock file of this process holds.
inline QByteArray pidLockText(pid_t pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// The PID of a process that has ended and been reaped: as dead as a PID gets.
// How a refusal names the live holder of a lock: by its command name as the kernel keeps it,
// or by its number alone where /proc hides it.
inline QByteArray lockHolder(qint64 pid, const QByteArray &lock)
{
    const QByteArray name = readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
    const QByteArray process = "process " + QByteArray::number(pid);
    return name.isEmpty() ? process + " (lock " + lock + ")"
                          : name + " (" + process + ", lock " + lock + ")";
}

inline pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

#ifdef PORT_HOLDER
// port_holder: another process using the library (see port_holder.cpp).
class Holder
{
public:
    Holder() = default;
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    void start(const QByteArray &mode)
    {
        m_process.start(PORT_HOLDER, {QString::fromLatin1(mode)});
    }
    // The answer to OPENCOM, -1 if there was none.
    int opened() { return answer("opened "); }
    int close()
    {
        m_process.write("close\n");
        return answer("closed ");
    }
    // Any other command of port_holder's: "dtr 1", "open", "fork"; its answer, -1 if none.
    int ask(const QByteArray &command)
    {
        m_process.write(command + "\n");
        const qsizetype blank = command.indexOf(' ');
        return answer((blank < 0 ? command : command.left(blank)) + " ");
    }
    bool end(const QByteArray &how)
    {
        if (how == "kill")
            m_process.kill();
        else
            m_process.write(how + "\n");
        return m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    int answer(const QByteArray &prefix)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead())
                return -1;
        }
        const QByteArray line = m_process.readLine().trimmed();
        return line.startsWith(prefix) ? line.mid(prefix.size()).toInt() : -1;
    }

    QProcess m_process;
};
#endif

inline bool writeText(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// Puts this process, which must have a single thread, in a mount namespace of its own, so
// that what it mounts is seen by it and its children only. Root needs nothing more; anybody
// else gets a user namespace in which they are still themselves. false when the kernel or the
// machine's policy allows neither.
inline bool enterPrivateMounts()
{
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (user == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        if (!writeText("/proc/self/setgroups", "deny")
            || !writeText("/proc/self/uid_map",
                          std::to_string(user) + " " + std::to_string(user) + " 1")
            || !writeText("/proc/self/gid_map",
                          std::to_string(group) + " " + std::to_string(group) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Whether this process holds a capability: root without CAP_SYS_ADMIN (a container, a
// sandbox) can neither pass a terminal's TIOCEXCL nor make a mount namespace.
inline bool hasCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective >> (capability % 32)) & 1U;
}

// Gives up the capabilities a user namespace grants its maker: the tests then meet the same
// permission checks as outside it.
inline void dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ::syscall(SYS_capset, &header, data);
}

// Pseudo-terminals of this test alone. Their names are the one thing the tests cannot put in
// a temporary directory: a name one test has let go of (the adapter pulled out) is given to the
// next pseudo-terminal made anywhere on the machine, and a test running beside it would have
// its terminal opened, locked and watched by the other. A devpts instance of its own, mounted
// over /dev/pts in a mount namespace of its own, makes every name this process's.
inline void usePrivatePseudoTerminals()
{
    const auto shared = [](const char *why) {
        std::fprintf(stderr, "pseudo-terminals shared with the rest of the machine: %s\n", why);
    };
    if (!enterPrivateMounts())
        return shared("no mount namespace");
    const bool root = ::geteuid() == 0;
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                root ? "newinstance,ptmxmode=0666,mode=0620,gid=5"
                     : "newinstance,ptmxmode=0666,mode=0620")
        != 0)
        return shared("devpts cannot be mounted");
    // /dev/ptmx may be a node, a link or a bind mount of the machine's instance: this one's.
    ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr);
    if (!root)
        dropCapabilities();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat slave = {};
    struct stat instance = {};
    const char *name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
        ? ::ptsname(master)
        : nullptr;
    if (!name || ::stat(name, &slave) != 0 || ::stat("/dev/pts", &instance) != 0
        || slave.st_dev != instance.st_dev)
        shared("the new devpts instance does not give out the terminals");
    if (master >= 0)
        ::close(master);
}

// A test's main(): its own pseudo-terminals, set up while the process has one thread, then the
// usual Qt Test main.
#define PORT_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        PortTest::usePrivatePseudoTerminals();                                                     \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Runs body in a forked child, SIGPIPE at its default action whatever the test process does
// with it, and gives the child's wait status: body's result as its exit status, or the signal
// that ended it.
template<typename Body>
int inChild(Body body)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::_exit(body());
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return child > 0 ? status : -1;
}

inline QString waitStatusText(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    if (WIFEXITED(status))
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    return QStringLiteral("wait status %1").arg(status);
}

} // namespace PortTest
