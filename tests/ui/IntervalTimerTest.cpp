#include <QtTest>

#include <vector>

#include "ui/forms/IntervalTimer.h"

class IntervalTimerTest : public QObject {
    Q_OBJECT

private slots:
    void firesWhileEnabled();
    void neverFiresWithoutAPositiveInterval_data();
    void neverFiresWithoutAPositiveInterval();
    void reEnablingRestartsTheCount();
    void disabledTimerNeverFires();
    void neverFiresBeforeItsInterval();
};

void IntervalTimerTest::firesWhileEnabled()
{
    IntervalTimer timer;
    QCOMPARE(timer.Interval(), 1000);
    QVERIFY(!timer.Enabled());
    int ticks = 0;
    connect(&timer, &IntervalTimer::Timeout, [&] { ++ticks; });

    timer.SetInterval(20);
    timer.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 5000);
}

void IntervalTimerTest::neverFiresWithoutAPositiveInterval_data()
{
    QTest::addColumn<int>("interval");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
}

void IntervalTimerTest::neverFiresWithoutAPositiveInterval()
{
    QFETCH(int, interval);

    IntervalTimer timer;
    int ticks = 0;
    connect(&timer, &IntervalTimer::Timeout, [&] { ++ticks; });
    timer.SetInterval(interval);
    timer.SetEnabled(true);
    // The flag and the running state part here: with 0 or -5 the timer stays enabled but idle.
    QVERIFY(timer.Enabled());
    QVERIFY(!timer.IsRunning());
    QTest::qWait(300);
    QCOMPARE(ticks, 0);

    // A positive interval set later makes the enabled timer run.
    timer.SetInterval(20);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 1, 5000);
}

void IntervalTimerTest::reEnablingRestartsTheCount()
{
    IntervalTimer timer;
    int ticks = 0;
    connect(&timer, &IntervalTimer::Timeout, [&] { ++ticks; });
    // Restarted halfway, the count would tick at 4 s without the restart and ticks at 6 s with
    // it; the look at 5 s is a whole second from either, room for a busy machine.
    timer.SetInterval(4000);
    timer.SetEnabled(true);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2000);
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    // Read after the restart, so an overlong wait moves the look as well: a restart at 2500 ms
    // puts it at 5500, still before the new tick at 6500.
    const qint64 restarted = clock.elapsed();

    while (clock.elapsed() < restarted + 3000) {
        QTest::qWait(20);
    }
    QCOMPARE(ticks, 0);
    QTRY_VERIFY_WITH_TIMEOUT(ticks == 1, 20000);
}

void IntervalTimerTest::disabledTimerNeverFires()
{
    IntervalTimer timer;
    int ticks = 0;
    connect(&timer, &IntervalTimer::Timeout, [&] { ++ticks; });
    timer.SetInterval(20);
    // This wait covers an interval set without enabling; the second covers enabling and disabling
    // with no events processed in between.
    QTest::qWait(200);
    timer.SetEnabled(true);
    timer.SetEnabled(false);
    QTest::qWait(200);
    QCOMPARE(ticks, 0);
}

// A cycle never starts before its interval has passed: the k-th tick comes k intervals or
// more after the start, never a little early as a coarse timer's rounding to a boundary would
// have it (up to 5 % of the interval). Late is allowed: a busy machine only delays the ticks.
void IntervalTimerTest::neverFiresBeforeItsInterval()
{
    constexpr int kIntervalMs = 730;
    constexpr int kTicks = 6;
    IntervalTimer timer;
    QElapsedTimer clock;
    std::vector<qint64> at;
    connect(&timer, &IntervalTimer::Timeout, [&] { at.push_back(clock.nsecsElapsed()); });
    timer.SetInterval(kIntervalMs);
    clock.start();
    timer.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(at.size() >= kTicks, 60000);
    for (size_t k = 0; k < at.size(); ++k) {
        const qint64 due = static_cast<qint64>(k + 1) * kIntervalMs * 1'000'000;
        QVERIFY2(
            at[k] >= due,
            qPrintable(
                QStringLiteral("tick %1 came %2 us early").arg(k + 1).arg((due - at[k]) / 1000)));
    }
}

QTEST_MAIN(IntervalTimerTest)
#include "IntervalTimerTest.moc"
