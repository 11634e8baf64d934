// SPDX-License-Identifier: GPL-3.0-or-later
// Where the countdown's deadlines fall: from the fresh start, through pauses, after late ticks.

#include "TickSchedule.h"

#include <QTest>

namespace {

using namespace std::chrono_literals;

TickSchedule::Time ms(long long n)
{
    return std::chrono::milliseconds(n);
}

long long msOf(TickSchedule::Time t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
}

} // namespace

class TestTickSchedule : public QObject
{
    Q_OBJECT

private slots:
    void deadlines_data();
    void deadlines();
    void dueOnlyWhileOn();
};

// Each row: a script of steps at given times and the deadline expected after each step
// ("off" when switched off). Steps: s fresh start, t tick taken, p pause, r resume, o off.
void TestTickSchedule::deadlines_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("fresh start, ticks on time") << "sttt" << QList<int>{500, 1500, 2500, 3500}
                                                << QStringList{"1500", "2500", "3500", "4500"};
    // A tick taken late does not push the next one back.
    QTest::newRow("late ticks, no drift")
        << "sttt" << QList<int>{0, 1090, 2001, 3999} << QStringList{"1000", "2000", "3000", "4000"};
    QTest::newRow("pause and resume carry the rest")
        << "stpr" << QList<int>{0, 1000, 1300, 5000} << QStringList{"1000", "2000", "off", "5700"};
    QTest::newRow("resume, then a whole interval")
        << "stprt" << QList<int>{0, 1000, 1300, 5000, 5700}
        << QStringList{"1000", "2000", "off", "5700", "6700"};
    QTest::newRow("a second pause keeps the first rest")
        << "sppr" << QList<int>{0, 250, 900, 2000} << QStringList{"1000", "off", "off", "2750"};
    QTest::newRow("two pauses in one interval")
        << "sprpr" << QList<int>{0, 400, 1000, 1500, 3000}
        << QStringList{"1000", "off", "1600", "off", "3100"};
    // Stopped after a deadline whose tick was not taken yet: that tick is due at the resume.
    QTest::newRow("paused with a tick due")
        << "spr" << QList<int>{0, 1004, 9000} << QStringList{"1000", "off", "8996"};
    QTest::newRow("a resume while on changes nothing")
        << "sr" << QList<int>{0, 600} << QStringList{"1000", "1000"};
    QTest::newRow("off forgets the rest")
        << "spor" << QList<int>{0, 300, 400, 2000} << QStringList{"1000", "off", "off", "3000"};
    QTest::newRow("a fresh start forgets the rest")
        << "spst" << QList<int>{0, 300, 2000, 3000} << QStringList{"1000", "off", "3000", "4000"};
}

void TestTickSchedule::deadlines()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, at);
    QFETCH(QStringList, expected);
    QCOMPARE(at.size(), steps.size());

    TickSchedule schedule;
    QStringList got;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const auto now = ms(at[i]);
        switch (steps[i].toLatin1()) {
        case 's': schedule.freshStart(now); break;
        case 't':
            QVERIFY(schedule.isDue(now));
            schedule.taken();
            break;
        case 'p': schedule.pause(now); break;
        case 'r': schedule.resume(now); break;
        case 'o': schedule.off(); break;
        default: QFAIL("unknown step");
        }
        got << (schedule.isOn() ? QString::number(msOf(schedule.next())) : QStringLiteral("off"));
    }
    QCOMPARE(got, expected);
}

void TestTickSchedule::dueOnlyWhileOn()
{
    TickSchedule schedule;
    QVERIFY(!schedule.isDue(ms(5000)));
    schedule.freshStart(ms(0));
    QVERIFY(!schedule.isDue(1000ms - 1ns));
    QVERIFY(schedule.isDue(ms(1000)));
    // Three deadlines passed while nothing ran: each is taken in turn, then the next is ahead.
    int taken = 0;
    while (schedule.isDue(ms(3500))) {
        schedule.taken();
        ++taken;
    }
    QCOMPARE(taken, 3);
    QCOMPARE(msOf(schedule.next()), 4000);
    schedule.off();
    QVERIFY(!schedule.isDue(ms(9000)));
}

QTEST_APPLESS_MAIN(TestTickSchedule)
#include "tst_tickschedule.moc"
