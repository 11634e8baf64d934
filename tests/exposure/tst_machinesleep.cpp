// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's sleep during an exposure, on the virtual clock: whatever the window is doing, a
// lamp that is on goes off, nothing lights it again until Start, the user is told once, and the
// light is still the selected time in all.

#include "MachineSleep.h"
#include "RecordingWindow.h"

#include <QTest>

#include <algorithm>

namespace {

// The sleep lock as the login manager sees it.
class Lock : public MachineSleep::Lock
{
public:
    void take() override
    {
        held = true;
        ++taken;
    }
    void release() override { held = false; }
    bool held = false;
    int taken = 0;
};

// A window with the machine's sleep beside its exposure; the lock follows its indicator.
struct SleepyWindow : RecordingWindow
{
    SleepyWindow()
    {
        sleep.setLock(&lock);
        exposure.startUp();
        userMoves(ScrollBar::SecScrol, 5);
    }
    void setLed(LedState state) override
    {
        RecordingWindow::setLed(state);
        sleep.lampShown(state);
    }

    // The machine sleeps and wakes; the virtual clock, CLOCK_MONOTONIC's, stands still.
    // Warned, the window pauses first; at wake the lamp guard switches off a lamp still on (the
    // driver's own raise) and the window takes the sleep before anything else runs.
    void sleepsAndWakes(bool warned)
    {
        if (warned)
            sleep.sleeping();
        lockHeldAsleep = lock.held;
        if (lineCalls.back() == "DTR 1")
            DTR(0); // the guard, on its own thread
        sleep.slept();
        if (warned)
            sleep.woken();
    }

    Lock lock;
    std::vector<std::string> told;
    MachineSleep sleep{exposure, [this](const std::string &line) { told.push_back(line); }};
    bool lockHeldAsleep = false;
};

int dtrOnes(const std::vector<std::string> &lines, std::size_t from)
{
    return int(std::count(lines.begin() + std::ptrdiff_t(from), lines.end(), "DTR 1"));
}

} // namespace

class MachineSleepTest : public QObject
{
    Q_OBJECT

private slots:
    void sleepNeverLightsTheLamp_data();
    void sleepNeverLightsTheLamp();
    void tickDueAsTheSleepIsTakenStaysDark();
};

// Each row: what the window is doing when the machine sleeps, whether it was warned, whether
// the sleep pauses an exposure (and is told), and the time left it tells.
void MachineSleepTest::sleepNeverLightsTheLamp_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("pauses");

    for (bool warned : {true, false}) {
        const char *how = warned ? "warned" : "found at wake";
        QTest::addRow("running, %s", how) << "running" << warned << true;
        QTest::addRow("resumed, %s", how) << "resumed" << warned << true;
        QTest::addRow("paused, %s", how) << "paused" << warned << false;
        QTest::addRow("idle, %s", how) << "idle" << warned << false;
        QTest::addRow("end box open, %s", how) << "end box" << warned << false;
        // The process stopped 2 s, its ticks due; the machine sleeps meanwhile.
        QTest::addRow("during a stall, %s", how) << "stall" << warned << true;
    }
    // Ctrl-Z: paused while stopped, resumed by itself when continued; the machine slept while
    // it was stopped, so it is found at wake, and the resume waits for Start.
    QTest::addRow("Ctrl-Z's resume pending") << "ctrl-z" << false << true;
}

void MachineSleepTest::sleepNeverLightsTheLamp()
{
    QFETCH(QString, state);
    QFETCH(bool, warned);
    QFETCH(bool, pauses);

    SleepyWindow w;
    QVERIFY(!w.lock.held);
    bool slept = false;
    if (state == "end box") {
        w.whileMessageOpen = [&](const std::string &) {
            w.sleepsAndWakes(warned);
            slept = true;
        };
    }
    if (state != "idle") {
        w.userClicks(Button::BtnStart);
        QVERIFY(w.lock.held); // while the lamp is on
        w.advanceMs(state == "end box" ? 5000 : 1300);
    }
    if (state == "paused" || state == "resumed")
        w.userClicks(Button::BtnStop);
    if (state == "paused")
        QVERIFY(!w.lock.held);
    if (state == "resumed")
        w.userClicks(Button::BtnStart);
    if (state == "ctrl-z")
        w.exposure.programStopping();
    const auto shown = w.texts.at(Label::Lcount);

    if (state == "stall") {
        // Two ticks fall due while the process cannot run; it runs again only after the wake.
        w.stallMs(2000, [&] { w.sleepsAndWakes(warned); });
        slept = true;
    } else if (!slept) {
        w.sleepsAndWakes(warned);
        slept = true;
    }
    QVERIFY(slept);
    if (state == "ctrl-z")
        w.exposure.programContinued();

    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 0");
    // Warned, the lock went once the lamp was off, before the machine slept.
    QVERIFY(!warned || !w.lockHeldAsleep);
    QVERIFY(!w.lock.held);
    const QStringList told = [&] {
        QStringList list;
        for (const auto &line : w.told)
            list << QString::fromStdString(line);
        return list;
    }();
    if (!pauses) {
        QCOMPARE(told, QStringList());
        return;
    }
    // Paused as Stop pauses: the time left kept, the window in Paused, the user told once.
    QVERIFY(w.led == LedState::Paused);
    QVERIFY(!w.timerOn);
    QVERIFY(w.enabled(Button::BtnStart));
    QCOMPARE(QString::fromStdString(w.texts.at(Label::Lcount)), QString::fromStdString(shown));
    QCOMPARE(told,
             QStringList{"palvrin: the machine slept during the exposure: paused with "
                         + QString::fromStdString(shown) + " left; press Start to go on"});

    // Nothing lights the lamp again by itself.
    const auto lines = w.lineCalls.size();
    w.advanceMs(10000);
    QCOMPARE(dtrOnes(w.lineCalls, lines), 0);
    QCOMPARE(w.told.size(), std::size_t(1));

    // Start goes on, and the light is the selected time in all.
    const int taken = w.lock.taken;
    w.userClicks(Button::BtnStart);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 1");
    QVERIFY(w.lock.held);
    QCOMPARE(w.lock.taken, taken + 1);
    w.advanceMs(6000);
    QCOMPARE(w.messages, std::vector<std::string>{Exposure::EndMessage});
    QCOMPARE(w.dtrHighMs(), 5000);
    QVERIFY(!w.lock.held);
}

// Tdown's tick fell due as the sleep was found, and runs after the pause in the same turn: the
// lamp stays off, the time left as it was, and Start still gives the selected light.
void MachineSleepTest::tickDueAsTheSleepIsTakenStaysDark()
{
    SleepyWindow w;
    w.userClicks(Button::BtnStart);
    w.advanceMs(1300);
    w.sleepsAndWakes(false);
    const auto lines = w.lineCalls.size();
    const auto shown = w.texts.at(Label::Lcount);

    w.exposure.tick();
    QCOMPARE(dtrOnes(w.lineCalls, lines), 0);
    QVERIFY(w.led == LedState::Paused);
    QCOMPARE(w.texts.at(Label::Lcount), shown);

    w.userClicks(Button::BtnStart);
    w.advanceMs(6000);
    QCOMPARE(w.messages, std::vector<std::string>{Exposure::EndMessage});
    QCOMPARE(w.dtrHighMs(), 5000);
}

QTEST_APPLESS_MAIN(MachineSleepTest)
#include "tst_machinesleep.moc"
