// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told on each road of an exposure, decided from the exposure's state
// and the count the window shows, as the window's followers feed it.

#include "Announcer.h"
#include "RecordingWindow.h"
#include "TimeTexts.h"

#include <QTest>

namespace {

// The recording window, feeding the exposure's state and the count shown to an announcer as
// the real one does.
class AnnouncingWindow : public RecordingWindow, public ExposureStateListener
{
public:
    AnnouncingWindow() { exposure.setStateListener(this); }

    Announcer announcer;
    QStringList told;

    void setText(Label label, const std::string &text) override
    {
        RecordingWindow::setText(label, text);
        if (label == Label::Lcount)
            tell(announcer.countShown(secondsIn(text)));
    }
    void stateChanged(const ExposureChange &change) override
    {
        tell(announcer.stateChanged(change));
    }

private:
    void tell(const std::string &words)
    {
        if (!words.empty())
            told << QString::fromStdString(words);
    }
};

// Steps after the selection: start, stop, cancel, select (5 s), held (the program held up and
// let go), or a number of milliseconds to let pass.
void walk(AnnouncingWindow &w, const QStringList &steps)
{
    for (const QString &step : steps) {
        if (step == "start")
            w.userClicks(Button::BtnStart);
        else if (step == "stop")
            w.userClicks(Button::BtnStop);
        else if (step == "cancel")
            w.userClicks(Button::BtnCancel);
        else if (step == "select")
            w.userMoves(ScrollBar::SecScrol, 5);
        else if (step == "held") {
            w.exposure.programStopping();
            w.exposure.programContinued();
        } else
            w.advanceMs(step.toLongLong());
    }
}

} // namespace

class AnnouncerTest : public QObject
{
    Q_OBJECT

private slots:
    void roads_data();
    void roads();
    void countdownSaysWhereTheExposureStands_data();
    void countdownSaysWhereTheExposureStands();
};

void AnnouncerTest::roads_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    // Steps after the selection: start, stop, cancel, held (the program held up and let go),
    // or a number of milliseconds to let pass.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("told");

    const QString running = QStringLiteral("Exposition en cours, ");
    const QString paused = QStringLiteral("Exposition en pause, lampe éteinte, ");
    const QString cancelled = QStringLiteral("Exposition annulée, lampe éteinte");

    QTest::newRow("start, stop, resume, cancel")
        << 1 << 10 << QStringList{"start", "3000", "stop", "start", "cancel"}
        << QStringList{running + "1 minute 10 secondes restantes",
                       paused + "1 minute 7 secondes restantes",
                       running + "1 minute 7 secondes restantes", cancelled};
    QTest::newRow("the end speaks through its box, not as a cancel")
        << 0 << 3 << QStringList{"start", "3000"} << QStringList{running + "3 secondes restantes"};
    QTest::newRow("each whole minute, nothing each second")
        << 2 << 0 << QStringList{"start", "120000"}
        << QStringList{running + "2 minutes restantes", "1 minute restante"};
    QTest::newRow("a whole minute just after a start is no news")
        << 1 << 5 << QStringList{"start", "65000"}
        << QStringList{running + "1 minute 5 secondes restantes"};
    QTest::newRow("a whole minute after a resume")
        << 1 << 20 << QStringList{"start", "5000", "stop", "start", "15000"}
        << QStringList{running + "1 minute 20 secondes restantes",
                       paused + "1 minute 15 secondes restantes",
                       running + "1 minute 15 secondes restantes", "1 minute restante"};
    QTest::newRow("held up: paused and resumed as by Stop and Start")
        << 0 << 30 << QStringList{"start", "2000", "held"}
        << QStringList{running + "30 secondes restantes", paused + "28 secondes restantes",
                       running + "28 secondes restantes"};
    QTest::newRow("cancel while paused")
        << 0 << 20 << QStringList{"start", "1000", "stop", "cancel"}
        << QStringList{running + "20 secondes restantes", paused + "19 secondes restantes",
                       cancelled};
    QTest::newRow("cancel while running: the tick still due adds nothing")
        << 0 << 20 << QStringList{"start", "1500", "cancel", "3000"}
        << QStringList{running + "20 secondes restantes", cancelled};
    QTest::newRow("a new selection while paused, then a fresh start")
        << 0 << 20 << QStringList{"start", "1000", "stop", "select", "start"}
        << QStringList{running + "20 secondes restantes", paused + "19 secondes restantes",
                       running + "5 secondes restantes"};
    QTest::newRow("a zero duration refused: its box speaks")
        << 0 << 0 << QStringList{"start"} << QStringList{};
}

void AnnouncerTest::roads()
{
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, told);

    AnnouncingWindow w;
    QVERIFY(w.exposure.startUp());
    w.userMoves(ScrollBar::MinScrol, minutes);
    w.userMoves(ScrollBar::SecScrol, seconds);
    walk(w, steps);
    QCOMPARE(w.told, told);
    // Under way, for the time left read on demand, exactly while the indicator is red.
    QCOMPARE(w.announcer.underWay(), w.red());
}

// The countdown's name, which labels the focus, and which controls it labels, after a road
// from 0:20 selected.
void AnnouncerTest::countdownSaysWhereTheExposureStands_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("labelled");

    const int buttons = int(Announcer::Labelled::Buttons);
    const int minScrol = int(Announcer::Labelled::MinScrol);
    const int nothing = int(Announcer::Labelled::Nothing);
    QTest::newRow("idle") << QStringList{} << "Temps restant : 20 secondes" << nothing;
    QTest::newRow("running") << QStringList{"start", "2000"}
                             << "Exposition en cours, 18 secondes restantes" << buttons;
    QTest::newRow("paused") << QStringList{"start", "2000", "stop"}
                            << "Exposition en pause, lampe éteinte, 18 secondes restantes"
                            << buttons;
    QTest::newRow("cancelled, the tick still due come and gone")
        << QStringList{"start", "2000", "cancel", "2000"} << "Exposition annulée, lampe éteinte"
        << minScrol;
    QTest::newRow("cancelled, then a new selection")
        << QStringList{"start", "2000", "cancel", "select"} << "Temps restant : 5 secondes"
        << nothing;
    QTest::newRow("ended: no cancel")
        << QStringList{"start", "20000"} << "Temps restant : 0 seconde" << nothing;
}

void AnnouncerTest::countdownSaysWhereTheExposureStands()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, name);
    QFETCH(int, labelled);

    AnnouncingWindow w;
    QVERIFY(w.exposure.startUp());
    w.userMoves(ScrollBar::SecScrol, 20);
    walk(w, steps);

    const int shown = secondsIn(w.text(Label::Lcount));
    QCOMPARE(QString::fromStdString(w.announcer.countdownName(shown)), name);
    QCOMPARE(int(w.announcer.labelled()), labelled);
}

QTEST_APPLESS_MAIN(AnnouncerTest)
#include "tst_announcer.moc"
