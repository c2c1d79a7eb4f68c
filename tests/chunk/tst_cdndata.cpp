/*
 * Checks how LdCDNData reads a CDN entry from JSON, turns a measured download into a score, prints
 * itself, and picks entries from an index list that may be far too long. The picking works
 * together with LdCdnHealth, which remembers failed addresses for a limited time; the tests hand
 * it a clock of their own, so time passes without waiting. Missing keys are reported as events
 * that reach LdTestEventSink with a delay, so a test waits for the sink before it counts them.
 */
#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdCdnHealth.h"
#include "LdTestEventSink.h"
#include "Report/LdEventReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

namespace {
// Text that does not parse gives an empty object, not an error, so a typo in a test's JSON shows
// up as missing keys.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// One distinct address per index. The largest index used here is 9999, giving port 29999, which is
// still a valid port.
QString address(int i)
{
    return QString("http://127.0.0.1:%1/").arg(20000 + i);
}

// count entries {"url": address(i), P, K1, K2}.
QJsonArray listOf(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"url", address(i)}, {"P", 1}, {"K1", 1}, {"K2", 1}});
    return list;
}

// Reduces a list to its addresses, so that one comparison checks both which entries were taken and
// their order.
QStringList urls(const QList<LdCDNData>& list)
{
    QStringList out;
    for (const LdCDNData& cdn : list)
        out << cdn.url;
    return out;
}

// The end is exclusive: addresses(0, 24) gives 0 to 23.
QStringList addresses(int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << address(i);
    return out;
}
} // namespace

class TestCDNData : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void fromJson_data();
    void fromJson();
    void missingKeysReported();
    void calcScore_data();
    void calcScore();
    void printing_data();
    void printing();
    void sameWeights();
    void metaTypes();
    void overTheCapTheWorkingComeFirst();
    void withinTheCapTheOrderStays();
    void failuresAreForgottenInTime();
    void onlyTheTakenAreReadWhole();
};

void TestCDNData::defaults()
{
    const LdCDNData d;
    QVERIFY(d.url.isEmpty());
    QCOMPARE(d.P, 0);
    QCOMPARE(d.K1, 0);
    QCOMPARE(d.K2, 0);
    QCOMPARE(d.speed, 0);
    QCOMPARE(d.value, 0);
    // A null pointer is accepted and gives the same empty entry as the default constructor.
    const LdCDNData fromNull(nullptr);
    QVERIFY(fromNull.url.isEmpty());
    QCOMPARE(fromNull.P, 0);
}

// A value is taken only if it has the right type and, for the weights, is a whole number within 32
// bits. Anything else becomes 0 or an empty string, without affecting the other fields.
void TestCDNData::fromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("k1");
    QTest::addColumn<int>("k2");
    QTest::newRow("complete") << QByteArray(R"({"url":"http://127.0.0.1/","P":3,"K1":-2,"K2":100})")
                              << "http://127.0.0.1/" << 3 << -2 << 100;
    QTest::newRow("string weight") << QByteArray(R"({"url":"x","P":"3"})") << "x" << 0 << 0 << 0;
    QTest::newRow("number url") << QByteArray(R"({"url":5,"P":1,"K1":1,"K2":1})") << "" << 1 << 1 << 1;
    // 1.5 is rejected, not rounded to 1 or 2, while 2.0 counts as the whole number 2.
    QTest::newRow("fraction") << QByteArray(R"({"url":"u","P":1.5,"K1":2.0,"K2":1})") << "u" << 0 << 2 << 1;
    // The first two lie one step outside the 32-bit range. They become 0; they are neither clamped
    // to the nearest end nor wrapped around.
    QTest::newRow("out of range") << QByteArray(R"({"url":"u","P":2147483648,"K1":-2147483649,"K2":1e300})")
                                  << "u" << 0 << 0 << 0;
    QTest::newRow("range ends") << QByteArray(R"({"url":"u","P":2147483647,"K1":-2147483648,"K2":0})") << "u"
                                << std::numeric_limits<qint32>::max() << std::numeric_limits<qint32>::min()
                                << 0;
    QTest::newRow("empty") << QByteArray("{}") << "" << 0 << 0 << 0;
}

void TestCDNData::fromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, url);
    QFETCH(int, p);
    QFETCH(int, k1);
    QFETCH(int, k2);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const LdCDNData d(&o);
    QCOMPARE(d.url, url);
    QCOMPARE(d.P, p);
    QCOMPARE(d.K1, k1);
    QCOMPARE(d.K2, k2);
    // Reading an entry measures nothing, so both results stay 0 until CalcScore() runs.
    QCOMPARE(d.speed, 0);
    QCOMPARE(d.value, 0);
}

void TestCDNData::missingKeysReported()
{
    LdTestEventSink sink;
    const QJsonObject complete = object(R"({"url":"x","P":1,"K1":2,"K2":3})");
    // Must report nothing. It shares the sink with the next entry, so a stray report from it would
    // break the total of 2 below.
    const LdCDNData quiet(&complete);
    // P is present but has the wrong type: it reads as 0 without a report. Only the absent K1 and
    // K2 are reported.
    const QJsonObject partial = object(R"({"url":"x","P":"3"})");
    const LdCDNData d(&partial);
    QCOMPARE(d.url, QString("x"));
    QCOMPARE(d.P, 0);
    QVERIFY(sink.waitForCount(90001, 2));
    const QList<LdTestMessage> reports = sink.eventsWithId(90001);
    // The wait above is for the two expected reports; this line checks that there are no more than
    // those.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0).msg(), QString("cdn data error, K1 is null"));
    QCOMPARE(reports.at(1).msg(), QString("cdn data error, K2 is null"));
    QCOMPARE(reports.at(1).code(), -1);

    sink.clear();
    const QJsonObject empty;
    const LdCDNData none(&empty);
    // An empty object lacks all four keys, reported in the order url, P, K1, K2.
    QVERIFY(sink.waitForCount(90001, 4));
    QCOMPARE(sink.eventsWithId(90001).at(0).msg(), QString("cdn data error, url is null"));
    QCOMPARE(sink.eventsWithId(90001).at(1).msg(), QString("cdn data error, P is null"));
}

// The value starts at P * K2 and falls as the measured bytes per millisecond rise, so with a
// positive K1 a faster CDN gets a lower value. The speed is kept separately, in KB per second.
void TestCDNData::calcScore_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("value");
    const QByteArray weights = R"({"url":"u","P":1,"K1":1,"K2":100})";
    QTest::newRow("nothing measured")
        << QByteArray(R"({"url":"u","P":7,"K1":3,"K2":5})") << qint64(0) << qint64(0) << 0 << 35;
    // 102400 bytes in 1000 ms are 100 KB/s. The score uses whole bytes per millisecond, 102, which
    // gives 1 * 100 - 102 = -2.
    QTest::newRow("100 KB/s") << weights << qint64(102400) << qint64(1000) << 100 << -2;
    QTest::newRow("negative time is 1 ms") << weights << qint64(1024) << qint64(-50) << 1000 << 100 - 1024;
    QTest::newRow("zero time is 1 ms") << weights << qint64(1024) << qint64(0) << 1000 << 100 - 1024;
    // 1000 bytes in 3 ms are 333.3 bytes per ms, cut to 333, and 325.5 KB/s, cut to 325.
    QTest::newRow("truncated toward zero") << weights << qint64(1000) << qint64(3) << 325 << 100 - 333;
    // With K1 at zero or below the measured part drops out and 2 * 3 = 6 remains, although the
    // speed is still recorded.
    QTest::newRow("K1 negative counts as 0")
        << QByteArray(R"({"url":"u","P":2,"K1":-5,"K2":3})") << qint64(999999) << qint64(10) << 97656 << 6;
    QTest::newRow("K1 zero") << QByteArray(R"({"url":"u","P":2,"K1":0,"K2":3})") << qint64(999999)
                             << qint64(10) << 97656 << 6;
    // 65536 * 65536 is 2^32, which is 0 in 32 bits: the product of the weights wraps.
    QTest::newRow("weights wrap") << QByteArray(R"({"url":"u","P":65536,"K1":0,"K2":65536})") << qint64(0)
                                  << qint64(1) << 0 << 0;
    // Unlike that product, the speed and the final value stop at the ends of the 32-bit range, so
    // an absurd measurement cannot turn a fast CDN into a slow one.
    QTest::newRow("speed saturates") << weights << std::numeric_limits<qint64>::max() << qint64(1)
                                     << std::numeric_limits<qint32>::max()
                                     << std::numeric_limits<qint32>::min();
}

void TestCDNData::calcScore()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, bytes);
    QFETCH(qint64, ms);
    QFETCH(int, speed);
    QFETCH(int, value);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    LdCDNData d(&o);
    const float score = d.CalcScore(bytes, ms);
    QCOMPARE(d.speed, speed);
    QCOMPARE(d.value, value);
    QCOMPARE(score, float(value));
}

void TestCDNData::printing_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("plain") << "a";
    // Server text with place markers of its own is printed as it came.
    QTest::newRow("percent escapes") << "http://cdn.example/%2Fgame%201/";
    // Filling a template with chained arg() calls would replace the %1 and %4 that arrive with the
    // address; the text must not be scanned again.
    QTest::newRow("place markers") << "x%1y%4z%99";
}

void TestCDNData::printing()
{
    QFETCH(QString, url);
    QJsonObject o = object(R"({"P":1,"K1":2,"K2":3})");
    o.insert("url", url);
    LdCDNData d(&o);
    // Gives speed and value something other than 0, to show that neither appears in the printed
    // text.
    d.CalcScore(5000, 10);
    QCOMPARE(d.ToString(), url + ", 1, 2, 3");
    QString text;
    // The temporary QDebug is destroyed at the end of this statement and has written everything to
    // text by then.
    QDebug(&text).nospace() << d;
    QCOMPARE(text, "LdCDNData(url: " + url + ", P: 1, K1: 2, K2: 3)");
}

void TestCDNData::sameWeights()
{
    const QJsonObject o = object(R"({"url":"a","P":1,"K1":2,"K2":3})");
    const LdCDNData a(&o);
    LdCDNData b(a);
    b.CalcScore(1000, 10);
    // The copy now has a measured speed and value of its own, and these must not count as a
    // difference in weights.
    QVERIFY(a.hasSameWeights(b));
    b.K2 = 4;
    QVERIFY(!a.hasSameWeights(b));
}

void TestCDNData::metaTypes()
{
    LdCDNData::registerMetaTypes();
    // Looks the type up by name, as queued signal connections do; a name that was never registered
    // gives UnknownType.
    QVERIFY(QMetaType::type("LdCDNData") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QList<LdCDNData>") != QMetaType::UnknownType);
    const QJsonObject o = object(R"({"url":"a","P":1,"K1":2,"K2":3})");
    const QList<LdCDNData> list{LdCDNData(&o)};
    const QVariant v = QVariant::fromValue(list);
    QCOMPARE(v.value<QList<LdCDNData>>().at(0).ToString(), QString("a, 1, 2, 3"));
}

// 32 addresses that failed ahead of 8 that did not: the 8 are kept first, then as many of the
// failed ones as the cap leaves room for, each in the index's order.
void TestCDNData::overTheCapTheWorkingComeFirst()
{
    // The clock stands still, so no failure expires during the test. The literal numbers below
    // assume a cap of 32 entries.
    qint64 now = 0;
    LdCdnHealth health([&now] { return now; });
    for (int i = 0; i < LdCDNData::kMaxListEntries; ++i)
        health.markFailed(address(i));
    const QList<LdCDNData> list = LdCDNData::fromIndexList(listOf(40), &health);
    // The working 32 to 39 fill 8 of the 32 places, which leaves 24 for the failed 0 to 23.
    QCOMPARE(urls(list), addresses(32, 40) + addresses(0, 24));
    // One that works again takes its place in order.
    health.markWorking(address(3));
    // Nine work now, so 23 places remain for failed ones: 0 to 2 and 4 to 23. Address 3 comes
    // first because it precedes 32 in the index.
    QCOMPARE(urls(LdCDNData::fromIndexList(listOf(40), &health)),
             QStringList{address(3)} + addresses(32, 40) + addresses(0, 3) + addresses(4, 24));
    // Every one failed: the first in order.
    for (int i = 0; i < 40; ++i)
        health.markFailed(address(i));
    QCOMPARE(urls(LdCDNData::fromIndexList(listOf(40), &health)), addresses(0, 32));
}

// A list of exactly the cap loses nothing, so there is no reason to reorder it and the ten failing
// addresses stay in front.
void TestCDNData::withinTheCapTheOrderStays()
{
    LdCdnHealth health([] { return qint64(0); });
    for (int i = 0; i < 10; ++i)
        health.markFailed(address(i));
    QCOMPARE(urls(LdCDNData::fromIndexList(listOf(LdCDNData::kMaxListEntries), &health)),
             addresses(0, LdCDNData::kMaxListEntries));
}

void TestCDNData::failuresAreForgottenInTime()
{
    qint64 now = 1000;
    LdCdnHealth health([&now] { return now; });
    health.markFailed(address(1));
    QVERIFY(health.isFailing(address(1)));
    QVERIFY(!health.isFailing(address(2)));
    // One millisecond before the penalty ends the address still counts as failing; at exactly
    // kPenaltyMs it no longer does.
    now += LdCdnHealth::kPenaltyMs - 1;
    QVERIFY(health.isFailing(address(1)));
    now += 1;
    QVERIFY(!health.isFailing(address(1)));
    // The record is bounded: the oldest failure goes first.
    for (int i = 0; i <= LdCdnHealth::kMaxRemembered; ++i) {
        // A step per entry gives each failure its own age, so "oldest" is never a tie. The loop
        // adds one address more than the record holds, which pushes out number 0. It must also
        // span less than kPenaltyMs, or number 1 would lapse by age.
        now += 1;
        health.markFailed(QString("http://127.0.0.1:9/%1/").arg(i));
    }
    QVERIFY(!health.isFailing("http://127.0.0.1:9/0/"));
    QVERIFY(health.isFailing("http://127.0.0.1:9/1/"));
    QVERIFY(health.isFailing(QString("http://127.0.0.1:9/%1/").arg(LdCdnHealth::kMaxRemembered)));
    // An empty address is not recorded; otherwise one entry without a url would mark all such
    // entries as failing.
    health.markFailed(QString());
    QVERIFY(!health.isFailing(QString()));
}

// A list of thousands: a bounded number of addresses is looked at, and only the entries taken
// are read whole (each missing key of theirs reported).
void TestCDNData::onlyTheTakenAreReadWhole()
{
    QJsonArray list;
    for (int i = 0; i < 10000; ++i)
        list.append(QJsonObject{{"url", address(i)}});
    QCOMPARE(LdCDNData::candidateAddresses(list), addresses(0, LdCDNData::kMaxCandidates));
    LdCdnHealth health([] { return qint64(0); });
    // These 100 are passed over in favour of working ones behind them, which works only while
    // kMaxCandidates reaches at least 100 + kMaxListEntries.
    for (int i = 0; i < 100; ++i)
        health.markFailed(address(i));
    LdTestEventSink sink;
    const QList<LdCDNData> taken = LdCDNData::fromIndexList(list, &health);
    QCOMPARE(urls(taken), addresses(100, 100 + LdCDNData::kMaxListEntries));
    // Waits for reports still on their way, so that any surplus is counted too.
    QVERIFY(sink.sync());
    // Each entry has a url only, so P, K1 and K2 are reported once per entry taken: 96 with a cap
    // of 32. Reading the whole list would give 30000.
    QCOMPARE(sink.countOf(LdEventReport::kSelfErrorId), 3 * LdCDNData::kMaxListEntries);
}

QTEST_GUILESS_MAIN(TestCDNData)
#include "tst_cdndata.moc"
