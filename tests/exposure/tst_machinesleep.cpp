// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's sleep during an exposure, on the virtual clock: whatever the window is doing, a
// lamp that is on goes off, nothing lights it again until Start, the user is told once, and the
// light is still the selected time in all.

#include "MachineSleep.h"
#include "RecordingWindow.h"
#include "TimeTexts.h"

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

// A window with the machine's sleep beside its exposure; the lock follows the exposure's state.
struct SleepyWindow : RecordingWindow
{
    SleepyWindow()
    {
        sleep.setLock(&lock);
        exposure.setStateListener(&sleep);
        exposure.startUp();
        userMoves(ScrollBar::SecScrol, 5);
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
        sleep.slept(std::chrono::seconds(2));
        if (warned)
            sleep.woken();
    }

    Lock lock;
    std::vector<std::string> told;
    std::vector<std::string> spoken;
    MachineSleep sleep{exposure, [this](const MachineSleep::Telling &telling) {
                           told.push_back(telling.line);
                           spoken.push_back(telling.spoken);
                       }};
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
    void toldAsTheDriverDoes_data();
    void toldAsTheDriverDoes();
    void freezingCountsAsTheGuardCountsIt_data();
    void freezingCountsAsTheGuardCountsIt();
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
    auto shown = w.texts.at(Label::Lcount);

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
    // The two ticks that fell due in the stall, the lamp on, are counted by the pause.
    if (state == "stall")
        shown = HdecToHh(float(secondsIn(shown) - 2));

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
    // Without a warning, and with no driver known, the lamp may have stayed on through the
    // sleep unless Ctrl-Z had switched it off.
    const QString left = QString::fromStdString(shown) + " left; press Start to go on";
    QCOMPARE(told,
             QStringList{warned
                             ? "palvrin: the machine slept during the exposure: paused with " + left
                             : state == "ctrl-z"
                             ? "palvrin: the machine slept without warning for 2.0 s; "
                               "paused with "
                                 + left
                             : "palvrin: the machine slept without warning for 2.0 s, and "
                               "the lamp may have stayed on meanwhile; paused with "
                                 + left});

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

// Without a warning, what the line and the screen reader say follows the driver: one that lowers
// DTR for the sleep switched the lamp off, one that keeps it (or one not known) may have left
// it on. The driver is the one found while the lamp was on: the adapter may be gone at wake.
void MachineSleepTest::toldAsTheDriverDoes_data()
{
    using AtSleep = MachineSleep::Driver::AtSleep;
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("atSleep");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("spoken");
    const QString paused = "; paused with 00:04 left; press Start to go on";
    const QString pausedWords = ". Exposition en pause, lampe éteinte, 4 secondes restantes";
    QTest::newRow("8250") << "serial" << int(AtSleep::LowersDtr)
                          << "palvrin: the machine slept without warning for 2.0 s; its serial "
                             "driver (serial) switched the lamp off for the sleep"
            + paused << "Veille sans avertissement, 2 secondes" + pausedWords;
    QTest::newRow("FTDI") << "ftdi_sio" << int(AtSleep::KeepsDtr)
                          << "palvrin: the machine slept without warning for 2.0 s, and the lamp "
                             "may have stayed on meanwhile: its serial driver (ftdi_sio) keeps "
                             "DTR through a sleep"
            + paused
                          << "Veille sans avertissement, 2 secondes : la lampe a pu rester allumée "
                             "pendant la veille"
            + pausedWords;
    QTest::newRow("no device") << "" << -1
                               << "palvrin: the machine slept without warning for 2.0 s, and the "
                                  "lamp may have stayed on meanwhile"
            + paused
                               << "Veille sans avertissement, 2 secondes : la lampe a pu rester "
                                  "allumée pendant la veille"
            + pausedWords;
}

void MachineSleepTest::toldAsTheDriverDoes()
{
    QFETCH(QString, name);
    QFETCH(int, atSleep);
    QFETCH(QString, line);
    QFETCH(QString, spoken);
    SleepyWindow w;
    bool adapterThere = true;
    w.sleep.setDriverLook([&]() -> std::optional<MachineSleep::Driver> {
        if (atSleep < 0 || !adapterThere)
            return std::nullopt;
        return MachineSleep::Driver{name.toStdString(), MachineSleep::Driver::AtSleep(atSleep)};
    });
    w.userClicks(Button::BtnStart);
    w.advanceMs(1300);
    adapterThere = false; // gone by the wake
    w.sleepsAndWakes(false);
    QCOMPARE(w.told.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(w.told.front()), line);
    QCOMPARE(QString::fromStdString(w.spoken.front()), spoken);
}

// CLOCK_MONOTONIC runs on while the machine freezes its processes and suspends its devices: the
// lamp guard counts that time as light, and so does the pause. The time left it shows is what a
// Start then gives, and a sleep that outlasts the time left ends the exposure with one line.
void MachineSleepTest::freezingCountsAsTheGuardCountsIt_data()
{
    QTest::addColumn<int>("selected"); // s
    QTest::addColumn<int>("freezeMs"); // monotonic time the process could not run
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("startGivesMs"); // 0: the time ran out in the sleep
    QTest::newRow("a tick due in the freeze") << 3 << 900 << "00:01" << 800;
    QTest::newRow("no tick due in it") << 5 << 500 << "00:04" << 3200;
    QTest::newRow("the end due in it") << 2 << 1000 << "00:00" << 0;
    QTest::newRow("the end long past") << 2 << 3400 << "00:00" << 0;
}

void MachineSleepTest::freezingCountsAsTheGuardCountsIt()
{
    QFETCH(int, selected);
    QFETCH(int, freezeMs);
    QFETCH(QString, shown);
    QFETCH(int, startGivesMs);
    SleepyWindow w;
    w.userMoves(ScrollBar::SecScrol, selected);
    w.userClicks(Button::BtnStart);
    w.advanceMs(1300);
    // Frozen with the lamp on; at thaw the guard lowers it, and the sleep is taken first.
    w.stallMs(freezeMs, [&] { w.sleepsAndWakes(false); });
    const long long litBefore = w.dtrHighUs();
    QCOMPARE(litBefore, (1300LL + freezeMs) * 1000);
    QCOMPARE(w.told.size(), std::size_t(1));
    const QString told = QString::fromStdString(w.told.front());
    if (startGivesMs == 0) {
        // One state: ended, with the end box, and no pause told.
        QVERIFY2(told.endsWith("; the exposure's time ran out meanwhile"), qPrintable(told));
        QCOMPARE(w.messages, std::vector<std::string>{Exposure::EndMessage});
        QVERIFY(w.led == LedState::Idle);
        QCOMPARE(QString::fromStdString(w.texts.at(Label::Lcount)), QString("00:00"));
        QVERIFY(!w.timerOn);
        return;
    }
    QVERIFY2(told.endsWith("; paused with " + shown + " left; press Start to go on"),
             qPrintable(told));
    QCOMPARE(QString::fromStdString(w.texts.at(Label::Lcount)), shown);
    QVERIFY(w.messages.empty());
    w.userClicks(Button::BtnStart);
    w.advanceMs(10000);
    QCOMPARE(w.messages, std::vector<std::string>{Exposure::EndMessage});
    QCOMPARE(w.dtrHighUs() - litBefore, startGivesMs * 1000LL);
}

QTEST_APPLESS_MAIN(MachineSleepTest)
#include "tst_machinesleep.moc"
