// SPDX-License-Identifier: GPL-3.0-or-later
// The mode text of OPENCOM: the parser on its own, then the same texts through OPENCOM.

#include "ModeText.h"
#include "PortTestSupport.h"

#include <port.h>

#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace PortTest;

// Checks the mode text that OPENCOM takes, first through libport::parseModeText alone and then
// through the C entry point. accepts and refuses feed fixed texts to the parser and check either
// the parsed fields or a part of the error. anyBytes feeds it seeded random and edited texts, and
// requires that each text it accepts comes back byte for byte from modeText. opencom and
// opencomNullText call OPENCOM with port names mapped to the simulated interface, then check the
// return value, the single line on standard error and the simulator's log. Each test gets a fresh
// isolated environment from init, and cleanup closes any port before that environment is dropped.
class ModeTextTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void accepts_data();
    void accepts();
    void refuses_data();
    void refuses();
    void anyBytes();

    void opencom_data();
    void opencom();
    void opencomNullText();

private:
    // Made in init and dropped in cleanup; opencom puts its simulator log under its path.
    std::unique_ptr<IsolatedEnvironment> m_env;
};

// A new environment for each test, so a log or setting from one test is not seen by the next.
void ModeTextTest::init()
{
    m_env = std::make_unique<IsolatedEnvironment>();
    QVERIFY(m_env->isValid());
}

void ModeTextTest::cleanup()
{
    // The port is closed while the environment it was opened under still exists, so a test that
    // opened one leaves nothing open for the next.
    CLOSECOM();
    m_env.reset();
}

// Each row gives the port number, the rate as a number, the termios speed constant and the frame
// as data bits, parity and stop bits. For example, "COM3,9600,E,7,2" gives 3, 9600, B9600 and
// "7E2". The rows reach the edges: COM1 and COM256, and rates 50 and 4000000.
void ModeTextTest::accepts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("com");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<uint>("speed");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("the program's COM2")
        << QByteArray("COM2,1200,N,8,1") << 2 << 1200u << uint(B1200) << QByteArray("8N1");
    QTest::newRow("the program's COM1")
        << QByteArray("COM1,1200,N,8,1") << 1 << 1200u << uint(B1200) << QByteArray("8N1");
    QTest::newRow("even, 7, 2") << QByteArray("COM3,9600,E,7,2") << 3 << 9600u << uint(B9600)
                                << QByteArray("7E2");
    QTest::newRow("odd, 5, lowest rate")
        << QByteArray("COM10,50,O,5,1") << 10 << 50u << uint(B50) << QByteArray("5O1");
    QTest::newRow("6 data bits") << QByteArray("COM4,134,N,6,1") << 4 << 134u << uint(B134)
                                 << QByteArray("6N1");
    QTest::newRow("highest name and rate") << QByteArray("COM256,4000000,N,8,2") << 256 << 4000000u
                                           << uint(B4000000) << QByteArray("8N2");
    QTest::newRow("115200") << QByteArray("COM99,115200,N,8,1") << 99 << 115200u << uint(B115200)
                            << QByteArray("8N1");
}

void ModeTextTest::accepts()
{
    QFETCH(QByteArray, text);
    QFETCH(int, com);
    QFETCH(uint, baud);
    QFETCH(uint, speed);
    QFETCH(QByteArray, frame);

    // The result is either a mode or an error text. The failure message reads error() only when
    // parsing has failed.
    const auto mode = libport::parseModeText(text.toStdString());
    QVERIFY2(mode, mode ? "" : mode.error().c_str());
    QCOMPARE(mode.value().com, com);
    QCOMPARE(mode.value().baud, baud);
    QCOMPARE(uint(mode.value().speed), speed);
    // frameText packs the frame into three characters, such as 8N1 for 8 data bits, no parity and
    // 1 stop bit.
    QCOMPARE(QByteArray::fromStdString(libport::frameText(mode.value())), frame);
}

void ModeTextTest::refuses_data()
{
    QTest::addColumn<QByteArray>("text");
    // refuses checks with contains, so each row names only the telling part of the error.
    QTest::addColumn<QByteArray>("reason"); // a part of it

    // Empty fields count. A trailing comma makes 6 fields, and ",,,," makes 5, so that row passes
    // the count and fails on the empty port name. Semicolons leave a single field.
    const QByteArray fields = "expected 5 fields COMn,baud,parity,databits,stopbits, found ";
    QTest::newRow("empty") << QByteArray("") << QByteArray("it is empty");
    QTest::newRow("name only") << QByteArray("COM2") << fields + "1";
    QTest::newRow("four fields") << QByteArray("COM2,1200,N,8") << fields + "4";
    QTest::newRow("trailing comma") << QByteArray("COM2,1200,N,8,1,") << fields + "6";
    QTest::newRow("six fields") << QByteArray("COM2,1200,N,8,1,1") << fields + "6";
    QTest::newRow("commas only") << QByteArray(",,,,") << QByteArray("port name \"\"");
    QTest::newRow("semicolons") << QByteArray("COM2;1200;N;8;1") << fields + "1";

    // The name must be exactly COM followed by 1 to 256, with no sign, leading zero, other case or
    // blank around it; "blank before" shows no trimming takes place. The rejected name is echoed
    // in quotes.
    const QByteArray name = " is not COM1 to COM256";
    QTest::newRow("COM0") << QByteArray("COM0,1200,N,8,1") << "\"COM0\"" + name;
    QTest::newRow("COM257") << QByteArray("COM257,1200,N,8,1") << "\"COM257\"" + name;
    QTest::newRow("leading zero") << QByteArray("COM02,1200,N,8,1") << "\"COM02\"" + name;
    QTest::newRow("lower case") << QByteArray("com2,1200,N,8,1") << "\"com2\"" + name;
    QTest::newRow("signed number") << QByteArray("COM+2,1200,N,8,1") << "\"COM+2\"" + name;
    QTest::newRow("no number") << QByteArray("COM,1200,N,8,1") << "\"COM\"" + name;
    QTest::newRow("other name") << QByteArray("LPT1,1200,N,8,1") << "\"LPT1\"" + name;
    QTest::newRow("blank before") << QByteArray(" COM2,1200,N,8,1") << "\" COM2\"" + name;
    QTest::newRow("huge port number")
        << QByteArray("COM99999999999999999999,1200,N,8,1") << "\"COM99999999999999999999\"" + name;
    QTest::newRow("UTF-8 digit") << QByteArray("COM\xef\xbc\x92,1200,N,8,1")
                                 << "\"COM\xef\xbc\x92\"" + name;

    // Two kinds of rate error. Text that is not plain decimal digits "is not a number". A number
    // missing from the table of settable rates "is not one a serial port can be set to"; 1201
    // falls between entries and 4000001 lies above the last.
    QTest::newRow("no rate") << QByteArray("COM2,,N,8,1") << QByteArray("baud rate \"\" is not");
    QTest::newRow("rate 0") << QByteArray("COM2,0,N,8,1")
                            << QByteArray("baud rate 0 is not one a serial port can be set to");
    QTest::newRow("rate 1201") << QByteArray("COM2,1201,N,8,1")
                               << QByteArray("baud rate 1201 is not one");
    QTest::newRow("rate above the table")
        << QByteArray("COM2,4000001,N,8,1") << QByteArray("baud rate 4000001 is not one");
    QTest::newRow("leading zero rate")
        << QByteArray("COM2,01200,N,8,1") << QByteArray("baud rate \"01200\" is not a number");
    QTest::newRow("signed rate") << QByteArray("COM2,+1200,N,8,1")
                                 << QByteArray("baud rate \"+1200\" is not a number");
    QTest::newRow("fraction") << QByteArray("COM2,1200.0,N,8,1")
                              << QByteArray("baud rate \"1200.0\" is not a number");
    QTest::newRow("exponent") << QByteArray("COM2,12e2,N,8,1")
                              << QByteArray("baud rate \"12e2\" is not a number");
    QTest::newRow("blank in rate")
        << QByteArray("COM2, 1200,N,8,1") << QByteArray("baud rate \" 1200\" is not a number");
    // 2^32 + 1200: a parser that wraps around would take it for 1200.
    QTest::newRow("wraps to 1200") << QByteArray("COM2,4294968496,N,8,1")
                                   << QByteArray("baud rate \"4294968496\" is not a number");
    QTest::newRow("huge rate") << QByteArray("COM2,99999999999999999999999999,N,8,1")
                               << QByteArray("baud rate \"99999999999999999999999999\" is not");

    QTest::newRow("lower case parity")
        << QByteArray("COM2,1200,n,8,1") << QByteArray("parity \"n\" is not N, E or O");
    QTest::newRow("mark parity") << QByteArray("COM2,1200,M,8,1") << QByteArray("parity \"M\"");
    QTest::newRow("two letters") << QByteArray("COM2,1200,NE,8,1") << QByteArray("parity \"NE\"");
    QTest::newRow("no parity field") << QByteArray("COM2,1200,,8,1") << QByteArray("parity \"\"");

    QTest::newRow("4 data bits") << QByteArray("COM2,1200,N,4,1")
                                 << QByteArray("data bits \"4\" are not 5, 6, 7 or 8");
    QTest::newRow("9 data bits") << QByteArray("COM2,1200,N,9,1") << QByteArray("data bits \"9\"");
    QTest::newRow("08 data bits") << QByteArray("COM2,1200,N,08,1")
                                  << QByteArray("data bits \"08\"");
    QTest::newRow("no data bits") << QByteArray("COM2,1200,N,,1") << QByteArray("data bits \"\"");

    QTest::newRow("0 stop bits") << QByteArray("COM2,1200,N,8,0")
                                 << QByteArray("stop bits \"0\" are not 1 or 2");
    QTest::newRow("1.5 stop bits")
        << QByteArray("COM2,1200,N,8,1.5") << QByteArray("stop bits \"1.5\"");
    QTest::newRow("3 stop bits") << QByteArray("COM2,1200,N,8,3") << QByteArray("stop bits \"3\"");
    QTest::newRow("no stop bits") << QByteArray("COM2,1200,N,8,") << QByteArray("stop bits \"\"");

    // Control bytes are written as \xNN in the error. The raw strings hold the backslash sequence
    // itself, so a trailing line end shows as 1\x0a.
    QTest::newRow("line end after")
        << QByteArray("COM2,1200,N,8,1\n") << QByteArray(R"(stop bits "1\x0a")");
    QTest::newRow("blank after") << QByteArray("COM2,1200,N,8,1 ")
                                 << QByteArray("stop bits \"1 \"");
    QTest::newRow("tab in name") << QByteArray("COM2\t,1200,N,8,1")
                                 << QByteArray(R"(port name "COM2\x09")");
    // The explicit length of 15 keeps the NUL inside the text. It comes out as \x00, followed by
    // the remaining "00".
    QTest::newRow("NUL inside") << QByteArray("COM2,12\0"
                                              "00,N,8,1",
                                              15)
                                << QByteArray(R"(baud rate "12\x0000" is not a number)");
    QTest::newRow("control bytes")
        << QByteArray("COM2,1200,\x01\x1b[2J,8,1") << QByteArray(R"(parity "\x01\x1b[2J")");
    // With no comma these bytes form one field, so the field count is what refuses them.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\xfd") << fields + "1";
    // The 15-byte text is padded with commas to 65 bytes. The length error is expected even though
    // the field count is also wrong, so the length limit of 64 is checked first.
    QTest::newRow("65 bytes") << QByteArray("COM2,1200,N,8,1").leftJustified(65, ',')
                              << QByteArray("it is longer than 64 bytes");
    QTest::newRow("overlong") << QByteArray(100000, 'A') << QByteArray("longer than 64 bytes");
}

void ModeTextTest::refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, reason);

    const auto mode = libport::parseModeText(view(text));
    QVERIFY(!mode);
    const QByteArray error = QByteArray::fromStdString(mode.error());
    // The error must also contain no byte below 0x20 and no 0x7f; bytes from 0x80 up pass this
    // check.
    QVERIFY2(error.contains(reason), error.constData());
    // It goes into one line of standard error, whatever bytes the text held.
    for (const char c : error)
        QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, error.constData());
}

// Whatever the bytes, the parser answers; and what it accepts is exactly the canonical text
// of what it parsed, so no garbage, blank or second spelling slips through.
void ModeTextTest::anyBytes()
{
    // A fixed seed gives every run the same 30000 texts, so a failure can be repeated.
    QRandomGenerator random(20240601);
    const QByteArray valid[] = {"COM2,1200,N,8,1", "COM1,9600,E,7,2", "COM256,4000000,O,5,1"};
    // Characters that make up valid texts, together with blanks, control bytes, DEL, 0xff, signs
    // and a dot, all of which the parser must refuse in any field.
    const QByteArray alphabet = "COM0123456789,NEO \t\n\x01\x7f\xff-+.";
    int accepted = 0;
    for (int round = 0; round < 30000; ++round) {
        QByteArray text = valid[random.bounded(3)];
        // Every third round replaces the text with 0 to 79 random bytes. The other rounds make 1
        // to 3 edits to a valid text.
        if (round % 3 == 0) {
            text.resize(random.bounded(80));
            for (char &c : text)
                c = static_cast<char>(random.bounded(256));
        } else {
            for (int edits = random.bounded(1, 4); edits > 0; --edits) {
                // at may equal the size so that an insert can append. The replace case skips that
                // position because no byte is there.
                const qsizetype at = random.bounded(text.size() + 1);
                const char c = alphabet[random.bounded(alphabet.size())];
                switch (random.bounded(3)) {
                case 0: text.insert(at, c); break;
                case 1: text.remove(at, 1); break;
                default:
                    if (at < text.size())
                        text[at] = c;
                }
            }
        }
        const auto mode = libport::parseModeText(view(text));
        if (mode) {
            ++accepted;
            // The round trip is what catches a second spelling: a text accepted with a blank or a
            // leading zero would not match the canonical text rebuilt from its mode.
            QCOMPARE(QByteArray::fromStdString(libport::modeText(mode.value())), text);
        } else {
            QVERIFY(!mode.error().empty());
            QVERIFY(mode.error().find('\n') == std::string::npos);
        }
    }
    QVERIFY(accepted > 0); // the edits do give valid texts back now and then
}

// Through the C interface: a bad text gives 0 and one line of reason, and reaches no port; a
// good one opens (every name used is the simulated interface here).
void ModeTextTest::opencom_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("opened");
    // An empty message means standard error must stay silent.
    QTest::addColumn<QByteArray>("message"); // the whole line on standard error, if any

    QTest::newRow("good") << QByteArray("COM2,1200,N,8,1") << 1 << QByteArray();
    QTest::newRow("bad rate") << QByteArray("COM2,1201,N,8,1") << 0
                              << QByteArray("port: mode text \"COM2,1201,N,8,1\": baud rate 1201 "
                                            "is not one a serial port can be set to");
    QTest::newRow("empty") << QByteArray("") << 0
                           << QByteArray("port: mode text \"\": it is empty");
    QTest::newRow("line end inside")
        << QByteArray("COM2,12\n00,N,8,1") << 0
        << QByteArray("port: mode text \"COM2,12\\x0a00,N,8,1\": baud rate \"12\\x0a00\" is "
                      "not a number");
    // A text of 1048576 bytes is echoed as its first 48 bytes, with "..." after the closing quote,
    // so the line stays short.
    QTest::newRow("huge") << QByteArray(1 << 20, '7') << 0
                          << "port: mode text \"" + QByteArray(48, '7')
            + "\"...: it is longer than 64 bytes";
}

void ModeTextTest::opencom()
{
    QFETCH(QByteArray, text);
    QFETCH(int, opened);
    QFETCH(QByteArray, message);

    // Every name from COM1 to COM256 goes to the simulator, so each accepted text opens something
    // and no real device is reached.
    for (int n = 1; n <= 256; ++n)
        qputenv(qPrintable(QStringLiteral("PORT_COM%1").arg(n)), "sim");
    const QString log = m_env->path("sim.log");
    qputenv("PORT_SIM_LOG", log.toLocal8Bit());

    StderrCapture captured;
    QCOMPARE(OPENCOM(text.constData()), opened);
    captured.restore();
    if (message.isEmpty())
        QCOMPARE(captured.lines(), QList<QByteArray>());
    else
        QCOMPARE(captured.lines(), QList<QByteArray>{message});
    // The simulator logs each OPENCOM it receives: one for the good text and none for a refused
    // text, so refusal happens before any port is reached.
    QCOMPARE(readFile(log).count("OPENCOM"), opened);
}

void ModeTextTest::opencomNullText()
{
    qputenv("PORT_COM2", "sim");
    StderrCapture captured;
    // A null pointer is refused with its own line instead of being parsed.
    QCOMPARE(OPENCOM(nullptr), 0);
    captured.restore();
    QCOMPARE(captured.lines(), QList<QByteArray>{"port: OPENCOM was given no mode text"});
    QCOMPARE(DTR(1), 0); // and nothing is open
}

QTEST_GUILESS_MAIN(ModeTextTest)
#include "tst_libport_modetext.moc"
