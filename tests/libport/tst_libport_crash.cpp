// SPDX-License-Identifier: GPL-3.0-or-later
// A holder that dies by abort() or a crash signal with its port open: the library lowers DTR and
// RTS itself on the way out (on a driver whose close waits, the kernel's hang-up would come
// seconds later), removes its locks and says so, and the signal then takes its course: the
// handler there was before, or the default action. A pseudo-terminal has no modem lines to read
// back, so the holder's ioctl calls are recorded (ioctl_record) and the lowering is seen as the
// request it makes.

#include "PortTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <memory>

using namespace PortTest;

namespace {

constexpr int PatienceMs = 20000; // a safety limit for the holder to answer or end

enum class Ends { Signal, SanitizerReport, Exit0 };

} // namespace

class CrashTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linesLoweredOnCrash_data();
    void linesLoweredOnCrash();
    void forkedChildLowersNothing();

private:
    // The holder, its ioctl calls recorded in `record`, the port opened and DTR raised.
    void startHolder(QProcess &holder, const QString &record, bool ownAbortHandler = false);
    QByteArray answer(QProcess &holder, const QByteArray &command);
    // The lowering request on the pseudo-terminal, as the record writes it.
    QByteArray lowering() const;

    std::unique_ptr<IsolatedEnvironment> m_env;
    std::unique_ptr<PseudoTerminal> m_pty;
};

void CrashTest::initTestCase()
{
    // No core files from the holders.
    const rlimit none{0, 0};
    QCOMPARE(::setrlimit(RLIMIT_CORE, &none), 0);
}

void CrashTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    m_pty = std::make_unique<PseudoTerminal>();
    QVERIFY(m_pty->isValid());
    qputenv("PORT_COM2", m_pty->slavePath());
}

void CrashTest::cleanup()
{
    m_pty.reset();
    m_env.reset();
}

QByteArray CrashTest::lowering() const
{
    struct stat status = {};
    if (::stat(m_pty->slavePath().constData(), &status) != 0)
        return "(no device)";
    return QByteArray::number(major(status.st_rdev)) + ':'
        + QByteArray::number(minor(status.st_rdev)) + " 0x" + QByteArray::number(TIOCMBIC, 16);
}

void CrashTest::startHolder(QProcess &holder, const QString &record, bool ownAbortHandler)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", IOCTL_RECORD_LIBRARY);
    environment.insert("IOCTL_RECORD", record);
    // The recorder comes before a sanitizer build's runtime, which would refuse to start.
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS",
                       (asan.isEmpty() ? QString() : asan + ':') + "verify_asan_link_order=0");
    if (ownAbortHandler)
        environment.insert("PORT_HOLDER_ABORT_HANDLER", "1");
    holder.setProcessEnvironment(environment);
    QVERIFY(writeFile(record, {}));
    holder.start(PORT_HOLDER, {"COM2,1200,N,8,1"});
    QCOMPARE(answer(holder, {}), "opened 1");
    QCOMPARE(answer(holder, "dtr 1"), "dtr 0"); // a pseudo-terminal has no DTR to raise
}

QByteArray CrashTest::answer(QProcess &holder, const QByteArray &command)
{
    if (!command.isEmpty())
        holder.write(command + '\n');
    while (!holder.canReadLine()) {
        if (!holder.waitForReadyRead(PatienceMs))
            return "(no answer: " + holder.readAllStandardError() + ")";
    }
    return holder.readLine().trimmed();
}

void CrashTest::linesLoweredOnCrash_data()
{
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<bool>("ownAbortHandler");
    QTest::addColumn<bool>("lowered");
    QTest::addColumn<int>("signal"); // that ends it, 0 for none
    QTest::addColumn<bool>("sanitizerHandles");

    // The sanitizer build's own handlers (SIGSEGV, SIGBUS) were there before the library's:
    // they still report, and end the process with status 1.
    const QByteArrayList abort{"crash abort"};
    QTest::newRow("abort()") << abort << false << true << SIGABRT << false;
    QTest::newRow("abort(), the holder's own handler first")
        << abort << true << true << SIGABRT << false;
    QTest::newRow("SIGSEGV") << QByteArrayList{"crash segv"} << false << true << SIGSEGV << true;
    QTest::newRow("SIGBUS") << QByteArrayList{"crash bus"} << false << true << SIGBUS << true;
    QTest::newRow("SIGILL") << QByteArrayList{"crash ill"} << false << true << SIGILL << false;
    // No code runs at all: the kernel's hang-up on the close is all there is.
    QTest::newRow("_exit()") << QByteArrayList{"vanish"} << false << false << 0 << false;
    // Closed: nothing left to lower, and abort() has its default action again.
    QTest::newRow("abort() after CLOSECOM")
        << QByteArrayList{"close", "crash abort"} << false << false << SIGABRT << false;
}

void CrashTest::linesLoweredOnCrash()
{
    QFETCH(QByteArrayList, commands);
    QFETCH(bool, ownAbortHandler);
    QFETCH(bool, lowered);
    QFETCH(int, signal);
    QFETCH(bool, sanitizerHandles);

    const QString record = m_env->path("ioctls");
    QProcess holder;
    startHolder(holder, record, ownAbortHandler);
    const QByteArray last = commands.takeLast();
    for (const QByteArray &command : commands)
        QVERIFY(answer(holder, command).startsWith(command.split(' ').first()));
    QVERIFY(writeFile(record, {})); // from here on: what the end did
    holder.write(last + '\n');
    QVERIFY(holder.waitForFinished(PatienceMs));
    const QByteArray output = holder.readAllStandardOutput();
    const QByteArray errors = holder.readAllStandardError();

    QCOMPARE(readFile(record).split('\n').contains(lowering()), lowered);
    QCOMPARE(output.contains("previous handler ran"), ownAbortHandler);
    // After _exit() the locks are left to be taken over as stale; CLOSECOM removed them.
    QCOMPARE(m_env->lockDirEntries().isEmpty(), lowered || commands.contains("close"));
    QCOMPARE(errors.contains("port: the process dies by signal " + QByteArray::number(signal)
                             + " with its port open: DTR and RTS lowered, its locks removed\n"),
             lowered);
#ifdef PORT_TEST_SANITIZED
    if (sanitizerHandles) {
        QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
        QVERIFY2(errors.contains("AddressSanitizer"), errors.constData());
        return;
    }
#else
    Q_UNUSED(sanitizerHandles);
#endif
    if (signal == 0) {
        QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
        QCOMPARE(holder.exitCode(), 0);
    } else {
        QVERIFY2(holder.exitStatus() == QProcess::CrashExit, errors.constData());
        QCOMPARE(holder.exitCode(), signal);
    }
}

// A child forked by the holder inherits the descriptor and the handlers, but the lines are the
// parent's: its abort lowers nothing.
void CrashTest::forkedChildLowersNothing()
{
    const QString record = m_env->path("ioctls");
    const QString childRecord = m_env->path("child-ioctls");
    QVERIFY(writeFile(childRecord, {}));
    QProcess holder;
    startHolder(holder, record);
    QCOMPARE(answer(holder, "forkabort " + childRecord.toLocal8Bit()),
             "forkabort " + QByteArray::number(SIGABRT));
    QVERIFY(!readFile(childRecord).split('\n').contains(lowering()));
    QVERIFY(!m_env->lockDirEntries().isEmpty()); // the parent's, still
    // The parent still has its port, and still lowers it when it dies.
    QVERIFY(writeFile(record, {}));
    holder.write("crash abort\n");
    QVERIFY(holder.waitForFinished(PatienceMs));
    QVERIFY(readFile(record).split('\n').contains(lowering()));
    QCOMPARE(m_env->lockDirEntries(), QStringList());
}

PORT_TEST_MAIN(CrashTest)
#include "tst_libport_crash.moc"
