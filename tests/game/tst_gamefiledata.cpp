/*
 * Checks LdGameFileDataManager through its public calls: an index text goes in with
 * setConfigJsonData, the pre-download part with setPreDownloadConfigJsonData, and file lists with
 * setFilesJsonData. The usual case builds a good JSON section with the helpers, changes one key,
 * feeds the text to a fresh store and compares the return value, the getters and the reports
 * gathered by the shared event sink. The store also hands values to singletons such as
 * LdGameFileManager and LdGameDownManager, whose state outlives a test function, so a case that
 * depends on such a value sets it beforehand. Order matters for rootHandedToManagers, which needs
 * the start and account managers not to exist until it creates them itself.
 */
#include "../chunk/ChunkTestLog.h"
#include "ChunkDown/LdCDNData.h"
#include "Game/LdExcludePathMatcher.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameListDiffManager.h"
#include "Game/LdGameStartManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestRelease.h"
#include "System/LdlanguageManager.h"
#include "Update/LdAccountManager.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using GameTestUtil::json;
using GameTestUtil::takeReports;

namespace {
// Two loopback addresses that differ in the port, so a test can tell from a built URL which CDN
// was chosen. They end in a slash because the resource path is appended directly: kCdn0 +
// "1.0/resource.json".
const char* const kCdn0 = "http://127.0.0.1:1/";
const char* const kCdn1 = "http://127.0.0.1:2/";

// Fills in the weight keys as well as the address. An entry without "P" is accepted but reported
// ("cdn data error, P is null", see cdnListBounded), which would spoil tests that expect no
// reports.
QJsonObject cdn(const char* url, int p = 1)
{
    return QJsonObject{{"url", url}, {"P", p}, {"K1", 1}, {"K2", 1}};
}

// The good baseline that the failure rows damage one key at a time. The 7 among the excluded paths
// is deliberate: the store is expected to skip entries that are not text and keep "/Saved/" and
// "/Logs". The two CDNs carry P 1 and 2, so their order can be checked by weight as well as by
// address.
QJsonObject defaultSection()
{
    return QJsonObject{{"resourcesBasePath", "1.0/files"},
                       {"version", "1.0.0.1"},
                       {"changelogVisible", 1},
                       {"changelog", QJsonObject{{"en", "notes"}, {"fr", "notes fr"}}},
                       {"resources", "1.0/resource.json"},
                       {"cdnList", QJsonArray{cdn(kCdn0), cdn(kCdn1, 2)}},
                       {"sampleHashSwitch", 1},
                       {"resourcesExcludePath", QJsonArray{"/Saved/", 7, "/Logs"}},
                       {"resourcesExcludePathNeedUpdate", QJsonArray()}};
}

// Wraps a section as the root's "default". Keys that belong beside it, such as "fingerprints",
// "resourcesGray" or "predownloadSwitch", are inserted into the returned object by the caller.
QJsonObject indexWith(const QJsonObject& section)
{
    return QJsonObject{{"default", section}};
}

// Differs from defaultSection() in version, paths, changelog and changelogVisible, so a getter
// that read the wrong section would give itself away. It has no "cdnList": pre-download URLs are
// built with the CDNs of the default section.
QJsonObject preSection()
{
    return QJsonObject{{"version", "1.0.0.2"},
                       {"changelogVisible", 0},
                       {"changelog", QJsonObject{{"en", "pre notes"}}},
                       {"resources", "2.0/resource.json"},
                       {"resourcesBasePath", "2.0/files"},
                       {"sampleHashSwitch", 1},
                       {"resourcesExcludePath", QJsonArray{"/PreSaved/"}},
                       {"resourcesExcludePathNeedUpdate", QJsonArray()}};
}

// The MD5 is a QJsonValue so that a test can pass a number where text belongs. The size travels as
// a double, which holds whole numbers exactly up to 2^53, far above the sizes used here.
QJsonObject entry(const QString& dest, const QJsonValue& md5, qint64 size)
{
    return QJsonObject{{"dest", dest}, {"md5", md5}, {"size", double(size)}};
}

// Leaves "sampleHashInfo" out altogether when no sample info is given.
// filesSampleInfoKeptWhenMissing needs that, because the store treats an absent object differently
// from one that lacks a key.
QString list(const QJsonArray& resource, const QJsonObject& sampleInfo = QJsonObject())
{
    QJsonObject root{{"resource", resource}};
    if (!sampleInfo.isEmpty())
        root.insert("sampleHashInfo", sampleInfo);
    return json(root);
}

// Two files of 10 and 20 bytes, 30 in total, with sample values 10 and 4096. Tests load it first
// and then check that a refused list leaves exactly these values behind.
QString goodList()
{
    return list(QJsonArray{entry("/Data/a.pak", "0123456789abcdef0123456789abcdef", 10),
                           entry("/Data/B.pak", "fedcba9876543210fedcba9876543210", 20)},
                QJsonObject{{"sampleNum", 10}, {"sampleBlockMaxSize", 4096}});
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot X that has an X_data
// partner runs once for each row of it. init() runs before each of these runs, initTestCase() once
// at the start.
class TestGameFileData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void indexTaken();
    void indexFailures_data();
    void indexFailures();
    void noDefaultAfterFingerprints();
    void failedIndexKeepsLists();
    void clearKeepsSwitches();
    void laterIndexKeepsMissingSwitches();
    void grayUrlOnlyWhenOn();
    void rootHandedToManagers();
    void preDownload_data();
    void preDownload();
    void preDownloadChangelogLanguage();
    void filesTotalsAndSignal();
    void preDownloadFilesTotal();
    void filesEmptyMd5Items();
    void filesRefusedEntries_data();
    void filesRefusedEntries();
    void filesFailuresKeepList_data();
    void filesFailuresKeepList();
    void filesSampleInfoKeptWhenMissing();
    void roundRobin();
    void preDownloadRoundRobin();
    void noCdnGivesEmptyUrl();
    void cdnListBounded();
    void excludePaths();
    void excludeMatcher_data();
    void excludeMatcher();
    void excludeLongList();
    void testReleaseIndexParses();
    void partZeroGetters();
    void repairSignals();
    void readersOnOtherThreads();
    void logLines();
    void indexTextLoggedOnce();

private:
    // Gathers the reports raised while the store works. They pile up until takeReports() takes
    // them out, so a test that compares reports exactly has to empty the sink just before the call
    // it examines.
    std::unique_ptr<LdTestEventSink> m_pSink;
};

// The language has to be fixed before a changelog is read: the sections offer texts by language
// code, and the tests expect the "en" one ("notes", not "notes fr"). Comparing the code afterwards
// makes a refused language fail here rather than in later changelog checks.
void TestGameFileData::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    QCOMPARE(LdlanguageManager::instance()->currentLanguageCode(), QStringLiteral("en"));
    m_pSink = std::make_unique<LdTestEventSink>();
}

// Throws away reports left by the previous function or data row. Without this a check such as
// reports.self.isEmpty() could fail because of another test.
void TestGameFileData::init()
{
    takeReports(*m_pSink);
}

// A complete index: it returns 0, its values can be read back, and it raises no report of its own.
void TestGameFileData::indexTaken()
{
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    QCOMPARE(store.getRemoteVersion(), QStringLiteral("1.0.0.1"));
    QCOMPARE(store.getChangelog(), QStringLiteral("notes"));
    QVERIFY(store.isChangelogVisible());
    QVERIFY(store.isSampleHashSwitchOn());
    // The index has no "hashCacheCheckAccSwitch", so this pins the value a new store starts with,
    // which is on.
    QVERIFY(store.isHashCacheCheckAccSwitchOn());
    QCOMPARE(store.getExcludePaths(), (QStringList{"/Saved/", "/Logs"}));
    QList<LdCDNData> cdns;
    QString base;
    // The first argument chooses the version: false asks for the current one, true for the
    // pre-download. The CDN list and base path come back through the two reference arguments.
    QVERIFY(store.getCDNCheckParam(false, cdns, base));
    QCOMPARE(base, QStringLiteral("1.0/files"));
    QCOMPARE(cdns.size(), 2);
    QCOMPARE(cdns.at(1).url, QString(kCdn1));
    QCOMPARE(cdns.at(1).P, 2);
    const auto reports = takeReports(*m_pSink);
    QVERIFY2(reports.self.isEmpty(), qPrintable(reports.self.join(" | ")));
}

// Each row gives a text, the expected result and report, and what can still be read afterwards.
// The last three columns show how far reading got: base path first, then version, changelog,
// resources, and the CDN list last. Without "version", for example, the base path is already
// "1.0/files" while the version is empty and there are 0 CDNs.
void TestGameFileData::indexFailures_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<int>("cdnCount");

    // Takes one key out of a section that is otherwise good, so the row's result can be put down
    // to that key alone.
    auto without = [](const char* key) {
        QJsonObject s = defaultSection();
        s.remove(key);
        return json(indexWith(s));
    };
    // Replaces the value under an existing key, which gives rows where the key is present but has
    // the wrong type or is empty.
    auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject s = defaultSection();
        s.insert(key, value);
        return json(indexWith(s));
    };
    // "{}" and "[1]" are well-formed JSON, so the parser has no error to describe and the report
    // starts with the text of a fresh QJsonParseError. Asking Qt for that text keeps the rows
    // independent of its wording.
    const QString parseReport = QJsonParseError().errorString() + " ,config error";

    QTest::newRow("empty text") << QString() << -1 << "config error, data is null"
                                << "1.0.0.1"
                                << "1.0/files" << 2;
    QTest::newRow("empty object") << "{}" << -1 << parseReport << ""
                                  << "" << 0;
    QTest::newRow("array") << "[1]" << -1 << parseReport << ""
                           << "" << 0;
    QTest::newRow("default not an object") << R"({"default":3})" << -1 << "config error,default is null"
                                           << ""
                                           << "" << 0;
    QTest::newRow("no base path") << without("resourcesBasePath") << -1 << "config error, basePath is null"
                                  << ""
                                  << "" << 0;
    QTest::newRow("empty base path") << with("resourcesBasePath", "") << -1
                                     << "config error, basePath is null"
                                     << ""
                                     << "" << 0;
    QTest::newRow("no version") << without("version") << -1 << "config error, version is null"
                                << ""
                                << "1.0/files" << 0;
    // Changelog problems are reported but do not refuse the index: the result stays 0 and
    // everything after the changelog, the two CDNs included, is still read.
    QTest::newRow("no changelogVisible")
        << without("changelogVisible") << 0 << "config error, changelogVisible is undefined"
        << "1.0.0.1"
        << "1.0/files" << 2;
    QTest::newRow("text changelogVisible")
        << with("changelogVisible", "1") << 0 << "config error, changelog is invalid type"
        << "1.0.0.1"
        << "1.0/files" << 2;
    QTest::newRow("no changelog") << without("changelog") << 0 << "config error, changelog is null"
                                  << "1.0.0.1"
                                  << "1.0/files" << 2;
    QTest::newRow("text changelog") << with("changelog", "notes") << 0
                                    << "config error, changelog is unvalid type"
                                    << "1.0.0.1"
                                    << "1.0/files" << 2;
    // The version was taken before "resources" was found missing, so it can be read although the
    // index was refused. A non-empty version therefore does not prove that setConfigJsonData
    // succeeded.
    QTest::newRow("no resources") << without("resources") << -1 << "config error, resources is null"
                                  << "1.0.0.1"
                                  << "1.0/files" << 0;
    QTest::newRow("empty resources") << with("resources", "") << -1
                                     << "config error, resources is unvalid type"
                                     << "1.0.0.1"
                                     << "1.0/files" << 0;
    QTest::newRow("number resources")
        << with("resources", 5) << -1 << "config error, resources is unvalid type"
        << "1.0.0.1"
        << "1.0/files" << 0;
    // A missing CDN list is reported, yet the index counts as taken with result 0. Callers then
    // hold a valid version but no address to build URLs from.
    QTest::newRow("no cdnList") << without("cdnList") << 0 << "config error, cdnList is null"
                                << "1.0.0.1"
                                << "1.0/files" << 0;

    // These two keys sit at the root beside "default", out of reach of with(), so the rows build
    // their texts by hand.
    QJsonObject gray = indexWith(defaultSection());
    gray.insert("resourcesGray", "on");
    QTest::newRow("gray not an object") << json(gray) << 0 << "config error, resourcesGray is not obj"
                                        << "1.0.0.1"
                                        << "1.0/files" << 2;
    QJsonObject prints = indexWith(defaultSection());
    prints.insert("fingerprints", QJsonArray());
    QTest::newRow("empty fingerprints") << json(prints) << 0 << "config error, fingerprints invalid"
                                        << "1.0.0.1"
                                        << "1.0/files" << 2;
}

// Runs each broken text against a store that already holds a good index and a valid pre-download.
// On a fresh store, values that were wrongly kept could not be told from values that were never
// there.
void TestGameFileData::indexFailures()
{
    QFETCH(QString, data);
    QFETCH(int, result);
    QFETCH(QString, report);
    QFETCH(QString, version);
    QFETCH(QString, basePath);
    QFETCH(int, cdnCount);

    LdGameFileDataManager store;
    // An earlier index: whatever the new one fails at, none of it may survive the emptying.
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    QVERIFY(store.setPreDownloadConfigJsonData(
                json(QJsonObject{{"predownloadSwitch", 1}, {"predownload", preSection()}})) == 0);
    QVERIFY(store.isPreDownloadValid());
    takeReports(*m_pSink);

    QCOMPARE(store.setConfigJsonData(data), result);
    const auto reports = takeReports(*m_pSink);
    // The report must match one whole entry of the list, so a change of wording in the store has
    // to be repeated in the data rows. Further reports are tolerated here, while preDownload()
    // compares the list exactly.
    QVERIFY2(reports.self.contains(report), qPrintable(reports.self.join(" | ")));

    QList<LdCDNData> cdns;
    QString base;
    // The return value is left unchecked because some rows get here with no CDN or no base path.
    // What counts is what arrives in the two output arguments.
    store.getCDNCheckParam(false, cdns, base);
    takeReports(*m_pSink);
    QCOMPARE(store.getRemoteVersion(), version);
    QCOMPARE(base, basePath);
    QCOMPARE(cdns.size(), cdnCount);
    if (data.isEmpty()) {
        // Empty text is refused before anything is emptied.
        QVERIFY(store.isPreDownloadValid());
        return;
    }
    // This holds for rows with result 0 too: a non-empty index text drops the pre-download state
    // even when the index is accepted. setPreDownloadConfigJsonData therefore has to be called
    // after setConfigJsonData, not before it.
    QVERIFY(!store.isPreDownloadValid());
    QCOMPARE(store.getPreDownloadSwitch(), 0);
    QVERIFY(store.getPreDownloadVersion().isEmpty());
    // An accepted row fills the excluded paths again from its own section, so emptiness can be
    // asked for after a failure only.
    if (result != 0)
        QVERIFY(store.getExcludePaths().isEmpty());
}

// Pins the reading order at the root: "fingerprints" is handed over before "default" is looked
// for, and "experiment" after it. An index without "default" therefore still replaces the
// fingerprints although it returns -1.
void TestGameFileData::noDefaultAfterFingerprints()
{
    LdGameFileDataManager store;
    // Both managers are singletons and may hold values from earlier functions. Resetting them
    // ensures that what is read below comes from this index.
    LdGameFileManager::instance()->setFingerprints({});
    LdGameDownManager::instance()->UpdateDownloadExperiment(QJsonObject());
    const QJsonObject root{{"fingerprints", QJsonArray{"AB12", 5, "cd34"}},
                           {"experiment", QJsonObject{{"download", QJsonObject{{"dropNetworkError", 1}}}}}};
    QCOMPARE(store.setConfigJsonData(json(root)), -1);
    // The 5 is dropped because it is not text. The letter case of the others is kept as the index
    // gives it.
    QCOMPARE(LdGameFileManager::instance()->getFingerprints(), (QStringList{"AB12", "cd34"}));
    // Nothing after the missing "default" is read: the experiment flags stay as they were.
    QVERIFY(!LdGameDownManager::instance()->isDropNetworkError());
    QVERIFY(takeReports(*m_pSink).self.contains("config error,default is null"));

    // Absent fingerprints leave the earlier ones.
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    QCOMPARE(LdGameFileManager::instance()->getFingerprints(), (QStringList{"AB12", "cd34"}));
}

// Index data and file lists are separate state. A broken index empties the version and the CDNs,
// so no list URL can be built, but the two files of the list taken earlier stay readable.
void TestGameFileData::failedIndexKeepsLists()
{
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    QCOMPARE(store.setFilesJsonData(goodList(), false), 0);
    QCOMPARE(store.setConfigJsonData(QStringLiteral("{broken")), -1);
    QVERIFY(store.getRemoteVersion().isEmpty());
    QVERIFY(store.getGameFilesPath().isEmpty());
    QCOMPARE(store.getGameFilesJsonList().size(), 2);
    QCOMPARE(store.getCurrentFileMd5s().size(), 2);
}

// Splits the store's state into what clearConfigJsonData() empties and what it leaves. Version,
// changelog, excluded paths, URLs and pre-download section go; several switches stay as the last
// index set them.
void TestGameFileData::clearKeepsSwitches()
{
    LdGameFileDataManager store;
    QJsonObject section = defaultSection();
    section.insert("changelogVisible", 0);
    QJsonObject root = indexWith(section);
    root.insert("resourcesGray", QJsonObject{{"graySwitch", 1}, {"grayUrl", "http://127.0.0.1:3/gray"}});
    // This switch starts out on (see indexTaken), so turning it off lets the check after clearing
    // tell "kept" from "reset to its starting value".
    root.insert("hashCacheCheckAccSwitch", 0);
    root.insert("predownloadSwitch", 1);
    root.insert("predownload", preSection());
    // The same root text goes to both calls: the first reads "default" and the root switches, the
    // second "predownloadSwitch" and "predownload". The order is needed because the first call
    // drops pre-download data.
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(json(root)), 0);
    QCOMPARE(store.setFilesJsonData(goodList(), true), 0);
    QVERIFY(store.isPreDownloadValid());
    QVERIFY(!store.isPreDownloadChangelogVisible());

    store.clearConfigJsonData();
    QVERIFY(store.getRemoteVersion().isEmpty());
    QVERIFY(store.getChangelog().isEmpty());
    QVERIFY(store.getExcludePaths().isEmpty());
    QVERIFY(store.getGameFilesPath().isEmpty());
    QCOMPARE(store.getPreDownloadSwitch(), 0);
    QVERIFY(!store.isPreDownloadValid());
    QVERIFY(store.getPreDownloadVersion().isEmpty());
    QVERIFY(store.getPreDownloadChangelog().isEmpty());
    QVERIFY(store.getPreDownloadExcludePaths().isEmpty());
    // The pre-download's sample-hash switch goes off with its section, whereas the current
    // version's switch of the same name survives the clearing, as checked further down.
    QVERIFY(!store.isPreDownloadSampleHashSwitchOn());
    QVERIFY(store.getPreDownloadResourcesURL().isEmpty());
    // The fetched pre-download list stays until an index names another one (tst_gameworklists).
    QVERIFY(!store.getPreDownloadGameFilesJsonList().isEmpty());

    // Kept: gray switch and URL, hash-cache and sample-hash switches, both changelog flags.
    QVERIFY(store.isGraySwitchOn());
    QCOMPARE(store.getGrayUrl(), QStringLiteral("http://127.0.0.1:3/gray"));
    QVERIFY(!store.isHashCacheCheckAccSwitchOn());
    QVERIFY(store.isSampleHashSwitchOn());
    QVERIFY(!store.isChangelogVisible());
    QVERIFY(!store.isPreDownloadChangelogVisible());
}

// For these two switches a missing key means "leave as it is", not "off". An index that wants one
// off has to carry the key with 0.
void TestGameFileData::laterIndexKeepsMissingSwitches()
{
    LdGameFileDataManager store;
    QJsonObject root = indexWith(defaultSection());
    root.insert("hashCacheCheckAccSwitch", 0);
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QVERIFY(store.isSampleHashSwitchOn());

    // The root is built anew from the section, so both switch keys are gone from this second
    // index. Sample hash stays on and the hash-cache check stays off, as the first index left
    // them.
    QJsonObject section = defaultSection();
    section.remove("sampleHashSwitch");
    QCOMPARE(store.setConfigJsonData(json(indexWith(section))), 0);
    QVERIFY(store.isSampleHashSwitchOn());
    QVERIFY(!store.isHashCacheCheckAccSwitchOn());

    section.insert("sampleHashSwitch", 0);
    root = indexWith(section);
    root.insert("hashCacheCheckAccSwitch", 1);
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QVERIFY(!store.isSampleHashSwitchOn());
    QVERIFY(store.isHashCacheCheckAccSwitchOn());

    // Only the number 1 turns a switch on.
    section.insert("sampleHashSwitch", "1");
    QCOMPARE(store.setConfigJsonData(json(indexWith(section))), 0);
    QVERIFY(!store.isSampleHashSwitchOn());
}

// Each step uses another address (a, b, c), so the value read back shows which index it came from.
// With the switch at 0 the first address is not taken at all.
void TestGameFileData::grayUrlOnlyWhenOn()
{
    LdGameFileDataManager store;
    QJsonObject root = indexWith(defaultSection());
    root.insert("resourcesGray", QJsonObject{{"graySwitch", 0}, {"grayUrl", "http://127.0.0.1:3/a"}});
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QVERIFY(!store.isGraySwitchOn());
    QVERIFY(store.getGrayUrl().isEmpty());

    root.insert("resourcesGray", QJsonObject{{"graySwitch", 1}, {"grayUrl", "http://127.0.0.1:3/b"}});
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QVERIFY(store.isGraySwitchOn());
    QCOMPARE(store.getGrayUrl(), QStringLiteral("http://127.0.0.1:3/b"));

    // No "graySwitch": the switch stays on and the URL is read again.
    root.insert("resourcesGray", QJsonObject{{"grayUrl", "http://127.0.0.1:3/c"}});
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QVERIFY(store.isGraySwitchOn());
    QCOMPARE(store.getGrayUrl(), QStringLiteral("http://127.0.0.1:3/c"));
}

// Checks that keys at the root reach the download, start and account managers, first with two of
// them absent, then with them present, and finally with an index that lacks the keys.
void TestGameFileData::rootHandedToManagers()
{
    QJsonObject root = indexWith(defaultSection());
    // Sets two of the download flags and leaves the others out. The checks on
    // isDisabledCompressed() and isDropWrongContentEncoding() then show that a flag not named in
    // the object stays off.
    root.insert("experiment", QJsonObject{{"download", QJsonObject{{"dropNetworkError", 1},
                                                                   {"dropWrongContentLength", 1}}}});
    root.insert("checkExeIsRunning", 1);
    root.insert("keyFileCheckSwitch", 1);
    // The empty text and the 3 are there to be skipped: the start manager is expected to end up
    // with "/Game.exe" and "/Data/a.pak", in that order.
    root.insert("keyFileCheckList", QJsonArray{"/Game.exe", "", 3, "/Data/a.pak"});
    root.insert("RHIOptionSwitch", 1);
    root.insert("resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", "http://127.0.0.1:4/"}});

    LdGameFileDataManager store;
    // The start and account managers are made by the entry point only: until then they are skipped.
    QVERIFY(!LdGameStartManager::instance());
    QVERIFY(!LdAccountManager::instance());
    // The index is accepted with 0 although two of the receivers do not exist, and the download
    // manager still gets its flags.
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QVERIFY(LdGameDownManager::instance()->isDropNetworkError());
    QVERIFY(!LdGameDownManager::instance()->isDisabledCompressed());
    QVERIFY(LdGameDownManager::instance()->isDropWrongContentLength());
    QVERIFY(!LdGameDownManager::instance()->isDropWrongContentEncoding());

    // Nothing in this test takes the instances away again, so the two null checks above must stay
    // ahead of these calls, and no test function that runs earlier may create the managers.
    LdGameStartManager::createInstance(nullptr);
    LdAccountManager::createInstance(nullptr);
    QVERIFY(LdGameStartManager::instance());
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    LdGameStartManager* start = LdGameStartManager::instance();
    QVERIFY(start->isCheckExeIsRunningSwitchOn());
    QVERIFY(start->isKeyFileCheckSwitchOn());
    QCOMPARE(start->keyFileList(), (QStringList{"/Game.exe", "/Data/a.pak"}));
    // The option object holds just the "RHIOptionSwitch" key. The other root switches do not leak
    // into it.
    QCOMPARE(start->serverOptionObject(), (QJsonObject{{"RHIOptionSwitch", 1}}));
    QVERIFY(LdAccountManager::instance()->isLoginSwitchOn());
    QCOMPARE(LdAccountManager::instance()->host(), QStringLiteral("http://127.0.0.1:4/"));

    // The next index without these keys turns everything off again.
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    QVERIFY(!LdGameDownManager::instance()->isDropNetworkError());
    QVERIFY(!start->isCheckExeIsRunningSwitchOn());
    QVERIFY(!start->isKeyFileCheckSwitchOn());
    QVERIFY(start->keyFileList().isEmpty());
    QVERIFY(start->serverOptionObject().isEmpty());
    QVERIFY(!LdAccountManager::instance()->isLoginSwitchOn());
}

// Each row expects a result, the stored switch, the validity, the reports and the version. An
// empty report column means that nothing may be reported; a leading "*" means that only the end of
// the text is compared.
void TestGameFileData::preDownload_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("preSwitch");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("version");

    // An undefined value leaves the key out of the root. That is a different case from a key that
    // is present with the wrong type, such as the switch given as the text "1".
    auto root = [](const QJsonValue& sw, const QJsonValue& pre) {
        QJsonObject r;
        if (!sw.isUndefined())
            r.insert("predownloadSwitch", sw);
        if (!pre.isUndefined())
            r.insert("predownload", pre);
        r.insert("default", defaultSection());
        return json(r);
    };
    auto without = [](const char* key) {
        QJsonObject s = preSection();
        s.remove(key);
        return s;
    };
    auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject s = preSection();
        s.insert(key, value);
        return s;
    };
    // Must be built explicitly, because a default QJsonValue is null, which would put the key into
    // the object.
    const QJsonValue none(QJsonValue::Undefined);

    QTest::newRow("empty text") << QString() << -1 << 0 << false << "config error, data is null"
                                << "";
    // The front of this report is the JSON parser's own message, so the row pins the ending only.
    QTest::newRow("parse error") << "{x" << -1 << 0 << false << "*, config error"
                                 << "";
    // An object without content is refused with -1 but without a report, unlike an object that has
    // other keys and merely lacks the switch.
    QTest::newRow("empty object") << "{}" << -1 << 0 << false << ""
                                  << "";
    QTest::newRow("switch missing") << root(none, preSection()) << -1 << 0 << false
                                    << "config error, predownloadSwitch is invalid"
                                    << "";
    QTest::newRow("switch as text") << root("1", preSection()) << -1 << 0 << false
                                    << "config error, predownloadSwitch is invalid"
                                    << "";
    // An off switch is a regular answer: result 0, no report, and the section beside it is not
    // read, so the version stays empty.
    QTest::newRow("switch off") << root(0, preSection()) << 0 << 0 << false << ""
                                << "";
    // Only 1 counts as on. The 2 is accepted as a number but read back as 0.
    QTest::newRow("switch 2") << root(2, preSection()) << 0 << 0 << false << ""
                              << "";
    // With the switch on but no section, the call succeeds and the pre-download is just not valid.
    // A section of the wrong type, in the next row, is an error. The return value alone therefore
    // does not say whether there is something to download.
    QTest::newRow("no predownload") << root(1, none) << 0 << 1 << false << ""
                                    << "";
    QTest::newRow("predownload not object") << root(1, "x") << -1 << 1 << false << ""
                                            << "";
    QTest::newRow("no version") << root(1, without("version")) << -1 << 1 << false
                                << "config error, version is invalid"
                                << "";
    QTest::newRow("number version") << root(1, with("version", 2)) << -1 << 1 << false
                                    << "config error, version is invalid"
                                    << "";
    // The version is read first, so from this row on it is available even when the section is
    // refused. isPreDownloadValid() is what tells a usable section from a partly read one.
    QTest::newRow("no resources") << root(1, without("resources")) << -1 << 1 << false
                                  << "config error, resources is invalid"
                                  << "1.0.0.2";
    QTest::newRow("no base path") << root(1, without("resourcesBasePath")) << -1 << 1 << false
                                  << "config error, resourcesBasePath is invalid"
                                  << "1.0.0.2";
    QTest::newRow("text sample switch") << root(1, with("sampleHashSwitch", "1")) << -1 << 1 << false
                                        << "config error, sampleHashSwitch is invalid"
                                        << "1.0.0.2";
    // The changelog is optional here and its absence is not reported, while the same gap in the
    // default section raises a report.
    QTest::newRow("no changelog") << root(1, without("changelog")) << 0 << 1 << true << ""
                                  << "1.0.0.2";
    QTest::newRow("text changelogVisible") << root(1, with("changelogVisible", "0")) << 0 << 1 << true << ""
                                           << "1.0.0.2";
    QTest::newRow("complete") << root(1, preSection()) << 0 << 1 << true << ""
                              << "1.0.0.2";
}

// Feeds one text to a store that already has a current index, since the CDNs used for the
// pre-download come from there.
void TestGameFileData::preDownload()
{
    QFETCH(QString, data);
    QFETCH(int, result);
    QFETCH(int, preSwitch);
    QFETCH(bool, valid);
    QFETCH(QString, report);
    QFETCH(QString, version);

    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    takeReports(*m_pSink);
    QCOMPARE(store.setPreDownloadConfigJsonData(data), result);
    QCOMPARE(store.getPreDownloadSwitch(), preSwitch);
    QCOMPARE(store.isPreDownloadValid(), valid);
    QCOMPARE(store.getPreDownloadVersion(), version);
    const auto reports = takeReports(*m_pSink);
    if (report.isEmpty()) {
        QVERIFY2(reports.self.isEmpty(), qPrintable(reports.self.join(" | ")));
    } else if (report.startsWith('*')) {
        // Exactly one report, whose end must equal the expected text with its "*" cut off.
        QCOMPARE(reports.self.size(), 1);
        QVERIFY(reports.self.first().endsWith(report.mid(1)));
    } else {
        QCOMPARE(reports.self, QStringList{report});
    }
    if (valid) {
        QCOMPARE(store.getPreDownloadExcludePaths(), QStringList{"/PreSaved/"});
        QVERIFY(store.isPreDownloadSampleHashSwitchOn());
        // Only the end of the URL is compared. Which CDN stands in front depends on the turn,
        // which preDownloadRoundRobin covers.
        QVERIFY(store.getPreDownloadResourcesURL().endsWith("2.0/resource.json"));
        QList<LdCDNData> cdns;
        QString base;
        // Works although preSection() has no CDN list: the addresses come from the current index,
        // the base path from the pre-download section.
        QVERIFY(store.getCDNCheckParam(true, cdns, base));
        QCOMPARE(base, QStringLiteral("2.0/files"));
    }
}

// The changelogs offer "de" only while the current language is "en". The getters are expected to
// return nothing rather than fall back to another language.
void TestGameFileData::preDownloadChangelogLanguage()
{
    LdGameFileDataManager store;
    QJsonObject pre = preSection();
    pre.insert("changelog", QJsonObject{{"de", "nur deutsch"}});
    const QString root = json(QJsonObject{{"predownloadSwitch", 1}, {"predownload", pre}});
    // No index has been taken yet, which shows that the section becomes valid without one. It
    // needs the index's CDNs only when a URL is asked for.
    QCOMPARE(store.setPreDownloadConfigJsonData(root), 0);
    QVERIFY(store.getPreDownloadChangelog().isEmpty());
    QVERIFY(store.isPreDownloadValid());
    QVERIFY(!store.isPreDownloadChangelogVisible());

    // The current version's changelog without the language is empty too, and no error.
    QJsonObject section = defaultSection();
    section.insert("changelog", QJsonObject{{"de", "nur deutsch"}});
    QCOMPARE(store.setConfigJsonData(json(indexWith(section))), 0);
    QVERIFY(store.getChangelog().isEmpty());
    // Covers both calls, since nothing has emptied the sink in between.
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameFileData::filesTotalsAndSignal()
{
    LdGameFileDataManager store;
    QSignalSpy spy(&store, &LdGameFileDataManager::remoteGameFilesTotalSizeSiganl);
    // A value that no list can add up to, so the 30 found below must have been written by this
    // call. The total is 10 + 20 + 0: a file of size 0 is a regular entry.
    LdGameFileManager::instance()->setRemoteTotalSize(-5);
    const QString data = list(QJsonArray{entry("/Data/a.pak", "0123456789abcdef0123456789abcdef", 10),
                                         entry("/Data/Sub/B.pak", "fedcba9876543210fedcba9876543210", 20),
                                         entry("/Data/empty.txt", "d41d8cd98f00b204e9800998ecf8427e", 0)},
                              QJsonObject{{"sampleNum", 10}, {"sampleBlockMaxSize", 4096}});
    QCOMPARE(store.setFilesJsonData(data, false), 0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(LdGameFileManager::instance()->getRemoteTotalSize(), qint64(30));
    QCOMPARE(store.getGameFilesJsonList().size(), 3);
    QCOMPARE(store.getGameFilesJsonList().at(1).value("dest").toString(), QStringLiteral("/Data/Sub/B.pak"));
    QCOMPARE(store.getSampleNum(), qint64(10));
    QCOMPARE(store.getSampleBlockMaxSize(), qint64(4096));
    const QHash<QString, QString> dests = store.getCurrentDestinations();
    QCOMPARE(dests.size(), 3);
    // The destinations are keyed by the lower-case path and hold the spelling of the list. The MD5
    // map is keyed by that original spelling, so "/data/sub/b.pak" finds an entry in the first map
    // but is not a key of the second.
    QCOMPARE(dests.value("/data/sub/b.pak"), QStringLiteral("/Data/Sub/B.pak"));
    QCOMPARE(store.getCurrentFileMd5s().value("/Data/Sub/B.pak"),
             QStringLiteral("fedcba9876543210fedcba9876543210"));
}

// A pre-download list has its own file list, sample values and total. It must neither emit the
// signal nor touch what belongs to the current version.
void TestGameFileData::preDownloadFilesTotal()
{
    LdGameFileDataManager store;
    QSignalSpy spy(&store, &LdGameFileDataManager::remoteGameFilesTotalSizeSiganl);
    QCOMPARE(store.setFilesJsonData(goodList(), false), 0);
    // Differs from the 30 that goodList() just set, so the later comparison would notice the
    // current total being written again, even with the same sum. The spy is cleared because the
    // first list did emit the signal.
    LdGameFileManager::instance()->setRemoteTotalSize(77);
    spy.clear();

    const QString pre = list(QJsonArray{entry("/Data/c.pak", "00000000000000000000000000000000", 1000)},
                             QJsonObject{{"sampleNum", 3}, {"sampleBlockMaxSize", 64}});
    QCOMPARE(store.setFilesJsonData(pre, true), 0);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(LdGameFileManager::instance()->getPreDownloadTotalSize(), qint64(1000));
    QCOMPARE(LdGameFileManager::instance()->getRemoteTotalSize(), qint64(77));
    QCOMPARE(store.getPreDownloadGameFilesJsonList().size(), 1);
    QCOMPARE(store.getPreDownloadSampleNum(), qint64(3));
    QCOMPARE(store.getPreDownloadSampleBlockMaxSize(), qint64(64));
    // The current version's list and its lookups are untouched.
    QCOMPARE(store.getGameFilesJsonList().size(), 2);
    QCOMPARE(store.getCurrentDestinations().size(), 2);
    QCOMPARE(store.getSampleNum(), qint64(10));
}

// An MD5 in capitals is accepted; one that is empty, missing or a number refuses the whole list.
void TestGameFileData::filesEmptyMd5Items()
{
    LdGameFileDataManager store;
    // Letter case does not matter to an MD5.
    const QString upper = "0123456789ABCDEF0123456789ABCDEF";
    QCOMPARE(
        store.setFilesJsonData(list(QJsonArray{entry("/Data/a.pak", "0123456789abcdef0123456789abcdef", 10),
                                               entry("/Data/b.pak", upper, 5)}),
                               false),
        0);
    // The MD5 is kept in the letters of the list and is not turned into lower case.
    QCOMPARE(store.getCurrentFileMd5s().value("/Data/b.pak"), upper);
    QCOMPARE(LdGameFileManager::instance()->getRemoteTotalSize(), qint64(15));

    // An entry without a usable MD5 refuses the list and says why in the log.
    ChunkTestLog::Cursor cursor;
    QJsonObject noMd5{{"dest", "/Data/none.pak"}, {"size", 4}};
    QCOMPARE(
        store.setFilesJsonData(list(QJsonArray{entry("/Data/a.pak", "0123456789abcdef0123456789abcdef", 10),
                                               entry("/Data/empty.pak", "", 5)}),
                               false),
        -1);
    QCOMPARE(store.setFilesJsonData(list(QJsonArray{entry("/Data/number.pak", 12, 6)}), false), -1);
    QCOMPARE(store.setFilesJsonData(list(QJsonArray{noMd5}), false), -1);
    const QList<QByteArray> lines = cursor.linesSinceStart();
    // The item number is the zero-based position in the list: the empty MD5 belongs to the second
    // entry, hence item 1. The two lists with a single entry name item 0.
    QVERIFY(ChunkTestLog::Cursor::indexOf(lines, "resource list item 1: empty md5 string (", 0) >= 0);
    QVERIFY(ChunkTestLog::Cursor::indexOf(lines, "resource list item 0: md5 is not string (", 0) >= 0);
    // Three refusals later the store still holds the two files of the accepted list.
    QCOMPARE(store.getGameFilesJsonList().size(), 2);
    QCOMPARE(store.getCurrentFileMd5s().size(), 2);
    // The refusals above left reports in the sink. They have to go before the single report
    // expected below can be counted.
    takeReports(*m_pSink);

    // With an index taken, the report names the list by its path.
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    QCOMPARE(store.setFilesJsonData(list(QJsonArray{noMd5}), false), -1);
    const QStringList server = takeReports(*m_pSink).server;
    QCOMPARE(server.size(), 1);
    QVERIFY2(server.first().endsWith(", list: current (1.0/resource.json)"), qPrintable(server.first()));
}

// Each row is one bad entry, plus a text that the report must contain: either the destination, so
// that the entry can be found, or the reason.
void TestGameFileData::filesRefusedEntries_data()
{
    QTest::addColumn<QJsonValue>("item");
    QTest::addColumn<QString>("named");

    const char* md5 = "0123456789abcdef0123456789abcdef";
    // The MD5 and the size are good, so a refusal can come from the destination alone.
    auto withDest = [&](const QJsonValue& dest) {
        return QJsonValue(QJsonObject{{"dest", dest}, {"md5", md5}, {"size", 3}});
    };
    auto withSize = [&](const QJsonValue& size) {
        QJsonObject o{{"dest", "/Data/s.pak"}, {"md5", md5}};
        if (!size.isUndefined())
            o.insert("size", size);
        return QJsonValue(o);
    };
    // Destinations are paths relative to the game folder, with one optional leading slash. The
    // second row shows why looking at the start is not enough: it begins inside "/Data", then goes
    // up two levels from a depth of one and ends outside.
    QTest::newRow("parent folder") << withDest("../outside.pak") << "../outside.pak";
    QTest::newRow("parent inside") << withDest("/Data/../../outside.pak") << "/Data/../../outside.pak";
    // With the one permitted slash taken off, what remains still starts with a slash and is thus
    // an absolute path.
    QTest::newRow("absolute") << withDest("//etc/passwd") << "//etc/passwd";
    QTest::newRow("drive letter") << withDest("C:/Windows/x.dll") << "C:/Windows/x.dll";
    QTest::newRow("backslash") << withDest("Data\\a.pak") << "Data\\a.pak";
    QTest::newRow("empty name") << withDest("/Data//a.pak") << "/Data//a.pak";
    QTest::newRow("dot name") << withDest("/Data/./a.pak") << "/Data/./a.pak";
    // The report is expected to show the character as the four visible characters \x01, not as the
    // raw byte.
    QTest::newRow("control character") << withDest(QStringLiteral("/Data/a\x01.pak")) << "\\x01";
    QTest::newRow("empty dest") << withDest("") << "dest is empty";
    QTest::newRow("number dest") << withDest(5) << "dest is not text";
    QTest::newRow("no dest") << QJsonValue(QJsonObject{{"md5", md5}, {"size", 3}}) << "dest is not text";
    QTest::newRow("not an object") << QJsonValue("/Data/a.pak") << "is not an object";
    QTest::newRow("no size") << withSize(QJsonValue(QJsonValue::Undefined)) << "/Data/s.pak";
    QTest::newRow("negative size") << withSize(-1) << "/Data/s.pak";
    QTest::newRow("fraction size") << withSize(1.5) << "/Data/s.pak";
    QTest::newRow("text size") << withSize("10") << "/Data/s.pak";
    // 1e300 is a whole number as far as a double is concerned, so a check for fractions lets it
    // pass. It is far beyond the range of qint64 and has to be refused before a conversion.
    QTest::newRow("huge size") << withSize(1e300) << "/Data/s.pak";
    auto withMd5 = [&](const QJsonValue& md5Value) {
        QJsonObject o{{"dest", "/Data/m.pak"}, {"size", 3}};
        if (!md5Value.isUndefined())
            o.insert("md5", md5Value);
        return QJsonValue(o);
    };
    QTest::newRow("no md5") << withMd5(QJsonValue(QJsonValue::Undefined))
                            << "md5 is not 32 hexadecimal digits";
    QTest::newRow("empty md5") << withMd5("") << "/Data/m.pak";
    QTest::newRow("number md5") << withMd5(12) << "/Data/m.pak";
    // 31, 33 and 32 characters in these three rows. The last has the right length but ends in "g",
    // so neither a length check nor a digit check would be enough by itself.
    QTest::newRow("short md5") << withMd5("0123456789abcdef0123456789abcde") << "/Data/m.pak";
    QTest::newRow("long md5") << withMd5("0123456789abcdef0123456789abcdef0") << "/Data/m.pak";
    QTest::newRow("not hex md5") << withMd5("0123456789abcdef0123456789abcdeg") << "/Data/m.pak";
    // A space followed by 31 digits makes 32 characters again. It catches a check that goes by
    // length or that trims the text.
    QTest::newRow("spaced md5") << withMd5(" 0123456789abcdef0123456789abcde") << "/Data/m.pak";
    // The first entry of every list below is "/Data/new.pak".
    QTest::newRow("same dest twice") << withDest("/Data/new.pak") << "dest listed twice (first as item 0)";
    // The leading slash does not make another file: "Data/new.pak" and "/Data/new.pak" name the
    // same destination.
    QTest::newRow("same dest without slash") << withDest("Data/new.pak") << "listed twice";
}

// One bad entry refuses the list as a whole, for both kinds of list. The values compared at the
// end are those of goodList(), so a partly taken list would show.
void TestGameFileData::filesRefusedEntries()
{
    QFETCH(QJsonValue, item);
    QFETCH(QString, named);

    LdGameFileDataManager store;
    QCOMPARE(store.setFilesJsonData(goodList(), false), 0);
    QCOMPARE(store.setFilesJsonData(goodList(), true), 0);
    LdGameFileManager::instance()->setRemoteTotalSize(30);
    takeReports(*m_pSink);
    QSignalSpy spy(&store, &LdGameFileDataManager::remoteGameFilesTotalSizeSiganl);

    for (bool isPreDownload : {false, true}) {
        // The bad entry comes second, behind a good one. A store that took entries over while
        // still checking would already hold "/Data/new.pak" when it reaches the refusal.
        const QString data =
            list(QJsonArray{entry("/Data/new.pak", "0123456789abcdef0123456789abcdef", 1), item});
        QCOMPARE(store.setFilesJsonData(data, isPreDownload), -1);
        const auto reports = takeReports(*m_pSink);
        QCOMPARE(reports.server.size(), 1);
        QVERIFY2(reports.server.first().startsWith("game file list refused, item 1"),
                 qPrintable(reports.server.first()));
        QVERIFY2(reports.server.first().contains(named), qPrintable(reports.server.first()));
        // The report names the list it refuses.
        QVERIFY2(
            reports.server.first().endsWith(isPreDownload ? ", list: pre-download ()" : ", list: current ()"),
            qPrintable(reports.server.first()));
    }
    QCOMPARE(spy.count(), 0);
    QCOMPARE(LdGameFileManager::instance()->getRemoteTotalSize(), qint64(30));
    QCOMPARE(store.getGameFilesJsonList().size(), 2);
    QCOMPARE(store.getGameFilesJsonList().first().value("dest").toString(), QStringLiteral("/Data/a.pak"));
    QCOMPARE(store.getPreDownloadGameFilesJsonList().size(), 2);
    QCOMPARE(store.getCurrentDestinations().size(), 2);
    QVERIFY(store.getCurrentDestinations().contains("/data/a.pak"));
    QCOMPARE(store.getCurrentFileMd5s().size(), 2);
}

// Lists that fail as a whole rather than because of one entry. An empty "resource" is among them:
// it is refused and does not count as a release without files.
void TestGameFileData::filesFailuresKeepList_data()
{
    QTest::addColumn<QString>("data");
    QTest::newRow("empty") << QString();
    QTest::newRow("parse error") << "{\"resource\":";
    QTest::newRow("no resource") << R"({"files":[]})";
    QTest::newRow("empty resource") << R"({"resource":[]})";
    QTest::newRow("resource not a list") << R"({"resource":{"dest":"/a"}})";
}

void TestGameFileData::filesFailuresKeepList()
{
    QFETCH(QString, data);
    LdGameFileDataManager store;
    QCOMPARE(store.setFilesJsonData(goodList(), false), 0);
    QCOMPARE(store.setFilesJsonData(data, false), -1);
    QCOMPARE(store.getGameFilesJsonList().size(), 2);
    QCOMPARE(store.getCurrentFileMd5s().size(), 2);
    QCOMPARE(store.getSampleNum(), qint64(10));
}

// Without "sampleHashInfo" the earlier sample values stay in force. Once the object is present,
// both values are replaced, so 10 and 4096 become 5 and 0 when only "sampleNum" is given.
void TestGameFileData::filesSampleInfoKeptWhenMissing()
{
    LdGameFileDataManager store;
    QCOMPARE(store.setFilesJsonData(goodList(), false), 0);
    QCOMPARE(
        store.setFilesJsonData(list(QJsonArray{entry("/x", "00000000000000000000000000000000", 1)}), false),
        0);
    QCOMPARE(store.getSampleNum(), qint64(10));
    QCOMPARE(store.getSampleBlockMaxSize(), qint64(4096));
    // A present object with a missing key reads 0.
    QCOMPARE(store.setFilesJsonData(list(QJsonArray{entry("/x", "00000000000000000000000000000000", 1)},
                                         QJsonObject{{"sampleNum", 5}}),
                                    false),
             0);
    QCOMPARE(store.getSampleNum(), qint64(5));
    QCOMPARE(store.getSampleBlockMaxSize(), qint64(0));
}

// getGameFilesPath() is not a plain getter: each call moves on to the next CDN, so two CDNs give
// 0, 1, 0. Code that needs the same URL twice has to keep the returned string.
void TestGameFileData::roundRobin()
{
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(json(indexWith(defaultSection()))), 0);
    QCOMPARE(store.getGameFilesPath(), QString(kCdn0) + "1.0/resource.json");
    QCOMPARE(store.getGameFilesPath(), QString(kCdn1) + "1.0/resource.json");
    QCOMPARE(store.getGameFilesPath(), QString(kCdn0) + "1.0/resource.json");
}

// Interleaves the two getters to show that they keep separate positions. The current list gets CDN
// 0 and then 1, while the pre-download gets 0, 1 and 0, whatever was called in between.
void TestGameFileData::preDownloadRoundRobin()
{
    LdGameFileDataManager store;
    QJsonObject root = indexWith(defaultSection());
    root.insert("predownloadSwitch", 1);
    root.insert("predownload", preSection());
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(json(root)), 0);
    // Its own turn, not moved by the current list's.
    QCOMPARE(store.getGameFilesPath(), QString(kCdn0) + "1.0/resource.json");
    QCOMPARE(store.getPreDownloadResourcesURL(), QString(kCdn0) + "2.0/resource.json");
    QCOMPARE(store.getPreDownloadResourcesURL(), QString(kCdn1) + "2.0/resource.json");
    QCOMPARE(store.getGameFilesPath(), QString(kCdn1) + "1.0/resource.json");
    QCOMPARE(store.getPreDownloadResourcesURL(), QString(kCdn0) + "2.0/resource.json");
}

// Thousands of CDNs, most of them repeats and none with weights: the store keeps the first distinct
// addresses up to the cap, in the index's order, and reads (and reports) only those.
void TestGameFileData::cdnListBounded()
{
    QJsonArray cdns;
    QStringList expected;
    for (int i = 0; i < 10000; ++i) {
        // Integer division gives four entries in a row the same port: i 0 to 3 give port 1, i 4 to
        // 7 give port 2. The 10000 entries hold 2500 distinct addresses, so the input fills the
        // list as long as the cap is not above 2500.
        const QString url = QString("http://127.0.0.1:%1/").arg(1 + i / 4);
        cdns.append(QJsonObject{{"url", url}});
        if (!expected.contains(url) && expected.size() < LdCDNData::kMaxListEntries)
            expected << url;
    }
    QJsonObject section = defaultSection();
    section.insert("cdnList", cdns);
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(json(indexWith(section))), 0);
    QCOMPARE(store.getCDNCount(), LdCDNData::kMaxListEntries);
    QStringList urls;
    // Asks once more than there are entries, so the turn wraps and the last URL must start with
    // the first address again. Cutting off the resource path leaves the bare CDN address to
    // compare.
    for (int i = 0; i < LdCDNData::kMaxListEntries + 1; ++i)
        urls << store.getGameFilesPath().chopped(QString("1.0/resource.json").size());
    QCOMPARE(urls.mid(0, LdCDNData::kMaxListEntries), expected);
    QCOMPARE(urls.last(), expected.first());

    const GameTestUtil::Reports reports = takeReports(*m_pSink);
    QCOMPARE(reports.self.count("cdn data error, P is null"), LdCDNData::kMaxListEntries);
}

// Without a CDN the URL getters return an empty string, on a new store as well as after an index
// whose list is empty. That index still returns 0, so callers have to test the URL itself.
void TestGameFileData::noCdnGivesEmptyUrl()
{
    LdGameFileDataManager store;
    QVERIFY(store.getGameFilesPath().isEmpty());
    QVERIFY(store.getPreDownloadResourcesURL().isEmpty());
    QJsonObject section = defaultSection();
    section.insert("cdnList", QJsonArray());
    QCOMPARE(store.setConfigJsonData(json(indexWith(section))), 0);
    QVERIFY(store.getGameFilesPath().isEmpty());
}

// Excluded paths are plain prefixes, compared from the start of the path and with regard to letter
// case. The flag picks the list, and neither version sees the other's entries.
void TestGameFileData::excludePaths()
{
    LdGameFileDataManager store;
    QJsonObject root = indexWith(defaultSection());
    root.insert("predownloadSwitch", 1);
    root.insert("predownload", preSection());
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(json(root)), 0);

    QVERIFY(store.isInExcludePath("/Saved/config.ini", false));
    QVERIFY(store.isInExcludePath("/Logs", false));
    QVERIFY(store.isInExcludePath("/Logs2/x", false)); // a prefix, as the index gives it
    QVERIFY(!store.isInExcludePath("/saved/config.ini", false));
    // "/Saved/" occurs in this path, but not at its start.
    QVERIFY(!store.isInExcludePath("/Data/Saved/x", false));
    QVERIFY(!store.isInExcludePath("", false));
    QVERIFY(!store.isInExcludePath(QString(), false));
    QVERIFY(!store.isInExcludePath("/Saved/config.ini", true));
    QVERIFY(store.isInExcludePath("/PreSaved/a", true));
    QVERIFY(!store.isInExcludePath("/PreSaved/a", false));
}

// The rows aim at the places where a search in a sorted list can differ from trying each prefix in
// turn: entries covered by others, neighbours, both ends, duplicates and empty texts.
void TestGameFileData::excludeMatcher_data()
{
    QTest::addColumn<QStringList>("prefixes");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("excluded");

    // Deliberately unsorted, and "/a/" already covers "/a/b/" and "/a/b/c/".
    const QStringList nested{"/a/b/c/", "/a/", "/a/b/", "/z"};
    QTest::newRow("under the outer one") << nested << "/a/x" << true;
    QTest::newRow("under a covered one") << nested << "/a/b/c/d" << true;
    // In sorted order the path falls between "/a/b/x" and "/a/c". The nearest entry before it,
    // "/a/b/x", is no prefix of it, but "/a/" further ahead is. Looking at one neighbour is enough
    // only if entries covered by a shorter one have been dropped first.
    QTest::newRow("between covered ones") << QStringList{"/a/", "/a/b/x", "/a/c"} << "/a/b/y" << true;
    QTest::newRow("the prefix itself") << nested << "/a/" << true;
    QTest::newRow("shorter than the prefix") << nested << "/a" << false;
    QTest::newRow("before all") << nested << "/" << false;
    QTest::newRow("after all, prefix of the last") << nested << "/zoo" << true;
    QTest::newRow("past the last") << nested << "/zz" << true;
    QTest::newRow("after a sibling") << QStringList{"/Data/a", "/Data/c"} << "/Data/b" << false;
    // The opposite of the covered case: the nearest entry before "/Data2/y" is "/Data2/x", and
    // "/Data/" does not fit either, because its slash stands where the path has a 2.
    QTest::newRow("greatest before is no prefix")
        << QStringList{"/Data/", "/Data2/x", "/E"} << "/Data2/y" << false;
    QTest::newRow("a file path") << QStringList{"/Data/level1.pak"} << "/Data/level1.pak" << true;
    QTest::newRow("letter case counts") << QStringList{"/Saved/"} << "/saved/x" << false;
    QTest::newRow("same entry twice") << QStringList{"/Saved/", "/Saved/"} << "/Saved/x" << true;
    // An empty text is a prefix of every string, so it excludes each path that is not empty. The
    // "empty path" row shows the exception: an empty path is not excluded even then.
    QTest::newRow("empty entry excludes all") << QStringList{"", "/x"} << "/Data/a" << true;
    QTest::newRow("no entries") << QStringList() << "/Data/a" << false;
    QTest::newRow("empty path") << QStringList{""} << "" << false;
    // The path sorts between the two entries, since U+00E9 comes before U+00FF. Sorting and prefix
    // comparison have to agree on characters beyond ASCII as well.
    QTest::newRow("beyond latin") << QStringList{QStringLiteral("/\u00e9t\u00e9/"), "/\u00ff"}
                                  << QStringLiteral("/\u00e9t\u00e9/x") << true;
}

void TestGameFileData::excludeMatcher()
{
    QFETCH(QStringList, prefixes);
    QFETCH(QString, path);
    QFETCH(bool, excluded);

    // The matcher alone, and the store, which reads the same entries from an index.
    QCOMPARE(LdExcludePathMatcher(prefixes).matches(path), excluded);
    // A plain pass over the prefixes serves as the reference. It checks the expected column
    // itself, so a row with a wrong expectation fails instead of bending the matcher to it.
    bool linear = false;
    for (const QString& prefix : prefixes)
        linear = linear || (!path.isEmpty() && path.startsWith(prefix));
    QCOMPARE(linear, excluded);

    QJsonObject section = defaultSection();
    section.insert("resourcesExcludePath", QJsonArray::fromStringList(prefixes));
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(json(indexWith(section))), 0);
    QCOMPARE(store.isInExcludePath(path, false), excluded);
}

// A list of 600000 excluded paths is matched for many files at a time: each lookup is a binary
// search, not a pass over the list under the store's lock.
void TestGameFileData::excludeLongList()
{
    QJsonArray excluded;
    // The numbers are padded to six digits, so 42 becomes "pak000042". The closing slash ends each
    // name, which the "beside" paths below rely on.
    for (int i = 0; i < 600000; ++i)
        excluded.append(QStringLiteral("/Content/Paks/pak%1/").arg(i, 6, 10, QLatin1Char('0')));
    QJsonObject section = defaultSection();
    section.insert("resourcesExcludePath", excluded);
    LdGameFileDataManager store;
    QCOMPARE(store.setConfigJsonData(json(indexWith(section))), 0);
    QCOMPARE(store.getExcludePaths().size(), 600000);

    std::atomic_int wrong{0};
    // Each thread gets its own 20000 numbers: 0 to 79999 over the four threads.
    const auto lookups = [&](int from) {
        for (int i = from; i < from + 20000; ++i) {
            // The factor 29 spreads the lookups over the list instead of staying at its start; i =
            // 30000 gives 870000 % 600000 = 270000. The largest product, 79999 * 29 = 2319971,
            // fits an int easily.
            const QString under =
                QStringLiteral("/Content/Paks/pak%1/a.bin").arg(i * 29 % 600000, 6, 10, QLatin1Char('0'));
            // The "x" stands where the entry has its closing slash, so "pak000005x/a.bin" must not
            // match "pak000005/". It sits right next to real entries, where a careless comparison
            // would say yes.
            const QString beside =
                QStringLiteral("/Content/Paks/pak%1x/a.bin").arg(i % 600000, 6, 10, QLatin1Char('0'));
            // Misses are counted, not asserted: QVERIFY returns from the function it stands in,
            // which here would be the lambda on a worker thread. The main thread checks the
            // counter once the workers are done.
            if (!store.isInExcludePath(under, false) || store.isInExcludePath(beside, false))
                ++wrong;
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create(lookups, t * 20000));
        threads.back()->start();
    }
    // wait() returns false after 300000 ms, so lookups that take far too long fail the test
    // instead of hanging it.
    for (auto& thread : threads)
        QVERIFY(thread->wait(300000));
    QCOMPARE(wrong.load(), 0);
}

// Feeds the store the index and file list that LdTestRelease produces, not hand-written JSON, so
// that the two keep agreeing on the format.
void TestGameFileData::testReleaseIndexParses()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LdTestRelease release;
    release.version = "1.0.0.7";
    release.root = dir.path();
    release.chunkSize = 4096;
    // Covers a file larger than two chunks (10000 against 4096), a folder name with a space, and
    // an empty file.
    release.files = {{"/Data/level1.pak", 10000, 1, {}},
                     {"/Data/Sub Folder/readme.txt", 300, 2, {}},
                     {"/Data/empty.bin", 0, 3, {}}};
    QString error;
    // The test itself sets only version, root, chunk size and files. The resource JSON, total size
    // and MD5 map are read from the release after this call, so it has to stay ahead of them.
    QVERIFY2(release.write(&error), qPrintable(error));

    LdGameFileDataManager store;
    const QByteArray index = LdTestRelease::indexJson(release, {kCdn0, kCdn1});
    QCOMPARE(store.setConfigJsonData(QString::fromUtf8(index)), 0);
    QCOMPARE(store.getRemoteVersion(), release.version);
    QCOMPARE(store.getGameFilesPath(), QString(kCdn0) + release.resourcesPath());
    QList<LdCDNData> cdns;
    QString base;
    QVERIFY(store.getCDNCheckParam(false, cdns, base));
    QCOMPARE(base, release.resourcesBasePath());

    QCOMPARE(store.setFilesJsonData(QString::fromUtf8(release.resourceJson), false), 0);
    QCOMPARE(LdGameFileManager::instance()->getRemoteTotalSize(), release.totalSize);
    QCOMPARE(store.getCurrentFileMd5s(), release.md5ByDest);
    QCOMPARE(store.getSampleNum(), qint64(LdTestRelease::kSampleNum));
    QCOMPARE(store.getSampleBlockMaxSize(), LdTestRelease::kSampleBlockMaxSize);
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameFileData::partZeroGetters()
{
    LdGameFileDataManager store;
    QCOMPARE(store.getModeFileNumber(), 0);
    QCOMPARE(store.getCachedCheckSize(), qint64(0));
    const QString pre = store.getPreDownloadVersionFilePath();
    QVERIFY(pre.endsWith("/predownload_version.txt"));
    // Both version files are expected in the same folder. The folder is taken from the first path,
    // which keeps the test free of a fixed location.
    QCOMPARE(store.getVersionFilePath(), QFileInfo(pre).path() + "/version.txt");
    // Asking again gives the same path, unlike the URL getters, which move on with each call.
    QCOMPARE(store.getPreDownloadVersionFilePath(), pre);
}

// The two emit methods only pass their flag on. One gets true and the other false, so a fixed or
// swapped argument would show. QSignalSpy records in the emitting thread, so the counts can be
// read at once.
void TestGameFileData::repairSignals()
{
    LdGameFileDataManager store;
    QSignalSpy repair(&store, &LdGameFileDataManager::showRepairBtnSignal);
    QSignalSpy moved(&store, &LdGameFileDataManager::showRepairMoveFileResultTipsDlgSignal);
    store.emitShowRepairBtn(true);
    store.emitShowRepairMoveFileResultTipsDlg(false);
    QCOMPARE(repair.count(), 1);
    QCOMPARE(repair.first().first().toBool(), true);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.first().first().toBool(), false);
}

// Three threads read through the getters while the main thread replaces index, lists and CDN
// results 40 times. What a reader sees changes between two calls, so the test does not compare it;
// the point is that reading and replacing can overlap.
void TestGameFileData::readersOnOtherThreads()
{
    // The download, check and move threads read while the main thread takes new data.
    LdGameFileDataManager store;
    QJsonObject root = indexWith(defaultSection());
    root.insert("predownloadSwitch", 1);
    root.insert("predownload", preSection());
    const QString index = json(root);
    QCOMPARE(store.setConfigJsonData(index), 0);

    std::atomic_bool stop{false};
    std::atomic_int reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop variable changes and ends before the thread
        // does. The others are references, which stay valid because the threads are joined before
        // the function ends.
        readers.emplace_back([&store, &stop, &reads, t] {
            while (!stop.load()) {
                int seen = store.getCDNUrl(t).size() + store.getGameFilesJsonList().size();
                seen += store.isInExcludePath("/Saved/x", t % 2 == 0) ? 1 : 0;
                seen += store.getRemoteVersion().size() + store.getCurrentFileMd5s().size();
                seen += int(store.isValidCdnListCurrent(false)) + store.getPreDownloadExcludePaths().size();
                // The sum exists so that the results are used. What is counted is finished passes
                // over the getters.
                if (seen >= 0)
                    reads.fetch_add(1);
            }
        });
    }
    LdCDNData a;
    a.url = kCdn0;
    LdCDNData b;
    b.url = kCdn1;
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(store.setConfigJsonData(index), 0);
        QCOMPARE(store.setPreDownloadConfigJsonData(index), 0);
        // Even rounds replace the pre-download list, odd rounds the current one, so the readers of
        // the current list meet it while it changes.
        QCOMPARE(store.setFilesJsonData(goodList(), i % 2 == 0), 0);
        store.updateCDNCheckResult(i % 2 ? QList<LdCDNData>{a, b} : QList<LdCDNData>{b}, "1.0/files");
        store.recordRetryReason("/Data/a.pak", i + 1, LdEXE::DownloadError);
        store.getGameFilesPath();
        // Happens in rounds 9, 19, 29 and 39, so readers also meet the step from a filled list of
        // checked CDNs to an empty one.
        if (i % 10 == 9)
            store.clearValidCDNList();
    }
    // The writing loop may be over before a reader has finished one pass. Waiting here ensures
    // that at least one was completed before the threads are told to stop.
    QTRY_VERIFY(reads.load() > 0);
    stop.store(true);
    // Each std::thread has to be joined before it is destroyed, otherwise the program is
    // terminated. It also keeps the store alive until the last reader has left it.
    for (std::thread& reader : readers)
        reader.join();
    QCOMPARE(store.getRemoteVersion(), QStringLiteral("1.0.0.1"));
}

// Runs a fixed chain of calls and looks for one log line per step, in the order of the steps.
// Lines in between are allowed.
void TestGameFileData::logLines()
{
    ChunkTestLog::Cursor cursor;
    LdGameFileDataManager store;
    QJsonObject root = indexWith(defaultSection());
    root.insert("predownloadSwitch", 1);
    root.insert("predownload", preSection());
    QCOMPARE(store.setConfigJsonData(json(root)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(json(root)), 0);
    store.getGameFilesPath();
    store.getGameFilesPath();
    store.getPreDownloadResourcesURL();
    QCOMPARE(
        store.setFilesJsonData(list(QJsonArray{entry("/Data/a.pak", "0123456789abcdef0123456789abcdef", 10),
                                               entry("/Data/b.pak", "00000000000000000000000000000000", 20)},
                                    QJsonObject{{"sampleNum", 10}, {"sampleBlockMaxSize", 4096}}),
                               false),
        0);
    store.clearConfigJsonData();

    const QList<QByteArray> lines = cursor.linesSinceStart();
    // The texts follow from the input: the hash-cache line appears because the index lacks that
    // key, the CDN index goes 0 then 1 through the two getGameFilesPath() calls, and the total is
    // 10 + 20 = 30.
    const QByteArray expected[] = {"bGameGraySwitch:0, {",
                                   "hashCacheCheckAccSwitch is empty!!!",
                                   "m_bPreDownloadSwitch: 1",
                                   "m_strPreDownloadVersion: 1.0.0.2",
                                   "gameCDNIndex:0, cdnSize:2",
                                   "gameCDNIndex:1, cdnSize:2",
                                   "pre-download resources url: http://127.0.0.1:1/2.0/resource.json",
                                   "sampleNum:10,sampleBlockMaxSize:4096",
                                   "remote gameList totalSize:30",
                                   "cdnList size:2"};
    int from = 0;
    for (const QByteArray& text : expected) {
        const int at = ChunkTestLog::Cursor::indexOf(lines, text, from);
        QVERIFY2(at >= 0, text.constData());
        // Starts the next search behind the line just found, which is what turns a check for
        // presence into a check of the order.
        from = at + 1;
    }
}

// A chain that retries fetches the same index again and again: its text is logged the first time
// only; another index is logged in full again.
void TestGameFileData::indexTextLoggedOnce()
{
    ChunkTestLog::Cursor cursor;
    LdGameFileDataManager store;
    const QString first = json(indexWith(defaultSection()));
    QJsonObject changed = defaultSection();
    changed.insert("version", "1.0.0.9");
    const QString second = json(indexWith(changed));
    // Five calls with two different texts. Each text is logged in full at its first use; the other
    // two uses of the first and the one repeat of the second give the three short lines counted
    // below.
    for (const QString& text : {first, first, first, second, second})
        QCOMPARE(store.setConfigJsonData(text), 0);

    const QList<QByteArray> lines = cursor.linesSinceStart();
    QCOMPARE(ChunkTestLog::Cursor::count(lines, "bGameGraySwitch:0, " + first.toUtf8()), 1);
    QCOMPARE(ChunkTestLog::Cursor::count(lines, "bGameGraySwitch:0, " + second.toUtf8()), 1);
    QCOMPARE(ChunkTestLog::Cursor::count(lines, "bGameGraySwitch:0, same index as logged before"), 3);
}

// Starts the tests with a QCoreApplication, so no display is needed. The generated .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGameFileData)
#include "tst_gamefiledata.moc"
