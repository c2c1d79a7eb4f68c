/*
 * Drives the game request chain against a loopback HTTP server and checks which requests start,
 * with what limits, and how each chain ends. requestGameConfigData(origin) reads the index, asks
 * for a gray reply when that is switched on, compares versions, fetches the file list and then
 * checks the pre-download. Origin 0 is the home page's own read, 1 comes before a game start and 2
 * after a game exit. A Fixture wires private stores to one manager and records requests, style
 * numbers and pre-download checks in order. Failed CDN addresses are remembered process-wide, so
 * tests with dead CDNs need fresh addresses.
 */
#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "LdTestLauncherConfig.h"
#include "LdTestRunState.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdSystemDevice.h"
#include "UiState/LdUIManager.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using GameTestUtil::json;
using Style = LdGameRequestManager::LdSytle;

// QFETCH and addColumn can carry only types known to Qt's meta-type system; this declares the list
// of expected style numbers for them.
Q_DECLARE_METATYPE(QList<int>)

namespace {
// 32 hex digits in the form of an MD5. The tests read the list that names it and serve no file
// with this sum.
const char* kMd5 = "0123456789abcdef0123456789abcdef";

// One request as the manager's hook reported it at its start. Both times are in milliseconds;
// preDownloadDelay is what preDownloadRetryDelayMs() returned at that moment, so a series of
// records shows how the pause grows.
struct Started
{
    LdGameRequestManager::RequestKind kind;
    QString url;
    int timeOut;
    int preDownloadDelay;
};

// One chain's world: a loopback server for the index, gray reply and lists, and private stores.
struct Fixture
{
    // Members are destroyed in reverse order of declaration. The manager goes first, then the
    // services it points to, then the server, and the folder with the files last. Moving a member
    // can leave a plain pointer in a Services struct dangling during teardown.
    QTemporaryDir dir;
    LdTestHttpServer server;
    std::unique_ptr<LdSystem> system;
    std::unique_ptr<LdAppInfo> info;
    std::unique_ptr<LdFilePreference> preference;
    std::unique_ptr<LdGameFileCheckCachedManager> checkCache;
    LdChunkDownloadManager chunk;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdGameDownManager> down;
    std::unique_ptr<LdGameRequestManager> manager;
    QList<Started> started;
    // The requestCDNSytle values as numbers, in order of arrival. In these tests 0 means no update
    // is needed, 1 no installed version, 4 an older one installed, 7 a failed read for origin 0, 8
    // a failed gray step for origin 0, and 9 a failure for origin 1 or 2.
    QList<int> styles;
    QList<bool> preDownloadChecks;
    bool ready = false; // set once everything is in place; a failed check leaves it false

    // A failed QVERIFY returns from the constructor but cannot stop the test that is building the
    // fixture, which is why tests check ready before using it. An empty localVersion means nothing
    // is installed; withIndexUrls false leaves the index address unset.
    explicit Fixture(const QString& localVersion = QString(), bool withIndexUrls = true)
    {
        QVERIFY(dir.isValid());
        QVERIFY(server.start());
        QVERIFY(QDir().mkpath(dir.path() + "/app"));
        system = std::make_unique<LdSystem>(dir.path() + "/app");
        if (withIndexUrls) {
            QVERIFY(!system->getGameCachePath().isEmpty());
            // The configuration must be on disk before LdAppInfo is built and initResourceUrls
            // runs, since the index address comes from it.
            QVERIFY(LdTestLauncherConfig().game(server.url("/index.json")).write(system->getGameCachePath()));
        }
        info = std::make_unique<LdAppInfo>(system.get());
        // Only the loopback addresses of "LdConfig.json" may ever be asked.
        if (withIndexUrls) {
            QVERIFY(info->isTestEnv());
            info->initResourceUrls("en");
        }
        QDir().mkpath(dir.path() + "/pref");
        preference = std::make_unique<LdFilePreference>(dir.path() + "/pref");
        // Stored before the managers exist, so the version counts as installed from their first
        // look. update() returns 0 on success.
        if (!localVersion.isEmpty())
            QCOMPARE(preference->update("currentVersion", localVersion), 0);
        checkCache = std::make_unique<LdGameFileCheckCachedManager>(dir.path() + "/checks");
        store = std::make_unique<LdGameFileDataManager>(&chunk);
        // The file, download and request managers get pointers to the same store, preference and
        // chunk engine. What one writes, such as the remote version, the others and the test
        // itself can read back.
        LdGameFileManager::Services fileServices;
        fileServices.preference = preference.get();
        fileServices.chunk = &chunk;
        fileServices.appInfo = info.get();
        fileServices.store = store.get();
        fileServices.checkCache = checkCache.get();
        files = std::make_unique<LdGameFileManager>(fileServices);
        LdGameDownManager::Services downServices;
        downServices.chunk = &chunk;
        downServices.store = store.get();
        downServices.files = files.get();
        downServices.preference = preference.get();
        down = std::make_unique<LdGameDownManager>(downServices);

        LdGameRequestManager::Services services;
        services.appInfo = info.get();
        services.store = store.get();
        services.chunk = &chunk;
        services.fileManager = files.get();
        services.preference = preference.get();
        services.checkCache = checkCache.get();
        services.down = down.get();
        manager = std::make_unique<LdGameRequestManager>(services);
        // The hook captures this and the manager, so the fixture must stay where it was built. The
        // delay is read inside the hook because it changes with later failures.
        manager->setRequestStartedHook(
            [this](LdGameRequestManager::RequestKind kind, const QString& url, int ms) {
                started.append({kind, url, ms, manager->preDownloadRetryDelayMs()});
            });
        // Sender and context live in the test's thread, so the lambda runs during the emit. A test
        // may therefore read styles right after a call that fails at once, without waiting.
        QObject::connect(manager.get(), &LdGameRequestManager::requestCDNSytle, manager.get(),
                         [this](Style style) { styles.append(int(style)); });
        QObject::connect(manager.get(), &LdGameRequestManager::signalPreDownloadCheck, manager.get(),
                         [this](bool valid) { preDownloadChecks.append(valid); });
        ready = true;
    }

    // The same notes in every UI language, whichever this process settled on.
    static QJsonObject changelog(const QString& text)
    {
        QJsonObject notes;
        for (const char* code : {"zh-Hans", "zh-Hant", "en", "ja", "ko", "fr", "de", "es"})
            notes.insert(code, text);
        return notes;
    }

    // The list address is the CDN url followed by the resources path: "/cdn/" and "list.json" give
    // "/cdn/list.json". The version folder in resourcesBasePath plays no part in it, so the list
    // is served at the same path whatever the version.
    QJsonObject section(const QString& version, const QString& listPath) const
    {
        return QJsonObject{{"version", version},
                           {"resourcesBasePath", version + "/files"},
                           {"resources", listPath},
                           {"cdnList", QJsonArray{QJsonObject{
                                           {"url", server.url("/cdn/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}},
                           {"changelogVisible", 1},
                           {"changelog", changelog("notes " + version)},
                           {"sampleHashSwitch", 0}};
    }

    // An index with "default" remote; optionally gray on and a pre-download section.
    QJsonObject index(const QString& remote, const QString& grayUrl = QString(), bool gray = false,
                      const QString& preVersion = QString()) const
    {
        // chunkDownloadSwitch 0 keeps the chain on the plain file list. The pre-download switch
        // and its section go together: an empty preVersion gives switch 0 and no section.
        QJsonObject root{{"default", section(remote, "list.json")}, {"chunkDownloadSwitch", 0}};
        root.insert("resourcesGray", QJsonObject{{"graySwitch", gray ? 1 : 0}, {"grayUrl", grayUrl}});
        root.insert("predownloadSwitch", preVersion.isEmpty() ? 0 : 1);
        if (!preVersion.isEmpty())
            root.insert("predownload", section(preVersion, "pre.json"));
        return root;
    }

    // A single entry, which is why tests expect exactly one file in the store once a list has come
    // in.
    static QByteArray list()
    {
        const QJsonObject entry{{"dest", "/Data/a.pak"}, {"md5", kMd5}, {"size", 10}, {"sampleHash", ""}};
        return QJsonDocument(
                   QJsonObject{{"resource", QJsonArray{entry}},
                               {"sampleHashInfo", QJsonObject{{"sampleNum", 1}, {"sampleBlockMaxSize", 4}}}})
            .toJson(QJsonDocument::Compact);
    }

    // The paths are fixed, so a test can call this again while the server runs and the next read
    // sees the new index.
    void serve(const QJsonObject& index)
    {
        server.addData("/index.json", QJsonDocument(index).toJson(QJsonDocument::Compact));
        server.addData("/cdn/list.json", list());
        server.addData("/cdn/pre.json", list());
    }

    // Keeps the order in which the requests started, which tests rely on when they compare series
    // of time limits, delays or addresses.
    QList<Started> startedOf(LdGameRequestManager::RequestKind kind) const
    {
        QList<Started> out;
        for (const Started& s : started) {
            if (s.kind == kind)
                out << s;
        }
        return out;
    }
};

// A prefix of paths no other test of this process uses: which addresses failed is remembered
// process-wide, and a port freed again may have served another test's addresses.
QString freshPrefix()
{
    static int count = 0;
    return QString("/t%1").arg(++count);
}

// A loopback port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    // No port number is given, so the system picks a free one. After close() a connection to it is
    // refused at once instead of running into a time limit, which keeps tests with many dead CDNs
    // quick. 0 means that no port could be opened, and callers check for it.
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QJsonObject cdnEntry(const QString& url)
{
    return QJsonObject{{"url", url}, {"P", 1}, {"K1", 1}, {"K2", 1}};
}

QJsonObject withCdns(QJsonObject index, const QJsonArray& cdns)
{
    // toObject() returns a copy, so the changed section has to be inserted back. The index is
    // itself taken by value and the caller's object stays as it was.
    QJsonObject section = index.value("default").toObject();
    section.insert("cdnList", cdns);
    index.insert("default", section);
    return index;
}

QStringList urlsOf(const QList<Started>& started)
{
    QStringList urls;
    for (const Started& s : started)
        urls << s.url;
    return urls;
}

// The key suffix follows appId with no separator in between. The five values are filled in by one
// arg() call, so a percent sign inside one of them is not taken for a placeholder.
QString grayQuery(const LdAppInfo& info, const QString& grayUrl)
{
    return QStringLiteral("%1?deviceId=%2&gameId=%3&appId=%4%5&identify=game")
        .arg(grayUrl, LdSystemDevice::instance()->getDid(), info.getGameId(),
             QString::number(info.getAppId()), info.getAppKeySuffix());
}
} // namespace

// Tests start a chain, wait with the QTRY macros for a signal that marks its end, then compare the
// records. The generous waits bound a hang; they are not timing checks. Expected series are
// compared whole, so an extra request or a second outcome fails the test as well.
class TestGameRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QList<int>>(); }

    // The time limit of each request, as the requests start.
    void timeOutsPerOriginAndRequest()
    {
        Fixture f;
        QVERIFY(f.ready);
        f.serve(f.index("1.0"));
        QSignalSpy palcard(f.manager.get(), &LdGameRequestManager::gamePalcardAndShowRepairBtn);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        QSignalSpy afterExit(f.manager.get(),
                             &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);

        // The four reads follow one another, and each is awaited first, because a limit depends on
        // both the origin and whether the manager has read an index before. The expected values
        // below are in this same order.
        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(palcard.count(), 1, 20000);
        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(palcard.count(), 2, 20000);
        QCOMPARE(f.manager->requestGameConfigData(1), 0);
        // Starting a new chain takes the "done" mark back, although the two chains before it had
        // finished. It is set again once the third ends.
        QVERIFY(!f.manager->hasDoneFirstRequestGameData());
        QTRY_COMPARE_WITH_TIMEOUT(startup.count(), 1, 20000);
        QCOMPARE(f.manager->requestGameConfigData(2), 0);
        QTRY_COMPARE_WITH_TIMEOUT(afterExit.count(), 1, 20000);
        QVERIFY(f.manager->hasDoneFirstRequestGameData());

        QList<int> index, lists;
        for (const Started& s : f.startedOf(LdGameRequestManager::GameIndex))
            index << s.timeOut;
        for (const Started& s : f.startedOf(LdGameRequestManager::RemoteFiles))
            lists << s.timeOut;
        // Origin 0 gets 3000 ms for its first index and 10000 ms for a later one, while its list
        // has 10000 ms both times. Origins 1 and 2 use 2000 ms for both requests, as a player is
        // waiting on the result.
        QCOMPARE(index, QList<int>({3000, 10000, 2000, 2000}));
        QCOMPARE(lists, QList<int>({10000, 10000, 2000, 2000}));
        for (const Started& s : f.startedOf(LdGameRequestManager::GameIndex))
            QCOMPARE(s.url, f.server.url("/index.json"));
    }

    // The pre-download folders stay while the index offers what they hold, or has just switched to
    // it; once it offers neither they go with the index, unless a download runs.
    void stalePreDownloadFoldersGoWithTheIndex_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("kept");
        // Installed: 1.0.
        QTest::newRow("offered") << "1.0"
                                 << "2.0"
                                 << "2.0" << false << true;
        // The offer is gone, but the index now names 2.0 as the current version and 1.0 is
        // installed. The held 2.0 files are what the coming update needs, so they must survive.
        QTest::newRow("switched, update pending") << "2.0"
                                                  << ""
                                                  << "2.0" << false << true;
        QTest::newRow("withdrawn") << "1.0"
                                   << ""
                                   << "2.0" << false << false;
        QTest::newRow("replaced by another") << "1.0"
                                             << "3.0"
                                             << "2.0" << false << false;
        // Remote, installed and held version are all 1.0, so the folders have nothing left to give
        // to an update.
        QTest::newRow("installed already") << "1.0"
                                           << ""
                                           << "1.0" << false << false;
        // The same versions as the withdrawn row; only the running download differs, and it alone
        // keeps the folders.
        QTest::newRow("withdrawn while a download runs") << "1.0"
                                                         << ""
                                                         << "2.0" << true << true;
    }

    void stalePreDownloadFoldersGoWithTheIndex()
    {
        QFETCH(QString, remote);
        QFETCH(QString, offered);
        QFETCH(QString, held);
        QFETCH(bool, busy);
        QFETCH(bool, kept);
        Fixture f("1.0");
        QVERIFY(f.ready);
        const QString install = f.dir.path() + "/install";
        // Must be set before the read, because both folders are derived from the install
        // directory.
        f.files->setInstallDirectory(install);
        const QString folder = LdGameFileDataManager::preDownloadFolderOf(install);
        const QString chunkFolder = LdGameFileDataManager::preDownloadChunkFolderOf(install);
        QVERIFY(QDir().mkpath(folder + "/Data") && QDir().mkpath(chunkFolder + "/Data/a.pak"));
        // The version inside this stamp tells what the folder holds; the folder name itself says
        // nothing about it.
        QFile stamp(folder + "/ld_chunk_download.json");
        QVERIFY(stamp.open(QIODevice::WriteOnly));
        stamp.write(QJsonDocument(QJsonObject{{"version", held}, {"finished", QJsonObject()}}).toJson());
        stamp.close();
        f.serve(f.index(remote, QString(), false, offered));
        // The run state is shared by the whole process. It is put back to Idle as soon as the
        // first outcome is in, so that later tests don't appear to have a download running.
        LdTestRunState::publish(busy ? LdDownRunState::Downloading : LdDownRunState::Idle);

        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!f.styles.isEmpty(), 20000);
        LdTestRunState::publish(LdDownRunState::Idle);
        // Checked right after the first style arrives, so the removal has to be finished before
        // the version outcome is announced, not some time later.
        QCOMPARE(QFileInfo::exists(folder), kept);
        QCOMPARE(QFileInfo::exists(chunkFolder), kept);
        // The list request is still under way at this point; waiting lets the chain end before the
        // fixture is torn down.
        QTRY_VERIFY_WITH_TIMEOUT(f.manager->hasDoneFirstRequestGameData(), 20000);
    }

    void grayAndPreDownloadUseTheDefaultTimeOut()
    {
        Fixture f("1.0");
        QVERIFY(f.ready);
        // Installed and remote are both 1.0, so no update stands in the way of the 2.0
        // pre-download. While gray is on, that check is held back.
        QJsonObject index = f.index("1.0", f.server.url("/gray"), true, "2.0");
        f.serve(index);
        f.server.addData("/gray", QJsonDocument(QJsonObject{{"code", 1}}).toJson());
        QCOMPARE(f.manager->requestGameConfigData(1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.manager->hasDoneFirstRequestGameData(), 20000);
        QCOMPARE(f.startedOf(LdGameRequestManager::GrayIndex).size(), 1);
        // The chain has origin 1, whose index and list get 2000 ms, yet the gray request gets
        // 10000. The pre-download list below does the same under origin 2.
        QCOMPARE(f.startedOf(LdGameRequestManager::GrayIndex).first().timeOut, 10000);

        // Gray off lets the pre-download check run.
        index.insert("resourcesGray", QJsonObject{{"graySwitch", 0}});
        f.serve(index);
        QCOMPARE(f.manager->requestGameConfigData(2), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.startedOf(LdGameRequestManager::PreDownloadRemoteFiles).size(), 1, 20000);
        QCOMPARE(f.startedOf(LdGameRequestManager::PreDownloadRemoteFiles).first().timeOut, 10000);
    }

    // A server that never answers ends the request at the time limit the manager chose.
    void stalledIndexEndsAtItsTimeOut_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("style");
        QTest::newRow("origin 0, first request") << 0 << 7;
        QTest::newRow("before a start") << 1 << 9;
        QTest::newRow("after an exit") << 2 << 9;
    }

    void stalledIndexEndsAtItsTimeOut()
    {
        QFETCH(int, origin);
        QFETCH(int, style);
        Fixture f;
        QVERIFY(f.ready);
        LdGameRequestManager::TimeOuts timeOuts;
        // The limit that would be wrong for these rows is 60000 ms, beyond the 30 s the test
        // waits. A request that picks it fails the test instead of passing slowly.
        timeOuts.firstIndexMs = 300;
        timeOuts.indexMs = 60000;
        timeOuts.shortMs = 300;
        f.manager->setTimeOuts(timeOuts);
        LdTestHttpFault stall;
        stall.stallBeforeHeadersMs = -1;
        f.server.setFault("/index.json", stall);
        QSignalSpy resume(f.manager.get(), &LdGameRequestManager::resumeStartupBtnStatus);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        QSignalSpy afterExit(f.manager.get(),
                             &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);

        QCOMPARE(f.manager->requestGameConfigData(origin), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.styles, QList<int>({style}), 30000);
        // The start button is released exactly once, with true, even though the server sent
        // nothing. Without it the button would stay blocked after a stall.
        QCOMPARE(resume.count(), 1);
        QCOMPARE(resume.first().first().toBool(), true);
        // For origin 0 this reference is bound to afterExit but not read; that branch checks that
        // neither done signal was sent.
        QSignalSpy& done = origin == 1 ? startup : afterExit;
        if (origin == 0) {
            QCOMPARE(startup.count() + afterExit.count(), 0);
        } else {
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.first().at(0).toBool(), false);
            QCOMPARE(done.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
                     LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
            QVERIFY(f.manager->hasDoneFirstRequestGameData());
        }
    }

    void versionOutcomes_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QList<int>>("styles");
        QTest::addColumn<bool>("needUpdate");

        QTest::newRow("no installed version") << 0 << ""
                                              << "1.3.0" << QList<int>{1} << false;
        QTest::newRow("older installed") << 0 << "1.2.0"
                                         << "1.3.0" << QList<int>{4} << true;
        QTest::newRow("same version") << 0 << "1.3.0"
                                      << "1.3.0" << QList<int>{0} << false;
        // A lower remote version does not count as an update, so the installed game is left alone
        // and the style is the same as for equal versions.
        QTest::newRow("newer installed") << 0 << "1.3.0"
                                         << "1.2.0" << QList<int>{0} << false;
        // "1..3" cannot be read as a version. The outcome is 0 with no update asked for, the same
        // as for an equal version.
        QTest::newRow("unreadable installed") << 0 << "1..3"
                                              << "1.2.0" << QList<int>{0} << false;
        QTest::newRow("older installed, before a start") << 1 << "1.2.0"
                                                         << "1.3.0" << QList<int>{4} << true;
        QTest::newRow("same version, after an exit") << 2 << "1.3.0"
                                                     << "1.3.0" << QList<int>{0} << false;
    }

    void versionOutcomes()
    {
        QFETCH(int, origin);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QList<int>, styles);
        QFETCH(bool, needUpdate);
        Fixture f(local);
        QVERIFY(f.ready);
        f.serve(f.index(remote));
        QSignalSpy resume(f.manager.get(), &LdGameRequestManager::resumeStartupBtnStatus);
        QSignalSpy palcard(f.manager.get(), &LdGameRequestManager::gamePalcardAndShowRepairBtn);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        QSignalSpy afterExit(f.manager.get(),
                             &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);

        QCOMPARE(f.manager->requestGameConfigData(origin), 0);
        // This signal arrives once the file list is in, so the store, the styles and the done
        // signals are complete and can be compared without further waiting.
        QTRY_COMPARE_WITH_TIMEOUT(palcard.count(), 1, 20000);
        QCOMPARE(f.styles, styles);
        QCOMPARE(palcard.first().at(0).toString(), f.store->getChangelog());
        QCOMPARE(resume.count(), 1);
        QCOMPARE(resume.first().first().toBool(), true);
        QCOMPARE(f.startedOf(LdGameRequestManager::RemoteFiles).size(), 1);
        QCOMPARE(f.startedOf(LdGameRequestManager::RemoteFiles).first().url, f.server.url("/cdn/list.json"));
        QVERIFY(f.manager->hasDoneFirstRequestGameData());
        QCOMPARE(f.store->getGameFilesJsonList().size(), 1);
        // No pre-download here: the check says so once the list is in.
        QCOMPARE(f.preDownloadChecks.last(), false);
        QCOMPARE(f.startedOf(LdGameRequestManager::PreDownloadRemoteFiles).size(), 0);
        // Origin 0 reports through styles and the home page signal alone. Origins 1 and 2 also
        // send their own done signal, once, whose first argument says whether an update is needed.
        if (origin == 0) {
            QCOMPARE(startup.count() + afterExit.count(), 0);
        } else {
            QSignalSpy& done = origin == 1 ? startup : afterExit;
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.first().at(0).toBool(), needUpdate);
            QCOMPARE(done.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
                     LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
        }
    }

    void grayReplies_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("styles");
        QTest::addColumn<QString>("remoteAfter");
        QTest::addColumn<QString>("report");

        QTest::newRow("code 1 keeps the index")
            << 0 << QByteArray(R"({"code":1,"data":{"default":{}}})") << 0 << QList<int>{1} << "1.0"
            << "";
        // The word "full" is replaced in the test body by a whole configuration, because the
        // server's port is not known while the rows are built.
        QTest::newRow("code 0 replaces it") << 0 << QByteArray("full") << 0 << QList<int>{1} << "7.0"
                                            << "";
        // Code 0 promises a replacement configuration, so a data value that cannot be used ends
        // the chain with 8 and a report. The stored remote version stays 1.0, so nothing is half
        // replaced.
        QTest::newRow("code 0, data not an object")
            << 0 << QByteArray(R"({"code":0,"data":5})") << 0 << QList<int>{8} << "1.0"
            << "gray config error, data is null or not obj";
        QTest::newRow("code 0, no default")
            << 0 << QByteArray(R"({"code":0,"data":{}})") << 0 << QList<int>{8} << "1.0"
            << "gray config error, default is null or not obj";
        // A reply that cannot be parsed is treated as no gray configuration: the chain goes on
        // with the index it already has. An HTTP error in the next row ends it instead.
        QTest::newRow("not json") << 0 << QByteArray("{oops") << 0 << QList<int>{1} << "1.0"
                                  << "";
        QTest::newRow("server error") << 0 << QByteArray("{}") << 500 << QList<int>{8} << "1.0"
                                      << "";
        QTest::newRow("server error before a start") << 1 << QByteArray("{}") << 500 << QList<int>{9} << "1.0"
                                                     << "";
    }

    void grayReplies()
    {
        QFETCH(int, origin);
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QList<int>, styles);
        QFETCH(QString, remoteAfter);
        QFETCH(QString, report);
        // Declared before the fixture, so it already collects events while the fixture is built
        // and is destroyed after it.
        LdTestEventSink sink;
        Fixture f;
        QVERIFY(f.ready);
        const QString grayUrl = f.server.url("/gray");
        f.serve(f.index("1.0", grayUrl, true));
        if (reply == "full") // a whole configuration for version 7.0 on the same server
            reply = QJsonDocument(QJsonObject{{"code", 0}, {"data", f.index("7.0")}})
                        .toJson(QJsonDocument::Compact);
        f.server.addData("/gray", reply);
        f.server.addData("/cdn/list.json", Fixture::list());
        // A status of 0 in the row means no fault: the server then answers normally with the
        // reply.
        if (status) {
            LdTestHttpFault fault;
            fault.status = status;
            f.server.setFault("/gray", fault);
        }

        QCOMPARE(f.manager->requestGameConfigData(origin), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!f.styles.isEmpty(), 20000);
        // Style 1 tells of the version check, not of the end of the chain. In the failing rows the
        // style is itself the end and no list is asked for.
        if (styles.first() == 1) // a list request follows the version check; let it end
            QTRY_VERIFY_WITH_TIMEOUT(f.manager->hasDoneFirstRequestGameData(), 20000);
        QCOMPARE(f.styles, styles);
        QCOMPARE(f.store->getRemoteVersion(), remoteAfter);

        const QList<Started> gray = f.startedOf(LdGameRequestManager::GrayIndex);
        QCOMPARE(gray.size(), 1);
        QCOMPARE(gray.first().url, grayQuery(*f.info, grayUrl));
        const QList<LdTestHttpRequest> asked = f.server.requestsFor("/gray");
        QCOMPARE(asked.size(), 1);
        // Looks at the query as the server received it, which shows that it also travelled
        // unchanged, not just that the manager built it so.
        QCOMPARE(asked.first().query,
                 QStringLiteral("deviceId=%1&gameId=%2&appId=%3%4&identify=game")
                     .arg(LdSystemDevice::instance()->getDid(), f.info->getGameId(),
                          QString::number(f.info->getAppId()), f.info->getAppKeySuffix()));
        const GameTestUtil::Reports reports = GameTestUtil::takeReports(sink);
        if (!report.isEmpty())
            QVERIFY2(reports.has(report), qPrintable(reports.self.join(" | ")));
    }

    void getGrayGameJsonDataParses_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("supportGray");
        QTest::addColumn<QString>("config");
        QTest::newRow("empty") << "" << -1 << false << "";
        QTest::newRow("no code") << R"({"data":{"default":{}}})" << -1 << false << "";
        // A code other than 0 is still a readable reply: the result is 0 and the text of data is
        // handed out, but the gray flag stays false, and that flag decides whether the text may
        // replace the index.
        QTest::newRow("code 2") << R"({"code":2,"data":{"default":{}}})" << 0 << false << R"({"default":{}})";
        QTest::newRow("code 0") << R"({"code":0,"data":{"default":{"version":"2"}}})" << 0 << true
                                << R"({"default":{"version":"2"}})";
        // The flag is set from the code before the content is checked, so it can be true next to a
        // result of -1. Callers must look at the result first.
        QTest::newRow("default not object") << R"({"code":0,"data":{"default":3}})" << -1 << true << "";
    }

    void getGrayGameJsonDataParses()
    {
        QFETCH(QString, reply);
        QFETCH(int, result);
        QFETCH(bool, supportGray);
        QFETCH(QString, config);
        QString text;
        bool gray = false;
        QCOMPARE(LdGameRequestManager::getGrayGameJsonData(reply, text, gray), result);
        QCOMPARE(gray, supportGray);
        QCOMPARE(text, config);
    }

    void emptyGrayUrl_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<QList<int>>("styles");
        // Gray is switched on but has no address. Origin 0 skips that step and finishes normally,
        // while origin 1 fails before a list is requested.
        QTest::newRow("origin 0 goes on") << 0 << QList<int>{1};
        QTest::newRow("before a start fails") << 1 << QList<int>{9};
    }

    void emptyGrayUrl()
    {
        QFETCH(int, origin);
        QFETCH(QList<int>, styles);
        Fixture f;
        QVERIFY(f.ready);
        f.serve(f.index("1.0", QString(), true));
        QCOMPARE(f.manager->requestGameConfigData(origin), 0);
        // The "done" mark is set after the failure of origin 1 too, so it says that the chain is
        // over and not that it went well.
        QTRY_VERIFY_WITH_TIMEOUT(f.manager->hasDoneFirstRequestGameData(), 20000);
        QCOMPARE(f.styles, styles);
        QCOMPARE(f.startedOf(LdGameRequestManager::GrayIndex).size(), 0);
        QCOMPARE(f.startedOf(LdGameRequestManager::RemoteFiles).size(), origin == 0 ? 1 : 0);
    }

    // Every failure ends in an outcome: 7 for the home page's own chain, 9 with a done signal else.
    void failuresEndWithAnOutcome_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("style");

        // Fifteen rows: five faults for each of the three origins. The faults cover each step in
        // turn, from the index over its content and the engine's refusal to the list.
        for (int origin : {0, 1, 2}) {
            const int style = origin == 0 ? 7 : 9;
            const QByteArray o = QByteArray::number(origin);
            QTest::newRow("index 500, origin " + o) << origin << "index 500" << style;
            QTest::newRow("index not json, origin " + o) << origin << "index garbage" << style;
            QTest::newRow("list 500, origin " + o) << origin << "list 500" << style;
            QTest::newRow("chunk config rejected, origin " + o) << origin << "chunk rejected" << style;
            QTest::newRow("empty cdn list (engine refuses), origin " + o) << origin << "no cdn" << style;
        }
    }

    void failuresEndWithAnOutcome()
    {
        QFETCH(int, origin);
        QFETCH(QString, fault);
        QFETCH(int, style);
        Fixture f("1.0");
        QVERIFY(f.ready);
        QJsonObject index = f.index("1.0");
        // The index itself is well formed and arrives with status 200, so the failure comes from
        // the engine while it takes over the configuration. The "no cdn" case below works the same
        // way.
        if (fault == "chunk rejected")
            index.insert("chunkDownloadSwitch", 1); // no "resourceChunk": the engine refuses it
        if (fault == "no cdn") {
            QJsonObject section = index.value("default").toObject();
            section.insert("cdnList", QJsonArray());
            index.insert("default", section);
        }
        f.serve(index);
        LdTestHttpFault http500;
        http500.status = 500;
        if (fault == "index 500")
            f.server.setFault("/index.json", http500);
        if (fault == "list 500")
            f.server.setFault("/cdn/list.json", http500);
        if (fault == "index garbage")
            f.server.addData("/index.json", "<html>");
        QSignalSpy resume(f.manager.get(), &LdGameRequestManager::resumeStartupBtnStatus);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        QSignalSpy afterExit(f.manager.get(),
                             &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);

        QCOMPARE(f.manager->requestGameConfigData(origin), 0);
        // Waits for the expected style to appear rather than for a first style, since a failing
        // list is preceded by the result of the version check.
        QTRY_VERIFY_WITH_TIMEOUT(f.styles.contains(style), 20000);
        // The version check's 0 may come first when the list fails.
        QCOMPARE(f.styles.last(), style);
        // One release of the button for the whole chain, even where two styles were sent. A done
        // signal, where the origin has one, is likewise sent once and says that no update is
        // needed.
        QCOMPARE(resume.count(), 1);
        QCOMPARE(resume.first().first().toBool(), true);
        if (origin == 0) {
            QCOMPARE(startup.count() + afterExit.count(), 0);
        } else {
            QSignalSpy& done = origin == 1 ? startup : afterExit;
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.first().at(0).toBool(), false);
            QCOMPARE(done.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
                     LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
            QVERIFY(f.manager->hasDoneFirstRequestGameData());
        }
    }

    // An index naming thousands of CDNs, most of them repeats of ones that refuse: after each failed
    // list the next CDN is asked, the index is not fetched again, and the chain ends well on the first
    // CDN that serves the list.
    void listFailureAsksTheNextCdn_data()
    {
        QTest::addColumn<int>("origin");
        QTest::newRow("origin 0") << 0;
        QTest::newRow("origin 1") << 1;
        QTest::newRow("origin 2") << 2;
    }

    void listFailureAsksTheNextCdn()
    {
        QFETCH(int, origin);
        Fixture f("1.0");
        QVERIFY(f.ready);
        // A refused connection fails without reaching a server, so the dead CDNs show up in the
        // hook's records but not in the server's request log.
        const quint16 refused = closedPort();
        QVERIFY(refused != 0);
        const QString prefix = freshPrefix();
        const QString dead = QString("http://127.0.0.1:%1%2/dead/").arg(refused).arg(prefix);
        QJsonArray cdns;
        // Repeats are dropped before a CDN is asked. The 3000 equal entries count as one, each
        // group of 200 as one, and the dead entry between the groups adds nothing. With the broken
        // and the working CDN, that makes eight list addresses.
        QStringList expected{dead + "list.json"};
        for (int i = 0; i < 3000; ++i)
            cdns.append(cdnEntry(dead));
        for (int i = 0; i < 5; ++i) {
            const QString url = QString("http://127.0.0.1:%1%2/dead%3/").arg(refused).arg(prefix).arg(i);
            for (int k = 0; k < 200; ++k)
                cdns.append(cdnEntry(url));
            cdns.append(cdnEntry(dead));
            expected << url + "list.json";
        }
        const QString broken = prefix + "/broken/";
        cdns.append(cdnEntry(f.server.url(broken)));
        expected << f.server.url(broken + "list.json");
        cdns.append(cdnEntry(f.server.url("/cdn/")));
        expected << f.server.url("/cdn/list.json");
        // These stand behind the working CDN and must not be asked, since the chain stops at the
        // first list it gets.
        for (int i = 0; i < 5000; ++i)
            cdns.append(cdnEntry(QString("http://127.0.0.1:%1%2/late%3/").arg(refused).arg(prefix).arg(i)));
        f.serve(withCdns(f.index("1.0"), cdns));
        f.server.addData(broken + "list.json", Fixture::list());
        LdTestHttpFault http500;
        http500.status = 500;
        // This CDN accepts the connection and answers with status 500, so an HTTP error has to
        // move the chain on just as a refused connection does.
        f.server.setFault(broken + "list.json", http500);
        QSignalSpy palcard(f.manager.get(), &LdGameRequestManager::gamePalcardAndShowRepairBtn);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        QSignalSpy afterExit(f.manager.get(),
                             &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);

        QCOMPARE(f.manager->requestGameConfigData(origin), 0);
        QTRY_COMPARE_WITH_TIMEOUT(palcard.count(), 1, 60000);
        // Compares addresses and order together, so asking one twice, skipping one or asking a
        // late one would show here.
        QCOMPARE(urlsOf(f.startedOf(LdGameRequestManager::RemoteFiles)), expected);
        QCOMPARE(f.startedOf(LdGameRequestManager::GameIndex).size(), 1);
        QCOMPARE(f.server.requestsFor("/index.json").size(), 1);
        QCOMPARE(f.server.requestsFor(broken + "list.json").size(), 1);
        QCOMPARE(f.server.requestsFor("/cdn/list.json").size(), 1);
        // The seven failures on the way leave no trace in the styles; the lone 0 is the version
        // check, as both versions are 1.0.
        QCOMPARE(f.styles, QList<int>({0}));
        QCOMPARE(startup.count(), origin == 1 ? 1 : 0);
        QCOMPARE(afterExit.count(), origin == 2 ? 1 : 0);
        if (origin != 0) {
            QSignalSpy& done = origin == 1 ? startup : afterExit;
            QCOMPARE(done.first().at(0).toBool(), false);
            QCOMPARE(done.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
                     LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
        }
    }

    // When every CDN kept from the index fails, each is asked once and the chain ends in its one
    // failure outcome; the index is fetched once.
    void listFailingOnEveryCdnEndsOnce_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("style");
        QTest::newRow("origin 0") << 0 << 7;
        QTest::newRow("origin 1") << 1 << 9;
    }

    void listFailingOnEveryCdnEndsOnce()
    {
        QFETCH(int, origin);
        QFETCH(int, style);
        Fixture f("1.0");
        QVERIFY(f.ready);
        const quint16 refused = closedPort();
        QVERIFY(refused != 0);
        const QString prefix = freshPrefix();
        QJsonArray cdns;
        QStringList expected;
        for (int i = 0; i < 4000; ++i) {
            // 4000 entries repeat 40 different addresses. Just the first
            // LdCDNData::kMaxListEntries distinct ones are kept, and because that limit is below
            // 40, the first entries up to it are all different and form the expected list.
            const QString url = QString("http://127.0.0.1:%1%2/dead%3/").arg(refused).arg(prefix).arg(i % 40);
            cdns.append(cdnEntry(url));
            if (i < LdCDNData::kMaxListEntries)
                expected << url + "list.json";
        }
        f.serve(withCdns(f.index("1.0"), cdns));
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);

        QCOMPARE(f.manager->requestGameConfigData(origin), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.styles.contains(style), 60000);
        QCOMPARE(urlsOf(f.startedOf(LdGameRequestManager::RemoteFiles)), expected);
        // The version check gives 0 first, as both versions are 1.0, and the failure follows once
        // the last kept CDN has failed. A style for each failed CDN would make this list longer.
        QCOMPARE(f.styles, QList<int>({0, style}));
        QCOMPARE(f.startedOf(LdGameRequestManager::GameIndex).size(), 1);
        QCOMPARE(startup.count(), origin == 1 ? 1 : 0);
    }

    // An index listing 32 CDNs that refuse before the one that works: the first read asks the 32
    // kept, the next read of the index (after the home page's first wait) keeps the one not yet
    // failed, and its list comes in. Nobody is told the servers are unreachable.
    void refusingCdnsArePassedOverOnTheNextRead()
    {
        Fixture f("1.0");
        QVERIFY(f.ready);
        QJsonArray cdns;
        QStringList dead;
        for (int i = 0; i < LdCDNData::kMaxListEntries; ++i) {
            const quint16 port = closedPort();
            QVERIFY(port != 0);
            // Each address has its own port and prefix, so none of them counts as failed because
            // of an earlier test or an earlier entry.
            dead << QString("http://127.0.0.1:%1%2/passed-over-%3/").arg(port).arg(freshPrefix()).arg(i);
            cdns.append(cdnEntry(dead.last()));
        }
        const QString live = f.server.url("/cdn/");
        // The working CDN is one past the limit, so the first read drops it. It can be reached
        // only if the second read leaves out the addresses that have already failed.
        cdns.append(cdnEntry(live));
        f.serve(withCdns(f.index("1.0"), cdns));
        QSignalSpy palcard(f.manager.get(), &LdGameRequestManager::gamePalcardAndShowRepairBtn);
        QSignalSpy unreachable(f.manager.get(), &LdGameRequestManager::serversUnreachable);
        QList<int> waits;
        // What the home page does with a failed read: waits, then reads the index again.
        QObject::connect(
            f.manager.get(), &LdGameRequestManager::requestCDNSytle, f.manager.get(), [&](Style style) {
                if (style != LdGameRequestManager::ErrorGameList)
                    return;
                waits << f.manager->normalRetryDelaySeconds();
                // The next read is queued instead of started here, because this code runs inside
                // the signal of a chain that is just ending. The wait is recorded but not sat
                // through, which keeps the test short.
                QTimer::singleShot(0, f.manager.get(), [&f] { f.manager->requestGameConfigData(0); });
            });

        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(palcard.count(), 1, 60000);
        QCOMPARE(waits, QList<int>({1}));
        QCOMPARE(f.startedOf(LdGameRequestManager::GameIndex).size(), 2);
        const QStringList asked = urlsOf(f.startedOf(LdGameRequestManager::RemoteFiles));
        // Makes sure that enough addresses were recorded before the loop indexes into them.
        QCOMPARE(asked.mid(0, LdCDNData::kMaxListEntries).size(), LdCDNData::kMaxListEntries);
        for (int i = 0; i < LdCDNData::kMaxListEntries; ++i)
            QCOMPARE(asked.at(i), dead.at(i) + "list.json");
        QCOMPARE(asked.last(), live + "list.json");
        QCOMPARE(asked.count(live + "list.json"), 1);
        QCOMPARE(f.server.requestsFor("/cdn/list.json").size(), 1);
        QCOMPARE(unreachable.count(), 0);
        // A list that comes in clears the count of failed reads, so the one failure before it does
        // not shorten the way to the warning or lengthen the next wait.
        QCOMPARE(f.manager->normalFailuresInRow(), 0);
        QCOMPARE(f.store->getRemoteVersion(), QString("1.0"));
    }

    // When no CDN of the index answers, the reads go on less and less often and the user is told
    // once, as soon as every CDN the index lists has failed; a later success starts over.
    void everyCdnFailingIsToldOnceAndBacksOff()
    {
        Fixture f("1.0");
        QVERIFY(f.ready);
        QJsonArray cdns;
        // More than are kept: the second read takes the two left, then every one has failed.
        for (int i = 0; i < LdCDNData::kMaxListEntries + 2; ++i) {
            const quint16 port = closedPort();
            QVERIFY(port != 0);
            cdns.append(cdnEntry(
                QString("http://127.0.0.1:%1%2/unreachable-%3/").arg(port).arg(freshPrefix()).arg(i)));
        }
        f.serve(withCdns(f.index("1.0"), cdns));
        QSignalSpy unreachable(f.manager.get(), &LdGameRequestManager::serversUnreachable);
        QList<int> waits;
        QList<int> toldAfter; // the failures in a row when the user was told
        // Reads the failure count at the moment of the signal. Reading it after the test had ended
        // would give a later count and hide when the user was told.
        QObject::connect(f.manager.get(), &LdGameRequestManager::serversUnreachable, f.manager.get(),
                         [&] { toldAfter << f.manager->normalFailuresInRow(); });
        QObject::connect(
            f.manager.get(), &LdGameRequestManager::requestCDNSytle, f.manager.get(), [&](Style style) {
                if (style != LdGameRequestManager::ErrorGameList)
                    return;
                waits << f.manager->normalRetryDelaySeconds();
                // Stops after eight failed reads, enough to see the wait reach its upper limit and
                // stay there.
                if (waits.size() < 8)
                    QTimer::singleShot(0, f.manager.get(), [&f] { f.manager->requestGameConfigData(0); });
            });
        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(waits.size(), 8, 120000);
        // The wait doubles from 1 second up to 32; the next step would be 64 and is held at 60.
        QCOMPARE(waits, QList<int>({1, 2, 4, 8, 16, 32, 60, 60}));
        // The first read fails on the kept CDNs while two are still untried, so nothing is said
        // yet. The second read fails on those two and the signal goes out. The six later failures
        // don't repeat it.
        QCOMPARE(toldAfter, QList<int>({2}));
        QCOMPARE(unreachable.count(), 1);
        QCOMPARE(f.startedOf(LdGameRequestManager::GameIndex).size(), 8);

        // A CDN comes back: its list is taken, and the count starts again.
        const QString live = f.server.url("/cdn/");
        // Placed in front, so it is among the kept entries whatever happens to the dead ones
        // behind it.
        cdns.prepend(cdnEntry(live));
        f.serve(withCdns(f.index("1.0"), cdns));
        QSignalSpy palcard(f.manager.get(), &LdGameRequestManager::gamePalcardAndShowRepairBtn);
        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(palcard.count(), 1, 60000);
        QCOMPARE(f.manager->normalFailuresInRow(), 0);
        // With no failures in a row the wait is 1 second, the same value the first failure got
        // above.
        QCOMPARE(f.manager->normalRetryDelaySeconds(), 1);
    }

    // The index itself unreachable on both its addresses: told once as well.
    void unreachableIndexIsToldOnce()
    {
        Fixture f("1.0");
        QVERIFY(f.ready);
        LdTestHttpFault fail;
        fail.status = 503;
        f.server.addData("/index.json", "{}");
        f.server.setFault("/index.json", fail);
        QSignalSpy unreachable(f.manager.get(), &LdGameRequestManager::serversUnreachable);
        // Each pass waits for its own failure before the next read, so the count of ErrorGameList
        // styles equals the number of reads. The warning must come exactly at the read that
        // reaches kIndexFailuresUnreachable and must not be sent again after it.
        for (int read = 1; read <= 4; ++read) {
            QCOMPARE(f.manager->requestGameConfigData(0), 0);
            QTRY_COMPARE_WITH_TIMEOUT(f.styles.count(int(LdGameRequestManager::ErrorGameList)), read, 30000);
            QCOMPARE(unreachable.count(), read < LdGameRequestManager::kIndexFailuresUnreachable ? 0 : 1);
        }
        // After four failures the wait has gone 1, 2, 4, 8: a failing index lengthens it in the
        // same way as failing CDNs do.
        QCOMPARE(f.manager->normalRetryDelaySeconds(), 8);
        f.server.clearFault("/index.json");
    }

    void emptyIndexAddress_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("style");
        QTest::newRow("origin 0") << 0 << 7;
        QTest::newRow("origin 1") << 1 << 9;
    }

    void emptyIndexAddress()
    {
        QFETCH(int, origin);
        QFETCH(int, style);
        LdTestEventSink sink;
        Fixture f(QString(), false);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        // The address is missing, so the call returns -1 with no request made. The outcome has
        // been sent by the time it returns, hence the comparisons without waiting; a caller must
        // be ready for signals during the call.
        QCOMPARE(f.manager->requestGameConfigData(origin), -1);
        QCOMPARE(f.styles, QList<int>({style}));
        QCOMPARE(startup.count(), origin == 1 ? 1 : 0);
        QVERIFY(GameTestUtil::takeReports(sink).has("game config url is null"));
    }

    // Without a configuration there is no list address: the failure is reported and still ends in
    // an outcome.
    void emptyListAddress_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("style");
        QTest::newRow("origin 0") << 0 << 7;
        QTest::newRow("origin 1") << 1 << 9;
        QTest::newRow("origin 2") << 2 << 9;
    }

    void emptyListAddress()
    {
        QFETCH(int, origin);
        QFETCH(int, style);
        LdTestEventSink sink;
        Fixture f;
        QVERIFY(f.ready);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        QSignalSpy afterExit(f.manager.get(),
                             &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);
        // Called directly, skipping the index step, so the store holds no CDN to build an address
        // from. The outcome depends on the origin just as it does for a failure within a chain.
        QCOMPARE(f.manager->requestGameRemoteFiles(origin, false), -1);
        QCOMPARE(f.styles, QList<int>({style}));
        QCOMPARE(startup.count(), origin == 1 ? 1 : 0);
        QCOMPARE(afterExit.count(), origin == 2 ? 1 : 0);
        QCOMPARE(f.manager->requestGamePreDownloadRemoteFiles(origin), -1);
        // The hook saw nothing: both calls gave up before a request was started.
        QCOMPARE(f.started.size(), 0);
        const GameTestUtil::Reports reports = GameTestUtil::takeReports(sink);
        QVERIFY(reports.has("game cdn url is null"));
        QVERIFY(reports.has("pre-download game cdn url is null"));
    }

    void preDownloadAlreadyFinished()
    {
        Fixture f("1.0");
        QVERIFY(f.ready);
        // The stored version equals the one the index offers, which is what marks the pre-download
        // as already finished.
        QCOMPARE(f.preference->update("preDownloadVersion", "2.0"), 0);
        f.serve(f.index("1.0", QString(), false, "2.0"));
        QSignalSpy finished(f.manager.get(), &LdGameRequestManager::signalPreDownloadAlreadyFinish);

        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.preDownloadChecks.size(), 2, 20000);
        // Two positive checks arrive here, where an unfinished pre-download gives one in the next
        // test. The list is still fetched, once, so the store holds the file entries of the
        // finished version too.
        QCOMPARE(f.preDownloadChecks, QList<bool>({true, true}));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(f.styles, QList<int>({0}));
        QCOMPARE(f.startedOf(LdGameRequestManager::PreDownloadRemoteFiles).size(), 1);
        QCOMPARE(f.server.requestsFor("/cdn/pre.json").size(), 1);
        QCOMPARE(f.store->getPreDownloadGameFilesJsonList().size(), 1);
    }

    void preDownloadNotFinishedStillAsks()
    {
        Fixture f("1.0");
        QVERIFY(f.ready);
        // 1.5 was finished earlier, but the index now offers 2.0. A finished version counts for
        // that version alone, so no "already finished" signal may be sent.
        QCOMPARE(f.preference->update("preDownloadVersion", "1.5"), 0);
        f.serve(f.index("1.0", QString(), false, "2.0"));
        QSignalSpy finished(f.manager.get(), &LdGameRequestManager::signalPreDownloadAlreadyFinish);
        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.preDownloadChecks.size(), 1, 20000);
        QCOMPARE(f.preDownloadChecks, QList<bool>({true}));
        QCOMPARE(finished.count(), 0);
    }

    // A failing pre-download list is asked again after a growing pause, and given up at last.
    void preDownloadListRetriesAreBounded()
    {
        LdTestEventSink sink;
        Fixture f("1.0");
        QVERIFY(f.ready);
        LdGameRequestManager::PreDownloadRetry retry;
        // Small values that show both rules quickly: the pause doubles from 20 to 40, and the next
        // value of 80 is held at 70. The first request has no pause, which gives 0, 20, 40, 70, 70
        // for five attempts.
        retry.firstDelayMs = 20;
        retry.maxDelayMs = 70;
        retry.maxFailures = 5;
        f.manager->setPreDownloadRetry(retry);
        f.serve(f.index("1.0", QString(), false, "2.0"));
        LdTestHttpFault http500;
        http500.status = 500;
        f.server.setFault("/cdn/pre.json", http500);

        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!f.preDownloadChecks.isEmpty(), 30000);
        // The four failures before the last one stay silent; a single negative check is sent when
        // the manager gives up.
        QCOMPARE(f.preDownloadChecks, QList<bool>({false}));
        QList<int> delays;
        for (const Started& s : f.startedOf(LdGameRequestManager::PreDownloadRemoteFiles))
            delays << s.preDownloadDelay;
        QCOMPARE(delays, QList<int>({0, 20, 40, 70, 70}));
        QCOMPARE(f.server.requestsFor("/cdn/pre.json").size(), 5);
        QVERIFY(GameTestUtil::takeReports(sink).has("pre-download resource list failed 5 times, given up"));
        // Nothing more is asked once given up.
        QTest::qWait(200);
        QCOMPARE(f.server.requestsFor("/cdn/pre.json").size(), 5);
    }

    // With origin 1 a game start is waiting, so one failed pre-download list ends the check with a
    // negative answer instead of entering the series of pauses.
    void preDownloadListFailureBeforeAStartIsNotRetried()
    {
        Fixture f("1.0");
        QVERIFY(f.ready);
        f.serve(f.index("1.0", QString(), false, "2.0"));
        LdTestHttpFault http500;
        http500.status = 500;
        f.server.setFault("/cdn/pre.json", http500);
        QCOMPARE(f.manager->requestGameConfigData(1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!f.preDownloadChecks.isEmpty(), 20000);
        QCOMPARE(f.preDownloadChecks, QList<bool>({false}));
        QCOMPARE(f.startedOf(LdGameRequestManager::PreDownloadRemoteFiles).size(), 1);
    }

    // Installed 0.9 is older than the current 1.0, so the update comes first. The offered 2.0
    // leads to a negative check and its list is not requested.
    void preDownloadSkippedWhileAnUpdateIsNeeded()
    {
        Fixture f("0.9");
        QVERIFY(f.ready);
        f.serve(f.index("1.0", QString(), false, "2.0"));
        QCOMPARE(f.manager->requestGameConfigData(0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.manager->hasDoneFirstRequestGameData(), 20000);
        // The check can arrive after the chain is marked as done, so it needs a wait of its own.
        QTRY_VERIFY(!f.preDownloadChecks.isEmpty());
        QCOMPARE(f.preDownloadChecks.last(), false);
        QCOMPARE(f.styles, QList<int>({4}));
        QCOMPARE(f.startedOf(LdGameRequestManager::PreDownloadRemoteFiles).size(), 0);
    }

    void giveUpTimersEmitDoneWithoutUpdate()
    {
        Fixture f;
        QVERIFY(f.ready);
        QSignalSpy startup(f.manager.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
        QSignalSpy afterExit(f.manager.get(),
                             &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);
        // These calls send the done signal without a request behind it. The reason is passed
        // through unchanged and the first argument is false, so a caller that gave up waiting goes
        // on as if no update were needed.
        f.manager->emitDoneRequestFromStartupGame(LdEXE::GAME_CHECK_RESULT_FROM_TIMEOUT);
        f.manager->emitDoneRequestFromAfterExitGame(LdEXE::GAME_CHECK_RESULT_FROM_TIMEOUT);
        QCOMPARE(startup.count(), 1);
        QCOMPARE(afterExit.count(), 1);
        QCOMPARE(startup.first().at(0).toBool(), false);
        QCOMPARE(startup.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
                 LdEXE::GAME_CHECK_RESULT_FROM_TIMEOUT);
    }
};

// Sets up the application object before the first slot runs; the requests, the loopback server and
// the timers need its event loop, which turns while a QTRY macro waits.
QTEST_MAIN(TestGameRequests)
#include "tst_gamerequests.moc"
