#include "ChunkDown/LdCDNData.h"
#include "LdTestEventSink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

namespace {
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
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
    const LdCDNData fromNull(nullptr);
    QVERIFY(fromNull.url.isEmpty());
    QCOMPARE(fromNull.P, 0);
}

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
    QTest::newRow("fraction") << QByteArray(R"({"url":"u","P":1.5,"K1":2.0,"K2":1})") << "u" << 0 << 2 << 1;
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
    QCOMPARE(d.speed, 0);
    QCOMPARE(d.value, 0);
}

void TestCDNData::missingKeysReported()
{
    LdTestEventSink sink;
    const QJsonObject complete = object(R"({"url":"x","P":1,"K1":2,"K2":3})");
    const LdCDNData quiet(&complete);
    const QJsonObject partial = object(R"({"url":"x","P":"3"})");
    const LdCDNData d(&partial);
    QCOMPARE(d.url, QString("x"));
    QCOMPARE(d.P, 0);
    QVERIFY(sink.waitForCount(90001, 2));
    const QList<LdTestMessage> reports = sink.eventsWithId(90001);
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0).msg(), QString("cdn data error, K1 is null"));
    QCOMPARE(reports.at(1).msg(), QString("cdn data error, K2 is null"));
    QCOMPARE(reports.at(1).code(), -1);

    sink.clear();
    const QJsonObject empty;
    const LdCDNData none(&empty);
    QVERIFY(sink.waitForCount(90001, 4));
    QCOMPARE(sink.eventsWithId(90001).at(0).msg(), QString("cdn data error, url is null"));
    QCOMPARE(sink.eventsWithId(90001).at(1).msg(), QString("cdn data error, P is null"));
}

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
    QTest::newRow("100 KB/s") << weights << qint64(102400) << qint64(1000) << 100 << -2;
    QTest::newRow("negative time is 1 ms") << weights << qint64(1024) << qint64(-50) << 1000 << 100 - 1024;
    QTest::newRow("zero time is 1 ms") << weights << qint64(1024) << qint64(0) << 1000 << 100 - 1024;
    QTest::newRow("truncated toward zero") << weights << qint64(1000) << qint64(3) << 325 << 100 - 333;
    QTest::newRow("K1 negative counts as 0")
        << QByteArray(R"({"url":"u","P":2,"K1":-5,"K2":3})") << qint64(999999) << qint64(10) << 97656 << 6;
    QTest::newRow("K1 zero") << QByteArray(R"({"url":"u","P":2,"K1":0,"K2":3})") << qint64(999999)
                             << qint64(10) << 97656 << 6;
    QTest::newRow("weights wrap") << QByteArray(R"({"url":"u","P":65536,"K1":0,"K2":65536})") << qint64(0)
                                  << qint64(1) << 0 << 0;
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
    QTest::newRow("place markers") << "x%1y%4z%99";
}

void TestCDNData::printing()
{
    QFETCH(QString, url);
    QJsonObject o = object(R"({"P":1,"K1":2,"K2":3})");
    o.insert("url", url);
    LdCDNData d(&o);
    d.CalcScore(5000, 10);
    QCOMPARE(d.ToString(), url + ", 1, 2, 3");
    QString text;
    QDebug(&text).nospace() << d;
    QCOMPARE(text, "LdCDNData(url: " + url + ", P: 1, K1: 2, K2: 3)");
}

void TestCDNData::sameWeights()
{
    const QJsonObject o = object(R"({"url":"a","P":1,"K1":2,"K2":3})");
    const LdCDNData a(&o);
    LdCDNData b(a);
    b.CalcScore(1000, 10);
    QVERIFY(a.hasSameWeights(b));
    b.K2 = 4;
    QVERIFY(!a.hasSameWeights(b));
}

void TestCDNData::metaTypes()
{
    LdCDNData::registerMetaTypes();
    QVERIFY(QMetaType::type("LdCDNData") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QList<LdCDNData>") != QMetaType::UnknownType);
    const QJsonObject o = object(R"({"url":"a","P":1,"K1":2,"K2":3})");
    const QList<LdCDNData> list{LdCDNData(&o)};
    const QVariant v = QVariant::fromValue(list);
    QCOMPARE(v.value<QList<LdCDNData>>().at(0).ToString(), QString("a, 1, 2, 3"));
}

QTEST_GUILESS_MAIN(TestCDNData)
#include "tst_cdndata.moc"
