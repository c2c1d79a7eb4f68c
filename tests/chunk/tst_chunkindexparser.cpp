/*
 * Tests LdChunkIndexParser, which turns the text of a game index into an LdChunkIndex with a
 * default and a pre-download section. The helpers build a complete section, and tests then remove
 * or replace a part of it. Some tests go through parse() with a whole index, others call
 * parseSection() directly to look at a single record. Between them they fix which parts are read
 * under which switch, that the fields of the last version are kept together or dropped together,
 * and that the CDN list is free of repeats and capped.
 */
#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkIndexParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

Q_DECLARE_METATYPE(QJsonArray)

namespace {
// The four fields starting with "last" describe the earlier version and form a group.
// lastVersionKeptOnlyWhole removes them one at a time, while resourceChunkPath and md5 stay.
QJsonObject chunkPart()
{
    return QJsonObject{{"resourceChunkPath", "/res/1.0/chunk.json"},
                       {"md5", "11111111111111111111111111111111"},
                       {"lastVersion", "0.9"},
                       {"lastResources", "/res/0.9/resource.json"},
                       {"lastResourceChunkPath", "/res/0.9/chunk.json"},
                       {"lastMd5", "99999999999999999999999999999999"}};
}

QJsonObject section(const QString& version)
{
    return QJsonObject{{"version", version},
                       {"resources", "/res/" + version + "/resource.json"},
                       {"resourcesBasePath", "/res/" + version + "/files"},
                       {"cdnList", QJsonArray{QJsonObject{{"url", "http://127.0.0.1:1/a"}, {"P", 1}}}},
                       {"resourceChunk", chunkPart()}};
}

// parse() takes a QString, so the object is serialised first and the tests cover the reading of
// the text too.
QString text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
} // namespace

class TestChunkIndexParser : public QObject
{
    Q_OBJECT
private slots:
    void withoutSwitchNothingElseIsRead();
    void preDownloadSection_data();
    void preDownloadSection();
    void chunkFieldsOnlyWithTheSwitch_data();
    void chunkFieldsOnlyWithTheSwitch();
    void lastVersionKeptOnlyWhole_data();
    void lastVersionKeptOnlyWhole();
    void cdnListBounded_data();
    void cdnListBounded();
};

void TestChunkIndexParser::withoutSwitchNothingElseIsRead()
{
    // The index is filled with old values on purpose: parse() has to reset what it is given, or
    // these values would survive.
    LdChunkIndex index;
    index.chunkSwitch = true;
    index.defaultConfig.version = "stale";
    QString error;
    // A broken section behind a missing switch is not looked at, and nothing of an earlier parse stays.
    QCOMPARE(LdChunkIndexParser::parse(text({{"default", 3}, {"predownloadSwitch", "x"}}), index, error), 0);
    QVERIFY(error.isEmpty());
    // hasSwitch tells a missing switch from one set to 0, because chunkSwitch is false in both
    // cases.
    QVERIFY(!index.hasSwitch);
    QVERIFY(!index.chunkSwitch);
    QVERIFY(index.defaultConfig.version.isEmpty());
    QVERIFY(index.defaultConfig.cdnList.isEmpty());
}

void TestChunkIndexParser::preDownloadSection_data()
{
    QTest::addColumn<int>("chunkSwitch");
    QTest::addColumn<int>("preSwitch");
    QTest::addColumn<QJsonValue>("preSection");
    QTest::addColumn<QString>("preVersion");
    QTest::addColumn<bool>("preInUse");

    // The empty version would make the section invalid if it were read, so a result of 0 proves
    // that it was skipped.
    QTest::newRow("pre-download off, its section ignored")
        << 1 << 0 << QJsonValue(QJsonObject{{"version", ""}}) << QString() << false;
    QTest::newRow("pre-download on, no section") << 1 << 1 << QJsonValue() << QString() << false;
    QTest::newRow("pre-download on") << 1 << 1 << QJsonValue(section("1.1")) << "1.1" << true;
    // With the chunk switch off the section is still parsed and its version stored, but inUse
    // stays false. A record is in use when both its section and the chunk switch are there.
    QTest::newRow("chunk switch off") << 0 << 1 << QJsonValue(section("1.1")) << "1.1" << false;
}

void TestChunkIndexParser::preDownloadSection()
{
    QFETCH(int, chunkSwitch);
    QFETCH(int, preSwitch);
    QFETCH(QJsonValue, preSection);
    QFETCH(QString, preVersion);
    QFETCH(bool, preInUse);

    QJsonObject root{
        {"chunkDownloadSwitch", chunkSwitch}, {"predownloadSwitch", preSwitch}, {"default", section("1.0")}};
    // A null value stands for a section that is absent, so the key is left out and not inserted as
    // a JSON null.
    if (!preSection.isNull())
        root.insert("predownload", preSection);
    LdChunkIndex index;
    QString error;
    QCOMPARE(LdChunkIndexParser::parse(text(root), index, error), 0);
    QVERIFY(index.hasSwitch);
    QCOMPARE(index.chunkSwitch, chunkSwitch == 1);
    QCOMPARE(index.defaultConfig.version, QString("1.0"));
    QCOMPARE(index.defaultConfig.inUse, chunkSwitch == 1);
    QCOMPARE(index.preDownloadConfig.version, preVersion);
    QCOMPARE(index.preDownloadConfig.inUse, preInUse);
    // The default section's CDNs serve the pre-download as well, whatever it says.
    QCOMPARE(index.preDownloadConfig.cdnList.size(), 1);
    QCOMPARE(index.preDownloadConfig.cdnList.first().url, QString("http://127.0.0.1:1/a"));
}

void TestChunkIndexParser::chunkFieldsOnlyWithTheSwitch_data()
{
    QTest::addColumn<bool>("chunkSwitch");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("md5");
    QTest::newRow("switch on") << true << false << QString();
    QTest::newRow("switch off") << false << true << QString();
}

void TestChunkIndexParser::chunkFieldsOnlyWithTheSwitch()
{
    QFETCH(bool, chunkSwitch);
    QFETCH(bool, accepted);
    QFETCH(QString, md5);
    QJsonObject s = section("1.0");
    s.remove("resourceChunk");
    ChunkResConfig record;
    QString error;
    int code = 0;
    QCOMPARE(LdChunkIndexParser::parseSection(record, chunkSwitch, s, error, code), accepted);
    // The version is filled in even when the section is refused. A record is therefore no sign of
    // success; the result of parseSection() has to be checked.
    QCOMPARE(record.version, QString("1.0"));
    QCOMPARE(record.md5, md5);
    if (accepted) {
        QCOMPARE(code, 0);
    } else {
        QCOMPARE(code, -2);
        QCOMPARE(error, QString("game index json field resourceChunk type wrong"));
    }
}

void TestChunkIndexParser::lastVersionKeptOnlyWhole_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("none") << QString();
    // Makes one row for each field of the group, named after the field that is taken out.
    for (const char* key : {"lastVersion", "lastResources", "lastResourceChunkPath", "lastMd5"})
        QTest::newRow(key) << QString(key);
}

void TestChunkIndexParser::lastVersionKeptOnlyWhole()
{
    QFETCH(QString, missing);
    QJsonObject s = section("1.0");
    QJsonObject chunk = chunkPart();
    if (!missing.isEmpty())
        chunk.remove(missing);
    s.insert("resourceChunk", chunk);
    ChunkResConfig record;
    QString error;
    int code = 0;
    // An incomplete group is not an error: the section is accepted and the whole group is left
    // empty. Without lastMd5, for instance, lastVersion becomes empty although the index gives
    // 0.9.
    QVERIFY(LdChunkIndexParser::parseSection(record, true, s, error, code));
    const bool kept = missing.isEmpty();
    QCOMPARE(record.lastVersion, kept ? QString("0.9") : QString());
    QCOMPARE(record.lastResources, kept ? QString("/res/0.9/resource.json") : QString());
    QCOMPARE(record.lastResourceChunkPath, kept ? QString("/res/0.9/chunk.json") : QString());
    QCOMPARE(record.lastMd5, kept ? QString("99999999999999999999999999999999") : QString());
    // The current version's chunk list is not affected.
    QCOMPARE(record.md5, QString("11111111111111111111111111111111"));
    QCOMPARE(record.resourceChunkPath, QString("/res/1.0/chunk.json"));
}

// A hostile index may name thousands of CDNs: the engine keeps the first distinct addresses up to
// its cap, in the index's order, for the default and the pre-download sections alike.
void TestChunkIndexParser::cdnListBounded_data()
{
    QTest::addColumn<QJsonArray>("cdns");
    QTest::addColumn<QStringList>("expected");
    // Entries differ in their address alone, so equal addresses are what makes two of them
    // repeats.
    const auto entry = [](const QString& url) {
        return QJsonObject{{"url", url}, {"P", 1}, {"K1", 1}, {"K2", 1}};
    };
    const QString a = "http://127.0.0.1:1/a/";
    const QString b = "http://127.0.0.1:2/b/";

    QJsonArray thousands;
    QStringList firstOfThousands;
    for (int i = 0; i < 10000; ++i) {
        const QString url = QString("http://127.0.0.1:3/c%1/").arg(i);
        thousands.append(entry(url));
        if (i < LdCDNData::kMaxListEntries)
            firstOfThousands << url;
    }
    QTest::newRow("ten thousand") << thousands << firstOfThousands;

    // a, a, b, a, b must shrink to a, b: the first appearance decides the place.
    QJsonArray repeated{entry(a), entry(a), entry(b), entry(a), entry(b)};
    QTest::newRow("repeats left out, order kept") << repeated << QStringList{a, b};

    QJsonArray mixed;
    // The loop below starts with i = 0, which is even and picks b, so b comes before a in the
    // expected list.
    QStringList mixedExpected{b, a};
    for (int i = 0; i < 3000; ++i)
        mixed.append(entry(i % 2 ? a : b));
    for (int i = 0; i < 3000; ++i) {
        const QString url = QString("http://127.0.0.1:4/d%1/").arg(i);
        mixed.append(entry(url));
        // A repeat of a follows each new address. Repeats must not use up places under the cap, or
        // fewer new addresses would be kept than expected.
        mixed.append(entry(a));
        if (mixedExpected.size() < LdCDNData::kMaxListEntries)
            mixedExpected << url;
    }
    QTest::newRow("thousands of repeats, then thousands more") << mixed << mixedExpected;

    QJsonArray exact;
    QStringList exactExpected;
    // Here the last entry is the last one allowed, so a limit that stops one too early loses it.
    for (int i = 0; i < LdCDNData::kMaxListEntries; ++i) {
        exactExpected << QString("http://127.0.0.1:5/e%1/").arg(i);
        exact.append(entry(exactExpected.last()));
    }
    QTest::newRow("exactly the cap") << exact << exactExpected;
}

void TestChunkIndexParser::cdnListBounded()
{
    QFETCH(QJsonArray, cdns);
    QFETCH(QStringList, expected);
    QJsonObject def = section("1.0");
    // Only the default section gets the list under test. The pre-download section keeps its own
    // single CDN, yet both results must equal the default's list.
    def.insert("cdnList", cdns);
    const QJsonObject root{{"chunkDownloadSwitch", 1},
                           {"predownloadSwitch", 1},
                           {"default", def},
                           {"predownload", section("1.1")}};
    LdChunkIndex index;
    QString error;
    QCOMPARE(LdChunkIndexParser::parse(text(root), index, error), 0);
    for (const QList<LdCDNData>* list : {&index.defaultConfig.cdnList, &index.preDownloadConfig.cdnList}) {
        QStringList urls;
        for (const LdCDNData& cdn : *list)
            urls << cdn.url;
        QCOMPARE(urls, expected);
    }
}

QTEST_GUILESS_MAIN(TestChunkIndexParser)
#include "tst_chunkindexparser.moc"
