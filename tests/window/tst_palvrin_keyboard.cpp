// SPDX-License-Identifier: GPL-3.0-or-later
// The window worked from the keyboard alone: focus order, scroll-bar keys, buttons.

#include "FontSubstitutes.h"
#include "ShownWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

namespace {

// A key as the keyboard sends it: to whatever has the focus.
void press(int key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
}

// Keypad Enter as X sends it.
constexpr int KeypadEnter = Qt::Key_Enter;

// A key held down: its press, the keyboard's repeats, each to whatever has the focus by then,
// and its release. X repeats a key as a release and a press at one time, which Qt marks as
// repeats when it sees the press in time, or not (marked false).
void hold(int key, Qt::KeyboardModifiers modifiers, int repeats, bool marked)
{
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    ulong time = 1000;
    const auto send = [&](QEvent::Type type, bool repeated) {
        QKeyEvent event(type, key, modifiers, text, repeated && marked);
        event.setTimestamp(time);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    };
    send(QEvent::KeyPress, false);
    // The first press's operation over, as before X's first repeat: the focus has moved on.
    QTest::qWait(1);
    time += 660;
    for (int i = 0; i < repeats; ++i, time += 40) {
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
    QTest::qWait(1);
}

} // namespace

class TestPalvrinKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installFontSubstitutes(); }

    void tabVisitsTheEnabledControlsInOrder_data();
    void tabVisitsTheEnabledControlsInOrder();
    void scrollBarKeysSelect_data();
    void scrollBarKeysSelect();
    void clickGivesAScrollBarTheFocus();
    void focusedScrollBarShowsIt();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void heldKeyPressesOnce_data();
    void heldKeyPressesOnce();
    void modifiedMovesLeaveTheSelection_data();
    void modifiedMovesLeaveTheSelection();
    void resetPutsTheFocusBackOnMinScrol();
};

void TestPalvrinKeyboard::tabVisitsTheEnabledControlsInOrder_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QStringList>("visited");

    QTest::newRow("idle") << false << false
                          << QStringList({"SecScrol", "BtnStart", "BtnQuit", "MinScrol"});
    QTest::newRow("paused") << true << false
                            << QStringList({"SecScrol", "BtnStart", "BtnStop", "BtnCancel",
                                            "BtnQuit", "MinScrol"});
    QTest::newRow("paused, Shift+Tab")
        << true << true
        << QStringList({"BtnQuit", "BtnCancel", "BtnStop", "BtnStart", "SecScrol", "MinScrol"});
}

void TestPalvrinKeyboard::tabVisitsTheEnabledControlsInOrder()
{
    QFETCH(bool, paused);
    QFETCH(bool, backwards);
    QFETCH(QStringList, visited);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    if (paused) {
        w.startWithSeconds(5);
        w.click("BtnStop");
        w.bar("MinScrol")->setFocus();
    }
    QCOMPARE(w.focusName(), "MinScrol");

    QStringList seen;
    for (qsizetype i = 0; i < visited.size(); ++i) {
        if (backwards)
            press(Qt::Key_Backtab, Qt::ShiftModifier);
        else
            press(Qt::Key_Tab);
        seen << w.focusName();
    }
    QCOMPARE(seen, visited);
}

// Each row: the scroll bar, its field, the value before, the key and the value after.
void TestPalvrinKeyboard::scrollBarKeysSelect_data()
{
    QTest::addColumn<QByteArray>("bar");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");

    const std::tuple<const char *, int, int, int> moves[] = {
        {"Left", Qt::Key_Left, 5, 4},      {"Down", Qt::Key_Down, 5, 4},
        {"Right", Qt::Key_Right, 5, 6},    {"Up", Qt::Key_Up, 5, 6},
        {"PageUp", Qt::Key_PageUp, 5, 6},  {"PageDown", Qt::Key_PageDown, 5, 4},
        {"Home", Qt::Key_Home, 5, 0},      {"Left at 0", Qt::Key_Left, 0, 0},
        {"Down at 0", Qt::Key_Down, 0, 0},
    };
    for (const auto &[name, key, from, to] : moves) {
        QTest::addRow("MinScrol %s", name)
            << QByteArray("MinScrol") << QByteArray("Lmin") << from << key << to;
        QTest::addRow("SecScrol %s", name)
            << QByteArray("SecScrol") << QByteArray("Lsec") << from << key << to;
    }
    QTest::newRow("MinScrol End") << QByteArray("MinScrol") << QByteArray("Lmin") << 5
                                  << int(Qt::Key_End) << 10;
    QTest::newRow("SecScrol End") << QByteArray("SecScrol") << QByteArray("Lsec") << 5
                                  << int(Qt::Key_End) << 59;
    QTest::newRow("MinScrol Right at 10")
        << QByteArray("MinScrol") << QByteArray("Lmin") << 10 << int(Qt::Key_Right) << 10;
    QTest::newRow("SecScrol Up at 59")
        << QByteArray("SecScrol") << QByteArray("Lsec") << 59 << int(Qt::Key_Up) << 59;
}

void TestPalvrinKeyboard::scrollBarKeysSelect()
{
    QFETCH(QByteArray, bar);
    QFETCH(QByteArray, field);
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.bar(bar)->setValue(from);
    if (bar == "SecScrol")
        press(Qt::Key_Tab);
    QCOMPARE(w.focusName(), QString::fromLatin1(bar));

    press(key);

    QCOMPARE(w.bar(bar)->value(), to);
    // The selection ran: the field and the countdown show the new value.
    const QString shown = QStringLiteral("%1").arg(to, 2, 10, QLatin1Char('0'));
    QCOMPARE(w.text(field), shown);
    QVERIFY(w.text("Lcount").contains(shown));
}

void TestPalvrinKeyboard::clickGivesAScrollBarTheFocus()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.control("BtnQuit")->setFocus();

    // In the middle, between the arrows.
    w.click("SecScrol");

    QCOMPARE(w.focusName(), "SecScrol");
}

void TestPalvrinKeyboard::focusedScrollBarShowsIt()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    QScrollBar *bar = w.bar("SecScrol");
    const QImage unfocused = bar->grab().toImage();

    press(Qt::Key_Tab);

    QCOMPARE(w.focusName(), "SecScrol");
    QVERIFY(bar->grab().toImage() != unfocused);
}

// Each row: Tab presses from MinScrol to the button, the key, and the line calls it makes.
void TestPalvrinKeyboard::keysPressTheFocusedButton_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("lineCalls");

    const std::pair<const char *, int> keys[]
        = {{"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}};
    for (const auto &[name, key] : keys) {
        QTest::addRow("BtnStart, %s", name) << 2 << key << 0 << QStringList({"DTR 1"});
        QTest::addRow("BtnQuit, %s", name) << 3 << key << 0 << QStringList({"DTR 0", "RTS 0"});
    }
    // A screen reader's Where Am I: never a press, whatever Qt's bridge hands on.
    QTest::newRow("BtnStart, keypad Enter")
        << 2 << KeypadEnter << int(Qt::KeypadModifier) << QStringList();
    QTest::newRow("BtnQuit, keypad Enter")
        << 3 << KeypadEnter << int(Qt::KeypadModifier) << QStringList();
    QTest::newRow("BtnStart, Enter without the keypad's flag")
        << 2 << KeypadEnter << 0 << QStringList();
}

void TestPalvrinKeyboard::keysPressTheFocusedButton()
{
    QFETCH(int, tabs);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, lineCalls);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    press(Qt::Key_Right); // one minute
    for (int i = 0; i < tabs; ++i)
        press(Qt::Key_Tab);
    const qsizetype before = w.lines.calls.size();

    press(key, Qt::KeyboardModifiers(modifiers));

    QCOMPARE(w.lines.since(before), lineCalls);
    QCOMPARE(w.window.isVisible(), !lineCalls.contains("RTS 0"));
}

// Start held down: it starts, the focus passes to Stop, and the repeats press nothing there.
void TestPalvrinKeyboard::heldKeyPressesOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QStringList>("lineCalls");

    for (const bool marked : {true, false}) {
        const char *repeats = marked ? "repeats marked" : "repeats unmarked";
        QTest::addRow("Return, %s", repeats)
            << int(Qt::Key_Return) << 0 << marked << QStringList({"DTR 1"});
        QTest::addRow("Space, %s", repeats)
            << int(Qt::Key_Space) << 0 << marked << QStringList({"DTR 1"});
        QTest::addRow("keypad Enter, %s", repeats)
            << KeypadEnter << int(Qt::KeypadModifier) << marked << QStringList();
    }
}

void TestPalvrinKeyboard::heldKeyPressesOnce()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, marked);
    QFETCH(QStringList, lineCalls);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.bar("SecScrol")->setValue(5);
    w.control("BtnStart")->setFocus();
    const qsizetype before = w.lines.calls.size();

    hold(key, Qt::KeyboardModifiers(modifiers), 20, marked);

    QCOMPARE(w.lines.since(before), lineCalls);
    const bool started = !lineCalls.isEmpty();
    QCOMPARE(w.focusName(), started ? "BtnStop" : "BtnStart");
    // Running, not paused: Start is out of use until Stop is pressed.
    QCOMPARE(w.control("BtnStart")->isEnabled(), !started);
    QCOMPARE(w.tdown()->isActive(), started);
}

// Ctrl, Alt or Super with a move key, or the keypad's: the desktop's or a screen reader's, never
// the selector's.
void TestPalvrinKeyboard::modifiedMovesLeaveTheSelection_data()
{
    QTest::addColumn<int>("modifiers");

    QTest::newRow("Ctrl") << int(Qt::ControlModifier);
    QTest::newRow("Alt") << int(Qt::AltModifier);
    QTest::newRow("Super") << int(Qt::MetaModifier);
    QTest::newRow("Ctrl+Shift") << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Super on the keypad") << int(Qt::MetaModifier | Qt::KeypadModifier);
    // Num Lock off: a screen reader's review keys.
    QTest::newRow("the keypad") << int(Qt::KeypadModifier);
}

void TestPalvrinKeyboard::modifiedMovesLeaveTheSelection()
{
    QFETCH(int, modifiers);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    for (const char *name : {"MinScrol", "SecScrol"}) {
        QScrollBar *bar = w.bar(name);
        bar->setValue(5);
        bar->setFocus();
        const QString shown = w.text("Lcount");
        for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home,
                        Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown}) {
            press(key, Qt::KeyboardModifiers(modifiers));
            QVERIFY2(bar->value() == 5,
                     qPrintable(QStringLiteral("%1: key %2 moved it to %3")
                                    .arg(name)
                                    .arg(key, 0, 16)
                                    .arg(bar->value())));
        }
        QCOMPARE(w.text("Lcount"), shown);
        // The same keys alone still select.
        press(Qt::Key_Right);
        QCOMPARE(bar->value(), 6);
    }
}

void TestPalvrinKeyboard::resetPutsTheFocusBackOnMinScrol()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.startWithSeconds(5);
    w.click("BtnStop");
    w.control("BtnCancel")->setFocus();
    QCOMPARE(w.focusName(), "BtnCancel");

    press(Qt::Key_Space);

    QCOMPARE(w.text("Lcount"), "00:00");
    QCOMPARE(w.focusName(), "MinScrol");
}

QTEST_MAIN(TestPalvrinKeyboard)
#include "tst_palvrin_keyboard.moc"
