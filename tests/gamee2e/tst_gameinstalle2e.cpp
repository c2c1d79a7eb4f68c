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
#include "GameE2eDriver.h"
#include "LdTestFakeGame.h"
#include "LdTestFileClock.h"
#include "LdTestLauncherConfig.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "LdTestRunState.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "UiState/LdUIManager.h"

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

// The test's temporary folder, made before the installer that lives in it.
struct TemporaryRoot
{
    QTemporaryDir dir;
};

// One launcher's worth of game file management on the test's own objects, pointed at one CDN.
struct Launcher : TemporaryRoot, GameE2e::Installer
{
    LdTestNginx nginx;
    LdTestPublisherCdn cdn;
    // The game start with the request chain it asks before a start, made by startGame.
    std::unique_ptr<LdSystem> startSystem;
    std::unique_ptr<LdAppInfo> startInfo;
    std::unique_ptr<LdGameRequestManager> requests;
    std::unique_ptr<LdGameStartManager> start;

    Launcher() : Installer(dir.path()), nginx(dir.path() + "/cdn"), cdn(dir.path() + "/cdn") {}

    ~Launcher() override
    {
        start.reset();
        // Nothing the test started may outlive it.
        LdTestFakeGame::endAll(LdTestFakeGame::recordsOf(install()));
    }

    // rateLimit: bytes per second of every nginx response, 0 for none.
    bool setUp(bool chunk, qint64 rateLimit = 0)
    {
        if (!dir.isValid() || !QDir().mkpath(dir.path() + "/cdn"))
            return fail("no temporary folders");
        nginx.setRateLimit(rateLimit);
        if (!nginx.start())
            return fail("nginx: " + nginx.errorText());
        LdTestPublisherCdn::Switches switches;
        switches.chunkDownload = chunk;
        QString error;
        if (!cdn.write(nginx.url("/"), switches, &error))
            return fail("publisher CDN: " + error);
        QFile::remove(versionFile());
        QFile::remove(preDownloadVersionFile());
        if (!Installer::setUp(chunk))
            return false;
        // The whole-file check keeps its hash caches process-wide: none of another row's install
        // may count here.
        LdGameFileCheckCachedManager::instance()->clearAllCheckItems();
        LdGameFileCheckCachedManager::instance()->removeLocalCachedCheckFileAndRepairCheckFile();
        return true;
    }

    // What the game requests hand on, from the index at indexPath on nginx.
    bool loadIndex(const QString& indexPath, const QString& version, const QString& preDownloadVersion)
    {
        return loadIndexFrom(nginx.url("/" + indexPath), version, preDownloadVersion);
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
        const QString index = nginx.url("/" + indexPath);
        QString error;
        if (!LdTestLauncherConfig().game(index).write(startSystem->getGameCachePath(), &error))
            return fail(error);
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
        // The start's read of the index ends in its answer even on a busy machine; giving up on
        // it is the game start's own tests' matter.
        LdGameRequestManager::TimeOuts timeOuts;
        timeOuts.shortMs = 30000;
        requests->setTimeOuts(timeOuts);
        LdGameStartManager::TimeLimits limits;
        limits.watchIntervalMs = 50;
        limits.answerGiveUpMs = 60000;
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
    void cancelBeforeQueuedStartRuns();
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
    LdTestRunState::publish(LdDownRunState::Idle);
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
    QVERIFY2(launcher.setUp(true), qPrintable(launcher.failure));
    QVERIFY2(launcher.install1(), qPrintable(launcher.failure));
    // A few KiB a second: however late the cancel comes on a busy machine, the download is still
    // running then.
    launcher.engine->UpdateSpeedLimit(4 * 1024);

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
    launcher.engine->UpdateSpeedLimit(0);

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

// A cancel that comes after the start was asked for but before the engine took it up withdraws
// the start: no job runs, and the cancel ends as a check aborted, as it would in a running check.
void TestGameInstallE2e::cancelBeforeQueuedStartRuns()
{
    Launcher launcher;
    QVERIFY2(launcher.setUp(true), qPrintable(launcher.failure));
    QVERIFY2(launcher.install1(), qPrintable(launcher.failure));

    using Engine = LdChunkDownloadManager;
    QObject context;
    int checkAborted = 0;
    bool jobRanAtAbort = false;
    QObject::connect(launcher.engine.get(), &Engine::SignalCheckAborted, &context, [&] {
        ++checkAborted;
        jobRanAtAbort = launcher.engine->IsJobRunning();
    });
    QSignalSpy checkFinished(launcher.engine.get(), &Engine::SignalPreDownloadCheckFinished);
    QSignalSpy downFinished(launcher.engine.get(), &Engine::SignalChunkDownFinish);
    const int logFrom = launcher.nginx.accessLog().size();
    QCOMPARE(launcher.store->checkGameFileModes(false, LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD),
             0);
    launcher.engine->AbortChunkDownload();
    QVERIFY(QTest::qWaitFor([&] { return checkAborted > 0; }, kWaitMs));
    QCOMPARE(checkAborted, 1);
    QVERIFY(!jobRanAtAbort);
    QVERIFY(!launcher.engine->IsJobRunning());
    QCOMPARE(checkFinished.count(), 0);
    QCOMPARE(downFinished.count(), 0);
    QCOMPARE(launcher.nginx.accessLog().size(), logFrom);

    // The next start is not withdrawn: it runs the pre-download to its end.
    QCOMPARE(launcher.store->checkGameFileModes(false, LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD),
             0);
    QVERIFY(downFinished.wait(kWaitMs));
    QCOMPARE(downFinished.at(0).at(0).toBool(), false);
    QVERIFY(QTest::qWaitFor([&] { return !launcher.engine->IsJobRunning(); }, kWaitMs));
    QCOMPARE(checkAborted, 1);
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
