#include "ChunkDown/LdChunkIndexParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {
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
};

void TestChunkIndexParser::withoutSwitchNothingElseIsRead()
{
    LdChunkIndex index;
    index.chunkSwitch = true;
    index.defaultConfig.version = "stale";
    QString error;
    // A broken section behind a missing switch is not looked at, and nothing of an earlier parse stays.
    QCOMPARE(LdChunkIndexParser::parse(text({{"default", 3}, {"predownloadSwitch", "x"}}), index, error), 0);
    QVERIFY(error.isEmpty());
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

    QTest::newRow("pre-download off, its section ignored")
        << 1 << 0 << QJsonValue(QJsonObject{{"version", ""}}) << QString() << false;
    QTest::newRow("pre-download on, no section") << 1 << 1 << QJsonValue() << QString() << false;
    QTest::newRow("pre-download on") << 1 << 1 << QJsonValue(section("1.1")) << "1.1" << true;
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

QTEST_GUILESS_MAIN(TestChunkIndexParser)
#include "tst_chunkindexparser.moc"
