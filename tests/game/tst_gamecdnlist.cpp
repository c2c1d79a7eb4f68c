/*
 * Tests how the game file store treats the CDN list that a speed test hands it: the event it
 * sends, the URL for each retry, the retry counts per CDN, and whether the list still fits the
 * current index. Most tests give a fresh store the same three measured CDNs, often with an index
 * built by index(), and then read the store back. Events and error reports arrive asynchronously
 * in one sink shared by all tests, so init() empties it and resets the home and run state before
 * each test.
 */
#include "Game/LdGameFileDataManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestRunState.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using GameTestUtil::json;
using GameTestUtil::takeReports;

namespace {
// K1 and K2 match those in measured(), so an index entry and a measured CDN differ only where a
// test changes the URL or P.
QJsonObject cdn(const QString& url, int p)
{
    return QJsonObject{{"url", url}, {"P", p}, {"K1", 2}, {"K2", 3}};
}

// Holds a release and a predownload section with different base paths by default. The predownload
// section has no cdnList of its own; the only one stands under "default".
QString index(const QJsonArray& cdns, const QString& basePath = "1.0/files",
              const QString& preBasePath = "2.0/files")
{
    const QJsonObject section{{"resourcesBasePath", basePath},
                              {"version", "1.0.0.1"},
                              {"changelogVisible", 1},
                              {"changelog", QJsonObject{{"en", "x"}}},
                              {"resources", "1.0/resource.json"},
                              {"cdnList", cdns},
                              {"sampleHashSwitch", 0},
                              {"resourcesExcludePath", QJsonArray()},
                              {"resourcesExcludePathNeedUpdate", QJsonArray()}};
    const QJsonObject pre{{"version", "1.0.0.2"},
                          {"resources", "2.0/resource.json"},
                          {"resourcesBasePath", preBasePath},
                          {"sampleHashSwitch", 0},
                          {"resourcesExcludePath", QJsonArray()},
                          {"resourcesExcludePathNeedUpdate", QJsonArray()}};
    return json(QJsonObject{{"default", section}, {"predownloadSwitch", 1}, {"predownload", pre}});
}

// A lower value is better here: the three in threeMeasured() run -1500, 4, 9 from best to worst.
LdCDNData measured(const QString& url, int p, int speed, int value)
{
    LdCDNData d;
    d.url = url;
    d.P = p;
    d.K1 = 2;
    d.K2 = 3;
    d.speed = speed;
    d.value = value;
    return d;
}

// Each ends with "/", so a base path can be appended directly.
const QString kA = "http://127.0.0.1:1/";
const QString kB = "http://127.0.0.1:2/";
const QString kC = "http://127.0.0.1:3/";

// The order B, A, C differs from the A, B, C of the indexes below, so a test can tell the measured
// order from the listed one.
QList<LdCDNData> threeMeasured()
{
    // Best first, as the CDN test hands them back.
    return {measured(kB, 2, 900, -1500), measured(kA, 1, 300, 4), measured(kC, 3, 0, 9)};
}
} // namespace

class TestGameCdnList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void changeEvent_data();
    void changeEvent();
    void emptyResultEvent();
    void retryCountsPerCdn();
    void retryIgnoredWithoutValidList();
    void retryTimesBelowOneIgnored_data();
    void retryTimesBelowOneIgnored();
    void newResultResetsStatistics();
    void currency();
    void currencyLostAfterChangedP();
    void currencyAcrossVersions();
    void cdnUrlWraps();
    void clearValidList();
    void checkParam();
    void checkParamReports();
    void reasonNames();

private:
    // Made once and shared, so an event left by one test could satisfy the next one's wait.
    std::unique_ptr<LdTestEventSink> m_pSink;
};

void TestGameCdnList::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    m_pSink = std::make_unique<LdTestEventSink>();
}

// changeEvent() leaves a home state and a published run behind; both go back to 0 and Idle here.
// takeReports() is called for its side effect: it waits for its own marker report and then clears
// the sink, so earlier events are gone as well.
void TestGameCdnList::init()
{
    LdUIManager::getInstance()->setHomeState(0);
    LdTestRunState::publish(LdDownRunState::Idle);
    takeReports(*m_pSink);
}

// The first three rows have no run, and the home state picks the event: 0 gives 10024, 1 and 3
// give 10029. In the others a run is downloading and its origin picks: 0 and 2 give 10024, 3 gives
// 10029.
void TestGameCdnList::changeEvent_data()
{
    QTest::addColumn<int>("homeState");
    QTest::addColumn<int>("runOrigin"); // -1: no run; else a run of that origin downloads
    QTest::addColumn<int>("eventId");
    QTest::addColumn<QString>("eventName");
    QTest::newRow("start-download panel") << 0 << -1 << 10024 << "starter_game_down_changeCDN";
    QTest::newRow("installed game") << 1 << -1 << 10029 << "starter_game_update_changeCDN";
    QTest::newRow("download progress") << 3 << -1 << 10029 << "starter_game_update_changeCDN";
    // While the game area's run downloads, its origin decides (the panel is the download's).
    QTest::newRow("install") << 0 << 0 << 10024 << "starter_game_down_changeCDN";
    QTest::newRow("repair") << 2 << 2 << 10024 << "starter_game_down_changeCDN";
    QTest::newRow("update") << 1 << 3 << 10029 << "starter_game_update_changeCDN";
}

// Checks that a new result sends exactly the expected one of the two events, with the whole list
// in measured order.
void TestGameCdnList::changeEvent()
{
    QFETCH(int, homeState);
    QFETCH(int, runOrigin);
    QFETCH(int, eventId);
    QFETCH(QString, eventName);

    LdUIManager::getInstance()->setHomeState(homeState);
    // With -1 the Idle state published by init() stands.
    if (runOrigin >= 0)
        LdTestRunState::publish(LdDownRunState::Downloading, runOrigin);
    LdGameFileDataManager store;
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    QVERIFY(m_pSink->waitForEvent(eventId));
    // Looks for the other id of the pair, and only after the expected event has arrived.
    QCOMPARE(m_pSink->countOf(eventId == 10024 ? 10029 : 10024), 0);
    const LdTestMessage event = m_pSink->last(eventId);
    QCOMPARE(event.eventName(), eventName);
    QCOMPARE(event.code(), 0);
    // The message is the URL of the chosen CDN, the first of the list.
    QCOMPARE(event.msg(), kB);
    const QJsonArray list = event.object.value("cdn_list").toArray();
    QCOMPARE(list.size(), 3);
    const QJsonObject first = list.at(0).toObject();
    QCOMPARE(first.value("cdn_list_url").toString(), kB);
    QCOMPARE(first.value("cdn_list_speed").toString(), QStringLiteral("900"));
    // This field carries P.
    QCOMPARE(first.value("cdn_list_qz").toString(), QStringLiteral("2"));
    // The value travels with its sign turned, so in the event a higher one is better: -1500
    // becomes "1500" and 4 becomes "-4".
    QCOMPARE(first.value("cdn_list_value").toString(), QStringLiteral("1500"));
    QCOMPARE(first.value("cdn_list_isChoose").toString(), QStringLiteral("1"));
    const QJsonObject second = list.at(1).toObject();
    QCOMPARE(second.value("cdn_list_url").toString(), kA);
    QCOMPARE(second.value("cdn_list_speed").toString(), QStringLiteral("300"));
    QCOMPARE(second.value("cdn_list_qz").toString(), QStringLiteral("1"));
    QCOMPARE(second.value("cdn_list_value").toString(), QStringLiteral("-4"));
    // Only the first CDN is marked as chosen.
    QCOMPARE(second.value("cdn_list_isChoose").toString(), QStringLiteral("0"));
    QCOMPARE(list.at(2).toObject().value("cdn_list_value").toString(), QStringLiteral("-9"));
    QCOMPARE(list.at(2).toObject().value("cdn_list_isChoose").toString(), QStringLiteral("0"));
}

// A test that found no CDN is still reported, with code 0 and an empty list. The id is 10024
// because init() set the home state to 0.
void TestGameCdnList::emptyResultEvent()
{
    LdGameFileDataManager store;
    store.updateCDNCheckResult({}, "1.0/files");
    QVERIFY(m_pSink->waitForEvent(10024));
    const LdTestMessage event = m_pSink->last(10024);
    QCOMPARE(event.code(), 0);
    QVERIFY(event.msg().isEmpty());
    QVERIFY(event.object.value("cdn_list").toArray().isEmpty());
    QVERIFY(store.getRetryStatistics().isEmpty());
    QVERIFY(store.getCDNUrl(0).isEmpty());
}

// Retry n is charged to the CDN it leaves, at position (n - 1) modulo 3, and names the one at n
// modulo 3 as the new CDN.
void TestGameCdnList::retryCountsPerCdn()
{
    LdGameFileDataManager store;
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    // Retries 1 to 4 leave B, A, C and B again, which gives the counts 2, 1 and 1 below.
    for (int retry = 1; retry <= 4; ++retry)
        store.recordRetryReason("/Data/a.pak", retry, LdEXE::ChunkMD5WrongError);
    // Another file's second retry also leaves A: counts are kept per CDN, not per file.
    store.recordRetryReason("/Data/b.pak", 2, LdEXE::SizeInvalid);

    const QList<LdGameFileDataManager::RetryRecord> stats = store.getRetryStatistics();
    QCOMPARE(stats.size(), 3);
    QCOMPARE(stats.at(0).value("old_cdn_url"), kB);
    QCOMPARE(stats.at(0).value("new_cdn_url"), kA);
    QCOMPARE(stats.at(1).value("old_cdn_url"), kA);
    QCOMPARE(stats.at(1).value("new_cdn_url"), kC);
    QCOMPARE(stats.at(2).value("old_cdn_url"), kC);
    // The last CDN is followed by the first.
    QCOMPARE(stats.at(2).value("new_cdn_url"), kB);
    QCOMPARE(stats.at(0).value("ChunkMD5WrongError"), QStringLiteral("2"));
    QCOMPARE(stats.at(1).value("ChunkMD5WrongError"), QStringLiteral("1"));
    QCOMPARE(stats.at(2).value("ChunkMD5WrongError"), QStringLiteral("1"));
    QCOMPARE(stats.at(1).value("SizeInvalid"), QStringLiteral("1"));
    // Reasons that never occurred are present as "0", not missing.
    QCOMPARE(stats.at(0).value("SizeInvalid"), QStringLiteral("0"));
    // Nine reasons and the two URLs.
    for (const auto& record : stats)
        QCOMPARE(record.size(), 11);
}

// Without a measured list there is no CDN to charge, so the retry is dropped.
void TestGameCdnList::retryIgnoredWithoutValidList()
{
    LdGameFileDataManager store;
    store.recordRetryReason("/Data/a.pak", 1, LdEXE::DownloadError);
    QVERIFY(store.getRetryStatistics().isEmpty());
}

// Retry numbers start at 1 and reasons run from 0 to 8. The lowest int has its own row because
// taking 1 from it would overflow, so it has to be refused before any such step.
void TestGameCdnList::retryTimesBelowOneIgnored_data()
{
    QTest::addColumn<int>("retryTimes");
    QTest::addColumn<int>("reason");
    QTest::newRow("zero") << 0 << int(LdEXE::DownloadError);
    QTest::newRow("negative") << -3 << int(LdEXE::DownloadError);
    QTest::newRow("lowest int") << std::numeric_limits<int>::min() << int(LdEXE::DownloadError);
    QTest::newRow("reason out of range") << 1 << 9;
    QTest::newRow("negative reason") << 1 << -1;
}

void TestGameCdnList::retryTimesBelowOneIgnored()
{
    QFETCH(int, retryTimes);
    QFETCH(int, reason);
    LdGameFileDataManager store;
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    // Comparing all records, not just one count, shows that a refused call changes none of them.
    const auto before = store.getRetryStatistics();
    store.recordRetryReason("/Data/a.pak", retryTimes, static_cast<LdEXE::DOWNLOAD_RETRY_REASON>(reason));
    QCOMPARE(store.getRetryStatistics(), before);
}

// Counts belong to one measured list: a new result drops the old records, even for a CDN that is
// in both lists, as C is.
void TestGameCdnList::newResultResetsStatistics()
{
    LdGameFileDataManager store;
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    store.recordRetryReason("/a", 1, LdEXE::ChunkNoDataError);
    QCOMPARE(store.getRetryStatistics().at(0).value("ChunkNoDataError"), QStringLiteral("1"));
    store.updateCDNCheckResult({measured(kC, 3, 10, 1)}, "1.0/files");
    const auto stats = store.getRetryStatistics();
    QCOMPARE(stats.size(), 1);
    QCOMPARE(stats.at(0).value("old_cdn_url"), kC);
    // With a single CDN the next one is the same one again.
    QCOMPARE(stats.at(0).value("new_cdn_url"), kC);
    QCOMPARE(stats.at(0).value("ChunkNoDataError"), QStringLiteral("0"));
}

// A list is current when every measured CDN is still in the index and the base path matches. Order
// does not matter: the index lists A, B, C and the measured list is B, A, C.
void TestGameCdnList::currency()
{
    LdGameFileDataManager store;
    QVERIFY(!store.isValidCdnListCurrent(false));
    QCOMPARE(store.setConfigJsonData(index(QJsonArray{cdn(kA, 1), cdn(kB, 2), cdn(kC, 3)})), 0);
    // An index alone is not enough; nothing has been measured yet.
    QVERIFY(!store.isValidCdnListCurrent(false));
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    QVERIFY(store.isValidCdnListCurrent(false));
    // A valid CDN the index no longer lists.
    QCOMPARE(store.setConfigJsonData(index(QJsonArray{cdn(kA, 1), cdn(kB, 2)})), 0);
    // C was measured but is gone from the index.
    QVERIFY(!store.isValidCdnListCurrent(false));
    // An index listing more CDNs than were measured still fits.
    QCOMPARE(store.setConfigJsonData(index(QJsonArray{cdn(kA, 1), cdn(kB, 2), cdn(kC, 3), cdn(kC + "x", 4)})),
             0);
    QVERIFY(store.isValidCdnListCurrent(false));
    // An empty base path never fits.
    store.updateCDNCheckResult(threeMeasured(), QString());
    QVERIFY(!store.isValidCdnListCurrent(false));
}

// The URLs stay the same and only B's P goes from 2 to 5, which is enough to make the measured
// list outdated.
void TestGameCdnList::currencyLostAfterChangedP()
{
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(index(QJsonArray{cdn(kA, 1), cdn(kB, 2), cdn(kC, 3)})), 0);
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    QVERIFY(store.isValidCdnListCurrent(false));
    QCOMPARE(store.setConfigJsonData(index(QJsonArray{cdn(kA, 1), cdn(kB, 5), cdn(kC, 3)})), 0);
    QVERIFY(!store.isValidCdnListCurrent(false));
}

// The CDNs are the same for both versions, so only the base path given with the result decides
// which version the list fits.
void TestGameCdnList::currencyAcrossVersions()
{
    LdGameFileDataManager store;
    const QString text = index(QJsonArray{cdn(kA, 1), cdn(kB, 2), cdn(kC, 3)});
    QCOMPARE(store.setConfigJsonData(text), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(text), 0);
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    QVERIFY(store.isValidCdnListCurrent(false));
    QVERIFY(!store.isValidCdnListCurrent(true));
    // The new result replaces the old one, so the release version loses its fit as the predownload
    // gains it.
    store.updateCDNCheckResult(threeMeasured(), "2.0/files");
    QVERIFY(store.isValidCdnListCurrent(true));
    QVERIFY(!store.isValidCdnListCurrent(false));

    // Both versions in one folder: a list measured for one fits the other.
    const QString same = index(QJsonArray{cdn(kA, 1), cdn(kB, 2), cdn(kC, 3)}, "files", "files");
    QCOMPARE(store.setConfigJsonData(same), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(same), 0);
    store.updateCDNCheckResult(threeMeasured(), "files");
    QVERIFY(store.isValidCdnListCurrent(true));
    QVERIFY(store.isValidCdnListCurrent(false));
}

// Any int is a usable index; it wraps around the list. Index 7 gives 7 modulo 3 = 1, which is A,
// and the largest int also leaves 1.
void TestGameCdnList::cdnUrlWraps()
{
    LdGameFileDataManager store;
    QVERIFY(store.getCDNUrl(0).isEmpty());
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    QCOMPARE(store.getCDNUrl(0), kB + "1.0/files");
    QCOMPARE(store.getCDNUrl(1), kA + "1.0/files");
    QCOMPARE(store.getCDNUrl(2), kC + "1.0/files");
    QCOMPARE(store.getCDNUrl(3), kB + "1.0/files");
    QCOMPARE(store.getCDNUrl(7), kA + "1.0/files");
    QCOMPARE(store.getCDNUrl(std::numeric_limits<int>::max()), kA + "1.0/files");
    // Counts back from the end to C. In C++ -1 % 3 is -1, so the plain remainder would not be a
    // valid position.
    QCOMPARE(store.getCDNUrl(-1), kC + "1.0/files");
    store.updateCDNCheckResult(threeMeasured(), QString());
    // Without a base path no URL is given, even though the list has three CDNs.
    QVERIFY(store.getCDNUrl(0).isEmpty());
}

// The index stays loaded, so it is the missing list alone that makes the check fail.
void TestGameCdnList::clearValidList()
{
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(index(QJsonArray{cdn(kA, 1), cdn(kB, 2), cdn(kC, 3)})), 0);
    store.updateCDNCheckResult(threeMeasured(), "1.0/files");
    store.clearValidCDNList();
    QVERIFY(store.getCDNUrl(0).isEmpty());
    QVERIFY(!store.isValidCdnListCurrent(false));
}

// Of the four entries one has an empty URL and one has none; both are left out without a report,
// and A and C remain.
void TestGameCdnList::checkParam()
{
    LdGameFileDataManager store;
    const QString text = index(QJsonArray{cdn(kA, 1), cdn("", 2), QJsonObject{{"P", 3}}, cdn(kC, 3)});
    QCOMPARE(store.setConfigJsonData(text), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(text), 0);
    // Clears whatever loading the two indexes reported, so the last check sees only reports from
    // getCDNCheckParam().
    takeReports(*m_pSink);
    // Both outputs start with stale content to show that they are replaced, not added to.
    QList<LdCDNData> cdns{measured("stale", 0, 0, 0)};
    QString path = "stale";
    QVERIFY(store.getCDNCheckParam(false, cdns, path));
    QCOMPARE(cdns.size(), 2);
    QCOMPARE(cdns.at(0).url, kA);
    QCOMPARE(cdns.at(1).url, kC);
    QCOMPARE(path, QStringLiteral("1.0/files"));
    QVERIFY(store.getCDNCheckParam(true, cdns, path));
    QCOMPARE(path, QStringLiteral("2.0/files"));
    QCOMPARE(cdns.size(), 2);
    QVERIFY(takeReports(*m_pSink).server.isEmpty());
}

// A store without any index reports both missing parts, in this order; the 1 at the end of each
// message is the predownload flag.
void TestGameCdnList::checkParamReports()
{
    LdGameFileDataManager store;
    QList<LdCDNData> cdns;
    QString path;
    QVERIFY(!store.getCDNCheckParam(true, cdns, path));
    const auto reports = takeReports(*m_pSink);
    QCOMPARE(reports.server, (QStringList{"valid cdn list is empty, isPreDownload: 1",
                                          "resourcePath is empty, isPreDownload: 1"}));

    QCOMPARE(store.setConfigJsonData(index(QJsonArray{cdn("", 1)})), 0);
    takeReports(*m_pSink);
    QVERIFY(!store.getCDNCheckParam(false, cdns, path));
    // The call fails for lack of a CDN, yet the path is still filled in, so the return value has
    // to be checked and not the path.
    QCOMPARE(path, QStringLiteral("1.0/files"));
    QCOMPARE(takeReports(*m_pSink).server, QStringList{"valid cdn list is empty, isPreDownload: 0"});
}

// The position in this list is the number of the reason, from 0 for SizeInvalid to 8 for
// ChunkNoDataError. The names are also the keys of the retry records, so a changed name or order
// shows up here.
void TestGameCdnList::reasonNames()
{
    const QStringList expected{"SizeInvalid",        "DownloadError",      "DownloadFinishError",
                               "ChunkRequestError",  "ChunkHTTPCodeError", "ChunkSizeError",
                               "ChunkMD5WrongError", "ChunkFileError",     "ChunkNoDataError"};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(LdGameFileDataManager::retryReasonName(i), expected.at(i));
    // Numbers just outside 0 to 8 give an empty name.
    QVERIFY(LdGameFileDataManager::retryReasonName(9).isEmpty());
    QVERIFY(LdGameFileDataManager::retryReasonName(-1).isEmpty());
}

// Waiting for events needs an application object, but no window system.
QTEST_GUILESS_MAIN(TestGameCdnList)
#include "tst_gamecdnlist.moc"
