/*
 * Checks how a download's elapsed time is counted, stored and read back, with a clock variable
 * that each test moves by hand. The three flags of update() act as running, flush and restart. A
 * restart sets the point from which later time is measured, so it comes before the clock moves. A
 * running count reaches the value and the store on the call after kWriteCalls, a stopped one on a
 * flush.
 */
#include "File/LdGameDownloadParams.h"
#include "Game/LdGameDownloadTime.h"

#include <QTemporaryDir>
#include <QtTest>

class TestGameDownloadTime : public QObject
{
    Q_OBJECT
private slots:
    void resetDropsTheTimeBeforeIt();
    void stoppedWritesOnlyWhenFlushed();
    void storedValueTakenOnlyWhenNothingCounted_data();
    void storedValueTakenOnlyWhenNothingCounted();
};

void TestGameDownloadTime::resetDropsTheTimeBeforeIt()
{
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    LdGameDownloadTime time(&params);
    qint64 clock = 1000;
    time.setClock([&clock] { return clock; });
    time.update(true, false, false);
    clock = 50000;
    time.update(true, false, true);
    for (int i = 0; i < LdGameDownloadTime::kWriteCalls; ++i) {
        clock += 1000;
        time.update(true, false, false);
    }
    // The restart at 50000 drops the 49000 ms before it. The next call comes 31 s after the
    // restart and gives 31000, where a kept start would give 80000.
    QCOMPARE(time.value(), qint64(0));
    clock += 1000;
    time.update(true, false, false);
    QCOMPARE(time.value(), qint64(31000));
    QString stored;
    QCOMPARE(params.readParams("downloadTime", stored), 0);
    QCOMPARE(stored, QString("31000"));
}

void TestGameDownloadTime::stoppedWritesOnlyWhenFlushed()
{
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    LdGameDownloadTime time(&params);
    qint64 clock = 1000;
    time.setClock([&clock] { return clock; });
    time.update(false, false, true);
    clock += 4000;
    // Twice the calls that trigger a write while running, so a stopped count that still wrote by
    // number of calls would show up here.
    for (int i = 0; i < 2 * LdGameDownloadTime::kWriteCalls; ++i)
        time.update(false, false, false);
    QString stored;
    QVERIFY(params.readParams("downloadTime", stored) != 0);
    time.update(false, true, false);
    QCOMPARE(time.value(), qint64(4000));
    QCOMPARE(params.readParams("downloadTime", stored), 0);
    QCOMPARE(stored, QString("4000"));
}

void TestGameDownloadTime::storedValueTakenOnlyWhenNothingCounted_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("countedBefore");
    QTest::addColumn<qint64>("value");
    QTest::newRow("stored") << "5000" << false << qint64(5000);
    QTest::newRow("not a number") << "5s" << false << qint64(0);
    QTest::newRow("nothing stored") << QString() << false << qint64(0);
    QTest::newRow("counted already") << "5000" << true << qint64(2000);
}

void TestGameDownloadTime::storedValueTakenOnlyWhenNothingCounted()
{
    QFETCH(QString, stored);
    QFETCH(bool, countedBefore);
    QFETCH(qint64, value);
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    LdGameDownloadTime time(&params);
    qint64 clock = 1000;
    time.setClock([&clock] { return clock; });
    if (countedBefore) {
        time.update(false, false, true);
        clock += 2000;
        // This flush stores 2000 and the test then overwrites it with 5000, so a final 2000 can
        // only be the value held in memory.
        time.update(false, true, false);
    }
    if (!stored.isNull())
        QCOMPARE(params.updateParams("downloadTime", stored), 0);
    time.loadStored();
    QCOMPARE(time.value(), value);
}

QTEST_GUILESS_MAIN(TestGameDownloadTime)
#include "tst_gamedownloadtime.moc"
