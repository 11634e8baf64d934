// SPDX-License-Identifier: GPL-3.0-or-later
// The lamp guard on the real clock: the lamp goes off at its end when no one else switches it
// off, never before, and a tick that comes after the end does not light it again.

#include "LampGuard.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

void sleepFor(std::chrono::milliseconds howLong)
{
    std::this_thread::sleep_for(howLong);
}

// Lines that record each call with the time it reached them; the guard's thread calls them too.
class StampedLines : public InterfaceLines
{
public:
    struct Call
    {
        QString what;
        LampGuard::Time at;
    };

    QList<Call> calls() const
    {
        const std::lock_guard hold(mutex);
        return made;
    }
    QStringList names() const
    {
        QStringList list;
        for (const Call &call : calls())
            list << call.what;
        return list;
    }

    std::int16_t OPENCOM(const char *mode) override
    {
        record(QStringLiteral("OPENCOM %1").arg(QLatin1String(mode)));
        return 1;
    }
    // A raise that first opens the device again sets the line only at the end of its call; one
    // with the device gone sets nothing.
    std::chrono::milliseconds raiseTakes{0};
    bool raiseReaches = true;

    bool DTR(int state) override
    {
        if (state != 0)
            sleepFor(raiseTakes);
        record(QStringLiteral("DTR %1").arg(state));
        return state == 0 || raiseReaches;
    }
    void RTS(int state) override { record(QStringLiteral("RTS %1").arg(state)); }
    void TXD(int state) override { record(QStringLiteral("TXD %1").arg(state)); }

private:
    void record(const QString &what)
    {
        const std::lock_guard hold(mutex);
        made.append({what, Clock::now()});
    }

    mutable std::mutex mutex;
    QList<Call> made;
};

// The machine's sleep so far, as a test makes it.
std::atomic<std::int64_t> sleptNs{0};
LampGuard::Time fakeSlept()
{
    return std::chrono::nanoseconds(sleptNs.load());
}

} // namespace

class TestLampGuard : public QObject
{
    Q_OBJECT

private slots:
    void lampOffAtItsEnd_data();
    void lampOffAtItsEnd();
    void noLightAfterTheEnd();
    void endsPromptlyWithAnEndPending();
    void noCallOnceStopped();
    void lightCountsFromTheRaiseThatReachedTheLine_data();
    void lightCountsFromTheRaiseThatReachedTheLine();
    void sleepKeepsTheLampOff_data();
    void sleepKeepsTheLampOff();
};

// Each row: who switches the lamp off, and the calls that reach the lines.
void TestLampGuard::lampOffAtItsEnd_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("calls");

    // The window switches the lamp off itself, the end still given: nothing more to do.
    QTest::newRow("the window's own end") << "on off" << QStringList{"DTR 1", "DTR 0"};
    // The window's thread is held up past the end: the guard switches the lamp off.
    QTest::newRow("the window held up") << "on" << QStringList{"DTR 1", "DTR 0"};
    // Stop before the end, and no end while paused: the lamp stays as the window leaves it.
    QTest::newRow("paused before the end") << "on off no-end" << QStringList{"DTR 1", "DTR 0"};
    // A resume after the old end has passed gives a new end, and the lamp comes back.
    QTest::newRow("resumed after the old end")
        << "on off no-end wait-past new-end on" << QStringList{"DTR 1", "DTR 0", "DTR 1", "DTR 0"};
    // The other lines go through as they are.
    QTest::newRow("RTS and TXD") << "rts txd" << QStringList{"RTS 0", "TXD 0"};
}

void TestLampGuard::lampOffAtItsEnd()
{
    QFETCH(QString, script);
    QFETCH(QStringList, calls);

    StampedLines lines;
    LampGuard guard(lines);
    auto end = Clock::now() + 300ms;
    guard.lampOffBy(end);
    for (const QString &step : script.split(' ')) {
        if (step == "on")
            guard.DTR(1);
        else if (step == "off")
            guard.DTR(0);
        else if (step == "no-end")
            guard.noEnd();
        else if (step == "wait-past")
            sleepFor(500ms);
        else if (step == "new-end")
            guard.lampOffBy(end = Clock::now() + 300ms);
        else if (step == "rts")
            guard.RTS(0);
        else if (step == "txd")
            guard.TXD(0);
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    // Well past the end and its grace, however loaded the machine.
    // qWaitFor, then the comparison: Qt 6.8's QTRY_ macros narrow their timeout to int, which
    // -Wconversion refuses.
    (void)QTest::qWaitFor([&] { return lines.names() == calls; }, 5000);
    QCOMPARE(lines.names(), calls);
    sleepFor(300ms);
    QCOMPARE(lines.names(), calls);
    // Never cut short: the lamp went off at its end at the earliest.
    const QList<StampedLines::Call> made = lines.calls();
    if (calls.last() == "DTR 0" && script.endsWith("on"))
        QVERIFY(made.last().at >= end);
}

// The ticks that fell due while the window could not run come after the end: they do not raise
// the lamp again, and the last one's own switching off still reaches the lines.
void TestLampGuard::noLightAfterTheEnd()
{
    StampedLines lines;
    LampGuard guard(lines);
    guard.lampOffBy(Clock::now() + 100ms);
    guard.DTR(1);
    sleepFor(400ms);
    for (int tick = 0; tick < 3; ++tick)
        guard.DTR(1);
    guard.DTR(0);
    QCOMPARE(lines.names(), QStringList({"DTR 1", "DTR 0", "DTR 0"}));
}

// Destroyed with the lamp on and its end an hour away, as when the window is closed during an
// exposure: the guard's thread ends at once and makes no call of its own.
void TestLampGuard::endsPromptlyWithAnEndPending()
{
    StampedLines lines;
    {
        LampGuard guard(lines);
        guard.lampOffBy(Clock::now() + std::chrono::hours(1));
        guard.DTR(1);
    }
    QCOMPARE(lines.names(), QStringList({"DTR 1"}));
}

// The program's end stops the calls before it unloads the library: neither the window's calls
// nor the guard's thread, whose end falls due meanwhile, reach the lines after that.
void TestLampGuard::noCallOnceStopped()
{
    StampedLines lines;
    LampGuard guard(lines);
    guard.lampOffBy(Clock::now() + 50ms);
    guard.DTR(1);
    guard.stopLineCalls();
    guard.DTR(1);
    guard.RTS(0);
    guard.TXD(0);
    QCOMPARE(guard.OPENCOM("COM2,1200,N,8,1"), std::int16_t(0));
    sleepFor(200ms); // past the end and its grace
    guard.DTR(0);
    QCOMPARE(lines.names(), QStringList({"DTR 1"}));
}

// The instant a resume counts from is the one the raise reached the line at: a call that opened
// the device again first counts from its end, a quick one from its start, and one that reached
// nothing leaves the lamp unlit for the guard.
void TestLampGuard::lightCountsFromTheRaiseThatReachedTheLine_data()
{
    QTest::addColumn<int>("takesMs");
    QTest::addColumn<bool>("reaches");
    QTest::newRow("a quick call") << 0 << true;
    QTest::newRow("a call that opened the device again") << 30 << true;
    QTest::newRow("the device gone") << 0 << false;
}

void TestLampGuard::lightCountsFromTheRaiseThatReachedTheLine()
{
    QFETCH(int, takesMs);
    QFETCH(bool, reaches);
    StampedLines lines;
    lines.raiseTakes = std::chrono::milliseconds(takesMs);
    lines.raiseReaches = reaches;
    LampGuard guard(lines, &fakeSlept);
    const LampGuard::Time called = Clock::now();
    QCOMPARE(guard.DTR(1), reaches);
    const LampGuard::Time returned = Clock::now();
    const LampGuard::Time counted = guard.lampSwitchedAt();
    QCOMPARE(guard.lampLit(), reaches);
    // A quick call may count from its start or, held up on a busy machine, from its end.
    QVERIFY(counted >= called);
    QVERIFY(counted <= returned);
    if (takesMs > 0)
        QVERIFY(counted >= lines.calls().last().at); // the line set at the call's end
    guard.DTR(0);
    QVERIFY(!guard.lampLit());
}

// Each row: who finds the sleep, with the lamp on: the guard's own thread when it next wakes,
// or the window's next raise. Either way the lamp goes off, the window is told, and no raise
// reaches the lines until the window has taken the sleep.
void TestLampGuard::sleepKeepsTheLampOff_data()
{
    QTest::addColumn<bool>("byTheKeeper");
    QTest::newRow("the guard's thread") << true;
    QTest::newRow("the window's raise") << false;
}

void TestLampGuard::sleepKeepsTheLampOff()
{
    QFETCH(bool, byTheKeeper);
    StampedLines lines;
    LampGuard guard(lines, &fakeSlept);
    std::atomic<int> told{0};
    guard.onSleep([&] { ++told; });
    guard.lampOffBy(Clock::now() + std::chrono::hours(1));
    guard.DTR(1);
    QVERIFY(!guard.takeSleep());
    sleptNs += 2'000'000'000; // two seconds asleep
    if (byTheKeeper)
        guard.lampOffBy(Clock::now() + std::chrono::hours(1)); // wakes the guard's thread
    else
        guard.DTR(1);
    (void)QTest::qWaitFor([&] { return lines.names() == QStringList({"DTR 1", "DTR 0"}); }, 5000);
    QCOMPARE(lines.names(), QStringList({"DTR 1", "DTR 0"}));
    (void)QTest::qWaitFor([&] { return told.load() == 1; }, 5000);
    QCOMPARE(told.load(), 1);
    // The pause counts from the lamp's own switching off.
    const LampGuard::Time off = guard.lampSwitchedAt();
    QVERIFY(off <= lines.calls().last().at);
    QVERIFY(off > lines.calls().first().at);
    guard.DTR(1); // a tick before the window took the sleep
    QCOMPARE(lines.names(), QStringList({"DTR 1", "DTR 0"}));
    QCOMPARE(guard.lampSwitchedAt(), off);
    const auto slept = guard.takeSleep();
    QVERIFY(slept.has_value());
    // How long, for the user's line.
    QCOMPARE(slept.value_or(LampGuard::Time{}).count(), 2'000'000'000);
    QVERIFY(!guard.takeSleep());
    guard.noEnd();
    guard.DTR(1); // Start, once paused
    QCOMPARE(lines.names(), QStringList({"DTR 1", "DTR 0", "DTR 1"}));
    QVERIFY(guard.lampSwitchedAt() > off);
    guard.onSleep(nullptr);
}

QTEST_APPLESS_MAIN(TestLampGuard)
#include "tst_lampguard.moc"
