// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimeTexts.h"

#include <QTest>

// Each slot ending in _data builds a row table, and QTest runs the slot of the same name once per
// row, fetching its columns with QFETCH.
class TimeTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void fieldText_data();
    void fieldText();
    void minutesSeconds_data();
    void minutesSeconds();
    void everyCountdownValue();
    void spokenTime_data();
    void spokenTime();
};

void TimeTextsTest::fieldText_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("7") << 7 << "07";
    QTest::newRow("10") << 10 << "10";
    QTest::newRow("59") << 59 << "59";
    // fieldText only pads to two digits with a leading zero, so a sign or a third digit comes back
    // as plain digits: -5 gives "-5", not "-05".
    QTest::newRow("negative keeps its sign") << -5 << "-5";
    QTest::newRow("three digits") << 100 << "100";
}

void TimeTextsTest::fieldText()
{
    QFETCH(int, n);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(::fieldText(n)), text);
}

void TimeTextsTest::minutesSeconds_data()
{
    QTest::addColumn<float>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0f << "00:00";
    QTest::newRow("9") << 9.0f << "00:09";
    QTest::newRow("59") << 59.0f << "00:59";
    QTest::newRow("60") << 60.0f << "01:00";
    QTest::newRow("149") << 149.0f << "02:29";
    QTest::newRow("600") << 600.0f << "10:00";
    QTest::newRow("659") << 659.0f << "10:59";
    // Minutes are neither wrapped at 60 nor cut to two digits: 6000 s is 100 whole minutes and 0
    // s, so "100:00".
    QTest::newRow("100 minutes are not cut") << 6000.0f << "100:00";
    QTest::newRow("999 min 59 s") << 59999.0f << "999:59";
    QTest::newRow("large count keeps plain digits") << 6000000.0f << "100000:00";
}

void TimeTextsTest::minutesSeconds()
{
    QFETCH(float, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(HdecToHh(seconds)), text);
}

// Every value the countdown can show, from 10:59 down: whole minutes and the seconds left.
void TimeTextsTest::everyCountdownValue()
{
    // 659 is 10 × 60 + 59, the "10:59" the loop starts from. The expected text pads each field to
    // width 2 with '0', so n = 125 gives 2 and 5, which is "02:05".
    for (int n = 0; n <= 659; ++n) {
        const QString expected = QStringLiteral("%1:%2")
                                     .arg(n / 60, 2, 10, QLatin1Char('0'))
                                     .arg(n % 60, 2, 10, QLatin1Char('0'));
        QCOMPARE(QString::fromStdString(HdecToHh(float(n))), expected);
    }
}

void TimeTextsTest::spokenTime_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QString>("left");
    QTest::newRow("0") << 0 << "0 seconde"
                       << "0 seconde restante";
    QTest::newRow("1") << 1 << "1 seconde"
                       << "1 seconde restante";
    QTest::newRow("2") << 2 << "2 secondes"
                       << "2 secondes restantes";
    QTest::newRow("59") << 59 << "59 secondes"
                        << "59 secondes restantes";
    QTest::newRow("60") << 60 << "1 minute"
                        << "1 minute restante";
    // With two units the "left" word takes the plural "restantes" even for 1 minute 1 second. A
    // single unit keeps the number of its own count: "1 seconde restante".
    QTest::newRow("61") << 61 << "1 minute 1 seconde"
                        << "1 minute 1 seconde restantes";
    QTest::newRow("90") << 90 << "1 minute 30 secondes"
                        << "1 minute 30 secondes restantes";
    QTest::newRow("120") << 120 << "2 minutes"
                         << "2 minutes restantes";
    QTest::newRow("659") << 659 << "10 minutes 59 secondes"
                         << "10 minutes 59 secondes restantes";
}

// The count in words, and read back from the text the countdown shows.
void TimeTextsTest::spokenTime()
{
    QFETCH(int, seconds);
    QFETCH(QString, spoken);
    QFETCH(QString, left);
    QCOMPARE(QString::fromStdString(::spokenTime(seconds)), spoken);
    QCOMPARE(QString::fromStdString(timeLeftWords(seconds)), left);
    // This checks the round trip: secondsIn must read back the minutes:seconds text HdecToHh made
    // from the same count.
    QCOMPARE(secondsIn(HdecToHh(float(seconds))), seconds);
}

// Builds main without creating a QApplication and runs every private slot in order.
QTEST_APPLESS_MAIN(TimeTextsTest)
#include "tst_timetexts.moc"
