// The job-wide byte budget against an injected clock: the rate over any span, bursts after idle
// spells, rate changes, and no limit at all.
#include "ChunkDown/LdSpeedLimiter.h"

#include <QtTest>

class TestSpeedLimiter : public QObject
{
    Q_OBJECT

private slots:
    void followsTheRateOverAnySpan_data();
    void followsTheRateOverAnySpan();
    void idleBudgetIsCappedAtTheBurst();
    void manyReadersShareOneBudget();
    void rateChangeTakesEffectAtOnce_data();
    void rateChangeTakesEffectAtOnce();
    void noLimitGrantsEverything();
    void clockGoingBackGrantsNothingExtra();
};

namespace {
struct FakeClock
{
    qint64 now = 1000;
    LdSpeedLimiter::Clock clock()
    {
        return [this] { return now; };
    }
};
} // namespace

void TestSpeedLimiter::followsTheRateOverAnySpan_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<qint64>("wantedPerStep");
    QTest::newRow("5 MiB/s, 20 ms reads") << qint64(5 << 20) << 20 << qint64(1 << 20);
    QTest::newRow("20 MiB/s, 20 ms reads") << qint64(20 << 20) << 20 << qint64(4 << 20);
    QTest::newRow("20 MiB/s, late 137 ms reads") << qint64(20 << 20) << 137 << qint64(16 << 20);
    QTest::newRow("1000 B/s, 1 ms reads (fractions kept)") << qint64(1000) << 1 << qint64(100);
    QTest::newRow("7 B/s, 3 ms reads") << qint64(7) << 3 << qint64(100);
}

void TestSpeedLimiter::followsTheRateOverAnySpan()
{
    QFETCH(qint64, rate);
    QFETCH(int, stepMs);
    QFETCH(qint64, wantedPerStep);
    FakeClock fake;
    LdSpeedLimiter limiter(fake.clock());
    limiter.setRate(rate);
    QCOMPARE(limiter.take(wantedPerStep), qint64(0));

    // Every 10 s window of a reader that always wants more than the rate gets the rate, to the
    // byte (less the last fraction of a byte).
    const int totalMs = 30000;
    qint64 total = 0;
    QVector<qint64> cumulative{0};
    for (int t = stepMs; t <= totalMs; t += stepMs) {
        fake.now += stepMs;
        const qint64 got = limiter.take(wantedPerStep);
        QVERIFY(got >= 0 && got <= wantedPerStep);
        total += got;
        cumulative.append(total);
    }
    const int stepsPerWindow = 10000 / stepMs;
    for (int start = 0; start + stepsPerWindow < cumulative.size(); start += qMax(1, stepsPerWindow / 7)) {
        const qint64 inWindow = cumulative.at(start + stepsPerWindow) - cumulative.at(start);
        const double expected = double(rate) * double(stepsPerWindow * stepMs) / 1000.0;
        QVERIFY2(
            qAbs(double(inWindow) - expected) <= qMax(1.0, expected * 0.001),
            qPrintable(
                QString("window at step %1: %2 bytes, expected %3").arg(start).arg(inWindow).arg(expected)));
    }
    const double expectedTotal = double(rate) * double((totalMs / stepMs) * stepMs) / 1000.0;
    QVERIFY(qAbs(double(total) - expectedTotal) <= 1.0);
}

void TestSpeedLimiter::idleBudgetIsCappedAtTheBurst()
{
    FakeClock fake;
    LdSpeedLimiter limiter(fake.clock());
    const qint64 rate = 1 << 20;
    limiter.setRate(rate);
    // The rate counts from the first look at the budget after it was set.
    QCOMPARE(limiter.available(), qint64(0));
    fake.now += 60000; // a minute with nobody reading
    const qint64 burst = rate * LdSpeedLimiter::kBurstMs / 1000;
    QCOMPARE(limiter.available(), burst);
    QCOMPARE(limiter.take(10 * rate), burst);
    QCOMPARE(limiter.take(1), qint64(0));
    // A huge idle span does not overflow.
    fake.now += std::numeric_limits<qint64>::max() / 4;
    QCOMPARE(limiter.take(10 * rate), burst);
}

void TestSpeedLimiter::manyReadersShareOneBudget()
{
    // Eight readers in turn, as requests of one job: together they get the rate, not eight times it.
    FakeClock fake;
    LdSpeedLimiter limiter(fake.clock());
    const qint64 rate = 5 << 20;
    limiter.setRate(rate);
    QCOMPARE(limiter.take(1), qint64(0));
    qint64 total = 0;
    QVector<qint64> perReader(8, 0);
    for (int step = 0; step < 500; ++step) { // 10 s in 20 ms steps
        fake.now += 20;
        for (int r = 0; r < perReader.size(); ++r) {
            const qint64 got = limiter.take(64 * 1024);
            perReader[r] += got;
            total += got;
        }
    }
    QCOMPARE(total, rate * 10);
}

void TestSpeedLimiter::rateChangeTakesEffectAtOnce_data()
{
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("after");
    QTest::newRow("20 -> 5 MiB/s") << qint64(20 << 20) << qint64(5 << 20);
    QTest::newRow("5 -> 20 MiB/s") << qint64(5 << 20) << qint64(20 << 20);
    QTest::newRow("none -> 5 MiB/s") << qint64(0) << qint64(5 << 20);
    QTest::newRow("5 MiB/s -> none") << qint64(5 << 20) << qint64(0);
}

void TestSpeedLimiter::rateChangeTakesEffectAtOnce()
{
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    FakeClock fake;
    LdSpeedLimiter limiter(fake.clock());
    limiter.setRate(before);
    const qint64 want = 64 << 20;
    for (int i = 0; i < 100; ++i) {
        fake.now += 20;
        limiter.take(want);
    }
    // Set from another thread in production: only the rate is written there.
    limiter.setRate(after);
    QCOMPARE(limiter.rate(), after);
    // The first second after the change: at most a burst of the old budget beyond the new rate.
    qint64 firstSecond = 0;
    for (int i = 0; i < 50; ++i) {
        fake.now += 20;
        firstSecond += limiter.take(want);
    }
    if (after == 0) {
        QCOMPARE(firstSecond, 50 * want);
        return;
    }
    QVERIFY2(firstSecond <= after + qMin(before, after) * LdSpeedLimiter::kBurstMs / 1000,
             qPrintable(QString::number(firstSecond)));
    // Its first read still earned at the old rate.
    QVERIFY(double(firstSecond) >= 0.95 * double(after));
    qint64 secondSecond = 0;
    for (int i = 0; i < 50; ++i) {
        fake.now += 20;
        secondSecond += limiter.take(want);
    }
    QCOMPARE(secondSecond, after);
}

void TestSpeedLimiter::noLimitGrantsEverything()
{
    FakeClock fake;
    LdSpeedLimiter limiter(fake.clock());
    QCOMPARE(limiter.rate(), qint64(0));
    QCOMPARE(limiter.take(123456789), qint64(123456789));
    QCOMPARE(limiter.take(0), qint64(0));
    QCOMPARE(limiter.take(-5), qint64(0));
    limiter.setRate(-1); // taken as none
    QCOMPARE(limiter.rate(), qint64(0));
    QCOMPARE(limiter.take(7), qint64(7));
}

void TestSpeedLimiter::clockGoingBackGrantsNothingExtra()
{
    FakeClock fake;
    LdSpeedLimiter limiter(fake.clock());
    limiter.setRate(1000);
    limiter.take(1);
    fake.now += 100;
    QCOMPARE(limiter.take(1000), qint64(100));
    fake.now -= 50;
    QCOMPARE(limiter.take(1000), qint64(0));
    fake.now += 50; // back where it was: nothing was earned
    QCOMPARE(limiter.take(1000), qint64(0));
    fake.now += 10;
    QCOMPARE(limiter.take(1000), qint64(10));
}

QTEST_GUILESS_MAIN(TestSpeedLimiter)
#include "tst_speedlimiter.moc"
