// SPDX-License-Identifier: GPL-3.0-or-later
// Tdown on the real clock and event loop: ticks that fell due while the loop could not run come
// one after another once it runs, and none once switched off or paused; the lamp goes off at the
// last tick's deadline even while the loop cannot run.

#include "LampGuard.h"
#include "RecordingLines.h"
#include "TickSource.h"

#include <QTest>

#include <chrono>
#include <thread>

namespace {

// The event loop cannot run: as when the process is stopped or starved.
void stall(std::chrono::milliseconds how_long)
{
    std::this_thread::sleep_for(how_long);
}

// Tdown as the window has it: its timer on the exposure's clock, which tells the lamp guard
// over recording lines.
struct Tdown
{
    RecordingLines lines;
    LampGuard guard{lines};
    ExposureClock clock{guard};
    TickSource source{clock};

    // Long enough for any row: the lamp's end is not what these look at.
    void apply(TdownSwitch how) { clock.switchTdown(how, 100); }
};

} // namespace

class TestTickSource : public QObject
{
    Q_OBJECT

private slots:
    void ticksByItself();
    void dueTicksComeAfterAStall_data();
    void dueTicksComeAfterAStall();
    void pauseCarriesADueTick();
    void lampGoesOffAtItsEndThroughAStall();
};

void TestTickSource::ticksByItself()
{
    Tdown tdown;
    int ticks = 0;
    connect(&tdown.source, &TickSource::timeout, this, [&] { ++ticks; });
    tdown.apply(TdownSwitch::FreshStart);
    QVERIFY(tdown.source.isActive());
    // qWaitFor, then the comparison: Qt 6.8's QTRY_ macros narrow their timeout to int, which
    // -Wconversion refuses.
    (void)QTest::qWaitFor([&] { return ticks == 2; }, 10000);
    QCOMPARE(ticks, 2);
    tdown.apply(TdownSwitch::Off);
    QVERIFY(!tdown.source.isActive());
    QTest::qWait(1300);
    QCOMPARE(ticks, 2);
}

// Each row: what the first tick does to Tdown, and how many ticks come in all after a stall
// over two deadlines.
void TestTickSource::dueTicksComeAfterAStall_data()
{
    QTest::addColumn<int>("firstTickSwitch"); // -1: nothing
    QTest::addColumn<int>("ticks");

    QTest::newRow("both come") << -1 << 2;
    QTest::newRow("off in the first: the second never comes") << int(TdownSwitch::Off) << 1;
    QTest::newRow("paused in the first") << int(TdownSwitch::Pause) << 1;
}

void TestTickSource::dueTicksComeAfterAStall()
{
    QFETCH(int, firstTickSwitch);
    QFETCH(int, ticks);

    Tdown tdown;
    int count = 0;
    connect(&tdown.source, &TickSource::timeout, this, [&] {
        ++count;
        if (count == 1 && firstTickSwitch >= 0)
            tdown.apply(TdownSwitch(firstTickSwitch));
        if (count == 2)
            tdown.apply(TdownSwitch::Off); // before a third deadline, however late this runs
    });
    tdown.apply(TdownSwitch::FreshStart);
    stall(std::chrono::milliseconds(2300));
    (void)QTest::qWaitFor([&] { return count == ticks; }, 5000);
    QCOMPARE(count, ticks);
    QVERIFY(!tdown.source.isActive());
    QTest::qWait(300);
    QCOMPARE(count, ticks);
}

void TestTickSource::pauseCarriesADueTick()
{
    Tdown tdown;
    int count = 0;
    connect(&tdown.source, &TickSource::timeout, this, [&] { ++count; });
    tdown.apply(TdownSwitch::FreshStart);
    tdown.guard.DTR(1);
    stall(std::chrono::milliseconds(1200));
    // The deadline has passed, but a Stop comes first: its tick is not delivered now...
    tdown.guard.DTR(0); // Tdown counts the pause from the lamp's own instant, as the resume
    tdown.apply(TdownSwitch::Pause);
    QTest::qWait(300);
    QCOMPARE(count, 0);
    // ...and is the first thing the resume delivers, long before a whole interval.
    tdown.guard.DTR(1);
    tdown.apply(TdownSwitch::Resume);
    (void)QTest::qWaitFor([&] { return count == 1; }, 5000);
    QCOMPARE(count, 1);
    tdown.apply(TdownSwitch::Off);
}

// The event loop is held up past the exposure's end, as by a display that does not answer: the
// lamp goes off on time all the same, and the ticks that fell due do not light it again.
void TestTickSource::lampGoesOffAtItsEndThroughAStall()
{
    Tdown tdown;
    int count = 0;
    connect(&tdown.source, &TickSource::timeout, this, [&] {
        ++count;
        tdown.guard.DTR(1); // as every counting tick does
        if (count == 2) {
            tdown.clock.switchTdown(TdownSwitch::Off, 0);
            tdown.guard.DTR(0);
        }
    });
    tdown.clock.switchTdown(TdownSwitch::FreshStart, 2);
    tdown.guard.DTR(1);
    // The lines are read through the guard's lock, so that its thread's calls are seen whole.
    stall(std::chrono::milliseconds(1500));
    tdown.guard.RTS(0);
    QCOMPARE(tdown.lines.calls, QStringList({"DTR 1", "RTS 0"})); // not cut short
    stall(std::chrono::milliseconds(1100));
    tdown.guard.RTS(0);
    QCOMPARE(tdown.lines.calls, QStringList({"DTR 1", "RTS 0", "DTR 0", "RTS 0"}));
    (void)QTest::qWaitFor([&] { return count == 2; }, 5000);
    QCOMPARE(count, 2);
    QCOMPARE(tdown.lines.calls, QStringList({"DTR 1", "RTS 0", "DTR 0", "RTS 0", "DTR 0"}));
}

QTEST_MAIN(TestTickSource)
#include "tst_window_ticksource.moc"
