// SPDX-License-Identifier: GPL-3.0-or-later
// Every event of the window reaches its operation, and what the operations set shows: lines,
// texts, indicator, buttons, timer and the message boxes.

#include "BoxAnswerer.h"
#include "Exposure.h"
#include "FontSubstitutes.h"
#include "ShownWindow.h"

#include <QApplication>
#include <QProxyStyle>
#include <QPushButton>
#include <QTest>

namespace {

// Compared by exact QColor equality against one sampled pixel, so the indicator must paint these
// pure values. The rows below pair green with idle and cancelled, and red with running, paused and
// resumed.
const QColor Green(0, 255, 0);
const QColor Red(255, 0, 0);

// Every started window makes the Com2 call first. Com1 follows it only when startUp finds no
// interface, as noInterfaceShowsOnlyItsMessage expects the two in that order.
const QString Com2 = QStringLiteral("OPENCOM COM2,1200,N,8,1");
const QString Com1 = QStringLiteral("OPENCOM COM1,1200,N,8,1");
// ZeroDuration is the box opened by Start with 0 minutes and 0 seconds. End is read from Exposure,
// so the expected end message follows that text rather than a copy of it.
const QString ZeroDuration = QStringLiteral("La somme minutes/secondes doit être supérieure à 0");
const QString End = QString::fromUtf8(Exposure::EndMessage);

// The middle of the indicator, clear of its border.
QColor ledColour(const ShownWindow &w)
{
    // Samples the single centre pixel, so the indicator's frame or border colours cannot decide
    // the comparison.
    return w.colourAt("Led", w.control("Led")->rect().center());
}

// Some desktops' styles put a picture on every dialog button.
class PicturesOnButtons : public QProxyStyle
{
public:
    // Fusion gives every test the same base look. The override then turns on pictures for dialog
    // buttons, so messageBoxesAreDismissedByTheirKeys can check that the window's boxes still show
    // none when a style asks for them.
    PicturesOnButtons() : QProxyStyle(QStringLiteral("fusion")) { }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

bool enabled(const ShownWindow &w, const char *name)
{
    return w.control(name)->isEnabled();
}

} // namespace

class TestPalvrinEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        installFontSubstitutes();
        // QApplication takes ownership of the style, so the bare new needs no delete.
        QApplication::setStyle(new PicturesOnButtons);
    }

    void startUpRestsTheLinesAndShowsTheIdleWindow();
    void noInterfaceShowsOnlyItsMessage();
    void eachEventRunsItsOperation_data();
    void eachEventRunsItsOperation();
    void scrollBarArrowsSelect_data();
    void scrollBarArrowsSelect();
    void indicatorFollowsTheExposure_data();
    void indicatorFollowsTheExposure();
    void clickingTheIndicatorDoesNothing();
    void messageBoxesAreDismissedByTheirKeys_data();
    void messageBoxesAreDismissedByTheirKeys();
    void endOfCountdownTurnsGreenThenResets();
    void tdownTicksByItselfEverySecond();
    void closingEndsTheWindowWithNoLineCall_data();
    void closingEndsTheWindowWithNoLineCall();
};

void TestPalvrinEvents::startUpRestsTheLinesAndShowsTheIdleWindow()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());

    // Startup opens COM2 and then lowers TXD, RTS and DTR in that order. The idle window that
    // follows shows zeros and green, enables only Start, Quit and the two bars, leaves Tdown
    // stopped, and gives MinScrol the focus.
    QCOMPARE(w.lines.calls, QStringList({Com2, "TXD 0", "RTS 0", "DTR 0"}));
    QCOMPARE(w.text("Lmin"), "00");
    QCOMPARE(w.text("Lsec"), "00");
    QCOMPARE(w.text("Lcount"), "00:00");
    QCOMPARE(ledColour(w), Green);
    QVERIFY(enabled(w, "BtnStart"));
    QVERIFY(!enabled(w, "BtnStop"));
    QVERIFY(!enabled(w, "BtnCancel"));
    QVERIFY(enabled(w, "BtnQuit"));
    QVERIFY(enabled(w, "MinScrol"));
    QVERIFY(enabled(w, "SecScrol"));
    QVERIFY(!w.tdown()->isActive());
    QCOMPARE(w.focusName(), "MinScrol");
}

void TestPalvrinEvents::noInterfaceShowsOnlyItsMessage()
{
    // With an empty set given to ShownWindow, startUp tries COM2 and then COM1, returns false and
    // never shows the window.
    ShownWindow w(QSet<QString>{});
    // Made before startUp so that it is in place to catch the one box startUp opens.
    BoxAnswerer answerer;

    QVERIFY(!w.window.startUp());

    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, "Pas d'interface disponible");
    QCOMPARE(answerer.boxes[0].title, "palvrin");
    QCOMPARE(w.lines.calls, QStringList({Com2, Com1}));
    QVERIFY(!w.window.isVisible());
}

// Each row: the state to begin in, the event, the line calls it makes and what Lcount then shows.
void TestPalvrinEvents::eachEventRunsItsOperation_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("lineCalls");
    QTest::addColumn<QString>("lcount");

    // Every row starts from SecScrol at 5. MinScrol set to 3 gives 03:05. SecScrol set to 3 gives
    // 00:03. Start keeps 00:05 and raises DTR. A tick from 00:05 gives 00:04 and writes DTR 1
    // again. Stop keeps 00:05 and lowers DTR. Cancel resets to 00:00. Quit lowers DTR, then RTS.
    QTest::newRow("MinScrol changed") << false << "MinScrol" << QStringList() << "03:05";
    QTest::newRow("SecScrol changed") << false << "SecScrol" << QStringList() << "00:03";
    QTest::newRow("BtnStart clicked") << false << "BtnStart" << QStringList({"DTR 1"}) << "00:05";
    QTest::newRow("Tdown ticked") << true << "Tdown" << QStringList({"DTR 1"}) << "00:04";
    QTest::newRow("BtnStop clicked") << true << "BtnStop" << QStringList({"DTR 0"}) << "00:05";
    QTest::newRow("BtnCancel clicked") << true << "BtnCancel" << QStringList({"DTR 0"}) << "00:00";
    QTest::newRow("BtnQuit clicked")
        << false << "BtnQuit" << QStringList({"DTR 0", "RTS 0"}) << "00:05";
}

void TestPalvrinEvents::eachEventRunsItsOperation()
{
    QFETCH(bool, running);
    QFETCH(QString, event);
    QFETCH(QStringList, lineCalls);
    QFETCH(QString, lcount);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.bar("SecScrol")->setValue(5);
    if (running)
        w.click("BtnStart");
    // Taken after the setup clicks, so since(before) holds only the calls made by the event under
    // test.
    const qsizetype before = w.lines.calls.size();

    if (event == "MinScrol" || event == "SecScrol")
        w.bar(event.toLatin1())->setValue(3);
    else if (event == "Tdown")
        w.tick();
    else
        w.click(event.toLatin1());

    QCOMPARE(w.lines.since(before), lineCalls);
    QCOMPARE(w.text("Lcount"), lcount);
    // Quit is the only event here that hides the window.
    QCOMPARE(w.window.isVisible(), event != "BtnQuit");
}

void TestPalvrinEvents::scrollBarArrowsSelect_data()
{
    QTest::addColumn<QByteArray>("bar");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("rightArrow");
    QTest::addColumn<QString>("shown");

    // The ranges are 0 to 10 minutes and 0 to 59 seconds. An arrow at either end leaves the value
    // unchanged, for example 59 plus the right arrow still shows "59". Values always show two
    // digits.
    QTest::newRow("MinScrol right")
        << QByteArray("MinScrol") << QByteArray("Lmin") << 4 << true << "05";
    QTest::newRow("MinScrol left")
        << QByteArray("MinScrol") << QByteArray("Lmin") << 4 << false << "03";
    QTest::newRow("MinScrol right at 10")
        << QByteArray("MinScrol") << QByteArray("Lmin") << 10 << true << "10";
    QTest::newRow("SecScrol right")
        << QByteArray("SecScrol") << QByteArray("Lsec") << 9 << true << "10";
    QTest::newRow("SecScrol left")
        << QByteArray("SecScrol") << QByteArray("Lsec") << 10 << false << "09";
    QTest::newRow("SecScrol right at 59")
        << QByteArray("SecScrol") << QByteArray("Lsec") << 59 << true << "59";
    QTest::newRow("SecScrol left at 0")
        << QByteArray("SecScrol") << QByteArray("Lsec") << 0 << false << "00";
}

void TestPalvrinEvents::scrollBarArrowsSelect()
{
    QFETCH(QByteArray, bar);
    QFETCH(QByteArray, field);
    QFETCH(int, from);
    QFETCH(bool, rightArrow);
    QFETCH(QString, shown);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    QScrollBar *scrollBar = w.bar(bar);
    scrollBar->setValue(from);

    const QRect r = scrollBar->rect();
    // Three pixels in from the ends lands on the arrow buttons; right() is the last pixel column,
    // not the width.
    const QPoint arrow(rightArrow ? r.right() - 3 : r.left() + 3, r.center().y());
    QTest::mouseClick(scrollBar, Qt::LeftButton, {}, arrow);

    QCOMPARE(w.text(field), shown);
    // A click on an arrow also gives that bar the focus.
    QCOMPARE(w.focusName(), QString::fromLatin1(bar));
}

void TestPalvrinEvents::indicatorFollowsTheExposure_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("description");

    QTest::newRow("idle") << QStringList() << Green << "Pas d'exposition";
    QTest::newRow("running") << QStringList({"BtnStart"}) << Red << "Exposition en cours";
    QTest::newRow("paused") << QStringList({"BtnStart", "BtnStop"}) << Red
                            << "Exposition en pause, lampe éteinte";
    QTest::newRow("resumed") << QStringList({"BtnStart", "BtnStop", "BtnStart"}) << Red
                             << "Exposition en cours";
    QTest::newRow("cancelled") << QStringList({"BtnStart", "BtnCancel"}) << Green
                               << "Pas d'exposition";
}

void TestPalvrinEvents::indicatorFollowsTheExposure()
{
    QFETCH(QStringList, clicks);
    QFETCH(QColor, colour);
    QFETCH(QString, description);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.bar("SecScrol")->setValue(5);
    for (const QString &name : std::as_const(clicks))
        w.click(name.toLatin1());

    QWidget *led = w.control("Led");
    // The indicator is disabled, yet it must still paint its state colour and keep its description
    // current.
    QVERIFY(!led->isEnabled());
    QCOMPARE(ledColour(w), colour);
    // Solid: the whole face, not only a touch of colour.
    QVERIFY(w.pixelsOf("Led", colour) > led->width() * led->height() / 2);
    QCOMPARE(led->accessibleDescription(), description);
}

void TestPalvrinEvents::clickingTheIndicatorDoesNothing()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.startWithSeconds(5);
    const qsizetype before = w.lines.calls.size();

    // Two clicks on the indicator while running must leave everything as it was: no line calls,
    // still red, still 00:05, Tdown active and Stop enabled.
    w.click("Led");
    w.click("Led");

    QCOMPARE(w.lines.since(before), QStringList());
    QCOMPARE(ledColour(w), Red);
    QCOMPARE(w.text("Lcount"), "00:05");
    QVERIFY(w.tdown()->isActive());
    QVERIFY(enabled(w, "BtnStop"));
}

void TestPalvrinEvents::messageBoxesAreDismissedByTheirKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("closes");

    // Keypad Enter is a screen reader's Where Am I, which must leave the box open to be read.
    const std::tuple<const char *, int, bool> keys[] = {{"Return", Qt::Key_Return, true},
                                                        {"keypad Enter", Qt::Key_Enter, false},
                                                        {"Space", Qt::Key_Space, true},
                                                        {"Escape", Qt::Key_Escape, true}};
    // Each key is tried on both boxes. Zero seconds opens the ZeroDuration box at Start, and one
    // second reaches End after a single tick.
    for (const auto &[name, key, closes] : keys) {
        QTest::addRow("zero duration, %s", name) << key << 0 << ZeroDuration << closes;
        QTest::addRow("end, %s", name) << key << 1 << End << closes;
    }
}

void TestPalvrinEvents::messageBoxesAreDismissedByTheirKeys()
{
    QFETCH(int, key);
    QFETCH(int, seconds);
    QFETCH(QString, message);
    QFETCH(bool, closes);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    // Given the key it presses when a box opens. It is made before the start so it is already
    // there when the box appears.
    BoxAnswerer answerer(key);
    w.startWithSeconds(seconds);
    // From one second, one tick ends the countdown and opens the End box.
    if (seconds > 0)
        w.tick();

    QCOMPARE(answerer.boxes.size(), 1);
    const BoxAnswerer::Box &box = answerer.boxes[0];
    QCOMPARE(box.text, message);
    QCOMPARE(box.title, "palvrin");
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QStringList({"OK"}));
    QVERIFY(!box.buttonPictures);
    QCOMPARE(box.closedByKey, closes);
    // Where Am I on its OK reads the message.
    QCOMPARE(box.focusDescription, message);
    // Back to idle either way, once the box is closed.
    QCOMPARE(ledColour(w), Green);
    QVERIFY(enabled(w, "BtnStart"));
    QVERIFY(!enabled(w, "BtnStop"));
    QCOMPARE(w.text("Lcount"), "00:00");
}

void TestPalvrinEvents::endOfCountdownTurnsGreenThenResets()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    BoxAnswerer answerer;
    bool looked = false;
    // Runs while the End box is still open. By then the indicator is green, the count reads 00:00,
    // DTR has been lowered, Tdown has stopped, and Start and Quit are disabled.
    answerer.whileOpen = [&] {
        looked = true;
        QCOMPARE(ledColour(w), Green);
        QCOMPARE(w.text("Lcount"), "00:00");
        QCOMPARE(w.lines.calls.last(), "DTR 0");
        QVERIFY(!w.tdown()->isActive());
        QVERIFY(!enabled(w, "BtnStart"));
        QVERIFY(!enabled(w, "BtnQuit"));
    };
    w.bar("MinScrol")->setValue(1);
    w.startWithSeconds(2);
    QCOMPARE(w.text("Lcount"), "01:02");

    const qsizetype before = w.lines.calls.size();
    // The duration is 1:02, so 62 seconds. Sixty-one ticks reach 00:01 with no box, and the 62nd
    // tick opens it.
    for (int i = 0; i < 61; ++i)
        w.tick();
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(w.text("Lcount"), "00:01");
    w.tick();

    QVERIFY(looked);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, End);
    QStringList expected;
    for (int i = 0; i < 61; ++i)
        expected << "DTR 1";
    // The calls run 62 DTR 1, one per tick including the last, and then DTR 0 twice.
    expected << "DTR 1"
             << "DTR 0"
             << "DTR 0";
    QCOMPARE(w.lines.since(before), expected);
    // Once the box closes, both selectors and their fields are back at zero and MinScrol has the
    // focus.
    QCOMPARE(w.text("Lmin"), "00");
    QCOMPARE(w.text("Lsec"), "00");
    QCOMPARE(w.bar("MinScrol")->value(), 0);
    QCOMPARE(w.bar("SecScrol")->value(), 0);
    QCOMPARE(w.focusName(), "MinScrol");
}

void TestPalvrinEvents::tdownTicksByItselfEverySecond()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    BoxAnswerer answerer;
    w.startWithSeconds(1);

    // Tdown runs on its own real timer here, so the wait allows up to 5000 ms for the one-second
    // countdown to end.
    QVERIFY(w.tdown()->isActive());
    // qWaitFor, then the comparison: Qt 6.8's QTRY_ macros narrow their timeout to int, which
    // -Wconversion refuses.
    (void)QTest::qWaitFor([&] { return answerer.boxes.size() == 1; }, 5000);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, End);
    // mid(4) skips the four startup calls, leaving two DTR 1 and then two DTR 0.
    QCOMPARE(w.lines.calls.mid(4), QStringList({"DTR 1", "DTR 1", "DTR 0", "DTR 0"}));
}

void TestPalvrinEvents::closingEndsTheWindowWithNoLineCall_data()
{
    QTest::addColumn<QStringList>("clicks");

    QTest::newRow("idle") << QStringList();
    QTest::newRow("running") << QStringList({"BtnStart"});
    QTest::newRow("paused") << QStringList({"BtnStart", "BtnStop"});
}

void TestPalvrinEvents::closingEndsTheWindowWithNoLineCall()
{
    QFETCH(QStringList, clicks);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.bar("SecScrol")->setValue(5);
    for (const QString &name : std::as_const(clicks))
        w.click(name.toLatin1());
    const qsizetype before = w.lines.calls.size();

    // What the frame's close control does.
    QVERIFY(w.window.close());

    QVERIFY(!w.window.isVisible());
    QVERIFY(!w.tdown()->isActive());
    // Lets any queued work run, so a line call made after the close would still show up in
    // since(before).
    QCoreApplication::processEvents();
    QCOMPARE(w.lines.since(before), QStringList());
}

QTEST_MAIN(TestPalvrinEvents)
#include "tst_palvrin_events.moc"
