// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingWindow.h"

#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace {

const QString Com2 = "OPENCOM COM2,1200,N,8,1";
const QString Com1 = "OPENCOM COM1,1200,N,8,1";

QStringList toList(const std::vector<std::string> &v)
{
    QStringList list;
    for (const auto &s : v)
        list << QString::fromStdString(s);
    return list;
}

QString textOf(const RecordingWindow &w, Label l)
{
    return QString::fromStdString(w.text(l));
}

// The calls made from index `from` on.
QStringList since(const std::vector<std::string> &v, std::size_t from)
{
    return toList({v.begin() + qsizetype(from), v.end()});
}

void verifyIdle(const RecordingWindow &w)
{
    QCOMPARE(textOf(w, Label::Lmin), "00");
    QCOMPARE(textOf(w, Label::Lsec), "00");
    QCOMPARE(textOf(w, Label::Lcount), "00:00");
    QCOMPARE(w.value(ScrollBar::MinScrol), 0);
    QCOMPARE(w.value(ScrollBar::SecScrol), 0);
    QVERIFY(w.led == LedState::Idle);
    QVERIFY(w.enabled(Button::BtnStart));
    QVERIFY(!w.enabled(Button::BtnStop));
    QVERIFY(!w.enabled(Button::BtnCancel));
    QVERIFY(w.enabled(Button::BtnQuit));
    QVERIFY(w.enabled(ScrollBar::MinScrol));
    QVERIFY(w.enabled(ScrollBar::SecScrol));
    QCOMPARE(w.exposure.Allready, 0);
    QCOMPARE(w.exposure.OkFin, 0);
    QCOMPARE(w.exposure.Counter, 0.0f);
    QCOMPARE(w.exposure.Tmin, 0.0f);
    QCOMPARE(w.exposure.Tsec, 0.0f);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 0");
}

void verifyRunning(const RecordingWindow &w)
{
    QVERIFY(w.timerOn);
    QCOMPARE(w.exposure.Allready, 1);
    QVERIFY(w.led == LedState::Exposing);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 1");
    QVERIFY(!w.enabled(Button::BtnStart));
    QVERIFY(w.enabled(Button::BtnStop));
    QVERIFY(w.enabled(Button::BtnCancel));
    QVERIFY(!w.enabled(Button::BtnQuit));
    QVERIFY(!w.enabled(ScrollBar::MinScrol));
    QVERIFY(!w.enabled(ScrollBar::SecScrol));
}

void verifyPaused(const RecordingWindow &w)
{
    QVERIFY(!w.timerOn);
    QVERIFY(w.led == LedState::Paused);
    QVERIFY(w.red());
    QVERIFY(w.enabled(Button::BtnStart));
    QVERIFY(w.enabled(Button::BtnStop));
    QVERIFY(w.enabled(Button::BtnCancel));
    QVERIFY(w.enabled(Button::BtnQuit));
    QVERIFY(w.enabled(ScrollBar::MinScrol));
    QVERIFY(w.enabled(ScrollBar::SecScrol));
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 0");
}

// A window that has started up on COM2 and shows min:sec.
struct Selected : RecordingWindow
{
    Selected(int minutes, int seconds)
    {
        exposure.startUp();
        userMoves(ScrollBar::MinScrol, minutes);
        userMoves(ScrollBar::SecScrol, seconds);
    }
};

} // namespace

class ExposureTest : public QObject
{
    Q_OBJECT

private slots:
    void startUpTriesCom2ThenCom1_data();
    void startUpTriesCom2ThenCom1();
    void startUpReachesIdle();
    void quitLowersDtrThenRts();
    void selectionShowsTheDuration();
    void exposureRunsToItsEnd_data();
    void exposureRunsToItsEnd();
    void endOfCountdownInOrder();
    void zeroDurationIsRefused_data();
    void zeroDurationIsRefused();
    void stopPausesAndStartResumes();
    void pausesKeepTheSelectedLight_data();
    void pausesKeepTheSelectedLight();
    void pausesCountFromTheLineCalls();
    void ticksDueInAStallComeWhenItEnds_data();
    void ticksDueInAStallComeWhenItEnds();
    void stopThenCancelKeepsNoRest();
    void lightWaitsForARaiseThatReachesTheLine_data();
    void lightWaitsForARaiseThatReachesTheLine();
    void ctrlZPausesWhileStopped_data();
    void ctrlZPausesWhileStopped();
    void newSelectionAfterStopStartsAfresh();
    void cancel_data();
    void cancel();
};

void ExposureTest::startUpTriesCom2ThenCom1_data()
{
    QTest::addColumn<int>("com2");
    QTest::addColumn<int>("com1");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("started");
    const QStringList rest{"TXD 0", "RTS 0", "DTR 0"};
    QTest::newRow("COM2 opens, COM1 never tried") << 1 << 1 << (QStringList{Com2} + rest) << true;
    QTest::newRow("COM2 fails, COM1 opens") << 0 << 7 << (QStringList{Com2, Com1} + rest) << true;
    QTest::newRow("any non-zero result is open") << -1 << 0 << (QStringList{Com2} + rest) << true;
    QTest::newRow("both fail: no line call") << 0 << 0 << QStringList{Com2, Com1} << false;
}

void ExposureTest::startUpTriesCom2ThenCom1()
{
    QFETCH(int, com2);
    QFETCH(int, com1);
    QFETCH(QStringList, lines);
    QFETCH(bool, started);

    RecordingWindow w;
    w.openResults = {{"COM2", std::int16_t(com2)}, {"COM1", std::int16_t(com1)}};
    QCOMPARE(w.exposure.startUp(), started);
    QCOMPARE(toList(w.lineCalls), lines);
    if (started) {
        QVERIFY(w.messages.empty());
        QVERIFY(!w.closed);
    } else {
        // One message, then the window closes and nothing else is set up.
        QCOMPARE(toList(w.calls),
                 QStringList({Com2, Com1, "message Pas d'interface disponible", "close"}));
    }
}

void ExposureTest::startUpReachesIdle()
{
    RecordingWindow w;
    QVERIFY(w.exposure.startUp());
    verifyIdle(w);
    QVERIFY(!w.timerOn);
    QCOMPARE(QString::fromStdString(w.focus), "MinScrol");
}

void ExposureTest::quitLowersDtrThenRts()
{
    Selected w(0, 4);
    w.userClicks(Button::BtnStart);
    w.advanceMs(1000);
    w.userClicks(Button::BtnStop);
    const auto before = w.calls.size();
    w.userClicks(Button::BtnQuit);
    QCOMPARE(since(w.calls, before), QStringList({"DTR 0", "RTS 0", "close"}));
}

void ExposureTest::selectionShowsTheDuration()
{
    RecordingWindow w;
    w.exposure.startUp();
    w.userMoves(ScrollBar::MinScrol, 2);
    QCOMPARE(textOf(w, Label::Lmin), "02");
    QCOMPARE(textOf(w, Label::Lcount), "02:00");
    w.userMoves(ScrollBar::SecScrol, 30);
    QCOMPARE(textOf(w, Label::Lsec), "30");
    QCOMPARE(textOf(w, Label::Lcount), "02:30");
    w.userMoves(ScrollBar::MinScrol, 10);
    QCOMPARE(textOf(w, Label::Lcount), "10:30");
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 0"); // selecting touches no line
}

void ExposureTest::exposureRunsToItsEnd_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("afterFirstTick");
    QTest::newRow("0:03") << 0 << 3 << "00:02";
    QTest::newRow("1:00") << 1 << 0 << "00:59";
    QTest::newRow("2:30") << 2 << 30 << "02:29";
    QTest::newRow("10:59, the longest") << 10 << 59 << "10:58";
}

void ExposureTest::exposureRunsToItsEnd()
{
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    QFETCH(QString, afterFirstTick);
    const int duration = minutes * 60 + seconds;

    Selected w(minutes, seconds);
    const auto linesBefore = w.lineCalls.size();
    w.userClicks(Button::BtnStart);
    QCOMPARE(since(w.lineCalls, linesBefore), QStringList{"DTR 1"}); // at once
    QCOMPARE(w.exposure.Counter, float(duration));
    QCOMPARE(w.exposure.Tmin, float(minutes));
    QCOMPARE(w.exposure.Tsec, float(seconds));
    verifyRunning(w);

    w.advanceMs(999);
    QCOMPARE(w.ticks, 0);
    w.advanceMs(1);
    QCOMPARE(textOf(w, Label::Lcount), afterFirstTick);
    verifyRunning(w);

    // While the end message is open: lamp off, indicator green, no tick, window inert.
    bool checkedEnding = false;
    w.whileMessageOpen = [&](const std::string &) {
        QCOMPARE(textOf(w, Label::Lcount), "00:00");
        QVERIFY(!w.timerOn);
        QVERIFY(w.led == LedState::Idle);
        QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 0");
        QCOMPARE(w.exposure.OkFin, 1);
        QVERIFY(!w.enabled(Button::BtnStart));
        QVERIFY(!w.enabled(Button::BtnQuit));
        checkedEnding = true;
    };
    w.advanceMs(1000LL * duration);
    QVERIFY(checkedEnding);
    QCOMPARE(w.ticks, duration);
    QCOMPARE(w.dtrHighMs(), 1000LL * duration);
    QCOMPARE(toList(w.messages), QStringList{Exposure::EndMessage});

    verifyIdle(w);
    QVERIFY(!w.timerOn);
    QCOMPARE(QString::fromStdString(w.focus), "MinScrol");
    w.advanceMs(5000);
    QCOMPARE(w.ticks, duration);
}

void ExposureTest::endOfCountdownInOrder()
{
    Selected w(0, 3);
    w.userClicks(Button::BtnStart);
    w.advanceMs(2000);
    QCOMPARE(textOf(w, Label::Lcount), "00:01");
    const auto before = w.calls.size();
    w.advanceMs(1000);
    const QStringList end = since(w.calls, before).mid(0, 9);
    QCOMPARE(end,
             QStringList({"DTR 1", "Led exposing", "Lcount 00:00", "Tdown off", "Led idle", "DTR 0",
                          "beep", QString("message ") + Exposure::EndMessage, "DTR 0"}));
    // The reset ends by giving the focus to MinScrol, after enabling it.
    const QStringList all = toList(w.calls);
    QVERIFY(all.lastIndexOf("MinScrol enabled") < all.lastIndexOf("focus MinScrol"));
    QCOMPARE(all.last(), "focus MinScrol");
}

void ExposureTest::zeroDurationIsRefused_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("idle") << false;
    QTest::newRow("paused, selection moved back to zero") << true;
}

void ExposureTest::zeroDurationIsRefused()
{
    QFETCH(bool, paused);
    Selected w(0, 0);
    if (paused) {
        w.userMoves(ScrollBar::SecScrol, 5);
        w.userClicks(Button::BtnStart);
        w.advanceMs(2000);
        w.userClicks(Button::BtnStop);
        w.userMoves(ScrollBar::SecScrol, 0);
    }
    const LedState led = w.led;
    const auto before = w.calls.size();
    w.userClicks(Button::BtnStart);
    QCOMPARE(since(w.calls, before),
             QStringList{QString("message ") + Exposure::ZeroDurationMessage});
    QCOMPARE(w.exposure.Allready, 0);
    QVERIFY(w.led == led);
    QVERIFY(!w.timerOn);
    w.advanceMs(3000);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 0");
}

void ExposureTest::stopPausesAndStartResumes()
{
    Selected w(0, 7);
    w.userClicks(Button::BtnStart);
    w.advanceMs(2000);
    QCOMPARE(textOf(w, Label::Lcount), "00:05");

    w.advanceMs(400);
    auto before = w.calls.size();
    w.userClicks(Button::BtnStop);
    QCOMPARE(
        since(w.calls, before),
        QStringList({"DTR 0", "Tdown pause", "Led paused", "BtnQuit enabled", "BtnCancel enabled",
                     "BtnStart enabled", "MinScrol enabled", "SecScrol enabled"}));
    verifyPaused(w);
    QCOMPARE(textOf(w, Label::Lcount), "00:05");
    QCOMPARE(w.exposure.Allready, 1);
    w.advanceMs(5000);
    QCOMPARE(w.ticks, 2);

    // Stop stays enabled; a second Stop repeats the same steps and keeps the rest of the second.
    before = w.calls.size();
    w.userClicks(Button::BtnStop);
    QCOMPARE(since(w.calls, before).first(), "DTR 0");
    verifyPaused(w);

    // Resume: the lamp at once, and Tdown after it, from its instant; the 600 ms left of the
    // interrupted second come first.
    before = w.calls.size();
    w.userClicks(Button::BtnStart);
    QCOMPARE(
        since(w.calls, before),
        QStringList({"Led exposing", "DTR 1", "BtnQuit disabled", "BtnStart disabled",
                     "BtnStop enabled", "Tdown resume", "MinScrol disabled", "SecScrol disabled"}));
    verifyRunning(w);
    QCOMPARE(w.exposure.Counter, 5.0f);
    w.advanceMs(599);
    QCOMPARE(textOf(w, Label::Lcount), "00:05");
    w.advanceMs(1);
    QCOMPARE(textOf(w, Label::Lcount), "00:04");
    QCOMPARE(w.ticks, 3);
    w.advanceMs(999);
    QCOMPARE(w.ticks, 3);
    w.advanceMs(1);
    QCOMPARE(textOf(w, Label::Lcount), "00:03");

    w.advanceMs(3000);
    QCOMPARE(toList(w.messages), QStringList{Exposure::EndMessage});
    QCOMPARE(w.dtrHighMs(), 7000);
}

// Each row: the duration, then the moments of the Stops, in ms of running time since Start; each
// pause lasts a while, then Start resumes.
void ExposureTest::pausesKeepTheSelectedLight_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QList<int>>("stops");
    QTest::addColumn<int>("pausedMs");

    QTest::newRow("one pause") << 5 << QList<int>{2500} << 3000;
    QTest::newRow("two pauses") << 5 << QList<int>{1200, 3700} << 1700;
    QTest::newRow("right after a tick") << 5 << QList<int>{2001} << 1000;
    QTest::newRow("on a tick, once it has run") << 5 << QList<int>{2000} << 1000;
    QTest::newRow("right before a tick") << 5 << QList<int>{2999} << 2500;
    QTest::newRow("at once after Start") << 3 << QList<int>{0} << 800;
    QTest::newRow("just before the end") << 3 << QList<int>{2999} << 4000;
    QTest::newRow("two in one second") << 4 << QList<int>{1100, 1900} << 333;
    QTest::newRow("a pause shorter than a millisecond's rest") << 2 << QList<int>{1999} << 1;
    QTest::newRow("ten pauses in a minute")
        << 60 << QList<int>{1, 999, 7250, 12000, 23456, 30001, 41999, 50500, 58000, 59999} << 1234;
}

void ExposureTest::pausesKeepTheSelectedLight()
{
    QFETCH(int, seconds);
    QFETCH(QList<int>, stops);
    QFETCH(int, pausedMs);

    Selected w(seconds / 60, seconds % 60);
    w.userClicks(Button::BtnStart);
    int ran = 0; // running time since Start
    for (qsizetype i = 0; i < stops.size(); ++i) {
        const int stopAt = stops[i];
        w.advanceMs(stopAt - ran);
        ran = stopAt;
        QCOMPARE(w.ticks, ran / 1000);
        w.userClicks(Button::BtnStop);
        w.advanceMs(pausedMs);
        QCOMPARE(w.ticks, ran / 1000); // no tick while paused

        const auto linesBefore = w.lineCalls.size();
        w.userClicks(Button::BtnStart);
        QCOMPARE(since(w.lineCalls, linesBefore), QStringList{"DTR 1"}); // at once
        QVERIFY(w.led == LedState::Exposing);
        // The next tick comes when the interrupted second is complete, and not before.
        const int rest = 1000 - ran % 1000;
        if (i + 1 < stops.size() && stops[i + 1] < ran + rest)
            continue; // the next Stop comes first
        w.advanceMs(rest - 1);
        QCOMPARE(w.ticks, ran / 1000);
        w.advanceMs(1);
        ran += rest;
        QCOMPARE(w.ticks, ran / 1000);
    }
    w.advanceMs(1000LL * seconds - ran);

    QCOMPARE(w.ticks, seconds);
    QCOMPARE(toList(w.messages), QStringList{Exposure::EndMessage});
    QCOMPARE(w.dtrHighMs(), 1000LL * seconds);
    verifyIdle(w);
    QCOMPARE(std::count(w.lineCalls.begin(), w.lineCalls.end(), "DTR 1"),
             std::ptrdiff_t(1 + stops.size() + seconds));
}

// Every call takes time, as on a real machine: the pauses and resumes count from the instants
// of Stop's DTR(0) and the resume's DTR(1), not from when Tdown is told, so sixty pauses in
// thirty seconds give the light of a run with none to the microsecond.
void ExposureTest::pausesCountFromTheLineCalls()
{
    Selected plain(0, 30);
    plain.callCostUs = 41;
    plain.userClicks(Button::BtnStart);
    plain.advanceMs(31000);

    Selected w(0, 30);
    w.callCostUs = 41;
    w.userClicks(Button::BtnStart);
    for (int pause = 0; pause < 60; ++pause) {
        w.advanceMs(pause % 7 == 0 ? 1 : 487);
        w.userClicks(Button::BtnStop);
        w.advanceMs(pause % 5 == 0 ? 2 : 130);
        w.userClicks(Button::BtnStart);
    }
    w.advanceMs(31000);
    QCOMPARE(toList(w.messages), QStringList{Exposure::EndMessage});
    // The end's own calls after its last tick, the same with or without pauses.
    QVERIFY(std::abs(plain.dtrHighUs() - 30'000'000LL) < 1000);
    QCOMPARE(w.dtrHighUs(), plain.dtrHighUs());
}

// Each row: the duration, how long it runs, how long the process then cannot run, whether the
// exposure was cancelled just before; then the light given and the ticks that ran in all.
void ExposureTest::ticksDueInAStallComeWhenItEnds_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("lightMs");
    QTest::addColumn<int>("ticks");

    QTest::newRow("3 s stall in a 5 s exposure") << 5 << 1500 << 3000 << false << 5000 << 5;
    QTest::newRow("a stall over a single tick") << 5 << 2900 << 200 << false << 5000 << 5;
    QTest::newRow("ending within the stall") << 3 << 500 << 10000 << false << 10500 << 3;
    QTest::newRow("ending at the stall's end") << 4 << 1000 << 3000 << false << 4000 << 4;
    QTest::newRow("cancelled, then a stall") << 5 << 1500 << 3000 << true << 1500 << 2;
}

void ExposureTest::ticksDueInAStallComeWhenItEnds()
{
    QFETCH(int, seconds);
    QFETCH(int, runMs);
    QFETCH(int, stallMs);
    QFETCH(bool, cancelled);
    QFETCH(int, lightMs);
    QFETCH(int, ticks);

    Selected w(0, seconds);
    int ended = 0; // how many ticks had run when the end message opened
    w.whileMessageOpen = [&](const std::string &) { ended = w.ticks; };
    w.userClicks(Button::BtnStart);
    w.advanceMs(runMs);
    if (cancelled)
        w.userClicks(Button::BtnCancel);
    w.stallMs(stallMs);
    w.advanceMs(10000);

    QCOMPARE(w.ticks, ticks);
    QCOMPARE(w.dtrHighMs(), lightMs);
    QVERIFY(!w.timerOn);
    QCOMPARE(ended, cancelled ? 0 : seconds);
    QCOMPARE(w.messages.size(), cancelled ? 0u : 1u);
    QCOMPARE(textOf(w, Label::Lcount), "00:00");
    QVERIFY(w.led == LedState::Idle);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 0");
    // The one tick after a Cancel marks the countdown ended; after the end box it is cleared.
    QCOMPARE(w.exposure.OkFin, cancelled ? 1 : 0);
}

// Each row: what the window is doing when the program is stopped (Ctrl-Z) for 3 s. Only a lamp
// that is on is switched off, and it comes back when the program continues; the light is the
// selected time whatever the stop.
void ExposureTest::ctrlZPausesWhileStopped_data()
{
    QTest::addColumn<QString>("state");

    QTest::newRow("running") << "running";
    QTest::newRow("resumed") << "resumed";
    QTest::newRow("paused") << "paused";
    QTest::newRow("cancelled, its last tick pending") << "cancelled";
    QTest::newRow("idle") << "idle";
}

void ExposureTest::ctrlZPausesWhileStopped()
{
    QFETCH(QString, state);

    Selected w(0, 5);
    if (state != "idle") {
        w.userClicks(Button::BtnStart);
        QCOMPARE(w.tdownTicksLeft, 5); // the lamp's end: five ticks on
        w.advanceMs(1300);
    }
    if (state == "paused" || state == "resumed")
        w.userClicks(Button::BtnStop);
    if (state == "resumed")
        w.userClicks(Button::BtnStart);
    if (state == "cancelled")
        w.userClicks(Button::BtnCancel);
    const bool lampOn = state == "running" || state == "resumed";
    const auto before = w.lineCalls.size();
    const auto shown = w.texts;

    w.exposure.programStopping();
    QCOMPARE(since(w.lineCalls, before), lampOn ? QStringList{"DTR 0"} : QStringList{});
    QVERIFY(!lampOn || !w.timerOn);
    w.advanceMs(3000); // stopped: nothing runs, and Tdown is paused if it ran
    QCOMPARE(w.ticks, state == "idle" ? 0 : state == "cancelled" ? 2 : 1);
    w.exposure.programContinued();
    QCOMPARE(since(w.lineCalls, before), lampOn ? QStringList({"DTR 0", "DTR 1"}) : QStringList{});
    if (lampOn) {
        verifyRunning(w);
        QCOMPARE(w.texts, shown);
        QCOMPARE(w.tdownTicksLeft, 4); // told again at the resume
        w.advanceMs(3700);
        QCOMPARE(w.messages.size(), 1u);
        QCOMPARE(w.dtrHighMs(), 5000);
    }
}

void ExposureTest::stopThenCancelKeepsNoRest()
{
    Selected w(0, 5);
    w.userClicks(Button::BtnStart);
    w.advanceMs(2500);
    w.userClicks(Button::BtnStop);
    w.advanceMs(1000);
    w.userClicks(Button::BtnCancel);
    verifyIdle(w);
    QVERIFY(!w.timerOn);
    QCOMPARE(w.dtrHighMs(), 2500);
    w.advanceMs(5000);
    QCOMPARE(w.ticks, 2);

    // The next exposure is a fresh one: a whole interval before its first tick.
    w.userMoves(ScrollBar::SecScrol, 3);
    w.userClicks(Button::BtnStart);
    w.advanceMs(999);
    QCOMPARE(w.ticks, 2);
    w.advanceMs(1);
    QCOMPARE(w.ticks, 3);
    w.advanceMs(2000);
    QCOMPARE(toList(w.messages), QStringList{Exposure::EndMessage});
    QCOMPARE(w.dtrHighMs(), 2500 + 3000);
}

void ExposureTest::newSelectionAfterStopStartsAfresh()
{
    Selected w(0, 7);
    w.userClicks(Button::BtnStart);
    w.advanceMs(1500);
    w.userClicks(Button::BtnStop);
    w.userMoves(ScrollBar::SecScrol, 4);
    QCOMPARE(w.exposure.Allready, 0);
    QCOMPARE(textOf(w, Label::Lcount), "00:04");
    QVERIFY(w.led == LedState::Paused); // still paused until Start

    const auto highBefore = w.dtrHighMs();
    w.userClicks(Button::BtnStart);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 1");
    QCOMPARE(w.exposure.Counter, 4.0f);
    // Fresh: a whole interval before the first tick, not the rest of the paused one.
    w.advanceMs(999);
    QCOMPARE(textOf(w, Label::Lcount), "00:04");
    w.advanceMs(3001);
    QCOMPARE(toList(w.messages), QStringList{Exposure::EndMessage});
    QCOMPARE(w.dtrHighMs() - highBefore, 4000);
}

void ExposureTest::cancel_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("while running") << false;
    QTest::newRow("while paused") << true;
}

void ExposureTest::cancel()
{
    QFETCH(bool, paused);
    Selected w(1, 5);
    w.userClicks(Button::BtnStart);
    w.advanceMs(2500);
    if (paused)
        w.userClicks(Button::BtnStop);

    const auto linesBefore = w.lineCalls.size();
    w.userClicks(Button::BtnCancel);
    QCOMPARE(since(w.lineCalls, linesBefore), QStringList{"DTR 0"});
    verifyIdle(w);
    QCOMPARE(QString::fromStdString(w.focus), "MinScrol");
    QCOMPARE(w.timerOn, !paused); // the reset leaves Tdown as it was

    // A countdown cancelled while running still gets exactly one tick, which only stops Tdown.
    const int ticksBefore = w.ticks;
    const auto callsBefore = w.calls.size();
    w.advanceMs(5000);
    QCOMPARE(w.ticks - ticksBefore, paused ? 0 : 1);
    QVERIFY(!w.timerOn);
    QCOMPARE(w.lineCalls.size(), linesBefore + 1);
    if (!paused) {
        QCOMPARE(since(w.calls, callsBefore), QStringList({"Tdown off", "Led idle"}));
        QCOMPARE(w.exposure.OkFin, 1);
    }
    QCOMPARE(textOf(w, Label::Lcount), "00:00");

    // The next fresh start clears what that tick left and runs normally.
    w.userMoves(ScrollBar::SecScrol, 2);
    w.userClicks(Button::BtnStart);
    QCOMPARE(w.exposure.OkFin, 0);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 1");
    w.advanceMs(2000);
    QCOMPARE(QString::fromStdString(w.messages.back()), Exposure::EndMessage);
}

// The adapter is out when Start raises the lamp: nothing is counted until a raise reaches the
// line, each tick meanwhile only trying again, so the board still gets the selected light; and
// a Cancel meanwhile leaves it dark.
void ExposureTest::lightWaitsForARaiseThatReachesTheLine_data()
{
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("fresh start") << false << false;
    QTest::newRow("resume") << true << false;
    QTest::newRow("fresh start, then Cancel") << false << true;
}

void ExposureTest::lightWaitsForARaiseThatReachesTheLine()
{
    QFETCH(bool, resume);
    QFETCH(bool, cancel);
    Selected w(0, 5);
    if (resume) {
        w.userClicks(Button::BtnStart);
        w.advanceMs(1300);
        w.userClicks(Button::BtnStop);
        w.advanceMs(1000);
    }
    const QString shown = textOf(w, Label::Lcount);
    const long long litBefore = w.dtrHighUs();
    w.dtrReaches = false;
    w.userClicks(Button::BtnStart);
    w.advanceMs(2550);
    QCOMPARE(textOf(w, Label::Lcount), shown); // nothing counted
    QCOMPARE(w.dtrHighUs(), litBefore);
    QVERIFY(w.timerOn);
    const auto before = w.lineCalls.size();
    if (cancel)
        w.userClicks(Button::BtnCancel);
    w.dtrReaches = true;
    w.advanceMs(200);
    if (cancel) {
        QCOMPARE(QStringList(since(w.lineCalls, before)).count("DTR 1"), 0);
        QVERIFY(!w.timerOn);
        return;
    }
    // Back: the next try lights the lamp, and the light is counted from it.
    QCOMPARE(QStringList(since(w.lineCalls, before)).first(), "DTR 1");
    w.advanceMs(6000);
    QCOMPARE(w.messages, std::vector<std::string>{Exposure::EndMessage});
    QCOMPARE(w.dtrHighUs(), 5'000'000LL);
}

QTEST_APPLESS_MAIN(ExposureTest)
#include "tst_exposure.moc"
