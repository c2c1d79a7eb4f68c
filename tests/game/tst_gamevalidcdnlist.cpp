/*
 * Pins down how LdGameValidCdnList joins a CDN address with a base path and how it counts retries
 * per CDN. Every test fills its own list through set(), so no state passes from one to the next.
 * set() starts new statistics, while clear() drops the CDNs and leaves the statistics readable.
 */
#include "Common/LdEXE.h"
#include "Game/LdGameValidCdnList.h"

#include <QtTest>

namespace {
// K1 and K2 are fixed, so two entries for one host can differ only in P; the "weights changed" row
// relies on that. The address ends in a slash, so the base path can follow it directly.
LdCDNData cdn(const QString& host, int p = 1)
{
    LdCDNData data;
    data.url = QStringLiteral("http://%1/").arg(host);
    data.P = p;
    data.K1 = 2;
    data.K2 = 3;
    return data;
}
} // namespace

class TestGameValidCdnList : public QObject
{
    Q_OBJECT
private slots:
    void urlWrapsBothWays_data();
    void urlWrapsBothWays();
    void nothingMeasuredGivesNoUrl();
    void retriesCountedOnTheCdnOfTheirAttempt();
    void clearKeepsTheStatistics();
    void currentOnlyForTheSameBaseAndOfferedCdns_data();
    void currentOnlyForTheSameBaseAndOfferedCdns();
};

void TestGameValidCdnList::urlWrapsBothWays_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("url");
    QTest::newRow("first") << 0 << "http://a/base/";
    QTest::newRow("last") << 2 << "http://c/base/";
    // Indexes wrap around the 3 entries: 4 becomes 4 - 3 = 1, which is "b".
    QTest::newRow("past the end") << 4 << "http://b/base/";
    QTest::newRow("negative") << -1 << "http://c/base/";
    // In C++ -7 % 3 is -1, so a plain remainder is not a usable index; -7 + 9 = 2 gives "c".
    QTest::newRow("far negative") << -7 << "http://c/base/";
}

void TestGameValidCdnList::urlWrapsBothWays()
{
    QFETCH(int, index);
    QFETCH(QString, url);
    LdGameValidCdnList list;
    list.set({cdn("a"), cdn("b"), cdn("c")}, "base/");
    QCOMPARE(list.url(index), url);
    QCOMPARE(list.count(), 3);
}

void TestGameValidCdnList::nothingMeasuredGivesNoUrl()
{
    LdGameValidCdnList list;
    QVERIFY(list.url(0).isEmpty());
    // A CDN without a base path gives no address either, rather than the bare host.
    list.set({cdn("a")}, QString());
    QVERIFY(list.url(0).isEmpty());
}

void TestGameValidCdnList::retriesCountedOnTheCdnOfTheirAttempt()
{
    LdGameValidCdnList list;
    list.set({cdn("a"), cdn("b")}, "base/");
    const QString md5 = LdGameValidCdnList::retryReasonName(int(LdEXE::ChunkMD5WrongError));
    QCOMPARE(md5, QString("ChunkMD5WrongError"));
    // Attempts count from 1 and wrap over the two CDNs: 1 and 3 fall on "a", 2 on "b". Hence the
    // totals of 2 and 1 below.
    QVERIFY(list.recordRetry(1, md5)); // a
    QVERIFY(list.recordRetry(2, md5)); // b
    QVERIFY(list.recordRetry(3, md5)); // a again
    // Attempt 0 and an unknown reason are refused and leave those totals unchanged.
    QVERIFY(!list.recordRetry(0, md5));
    QVERIFY(!list.recordRetry(1, "NoSuchReason"));
    const QList<LdGameValidCdnList::RetryRecord> stats = list.retryStatistics();
    QCOMPARE(stats.size(), 2);
    QCOMPARE(stats.at(0).value("old_cdn_url"), QString("http://a/"));
    QCOMPARE(stats.at(0).value("new_cdn_url"), QString("http://b/"));
    QCOMPARE(stats.at(1).value("new_cdn_url"), QString("http://a/"));
    QCOMPARE(stats.at(0).value(md5), QString("2"));
    QCOMPARE(stats.at(1).value(md5), QString("1"));
    // A reason that was not counted still reads "0", not an empty text.
    QCOMPARE(stats.at(1).value("ChunkSizeError"), QString("0"));
    QVERIFY(LdGameValidCdnList::retryReasonName(-1).isEmpty());
    QVERIFY(LdGameValidCdnList::retryReasonName(9).isEmpty());

    // A new list starts the counts again.
    list.set({cdn("c")}, "base/");
    // With a single CDN the next one is itself, so new_cdn_url is "c".
    QCOMPARE(list.retryStatistics().size(), 1);
    QCOMPARE(list.retryStatistics().at(0).value(md5), QString("0"));
    QCOMPARE(list.retryStatistics().at(0).value("new_cdn_url"), QString("http://c/"));
}

void TestGameValidCdnList::clearKeepsTheStatistics()
{
    LdGameValidCdnList list;
    list.set({cdn("a")}, "base/");
    QVERIFY(list.recordRetry(1, "DownloadError"));
    list.clear();
    QCOMPARE(list.count(), 0);
    QVERIFY(list.url(0).isEmpty());
    // Without CDNs there is nothing to count an attempt on, so the earlier count stays at 1.
    QVERIFY(!list.recordRetry(1, "DownloadError"));
    QCOMPARE(list.retryStatistics().at(0).value("DownloadError"), QString("1"));
}

void TestGameValidCdnList::currentOnlyForTheSameBaseAndOfferedCdns_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QList<LdCDNData>>("offered");
    QTest::addColumn<bool>("current");
    // Neither the order nor the additional "x" matters: what counts is that both held CDNs are
    // still offered unchanged.
    QTest::newRow("same") << "base/" << QList<LdCDNData>{cdn("b"), cdn("a"), cdn("x")} << true;
    QTest::newRow("other base") << "other/" << QList<LdCDNData>{cdn("a"), cdn("b")} << false;
    QTest::newRow("one no longer offered") << "base/" << QList<LdCDNData>{cdn("a")} << false;
    QTest::newRow("weights changed") << "base/" << QList<LdCDNData>{cdn("a"), cdn("b", 9)} << false;
    LdCDNData blank = cdn("b");
    blank.url.clear();
    QTest::newRow("offered without address") << "base/" << QList<LdCDNData>{cdn("a"), blank} << false;
}

void TestGameValidCdnList::currentOnlyForTheSameBaseAndOfferedCdns()
{
    QFETCH(QString, base);
    QFETCH(QList<LdCDNData>, offered);
    QFETCH(bool, current);
    LdGameValidCdnList list;
    // A list that was not set yet is not current for any of the offers.
    QVERIFY(!list.isCurrent("base/", offered));
    list.set({cdn("a"), cdn("b")}, "base/");
    QCOMPARE(list.isCurrent(base, offered), current);
}

QTEST_GUILESS_MAIN(TestGameValidCdnList)
#include "tst_gamevalidcdnlist.moc"
