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

// A measurement on a clock the test moves.
struct Bench
{
    qint64 ms = 0;
    LdChunkCdnTest test;
    QList<LdCDNData> list;

    Bench(int cdnCount, int groupSize, int tickMs, int windowMs) : list(cdns(cdnCount))
    {
        test.setClock([this] { return ms; });
        test.restart(&list, groupSize, tickMs, windowMs);
    }
    // A request to the CDN the measurement picks; its id.
    int send()
    {
        const int cdn = test.pickCdn();
        return cdn < 0 ? -1 : test.requestStarted(list.at(cdn).url);
    }
};

qint32 valueOf(qint64 bytes, qint64 ms)
{
    LdCDNData cdn = cdns(1).first();
    cdn.CalcScore(bytes, ms);
    return cdn.value;
}
} // namespace

class TestChunkJobCdnTest : public QObject
{
    Q_OBJECT
private slots:
    void requestsSpreadOverTheCdnsUnderTest();
    void eachCdnScoredByItsOwnBytesAndTimes();
    void failedCdnEndsItsWindowAtOnce_data();
    void failedCdnEndsItsWindowAtOnce();
    void moreCdnsThanSlotsAreMeasuredInTurn();
    void abortedRequestsSayNothingAboutTheCdn();
    void restartMeasuresFromTheFirstCdnAgain();
    void slowCdnsRequestsAreNamedAtTheEnd();
    void rankKeepsTheOrderOfEqualScores();
    void speedIsTheMeanOfTheWindow_data();
    void speedIsTheMeanOfTheWindow();
};

void TestChunkJobCdnTest::requestsSpreadOverTheCdnsUnderTest()
{
    // Eight slots over three CDNs: each next request goes to the one with the fewest in flight.
    Bench b(3, 8, 100, 300);
    QList<int> ids;
    for (int i = 0; i < 8; ++i)
        ids << b.send();
    QVERIFY(!ids.contains(-1));
    QCOMPARE(b.test.inFlightTo(0), 3);
    QCOMPARE(b.test.inFlightTo(1), 3);
    QCOMPARE(b.test.inFlightTo(2), 2);
    // A request to an address that is not under test is not measured.
    QCOMPARE(b.test.requestStarted("http://127.0.0.1/elsewhere/"), -1);
    // With as few in flight, the one that was sent fewer requests.
    b.test.requestEnded(ids.at(0), LdChunkCdnTest::RequestEnd::Received);
    QCOMPARE(b.test.pickCdn(), 2);
    b.test.requestEnded(ids.at(3), LdChunkCdnTest::RequestEnd::Received);
    QCOMPARE(b.test.pickCdn(), 0);
}

void TestChunkJobCdnTest::eachCdnScoredByItsOwnBytesAndTimes()
{
    // Ticks of 100 ms, windows of 300 ms. CDN 0 runs two requests side by side for the whole
    // window and brings 6000 bytes: 3000 bytes per 300 ms of a request. CDN 1 runs one request for
    // 200 ms and brings 9000 bytes. Bytes after a window do not count.
    Bench b(2, 8, 100, 300);
    const int a1 = b.send();
    const int c1 = b.send();
    const int a2 = b.send();
    QCOMPARE(b.test.inFlightTo(0), 2);
    QCOMPARE(b.test.inFlightTo(1), 1);
    b.test.bytesRead(a1, 1000);
    b.test.bytesRead(c1, 4000);
    b.ms = 100;
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::Measuring);
    b.test.bytesRead(a2, 2000);
    b.test.bytesRead(c1, 5000);
    b.ms = 200;
    b.test.requestEnded(c1, LdChunkCdnTest::RequestEnd::Received);
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::Measuring);
    b.test.bytesRead(a1, 3000);
    b.ms = 300;
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::Done);
    QVERIFY(b.test.isDone());
    QVERIFY(!b.test.takeFinished()); // reported once
    b.test.bytesRead(a1, 100000);
    QCOMPARE(b.test.pickCdn(), -1);

    QCOMPARE(b.list.at(0).value, valueOf(6000, 600));
    QCOMPARE(b.list.at(1).value, valueOf(9000, 200));
    QVERIFY(b.list.at(1).value < b.list.at(0).value); // faster per request is better
}

void TestChunkJobCdnTest::failedCdnEndsItsWindowAtOnce_data()
{
    QTest::addColumn<bool>("afterItsBytes");
    QTest::newRow("refused before a byte") << false;
    QTest::newRow("bytes failed their check") << true;
}

void TestChunkJobCdnTest::failedCdnEndsItsWindowAtOnce()
{
    // A CDN that fails is scored at once, its window's rest counted as time without bytes, and
    // gets no more requests; the one measured beside it goes on.
    QFETCH(bool, afterItsBytes);
    Bench b(2, 8, 100, 3000);
    const int bad = b.send();
    const int good = b.send();
    b.ms = 40;
    if (afterItsBytes) {
        b.test.bytesRead(bad, 500);
        b.test.requestEnded(bad, LdChunkCdnTest::RequestEnd::Received);
        b.test.requestFailed(bad);
    } else {
        b.test.requestEnded(bad, LdChunkCdnTest::RequestEnd::Failed);
    }
    QVERIFY(b.test.isScored(0));
    QVERIFY(!b.test.isScored(1));
    QCOMPARE(b.list.at(0).value, valueOf(afterItsBytes ? 500 : 0, 40 + 2960));
    QCOMPARE(b.test.pickCdn(), 1);
    QVERIFY(!b.test.isDone());
    // The other one alone ends the measurement; a failure of the last one would as well.
    b.test.requestEnded(good, LdChunkCdnTest::RequestEnd::Failed);
    QVERIFY(b.test.isDone());
    QVERIFY(b.test.isMeasuring());
    QVERIFY(b.test.takeFinished());
    QVERIFY(!b.test.isMeasuring());
}

void TestChunkJobCdnTest::moreCdnsThanSlotsAreMeasuredInTurn()
{
    // Two slots, three CDNs: two are measured side by side, the third when one of them is scored
    // (here by a refusal, at once), with a whole window of its own.
    Bench b(3, 2, 100, 200);
    const int first = b.send();
    const int second = b.send();
    QVERIFY(first >= 0 && second >= 0);
    QCOMPARE(b.test.inFlightTo(2), 0);
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::Measuring);
    b.test.requestEnded(first, LdChunkCdnTest::RequestEnd::Failed);
    QCOMPARE(b.test.pickCdn(), 2);
    b.send();
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::NextCdn); // CDN 1's window is over
    QVERIFY(b.test.isScored(1));
    QVERIFY(!b.test.isScored(2));
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::Done);
}

void TestChunkJobCdnTest::abortedRequestsSayNothingAboutTheCdn()
{
    Bench b(1, 8, 100, 200);
    const int id = b.send();
    b.test.bytesRead(id, 700);
    b.ms = 50;
    b.test.requestEnded(id, LdChunkCdnTest::RequestEnd::Aborted);
    QVERIFY(!b.test.isScored(0));
    QCOMPARE(b.test.pickCdn(), 0);
    b.ms = 200;
    b.test.tick();
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::Done);
    QCOMPARE(b.list.at(0).value, valueOf(700, 50));
}

void TestChunkJobCdnTest::restartMeasuresFromTheFirstCdnAgain()
{
    Bench b(3, 1, 100, 200);
    const int early = b.send();
    b.test.bytesRead(early, 500);
    b.test.tick();
    b.test.tick(); // CDN 0 scored, CDN 1 under test
    QVERIFY(b.test.isScored(0));
    const int second = b.send();
    b.test.requestEnded(second, LdChunkCdnTest::RequestEnd::Failed);
    b.test.restart(&b.list, 1, 100, 200);
    QVERIFY(!b.test.isScored(0));
    QCOMPARE(b.test.pickCdn(), 0);
    // Requests of the earlier start are not counted again.
    b.test.bytesRead(early, 5000);
    const int id = b.send();
    b.test.bytesRead(id, 200);
    b.ms = 10;
    b.test.requestEnded(id, LdChunkCdnTest::RequestEnd::Received);
    b.test.tick();
    b.test.tick();
    QCOMPARE(b.list.at(0).value, valueOf(200, 10));
}

void TestChunkJobCdnTest::slowCdnsRequestsAreNamedAtTheEnd()
{
    // At the end, requests still in flight to a CDN measured at less than half the speed of the
    // fastest are named; those of a CDN at least half as fast are not.
    Bench b(3, 8, 1000, 1000);
    const int fast = b.send();
    const int half = b.send();
    const int slow = b.send();
    b.test.bytesRead(fast, 100 * 1024);
    b.test.bytesRead(half, 60 * 1024);
    b.test.bytesRead(slow, 10 * 1024);
    QVERIFY(b.test.slowRequests().isEmpty()); // not before the end
    b.ms = 1000;
    QCOMPARE(b.test.tick(), LdChunkCdnTest::Step::Done);
    QCOMPARE(b.list.at(0).speed, 100);
    QCOMPARE(b.test.slowRequests(), QSet<int>{slow});
    b.test.requestEnded(slow, LdChunkCdnTest::RequestEnd::Received);
    QVERIFY(b.test.slowRequests().isEmpty());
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
