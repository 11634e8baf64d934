// SPDX-License-Identifier: GPL-3.0-or-later
// Which device a COM name stands for: the values, the per-user map file, PORT_COMn over it,
// the default, and a broken file refusing every port.

#include "PortTestSupport.h"
#include "PortsFile.h"
#include "Text.h"

#include <port.h>

#include <QTest>

#include <sys/mount.h>

#include <memory>
#include <pwd.h>

using namespace PortTest;

namespace {

// Turns a parsed Target into the text the data tables compare against: the keywords sim and none
// as themselves, and a device as its path. The trailing "?" is reached only when kind holds a
// value outside the three enumerators the switch handles.
QByteArray describe(const libport::Target &target)
{
    switch (target.kind) {
    case libport::Target::Kind::Sim: return "sim";
    case libport::Target::Kind::None: return "none";
    case libport::Target::Kind::Device: return QByteArray::fromStdString(target.path);
    }
    return "?";
}

// Joins each mapping as "COMn=target@line", separated by single blanks, in the order iteration
// over the PortsFile yields them. An empty map gives an empty string. The "several" row expects
// COM1, COM2, COM3 although its text lists COM2 first, so the iteration order is by port number.
QByteArray describe(const libport::PortsFile &config)
{
    QByteArrayList entries;
    // The structured binding yields the port number and an entry that holds both the parsed target
    // and the line it came from.
    for (const auto &[com, entry] : config)
        entries << "COM" + QByteArray::number(com) + "=" + describe(entry.target) + "@"
                + QByteArray::number(entry.line);
    return entries.join(' ');
}

// Tests that let the map file decide use this name, whose default device the machine has not
// got: a mistake then ends in "does not exist", never on a real port.
constexpr const char *FileMode = "COM250,1200,N,8,1";
// The device COM250 falls back to when nothing maps it. init refuses to run where it exists, so a
// wrong fallback fails with "does not exist". missingConfigDirectory also expects COM251 to fall
// back to /dev/ttyS250, one below the COM number.
constexpr const char *FileDefault = "/dev/ttyS249";

} // namespace

// Each private slot is a Qt Test function. A slot ending in _data fills the table that the slot of
// the same name runs once per row. init and cleanup run around every row, so each row gets its own
// isolated environment.
class PortMapTest : public QObject
{
    Q_OBJECT

private slots:
    // Recorded once, before any row runs, so cleanup can return here after fileLocation moves the
    // working directory into the isolated environment.
    void initTestCase() { m_startDir = QDir::currentPath(); }
    void init();
    void cleanup();

    void target_data();
    void target();
    void file_data();
    void file();
    void brokenFile_data();
    void brokenFile();

    void fileMapsPort();
    void variableOverFile_data();
    void variableOverFile();
    void brokenFileRefusesEveryPort_data();
    void brokenFileRefusesEveryPort();
    void unreadableFileRefuses();
    void fileLookedAtBeforeOpened_data();
    void fileLookedAtBeforeOpened();
    void fileLocation_data();
    void fileLocation();
    void missingConfigDirectory_data();
    void missingConfigDirectory();
    void defaultDevice();
    void homeWithoutHome_data();
    void homeWithoutHome();
    void reasonsShowHiddenCodePoints_data();
    void reasonsShowHiddenCodePoints();
    void badVariable_data();
    void badVariable();
    void none();

private:
    // The simulated port writes its log here, because init points PORT_SIM_LOG at this path. A sim
    // port that was opened leaves lines in it, so a missing log shows that nothing was opened.
    QString simLog() const { return m_env->path("sim.log"); }
    // Created fresh by init and destroyed by cleanup, so no file written by one row is seen by the
    // next.
    std::unique_ptr<IsolatedEnvironment> m_env;
    QString m_startDir;
};

void PortMapTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
    // If this device existed, a row that wrongly fell back to the default would open a real serial
    // port instead of failing with "does not exist".
    QVERIFY2(!QFileInfo::exists(FileDefault),
             "this machine has the device the tests rely on "
             "not having");
    // Set after the environment exists, since the log path lies inside it.
    qputenv("PORT_SIM_LOG", simLog().toLocal8Bit());
}

void PortMapTest::cleanup()
{
    // Closes whatever the row opened. brokenFileRefusesEveryPort shows that closing is also what
    // lets a broken file be reported again, so skipping this would leak that state into the next
    // row. The directory is restored before the environment is dropped, because the working
    // directory may lie inside it.
    CLOSECOM();
    QDir::setCurrent(m_startDir);
    m_env.reset();
}

void PortMapTest::target_data()
{
    // Each value is a single target string as a variable or a file line would give it. An empty
    // expected target means parseTarget must refuse the value and give a non-empty reason.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("target"); // empty: refused
    QTest::newRow("sim") << QByteArray("sim") << QByteArray("sim");
    QTest::newRow("none") << QByteArray("none") << QByteArray("none");
    QTest::newRow("device") << QByteArray("/dev/ttyUSB0") << QByteArray("/dev/ttyUSB0");
    QTest::newRow("by-id name") << QByteArray("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0")
                                << QByteArray("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    QTest::newRow("empty") << QByteArray("") << QByteArray();
    // The keywords are case-sensitive: "SIM" is neither keyword nor an absolute path.
    QTest::newRow("upper-case SIM") << QByteArray("SIM") << QByteArray();
    QTest::newRow("relative") << QByteArray("ttyUSB0") << QByteArray();
    QTest::newRow("dot relative") << QByteArray("./ttyUSB0") << QByteArray();
    QTest::newRow("tilde") << QByteArray("~/ttyUSB0") << QByteArray();
    // Blanks and control characters inside a path are refused rather than trimmed, so a value with
    // a stray line end cannot pass as a device.
    QTest::newRow("blank inside") << QByteArray("/dev/tty USB0") << QByteArray();
    QTest::newRow("line end inside") << QByteArray("/dev/ttyUSB0\n") << QByteArray();
    // A 5001-byte absolute path, refused for its length alone.
    QTest::newRow("overlong") << "/" + QByteArray(5000, 'a') << QByteArray();
}

void PortMapTest::target()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, target);
    // parseTarget returns an expected-like result: it converts to true with a value, or to false
    // with an error string.
    const auto parsed = libport::parseTarget(value.toStdString());
    if (target.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY(!parsed.error().empty());
    } else {
        // The error is read only when parsing failed, and the empty string is passed otherwise,
        // because on success there is no error to show.
        QVERIFY2(parsed, parsed ? "" : parsed.error().c_str());
        QCOMPARE(describe(parsed.value()), target);
    }
}

void PortMapTest::file_data()
{
    // The mapping column is in describe's format. Line numbers start at 1 and count blank and
    // comment lines.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("mapping");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("comments and blanks")
        << QByteArray("# ports\n\n   \n\t# indented comment\n") << QByteArray("");
    QTest::newRow("one") << QByteArray("COM2 = /dev/serial/by-id/usb-x-if00\n")
                         << QByteArray("COM2=/dev/serial/by-id/usb-x-if00@1");
    QTest::newRow("no blanks") << QByteArray("COM2=/dev/ttyUSB0")
                               << QByteArray("COM2=/dev/ttyUSB0@1");
    QTest::newRow("tabs and CRLF")
        << QByteArray("  COM1\t=\tsim  \r\n") << QByteArray("COM1=sim@1");
    QTest::newRow("several") << QByteArray(
        "# the bench\nCOM2 = /dev/ttyUSB1\n\nCOM1 = none\nCOM3 = sim")
                             << QByteArray("COM1=none@4 COM2=/dev/ttyUSB1@2 COM3=sim@5");
}

void PortMapTest::file()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, mapping);
    const auto config = libport::parsePortsFile(view(text));
    // On failure the parser's reason is shown, so a wrongly refused row tells why.
    QVERIFY2(config, config ? "" : config.error().reason.c_str());
    QCOMPARE(describe(config.value()), mapping);
}

void PortMapTest::brokenFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("no equals sign") << QByteArray("COM2 /dev/ttyUSB0\n") << 1
                                    << QByteArray("expected \"COMn = device\", found \"COM2 "
                                                  "/dev/ttyUSB0\"");
    QTest::newRow("no value") << QByteArray("# x\n\nCOM2 =\n") << 3
                              << QByteArray("\"\" is not sim, none or an absolute device path");
    QTest::newRow("no name") << QByteArray("= sim") << 1 << QByteArray("port name \"\" is not");
    // Port numbers run from COM1 to COM256, so COM0 is refused by name.
    QTest::newRow("COM0") << QByteArray("COM0 = sim") << 1
                          << QByteArray("port name \"COM0\" is not COM1 to COM256");
    QTest::newRow("lower case name")
        << QByteArray("com2 = sim") << 1 << QByteArray("port name \"com2\"");
    QTest::newRow("relative path") << QByteArray("COM2 = ttyUSB0") << 1
                                   << QByteArray("\"ttyUSB0\" is not sim, none or an absolute");
    // A trailing comment is not recognised: the blanks it brings make the value an invalid path.
    QTest::newRow("comment after the value")
        << QByteArray("COM2 = /dev/ttyUSB0 # the FTDI one") << 1
        << QByteArray("contains a blank or a control character");
    QTest::newRow("two equals signs")
        << QByteArray("COM2 = /dev/a = /dev/b") << 1 << QByteArray("contains a blank");
    // The duplicate is reported at its second line, naming the first, so both places can be found.
    QTest::newRow("mapped twice") << QByteArray("COM2 = sim\n# again\nCOM2 = none\n") << 3
                                  << QByteArray("COM2 is mapped twice (first on line 1)");
    QTest::newRow("NUL byte") << QByteArray("COM1 = sim\nCOM2 = sim\0x\n", 24) << 2
                              << QByteArray("NUL byte");
    QTest::newRow("too large") << QByteArray(64 * 1024 + 1, '#') << 0
                               << QByteArray("larger than 65536 bytes");
    // Saved by an editor that starts files with a byte order mark: the name looks right on
    // screen, and the reason shows why it is not.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf"
                                                   "COM5 = sim\n")
                                     << 1 << QByteArray(R"(port name "\u{feff}COM5" is not COM1)");
}

void PortMapTest::brokenFile()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QByteArray, reason);
    // Every row must be refused, and the line and reason checked come from the error part of the
    // result.
    const auto config = libport::parsePortsFile(view(text));
    QVERIFY(!config);
    QCOMPARE(config.error().line, line);
    const QByteArray error = QByteArray::fromStdString(config.error().reason);
    // The full reason is printed on a mismatch, so the failing text is visible.
    QVERIFY2(error.contains(reason), error.constData());
}

void PortMapTest::fileMapsPort()
{
    // The variable is unset so that only the file decides COM250.
    qunsetenv("PORT_COM250");
    QVERIFY(writeFile(m_env->path("config/palvrin/ports.conf"), "# test\nCOM250 = sim\n"));
    StderrCapture captured;
    // Opening succeeds with 1, and the library prints nothing on stderr on the way.
    QCOMPARE(OPENCOM(FileMode), 1);
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>());
    // Only the end of the log is compared, because the sim's line begins with text this test does
    // not pin down. The line must record the whole mode string.
    QVERIFY(readFile(simLog()).endsWith(" OPENCOM COM250,1200,N,8,1\n"));
}

void PortMapTest::variableOverFile_data()
{
    // The variable always decides over the file, whichever way each points: none in the variable
    // refuses a port the file maps to sim, and sim opens one the file maps to none or to a device.
    QTest::addColumn<QByteArray>("inFile");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<int>("opened");
    QTest::newRow("file sim, variable none") << QByteArray("sim") << QByteArray("none") << 0;
    QTest::newRow("file none, variable sim") << QByteArray("none") << QByteArray("sim") << 1;
    QTest::newRow("file device, variable sim") << QByteArray("/dev/null") << QByteArray("sim") << 1;
}

void PortMapTest::variableOverFile()
{
    QFETCH(QByteArray, inFile);
    QFETCH(QByteArray, variable);
    QFETCH(int, opened);
    QVERIFY(writeFile(m_env->path("config/palvrin/ports.conf"), "COM250 = " + inFile + "\n"));
    qputenv("PORT_COM250", variable);
    StderrCapture captured;
    QCOMPARE(OPENCOM(FileMode), opened);
    captured.restore();
    if (opened)
        QCOMPARE(captured.lines(), QList<QByteArray>());
    else
        QCOMPARE(captured.lines(),
                 QList<QByteArray>{"port: COM250 is mapped to none (PORT_COM250)"});
}

// Also the names the file maps well and those a variable maps: the file says something the
// library did not understand, and any port it opened could be the wrong one.
void PortMapTest::brokenFileRefusesEveryPort_data()
{
    // One mode per way a name could be mapped. Every one of them must be refused while the file is
    // broken.
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("mapped by a good line") << QByteArray("COM1,1200,N,8,1");
    QTest::newRow("mapped by the broken line") << QByteArray("COM2,1200,N,8,1");
    QTest::newRow("mapped by its variable") << QByteArray("COM3,1200,N,8,1");
    // COM250 is neither in the file nor in any variable, so only the default could have opened it.
    QTest::newRow("not mapped at all") << QByteArray(FileMode);
}

void PortMapTest::brokenFileRefusesEveryPort()
{
    QFETCH(QByteArray, mode);
    const QString file = m_env->path("config/palvrin/ports.conf");
    QVERIFY(writeFile(file, "COM1 = sim\nCOM2 sim\n"));
    qunsetenv("PORT_COM1");
    qunsetenv("PORT_COM2");
    // COM3 is mapped only by its variable, and is still refused: a variable does not get past a
    // broken file.
    qputenv("PORT_COM3", "sim");
    qunsetenv("PORT_COM250");

    StderrCapture captured;
    QCOMPARE(OPENCOM(mode.constData()), 0);
    captured.restore();
    const QList<QByteArray> told{"port: " + file.toLocal8Bit()
                                 + ":2: expected \"COMn = device\", found \"COM2 sim\"; no port "
                                   "is opened until it is mended"};
    QCOMPARE(captured.lines(), told);
    // No sim log was written, so not even the sim targets were opened.
    QVERIFY(!QFileInfo::exists(simLog()));
    // DTR after the refused open also reports 0, since no port is open.
    QCOMPARE(DTR(1), 0);

    // The next name tried, as the program tries COM1 after COM2: the same fault, not told again
    // until the port is closed.
    StderrCapture again;
    // A second refusal before any close prints nothing, so a program trying names one after
    // another sees the message once.
    QCOMPARE(OPENCOM("COM1,1200,N,8,1"), 0);
    again.restore();
    QCOMPARE(again.lines(), QList<QByteArray>());
    // Closing resets that state: the next attempt prints the same message again.
    CLOSECOM();
    StderrCapture afterClose;
    QCOMPARE(OPENCOM(mode.constData()), 0);
    afterClose.restore();
    QCOMPARE(afterClose.lines(), told);
}

void PortMapTest::unreadableFileRefuses()
{
    const QString file = m_env->path("config/palvrin/ports.conf");
    // A directory is made at the file's path, so the file exists but cannot be read as one.
    QVERIFY(QDir().mkpath(file)); // a directory where the file should be
    // The variable would map COM2 to sim, yet the unreadable file refuses it all the same.
    qputenv("PORT_COM2", "sim");
    StderrCapture captured;
    QCOMPARE(OPENCOM("COM2,1200,N,8,1"), 0);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: " + file.toLocal8Bit()
                               + ": cannot be read: it is not a regular "
                                 "file; no port is opened until it is mended"});
}

// ports.conf as a link to a terminal (ln -s /dev/serial/by-id/... ports.conf) is a plausible
// mistake, and opening a serial port raises its DTR and RTS: the file is looked at first, and
// only a regular file is ever opened, through what was looked at, so never without /proc.
void PortMapTest::fileLookedAtBeforeOpened_data()
{
    QTest::addColumn<QByteArray>("kind");
    // Two reasons are checked: a link to something other than a regular file, and a missing /proc.
    QTest::addColumn<QByteArray>("reason"); // empty: the file is read and maps COM250 to sim
    const QByteArray notRegular = "it is not a regular file";
    QTest::newRow("link to a pseudo-terminal") << QByteArray("pty") << notRegular;
    QTest::newRow("link to a FIFO") << QByteArray("fifo") << notRegular;
    QTest::newRow("link to a regular file") << QByteArray("file") << QByteArray();
    // Here ports.conf is a regular file in place, and only /proc is taken away.
    QTest::newRow("regular file, no /proc")
        << QByteArray("no proc")
        << QByteArray("/proc is not mounted (the file is opened through /proc/self/fd, so that "
                      "nothing but the regular file looked at is ever opened)");
}

void PortMapTest::fileLookedAtBeforeOpened()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, reason);
    const QString file = m_env->path("config/palvrin/ports.conf");
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    // The pseudo-terminal is made for every row but checked only in the row that links to it.
    PseudoTerminal pty;
    // A path inside the environment. The FIFO and regular-file rows create it, and the pty row
    // replaces it with the slave's path.
    QByteArray target = m_env->path("target").toLocal8Bit();
    if (kind == "pty") {
        QVERIFY(pty.isValid());
        target = pty.slavePath();
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(target.constData(), 0600), 0);
    } else {
        QVERIFY(writeFile(QString::fromLocal8Bit(target), "COM250 = sim\n"));
    }
    // In the no-proc row the regular file is renamed into place instead of linked, so ports.conf
    // itself is a regular file, and it is that file whose opens are watched.
    if (kind == "no proc")
        QVERIFY(::rename(target.constData(), file.toLocal8Bit().constData()) == 0);
    else
        QVERIFY(QFile::link(QString::fromLocal8Bit(target), file));
    // Watches the object that opening ports.conf would reach, so the count shows whether the
    // library opened it at all.
    OpenWatch watch(kind == "no proc" ? file.toLocal8Bit() : target);
    QVERIFY(watch.isValid());
    qunsetenv("PORT_COM250");

    // Exit statuses outside OPENCOM's 0 and 1 let the parent tell a setup failure from the open's
    // result.
    constexpr int NoNamespace = 100;
    constexpr int ProcStays = 101;
    StderrCapture captured;
    // Run in a child, so unmounting /proc and any port it opens stay out of the test process. The
    // child's exit status carries OPENCOM's return value.
    const int wait = inChild([&] {
        if (kind == "no proc") {
            if (!enterPrivateMounts())
                return NoNamespace;
            // Detached only inside the child's private mount namespace, so the machine's /proc is
            // untouched.
            if (::umount2("/proc", MNT_DETACH) != 0)
                return ProcStays;
        }
        return int(OPENCOM(FileMode));
    });
    captured.restore();
    QVERIFY2(WIFEXITED(wait), qPrintable(waitStatusText(wait)));
    if (WEXITSTATUS(wait) == NoNamespace)
        QSKIP("no mount namespace to unmount /proc in: unshare(CLONE_NEWNS) refused");
    if (WEXITSTATUS(wait) == ProcStays)
        QSKIP("/proc cannot be unmounted in a mount namespace of this process's");
    if (reason.isEmpty()) {
        // The link to a regular file is followed and read, COM250 opens as sim, and nothing is
        // printed.
        QCOMPARE(WEXITSTATUS(wait), 1);
        QCOMPARE(captured.lines(), QList<QByteArray>());
        return;
    }
    // A refusal: OPENCOM returned 0.
    QCOMPARE(WEXITSTATUS(wait), 0);
    QCOMPARE(watch.opens(), 0); // not even to be refused
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: " + file.toLocal8Bit() + ": cannot be read: " + reason
                               + "; no port is opened until it is mended"});
}

// The file that counts maps COM250 to sim; the one that must not count maps it to none.
void PortMapTest::fileLocation_data()
{
    // Each row names which file should decide and which must not. Opening succeeds only if the
    // decisive file maps COM250 to sim.
    QTest::addColumn<bool>("setConfigHome");
    QTest::addColumn<QByteArray>("configHome");
    QTest::addColumn<QString>("used");
    QTest::addColumn<QString>("ignored");
    const QString underConfig = "config/palvrin/ports.conf";
    const QString underHome = "home/.config/palvrin/ports.conf";
    // A null value leaves XDG_CONFIG_HOME as the isolated environment sets it, and the row expects
    // the config folder, so that is where the environment points.
    QTest::newRow("XDG_CONFIG_HOME") << true << QByteArray() << underConfig << underHome;
    QTest::newRow("no XDG_CONFIG_HOME") << false << QByteArray() << underHome << underConfig;
    // Empty and relative values are both ignored, falling back to HOME's .config.
    QTest::newRow("empty XDG_CONFIG_HOME") << true << QByteArray("") << underHome << underConfig;
    QTest::newRow("relative XDG_CONFIG_HOME")
        << true << QByteArray("config") << underHome << underConfig;
}

void PortMapTest::fileLocation()
{
    QFETCH(bool, setConfigHome);
    QFETCH(QByteArray, configHome);
    QFETCH(QString, used);
    QFETCH(QString, ignored);
    if (!setConfigHome)
        qunsetenv("XDG_CONFIG_HOME");
    else if (!configHome.isNull())
        qputenv("XDG_CONFIG_HOME", configHome);
    // A relative "config" would resolve from here to the very file that maps none, so honouring it
    // would make the open fail.
    QVERIFY(QDir::setCurrent(m_env->path())); // where a relative value would lead
    qunsetenv("PORT_COM250");
    QVERIFY(writeFile(m_env->path(used), "COM250 = sim\n"));
    QVERIFY(writeFile(m_env->path(ignored), "COM250 = none\n"));

    StderrCapture captured;
    // Reading the ignored file would give none, a return of 0 and a message. Reading the right one
    // gives 1 and silence.
    QCOMPARE(OPENCOM(FileMode), 1);
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>());
}

// HOME or XDG_CONFIG_HOME naming a directory that does not exist: the file looked for is named
// once, for COM2 and COM1 both, and the defaults are taken.
void PortMapTest::missingConfigDirectory_data()
{
    QTest::addColumn<QByteArray>("configHome"); // XDG_CONFIG_HOME, unset when null
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("told"); // %1 the test's folder; empty: nothing
    QTest::newRow("HOME missing")
        << QByteArray() << QByteArray("missing")
        << QByteArray("port: no ports.conf: HOME=%1/missing does not exist, so "
                      "%1/missing/.config/palvrin/ports.conf cannot be read; the default ports "
                      "are taken");
    QTest::newRow("XDG_CONFIG_HOME missing")
        << QByteArray("missing") << QByteArray("home")
        << QByteArray("port: no ports.conf: XDG_CONFIG_HOME=%1/missing does not exist, so "
                      "%1/missing/palvrin/ports.conf cannot be read; the default ports are "
                      "taken");
    // An existing HOME without the file is silent: the defaults are taken without comment.
    QTest::newRow("only the file missing") << QByteArray() << QByteArray("home") << QByteArray();
}

void PortMapTest::missingConfigDirectory()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, told);
    const QByteArray folder = m_env->path().toLocal8Bit();
    // home always exists; only the folder named "missing" is absent.
    QVERIFY(QDir().mkpath(m_env->path("home")));
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", folder + "/" + configHome);
    qputenv("HOME", folder + "/" + home);
    qunsetenv("PORT_COM250");
    qunsetenv("PORT_COM251");

    StderrCapture captured;
    // Both opens fail because neither default device exists. The note about the missing folder is
    // printed once, before the two device messages.
    QCOMPARE(OPENCOM(FileMode), 0);
    QCOMPARE(OPENCOM("COM251,1200,N,8,1"), 0);
    captured.restore();
    QList<QByteArray> expected;
    if (!told.isEmpty())
        expected << QString::fromLatin1(told).arg(QString::fromLocal8Bit(folder)).toLocal8Bit();
    expected << "port: COM250: " + QByteArray(FileDefault) + " does not exist"
             << "port: COM251: /dev/ttyS250 does not exist";
    QCOMPARE(captured.lines(), expected);
}

void PortMapTest::defaultDevice()
{
    // With no variable and no mapping line, COM250 falls to its default, and the message names
    // that device.
    qunsetenv("PORT_COM250");
    StderrCapture captured;
    QCOMPARE(OPENCOM(FileMode), 0);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM250: " + QByteArray(FileDefault) + " does not exist"});
}

// HOME unset or unusable: the home is the password database's, as for any program of the
// session. With none there, the file may still map the port somewhere: no default is taken.
void PortMapTest::homeWithoutHome_data()
{
    QTest::addColumn<QByteArray>("home");     // HOME, unset when null
    QTest::addColumn<bool>("inDatabase");     // the user has an entry in the password database
    QTest::addColumn<QByteArray>("variable"); // PORT_COM250, unset when null
    QTest::addColumn<int>("opened");
    QTest::addColumn<QByteArray>("reason"); // %1: the user
    // A relative HOME is treated like an unset one, and the home from the password database is
    // used.
    QTest::newRow("unset: the database's home")
        << QByteArray() << true << QByteArray() << 1 << QByteArray();
    QTest::newRow("relative: the database's home")
        << QByteArray("home") << true << QByteArray() << 1 << QByteArray();
    // With no usable HOME and no database entry, no file can be found. COM250 is then refused
    // instead of falling back, since the file might have mapped it elsewhere.
    QTest::newRow("unset, no entry")
        << QByteArray() << false << QByteArray() << 0
        << QByteArray("port: HOME is not set and user %1 has no entry in the password database, "
                      "so palvrin/ports.conf cannot be looked for; COM250 is not opened (map it "
                      "with PORT_COM250 or set HOME)");
    QTest::newRow("relative, no entry")
        << QByteArray("home") << false << QByteArray() << 0
        << QByteArray("port: HOME is not an absolute directory and user %1 has no entry in the "
                      "password database, so palvrin/ports.conf cannot be looked for; COM250 is "
                      "not opened (map it with PORT_COM250 or set HOME)");
    // The variable alone maps the port, so no file is needed and nothing is printed.
    QTest::newRow("unset, no entry, mapped by its variable")
        << QByteArray() << false << QByteArray("sim") << 1 << QByteArray();
}

void PortMapTest::homeWithoutHome()
{
    QFETCH(QByteArray, home);
    QFETCH(bool, inDatabase);
    QFETCH(QByteArray, variable);
    QFETCH(int, opened);
    QFETCH(QByteArray, reason);
    qunsetenv("XDG_CONFIG_HOME");
    if (home.isNull())
        qunsetenv("HOME");
    else
        qputenv("HOME", home);
    if (variable.isNull())
        qunsetenv("PORT_COM250");
    else
        qputenv("PORT_COM250", variable);
    // A user the database does not know, for the rows that want none.
    uid_t stranger = 4000000;
    // Counts upward from the starting number until getpwuid finds no entry, giving a user number
    // the database lacks. The reasons print it as %1.
    while (::getpwuid(stranger))
        ++stranger;
    const QString errors = m_env->path("errors");
    const QString result = m_env->path("result");

    const int status = inChild([&]() -> int {
        // The child's stderr goes to a file, which the parent reads after the child exits.
        const int errorFile = ::open(errors.toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
        ::dup2(errorFile, STDERR_FILENO);
        if (inDatabase) {
            // The database's home, with the file in it, seen by this child alone.
            const passwd *entry = ::getpwuid(::getuid());
            // Exit 78 means the running user has no database home to cover.
            const QByteArray own = entry ? QByteArray(entry->pw_dir) : QByteArray();
            if (own.isEmpty())
                return 78;
            if (!enterPrivateMounts())
                return 77;
            // A small tmpfs over the real home, inside the child's private mount namespace, so the
            // test's ports.conf never touches the real home.
            if (::mount("palvrin-test", own.constData(), "tmpfs", 0, "size=64k") != 0)
                return 76;
            // A failed write exits 3, which matches no skip, so the parent's check for exit status
            // 0 fails the row.
            if (!writeFile(QString::fromLocal8Bit(own) + "/.config/palvrin/ports.conf",
                           "COM250 = sim\n"))
                return 3;
        } else {
            // The same user, under a number the database has no entry for.
            const uid_t user = ::geteuid();
            const gid_t group = ::getegid();
            // A new user namespace in which the stranger number maps to the real user. Writing
            // "deny" to setgroups is required before an unprivileged process may write gid_map,
            // and the group maps to itself.
            if (::unshare(CLONE_NEWUSER) != 0 || !writeText("/proc/self/setgroups", "deny")
                || !writeText("/proc/self/uid_map",
                              std::to_string(stranger) + " " + std::to_string(user) + " 1")
                || !writeText("/proc/self/gid_map",
                              std::to_string(group) + " " + std::to_string(group) + " 1"))
                return 75;
        }
        // The result travels through a file, because the exit status is kept for the setup codes.
        writeFile(result, QByteArray::number(OPENCOM(FileMode)));
        return 0;
    });
    // What the child could not make, by its exit status.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        QSKIP("no mount namespace (needs CAP_SYS_ADMIN, or user namespaces when not root): the "
              "database's home cannot be given a file of the test's own");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 76)
        QSKIP("a tmpfs cannot be mounted on the database's home, even in a mount namespace of "
              "the test's own");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 75)
        QSKIP("no user namespace mapping this user to a number the password database lacks "
              "(user namespaces are off, or limited to no user)");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 78)
        QSKIP("the user running the tests has no home in the password database");
    QCOMPARE(waitStatusText(status), QString("exit status 0"));
    QCOMPARE(readFile(result).toInt(), opened);
    QList<QByteArray> lines = StderrCapture::splitLines(readFile(errors));
    // Only lines from the port library are compared. Others, such as the sim's, are dropped.
    lines.removeIf([](const QByteArray &line) { return !line.startsWith("port: "); }); // sim's
    QCOMPARE(lines,
             reason.isEmpty()
                 ? QList<QByteArray>()
                 : QList<QByteArray>{QString::fromLatin1(reason).arg(stranger).toLatin1()});
}

// Escaped in the reasons: whatever shows nothing, or changes how the text around it shows, so
// that a name holding one never looks like the name without it. Readable text stays readable.
void PortMapTest::reasonsShowHiddenCodePoints_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("COM5") << QByteArray("COM5");
    // Readable non-ASCII text passes unchanged.
    QTest::newRow("accents and other scripts")
        << QByteArray("Réglage ζ 端口") << QByteArray("Réglage ζ 端口");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf"
                                                   "COM5")
                                     << QByteArray("\\u{feff}COM5");
    QTest::newRow("zero-width space") << QByteArray("COM\xe2\x80\x8b"
                                                    "5")
                                      << QByteArray("COM\\u{200b}5");
    QTest::newRow("zero-width joiner") << QByteArray("a\xe2\x80\x8d"
                                                     "b")
                                       << QByteArray("a\\u{200d}b");
    QTest::newRow("C1 control NEL") << QByteArray("COM\xc2\x85"
                                                  "5")
                                    << QByteArray("COM\\u{85}5");
    QTest::newRow("C1 control CSI") << QByteArray("\xc2\x9b"
                                                  "31m")
                                    << QByteArray("\\u{9b}31m");
    QTest::newRow("right-to-left override") << QByteArray("\xe2\x80\xae"
                                                          "5MOC")
                                            << QByteArray("\\u{202e}5MOC");
    QTest::newRow("right-to-left isolate") << QByteArray("\xe2\x81\xa7"
                                                         "x\xe2\x81\xa9")
                                           << QByteArray("\\u{2067}x\\u{2069}");
    QTest::newRow("left-to-right mark") << QByteArray("\xe2\x80\x8e") << QByteArray("\\u{200e}");
    QTest::newRow("Arabic letter mark") << QByteArray("\xd8\x9c") << QByteArray("\\u{61c}");
    QTest::newRow("no-break space") << QByteArray("COM\xc2\xa0"
                                                  "5")
                                    << QByteArray("COM\\u{a0}5");
    QTest::newRow("line separator") << QByteArray("\xe2\x80\xa8") << QByteArray("\\u{2028}");
    QTest::newRow("soft hyphen") << QByteArray("CO\xc2\xad"
                                               "M5")
                                 << QByteArray("CO\\u{ad}M5");
    QTest::newRow("word joiner") << QByteArray("\xe2\x81\xa0") << QByteArray("\\u{2060}");
    QTest::newRow("variation selector") << QByteArray("\xef\xb8\x8f") << QByteArray("\\u{fe0f}");
    QTest::newRow("tag character") << QByteArray("\xf3\xa0\x80\x81") << QByteArray("\\u{e0001}");
    QTest::newRow("private use") << QByteArray("\xee\x80\x80") << QByteArray("\\u{e000}");
    QTest::newRow("noncharacter") << QByteArray("\xef\xbf\xbe") << QByteArray("\\u{fffe}");
    // The quote is escaped because the reasons put names in quotes, so a name cannot close its own
    // quotation.
    QTest::newRow("C0 control and quote") << QByteArray("a\tb\"") << QByteArray(R"(a\x09b\")");
    // The byte that does not begin valid UTF-8 is shown as \xc3, and the "(" after it stays as it
    // is.
    QTest::newRow("not UTF-8") << QByteArray("\xc3(") << QByteArray("\\xc3(");
}

void PortMapTest::reasonsShowHiddenCodePoints()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    // printable is the function the reasons use for the names they quote.
    QCOMPARE(QByteArray::fromStdString(libport::printable(view(text))), shown);
}

void PortMapTest::badVariable_data()
{
    // A bad variable refuses the port even though the file maps it to sim: there is no fallback to
    // the file.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("relative") << QByteArray("ttyUSB0")
                              << QByteArray("port: PORT_COM250: \"ttyUSB0\" is not sim, none or "
                                            "an absolute device path");
    // Set but empty is a mistake to point out, not a reason to fall back to the default.
    QTest::newRow("empty") << QByteArray("")
                           << QByteArray("port: PORT_COM250: \"\" is not sim, none or an "
                                         "absolute device path");
    // The embedded line end is shown as \x0a, so the message stays on one line and the fake
    // "port:" text cannot pass as a separate message from the library.
    QTest::newRow("line end") << QByteArray("/dev/ttyUSB0\nport: fake")
                              << QByteArray(
                                     "port: PORT_COM250: device path \"/dev/ttyUSB0\\x0aport:"
                                     " fake\" contains a blank or a control character");
}

void PortMapTest::badVariable()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, message);
    // The file would open COM250, so a refusal can only come from the variable.
    QVERIFY(writeFile(m_env->path("config/palvrin/ports.conf"), "COM250 = sim\n"));
    qputenv("PORT_COM250", value);
    StderrCapture captured;
    QCOMPARE(OPENCOM(FileMode), 0);
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>{message});
}

void PortMapTest::none()
{
    const QString file = m_env->path("config/palvrin/ports.conf");
    QVERIFY(writeFile(file, "\nCOM250 = none\n"));
    qunsetenv("PORT_COM250");
    StderrCapture captured;
    QCOMPARE(OPENCOM(FileMode), 0);
    captured.restore();
    QCOMPARE(captured.lines(),
             QList<QByteArray>{"port: COM250 is mapped to none (" + file.toLocal8Bit() + ":2)"});
}

// Builds a main that runs the tests without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(PortMapTest)
#include "tst_libport_portmap.moc"
