// Issue-tracking and social feed records: key order, defaults, and the missing keys: one
// server-error report per feed, or per key for a record read outside a feed.
#include "LdTestEventSink.h"
#include "Update/LdFeedKeyReport.h"
#include "Update/Model/LdIssueModel.h"
#include "Update/Model/LdSocialModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <thread>

namespace {
// Text that is not a JSON object yields an empty map. A JSON null keeps its key in the map, which
// is how a null value differs from a missing key in the tests below.
QVariantMap mapOf(const char* json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// Error reports of code -1 as "<event id>:<message>".
QStringList selfErrors(const LdTestEventSink& sink)
{
    QStringList out;
    for (const LdTestMessage& m : sink.events()) {
        // Both ids are collected, so a report sent under the wrong one shows up in the comparison
        // instead of being missed.
        if ((m.eventId() == 90001 || m.eventId() == 90002) && m.code() == -1)
            out << QString("%1:%2").arg(m.eventId()).arg(m.msg());
    }
    return out;
}

// Holds each of the six keys an issue record reads. missingKeys() removes one at a time, and a key
// left out here would fail its check on remove().
const char* kFullIssue = "{\"switch\":1,\"iconSrc\":\"http://h/"
                         "i.png\",\"iconMd5\":\"0123456789abcdef0123456789abcdef\",\"jumpUrl\":\"http://h/"
                         "j\",\"tip\":\"Tip\",\"name\":\"tool\"}";
const char* kFullSocial =
    "{\"switch\":true,\"buttonSrc\":\"http://h/b.png\",\"buttonMd5\":\"b0\",\"jumpUrl\":\"http://h/"
    "j\",\"jumpText\":\"go\",\"qrCodeSrc\":\"http://h/"
    "q.png\",\"qrCodeMd5\":\"q0\",\"qrCodeText\":\"scan\",\"name\":\"chat\"}";
} // namespace

// Records report missing keys while they are being constructed, so a test that checks reports
// creates its sink before the record. Both the map and the sink outlive the records that use them.
class TestFeedRecords : public QObject
{
    Q_OBJECT
private slots:
    void issueFields();
    void socialFields();
    void switchValues_data();
    void switchValues();
    void missingKeys_data();
    void missingKeys();
    void emptyElementsOfAFeedGiveOneReport();
    void collectorsNestAndStayOnTheirThread();
    void nullValueKeepsDefaultSilently();
    void nullMapReadsNothing();
};

void TestFeedRecords::issueFields()
{
    LdTestEventSink sink;
    const QVariantMap map = mapOf(kFullIssue);
    LdIssueModel record(&map);
    QVERIFY(record.isSwitchOn());
    QCOMPARE(record.iconSrc(), QString("http://h/i.png"));
    QCOMPARE(record.iconMd5(), QString("0123456789abcdef0123456789abcdef"));
    QCOMPARE(record.jumpUrl(), QString("http://h/j"));
    QCOMPARE(record.tip(), QString("Tip"));
    QCOMPARE(record.name(), QString("tool"));
    QVERIFY(record.iconFilePath().isNull());
    record.setIconFilePath("/c/issue/x.png");
    QCOMPARE(record.iconFilePath(), QString("/c/issue/x.png"));
    // No event is expected, so there is nothing to wait for; the pause gives an unwanted report
    // time to reach the sink before the list is compared.
    QTest::qWait(200);
    QCOMPARE(selfErrors(sink), QStringList());
}

void TestFeedRecords::socialFields()
{
    const QVariantMap map = mapOf(kFullSocial);
    LdSocialModel record(&map);
    QVERIFY(record.isSwitchOn());
    QCOMPARE(record.buttonSrc(), QString("http://h/b.png"));
    QCOMPARE(record.buttonMd5(), QString("b0"));
    QCOMPARE(record.jumpUrl(), QString("http://h/j"));
    QCOMPARE(record.jumpText(), QString("go"));
    QCOMPARE(record.qrCodeSrc(), QString("http://h/q.png"));
    QCOMPARE(record.qrCodeMd5(), QString("q0"));
    QCOMPARE(record.qrCodeText(), QString("scan"));
    QCOMPARE(record.name(), QString("chat"));
    QCOMPARE(record.buttonFilePath(), QString(""));
    QCOMPARE(record.qrCodeFilePath(), QString(""));
    record.setButtonFilePath("/c/social/b.png");
    record.setQrCodeFilePath("/c/social/q.png");
    QCOMPARE(record.buttonFilePath(), QString("/c/social/b.png"));
    QCOMPARE(record.qrCodeFilePath(), QString("/c/social/q.png"));
}

void TestFeedRecords::switchValues_data()
{
    QTest::addColumn<QByteArray>("value"); // JSON text of "switch"; empty: key missing
    QTest::addColumn<bool>("on");
    // Apart from the JSON literals true and false, the value is read as a number: 2 and the string
    // "1" are on, while the string "true" does not convert and counts as off.
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("\"1\"") << QByteArray("\"1\"") << true;
    QTest::newRow("2") << QByteArray("2") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("\"0\"") << QByteArray("\"0\"") << false;
    QTest::newRow("\"true\" is no number") << QByteArray("\"true\"") << false;
    QTest::newRow("missing") << QByteArray() << false;
}

void TestFeedRecords::switchValues()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    // An empty value stands for the missing key and becomes "{}"; putting it in the template would
    // give {"switch":}, which is not valid JSON.
    const QByteArray json = value.isEmpty() ? QByteArray("{}") : "{\"switch\":" + value + "}";
    const QVariantMap map = mapOf(json.constData());
    QCOMPARE(LdIssueModel(&map).isSwitchOn(), on);
    QCOMPARE(LdSocialModel(&map).isSwitchOn(), on);
}

void TestFeedRecords::missingKeys_data()
{
    QTest::addColumn<bool>("social");
    QTest::addColumn<QString>("key");
    for (const char* key : {"switch", "iconSrc", "iconMd5", "jumpUrl", "tip", "name"})
        QTest::addRow("issue %s", key) << false << QString(key);
    for (const char* key : {"switch", "buttonSrc", "buttonMd5", "jumpUrl", "jumpText", "qrCodeSrc",
                            "qrCodeMd5", "qrCodeText", "name"})
        QTest::addRow("social %s", key) << true << QString(key);
}

void TestFeedRecords::missingKeys()
{
    QFETCH(bool, social);
    QFETCH(QString, key);
    QVariantMap map = mapOf(social ? kFullSocial : kFullIssue);
    QVERIFY(map.remove(key) == 1);
    LdTestEventSink sink;
    if (social) {
        LdSocialModel record(&map);
        if (key == "jumpText")
            QCOMPARE(record.jumpText(), QString(""));
        if (key == "switch")
            QVERIFY(!record.isSwitchOn());
        QCOMPARE(record.name(), key == "name" ? QString("") : QString("chat"));
    } else {
        LdIssueModel record(&map);
        if (key == "tip") {
            QCOMPARE(record.tip(), QString(""));
            // Comparing with "" passes for a null string too, so this check is needed to show that
            // the default is empty and not null.
            QVERIFY(!record.tip().isNull());
        }
        if (key == "switch")
            QVERIFY(!record.isSwitchOn());
        QCOMPARE(record.name(), key == "name" ? QString("") : QString("tool"));
    }
    const QString expected =
        QString(social ? "SocialMedia" : "IssueModel") + " data error, " + key + " is null";
    // Read outside a feed: a server error of its own, never a launcher fault.
    QVERIFY(sink.waitForEvent(90002));
    // Lets anything queued behind the awaited event arrive, so that the exact list comparison also
    // catches a duplicate report.
    QVERIFY(sink.sync());
    QCOMPARE(selfErrors(sink), QStringList() << "90002:" + expected);
}

void TestFeedRecords::emptyElementsOfAFeedGiveOneReport()
{
    LdTestEventSink sink;
    const QVariantMap empty;
    {
        // While this object lives, records built on its thread add their missing keys to it
        // instead of reporting them one by one.
        LdFeedKeyReport keys("social feed");
        for (int i = 0; i < 200; ++i) {
            LdSocialModel social(&empty);
            LdIssueModel issue(&empty);
        }
        // A social record lacks nine keys and an issue record six: 15 per pass, 3000 in 200
        // passes.
        QCOMPARE(keys.missingCount(), 200 * 15);
        QVERIFY(sink.sync());
        QCOMPARE(selfErrors(sink), QStringList());
        QVERIFY(keys.report());
    }
    // The collector has been destroyed by now, so finding a single entry also shows that its
    // destructor does not report again after report().
    QVERIFY(sink.sync());
    const QStringList reports = selfErrors(sink);
    QCOMPARE(reports.size(), 1);
    // Equal messages are merged with their count and listed in the order first seen. Each pass
    // builds the social record first, so its switch leads and the issue record's name comes last.
    QVERIFY2(
        reports.first().startsWith("90002:social feed: 3000 missing keys: SocialMedia data error, switch "
                                   "is null (200), SocialMedia data error, buttonSrc is null (200)"),
        qPrintable(reports.first()));
    QVERIFY(reports.first().endsWith("IssueModel data error, name is null (200)"));

    // Nothing missing: no report.
    const QVariantMap full = mapOf(kFullIssue);
    LdFeedKeyReport none("issue feed");
    LdIssueModel record(&full);
    QVERIFY(none.summary().isEmpty());
    QVERIFY(!none.report());
}

void TestFeedRecords::collectorsNestAndStayOnTheirThread()
{
    LdTestEventSink sink;
    const QVariantMap empty;
    LdFeedKeyReport outer("outer");
    {
        // The innermost collector takes the keys. Once it goes out of scope, outer is current
        // again, and its count of 6 rather than 12 shows that the inner keys are not passed up.
        LdFeedKeyReport inner("inner");
        LdIssueModel record(&empty);
        QCOMPARE(inner.missingCount(), 6);
    }
    LdIssueModel record(&empty);
    QCOMPARE(outer.missingCount(), 6);
    // Another thread has no collector of its own: its record reports at once.
    std::thread other([&] { LdIssueModel elsewhere(&empty); });
    other.join();
    QCOMPARE(outer.missingCount(), 6);
    QVERIFY(sink.sync());
    // All six come from the other thread, one per key. inner was destroyed without report() and
    // outer has not called it, so neither adds an entry.
    QCOMPARE(selfErrors(sink).size(), 6);
}

void TestFeedRecords::nullValueKeepsDefaultSilently()
{
    LdTestEventSink sink;
    const QVariantMap map = mapOf(
        "{\"switch\":null,\"iconSrc\":null,\"iconMd5\":\"m\",\"jumpUrl\":\"j\",\"tip\":null,\"name\":\"n\"}");
    // The keys are present with null values, so none counts as missing: the getters give their
    // defaults and nothing is reported.
    LdIssueModel record(&map);
    QVERIFY(!record.isSwitchOn());
    QCOMPARE(record.iconSrc(), QString(""));
    QCOMPARE(record.tip(), QString(""));
    QCOMPARE(record.iconMd5(), QString("m"));
    QTest::qWait(200);
    QCOMPARE(selfErrors(sink), QStringList());
}

void TestFeedRecords::nullMapReadsNothing()
{
    LdTestEventSink sink;
    // A null map is not treated like an empty one: an empty map reports each key, while here the
    // defaults are kept and no report is sent.
    LdIssueModel issue(nullptr);
    LdSocialModel social(nullptr);
    QVERIFY(!issue.isSwitchOn());
    QCOMPARE(issue.tip(), QString(""));
    QVERIFY(issue.iconFilePath().isNull());
    QCOMPARE(social.qrCodeMd5(), QString(""));
    QTest::qWait(200);
    QCOMPARE(selfErrors(sink), QStringList());
}

QTEST_GUILESS_MAIN(TestFeedRecords)
#include "tst_feedrecords.moc"
