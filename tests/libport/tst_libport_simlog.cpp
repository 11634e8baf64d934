// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated interface: its record of every call, where it goes, and what it never does.

#include "PortTestSupport.h"
#include "SimLog.h"

#include <port.h>

#include <QRegularExpression>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

using namespace PortTest;

namespace {

double monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The calls of a record, without their times; a line that is not a whole record line, or a
// last line without its end, is kept as it is, so that it shows in a comparison.
QList<QByteArray> calls(const QByteArray &record)
{
    static const QRegularExpression format("^[0-9]+\\.[0-9]{6} ([A-Z]+(?: [^ ]+)?)$");
    QList<QByteArray> result;
    QList<QByteArray> lines = record.split('\n');
    const QByteArray unended = lines.takeLast();
    for (const QByteArray &line : lines) {
        const auto match = format.match(QString::fromLatin1(line));
        result << (match.hasMatch() ? match.captured(1).toLatin1() : "broken: " + line);
    }
    if (!unended.isEmpty())
        result << "unended: " + unended;
    return result;
}

// The record kinds a test can make: a named pipe, a small tmpfs.
bool makeFifo(const QString &path)
{
    return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0;
}

QByteArray drain(int fd)
{
    QByteArray text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, got);
    return text;
}

// The child's side of a test: results as text, for the parent to compare.
void writeResult(const QString &path, const QByteArray &text)
{
    writeFile(path, text);
}

constexpr int NoNamespaces = 77;

} // namespace

class SimLogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void recordsEveryCall_data();
    void recordsEveryCall();
    void toStandardError();
    void noLockAndNoDevice();
    void logUnusable_data();
    void logUnusable();
    void neverADevice_data();
    void neverADevice();
    void endsRecorded_data();
    void endsRecorded();
    void takenByOneProcess_data();
    void takenByOneProcess();
    void failureToldOnce_data();
    void failureToldOnce();

private:
    std::unique_ptr<IsolatedEnvironment> m_env;
};

void SimLogTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    qputenv("PORT_COM2", "sim");
}

void SimLogTest::cleanup()
{
    CLOSECOM();
    m_env.reset();
}

void SimLogTest::lineFormat_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<long>("nanoseconds");
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("open") << qint64(1234) << 500012345L << QByteArray("OPENCOM")
                          << QByteArray("COM2,1200,N,8,1")
                          << QByteArray("1234.500012 OPENCOM COM2,1200,N,8,1\n");
    QTest::newRow("leading zeros kept") << qint64(7) << 1000L << QByteArray("DTR")
                                        << QByteArray("1") << QByteArray("7.000001 DTR 1\n");
    // Cut, not rounded: a time never comes out later than it was.
    QTest::newRow("cut, not rounded") << qint64(5) << 999999999L << QByteArray("CLOSECOM")
                                      << QByteArray() << QByteArray("5.999999 CLOSECOM\n");
    QTest::newRow("zero") << qint64(0) << 0L << QByteArray("RTS") << QByteArray("0")
                          << QByteArray("0.000000 RTS 0\n");
}

void SimLogTest::lineFormat()
{
    QFETCH(qint64, seconds);
    QFETCH(long, nanoseconds);
    QFETCH(QByteArray, operation);
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, line);
    const timespec time{static_cast<time_t>(seconds), nanoseconds};
    QCOMPARE(QByteArray::fromStdString(
                 libport::simLogLine(time, operation.toStdString(), argument.toStdString())),
             line);
}

// One line per call, in order, the time taken from the monotonic clock during the call.
void SimLogTest::recordsEveryCall_data()
{
    QTest::addColumn<bool>("existing"); // the file already holds lines of an earlier run
    QTest::newRow("new file") << false;
    QTest::newRow("appended") << true;
}

void SimLogTest::recordsEveryCall()
{
    QFETCH(bool, existing);
    const QString log = m_env->path("sim.log");
    const QByteArray earlier = "10.000000 OPENCOM COM1,1200,N,8,1\n10.000100 CLOSECOM\n";
    if (existing)
        QVERIFY(writeFile(log, earlier));
    qputenv("PORT_SIM_LOG", log.toLocal8Bit());

    StderrCapture captured;
    const double before = monotonicNow();
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    QCOMPARE(readFile(log).count('\n'), (existing ? 2 : 0) + 1); // written at once, not buffered
    QCOMPARE(TXD(0), 1);
    QCOMPARE(RTS(0), 1);
    QCOMPARE(DTR(0), 1);
    QCOMPARE(DTR(1), 1);
    QCOMPARE(DTR(-1), 1); // any non-zero state is 1
    QCOMPARE(TXD(1), 1);
    QCOMPARE(CLOSECOM(), 1);
    QCOMPARE(DTR(1), 0); // closed: not recorded
    const double after = monotonicNow();
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>());

    QByteArray text = readFile(log);
    if (existing) {
        QVERIFY(text.startsWith(earlier));
        text.remove(0, earlier.size());
    }
    const QList<QByteArray> expected{"OPENCOM COM2,1200,N,8,1",
                                     "TXD 0",
                                     "RTS 0",
                                     "DTR 0",
                                     "DTR 1",
                                     "DTR 1",
                                     "TXD 1",
                                     "CLOSECOM",
                                     "TXD 0",
                                     "DTR 0",
                                     "RTS 0"};
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), expected.size() + 1);
    QVERIFY(lines.last().isEmpty()); // every line ends
    const QRegularExpression format("^([0-9]+\\.[0-9]{6}) ([A-Z]+(?: [^ ]+)?)$");
    double previous = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto match = format.match(QString::fromLatin1(lines[i]));
        QVERIFY2(match.hasMatch(), lines[i].constData());
        QCOMPARE(match.captured(2).toLatin1(), expected[i]);
        const double stamp = match.captured(1).toDouble();
        QVERIFY(stamp >= previous);
        QVERIFY(stamp >= before - 1e-6 && stamp <= after);
        previous = stamp;
    }
}

void SimLogTest::toStandardError()
{
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    QCOMPARE(DTR(1), 1);
    QCOMPARE(CLOSECOM(), 1);
    captured.restore();
    QCOMPARE(calls(captured.text()),
             (QList<QByteArray>{"OPENCOM COM2,1200,N,8,1", "DTR 1", "CLOSECOM", "TXD 0", "DTR 0",
                                "RTS 0"}));
}

// The simulated interface takes no port lock, so tests and benchmarks can run side by side
// (each on a record of its own), and the mode text is still checked strictly.
void SimLogTest::noLockAndNoDevice()
{
    const QString log = m_env->path("sim.log");
    qputenv("PORT_SIM_LOG", log.toLocal8Bit());
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    QCOMPARE(m_env->lockDirEntries(), QStringList());
    QCOMPARE(OPENCOM("COM2,1200,N,9,1"), 0);
    captured.restore();
    QCOMPARE(captured.lines().size(), 1);
    QCOMPARE(readFile(log).count("OPENCOM"), 1);
}

void SimLogTest::logUnusable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no such directory")
        << "/nonexistent-dir/sim.log"
        << QByteArray("port: COM2: cannot open the simulation log /nonexistent-dir/sim.log: No "
                      "such file or directory");
    QTest::newRow("under a file") << "/proc/version/sim.log"
                                  << QByteArray("port: COM2: cannot open the simulation log "
                                                "/proc/version/sim.log: Not a directory");
}

// A record that cannot be kept is a failed open, not a silent one: the reader would be
// waiting for lines that never come.
void SimLogTest::logUnusable()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, message);
    qputenv("PORT_SIM_LOG", path.toLocal8Bit());
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
    QCOMPARE(DTR(1), 0);
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>{message});
}

// The record is a regular file or a FIFO. Anything else is refused without being opened, as
// opening a serial port raises its DTR and the lines written would go out on the wire; a FIFO
// nobody reads is refused at once, not waited on.
void SimLogTest::neverADevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason"); // %1: the path
    const QByteArray device = "the simulation log %1 is a character device (a terminal, a serial "
                              "port or another device); it must be a regular file or a FIFO";
    QTest::newRow("terminal") << "terminal" << device;
    QTest::newRow("pseudo-terminal master") << "/dev/ptmx" << device;
    QTest::newRow("null device") << "/dev/null" << device;
    QTest::newRow("directory") << "directory"
                               << QByteArray("the simulation log %1 is a directory; it must be a "
                                             "regular file or a FIFO");
    QTest::newRow("FIFO nobody reads")
        << "fifo" << QByteArray("the simulation log %1 is a FIFO that no process reads");
}

void SimLogTest::neverADevice()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QString path = kind;
    if (kind == "terminal")
        path = QString::fromLocal8Bit(pty.slavePath());
    else if (kind == "directory")
        path = m_env->path();
    else if (kind == "fifo") {
        path = m_env->path("sim.fifo");
        QVERIFY(makeFifo(path));
    }
    OpenWatch watch(path.toLocal8Bit());
    QVERIFY(watch.isValid());
    qputenv("PORT_SIM_LOG", path.toLocal8Bit());

    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
    QCOMPARE(DTR(1), 0);
    captured.restore();
    QCOMPARE(
        captured.lines(),
        QList<QByteArray>{"port: COM2: " + QString::fromLatin1(reason).arg(path).toLocal8Bit()});
    QCOMPARE(watch.opens(), 0);
    if (kind == "terminal") {
        ::fcntl(pty.master(), F_SETFL, O_NONBLOCK);
        QCOMPARE(drain(pty.master()), QByteArray()); // not a byte on the line
    }
}

// Every end the library sees shows in the record as the lines it lowers, as a device's close
// lowers them; an end it does not see (a process that dies) leaves the record as the lines
// were, and a forked child ends nothing of its parent's.
void SimLogTest::endsRecorded_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QList<QByteArray>>("after"); // the record after OPENCOM and DTR 1
    const QList<QByteArray> lowered{"TXD 0", "DTR 0", "RTS 0"};
    QTest::newRow("CLOSECOM") << QByteArray("close") << QList<QByteArray>{"CLOSECOM"} + lowered;
    QTest::newRow("OPENCOM again")
        << QByteArray("open") << lowered + QList<QByteArray>{"OPENCOM COM2,1200,N,8,1"} + lowered;
    QTest::newRow("normal exit") << QByteArray("exit") << lowered;
    QTest::newRow("exit without clean-up") << QByteArray("vanish") << QList<QByteArray>();
    QTest::newRow("killed") << QByteArray("kill") << QList<QByteArray>();
    QTest::newRow("a forked child's exit")
        << QByteArray("child") << QList<QByteArray>{"DTR 0"} + lowered;
}

void SimLogTest::endsRecorded()
{
    QFETCH(QByteArray, end);
    QFETCH(QList<QByteArray>, after);
    const QString log = m_env->path("sim.log");
    qputenv("PORT_SIM_LOG", log.toLocal8Bit());

    Holder holder; // a process of its own, whose ends are the ones to see
    holder.start("COM2,1200,N,8,1");
    QCOMPARE(holder.opened(), 1);
    QCOMPARE(holder.ask("dtr 1"), 1);
    if (end == "close") {
        QCOMPARE(holder.close(), 1);
    } else if (end == "open") {
        QCOMPARE(holder.ask("open"), 1);
    } else if (end == "child") {
        QCOMPARE(holder.ask("fork"), 0);
        QCOMPARE(holder.ask("dtr 0"), 1); // the parent still drives it
    }
    QVERIFY(holder.end(end == "vanish" || end == "kill" ? end : QByteArray("exit")));
    QCOMPARE(holder.errors(), QByteArray());
    QCOMPARE(calls(readFile(log)), (QList<QByteArray>{"OPENCOM COM2,1200,N,8,1", "DTR 1"} + after));
}

// One process at a time on a record, as on a port: a second is turned away, with the holder
// named, and gets it once the first has let go.
void SimLogTest::takenByOneProcess_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::newRow("CLOSECOM") << QByteArray("close");
    QTest::newRow("normal exit") << QByteArray("exit");
    QTest::newRow("killed") << QByteArray("kill");
}

void SimLogTest::takenByOneProcess()
{
    QFETCH(QByteArray, how);
    const QString log = m_env->path("sim.log");
    qputenv("PORT_SIM_LOG", log.toLocal8Bit());
    Holder first;
    first.start("COM2,1200,N,8,1");
    QCOMPARE(first.opened(), 1);

    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
    QCOMPARE(DTR(1), 0);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM2: the simulation log " + log.toLocal8Bit()
                               + " is in use by process " + QByteArray::number(first.pid())});
    QCOMPARE(calls(readFile(log)), QList<QByteArray>{"OPENCOM COM2,1200,N,8,1"});

    if (how == "close")
        QCOMPARE(first.close(), 1);
    else
        QVERIFY(first.end(how));
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 1);
    QCOMPARE(DTR(1), 1);
    QCOMPARE(calls(readFile(log)).mid(calls(readFile(log)).lastIndexOf("OPENCOM COM2,1200,N,8,1")),
             (QList<QByteArray>{"OPENCOM COM2,1200,N,8,1", "DTR 1"}));
}

// A record that stops taking lines (its reader gone, its disk full) fails the line calls and
// says so once, with the true reason, and never ends the process: SIGPIPE is at its default
// action in the child, as in a program that never thought of it. A line is written whole or not
// at all, and once the record takes lines again they are whole.
void SimLogTest::failureToldOnce_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("results"); // OPENCOM, DTR 1 twice broken, DTR 0 mended
    QTest::addColumn<QByteArray>("reason");  // %1: the record's name
    const QByteArray told = "port: DTR 1 failed on the simulation log %1: %2; not repeated until "
                            "a line call succeeds";
    QTest::newRow("FIFO whose reader has gone")
        << QByteArray("fifo") << QByteArray("1 0 0 1")
        << QString::fromLatin1(told).arg("%1", "Broken pipe").toLatin1();
    QTest::newRow("full disk")
        << QByteArray("disk") << QByteArray("1 0 0 1")
        << QString::fromLatin1(told).arg("%1", "No space left on device").toLatin1();
    // Nowhere left to tell it.
    QTest::newRow("standard error whose reader has gone")
        << QByteArray("stderr") << QByteArray("1 0 0 0") << QByteArray();
}

void SimLogTest::failureToldOnce()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, results);
    QFETCH(QByteArray, reason);
    const QString errors = m_env->path("errors");
    const QString resultFile = m_env->path("results");
    const QString mended = m_env->path("mended"); // what the record got once it was mended
    const QString log = record == "fifo" ? m_env->path("sim.fifo") : m_env->path("small/sim.log");
    if (record == "fifo")
        QVERIFY(makeFifo(log));
    if (record == "disk")
        QVERIFY(QDir().mkpath(m_env->path("small")));
    if (record == "stderr")
        qunsetenv("PORT_SIM_LOG");
    else
        qputenv("PORT_SIM_LOG", log.toLocal8Bit());

    const int status = inChild([&] {
        const int errorFile = ::open(errors.toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
        ::dup2(errorFile, STDERR_FILENO);
        const QByteArray path = log.toLocal8Bit();
        const QByteArray filler = m_env->path("small/filler").toLocal8Bit();
        int reader = -1;
        if (record == "fifo") {
            reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        } else if (record == "disk") {
            if (!enterPrivateMounts()
                || ::mount("palvrin-test", m_env->path("small").toLocal8Bit().constData(), "tmpfs",
                           0, "size=64k")
                    != 0)
                return NoNamespaces;
        } else {
            int ends[2];
            if (::pipe2(ends, O_NONBLOCK) != 0)
                return 1;
            ::dup2(ends[1], STDERR_FILENO);
            reader = ends[0];
        }
        QByteArray got = QByteArray::number(OPENCOM("COM2,1200,N,8,1"));

        // Broken.
        if (record == "disk") {
            // The record's last page is filled up to 5 bytes from its end, and every other page
            // is taken: the next line starts to fit, and then does not.
            const long page = ::sysconf(_SC_PAGESIZE);
            struct stat status = {};
            ::stat(path.constData(), &status);
            const long used = long(status.st_size % page);
            const QByteArray pad
                = "#" + QByteArray(int((page - 5 - used + page) % page) - 2, '-') + "\n";
            const int own = ::open(path.constData(), O_WRONLY | O_APPEND);
            if (::write(own, pad.constData(), size_t(pad.size())) != pad.size())
                return 2;
            ::close(own);
            const int fill = ::open(filler.constData(), O_WRONLY | O_CREAT, 0600);
            const QByteArray block(int(page), 'x');
            while (::write(fill, block.constData(), size_t(block.size())) > 0) { }
            ::close(fill);
        } else {
            drain(reader); // the OPENCOM line: read, as a reader does before it goes
            ::close(reader);
        }
        got += " " + QByteArray::number(DTR(1));
        got += " " + QByteArray::number(DTR(1)); // the next tick: not told again

        // Mended, where it can be.
        if (record == "fifo")
            reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        if (record == "disk")
            ::unlink(filler.constData());
        got += " " + QByteArray::number(DTR(0));
        if (record == "fifo")
            writeResult(mended, drain(reader));
        if (record == "disk")
            writeResult(mended, readFile(log));
        writeResult(resultFile, got);
        return 0;
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == NoNamespaces)
        QSKIP("no mount namespace for a small tmpfs: the full disk is not tried");
    QCOMPARE(waitStatusText(status), QString("exit status 0"));
    QCOMPARE(readFile(resultFile), results);
    const QList<QByteArray> told = reason.isEmpty()
        ? QList<QByteArray>()
        : QList<QByteArray>{QString::fromLatin1(reason).arg(log).toLocal8Bit()};
    QCOMPARE(PortTest::StderrCapture::splitLines(readFile(errors)), told);
    if (record == "fifo")
        QCOMPARE(calls(readFile(mended)), QList<QByteArray>{"DTR 0"});
    if (record == "disk") {
        // The earlier lines, the pad, and the line written once there was room: nothing of
        // the lines that did not fit.
        QList<QByteArray> got = calls(readFile(mended));
        QCOMPARE(got.value(0), "OPENCOM COM2,1200,N,8,1");
        QVERIFY2(got.value(1).startsWith("broken: #--"), got.value(1).constData());
        QCOMPARE(got.mid(2), QList<QByteArray>{"DTR 0"});
    }
}

PORT_TEST_MAIN(SimLogTest)
#include "tst_libport_simlog.moc"
