// SPDX-License-Identifier: GPL-3.0-or-later
// The window's fixed layout under a right-to-left desktop: it stays left to right, so the
// scroll bars' arrows keep their sides.

#include "FontSubstitutes.h"
#include "ShownWindow.h"

#include <QApplication>
#include <QTest>

class TestPalvrinDirection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installFontSubstitutes(); }
    void cleanup() { QApplication::setLayoutDirection(Qt::LeftToRight); }

    void windowStaysLeftToRight_data();
    void windowStaysLeftToRight();
    void arrowsAndKeysKeepTheirSides_data();
    void arrowsAndKeysKeepTheirSides();
};

void TestPalvrinDirection::windowStaysLeftToRight_data()
{
    QTest::addColumn<Qt::LayoutDirection>("desktop");

    QTest::newRow("left to right") << Qt::LeftToRight;
    QTest::newRow("right to left") << Qt::RightToLeft;
}

void TestPalvrinDirection::windowStaysLeftToRight()
{
    QFETCH(Qt::LayoutDirection, desktop);

    // As -reverse, or a right-to-left language, sets it before any window is made.
    QApplication::setLayoutDirection(desktop);
    ShownWindow w;
    QVERIFY(w.startAndShow());

    QCOMPARE(w.window.layoutDirection(), Qt::LeftToRight);
    const QList<QWidget *> controls = w.window.findChildren<QWidget *>();
    QCOMPARE(controls.size(), 17); // the sixteen controls and the screen readers' announcement
    for (const QWidget *control : controls)
        QVERIFY2(!control->isRightToLeft(), qPrintable(control->objectName()));
    // Placed where the layout says, the captions' texts included.
    QCOMPARE(w.control("SecScrol")->geometry(), QRect(152, 72, 33, 17));
    QCOMPARE(w.control("BtnStart")->geometry(), QRect(216, 8, 65, 25));
    QCOMPARE(w.control("Label3")->geometry().topLeft(), QPoint(86, 16));
}

void TestPalvrinDirection::arrowsAndKeysKeepTheirSides_data()
{
    QTest::addColumn<Qt::LayoutDirection>("desktop");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("value");

    // From 5 seconds: the right side raises, the left side lowers, whatever the desktop.
    const struct
    {
        Qt::LayoutDirection direction;
        const char *name;
    } desktops[] = {{Qt::LeftToRight, "left to right"}, {Qt::RightToLeft, "right to left"}};
    for (const auto &desktop : desktops) {
        QTest::addRow("%s, right arrow", desktop.name) << desktop.direction << "right arrow" << 6;
        QTest::addRow("%s, left arrow", desktop.name) << desktop.direction << "left arrow" << 4;
        QTest::addRow("%s, Right", desktop.name) << desktop.direction << "Right" << 6;
        QTest::addRow("%s, Left", desktop.name) << desktop.direction << "Left" << 4;
        QTest::addRow("%s, End", desktop.name) << desktop.direction << "End" << 59;
    }
}

void TestPalvrinDirection::arrowsAndKeysKeepTheirSides()
{
    QFETCH(Qt::LayoutDirection, desktop);
    QFETCH(QString, input);
    QFETCH(int, value);

    QApplication::setLayoutDirection(desktop);
    ShownWindow w;
    QVERIFY(w.startAndShow());
    QScrollBar *bar = w.bar("SecScrol");
    bar->setValue(5);
    bar->setFocus();

    // The arrows sit at the bar's ends; a click a few pixels in from an end presses one.
    const int middle = bar->height() / 2;
    if (input == "right arrow")
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 3, middle));
    else if (input == "left arrow")
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(2, middle));
    else
        QTest::keyClick(bar, QKeySequence::fromString(input)[0].key());

    QCOMPARE(bar->value(), value);
    QCOMPARE(w.text("Lsec"), QString::number(value).rightJustified(2, '0'));
}

QTEST_MAIN(TestPalvrinDirection)
#include "tst_palvrin_direction.moc"
