// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a screen reader is given it: the tree of accessible objects, their roles,
// names, descriptions and values, and the times shown reaching it as they change.

#include "Accessibility.h"
#include "FontSubstitutes.h"
#include "FrameLine.h"
#include "ShownWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdint>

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
    void stateChangesAreToldOnce_data();
    void stateChangesAreToldOnce();
    void labelsGoOnceTheirNewsIsOver();
    void unwarnedSleepIsToldLast();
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
    QCOMPARE(
        children,
        QStringList({"Lcount", "Led", "Label3", "Label4", "Lmin", "Lsec", "MinScrol", "SecScrol",
                     "BtnStart", "BtnStop", "BtnCancel", "BtnQuit", "Announcement"}));
    // A line is not found by pointing at it either: the point is the window's own.
    for (const FrameLine *line : w.window.findChildren<FrameLine *>()) {
        QVERIFY(window->indexOfChild(
                    QAccessible::queryAccessibleInterface(const_cast<FrameLine *>(line)))
                < 0);
        const QPoint middle = line->mapToGlobal(line->rect().center());
        QAccessibleInterface *at = window->childAt(middle.x(), middle.y());
        QVERIFY2(!at || !qobject_cast<FrameLine *>(at->object()), qPrintable(line->objectName()));
    }
    QCOMPARE(w.window.findChildren<FrameLine *>().size(), 4);
}

void TestPalvrinAccessible::controlsAreNamedAndDescribed_data()
{
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    QTest::newRow("Lcount") << QAccessible::StaticText << "Temps restant : 0 seconde"
                            << "";
    QTest::newRow("Lmin") << QAccessible::StaticText << "00"
                          << "Minutes choisies";
    QTest::newRow("Lsec") << QAccessible::StaticText << "00"
                          << "Secondes choisies";
    QTest::newRow("Label3") << QAccessible::StaticText << "Minutes"
                            << "";
    QTest::newRow("Label4") << QAccessible::StaticText << "Secondes"
                            << "";
    QTest::newRow("Led") << QAccessible::StatusBar << "Voyant d'exposition"
                         << "Pas d'exposition";
    QTest::newRow("MinScrol") << QAccessible::ScrollBar << "Réglage des minutes"
                              << "";
    QTest::newRow("SecScrol") << QAccessible::ScrollBar << "Réglage des secondes"
                              << "";
    // Named by their captions, as a sighted helper and voice control call them.
    QTest::newRow("BtnStart") << QAccessible::Button << "Start"
                              << "Démarrer";
    QTest::newRow("BtnStop") << QAccessible::Button << "Stop"
                             << "Arrêter";
    QTest::newRow("BtnCancel") << QAccessible::Button << "Cancel"
                               << "Annuler";
    QTest::newRow("BtnQuit") << QAccessible::Button << "Quit"
                             << "Quitter";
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
    // A status, not a control out of use: screen readers would call it unavailable.
    if (role == QAccessible::StatusBar)
        QVERIFY(!control->state().disabled);
}

// The times reach a screen reader as the window shows them, the countdown in words, selected and
// counted down.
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
                              << "Temps restant : 2 minutes 30 secondes";
    QTest::newRow("largest") << 10 << 59 << -1 << "10"
                             << "59"
                             << "Temps restant : 10 minutes 59 secondes";
    // Under way, with the state, as it is told.
    QTest::newRow("started") << 2 << 30 << 0 << "02"
                             << "30"
                             << "Exposition en cours, 2 minutes 30 secondes restantes";
    QTest::newRow("one tick") << 2 << 30 << 1 << "02"
                              << "30"
                              << "Exposition en cours, 2 minutes 29 secondes restantes";
    QTest::newRow("over a minute") << 1 << 0 << 1 << "01"
                                   << "00"
                                   << "Exposition en cours, 59 secondes restantes";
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
    // The scroll bars give the values as numbers, within their ranges.
    // And, for a screen reader's flat review, their names and values as a text spread over them.
    const struct
    {
        const char *name;
        int value, maximum;
        const char *text;
    } bars[] = {{"MinScrol", minutes, 10, "Réglage des minutes %1"},
                {"SecScrol", seconds, 59, "Réglage des secondes %1"}};
    for (const auto &bar : bars) {
        QAccessibleInterface *control = QAccessible::queryAccessibleInterface(w.control(bar.name));
        QCOMPARE(control->role(), QAccessible::ScrollBar);
        QAccessibleValueInterface *value = control->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), bar.value);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), bar.maximum);
        QAccessibleTextInterface *text = control->textInterface();
        QVERIFY(text);
        const QString expected = QString::fromUtf8(bar.text).arg(bar.value);
        QCOMPARE(text->text(0, text->characterCount()), expected);
        const QRect area = control->rect();
        for (int offset : {0, text->characterCount() - 1})
            QVERIFY(area.contains(text->characterRect(offset)));
    }
}

// A change of state is told once. Where the operation moves the focus, the countdown, named by
// the words, labels the new focus, and a screen reader speaks them first as it presents it;
// where the focus stays, a notification shown after the operation says them. While an
// exposure is under way the countdown labels the button with the focus, so that asking where
// one is reads the state and the time left.
void TestPalvrinAccessible::stateChangesAreToldOnce_data()
{
    // Each step: a control clicked, "press X" for a button pressed without the focus moving
    // (by its accessible action, say), or "tick".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("byTheFocus");

    const QString running = QStringLiteral("Exposition en cours, 30 secondes restantes");
    QTest::newRow("start") << QStringList{"BtnStart"} << running << "BtnStop" << true;
    QTest::newRow("stop") << QStringList{"BtnStart", "tick", "BtnStop"}
                          << "Exposition en pause, lampe éteinte, 29 secondes restantes"
                          << "BtnStop" << false;
    QTest::newRow("resume") << QStringList{"BtnStart", "BtnStop", "BtnStart"} << running
                            << "BtnStop" << true;
    QTest::newRow("resume, the focus left on Stop")
        << QStringList{"BtnStart", "BtnStop", "press BtnStart"} << running << "BtnStop" << false;
    QTest::newRow("cancel") << QStringList{"BtnStart", "BtnCancel"}
                            << "Exposition annulée, lampe éteinte"
                            << "MinScrol" << true;
}

namespace {

// Counts the times a widget is shown.
class ShowCounter : public QObject
{
public:
    int shown = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++shown;
        return false;
    }
};

// The accessible label of a control, if any: the object and its name.
QPair<QObject *, QString> labelOf(QWidget *control)
{
    const auto labels
        = QAccessible::queryAccessibleInterface(control)->relations(QAccessible::Label);
    if (labels.isEmpty())
        return {};
    return {labels.first().first->object(), labels.first().first->text(QAccessible::Name)};
}

} // namespace

void TestPalvrinAccessible::stateChangesAreToldOnce()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, told);
    QFETCH(QString, focus);
    QFETCH(bool, byTheFocus);

    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.bar("SecScrol")->setValue(30);
    QWidget *announcement = w.control("Announcement");
    ShowCounter counter;
    for (const QString &step : steps) {
        // Each step a turn of the event loop of its own, as a user's.
        QTest::qWait(1);
        counter.shown = 0;
        announcement->removeEventFilter(&counter);
        announcement->installEventFilter(&counter);
        if (step == "tick")
            w.tick();
        else if (step.startsWith("press "))
            qobject_cast<QAbstractButton *>(w.control(qPrintable(step.mid(6))))->click();
        else
            w.click(qPrintable(step));
    }
    // Not during the operation: only once it has returned, after its focus changes.
    QCOMPARE(counter.shown, 0);
    QTest::qWait(20);
    QCOMPARE(w.focusName(), focus);

    const auto [label, labelName] = labelOf(w.control(qPrintable(focus)));
    QCOMPARE(label, w.control("Lcount"));
    if (byTheFocus) {
        QCOMPARE(labelName, told);
        QCOMPARE(counter.shown, 0);
    } else {
        QCOMPARE(counter.shown, 1);
        QAccessibleInterface *notice = QAccessible::queryAccessibleInterface(announcement);
        QCOMPARE(notice->role(), QAccessible::Notification);
        QCOMPARE(notice->text(QAccessible::Name), told);
        QCOMPARE(announcement->size(), QSize(0, 0));
        // The label still says where the exposure stands, for Where Am I.
        QCOMPARE(labelName, told);
    }
}

// Past the cancel's news the selectors are read by their own names, and idle buttons unlabelled.
void TestPalvrinAccessible::labelsGoOnceTheirNewsIsOver()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.startWithSeconds(30);
    w.click("BtnCancel");
    QCOMPARE(labelOf(w.control("MinScrol")).first, w.control("Lcount"));

    QTest::keyClick(w.control("MinScrol"), Qt::Key_Right);

    QCOMPARE(labelOf(w.control("MinScrol")).first, nullptr);
    QCOMPARE(accessibleText(w.control("Lcount"), QAccessible::Name), "Temps restant : 1 minute");
    w.control("BtnStart")->setFocus();
    QCOMPARE(labelOf(w.control("BtnStart")).first, nullptr);
}

namespace {

std::atomic<std::int64_t> sleptNs{0};

LampGuard::Time fakeSlept()
{
    return std::chrono::nanoseconds(sleptNs.load());
}

} // namespace

// A sleep found at wake with no warning before: the screen reader hears that the lamp may have
// stayed on, with the pause, in the one notification that comes last.
void TestPalvrinAccessible::unwarnedSleepIsToldLast()
{
    ShownWindow w({QStringLiteral("COM2")}, &fakeSlept);
    QVERIFY(w.startAndShow());
    w.bar("SecScrol")->setValue(30);
    w.click("BtnStart");
    sleptNs += 3'000'000'000;
    w.window.machineWoken(); // its own warning's end never came, but the window takes it alike
    QWidget *announcement = w.control("Announcement");
    QVERIFY(QTest::qWaitFor([&] { return !announcement->isHidden(); }));
    QCOMPARE(QAccessible::queryAccessibleInterface(announcement)->text(QAccessible::Name),
             "Veille sans avertissement, 3 secondes : la lampe a pu rester allumée pendant la "
             "veille. Exposition en pause, lampe éteinte, 30 secondes restantes");
    QCOMPARE(w.lines.calls.last(), "DTR 0");
}

QTEST_MAIN(TestPalvrinAccessible)
#include "tst_palvrin_accessible.moc"
