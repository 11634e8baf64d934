// The simulated interface: its record of every call, where it goes, and what it never does.

#include "PortTestSupport.h"
#include "SimLog.h"

#include <port.h>

#include <QRegularExpression>
#include <QTest>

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
                 port::simLogLine(time, operation.toStdString(), argument.toStdString())),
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
                                     "CLOSECOM"};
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
    const QList<QByteArray> lines = captured.lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(QRegularExpression("^[0-9]+\\.[0-9]{6} OPENCOM COM2,1200,N,8,1$")
                .match(QString::fromLatin1(lines[0]))
                .hasMatch());
    QVERIFY(QRegularExpression("^[0-9]+\\.[0-9]{6} DTR 1$")
                .match(QString::fromLatin1(lines[1]))
                .hasMatch());
    QVERIFY(QRegularExpression("^[0-9]+\\.[0-9]{6} CLOSECOM$")
                .match(QString::fromLatin1(lines[2]))
                .hasMatch());
}

// The simulated interface takes no lock, so tests and benchmarks can run side by side, and
// the mode text is still checked strictly.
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
    QTest::newRow("full") << "/dev/full"
                          << QByteArray("port: COM2: cannot write the simulation log /dev/full: No "
                                        "space left on device");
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

QTEST_GUILESS_MAIN(SimLogTest)
#include "tst_libport_simlog.moc"
