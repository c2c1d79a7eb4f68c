// Whole installs end to end against the generated publisher CDN on nginx (127.0.0.1): the test
// takes the steps the download home page takes (index and resource list in, check and download,
// move into the install folder, version commit, version file, start of the installed game) on
// either download route and looks at what lies on disk and what nginx was asked for.
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestFakeGame.h"
#include "LdTestFileClock.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "Widget/Home/LdUIManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 120000;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and folder below folder (relative path -> bytes; folders end in "/"), leaving out
// the top-level names in skip.
QMap<QString, QByteArray> tree(const QString& folder, const QStringList& skip = {})
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (skip.contains(relative.section('/', 0, 0)))
            continue;
        if (QFileInfo(path).isDir())
            files.insert(relative + "/", QByteArray());
        else
            files.insert(relative, readAll(path));
    }
    return files;
}

// What an install of release holds: each file with its bytes and the folders above them.
QMap<QString, QByteArray> releaseTree(const LdTestRelease& release)
{
    QMap<QString, QByteArray> files;
    for (const LdTestReleaseFile& file : release.files) {
        const QString relative = file.dest.mid(1);
        files.insert(relative, release.fileBytes(file));
        const QStringList parts = relative.split('/');
        QString folder;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            folder += parts.at(i) + "/";
            files.insert(folder, QByteArray());
        }
    }
    return files;
}

LdChunkDownloadJob::Timings jobTimings()
{
    LdChunkDownloadJob::Timings t;
    t.tickMs = 50;
    t.cdnTestMs = 200;
    t.destStateSyncMs = 100;
    t.poolWaitMs = 20000;
    t.processLimits.retryBaseDelayMs = 50;
    t.processLimits.retryMaxDelayMs = 200;
    return t;
}

QString versionFile()
{
    return LdSystem::instance()->getGameCachePath() + "/version.txt";
}

QString preDownloadVersionFile()
{
    return LdSystem::instance()->getGameCachePath() + "/predownload_version.txt";
}

// The "resource" list a version file or a resource list holds.
QJsonArray resourceOf(const QByteArray& document)
{
    return QJsonDocument::fromJson(document).object().value("resource").toArray();
}

// One launcher's worth of game file management on the test's own objects, pointed at one CDN.
struct Launcher
{
    QTemporaryDir dir;
    LdTestNginx nginx;
    LdTestPublisherCdn cdn;
    QNetworkAccessManager network;
    std::unique_ptr<LdFilePreference> preference;
    std::unique_ptr<LdGameFileCheckCachedManager> checkCache;
    std::unique_ptr<LdChunkDownloadManager> engine;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdGameDownManager> down;
    bool chunkRoute = true;
    // The game start with the request chain it asks before a start, made by startGame.
    std::unique_ptr<LdSystem> startSystem;
    std::unique_ptr<LdAppInfo> startInfo;
    std::unique_ptr<LdGameRequestManager> requests;
    std::unique_ptr<LdGameStartManager> start;
    QString failure;

    Launcher() : nginx(dir.path() + "/cdn"), cdn(dir.path() + "/cdn") {}

    ~Launcher()
    {
        start.reset();
        if (down)
            down->stopDownload(false, false);
        down.reset();
        // Nothing the test started may outlive it.
        LdTestFakeGame::endAll(LdTestFakeGame::recordsOf(install()));
        if (engine) {
            engine->AbortChunkDownload();
            (void)QTest::qWaitFor(
                [this] { return !engine->IsJobRunning() && !engine->IsRequestModelJobRunning(); }, 20000);
        }
    }

    QString install() const { return dir.path() + "/install"; }
    QString staging() const { return install() + "/launcherDownload"; }
    QString preDownloadFolder() const { return install() + "/launcherPreDownload"; }

    bool fail(const QString& why)
    {
        if (failure.isEmpty())
            failure = why;
        return false;
    }

    // rateLimit: bytes per second of every nginx response, 0 for none.
    bool setUp(bool chunk, qint64 rateLimit = 0)
    {
        chunkRoute = chunk;
        nginx.setRateLimit(rateLimit);
        if (!dir.isValid() || !QDir().mkpath(dir.path() + "/cdn") || !QDir().mkpath(dir.path() + "/cache") ||
            !QDir().mkpath(dir.path() + "/ld_check_list"))
            return fail("no temporary folders");
        if (!nginx.start())
            return fail("nginx: " + nginx.errorText());
        LdTestPublisherCdn::Switches switches;
        switches.chunkDownload = chunkRoute;
        QString error;
        if (!cdn.write(nginx.url("/"), switches, &error))
            return fail("publisher CDN: " + error);
        network.setProxy(QNetworkProxy::NoProxy);

        // The staging folders follow the process-wide install folder, as in the launcher.
        LdGameFileManager::instance()->setInstallDirectory(install());
        QFile::remove(versionFile());
        QFile::remove(preDownloadVersionFile());

        preference = std::make_unique<LdFilePreference>(dir.path() + "/cache");
        checkCache = std::make_unique<LdGameFileCheckCachedManager>(dir.path() + "/ld_check_list");
        engine = std::make_unique<LdChunkDownloadManager>();
        QString root = dir.path() + "/cache";
        engine->Init(root, false, 5);
        LdRequestModelJob::Timings modelTimings;
        modelTimings.retryDelayFirstMs = 50;
        modelTimings.retryDelayMaxMs = 200;
        engine->SetRequestModelJobTimings(modelTimings);
        engine->SetJobRunner([](LdChunkDownloadJob* job) {
            job->SetTimings(jobTimings());
            job->Run();
        });
        store = std::make_unique<LdGameFileDataManager>(engine.get());
        LdGameFileManager::Services services;
        services.preference = preference.get();
        services.chunk = engine.get();
        services.store = store.get();
        services.checkCache = checkCache.get();
        files = std::make_unique<LdGameFileManager>(services);
        files->setInstallDirectory(install());
        // The whole-file check keeps its hash caches process-wide: none of another row's install
        // may count here.
        LdGameFileCheckCachedManager::instance()->clearAllCheckItems();
        LdGameFileCheckCachedManager::instance()->removeLocalCachedCheckFileAndRepairCheckFile();
        LdGameDownManager::Services downServices;
        downServices.chunk = engine.get();
        downServices.store = store.get();
        downServices.files = files.get();
        downServices.preference = preference.get();
        LdGameDownManager::Timing timing;
        timing.cdnTest.testMs = 500;
        down = std::make_unique<LdGameDownManager>(downServices, timing);
        return true;
    }

    bool get(const QString& url, QByteArray& body)
    {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs))
            return fail("no answer from " + url);
        if (reply->error() != QNetworkReply::NoError)
            return fail(url + ": " + reply->errorString());
        body = reply->readAll();
        return true;
    }

    // What the game requests hand on: the index to the store and the chunk engine, then the
    // resource list of the version (and of the pre-download) to the store.
    bool loadIndex(const QString& indexPath, const QString& version, const QString& preDownloadVersion)
    {
        QByteArray index;
        if (!get(nginx.url("/" + indexPath), index))
            return false;
        const QString text = QString::fromUtf8(index);
        if (store->setConfigJsonData(text) != 0 || store->setPreDownloadConfigJsonData(text) != 0)
            return fail("the store refused the index");
        if (engine->SetGameJsonData(text) != 0)
            return fail("the chunk engine refused the index");
        QByteArray list;
        if (!get(store->getGameFilesPath(), list))
            return false;
        if (store->setFilesJsonData(QString::fromUtf8(list), false) != 0)
            return fail("the store refused the resource list");
        if (!preDownloadVersion.isEmpty()) {
            QByteArray preList;
            if (!get(store->getPreDownloadResourcesURL(), preList))
                return false;
            if (store->setFilesJsonData(QString::fromUtf8(preList), true) != 0)
                return fail("the store refused the pre-download resource list");
        }
        if (store->getRemoteVersion() != version)
            return fail("the store holds version " + store->getRemoteVersion());
        // Without chunks the engine keeps the index and fetches no lists.
        if (!chunkRoute)
            return true;
        const bool ready = QTest::qWaitFor(
            [&] {
                return engine->IsResourceDataReady() && engine->GameModel()->valid &&
                       engine->GameModel()->version == version &&
                       (preDownloadVersion.isEmpty() ||
                        (engine->PreDownloadModel()->valid &&
                         engine->PreDownloadModel()->version == preDownloadVersion));
            },
            kWaitMs);
        return ready || fail("the chunk engine's lists are not ready");
    }

    // A check and download of origin eCheckFrom to its end. The check's end makes the unused list,
    // as the home page does when the chunk check has finished.
    bool download(int eCheckFrom)
    {
        return chunkRoute ? downloadChunks(eCheckFrom) : downloadFiles(eCheckFrom);
    }

    // The whole-file route: the check thread (which reports to the process-wide file manager and
    // makes the unused list itself), then the download manager's CDN test and workers.
    bool downloadFiles(int eCheckFrom)
    {
        const bool preDownload = eCheckFrom == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD;
        bool checked = false;
        bool needDownload = false;
        QString problem;
        QObject context;
        LdGameFileManager* checkFiles = LdGameFileManager::instance();
        QObject::connect(checkFiles,
                         preDownload ? &LdGameFileManager::SignalCheckPreDownloadGameFileResult
                                     : &LdGameFileManager::checkGameFilesResult,
                         &context, [&](bool need) {
                             checked = true;
                             needDownload = need;
                         });
        LdUIManager* ui = LdUIManager::getInstance();
        QObject::connect(ui, &LdUIManager::SignalGameFileCheckingAborted, &context,
                         [&] { problem = "check aborted"; });
        QObject::connect(ui, &LdUIManager::SignalCheckRemoveFileFailed, &context,
                         [&] { problem = "staged files of another version stayed"; });
        QObject::connect(store.get(), &LdGameFileDataManager::showDiskIsEnoughAlertDlgSignal, &context,
                         [&](bool, int, qlonglong, qlonglong) { problem = "not enough disk space"; });
        const int started = store->checkGameFileModes(false, eCheckFrom);
        if (started != 0)
            return fail(QStringLiteral("the check did not start: %1").arg(started));
        if (!QTest::qWaitFor([&] { return checked || !problem.isEmpty(); }, kWaitMs))
            return fail("the check did not end");
        if (!problem.isEmpty())
            return fail(problem);
        if (!needDownload)
            return true;

        bool ended = false;
        bool done = false;
        QObject::connect(down.get(), &LdGameDownManager::SignalDownloadGameFinish, &context, [&](bool ok) {
            ended = true;
            done = ok;
        });
        down->startDownload(false, preDownload);
        if (!QTest::qWaitFor([&] { return ended; }, kWaitMs))
            return fail("the download did not end");
        if (!QTest::qWaitFor([&] { return !down->isCDNTestRunning(); }, 20000))
            return fail("the CDN test still runs after the download's end");
        return done || fail("the download ended unfinished");
    }

    bool downloadChunks(int eCheckFrom)
    {
        const bool preDownload = eCheckFrom == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD;
        bool ended = false;
        QString problem;
        QObject context;
        using Engine = LdChunkDownloadManager;
        QObject::connect(engine.get(),
                         preDownload ? &Engine::SignalPreDownloadCheckFinished : &Engine::SignalCheckFinished,
                         &context, [&, preDownload](qlonglong, bool, bool spaceEnough) {
                             if (!spaceEnough)
                                 problem = "not enough disk space";
                             store->readHistoryFilesConfig(preDownload);
                         });
        QObject::connect(engine.get(), &Engine::SignalCheckAborted, &context, [&] {
            problem = "check aborted";
            ended = true;
        });
        QObject::connect(engine.get(), &Engine::SignalChunkDownCriticalErrorOccur, &context,
                         [&](int code, const QString& text) {
                             problem = QStringLiteral("critical error %1: %2").arg(code).arg(text);
                         });
        const auto finish = [&](bool aborted, qlonglong) {
            if (aborted)
                problem = "download aborted";
            ended = true;
        };
        QObject::connect(engine.get(), &Engine::SignalChunkDownFinish, &context, finish);
        QObject::connect(engine.get(), &Engine::SignalChunkDownFinishNoNeedDownload, &context, finish);

        const int started = store->checkGameFileModes(false, eCheckFrom);
        if (started != 0)
            return fail(QStringLiteral("the check did not start: %1").arg(started));
        if (!QTest::qWaitFor([&] { return ended; }, kWaitMs))
            return fail("the download did not end");
        if (!QTest::qWaitFor([&] { return !engine->IsJobRunning(); }, 20000))
            return fail("the download job still runs after its end");
        return problem.isEmpty() || fail(problem);
    }

    // The move thread as the home page runs it, then the version commit and the version file.
    bool moveAndCommit(int eCheckFrom)
    {
        LdGameFileMoveThreadV2 thread(eCheckFrom, store.get());
        if (thread.setBasePath(files->getInstallDirectory()) != 0)
            return fail("no base path");
        QString error;
        bool succeeded = false;
        QObject context;
        QObject::connect(
            &thread, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred, &context,
            [&](const QString& result, const QList<QMap<QString, QString>>&, bool) { error = result; });
        QObject::connect(&thread, &LdGameFileMoveThreadV2::SignalMoveSucceed, &context,
                         [&] { succeeded = true; });
        thread.start();
        if (!thread.wait(kWaitMs))
            return fail("the move thread did not end");
        if (!QTest::qWaitFor([&] { return succeeded || !error.isEmpty(); }, 20000))
            return fail("the move thread ended without a signal");
        if (!succeeded)
            return fail("move failed: " + error);
        files->updateGameConfigInfo();
        store->writeCurrentFilesConfig(false);
        return true;
    }

    // A fresh install of version 1.
    bool install1()
    {
        return loadIndex(LdTestPublisherCdn::indexPath(), cdn.v1.version, cdn.v2.version) &&
               download(LdGameFileDataManager::LD_GAME_CHECK_FROM_START) &&
               moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_START);
    }

    // The user's start of the installed game, with the request chain on the index at indexPath
    // already done once, as after a launcher start: the start asks nginx again, finds no update and
    // runs the game program. The generated release's program is any bytes, so the fake game takes
    // its place first. run receives the recorded start.
    bool startGame(const QString& indexPath, LdTestFakeGame::Run& run)
    {
        if (!LdTestFakeGame::installInto(install()))
            return fail("the fake game could not be installed");
        const QString app = dir.path() + "/app";
        QDir().mkpath(app);
        startSystem = std::make_unique<LdSystem>(app);
        QFile config(startSystem->getGameCachePath() + "/LdConfig.json");
        const QString index = nginx.url("/" + indexPath);
        if (!config.open(QIODevice::WriteOnly) ||
            config.write(QJsonDocument(QJsonObject{{"game", index}, {"game_backup", index}}).toJson()) <= 0)
            return fail("no LdConfig.json");
        config.close();
        startInfo = std::make_unique<LdAppInfo>(startSystem.get());
        // Only the configured loopback addresses may be asked.
        if (!startInfo->isTestEnv())
            return fail("LdConfig.json was not taken");
        startInfo->initResourceUrls("en");
        LdGameRequestManager::Services requestServices;
        requestServices.appInfo = startInfo.get();
        requestServices.store = store.get();
        requestServices.chunk = engine.get();
        requestServices.fileManager = files.get();
        requestServices.preference = preference.get();
        requestServices.checkCache = checkCache.get();
        requestServices.down = down.get();
        requests = std::make_unique<LdGameRequestManager>(requestServices);
        const int asked = countLines("GET /" + indexPath + " 200 ");
        if (requests->requestGameConfigData(0) != 0)
            return fail("the first request chain did not start");
        if (!QTest::qWaitFor([this] { return requests->hasDoneFirstRequestGameData(); }, kWaitMs))
            return fail("the first request chain did not end");
        if (countLines("GET /" + indexPath + " 200 ") <= asked)
            return fail("the first request chain did not ask nginx");

        LdGameStartManager::Services services;
        services.requests = requests.get();
        services.store = store.get();
        services.fileManager = files.get();
        services.preference = preference.get();
        const QString cache = dir.path() + "/cache";
        services.cachePath = [cache] { return cache; };
        services.languageCode = [] { return QStringLiteral("en"); };
        start = std::make_unique<LdGameStartManager>(services);
        start->Init();
        LdGameStartManager::TimeLimits limits;
        limits.watchIntervalMs = 50;
        start->setTimeLimits(limits);
        QByteArray root;
        if (!get(index, root))
            return false;
        start->UpdateServerConfig(QJsonDocument::fromJson(root).object());

        const int indexAsked = countLines("GET /" + indexPath + " 200 ");
        bool succeeded = false;
        QString problem;
        QObject context;
        using Start = LdGameStartManager;
        QObject::connect(start.get(), &Start::SignalStartGameProcessSucceed, &context,
                         [&] { succeeded = true; });
        QObject::connect(start.get(), &Start::SignalStartGameNeedUpdateBeforeRunning, &context,
                         [&] { problem = "an update is needed before the start"; });
        QObject::connect(start.get(), &Start::SignalCheckKeyFileMD5Failed, &context,
                         [&] { problem = "key-file check failed"; });
        QObject::connect(start.get(), &Start::SignalStartGameNotExist, &context,
                         [&] { problem = "no game program"; });
        QObject::connect(start.get(), &Start::SignalStartGameProcessFailed, &context,
                         [&] { problem = "the game did not start"; });
        start->StartGame();
        if (!QTest::qWaitFor([&] { return succeeded || !problem.isEmpty(); }, kWaitMs))
            return fail("the start did not end");
        if (!problem.isEmpty())
            return fail(problem);
        if (countLines("GET /" + indexPath + " 200 ") <= indexAsked)
            return fail("the start did not ask for the index again");
        const QString records = LdTestFakeGame::recordsOf(install());
        if (!QTest::qWaitFor([&] { return LdTestFakeGame::runs(records).size() == 1; }, kWaitMs))
            return fail("the game program recorded no start");
        run = LdTestFakeGame::runs(records).first();
        return true;
    }

    int countLines(const QString& start) const
    {
        int count = 0;
        for (const QString& line : nginx.accessLog())
            count += line.startsWith(start) ? 1 : 0;
        return count;
    }

    // The game ends; the watch sees it go.
    bool endGame(const LdTestFakeGame::Run& run)
    {
        QSignalSpy exited(start.get(), &LdGameStartManager::SignalGameExit);
        if (!LdTestFakeGame::requestQuit(LdTestFakeGame::recordsOf(install()), run.pid))
            return fail("no quit request");
        if (!exited.wait(kWaitMs) && exited.isEmpty())
            return fail("the watch did not see the game end");
        return !LdUIManager::getInstance()->isGameRunning() || fail("still marked running");
    }

    QString committedVersion()
    {
        QString version;
        return preference->read("currentVersion", version) == 0 ? version : QString("(none)");
    }

    // The files of a version that nginx served since the access log had logFrom lines.
    QStringList servedFiles(const QString& version, int logFrom) const
    {
        const QRegularExpression re(QStringLiteral("^GET /cdn2?/%1/files(/.+?) \\d{3} \\d+ \"[^\"]*\"$")
                                        .arg(QRegularExpression::escape(version)));
        QStringList served;
        const QStringList log = nginx.accessLog();
        for (int i = logFrom; i < log.size(); ++i) {
            const QRegularExpressionMatch match = re.match(log.at(i));
            if (match.hasMatch() && !served.contains(match.captured(1)))
                served << match.captured(1);
        }
        served.sort();
        return served;
    }

    // Bytes of the files of release served so far.
    qint64 releaseBytesServed(const LdTestRelease& release) const
    {
        qint64 bytes = 0;
        for (const LdTestReleaseFile& file : release.files)
            bytes += bytesOf(release.version, file.dest);
        return bytes;
    }

    qint64 bytesOf(const QString& version, const QString& dest) const
    {
        return nginx.bytesServed("/cdn/" + version + "/files" + dest) +
               nginx.bytesServed("/cdn2/" + version + "/files" + dest);
    }
};

const QStringList kStagingFolders{"launcherDownload", "launcherPreDownload"};
} // namespace

class TestGameInstallE2e : public QObject
{
    Q_OBJECT
private:
    static void routes();

private slots:
    void initTestCase();
    void init();

    void freshInstall_data();
    void freshInstall();
    void update_data();
    void update();
    void preDownload_data();
    void preDownload();
    void cancelledChunkPreDownloadThenSwitch();
    void recheckFindsSameSizeCorruption_data();
    void recheckFindsSameSizeCorruption();
};

void TestGameInstallE2e::initTestCase()
{
    if (!LdTestNginx::isAvailable())
        QSKIP("nginx is not installed (scripts/setup.sh installs it)");
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    QVERIFY(!LdSystem::instance()->getGameCachePath().isEmpty());
}

void TestGameInstallE2e::init()
{
    LdUIManager::getInstance()->setGameStatus(0);
}

void TestGameInstallE2e::routes()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("chunk") << "chunk";
    QTest::newRow("whole file") << "whole";
}

void TestGameInstallE2e::freshInstall_data()
{
    routes();
}

void TestGameInstallE2e::freshInstall()
{
    QFETCH(QString, route);
    Launcher launcher;
    QVERIFY2(launcher.setUp(route == "chunk"), qPrintable(launcher.failure));
    QVERIFY2(launcher.install1(), qPrintable(launcher.failure));

    QCOMPARE(LdUIManager::getInstance()->isChunkRoute(), route == "chunk");
    // Exactly version 1 lies in the install folder, and the staging folders are gone.
    QCOMPARE(tree(launcher.install()), releaseTree(launcher.cdn.v1));
    QCOMPARE(launcher.committedVersion(), launcher.cdn.v1.version);
    QCOMPARE(launcher.files->getLocalVersion(), launcher.cdn.v1.version);
    QCOMPARE(launcher.engine->LocalVersion(), launcher.cdn.v1.version);
    const QByteArray versionText = readAll(versionFile());
    QCOMPARE(resourceOf(versionText), resourceOf(launcher.cdn.v1.resourceJson));
    QVERIFY(QJsonDocument::fromJson(versionText).object().value("resourcesExcludePath").isArray());
    // Every file of version 1 came from the CDN, nothing of version 2.
    QStringList all;
    for (const LdTestReleaseFile& file : launcher.cdn.v1.files)
        all << file.dest;
    all.sort();
    QCOMPARE(launcher.servedFiles(launcher.cdn.v1.version, 0), all);
    QCOMPARE(launcher.servedFiles(launcher.cdn.v2.version, 0), QStringList());

    // The installed game starts with its one argument and is watched until it ends.
    LdTestFakeGame::Run run;
    QVERIFY2(launcher.startGame(LdTestPublisherCdn::indexPath(), run), qPrintable(launcher.failure));
    QCOMPARE(run.pid, launcher.start->gameProcessId());
    QCOMPARE(run.arguments, launcher.start->GetStartupArguments());
    QCOMPARE(run.arguments.size(), 1);
    QVERIFY(LdUIManager::getInstance()->isGameRunning());
    QVERIFY2(launcher.endGame(run), qPrintable(launcher.failure));
}

void TestGameInstallE2e::update_data()
{
    routes();
}

void TestGameInstallE2e::update()
{
    QFETCH(QString, route);
    Launcher launcher;
    QVERIFY2(launcher.setUp(route == "chunk"), qPrintable(launcher.failure));
    QVERIFY2(launcher.install1(), qPrintable(launcher.failure));
    const int logFrom = launcher.nginx.accessLog().size();

    QVERIFY2(launcher.loadIndex(LdTestPublisherCdn::updateIndexPath(), launcher.cdn.v2.version, QString()),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE),
             qPrintable(launcher.failure));
    QCOMPARE(launcher.store->getUnusingFilesList(), QStringList{"/Data/old.pak"});
    QVERIFY2(launcher.moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE),
             qPrintable(launcher.failure));

    // Version 2 exactly: the changed and the new file in place, the dropped one deleted, the
    // emptied one empty, the staging folders gone.
    QCOMPARE(tree(launcher.install()), releaseTree(launcher.cdn.v2));
    QVERIFY(!QFileInfo::exists(launcher.install() + "/Data/old.pak"));
    QCOMPARE(QFileInfo(launcher.install() + "/Data/config.ini").size(), 0);
    QCOMPARE(launcher.committedVersion(), launcher.cdn.v2.version);
    QCOMPARE(resourceOf(readAll(versionFile())), resourceOf(launcher.cdn.v2.resourceJson));
    // Only what changed was fetched: the new file whole and, of the changed file, less than all.
    QCOMPARE(launcher.servedFiles(launcher.cdn.v2.version, logFrom),
             (QStringList{"/Data/level1.pak", "/Data/level3.pak"}));
    QCOMPARE(launcher.servedFiles(launcher.cdn.v1.version, logFrom), QStringList());
    qint64 level1Size = 0;
    for (const LdTestReleaseFile& file : launcher.cdn.v2.files) {
        if (file.dest == "/Data/level1.pak")
            level1Size = file.size;
    }
    const qint64 level1Bytes = launcher.bytesOf(launcher.cdn.v2.version, "/Data/level1.pak");
    // The chunk route fetches only the changed chunks; the whole-file route the file.
    if (route == "chunk")
        QVERIFY2(level1Bytes > 0 && level1Bytes < level1Size,
                 qPrintable(QString("%1 of %2 bytes").arg(level1Bytes).arg(level1Size)));
    else
        QVERIFY2(level1Bytes >= level1Size,
                 qPrintable(QString("%1 of %2 bytes").arg(level1Bytes).arg(level1Size)));

    // The updated game starts: the servers report no newer version.
    LdTestFakeGame::Run run;
    QVERIFY2(launcher.startGame(LdTestPublisherCdn::updateIndexPath(), run), qPrintable(launcher.failure));
    QCOMPARE(run.pid, launcher.start->gameProcessId());
    QCOMPARE(run.arguments, launcher.start->GetStartupArguments());
    QVERIFY2(launcher.endGame(run), qPrintable(launcher.failure));
}

void TestGameInstallE2e::preDownload_data()
{
    routes();
}

void TestGameInstallE2e::preDownload()
{
    QFETCH(QString, route);
    Launcher launcher;
    QVERIFY2(launcher.setUp(route == "chunk"), qPrintable(launcher.failure));
    QVERIFY2(launcher.install1(), qPrintable(launcher.failure));
    const QMap<QString, QByteArray> before = tree(launcher.install());
    const QByteArray versionBefore = readAll(versionFile());

    QVERIFY2(launcher.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD),
             qPrintable(launcher.failure));
    // The home page keeps the pre-download list once the pre-download has finished.
    launcher.store->writeCurrentFilesConfig(true);

    // The installed game is untouched: every byte outside the staging folders as it was.
    QCOMPARE(tree(launcher.install(), kStagingFolders), before);
    QCOMPARE(launcher.committedVersion(), launcher.cdn.v1.version);
    QCOMPARE(readAll(versionFile()), versionBefore);
    QCOMPARE(resourceOf(readAll(preDownloadVersionFile())), resourceOf(launcher.cdn.v2.resourceJson));
    // Version 2's new file waits in the pre-download folder.
    for (const LdTestReleaseFile& file : launcher.cdn.v2.files) {
        if (file.dest == "/Data/level3.pak")
            QCOMPARE(readAll(launcher.preDownloadFolder() + file.dest), launcher.cdn.v2.fileBytes(file));
    }

    // Another pass over the installed version 1 (a start check finding everything in place) keeps
    // the finished pre-download.
    const QMap<QString, QByteArray> preDownloaded = tree(launcher.preDownloadFolder());
    QVERIFY2(launcher.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_START),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_START),
             qPrintable(launcher.failure));
    QCOMPARE(tree(launcher.install(), kStagingFolders), before);
    QCOMPARE(tree(launcher.preDownloadFolder()), preDownloaded);
    QCOMPARE(launcher.committedVersion(), launcher.cdn.v1.version);

    // The update to version 2 then takes its files from the pre-download folder, and the pass
    // removes that folder.
    const int logFrom = launcher.nginx.accessLog().size();
    const qint64 v2BytesBefore = launcher.releaseBytesServed(launcher.cdn.v2);
    QVERIFY(v2BytesBefore > 0);
    QVERIFY2(launcher.loadIndex(LdTestPublisherCdn::updateIndexPath(), launcher.cdn.v2.version, QString()),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE),
             qPrintable(launcher.failure));
    QCOMPARE(tree(launcher.install()), releaseTree(launcher.cdn.v2));
    // Both routes take what was pre-downloaded, though the update index no longer offers a
    // pre-download: no byte of version 2 is fetched again.
    QCOMPARE(launcher.servedFiles(launcher.cdn.v2.version, logFrom), QStringList());
    QCOMPARE(launcher.releaseBytesServed(launcher.cdn.v2), v2BytesBefore);
    QVERIFY(!QFileInfo::exists(launcher.preDownloadFolder()));
    QCOMPARE(launcher.committedVersion(), launcher.cdn.v2.version);
}

// A chunk pre-download cancelled in the middle leaves its chunk folder; the switch to its version
// installs exactly that version and leaves neither pre-download folder behind.
void TestGameInstallE2e::cancelledChunkPreDownloadThenSwitch()
{
    Launcher launcher;
    // Each chunk takes half a second, so the download is still running when the cancel comes.
    QVERIFY2(launcher.setUp(true, 128 * 1024), qPrintable(launcher.failure));
    QVERIFY2(launcher.install1(), qPrintable(launcher.failure));

    const QString chunkFolder = launcher.install() + "/" + LdChunkDownloadManager::kPreDownChunkDirName;
    bool ended = false;
    bool aborted = false;
    QObject context;
    using Engine = LdChunkDownloadManager;
    QObject::connect(launcher.engine.get(), &Engine::SignalPreDownloadCheckFinished, &context,
                     [&](qlonglong, bool needDownload, bool) {
                         QVERIFY(needDownload);
                         launcher.engine->AbortChunkDownload();
                     });
    QObject::connect(launcher.engine.get(), &Engine::SignalChunkDownFinish, &context,
                     [&](bool wasAborted, qlonglong) {
                         ended = true;
                         aborted = wasAborted;
                     });
    QCOMPARE(launcher.store->checkGameFileModes(false, LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD),
             0);
    QVERIFY(QTest::qWaitFor([&] { return ended; }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return !launcher.engine->IsJobRunning(); }, 20000));
    QVERIFY(aborted);
    // The chunks taken from the installed version (and any that came in) are left there.
    QVERIFY(!QDir(chunkFolder).isEmpty());

    QVERIFY2(launcher.loadIndex(LdTestPublisherCdn::updateIndexPath(), launcher.cdn.v2.version, QString()),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE),
             qPrintable(launcher.failure));
    QCOMPARE(tree(launcher.install()), releaseTree(launcher.cdn.v2));
    QVERIFY(!QFileInfo::exists(chunkFolder));
    QVERIFY(!QFileInfo::exists(launcher.preDownloadFolder()));
    QCOMPARE(launcher.committedVersion(), launcher.cdn.v2.version);
}

void TestGameInstallE2e::recheckFindsSameSizeCorruption_data()
{
    routes();
}

// A check whose results are kept (the chunk engine's check cache, the whole-file hash cache) finds
// a file damaged after it, even when the damage keeps the file's size.
void TestGameInstallE2e::recheckFindsSameSizeCorruption()
{
    QFETCH(QString, route);
    Launcher launcher;
    QVERIFY2(launcher.setUp(route == "chunk"), qPrintable(launcher.failure));
    QVERIFY2(launcher.install1(), qPrintable(launcher.failure));
    // A check of the intact install: its results are kept for the next one.
    QVERIFY2(launcher.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_START),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_START),
             qPrintable(launcher.failure));
    QCOMPARE(tree(launcher.install()), releaseTree(launcher.cdn.v1));

    // One byte of each of two files, in the first block, which the whole-file start check samples
    // too.
    const int logFrom = launcher.nginx.accessLog().size();
    for (const QString& dest : {QStringLiteral("/Data/level2.pak"), QStringLiteral("/Data/level1.pak")}) {
        const QString path = launcher.install() + dest;
        QVERIFY(ldWaitForFileClockPast(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 at = 5;
        QVERIFY(file.seek(at));
        const char original = file.read(1).at(0);
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(QByteArray(1, char(original ^ 0x01))), qint64(1));
        file.close();
    }
    QVERIFY(tree(launcher.install()) != releaseTree(launcher.cdn.v1));

    QVERIFY2(launcher.download(LdGameFileDataManager::LD_GAME_CHECK_FROM_START),
             qPrintable(launcher.failure));
    QVERIFY2(launcher.moveAndCommit(LdGameFileDataManager::LD_GAME_CHECK_FROM_START),
             qPrintable(launcher.failure));
    QCOMPARE(tree(launcher.install()), releaseTree(launcher.cdn.v1));
    QCOMPARE(launcher.servedFiles(launcher.cdn.v1.version, logFrom),
             (QStringList{"/Data/level1.pak", "/Data/level2.pak"}));
}

QTEST_GUILESS_MAIN(TestGameInstallE2e)
#include "tst_gameinstalle2e.moc"
