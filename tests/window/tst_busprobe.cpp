// SPDX-License-Identifier: GPL-3.0-or-later
// The session-bus check made before Qt's accessibility bridge connects: a bus that takes the
// connection and never answers is found in the time given; sound buses and buses that refuse
// at once are left alone.

#include "AccessibilityBus.h"
#include "BusProbe.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Lets BusAnswer be a QTest data column, fetched with QFETCH and compared with QCOMPARE.
Q_DECLARE_METATYPE(BusAnswer)

namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine's bus to answer; only the silent cases wait it out.
constexpr auto Patience = 20s;
// The probe's wait in the fake-bus and replacement tests: each silent case waits it out, so it
// keeps those rows short.
constexpr auto ShortPatience = 300ms;

// What a fake bus does with a client.
enum class Behaviour {
    Silent,         // takes the connection into its queue and never reads it
    AuthThenSilent, // accepts the authentication, then never answers the Hello
    Refuses,        // rejects the authentication at once
    Closes,         // closes each connection as soon as it is taken
};

// A listening Unix socket that plays one Behaviour; for Silent no thread runs, so connections stay
// in the listen backlog and are never accepted.
class FakeBus
{
public:
    FakeBus(const QString &path, Behaviour behaviour, bool abstract = false)
    {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        // For an abstract name, the bytes start after a leading zero byte left by the zero
        // initialisation, and the length given to bind counts only the bytes used, with no
        // terminator: the name "x" gives offsetof(sun_path) + 1 + 1.
        std::memcpy(where.sun_path + (abstract ? 1 : 0), name.constData(),
                    std::size_t(name.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0)
                                      + std::size_t(name.size()));
        // A failed bind or listen ends the whole test run.
        if (::bind(listener, reinterpret_cast<sockaddr *>(&where), length) != 0
            || ::listen(listener, 8) != 0)
            qFatal("fake bus: %s", std::strerror(errno));
        if (behaviour != Behaviour::Silent)
            server = std::thread([this, behaviour] { serve(behaviour); });
    }
    FakeBus(const FakeBus &) = delete;
    FakeBus &operator=(const FakeBus &) = delete;
    // stopping is set first so the serve loop, which polls in 50 ms slices, returns before the
    // join; the descriptors are closed only after it, since that thread appends to clients.
    ~FakeBus()
    {
        stopping = true;
        if (server.joinable())
            server.join();
        for (int fd : clients)
            ::close(fd);
        ::close(listener);
    }

private:
    void serve(Behaviour behaviour)
    {
        while (!stopping) {
            pollfd one{listener, POLLIN, 0};
            if (::poll(&one, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Each connection is closed as soon as it is taken, before any authentication reply,
            // so the client sees the connection end.
            if (behaviour == Behaviour::Closes) {
                ::close(client);
                continue;
            }
            clients.push_back(client);
            char buffer[256];
            std::string got;
            // Reads until a "\r\n" arrives, the end of the client's authentication line; the 50 ms
            // polls let stopping end the wait, and a closed client breaks out early.
            while (!stopping && got.find("\r\n") == std::string::npos) {
                pollfd in{client, POLLIN, 0};
                if (::poll(&in, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, std::size_t(n));
            }
            // Refuses answers with a rejection; AuthThenSilent answers OK with a guid and then
            // reads nothing more from that client, so its Hello goes unanswered while the socket
            // stays open in clients until destruction.
            const char *reply = behaviour == Behaviour::Refuses
                ? "REJECTED EXTERNAL\r\n"
                : "OK 0123456789abcdef0123456789abcdef\r\n";
            (void)!::write(client, reply, std::strlen(reply));
        }
    }

    int listener = -1;
    std::vector<int> clients;
    std::atomic<bool> stopping = false;
    std::thread server;
};

// A real message bus of the test's own, as a desktop session runs one.
class RealBus
{
public:
    // --print-address=1 makes dbus-daemon write its address as a line on standard output, which is
    // read back as the address clients use.
    explicit RealBus(const QString &path)
    {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--address=unix:path=") + path});
        if (!daemon.waitForStarted(30'000))
            qFatal("dbus-daemon did not start: %s", qPrintable(daemon.errorString()));
        // Waits up to 30 s at a time for a whole line; if none comes, readLine gives an empty
        // string and the run stops below.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(30'000)) { }
        address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
        if (address.isEmpty())
            qFatal("dbus-daemon gave no address");
    }
    ~RealBus()
    {
        // terminate is tried first; kill only if the daemon has not ended 30 s later.
        daemon.terminate();
        if (!daemon.waitForFinished(30'000))
            daemon.kill();
    }

    QString address;

private:
    QProcess daemon;
};

// The table's placeholders, {1} and {2}, filled in. Not %1 and %2: addresses hold %-escapes.
QString filled(QString text, const QString &first, const QString &second = QString())
{
    // filled("{2};{1}", "A", "B") gives "B;A"; with no second argument, "{2}" is replaced by an
    // empty string.
    return text.replace(QLatin1String("{1}"), first).replace(QLatin1String("{2}"), second);
}

BusAnswer probe(const QString &addresses, std::chrono::milliseconds patience)
{
    return probeBus(addresses.toStdString(), patience);
}

// Sets or unsets a variable for one test, and puts it back after.
class Variable
{
public:
    // previous is empty when the variable was unset, so the destructor unsets it again instead of
    // setting it empty; a null value unsets it. Only the pointer to name is kept, so name must
    // outlive the object.
    Variable(const char *name, const char *value) : name(name)
    {
        if (const char *old = std::getenv(name))
            previous = old;
        set(value);
    }
    ~Variable() { set(previous ? previous->c_str() : nullptr); }

private:
    void set(const char *value)
    {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    const char *name;
    std::optional<std::string> previous;
};

} // namespace

class TestBusProbe : public QObject
{
    Q_OBJECT

private slots:
    void fakeBusesAreJudged_data();
    void fakeBusesAreJudged();
    void aSoundBusAnswers_data();
    void aSoundBusAnswers();
    void sessionBusIsFoundAsClientsFindIt_data();
    void sessionBusIsFoundAsClientsFindIt();
    void onlyASilentBusIsReplaced_data();
    void onlyASilentBusIsReplaced();
};

void TestBusProbe::fakeBusesAreJudged_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<bool>("abstract");
    // {1} is the fake bus's address, {2} a socket path where nothing listens.
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<BusAnswer>("answer");

    // The table's expectations: a bus that takes the connection and never answers, before or after
    // authentication, is Silent; a rejection still counts as an answer; a bus that closes at once
    // is Unknown.
    QTest::newRow("silent") << Behaviour::Silent << false << "{1}" << BusAnswer::Silent;
    QTest::newRow("silent, abstract") << Behaviour::Silent << true << "{1}" << BusAnswer::Silent;
    QTest::newRow("authenticates, no hello")
        << Behaviour::AuthThenSilent << false << "{1}" << BusAnswer::Silent;
    QTest::newRow("refuses") << Behaviour::Refuses << false << "{1}" << BusAnswer::Answers;
    QTest::newRow("closes") << Behaviour::Closes << false << "{1}" << BusAnswer::Unknown;
    // An address where nothing listens is Unknown alone, but passed over when a silent bus follows
    // it; a silent bus that comes first is judged Silent whatever follows.
    QTest::newRow("nothing listens") << Behaviour::Silent << false << "{2}" << BusAnswer::Unknown;
    QTest::newRow("nothing listens, then silent")
        << Behaviour::Silent << false << "{2};{1}" << BusAnswer::Silent;
    QTest::newRow("silent, then another")
        << Behaviour::Silent << false << "{1};{2}" << BusAnswer::Silent;
    // A tcp entry before the fake bus gives Unknown: unlike an unreachable unix path, it is not
    // passed over.
    QTest::newRow("other form first")
        << Behaviour::Silent << false << "tcp:host=localhost,port=1;{1}" << BusAnswer::Unknown;
    QTest::newRow("autolaunch") << Behaviour::Silent << false
                                << "autolaunch:" << BusAnswer::Unknown;
    QTest::newRow("empty") << Behaviour::Silent << false << "" << BusAnswer::Unknown;
    // "%zz" is not a valid %-escape, so the address gives Unknown.
    QTest::newRow("bad escape") << Behaviour::Silent << false << "unix:path=/tmp/%zz"
                                << BusAnswer::Unknown;
}

void TestBusProbe::fakeBusesAreJudged()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(bool, abstract);
    QFETCH(QString, addresses);
    QFETCH(BusAnswer, answer);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A space in the path: given %-escaped in the address, as an address must.
    const QString path = folder.filePath(QStringLiteral("fake bus"));
    FakeBus bus(path, behaviour, abstract);
    QString escaped = path;
    escaped.replace(QLatin1Char(' '), QLatin1String("%20"));
    // The guid key after the path matches what bus addresses carry, so the path has to be read up
    // to the comma.
    const QString address
        = (abstract ? QStringLiteral("unix:abstract=") : QStringLiteral("unix:path=")) + escaped
        + QStringLiteral(",guid=0123456789abcdef0123456789abcdef");
    const QString nowhere
        = QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("nobody-here"));

    // Each row is probed with ShortPatience, so the silent rows take about 300 ms each.
    QCOMPARE(probe(filled(addresses, address, nowhere), ShortPatience), answer);
}

void TestBusProbe::aSoundBusAnswers_data()
{
    QTest::addColumn<QString>("addresses");

    QTest::newRow("alone") << "{1}";
    QTest::newRow("after one where nothing listens") << "{2};{1}";
}

void TestBusProbe::aSoundBusAnswers()
{
    QFETCH(QString, addresses);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    RealBus bus(folder.filePath(QStringLiteral("bus")));
    const QString nowhere
        = QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("nobody-here"));

    // Patience here lets a slow daemon answer; a sound bus answers well before the wait runs out.
    QCOMPARE(probe(filled(addresses, bus.address, nowhere), Patience), BusAnswer::Answers);
    // Again: the bus took the first probe's Hello and parting as any client's.
    QCOMPARE(probe(bus.address, Patience), BusAnswer::Answers);
}

void TestBusProbe::sessionBusIsFoundAsClientsFindIt_data()
{
    QTest::addColumn<QString>("variable"); // "-" for unset
    QTest::addColumn<bool>("runtimeSocket");
    // {1} is the runtime folder.
    QTest::addColumn<QString>("address");

    // The variable wins even when a socket exists in the runtime folder; with it unset, the socket
    // at XDG_RUNTIME_DIR/bus is given as a unix:path address; with neither, the address is empty.
    QTest::newRow("variable") << "unix:path=/somewhere" << true << "unix:path=/somewhere";
    QTest::newRow("runtime socket") << "-" << true << "unix:path={1}/bus";
    QTest::newRow("neither") << "-" << false << "";
}

void TestBusProbe::sessionBusIsFoundAsClientsFindIt()
{
    QFETCH(QString, variable);
    QFETCH(bool, runtimeSocket);
    QFETCH(QString, address);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // The fake bus exists only so that a socket is found at runtime/bus; it is Silent, so no
    // thread runs.
    std::optional<FakeBus> bus;
    if (runtimeSocket)
        bus.emplace(runtime.filePath(QStringLiteral("bus")), Behaviour::Silent);
    const QByteArray value = variable.toLocal8Bit();
    // "-" in the table unsets the variable, as distinct from setting it empty.
    Variable session("DBUS_SESSION_BUS_ADDRESS", variable == "-" ? nullptr : value.constData());
    const QByteArray folder = runtime.path().toLocal8Bit();
    Variable xdg("XDG_RUNTIME_DIR", folder.constData());

    // "{1}" becomes the runtime folder's path; the "neither" row has no placeholder and stays
    // empty.
    QCOMPARE(QString::fromStdString(sessionBusAddress()), filled(address, runtime.path()));
}

void TestBusProbe::onlyASilentBusIsReplaced_data()
{
    QTest::addColumn<QString>("session");       // "silent", "sound" or "-" for unset
    QTest::addColumn<QString>("accessibility"); // the same, for AT_SPI_BUS_ADDRESS
    QTest::addColumn<QString>("sessionAfter");  // "silent", "sound", "-" or the address
    QTest::addColumn<QString>("accessibilityAfter");

    // The address the table expects in place of a silent bus's; a sound bus's address, or an unset
    // variable, is expected to stay as it was.
    const QString none = QStringLiteral("unix:path=/dev/null");
    QTest::newRow("silent session") << "silent"
                                    << "-" << none << "-";
    QTest::newRow("sound session") << "sound"
                                   << "-"
                                   << "sound"
                                   << "-";
    // Qt's bridge goes to a bus given by this variable instead of the session bus.
    QTest::newRow("silent accessibility bus") << "silent"
                                              << "silent"
                                              << "silent" << none;
    // With AT_SPI_BUS_ADDRESS set, only that bus is judged: a silent accessibility bus is replaced
    // and a silent session bus beside it is left; a sound one leaves both as they were.
    QTest::newRow("sound accessibility bus") << "silent"
                                             << "sound"
                                             << "silent"
                                             << "sound";
}

void TestBusProbe::onlyASilentBusIsReplaced()
{
    QFETCH(QString, session);
    QFETCH(QString, accessibility);
    QFETCH(QString, sessionAfter);
    QFETCH(QString, accessibilityAfter);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    FakeBus silent(folder.filePath(QStringLiteral("silent")), Behaviour::Silent);
    RealBus sound(folder.filePath(QStringLiteral("sound")));
    // "silent" maps to the fake bus's path and "sound" to the daemon's printed address; anything
    // else, "-" or the replacement address, stands as itself, so expected and actual compare as
    // text.
    const auto address = [&](const QString &which) {
        if (which == "silent")
            return QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("silent"));
        return which == "sound" ? sound.address : which;
    };
    const QByteArray sessionValue = address(session).toLocal8Bit();
    const QByteArray accessibilityValue = address(accessibility).toLocal8Bit();
    Variable sessionVariable("DBUS_SESSION_BUS_ADDRESS",
                             session == "-" ? nullptr : sessionValue.constData());
    Variable accessibilityVariable("AT_SPI_BUS_ADDRESS",
                                   accessibility == "-" ? nullptr : accessibilityValue.constData());

    // Judged with ShortPatience, so each silent bus costs the test about 300 ms.
    keepBridgeOffSilentBus(ShortPatience);

    // Reads a variable back in the table's own notation, "-" when unset.
    const auto now = [](const char *name) {
        const char *value = std::getenv(name);
        return value ? QString::fromLocal8Bit(value) : QStringLiteral("-");
    };
    QCOMPARE(now("DBUS_SESSION_BUS_ADDRESS"), address(sessionAfter));
    QCOMPARE(now("AT_SPI_BUS_ADDRESS"), address(accessibilityAfter));
}

// TestBusProbe is declared in this file with Q_OBJECT, so its moc output is included here;
// QTEST_MAIN makes the main function that runs its slots.
QTEST_MAIN(TestBusProbe)
#include "tst_busprobe.moc"
