/*
 * Runs complete game starts with a real LdGameStartManager, a loopback HTTP server for the game
 * index and a fake game process. Apart from the test of the key file worker, which calls a static
 * function directly, the tests build a Fixture, watch the manager through signal spies, and
 * compare the outcome with the runs the fake game recorded and the events caught by one shared
 * sink. Whether Fixture::completeFirstChain was called decides the path: without it StartGame goes
 * straight to the game, with it the server is asked first. The game-running flag in LdUIManager is
 * process-wide, so it is reset before each test.
 */
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestFakeGame.h"
#include "LdTestHttpServer.h"
#include "LdTestLauncherConfig.h"
#include "Platform/LdProcess.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using GameTestUtil::json;
using GameTestUtil::takeReports;

namespace {
// Upper limit in milliseconds for one wait. The waits end as soon as their condition holds, so the
// large value costs time only when a test fails.
const int kWait = 20000;

// Gives lower-case hex, the form the resource lists here use. The key file test upper-cases one
// result on purpose.
QString md5Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// A failed mkpath needs no check of its own, because the open then fails. Opening with WriteOnly
// truncates, so a second call replaces the content. Empty data counts as success (0 bytes written,
// size 0), which the test of an empty settings file relies on.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A missing file and an empty one both give an empty array, so comparing with non-empty content
// also proves that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Render options as the game index gives them: main "-a", backup (shown) as given.
QJsonObject rhiRoot(int optionSwitch, const QString& backup = QStringLiteral("-b"))
{
    // One item with isShow 0 and one with isShow 1 is the shape that readConfig_data treats as
    // valid. The list is present even when the switch is 0, so such a row shows that the switch
    // alone turns the options off. The texts exist only in "en", the language the fixture gives
    // the manager.
    return QJsonObject{
        {"RHIOptionSwitch", optionSwitch},
        {"RHIOptionList",
         QJsonArray{
             QJsonObject{{"isShow", 0}, {"cmdOption", "-a"}, {"text", QJsonObject{{"en", "Main"}}}},
             QJsonObject{{"isShow", 1}, {"cmdOption", backup}, {"text", QJsonObject{{"en", "Backup"}}}}}}};
}

// One start's world: a loopback server for the game index, private stores, an install folder with
// the fake game, and a start manager working with all of them.
struct Fixture
{
    // Members are destroyed in reverse order, and the services hold raw pointers to members
    // declared above them. Keep the order: the folder must outlive the stores, and the stores must
    // outlive the managers that use them.
    QTemporaryDir dir;
    LdTestHttpServer server;
    std::unique_ptr<LdSystem> system;
    std::unique_ptr<LdAppInfo> info;
    std::unique_ptr<LdFilePreference> preference;
    std::unique_ptr<LdGameFileCheckCachedManager> checkCache;
    LdChunkDownloadManager chunk;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdGameRequestManager> requests;
    std::unique_ptr<LdGameStartManager> start;
    QString installDir;
    QString cacheDir;
    // A failing QVERIFY only returns from the constructor and cannot stop the test that is
    // building the fixture. This stays false in that case, so a test must check it before touching
    // members that may still be null.
    bool ready = false;

    // An empty localVersion leaves "currentVersion" unset. With installGame false the install
    // folder is not even created, which gives the tests a start without a game.
    explicit Fixture(const QString& localVersion = QString(), bool installGame = true)
    {
        QVERIFY(dir.isValid());
        QVERIFY(server.start());
        QVERIFY(QDir().mkpath(dir.path() + "/app"));
        system = std::make_unique<LdSystem>(dir.path() + "/app");
        QVERIFY(!system->getGameCachePath().isEmpty());
        // The config carries the loopback address of the index and is written before LdAppInfo is
        // created from the same LdSystem, so that no request leaves the machine.
        QVERIFY(LdTestLauncherConfig().game(server.url("/index.json")).write(system->getGameCachePath()));
        info = std::make_unique<LdAppInfo>(system.get());
        QVERIFY(info->isTestEnv());
        info->initResourceUrls("en");
        QVERIFY(QDir().mkpath(dir.path() + "/pref"));
        preference = std::make_unique<LdFilePreference>(dir.path() + "/pref");
        if (!localVersion.isEmpty())
            QCOMPARE(preference->update("currentVersion", localVersion), 0);
        // Built from the stores upwards: each manager gets pointers to objects that already exist,
        // and the start manager comes last because makeStart uses all of them.
        checkCache = std::make_unique<LdGameFileCheckCachedManager>(dir.path() + "/checks");
        store = std::make_unique<LdGameFileDataManager>(&chunk);
        LdGameFileManager::Services fileServices;
        fileServices.preference = preference.get();
        fileServices.chunk = &chunk;
        fileServices.appInfo = info.get();
        fileServices.store = store.get();
        fileServices.checkCache = checkCache.get();
        files = std::make_unique<LdGameFileManager>(fileServices);
        // The space in the name is useful: a path that was split at spaces on its way to the
        // process start would not find the game.
        installDir = dir.path() + "/Game Folder";
        files->setInstallDirectory(installDir);
        QCOMPARE(files->getInstallDirectory(), installDir);
        if (installGame)
            QVERIFY(LdTestFakeGame::installInto(installDir));

        LdGameRequestManager::Services services;
        services.appInfo = info.get();
        services.store = store.get();
        services.chunk = &chunk;
        services.fileManager = files.get();
        services.preference = preference.get();
        services.checkCache = checkCache.get();
        requests = std::make_unique<LdGameRequestManager>(services);

        cacheDir = dir.path() + "/cache";
        QVERIFY(QDir().mkpath(cacheDir));
        start = makeStart();
        // Replaces the production watch interval so that tests see the end of a game within about
        // 50 ms. The other limits keep their defaults. A test that sets its own limits replaces
        // the whole struct and must repeat this value if it wants it.
        LdGameStartManager::TimeLimits limits;
        limits.watchIntervalMs = 50;
        start->setTimeLimits(limits);
        // Reached only when all checks above have passed.
        ready = true;
    }

    ~Fixture()
    {
        // The manager goes first, so that it is no longer watching when the remaining games are
        // ended. Only games recorded under installDir are covered; a test that runs one from
        // another folder has to end it itself.
        start.reset();
        // Nothing a test started may outlive it.
        LdTestFakeGame::endAll(records());
    }

    // Builds a manager on the fixture's stores; calling it again stands for the next launch of the
    // launcher. Files and preferences that the new manager should find must be written before the
    // call. The "<default>" marker is needed because an empty cache path is a case of its own,
    // used to test a manager without a cache folder.
    std::unique_ptr<LdGameStartManager> makeStart(const QString& cache = QStringLiteral("<default>"))
    {
        LdGameStartManager::Services services;
        services.requests = requests.get();
        services.store = store.get();
        services.fileManager = files.get();
        services.preference = preference.get();
        const QString folder = cache == QLatin1String("<default>") ? cacheDir : cache;
        // Captured by value, because the manager calls this long after the local variable is gone.
        services.cachePath = [folder] { return folder; };
        services.languageCode = [] { return QStringLiteral("en"); };
        auto manager = std::make_unique<LdGameStartManager>(services);
        manager->Init();
        return manager;
    }

    QString records() const { return LdTestFakeGame::recordsOf(installDir); }
    // Reads the records anew at each call, so it can be polled while the game is still starting
    // up.
    QList<LdTestFakeGame::Run> runs() const { return LdTestFakeGame::runs(records()); }

    // One version's entry in the index. The "cdnList" address points back to the loopback server,
    // and "resources" names the list that serveIndex puts at "/cdn/list.json".
    static QJsonObject section(const LdTestHttpServer& s, const QString& version)
    {
        QJsonObject notes;
        for (const char* code : {"zh-Hans", "zh-Hant", "en", "ja", "ko", "fr", "de", "es"})
            notes.insert(code, "notes");
        return QJsonObject{
            {"version", version},
            {"resourcesBasePath", version + "/files"},
            {"resources", "list.json"},
            {"cdnList", QJsonArray{QJsonObject{{"url", s.url("/cdn/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}},
            {"changelogVisible", 1},
            {"changelog", notes},
            {"sampleHashSwitch", 0}};
    }

    // A resource list with a single file. The size 3 fits the three-byte contents the tests use,
    // such as "abc".
    static QByteArray list(const QString& dest, const QString& md5)
    {
        const QJsonObject entry{{"dest", dest}, {"md5", md5}, {"size", 3}, {"sampleHash", ""}};
        return QJsonDocument(
                   QJsonObject{{"resource", QJsonArray{entry}},
                               {"sampleHashInfo", QJsonObject{{"sampleNum", 1}, {"sampleBlockMaxSize", 4}}}})
            .toJson(QJsonDocument::Compact);
    }

    // Serves an index of version and runs the first chain, so that a start asks the server again.
    void serveIndex(const QString& version)
    {
        // Can be called again at any time: later requests then get the new version. With the gray,
        // predownload and chunk switches at 0, only the "default" section matters. The resource
        // list is the same for each version, so two indexes differ in the version and the paths
        // made from it.
        QJsonObject root{{"default", section(server, version)}, {"chunkDownloadSwitch", 0}};
        root.insert("resourcesGray", QJsonObject{{"graySwitch", 0}});
        root.insert("predownloadSwitch", 0);
        server.addData("/index.json", QJsonDocument(root).toJson(QJsonDocument::Compact));
        server.addData("/cdn/list.json", list("/Data/a.pak", md5Of("abc")));
    }

    // Sends the request with origin 0 and waits until the manager counts its first chain as done.
    // From then on StartGame sends the hide signal and asks the server before it starts the game.
    void completeFirstChain(const QString& version)
    {
        serveIndex(version);
        QCOMPARE(requests->requestGameConfigData(0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(requests->hasDoneFirstRequestGameData(), kWait);
    }
};
} // namespace

// Qt Test calls the private slots: initTestCase once, init before each test and each data row, and
// a slot ending in _data to supply the rows for the slot of the same name without the ending.
class TestGameStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Checked once up front, so that a missing build of the fake game gives one clear message
        // instead of a timeout in each test that needs it.
        QVERIFY2(QFileInfo(LdTestFakeGame::builtPath()).isExecutable(), "fake game not built");
        m_pSink = std::make_unique<LdTestEventSink>();
    }
    void init()
    {
        // The sink lives as long as the test object, so reports left by the previous row are taken
        // out here and cannot be counted for this one.
        takeReports(*m_pSink);
        // The flag is process-wide; a test that ended with its game running left it set.
        LdUIManager::getInstance()->setGameRunning(false);
    }

    void startsWithOneArgumentPerRenderOption_data();
    void startsWithOneArgumentPerRenderOption();
    void exitIsSeenReportedAndAskedAgain_data();
    void exitIsSeenReportedAndAskedAgain();
    void keyFileCheckDecidesTheStart_data();
    void keyFileCheckDecidesTheStart();
    void keyFileTask_data();
    void keyFileTask();
    void lateAnswerAfterGiveUpStartsNothing_data();
    void lateAnswerAfterGiveUpStartsNothing();
    void updateFoundBeforeTheStartStopsIt();
    void startFailuresAreReported_data();
    void startFailuresAreReported();
    void anyExeRunningOnlyInsideTheInstallFolder();
    void watchIgnoresSameNameWithOtherPid();
    void renderOptionFilesRoundTrip();
    void renderOptionFilesFromPreferences();
    void renderOptionsNeedTheCacheFolder();
    void readConfig_data();
    void readConfig();
    void gameExePath();

private:
    std::unique_ptr<LdTestEventSink> m_pSink;
};

void TestGameStart::startsWithOneArgumentPerRenderOption_data()
{
    QTest::addColumn<QJsonObject>("config");
    // The user's choice: -1 makes no call at all, 0 declines the backup and 1 chooses it. An empty
    // laterConfig means that the server sends no second config.
    QTest::addColumn<int>("choice");
    QTest::addColumn<QJsonObject>("laterConfig");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("main option") << rhiRoot(1) << -1 << QJsonObject() << QStringList{"-a"};
    QTest::newRow("backup chosen") << rhiRoot(1) << 1 << QJsonObject() << QStringList{"-b"};
    QTest::newRow("backup not chosen") << rhiRoot(1) << 0 << QJsonObject() << QStringList{"-a"};
    // Without usable options the game still gets one argument, an empty one, and not an empty
    // list.
    QTest::newRow("switch off") << rhiRoot(0) << 1 << QJsonObject() << QStringList{""};
    QTest::newRow("no options at all") << QJsonObject() << -1 << QJsonObject() << QStringList{""};
    // The choice belongs to the option it was made for. The user picks "-b", then the server
    // replaces the backup with "-c": the stored choice no longer fits and the main "-a" is used.
    // In the next row the backup is still "-b", so the choice survives the second config.
    QTest::newRow("backup changed by the server") << rhiRoot(1) << 1 << rhiRoot(1, "-c") << QStringList{"-a"};
    QTest::newRow("same backup again") << rhiRoot(1) << 1 << rhiRoot(1) << QStringList{"-b"};
}

// Before the first game-data chain has completed a start goes straight to the game: no request, no
// hide signal. The game gets exactly one argument, the render option.
void TestGameStart::startsWithOneArgumentPerRenderOption()
{
    QFETCH(QJsonObject, config);
    QFETCH(int, choice);
    QFETCH(QJsonObject, laterConfig);
    QFETCH(QStringList, expected);
    Fixture f;
    QVERIFY(f.ready);
    f.start->UpdateServerConfig(config);
    if (choice >= 0)
        f.start->UpdateUserRHIBackupSetting(choice == 1);
    if (!laterConfig.isEmpty())
        f.start->UpdateServerConfig(laterConfig);
    QCOMPARE(f.start->GetStartupArguments(), expected);

    QSignalSpy hide(f.start.get(), &LdGameStartManager::SignalStartGameHideMainWidget);
    QSignalSpy succeed(f.start.get(), &LdGameStartManager::SignalStartGameProcessSucceed);
    QSignalSpy exited(f.start.get(), &LdGameStartManager::SignalGameExit);
    f.start->StartGame();
    QTRY_COMPARE_WITH_TIMEOUT(succeed.count(), 1, kWait);
    QVERIFY(f.start->isRunning());
    QVERIFY(LdUIManager::getInstance()->isGameRunning());
    // The success signal only says that the process was started. The run is recorded by the game
    // itself, a little later, so it needs its own wait.
    QTRY_COMPARE_WITH_TIMEOUT(f.runs().size(), 1, kWait);
    const LdTestFakeGame::Run run = f.runs().first();
    QCOMPARE(run.pid, f.start->gameProcessId());
    QCOMPARE(run.arguments, expected);
    QCOMPARE(hide.count(), 0);
    // No first chain has run here, so the start must not have contacted the server.
    QCOMPARE(f.server.requestCount(), 0);

    QVERIFY(m_pSink->waitForEvent(10019, kWait));
    QVERIFY(m_pSink->waitForEvent(10017, kWait));
    const LdTestMessage succ = m_pSink->last(10019);
    QCOMPARE(succ.eventName(), QStringLiteral("starter_game_open_succ"));
    // With a single argument both properties hold the same text, for example "-b". The list
    // property would join several arguments with a comma and a space.
    QCOMPARE(succ.property("open_gameExe_cmd"), expected.first());
    QCOMPARE(succ.property("open_gameExe_cmd_list"), expected.join(", "));
    QCOMPARE(m_pSink->last(10017).eventName(), QStringLiteral("starter_game_open_begin"));

    // A second start while the game runs starts nothing.
    f.start->StartGame();
    // Compared right after the call; the run count is checked again once the game has ended, which
    // would also reveal a process started late.
    QCOMPARE(succeed.count(), 1);

    QVERIFY(LdTestFakeGame::requestQuit(f.records(), run.pid));
    QVERIFY(exited.wait(kWait));
    QVERIFY(!f.start->isRunning());
    QVERIFY(!LdUIManager::getInstance()->isGameRunning());
    QCOMPARE(f.runs().size(), 1);
}

// The watch at its production interval sees the end of the game, reports it and asks the server
// again with origin 2.
void TestGameStart::exitIsSeenReportedAndAskedAgain_data()
{
    // The version in the index when the game ends. The local version is 1.0 in both rows, so only
    // "2.0" is an update.
    QTest::addColumn<QString>("remoteAtExit");
    QTest::newRow("same version") << "1.0";
    QTest::newRow("update published while playing") << "2.0";
}

void TestGameStart::exitIsSeenReportedAndAskedAgain()
{
    QFETCH(QString, remoteAtExit);
    Fixture f("1.0");
    QVERIFY(f.ready);
    // The production watch; the give-up never comes before the server's answer here.
    LdGameStartManager::TimeLimits limits;
    // Three times kWait: if the server's answer is missing, the test fails at 20 s instead of
    // accepting a give-up. Because the struct is new, the watch interval also goes back from the
    // fixture's 50 ms to its default.
    limits.answerGiveUpMs = 60000;
    f.start->setTimeLimits(limits);
    f.completeFirstChain("1.0");
    // Later request counts are compared relative to this one: the start adds one request and the
    // exit adds a second. How many the first chain needed does not matter.
    const int firstChainRequests = f.server.requestsFor("/index.json").size();
    QSignalSpy hide(f.start.get(), &LdGameStartManager::SignalStartGameHideMainWidget);
    QSignalSpy succeed(f.start.get(), &LdGameStartManager::SignalStartGameProcessSucceed);
    QSignalSpy exited(f.start.get(), &LdGameStartManager::SignalGameExit);
    QSignalSpy afterExit(f.requests.get(), &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);
    QSignalSpy needUpdate(f.start.get(), &LdGameStartManager::SignalStartGameNeedUpdateAfterExit);

    f.start->StartGame();
    // Already sent when StartGame returns, before the server has answered.
    QCOMPARE(hide.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(succeed.count(), 1, kWait);
    // The start asked the server first.
    QCOMPARE(f.server.requestsFor("/index.json").size(), firstChainRequests + 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.runs().size(), 1, kWait);
    const qint64 pid = f.runs().first().pid;
    QVERIFY(LdTestFakeGame::isRunning(pid));
    // Cleared while the game is running, so that the exit event found below can only come from
    // this game's end.
    m_pSink->clear();
    // The new index may be published only now. Served before the start had its answer, "2.0" would
    // stop the start itself, as updateFoundBeforeTheStartStopsIt shows.
    f.serveIndex(remoteAtExit);

    // The game is asked to end with 3, so that the 0 expected in the report below cannot be its
    // real exit code.
    QVERIFY(LdTestFakeGame::requestQuit(f.records(), pid, 3));
    QVERIFY(exited.wait(kWait));
    QVERIFY(!LdUIManager::getInstance()->isGameRunning());
    QVERIFY(m_pSink->waitForEvent(10086, kWait));
    const LdTestMessage exit = m_pSink->last(10086);
    QCOMPARE(exit.eventName(), QStringLiteral("game_exit"));
    // A detached game's exit code is not seen.
    QCOMPARE(exit.property("exit_code"), QStringLiteral("0"));
    bool ok = false;
    QVERIFY(exit.property("duration").toLongLong(&ok) > 0);
    QVERIFY(ok);

    // Origin 2 reaches the server and its answer comes back as the after-exit outcome.
    const bool update = remoteAtExit != QLatin1String("1.0");
    QTRY_COMPARE_WITH_TIMEOUT(afterExit.count(), 1, kWait);
    // The first argument says whether an update was found and the second where the answer came
    // from. For "1.0" the signal carries false and no update signal follows; for "2.0" it carries
    // true and needUpdate fires once.
    QCOMPARE(afterExit.first().at(0).toBool(), update);
    QCOMPARE(afterExit.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
             LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
    QCOMPARE(f.server.requestsFor("/index.json").size(), firstChainRequests + 2);
    QCOMPARE(needUpdate.count(), update ? 1 : 0);
    // Neither outcome may start the game a second time.
    QCOMPARE(f.runs().size(), 1);
}

void TestGameStart::keyFileCheckDecidesTheStart_data()
{
    QTest::addColumn<bool>("checkOn");
    QTest::addColumn<QString>("listed"); // the key file list entry
    QTest::addColumn<QString>("onDisk"); // the content of Data/key.pak; null: no file
    QTest::addColumn<bool>("started");
    // The resource list in the test holds only "/Data/key.pak" with the MD5 of "abc". "abc" on
    // disk passes and "abd" does not.
    QTest::newRow("file matches") << true << "/Data/key.pak"
                                  << "abc" << true;
    QTest::newRow("file differs") << true << "/Data/key.pak"
                                  << "abd" << false;
    QTest::newRow("file missing") << true << "/Data/key.pak" << QString() << false;
    // No MD5 is known for "/Data/other.pak", so the entry is skipped and the start goes on,
    // although the key.pak on disk differs from its own MD5.
    QTest::newRow("not in the resource list") << true << "/Data/other.pak"
                                              << "abd" << true;
    QTest::newRow("check off") << false << "/Data/key.pak"
                               << "abd" << true;
}

void TestGameStart::keyFileCheckDecidesTheStart()
{
    QFETCH(bool, checkOn);
    QFETCH(QString, listed);
    QFETCH(QString, onDisk);
    QFETCH(bool, started);
    Fixture f;
    QVERIFY(f.ready);
    // Puts the resource list straight into the store, so that the check has its MD5s without a
    // first chain or any request.
    QCOMPARE(
        f.store->setFilesJsonData(QString::fromUtf8(Fixture::list("/Data/key.pak", md5Of("abc"))), false), 0);
    // Tests for null, not for empty: only a null value means that the file is left out.
    if (!onDisk.isNull())
        QVERIFY(writeFile(f.installDir + "/Data/key.pak", onDisk.toUtf8()));
    f.start->ReadKeyFileCheckConfig(
        QJsonObject{{"keyFileCheckSwitch", checkOn ? 1 : 0}, {"keyFileCheckList", QJsonArray{listed}}});

    QSignalSpy failed(f.start.get(), &LdGameStartManager::SignalCheckKeyFileMD5Failed);
    QSignalSpy succeed(f.start.get(), &LdGameStartManager::SignalStartGameProcessSucceed);
    f.start->StartGame();
    // Waits for either outcome. A wrong one is then caught at once by the next comparison instead
    // of after the full wait.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count() + succeed.count(), 1, kWait);
    QCOMPARE(succeed.count(), started ? 1 : 0);
    QCOMPARE(f.start->isRunning(), started);
    if (started) {
        QTRY_COMPARE_WITH_TIMEOUT(f.runs().size(), 1, kWait);
        QCOMPARE(m_pSink->countOf(10093), 0);
        return;
    }
    QVERIFY(m_pSink->waitForEvent(10093, kWait));
    QCOMPARE(m_pSink->last(10093).eventName(), QStringLiteral("essentialDocuments_miss"));
    QCOMPARE(m_pSink->last(10093).property("miss_doc_name_list"), listed);
    // A failed check ends the start before any process is created: no success event, no recorded
    // run and no running flag.
    QCOMPARE(m_pSink->countOf(10019), 0);
    QVERIFY(f.runs().isEmpty());
    QVERIFY(!LdUIManager::getInstance()->isGameRunning());
}

void TestGameStart::keyFileTask_data()
{
    QTest::addColumn<QStringList>("keyFiles");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("missing"); // the file named by event 10093; empty: no event

    QTest::newRow("all good") << QStringList{"/a.dll", "/Data/b.pak"} << true << QString();
    QTest::newRow("unlisted skipped") << QStringList{"/a.dll", "/unlisted"} << true << QString();
    // "/a.dll" matches, then "/wrong" holds "w" while the map has the MD5 of "x", so the task
    // stops there. "/gone" would fail too but is not reported. The next row turns the two bad
    // entries around, which shows that the order of the list decides which one is named.
    QTest::newRow("first bad one stops") << QStringList{"/a.dll", "/wrong", "/gone"} << false << "/wrong";
    QTest::newRow("missing one") << QStringList{"/gone", "/wrong"} << false << "/gone";
    // Letter case does not matter to an MD5.
    QTest::newRow("upper-case md5 matches") << QStringList{"/upper"} << true << QString();
    // Listed by a server, but outside the install folder: never read, so it counts as missing.
    QTest::newRow("outside the install folder")
        << QStringList{"/../outside.txt"} << false << "/../outside.txt";
    QTest::newRow("empty list") << QStringList() << true << QString();
}

// The worker part alone, with the map the resource list would give.
void TestGameStart::keyFileTask()
{
    QFETCH(QStringList, keyFiles);
    QFETCH(bool, passed);
    QFETCH(QString, missing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One level below the temporary folder, so that "/../outside.txt" leads to a file that really
    // exists beside it.
    const QString install = dir.path() + "/game";
    QVERIFY(writeFile(install + "/a.dll", "a"));
    QVERIFY(writeFile(install + "/Data/b.pak", "b"));
    QVERIFY(writeFile(install + "/wrong", "w"));
    QVERIFY(writeFile(install + "/upper", "u"));
    // This file exists and its content matches the MD5 in the map. Only its place outside the
    // install folder can make the check fail.
    QVERIFY(writeFile(dir.path() + "/outside.txt", "o"));
    // The keys are written exactly as in the key file list, with a leading slash. "/unlisted" is
    // left out on purpose, and "/gone" has an MD5 but no file.
    const QHash<QString, QString> md5s{{"/a.dll", md5Of("a")},           {"/Data/b.pak", md5Of("b")},
                                       {"/wrong", md5Of("x")},           {"/gone", md5Of("g")},
                                       {"/upper", md5Of("u").toUpper()}, {"/../outside.txt", md5Of("o")}};
    m_pSink->clear();
    QCOMPARE(LdGameStartManager::CheckKeyFileMD5SubThreadTask(keyFiles, install, md5s), passed);
    if (missing.isEmpty()) {
        // A marker sent after the task arrives after anything the task sent.
        LdEventReport::reportSelfErrorMessage("key file task marker", -7);
        QVERIFY(m_pSink->waitForEvent(LdEventReport::kSelfErrorId, kWait));
        QCOMPARE(m_pSink->countOf(10093), 0);
        return;
    }
    QVERIFY(m_pSink->waitForEvent(10093, kWait));
    // One event for the file that stopped the task, even when a later entry is bad as well.
    QCOMPARE(m_pSink->countOf(10093), 1);
    QCOMPARE(m_pSink->last(10093).property("miss_doc_name_list"), missing);
}

void TestGameStart::lateAnswerAfterGiveUpStartsNothing_data()
{
    QTest::addColumn<bool>("withGame");
    QTest::newRow("game ended before the late answer") << true;
    QTest::newRow("start failed before the late answer") << false;
}

// The server does not answer within the give-up: the start goes on alone. The answer that comes
// later (here the failure at the request's time limit) belongs to no start and starts nothing.
void TestGameStart::lateAnswerAfterGiveUpStartsNothing()
{
    QFETCH(bool, withGame);
    Fixture f(QString(), withGame);
    QVERIFY(f.ready);
    // Has to come before the fault is set, because the first chain needs a real answer from the
    // server.
    f.completeFirstChain("1.0");
    LdGameRequestManager::TimeOuts timeOuts;
    // The request lives for 4000 ms while the start gives up after 50 ms. The time between leaves
    // room for the game to start and end before the request fails.
    timeOuts.shortMs = 4000;
    f.requests->setTimeOuts(timeOuts);
    LdTestHttpFault stall;
    // The stall has no end of its own, so the request can finish only through its time limit.
    stall.stallBeforeHeadersMs = -1;
    f.server.setFault("/index.json", stall);
    LdGameStartManager::TimeLimits limits;
    limits.answerGiveUpMs = 50;
    // Repeated because setTimeLimits replaces all limits, including the short interval set by the
    // fixture.
    limits.watchIntervalMs = 50;
    f.start->setTimeLimits(limits);

    QSignalSpy answers(f.requests.get(), &LdGameRequestManager::doneRequestGameListDataFromStartupGame);
    QSignalSpy succeed(f.start.get(), &LdGameStartManager::SignalStartGameProcessSucceed);
    QSignalSpy notExist(f.start.get(), &LdGameStartManager::SignalStartGameNotExist);
    QSignalSpy exited(f.start.get(), &LdGameStartManager::SignalGameExit);
    QSignalSpy afterExit(f.requests.get(), &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame);
    f.start->StartGame();
    // The first of two answers: the give-up after 50 ms, marked as a timeout. The second follows
    // when the request itself ends.
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWait);
    QCOMPARE(answers.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
             LdEXE::GAME_CHECK_RESULT_FROM_TIMEOUT);
    if (withGame) {
        // Checked without a wait: once the give-up answer has been seen, the start has already
        // gone on by itself.
        QCOMPARE(succeed.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(f.runs().size(), 1, kWait);
        QVERIFY(LdTestFakeGame::requestQuit(f.records(), f.runs().first().pid));
        QVERIFY(exited.wait(kWait));
        // The chain of the start still runs, so nothing is asked after the exit; the give-up answers.
        QTRY_COMPARE_WITH_TIMEOUT(afterExit.count(), 1, kWait);
        QCOMPARE(afterExit.first().at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
                 LdEXE::GAME_CHECK_RESULT_FROM_TIMEOUT);
    } else {
        QCOMPARE(notExist.count(), 1);
    }

    // The late answer: the request ends at its time limit as a failed chain.
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, kWait);
    // Marked as coming from the server although the request failed, because the chain ended by
    // itself and not through the give-up.
    QCOMPARE(answers.at(1).at(1).value<LdEXE::GAME_CHECK_RESULT_FROM>(),
             LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
    // The counts are the same as before the late answer, so it has started no game and reported no
    // second failure.
    QCOMPARE(succeed.count(), withGame ? 1 : 0);
    QCOMPARE(notExist.count(), withGame ? 0 : 1);
    QVERIFY(!f.start->isRunning());
    QCOMPARE(f.runs().size(), withGame ? 1 : 0);

    // The next start asks again and is answered in its own right.
    f.server.clearFault("/index.json");
    // With the fault gone the same outcome is expected once more, so each count goes from 1 to 2.
    // This shows that the late answer left no state behind that blocks a new start.
    f.start->StartGame();
    if (withGame) {
        QTRY_COMPARE_WITH_TIMEOUT(succeed.count(), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f.runs().size(), 2, kWait);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(notExist.count(), 2, kWait);
    }
}

void TestGameStart::updateFoundBeforeTheStartStopsIt()
{
    Fixture f("1.0");
    QVERIFY(f.ready);
    f.completeFirstChain("1.0");
    // The server has moved on meanwhile.
    f.serveIndex("2.0");

    QSignalSpy hide(f.start.get(), &LdGameStartManager::SignalStartGameHideMainWidget);
    QSignalSpy update(f.start.get(), &LdGameStartManager::SignalStartGameNeedUpdateBeforeRunning);
    QSignalSpy succeed(f.start.get(), &LdGameStartManager::SignalStartGameProcessSucceed);
    f.start->StartGame();
    // The window is hidden before the server is asked, so this signal comes even though the start
    // is then stopped.
    QCOMPARE(hide.count(), 1);
    // The answer arrives through the event loop, so the update signal can only come after
    // StartGame has returned.
    QVERIFY(update.wait(kWait));
    QCOMPARE(succeed.count(), 0);
    QVERIFY(f.runs().isEmpty());
    QVERIFY(!f.start->isRunning());
}

void TestGameStart::startFailuresAreReported_data()
{
    QTest::addColumn<QString>("exe"); // "missing" or "not executable"
    // -1 means that there is no game file, -2 that the file is there but the process could not be
    // started.
    QTest::addColumn<int>("code");
    QTest::newRow("missing") << "missing" << -1;
    QTest::newRow("not executable") << "not executable" << -2;
}

void TestGameStart::startFailuresAreReported()
{
    QFETCH(QString, exe);
    QFETCH(int, code);
    Fixture f(QString(), false);
    QVERIFY(f.ready);
    const QString path = f.installDir + "/Glimmer Reach.exe";
    // writeFile makes an ordinary text file without setting execute permission, so the path exists
    // and the failure moves on to the process start.
    if (exe == "not executable")
        QVERIFY(writeFile(path, "not a program"));
    // Gives the start a known argument, "-a", which the failure report must name although no game
    // ran.
    f.start->UpdateServerConfig(rhiRoot(1));

    QSignalSpy notExist(f.start.get(), &LdGameStartManager::SignalStartGameNotExist);
    QSignalSpy failed(f.start.get(), &LdGameStartManager::SignalStartGameProcessFailed);
    QSignalSpy succeed(f.start.get(), &LdGameStartManager::SignalStartGameProcessSucceed);
    f.start->StartGame();
    // No first chain has run, so the start is decided within the call and the counts can be
    // compared at once. Each failure has its own signal, and only one of the two may fire.
    QCOMPARE(notExist.count(), code == -1 ? 1 : 0);
    QCOMPARE(failed.count(), code == -2 ? 1 : 0);
    QCOMPARE(succeed.count(), 0);
    QVERIFY(!f.start->isRunning());
    QVERIFY(!LdUIManager::getInstance()->isGameRunning());

    QVERIFY(m_pSink->waitForEvent(10018, kWait));
    const LdTestMessage fail = m_pSink->last(10018);
    QCOMPARE(fail.eventName(), QStringLiteral("starter_game_open_fail"));
    QCOMPARE(fail.code(), code);
    QCOMPARE(fail.msg(), code == -1 ? "game exe not exist: " + path : "start game process failed: " + path);
    QCOMPARE(fail.property("open_gameExe_cmd"), QStringLiteral("-a"));
    QCOMPARE(fail.property("open_gameExe_cmd_list"), QStringLiteral("-a"));
}

// A program runs from "<tmp>/gr2"; the install folder "<tmp>/gr" is a prefix of its text, not its folder.
void TestGameStart::anyExeRunningOnlyInsideTheInstallFolder()
{
    Fixture f(QString(), false);
    QVERIFY(f.ready);
    const QString sibling = f.dir.path() + "/gr2";
    QVERIFY(LdTestFakeGame::installInto(sibling));
    qint64 pid = 0;
    int error = 0;
    // Started directly and not through the manager, so IsAnyExeRunning has to find a process the
    // manager knows nothing of.
    QVERIFY(LdPlatform::startDetached(sibling + "/Glimmer Reach.exe", {"x"}, QString(), {}, &pid, &error));
    const QString records = LdTestFakeGame::recordsOf(sibling);
    QTRY_COMPARE_WITH_TIMEOUT(LdTestFakeGame::runs(records).size(), 1, kWait);

    // Switch off: never.
    f.files->setInstallDirectory(sibling);
    // The install folder is the very one the program runs from, so only the switch, off by
    // default, can make this false.
    QVERIFY(!f.start->IsAnyExeRunning());

    f.start->ReadCheckExeIsRunningConfig(QJsonObject{{"checkExeIsRunning", 1}});
    // With the switch on, "<tmp>/gr" and then "<tmp>/g" are text prefixes of "<tmp>/gr2" but not
    // folders above the program, so neither may match.
    f.files->setInstallDirectory(f.dir.path() + "/gr");
    m_pSink->clear();
    QVERIFY(!f.start->IsAnyExeRunning());
    f.files->setInstallDirectory(f.dir.path() + "/g");
    QVERIFY(!f.start->IsAnyExeRunning());
    f.files->setInstallDirectory(sibling);
    QVERIFY(f.start->IsAnyExeRunning());
    // A trailing slash must not change the result, and neither must a program that lies in a
    // subfolder, as with the temporary folder below.
    f.files->setInstallDirectory(sibling + "/");
    QVERIFY(f.start->IsAnyExeRunning());
    f.files->setInstallDirectory(f.dir.path());
    QVERIFY(f.start->IsAnyExeRunning());

    // One event for each of the three checks that found the program; the checks that answered
    // false send none. The reported path is in lower case.
    QVERIFY(m_pSink->waitForCount(10092, 3, kWait));
    const LdTestMessage running = m_pSink->last(10092);
    QCOMPARE(running.eventName(), QStringLiteral("gameExe_running"));
    QCOMPARE(running.property("running_doc_name_list"), (sibling + "/Glimmer Reach.exe").toLower());

    // The program lies outside the fixture's installDir, so the fixture's destructor would not end
    // it.
    QVERIFY(LdTestFakeGame::endAll(records));
    QVERIFY(!f.start->IsAnyExeRunning());
}

// Another "Glimmer Reach.exe" with another pid does not keep the watch going.
void TestGameStart::watchIgnoresSameNameWithOtherPid()
{
    Fixture f;
    QVERIFY(f.ready);
    const QString other = f.dir.path() + "/other";
    QVERIFY(LdTestFakeGame::installInto(other));
    qint64 otherPid = 0;
    int error = 0;
    QVERIFY(LdPlatform::startDetached(other + "/Glimmer Reach.exe", {}, QString(), {}, &otherPid, &error));
    const QString otherRecords = LdTestFakeGame::recordsOf(other);
    QTRY_COMPARE_WITH_TIMEOUT(LdTestFakeGame::runs(otherRecords).size(), 1, kWait);

    QSignalSpy exited(f.start.get(), &LdGameStartManager::SignalGameExit);
    f.start->StartGame();
    // Without a first chain the start is complete when the call returns.
    QVERIFY(f.start->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(f.runs().size(), 1, kWait);
    QVERIFY(f.start->gameProcessId() != otherPid);
    QVERIFY(LdTestFakeGame::requestQuit(f.records(), f.runs().first().pid));
    // The other program is still alive at this point, so a watch that went by the file name alone
    // would not report the exit.
    QVERIFY(exited.wait(kWait));
    QVERIFY(LdTestFakeGame::isRunning(otherPid));
    QVERIFY(LdTestFakeGame::endAll(otherRecords));
}

void TestGameStart::renderOptionFilesRoundTrip()
{
    Fixture f;
    QVERIFY(f.ready);
    QSignalSpy changed(f.start.get(), &LdGameStartManager::SignalBackupControlUIChanged);
    QJsonObject root = rhiRoot(1);
    // An extra key from the same server object. It must not turn up in the cache file.
    root.insert("checkExeIsRunning", 1);
    f.start->UpdateServerConfig(root);
    QCOMPARE(changed.count(), 1);
    // Only the two keys, compact.
    QCOMPARE(readFile(f.cacheDir + "/RHI_cache.json"),
             QJsonDocument(rhiRoot(1)).toJson(QJsonDocument::Compact));
    f.start->UpdateUserRHIBackupSetting(true);
    QCOMPARE(QJsonDocument::fromJson(readFile(f.cacheDir + "/RHI_setting.json")).object(),
             (QJsonObject{{"type", "backupControl"}, {"cmdOption", "-b"}, {"set", 1}}));
    QVERIFY(!readFile(f.cacheDir + "/RHI_setting.json").contains('\n'));

    // The next launch reads both.
    std::unique_ptr<LdGameStartManager> next = f.makeStart();
    bool valid = false;
    bool chosen = false;
    QString text;
    next->GetRHIBackupSetting(valid, chosen, text);
    QVERIFY(valid);
    QVERIFY(chosen);
    QCOMPARE(text, QStringLiteral("Backup"));
    QCOMPARE(next->GetStartupArguments(), QStringList{"-b"});

    // A key missing from the index is missing from the file.
    f.start->UpdateServerConfig(QJsonObject{{"RHIOptionSwitch", 0}});
    QCOMPARE(readFile(f.cacheDir + "/RHI_cache.json"), QByteArray("{\"RHIOptionSwitch\":0}"));
    QCOMPARE(f.start->GetStartupArguments(), QStringList{""});
    f.start->GetRHIBackupSetting(valid, chosen, text);
    QVERIFY(!valid);
}

// Missing or empty files are read from the preferences instead; unreadable text is refused.
void TestGameStart::renderOptionFilesFromPreferences()
{
    Fixture f;
    QVERIFY(f.ready);
    QCOMPARE(f.preference->update("rhiOptionCache", json(rhiRoot(1))), 0);
    QCOMPARE(
        f.preference->update("rhiOptionSet",
                             json(QJsonObject{{"type", "backupControl"}, {"cmdOption", "-b"}, {"set", 1}})),
        0);
    // Covers both ways to the preferences: RHI_cache.json does not exist and RHI_setting.json
    // exists but is empty. "-b" can only result if both preferences are read.
    QVERIFY(writeFile(f.cacheDir + "/RHI_setting.json", ""));
    std::unique_ptr<LdGameStartManager> fromPreferences = f.makeStart();
    QCOMPARE(fromPreferences->GetStartupArguments(), QStringList{"-b"});

    // A file wins over the preference; a setting of another type is not taken.
    QVERIFY(writeFile(f.cacheDir + "/RHI_setting.json",
                      json(QJsonObject{{"type", "other"}, {"cmdOption", "-b"}, {"set", 1}}).toUtf8()));
    QCOMPARE(f.makeStart()->GetStartupArguments(), QStringList{"-a"});
    // Falling back to the preference would give "-a" here. The empty argument shows that broken
    // text in the file turns the options off instead.
    QVERIFY(writeFile(f.cacheDir + "/RHI_cache.json", "{not json"));
    QCOMPARE(f.makeStart()->GetStartupArguments(), QStringList{""});
}

void TestGameStart::renderOptionsNeedTheCacheFolder()
{
    Fixture f;
    QVERIFY(f.ready);
    std::unique_ptr<LdGameStartManager> noCache = f.makeStart(QString());
    QSignalSpy changed(noCache.get(), &LdGameStartManager::SignalBackupControlUIChanged);
    noCache->UpdateServerConfig(rhiRoot(1));
    // Not stored, so not taken either.
    QCOMPARE(changed.count(), 0);
    // The object from the server is kept as it came, although the render options in it were not
    // applied.
    QCOMPARE(noCache->serverOptionObject(), rhiRoot(1));
    QCOMPARE(noCache->GetStartupArguments(), QStringList{""});
    QVERIFY(!QFile::exists(f.cacheDir + "/RHI_cache.json"));
}

void TestGameStart::readConfig_data()
{
    QTest::addColumn<QJsonObject>("option");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("error"); // the error report; empty: none

    // isShow and text are QJsonValue so that rows can pass values of the wrong type.
    auto item = [](const QJsonValue& isShow, const QString& cmd,
                   const QJsonValue& text = QJsonObject{{"en", "T"}}) {
        return QJsonObject{{"isShow", isShow}, {"cmdOption", cmd}, {"text", text}};
    };
    auto with = [](const QJsonValue& sw, const QJsonValue& list) {
        QJsonObject o{{"RHIOptionSwitch", sw}};
        if (!list.isUndefined())
            o.insert("RHIOptionList", list);
        return o;
    };
    const QJsonArray good{item(0, "-a"), item(1, "-b")};
    QTest::newRow("good") << with(1, good) << true << QString();
    // The position in the list does not matter: isShow tells the main option from the backup.
    QTest::newRow("backup first") << with(1, QJsonArray{item(1, "-b"), item(0, "-a")}) << true << QString();
    // A missing switch turns the options off without a report, while a switch of the wrong type,
    // as in the next row, is reported.
    QTest::newRow("no switch") << QJsonObject{{"RHIOptionList", good}} << false << QString();
    QTest::newRow("switch as text") << with("1", good) << false << "config error, RHIOptionSwitch is invalid";
    QTest::newRow("list not an array")
        << with(1, QJsonObject()) << false << "config error, RHIOptionList is invalid";
    QTest::newRow("switch off") << with(0, good) << false << QString();
    // A list that does not have exactly two items is refused silently; the items themselves are
    // not the cause.
    QTest::newRow("three items") << with(1, QJsonArray{item(0, "-a"), item(1, "-b"), item(0, "-c")}) << false
                                 << QString();
    QTest::newRow("item not an object")
        << with(1, QJsonArray{item(0, "-a"), 5}) << false << "config error, RHIOptionList item is invalid";
    // One main option and one backup are needed; two of the same kind are refused.
    QTest::newRow("two backups") << with(1, QJsonArray{item(1, "-a"), item(1, "-b")}) << false
                                 << "config error, RHIOptionList item isShow is invalid";
    // The text "1" is not taken as the number 1, so both items count as main options and the pair
    // is refused.
    QTest::newRow("isShow as text is main") << with(1, QJsonArray{item("1", "-a"), item(0, "-b")}) << false
                                            << "config error, RHIOptionList item isShow is invalid";
    QTest::newRow("empty cmdOption") << with(1, QJsonArray{item(0, ""), item(1, "-b")}) << false
                                     << "config error, RHIOptionList item cmdOption is invalid";
    // The fixture's language is "en" and the backup has a text only in "fr".
    QTest::newRow("no text in the language")
        << with(1, QJsonArray{item(0, "-a"), item(1, "-b", QJsonObject{{"fr", "T"}})}) << false
        << "config error, RHIOptionList item text is invalid";
}

void TestGameStart::readConfig()
{
    QFETCH(QJsonObject, option);
    QFETCH(bool, valid);
    QFETCH(QString, error);
    Fixture f;
    QVERIFY(f.ready);
    // Valid options before, so that each case must also turn them off.
    f.start->UpdateServerConfig(rhiRoot(1));
    // Drops anything the first config may have reported, so that the comparison below sees only
    // the reports of the tested one.
    takeReports(*m_pSink);
    f.start->UpdateServerConfig(option);
    // Both flags start with the opposite of what is expected, so the test fails if
    // GetRHIBackupSetting leaves them untouched.
    bool isValid = !valid;
    bool chosen = true;
    QString text;
    f.start->GetRHIBackupSetting(isValid, chosen, text);
    QCOMPARE(isValid, valid);
    QVERIFY(!chosen);
    const auto reports = takeReports(*m_pSink);
    // Compares the whole list, so a second report for the same config would fail as well.
    QCOMPARE(reports.self, error.isEmpty() ? QStringList() : QStringList{error});
    if (!valid)
        QCOMPARE(f.start->GetStartupArguments(), QStringList{""});
}

void TestGameStart::gameExePath()
{
    Fixture f(QString(), false);
    QVERIFY(f.ready);
    // The fixture was built without a game, so not even the install folder exists yet.
    QVERIFY(f.start->GetGameExePath().isEmpty());
    QVERIFY(QDir().mkpath(f.installDir + "/Glimmer Reach.exe"));
    // A folder of that name is no program.
    QVERIFY(f.start->GetGameExePath().isEmpty());
    // The folder has to go first, because the real program is about to take the same name.
    QVERIFY(QDir(f.installDir).rmdir("Glimmer Reach.exe"));
    QVERIFY(LdTestFakeGame::installInto(f.installDir));
    QCOMPARE(f.start->GetGameExePath(), f.installDir + "/Glimmer Reach.exe");
}

// Creates a QCoreApplication, so the tests need no display but still have the event loop that
// signals, timers and network need.
QTEST_GUILESS_MAIN(TestGameStart)
#include "tst_gamestart.moc"
