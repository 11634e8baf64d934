// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a screen reader is given it: the tree of accessible objects, their roles,
// names, descriptions and values, and the times shown reaching it as they change.

#include "Accessibility.h"
#include "FontSubstitutes.h"
#include "Line.h"
#include "ShownWindow.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

namespace {

QAccessibleInterface *windowInterface(ShownWindow &w)
{
    return QAccessible::queryAccessibleInterface(&w.window);
}

QString accessibleText(QWidget *control, QAccessible::Text which)
{
    return QAccessible::queryAccessibleInterface(control)->text(which);
}

} // namespace

class TestPalvrinAccessible : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        installFontSubstitutes();
        installAccessibleInterfaces();
    }

    void windowIsAFrameOfItsControlsWithoutTheLines();
    void controlsAreNamedAndDescribed_data();
    void controlsAreNamedAndDescribed();
    void fieldsAreNamedByTheTimeTheyShow_data();
    void fieldsAreNamedByTheTimeTheyShow();
};

void TestPalvrinAccessible::windowIsAFrameOfItsControlsWithoutTheLines()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    QAccessibleInterface *window = windowInterface(w);

    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), "Palvrin Insoleuse");
    QStringList children;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        QVERIFY(child);
        QCOMPARE(child->parent(), window);
        QCOMPARE(window->indexOfChild(child), i);
        children << child->object()->objectName();
    }
    QCOMPARE(children,
             QStringList({"Lcount", "Led", "Label3", "Label4", "Lmin", "Lsec", "MinScrol",
                          "SecScrol", "BtnStart", "BtnStop", "BtnCancel", "BtnQuit"}));
    // A line is not found by pointing at it either: the point is the window's own.
    for (const Line *line : w.window.findChildren<Line *>()) {
        QVERIFY(
            window->indexOfChild(QAccessible::queryAccessibleInterface(const_cast<Line *>(line)))
            < 0);
        const QPoint middle = line->mapToGlobal(line->rect().center());
        QAccessibleInterface *at = window->childAt(middle.x(), middle.y());
        QVERIFY2(!at || !qobject_cast<Line *>(at->object()), qPrintable(line->objectName()));
    }
    QCOMPARE(w.window.findChildren<Line *>().size(), 4);
}

void TestPalvrinAccessible::controlsAreNamedAndDescribed_data()
{
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("Lcount") << QAccessible::StaticText << "00:00"
                            << "Temps restant";
    QTest::newRow("Lmin") << QAccessible::StaticText << "00"
                          << "Minutes choisies";
    QTest::newRow("Lsec") << QAccessible::StaticText << "00"
                          << "Secondes choisies";
    QTest::newRow("Label3") << QAccessible::StaticText << "Minutes"
                            << "";
    QTest::newRow("Label4") << QAccessible::StaticText << "Secondes"
                            << "";
    QTest::newRow("Led") << QAccessible::Button << "Voyant d'exposition"
                         << "Pas d'exposition";
    QTest::newRow("MinScrol") << QAccessible::ScrollBar << "Réglage des minutes"
                              << "";
    QTest::newRow("SecScrol") << QAccessible::ScrollBar << "Réglage des secondes"
                              << "";
    QTest::newRow("BtnStart") << QAccessible::Button << "Démarrer"
                              << "";
    QTest::newRow("BtnStop") << QAccessible::Button << "Arrêter"
                             << "";
    QTest::newRow("BtnCancel") << QAccessible::Button << "Annuler"
                               << "";
    QTest::newRow("BtnQuit") << QAccessible::Button << "Quitter"
                             << "";
}

void TestPalvrinAccessible::controlsAreNamedAndDescribed()
{
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    QAccessibleInterface *control
        = QAccessible::queryAccessibleInterface(w.control(QTest::currentDataTag()));

    QCOMPARE(control->role(), role);
    QCOMPARE(control->text(QAccessible::Name), name);
    QCOMPARE(control->text(QAccessible::Description), description);
}

// The times reach a screen reader as the window shows them, selected and counted down.
void TestPalvrinAccessible::fieldsAreNamedByTheTimeTheyShow_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("lmin");
    QTest::addColumn<QString>("lsec");
    QTest::addColumn<QString>("lcount");

    QTest::newRow("selected") << 2 << 30 << -1 << "02"
                              << "30"
                              << "02:30";
    QTest::newRow("largest") << 10 << 59 << -1 << "10"
                             << "59"
                             << "10:59";
    QTest::newRow("started") << 2 << 30 << 0 << "02"
                             << "30"
                             << "02:30";
    QTest::newRow("one tick") << 2 << 30 << 1 << "02"
                              << "30"
                              << "02:29";
    QTest::newRow("over a minute") << 1 << 0 << 1 << "01"
                                   << "00"
                                   << "00:59";
}

void TestPalvrinAccessible::fieldsAreNamedByTheTimeTheyShow()
{
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    QFETCH(int, ticks);
    QFETCH(QString, lmin);
    QFETCH(QString, lsec);
    QFETCH(QString, lcount);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.bar("MinScrol")->setValue(minutes);
    w.bar("SecScrol")->setValue(seconds);
    if (ticks >= 0)
        w.click("BtnStart");
    for (int i = 0; i < ticks; ++i)
        w.tick();

    QCOMPARE(accessibleText(w.control("Lmin"), QAccessible::Name), lmin);
    QCOMPARE(accessibleText(w.control("Lsec"), QAccessible::Name), lsec);
    QCOMPARE(accessibleText(w.control("Lcount"), QAccessible::Name), lcount);
    // The fields say what they are whatever they show.
    QCOMPARE(accessibleText(w.control("Lcount"), QAccessible::Description), "Temps restant");
    // The scroll bars give the values as numbers, within their ranges.
    const struct
    {
        const char *name;
        int value, maximum;
    } bars[] = {{"MinScrol", minutes, 10}, {"SecScrol", seconds, 59}};
    for (const auto &bar : bars) {
        QAccessibleValueInterface *value
            = QAccessible::queryAccessibleInterface(w.control(bar.name))->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), bar.value);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), bar.maximum);
    }
}

QTEST_MAIN(TestPalvrinAccessible)
#include "tst_palvrin_accessible.moc"
