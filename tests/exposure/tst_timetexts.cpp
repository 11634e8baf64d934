// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimeTexts.h"

#include <QTest>

class TimeTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void fieldText_data();
    void fieldText();
    void minutesSeconds_data();
    void minutesSeconds();
    void everyCountdownValue();
};

void TimeTextsTest::fieldText_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("7") << 7 << "07";
    QTest::newRow("10") << 10 << "10";
    QTest::newRow("59") << 59 << "59";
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
    for (int n = 0; n <= 659; ++n) {
        const QString expected = QStringLiteral("%1:%2")
                                     .arg(n / 60, 2, 10, QLatin1Char('0'))
                                     .arg(n % 60, 2, 10, QLatin1Char('0'));
        QCOMPARE(QString::fromStdString(HdecToHh(float(n))), expected);
    }
}

QTEST_APPLESS_MAIN(TimeTextsTest)
#include "tst_timetexts.moc"
