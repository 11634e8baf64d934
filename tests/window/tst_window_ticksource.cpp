// SPDX-License-Identifier: GPL-3.0-or-later
// Tdown on the real clock and event loop: ticks that fell due while the loop could not run come
// one after another once it runs, and none once switched off or paused.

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

} // namespace

class TestTickSource : public QObject
{
    Q_OBJECT

private slots:
    void ticksByItself();
    void dueTicksComeAfterAStall_data();
    void dueTicksComeAfterAStall();
    void pauseCarriesADueTick();
};

void TestTickSource::ticksByItself()
{
    TickSource tdown;
    int ticks = 0;
    connect(&tdown, &TickSource::timeout, this, [&] { ++ticks; });
    tdown.apply(TdownSwitch::FreshStart);
    QVERIFY(tdown.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(ticks, 2, 10000);
    tdown.apply(TdownSwitch::Off);
    QVERIFY(!tdown.isActive());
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

    TickSource tdown;
    int count = 0;
    connect(&tdown, &TickSource::timeout, this, [&] {
        ++count;
        if (count == 1 && firstTickSwitch >= 0)
            tdown.apply(TdownSwitch(firstTickSwitch));
        if (count == 2)
            tdown.apply(TdownSwitch::Off); // before a third deadline, however late this runs
    });
    tdown.apply(TdownSwitch::FreshStart);
    stall(std::chrono::milliseconds(2300));
    QTRY_COMPARE_WITH_TIMEOUT(count, ticks, 5000);
    QVERIFY(!tdown.isActive());
    QTest::qWait(300);
    QCOMPARE(count, ticks);
}

void TestTickSource::pauseCarriesADueTick()
{
    TickSource tdown;
    int count = 0;
    connect(&tdown, &TickSource::timeout, this, [&] { ++count; });
    tdown.apply(TdownSwitch::FreshStart);
    stall(std::chrono::milliseconds(1200));
    // The deadline has passed, but a Stop comes first: its tick is not delivered now...
    tdown.apply(TdownSwitch::Pause);
    QTest::qWait(300);
    QCOMPARE(count, 0);
    // ...and is the first thing the resume delivers, long before a whole interval.
    tdown.apply(TdownSwitch::Resume);
    QTRY_COMPARE_WITH_TIMEOUT(count, 1, 5000);
    tdown.apply(TdownSwitch::Off);
}

QTEST_MAIN(TestTickSource)
#include "tst_window_ticksource.moc"
