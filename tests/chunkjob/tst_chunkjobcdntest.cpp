#include "ChunkDown/LdChunkCdnTest.h"
#include "ChunkDown/LdChunkSpeedWindow.h"

#include <QtTest>

namespace {
QList<LdCDNData> cdns(int count)
{
    QList<LdCDNData> list;
    for (int i = 0; i < count; ++i) {
        LdCDNData cdn;
        cdn.url = QStringLiteral("http://127.0.0.1/cdn%1/").arg(i);
        cdn.P = 1;
        cdn.K1 = 1;
        cdn.K2 = 1000000;
        list << cdn;
    }
    return list;
}
} // namespace

class TestChunkJobCdnTest : public QObject
{
    Q_OBJECT
private slots:
    void eachCdnScoredByTheBytesOfItsOwnWindow();
    void failureStopsRequestsUntilTheNextCdn();
    void restartMeasuresFromTheFirstCdnAgain();
    void rankKeepsTheOrderOfEqualScores();
    void speedIsTheMeanOfTheWindow_data();
    void speedIsTheMeanOfTheWindow();
};

void TestChunkJobCdnTest::eachCdnScoredByTheBytesOfItsOwnWindow()
{
    // Ticks of 100 ms, windows of 300 ms: three ticks a CDN. A tick's bytes count for the CDN
    // whose window it is in, never for the next one.
    LdChunkCdnTest test;
    QList<LdCDNData> list = cdns(2);
    using Step = LdChunkCdnTest::Step;
    QCOMPARE(test.tick(1000, 100, 300, list), Step::Measuring);
    QCOMPARE(test.tick(1000, 100, 300, list), Step::Measuring);
    QCOMPARE(test.currentIndex(), 0);
    QCOMPARE(test.tick(1000, 100, 300, list), Step::NextCdn);
    QCOMPARE(test.currentIndex(), 1);
    QVERIFY(!test.isDone());
    QCOMPARE(test.tick(30000, 100, 300, list), Step::Measuring);
    QCOMPARE(test.tick(30000, 100, 300, list), Step::Measuring);
    QCOMPARE(test.tick(30000, 100, 300, list), Step::Done);
    QVERIFY(test.isDone());
    QVERIFY(!test.acceptsRequests(list.size()));

    LdCDNData first = cdns(1).first();
    first.CalcScore(3000, 300);
    LdCDNData second = cdns(1).first();
    second.CalcScore(90000, 300);
    QCOMPARE(list.at(0).value, first.value);
    QCOMPARE(list.at(1).value, second.value);
    QVERIFY(list.at(1).value < list.at(0).value); // faster is better
}

void TestChunkJobCdnTest::failureStopsRequestsUntilTheNextCdn()
{
    LdChunkCdnTest test;
    QList<LdCDNData> list = cdns(2);
    QVERIFY(test.acceptsRequests(list.size()));
    test.noteFailure();
    QVERIFY(!test.acceptsRequests(list.size()));
    QCOMPARE(test.tick(0, 1000, 1000, list), LdChunkCdnTest::Step::NextCdn);
    QVERIFY(test.acceptsRequests(list.size()));
    QVERIFY(test.takeProcesses().isEmpty());
}

void TestChunkJobCdnTest::restartMeasuresFromTheFirstCdnAgain()
{
    LdChunkCdnTest test;
    QList<LdCDNData> list = cdns(3);
    test.tick(500, 100, 200, list);
    test.tick(500, 100, 200, list);
    test.tick(700, 100, 200, list); // half a window of the second CDN
    test.noteFailure();
    test.restart();
    QCOMPARE(test.currentIndex(), 0);
    QVERIFY(test.acceptsRequests(list.size()));
    // The bytes before the restart are not counted again.
    test.tick(100, 100, 200, list);
    test.tick(100, 100, 200, list);
    LdCDNData expected = cdns(1).first();
    expected.CalcScore(200, 200);
    QCOMPARE(list.at(0).value, expected.value);
}

void TestChunkJobCdnTest::rankKeepsTheOrderOfEqualScores()
{
    QList<LdCDNData> list = cdns(4);
    const int values[] = {5, 1, 5, 1};
    for (int i = 0; i < list.size(); ++i)
        list[i].value = values[i];
    LdChunkCdnTest::rank(list);
    QStringList urls;
    for (const LdCDNData& cdn : qAsConst(list))
        urls << cdn.url.section('/', 3, 3);
    QCOMPARE(urls, (QStringList{"cdn1", "cdn3", "cdn0", "cdn2"}));
}

void TestChunkJobCdnTest::speedIsTheMeanOfTheWindow_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("tickMs");
    QTest::addColumn<QList<qulonglong>>("ticks");
    QTest::addColumn<QList<qulonglong>>("speeds");
    QTest::newRow("window of three") << 3 << 1000 << QList<qulonglong>{300, 600, 900, 0, 0, 0}
                                     << QList<qulonglong>{300, 450, 600, 500, 300, 0};
    QTest::newRow("window of one") << 1 << 1000 << QList<qulonglong>{300, 0, 50}
                                   << QList<qulonglong>{300, 0, 50};
    QTest::newRow("no window is one") << 0 << 1000 << QList<qulonglong>{300, 0} << QList<qulonglong>{300, 0};
    QTest::newRow("short ticks scale up")
        << 2 << 250 << QList<qulonglong>{100, 300} << QList<qulonglong>{400, 800};
}

void TestChunkJobCdnTest::speedIsTheMeanOfTheWindow()
{
    QFETCH(int, window);
    QFETCH(int, tickMs);
    QFETCH(QList<qulonglong>, ticks);
    QFETCH(QList<qulonglong>, speeds);
    LdChunkSpeedWindow speed(window);
    QList<qulonglong> got;
    for (qulonglong bytes : qAsConst(ticks))
        got << speed.add(bytes, tickMs);
    QCOMPARE(got, speeds);
}

QTEST_GUILESS_MAIN(TestChunkJobCdnTest)
#include "tst_chunkjobcdntest.moc"
