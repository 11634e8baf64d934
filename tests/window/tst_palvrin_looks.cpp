// SPDX-License-Identifier: GPL-3.0-or-later
// The window as it looks: its frame, the controls' places, faces and colours as drawn.

#include "Announcement.h"
#include "FontSubstitutes.h"
#include "FrameLine.h"
#include "Layout.h"
#include "ShownWindow.h"

#include <QAccessible>
#include <QFontInfo>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

// The layout's twips in pixels, 15 to the pixel, worked out here rather than as the window does:
// the test finds a place or a scale the window gets wrong.
constexpr int pixels(int twips)
{
    return twips / 15;
}

QPoint pixels(Layout::Spot spot)
{
    return {pixels(spot.x), pixels(spot.y)};
}

QRect pixels(Layout::Box box)
{
    return {QPoint(pixels(box.left), pixels(box.top)),
            QSize(pixels(box.width), pixels(box.height))};
}

// Both ends included, whichever way the line is drawn.
QRect pixels(Layout::Stroke stroke)
{
    const QPoint from = pixels(stroke.from);
    const QPoint to = pixels(stroke.to);
    return {QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
            QPoint(qMax(from.x(), to.x()), qMax(from.y(), to.y()))};
}

} // namespace

class TestPalvrinLooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installFontSubstitutes(); }

    void windowIsFixedCentredAndTitled();
    void maximisingLeavesSizeAndPlace_data();
    void maximisingLeavesSizeAndPlace();
    void controlsArePlaced_data();
    void controlsArePlaced();
    void captionsSizeThemselvesToTheirText_data();
    void captionsSizeThemselvesToTheirText();
    void facesAreTheNamedOnes_data();
    void facesAreTheNamedOnes();
    void coloursAreDrawn_data();
    void coloursAreDrawn();
    void everyControlHasAnAccessibleName();
};

void TestPalvrinLooks::windowIsFixedCentredAndTitled()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    const Palvrin &window = w.window;

    QCOMPARE(window.windowTitle(), "Palvrin Insoleuse");
    QCOMPARE(window.size(), QSize(pixels(Layout::Window.width), pixels(Layout::Window.height)));
    QCOMPARE(window.minimumSize(), window.size());
    QCOMPARE(window.maximumSize(), window.size());
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QPoint offCentre
        = window.geometry().center() - window.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 1,
             qPrintable(QStringLiteral("%1,%2 off centre").arg(offCentre.x()).arg(offCentre.y())));
    QVERIFY(!window.windowIcon().pixmap(64).isNull());
}

// What a frame of Qt's own asks for with its maximise button, or a compositor for it: the
// window stays where it was, in its normal state, at its size.
void TestPalvrinLooks::maximisingLeavesSizeAndPlace_data()
{
    QTest::addColumn<Qt::WindowState>("asked");
    QTest::newRow("maximised") << Qt::WindowMaximized;
    QTest::newRow("full screen") << Qt::WindowFullScreen;
}

void TestPalvrinLooks::maximisingLeavesSizeAndPlace()
{
    QFETCH(Qt::WindowState, asked);
    ShownWindow w;
    QVERIFY(w.startAndShow());
    Palvrin &window = w.window;
    const QRect placed = window.geometry();

    window.setWindowState(asked);
    // qWaitFor, then the comparison: Qt 6.8's QTRY_ macros narrow their timeout to int, which
    // -Wconversion refuses.
    (void)QTest::qWaitFor([&] { return window.windowState() == Qt::WindowNoState; });
    QCOMPARE(window.windowState(), Qt::WindowNoState);
    (void)QTest::qWaitFor([&] { return window.geometry() == placed; });
    QCOMPARE(window.geometry(), placed);
    QCOMPARE(window.windowHandle()->geometry(), placed);
}

void TestPalvrinLooks::controlsArePlaced_data()
{
    QTest::addColumn<QRect>("geometry");

    for (const auto &[name, box] : Layout::Boxes)
        QTest::newRow(name) << pixels(box);
    for (const auto &[name, stroke] : Layout::Strokes)
        QTest::newRow(name) << pixels(stroke);
}

void TestPalvrinLooks::controlsArePlaced()
{
    QFETCH(QRect, geometry);
    ShownWindow w;
    QVERIFY(w.startAndShow());

    QCOMPARE(w.control(QTest::currentDataTag())->geometry(), geometry);
}

void TestPalvrinLooks::captionsSizeThemselvesToTheirText_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label3") << pixels(Layout::Label3) << "Minutes";
    QTest::newRow("Label4") << pixels(Layout::Label4) << "Secondes";
}

void TestPalvrinLooks::captionsSizeThemselvesToTheirText()
{
    QFETCH(QPoint, at);
    QFETCH(QString, text);
    ShownWindow w;
    QVERIFY(w.startAndShow());
    QLabel *label = w.label(QTest::currentDataTag());

    QCOMPARE(label->text(), text);
    QCOMPARE(label->pos(), at);
    QCOMPARE(label->size(), label->sizeHint());
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
}

void TestPalvrinLooks::facesAreTheNamedOnes_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");

    // Arial and MS Sans Serif, as substituted.
    QTest::newRow("Lcount") << "Liberation Sans" << 14.25 << true;
    QTest::newRow("Lmin") << "Liberation Sans" << 14.25 << true;
    QTest::newRow("Lsec") << "Liberation Sans" << 14.25 << true;
    QTest::newRow("Label3") << "Liberation Sans" << 8.25 << true;
    QTest::newRow("Label4") << "Liberation Sans" << 8.25 << true;
    QTest::newRow("BtnStart") << "Liberation Sans" << 8.25 << false;
}

void TestPalvrinLooks::facesAreTheNamedOnes()
{
    QFETCH(QString, family);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    ShownWindow w;
    QVERIFY(w.startAndShow());

    const QFontInfo face(w.control(QTest::currentDataTag())->font());
    QCOMPARE(face.family(), family);
    QCOMPARE(face.pointSizeF(), points);
    QCOMPARE(face.bold(), bold);
}

// Each row: a control, a point of it (in its own coordinates) and the colour drawn there; or,
// with no point, a colour that must be drawn somewhere in it (its text).
void TestPalvrinLooks::coloursAreDrawn_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("colour");

    const QColor windowText = QPalette().color(QPalette::WindowText);
    const QPoint anywhere(-1, -1);
    QTest::newRow("Lcount background") << QByteArray("Lcount") << QPoint(4, 4) << QColor(Qt::white);
    QTest::newRow("Lcount text") << QByteArray("Lcount") << anywhere << QColor(255, 0, 0);
    QTest::newRow("Lmin background") << QByteArray("Lmin") << QPoint(4, 4) << QColor(Qt::white);
    QTest::newRow("Lmin text") << QByteArray("Lmin") << anywhere << QColor(0, 0, 255);
    QTest::newRow("Lsec background") << QByteArray("Lsec") << QPoint(28, 20) << QColor(Qt::white);
    QTest::newRow("Lsec text") << QByteArray("Lsec") << anywhere << QColor(0, 0, 255);
    QTest::newRow("Led") << QByteArray("Led") << QPoint(28, 12) << QColor(0, 255, 0);
    QTest::newRow("Line1") << QByteArray("Line1") << QPoint(0, 50) << windowText;
    QTest::newRow("Line4") << QByteArray("Line4") << QPoint(60, 0) << windowText;
    QTest::newRow("Line3") << QByteArray("Line3") << QPoint(0, 50) << QColor(Qt::white);
    QTest::newRow("Line2") << QByteArray("Line2") << QPoint(60, 0) << QColor(Qt::white);
}

void TestPalvrinLooks::coloursAreDrawn()
{
    QFETCH(QByteArray, control);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);
    ShownWindow w;
    QVERIFY(w.startAndShow());

    if (at.x() < 0)
        QVERIFY(w.pixelsOf(control, colour) > 10);
    else
        QCOMPARE(w.colourAt(control, at), colour);
}

void TestPalvrinLooks::everyControlHasAnAccessibleName()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    const QList<QWidget *> controls
        = w.window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);

    // The seventeen, less the timer, and the screen readers' announcement, which has words only
    // once it has told something (tst_palvrin_accessible).
    QCOMPARE(controls.size(), 17);
    // As a screen reader gets it: the fields' names are their texts. The lines only draw and
    // are not shown to screen readers (tst_palvrin_accessible).
    for (QWidget *control : controls) {
        if (qobject_cast<FrameLine *>(control) || qobject_cast<Announcement *>(control))
            continue;
        const QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(control);
        QVERIFY2(!shown->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
    }
}

QTEST_MAIN(TestPalvrinLooks)
#include "tst_palvrin_looks.moc"
