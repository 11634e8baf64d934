// SPDX-License-Identifier: GPL-3.0-or-later
// The exposure's state as its fields make it, and its notice: one for each change, none while
// it holds, each told with the lamp off (the sleep lock is asked for before the raise and let
// go after the lowering).

#include "ExposureState.h"
#include "RecordingWindow.h"

#include <QTest>

namespace {

const char *nameOf(ExposureState state)
{
    switch (state) {
    case ExposureState::Idle: return "Idle";
    case ExposureState::Running: return "Running";
    case ExposureState::Paused: return "Paused";
    case ExposureState::Ending: return "Ending";
    }
    return "?";
}

// Each notice as "From>To secondsLeft", and each box as "box State", in order.
class Followed : public RecordingWindow, public ExposureStateListener
{
public:
    Followed()
    {
        exposure.setStateListener(this);
        whileMessageOpen = [this](const std::string &) {
            heard << QStringLiteral("box %1").arg(nameOf(exposure.state()));
        };
    }

    // Records each notice, then checks it against the window at the instant it is told: the target
    // must be the state the fields make, it must be a real change, and the lamp must be off.
    // Breaches go to wrong instead of failing at once, so the whole sequence is still compared at
    // the end.
    void stateChanged(const ExposureChange &change) override
    {
        heard << QStringLiteral("%1>%2 %3")
                     .arg(nameOf(change.from), nameOf(change.to))
                     .arg(change.secondsLeft);
        if (change.to != exposure.state())
            wrong << QStringLiteral("told %1 while the fields make %2")
                         .arg(nameOf(change.to), nameOf(exposure.state()));
        if (change.from == change.to)
            wrong << QStringLiteral("told %1 unchanged").arg(nameOf(change.to));
        if (lampLit())
            wrong << QStringLiteral("told %1 with the lamp on").arg(nameOf(change.to));
    }

    // Every notice and box, in the order they came, compared whole against the row's list.
    QStringList heard;
    // Stays empty when every notice keeps the three checks above.
    QStringList wrong;
};

} // namespace

class ExposureStateTest : public QObject
{
    Q_OBJECT

private slots:
    void notices_data();
    void notices();
};

void ExposureStateTest::notices_data()
{
    QTest::addColumn<int>("seconds");
    // After the selection: start, stop, cancel, select (5 s), held (Ctrl-Z and its continue),
    // sleep (the machine's), late stop (a Stop after a stall past the end), or milliseconds.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QString>("state");

    // Three seconds run out after 3000 ms: two ticks give no notice, the last gives Ending, and
    // Idle follows only once the end box is closed.
    QTest::newRow("a whole exposure: the ticks change nothing")
        << 3 << QStringList{"start", "3000"}
        << QStringList{"Idle>Running 3", "Running>Ending 0", "box Ending", "Ending>Idle 0"}
        << "Idle";
    QTest::newRow("pause, resume, cancel")
        << 3 << QStringList{"start", "1000", "stop", "start", "cancel"}
        << QStringList{"Idle>Running 3", "Running>Paused 2", "Paused>Running 2", "Running>Idle 0"}
        << "Idle";
    QTest::newRow("cancel while running: the tick due after it ends nothing")
        << 3 << QStringList{"start", "1500", "cancel", "3000"}
        << QStringList{"Idle>Running 3", "Running>Idle 0"} << "Idle";
    QTest::newRow("a new selection while paused: still paused, then a fresh start")
        << 3 << QStringList{"start", "1000", "stop", "select"}
        << QStringList{"Idle>Running 3", "Running>Paused 2"} << "Paused";
    QTest::newRow("the fresh start after it")
        << 3 << QStringList{"start", "1000", "stop", "select", "start"}
        << QStringList{"Idle>Running 3", "Running>Paused 2", "Paused>Running 5"} << "Running";
    // With zero seconds selected, Start only opens the refusal box while still Idle, and no notice
    // follows.
    QTest::newRow("a zero duration refused: no change")
        << 0 << QStringList{"start"} << QStringList{"box Idle"} << "Idle";
    QTest::newRow("held up: paused and resumed")
        << 3 << QStringList{"start", "1000", "held"}
        << QStringList{"Idle>Running 3", "Running>Paused 2", "Paused>Running 2"} << "Running";
    // The second sleep finds the exposure already Paused and tells nothing, and the 2000 ms after
    // it bring no tick and no resume.
    QTest::newRow("the machine's sleep pauses, and nothing resumes")
        << 3 << QStringList{"start", "1000", "sleep", "sleep", "2000"}
        << QStringList{"Idle>Running 3", "Running>Paused 2"} << "Paused";
    QTest::newRow("a sleep while idle: no change")
        << 3 << QStringList{"sleep"} << QStringList{} << "Idle";
    // The Stop comes during a 4000 ms stall that outlasts the 3 s duration, so the run ends
    // through Ending and is never told as Paused.
    QTest::newRow("the time ran out before the pause: ended, never paused")
        << 3 << QStringList{"start", "late stop"}
        << QStringList{"Idle>Running 3", "Running>Ending 0", "box Ending", "Ending>Idle 0"}
        << "Idle";
}

void ExposureStateTest::notices()
{
    QFETCH(int, seconds);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, heard);
    QFETCH(QString, state);

    Followed w;
    QVERIFY(w.exposure.startUp());
    w.userMoves(ScrollBar::SecScrol, seconds);
    // A step that matches no name is read as milliseconds to advance; toLongLong gives 0 for text
    // that is not a number, so a misspelt step passes no time.
    for (const QString &step : steps) {
        if (step == "start")
            w.exposure.start();
        else if (step == "stop")
            w.exposure.stop();
        else if (step == "cancel")
            w.exposure.cancel();
        else if (step == "select")
            w.userMoves(ScrollBar::SecScrol, 5);
        else if (step == "held") {
            w.exposure.programStopping();
            w.exposure.programContinued();
        } else if (step == "sleep") {
            // endAfterPause is called only when pauseForSleep reports that the time had already
            // run out.
            if (w.exposure.pauseForSleep() == Exposure::Paused::RanOut)
                w.exposure.endAfterPause();
        } else if (step == "late stop")
            w.stallMs(4000, [&] { w.exposure.stop(); });
        else
            w.advanceMs(step.toLongLong());
    }
    QCOMPARE(w.heard, heard);
    QCOMPARE(w.wrong, QStringList());
    // Both sides are C strings, which QCOMPARE compares by content, so the final state is checked
    // by its name.
    QCOMPARE(nameOf(w.exposure.state()), qPrintable(state));
}

QTEST_APPLESS_MAIN(ExposureStateTest)
#include "tst_exposurestate.moc"
