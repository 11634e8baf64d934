#include "RecordingWindow.h"

#include <QTest>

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
    QVERIFY(w.led == LedColour::Green);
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
    QVERIFY(w.led == LedColour::Red);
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
    QVERIFY(w.led == LedColour::Red);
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
        QVERIFY(w.led == LedColour::Green);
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
             QStringList({"DTR 1", "Led red", "Lcount 00:00", "Tdown off", "Led green", "DTR 0",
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
    const LedColour led = w.led;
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

    w.userClicks(Button::BtnStop);
    verifyPaused(w);
    QCOMPARE(textOf(w, Label::Lcount), "00:05");
    QCOMPARE(w.exposure.Allready, 1);
    w.advanceMs(5000);
    QCOMPARE(w.ticks, 2);

    // Stop stays enabled; a second Stop repeats the same steps.
    auto before = w.calls.size();
    w.userClicks(Button::BtnStop);
    QCOMPARE(since(w.calls, before).first(), "DTR 0");
    verifyPaused(w);

    // Resume: no line call; the line comes back at the first tick, one interval later.
    before = w.lineCalls.size();
    w.userClicks(Button::BtnStart);
    verifyRunning(w);
    QCOMPARE(w.lineCalls.size(), before);
    QCOMPARE(w.exposure.Counter, 5.0f);
    w.advanceMs(999);
    QCOMPARE(w.lineCalls.size(), before);
    w.advanceMs(1);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 1");
    QCOMPARE(textOf(w, Label::Lcount), "00:04");

    // That first interval after the resume is counted with the line low.
    w.advanceMs(4000);
    QCOMPARE(toList(w.messages), QStringList{Exposure::EndMessage});
    QCOMPARE(w.dtrHighMs(), 2000 + 4000);
}

void ExposureTest::newSelectionAfterStopStartsAfresh()
{
    Selected w(0, 7);
    w.userClicks(Button::BtnStart);
    w.advanceMs(1000);
    w.userClicks(Button::BtnStop);
    w.userMoves(ScrollBar::SecScrol, 4);
    QCOMPARE(w.exposure.Allready, 0);
    QCOMPARE(textOf(w, Label::Lcount), "00:04");

    const auto highBefore = w.dtrHighMs();
    w.userClicks(Button::BtnStart);
    QCOMPARE(QString::fromStdString(w.lineCalls.back()), "DTR 1");
    QCOMPARE(w.exposure.Counter, 4.0f);
    w.advanceMs(4000);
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
        QCOMPARE(since(w.calls, callsBefore), QStringList({"Tdown off", "Led green"}));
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

QTEST_APPLESS_MAIN(ExposureTest)
#include "tst_exposure.moc"
