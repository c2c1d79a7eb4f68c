/*
 * Checks how the game file manager keeps the install folder, the installed version, the local
 * sizes and the disk warning. The tests other than the tracking one build a Fixture, whose
 * temporary folder holds a preference store and check caches, and give it to a manager through
 * services(). Results are then read back from the manager, the preference store and the chunk
 * engine. The event sink, the signed executable and the process-wide UI manager are shared between
 * tests, so init() drains the first and resets the route of the last before a test starts.
 */
#include "../chunk/ChunkTestLog.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestPe.h"
#include "LdTestRelease.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "UiState/LdUIManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using GameTestUtil::takeReports;

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path comes from the process-wide application info and not from a Fixture, so the tests share
// this file and may find what an earlier one wrote.
QString starterGameFile()
{
    return LdAppInfo::instance()->getCachePathWithGameIdAppId() + "/" +
           LdGameFileManager::kStarterGameFileName;
}

// A preference store, a chunk engine and check caches of the test's own, in a temporary folder.
struct Fixture
{
    // Declared first and so destroyed last: the folder is removed only after the stores and the
    // engine that work in it are gone.
    QTemporaryDir dir;
    std::unique_ptr<LdFilePreference> preference;
    LdChunkDownloadManager chunk;
    std::unique_ptr<LdGameFileCheckCachedManager> checkCache;

    Fixture()
    {
        QDir().mkpath(dir.path() + "/cache");
        preference = std::make_unique<LdFilePreference>(dir.path() + "/cache");
        checkCache = std::make_unique<LdGameFileCheckCachedManager>(dir.path() + "/ld_check_list");
        QDir().mkpath(dir.path() + "/ld_check_list");
    }

    // The struct carries plain pointers into this Fixture, so a manager made from it must go
    // first; the tests get this by declaring the Fixture before the manager. Without arguments the
    // Fixture's own engine is used and the store stays null, which is enough for tests that commit
    // no version.
    LdGameFileManager::Services services(LdChunkDownloadManager* engine = nullptr,
                                         LdGameFileDataManager* store = nullptr)
    {
        LdGameFileManager::Services s;
        s.preference = preference.get();
        s.chunk = engine ? engine : &chunk;
        s.store = store;
        s.checkCache = checkCache.get();
        return s;
    }

    QString path(const QString& name) const { return dir.path() + "/" + name; }

    // A folder holding a game executable with the given bytes.
    QString gameFolder(const QString& name, const QByteArray& exe)
    {
        const QString folder = path(name);
        QDir().mkpath(folder);
        if (!exe.isEmpty())
            LdTestPe::writeFile(folder + "/" + LdGameFileManager::kGameExeName, exe);
        return folder;
    }

    QStringList cacheFiles() const
    {
        return QDir(dir.path() + "/ld_check_list").entryList(QDir::Files, QDir::Name);
    }

    void writeCacheFiles()
    {
        // Two files for each worker number, one under each cache name. otherFolderDropsCaches()
        // counts 8 of them, which is 2 names times 4 workers, so a changed kWorkerCount changes
        // that number too.
        for (int i = 0; i < LdGameFileCheckCachedManager::kWorkerCount; ++i) {
            LdTestPe::writeFile(checkCache->cacheFilePath(LdGameFileCheckCachedManager::kHashCacheName, i),
                                "{}");
            LdTestPe::writeFile(checkCache->cacheFilePath(LdGameFileCheckCachedManager::kRepairCacheName, i),
                                "{}");
        }
    }
};
} // namespace

class TestGameFileManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void trackingEventsCarryInstalledVersion();
    void installFolderKeptInBothStores();
    void readBackAtStart();
    void installGoneWithItsFolder();
    void installFolderThatCannotBeMade();
    void chooseFolder_data();
    void chooseFolder();
    void exeNameMustMatch();
    void otherFolderDropsCaches();
    void localSizeSignals_data();
    void localSizeSignals();
    void commitOnChunkRoute();
    void commitOnWholeFileRoute();
    void commitWithoutRemoteVersion();
    void diskWarning_data();
    void diskWarning();
    void diskTestOncePerIntervalOverThreads();
    void addLocalSize();

private:
    std::unique_ptr<LdTestEventSink> m_pSink;
    QByteArray m_signedPe;
    QString m_strThumbprint;
};

// Signing is done once, for the whole run. A failed check in this slot makes Qt Test skip the test
// functions, so they can rely on the executable and its thumbprint being there.
void TestGameFileManager::initTestCase()
{
    m_pSink = std::make_unique<LdTestEventSink>();
    m_signedPe = LdTestPe::selfSignedPe("Ld Test Game Signer", &m_strThumbprint);
    QVERIFY(!m_signedPe.isEmpty());
    QCOMPARE(m_strThumbprint.size(), 40);
}

// Qt Test calls this before each test function and each data row. Reports left by one test would
// otherwise be found by the next, and commitOnChunkRoute() leaves the process-wide route set to
// chunks, which would send the whole-file commit down the other path.
void TestGameFileManager::init()
{
    takeReports(*m_pSink);
    LdUIManager::getInstance()->setChunkRoute(false);
}

void TestGameFileManager::trackingEventsCarryInstalledVersion()
{
    // The process-wide manager reads the installed version when it is made, then answers for it.
    QCOMPARE(LdFilePreference::instance()->update("currentVersion", "3.1.4.1"), 0);
    // The update above must come before the first call to instance() in the process. Qt Test runs
    // the slots in the order they are declared, and this one is the first; a test put ahead of it
    // that touches instance() would leave an older version in the manager.
    LdGameFileManager* manager = LdGameFileManager::instance();
    QCOMPARE(manager->getLocalVersion(), QString("3.1.4.1"));
    QString body;
    QJsonObject object;
    QCOMPARE(LdTrackReportThread::instance()->getTrackPostBody(body, object), 0);
    QCOMPARE(object.value("game_version").toString(), QString("3.1.4.1"));
}

void TestGameFileManager::installFolderKeptInBothStores()
{
    Fixture f;
    LdGameFileManager manager(f.services());
    QVERIFY(manager.getInstallDirectory().isEmpty());

    // A receiver that asks for the folder at once must not find the manager locked.
    QStringList announced;
    QStringList seen;
    // Sender and receiver live in one thread, so the lambda runs inside setInstallDirectory(). Its
    // call back into getInstallDirectory() would hang on a plain mutex still held during the emit,
    // and would return the old path if the signal came before the assignment.
    connect(&manager, &LdGameFileManager::SignalInstallDirectoryChanged, this, [&](const QString& path) {
        announced << path;
        seen << manager.getInstallDirectory();
    });
    const QString folder = f.path("games/Glimmer");
    // The folder does not exist yet; setting it also creates it, parents included, as the isDir()
    // check shows. The empty path that follows is ignored: no second announcement, no report, and
    // the first folder stays.
    manager.setInstallDirectory(folder);
    manager.setInstallDirectory(QString());

    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(manager.getInstallDirectory(), folder);
    QCOMPARE(announced, QStringList{folder});
    QCOMPARE(seen, QStringList{folder});
    QString stored;
    QCOMPARE(f.preference->read("installDirPath", stored), 0);
    QCOMPARE(stored, folder);
    // Both files are written behind the call.
    QCOMPARE(f.preference->flush(), 0);
    // Waits for the starter file to be written; reading it without this could find it missing or
    // still holding an earlier folder.
    QCOMPARE(manager.flushFiles(), 0);
    QCOMPARE(readAll(starterGameFile()),
             QJsonDocument(QJsonObject{{"path", folder}}).toJson(QJsonDocument::Compact));
    QCOMPARE(f.chunk.GameDir(), folder);

    // Another folder replaces both.
    const QString other = f.path("games/Other");
    manager.setInstallDirectory(other);
    QCOMPARE(f.preference->read("installDirPath", stored), 0);
    QCOMPARE(stored, other);
    QCOMPARE(manager.flushFiles(), 0);
    QCOMPARE(readAll(starterGameFile()),
             QJsonDocument(QJsonObject{{"path", other}}).toJson(QJsonDocument::Compact));
    QCOMPARE(f.chunk.GameDir(), other);
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameFileManager::readBackAtStart()
{
    Fixture f;
    const QString folder = f.path("games/Glimmer");
    QVERIFY(QDir().mkpath(folder));
    // Both entries are stored before the manager is made, since it reads them at its start. The
    // folder was created above as well: with the folder missing, the version would count as not
    // installed.
    QCOMPARE(f.preference->update("installDirPath", folder), 0);
    QCOMPARE(f.preference->update("currentVersion", "1.0.0.7"), 0);

    LdChunkDownloadManager engine;
    LdGameFileManager manager(f.services(&engine));
    QCOMPARE(manager.getInstallDirectory(), folder);
    QCOMPARE(manager.getLocalVersion(), QString("1.0.0.7"));
    QCOMPARE(engine.GameDir(), folder);

    // Nothing stored: nothing known, nothing announced.
    Fixture empty;
    LdGameFileManager fresh(empty.services());
    QVERIFY(fresh.getInstallDirectory().isEmpty());
    QVERIFY(fresh.getLocalVersion().isEmpty());
    QVERIFY(empty.chunk.GameDir().isEmpty());
}

// A game folder deleted by hand: the version recorded with it counts as not installed, and the
// record stays, for a folder that comes back (a drive plugged in again) at the next start.
void TestGameFileManager::installGoneWithItsFolder()
{
    Fixture f;
    const QString folder = f.path("games/Gone");
    QCOMPARE(f.preference->update("installDirPath", folder), 0);
    QCOMPARE(f.preference->update("currentVersion", "1.0.0.7"), 0);
    // The static call applies the rule to a preference store alone, without a manager. It and
    // getLocalVersion() must agree, both while the folder is missing and after it is back.
    QCOMPARE(LdGameFileManager::recordedLocalVersion(f.preference.get()), QString());
    LdChunkDownloadManager engine;
    LdGameFileManager manager(f.services(&engine));
    QCOMPARE(manager.getLocalVersion(), QString());
    QCOMPARE(manager.getInstallDirectory(), folder);
    QString kept;
    QCOMPARE(f.preference->read("currentVersion", kept), 0);
    QCOMPARE(kept, QString("1.0.0.7"));

    QVERIFY(QDir().mkpath(folder));
    // Repeats the reading done at a start on the same manager, so the version that was held back
    // now comes through.
    manager.initializeData();
    QCOMPARE(manager.getLocalVersion(), QString("1.0.0.7"));
    QCOMPARE(LdGameFileManager::recordedLocalVersion(f.preference.get()), QString("1.0.0.7"));
    // A version without a folder recorded stays what it says.
    Fixture noFolder;
    QCOMPARE(noFolder.preference->update("currentVersion", "2.0"), 0);
    QCOMPARE(LdGameFileManager::recordedLocalVersion(noFolder.preference.get()), QString("2.0"));
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameFileManager::installFolderThatCannotBeMade()
{
    Fixture f;
    LdGameFileManager manager(f.services());
    const QString first = f.path("games/first");
    manager.setInstallDirectory(first);
    takeReports(*m_pSink);

    // A plain file takes the place of the parent folder, so "plain/sub" cannot be created,
    // whatever rights the test runs with. The manager, the preference store and the signal must
    // then behave as if the call had not been made; only a report tells of it.
    QVERIFY(LdTestPe::writeFile(f.path("plain"), "x"));
    const QString blocked = f.path("plain/sub");
    QSignalSpy announced(&manager, &LdGameFileManager::SignalInstallDirectoryChanged);
    manager.setInstallDirectory(blocked);
    QCOMPARE(manager.getInstallDirectory(), first);
    QCOMPARE(announced.count(), 0);
    QString stored;
    QCOMPARE(f.preference->read("installDirPath", stored), 0);
    QCOMPARE(stored, first);
    QVERIFY(takeReports(*m_pSink).self.contains(
        QString("error install dir, %1 not exist and create failed").arg(blocked)));
}

// The words in "exe" choose what chooseFolder() puts in the folder, and "upper" and "lower" are
// replaced there by the test signer's thumbprint; both spellings must be accepted, so letter case
// in the list does not matter. A "%1" in the expected error takes the chosen folder. A refused
// folder gives needDownload false, and an accepted one gives true only when no version is
// installed.
void TestGameFileManager::chooseFolder_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QStringList>("fingerprints");
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("needDownload");

    QTest::newRow("drive root") << "root" << QStringList() << QString() << false
                                << "can not redirect to driver root" << false;
    QTest::newRow("no executable") << "none" << QStringList() << QString() << false
                                   << "exeFilePath not exists: %1/Glimmer Reach.exe" << false;
    QTest::newRow("unsigned executable")
        << "unsigned" << QStringList() << QString() << false << "CheckExeIsValid failed" << false;
    QTest::newRow("signer not listed") << "signed" << QStringList{"00112233445566778899aabbccddeeff00112233"}
                                       << QString() << false << "CheckExeIsValid failed" << false;
    QTest::newRow("listed in upper case, nothing installed")
        << "signed" << QStringList{"upper"} << QString() << true << QString() << true;
    QTest::newRow("listed, a version installed")
        << "signed" << QStringList{"lower"} << "1.0.0.1" << true << QString() << false;
}

void TestGameFileManager::chooseFolder()
{
    QFETCH(QString, exe);
    QFETCH(QStringList, fingerprints);
    QFETCH(QString, installedVersion);
    QFETCH(bool, accepted);
    QFETCH(QString, error);
    QFETCH(bool, needDownload);

    Fixture f;
    // Stored before the manager is made, which reads it at its start. No folder is recorded with
    // it, so the version counts as installed without a folder check.
    if (!installedVersion.isEmpty())
        QCOMPARE(f.preference->update("currentVersion", installedVersion), 0);
    LdGameFileManager manager(f.services());
    const QString before = f.path("games/before");
    manager.setInstallDirectory(before);
    for (QString& entry : fingerprints) {
        if (entry == "upper")
            entry = m_strThumbprint.toUpper();
        else if (entry == "lower")
            entry = m_strThumbprint;
    }
    manager.setFingerprints(fingerprints);

    QString folder;
    if (exe == "root")
        folder = "/";
    else if (exe == "none")
        folder = f.gameFolder("chosen", QByteArray());
    else if (exe == "unsigned")
        folder = f.gameFolder("chosen", LdTestPe::minimalPe());
    else
        folder = f.gameFolder("chosen", m_signedPe);

    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the test: with false expected, it goes in as true.
    bool isNeedDownload = !needDownload;
    QString text;
    QCOMPARE(manager.SetInstallDirectoryWithCheck(folder, isNeedDownload, text), accepted);
    QCOMPARE(text, error.contains("%1") ? error.arg(folder) : error);
    QCOMPARE(isNeedDownload, needDownload);
    QCOMPARE(manager.getInstallDirectory(), accepted ? folder : before);
    QString stored;
    QCOMPARE(f.preference->read("installDirPath", stored), 0);
    QCOMPARE(stored, accepted ? folder : before);
}

// The files hold the same signed bytes and their signer is listed, so a refusal in the first
// checks can only come from the path: another letter case, an added suffix, a missing folder.
void TestGameFileManager::exeNameMustMatch()
{
    Fixture f;
    LdGameFileManager manager(f.services());
    manager.setFingerprints({m_strThumbprint});
    const QString folder = f.gameFolder("named", QByteArray());
    QVERIFY(LdTestPe::writeFile(folder + "/glimmer reach.exe", m_signedPe));
    QVERIFY(LdTestPe::writeFile(folder + "/Glimmer Reach.exe.bak", m_signedPe));
    QVERIFY(LdTestPe::writeFile(folder + "/Glimmer Reach.exe", m_signedPe));
    QVERIFY(!manager.CheckExeIsValid(folder + "/glimmer reach.exe"));
    QVERIFY(!manager.CheckExeIsValid(folder + "/Glimmer Reach.exe.bak"));
    QVERIFY(!manager.CheckExeIsValid(folder + "/missing/Glimmer Reach.exe"));
    QVERIFY(manager.CheckExeIsValid(folder + "/Glimmer Reach.exe"));
    // A folder of that name is no executable.
    QDir().mkpath(f.path("dirs/Glimmer Reach.exe"));
    QVERIFY(!manager.CheckExeIsValid(f.path("dirs/Glimmer Reach.exe")));
    // Without the index's entry only the built-in thumbprints count.
    manager.setFingerprints({});
    // The test signer is not among the built-in thumbprints, so the executable accepted a moment
    // ago is now refused. This also shows that setFingerprints() replaces the list rather than
    // adding to it.
    QVERIFY(!manager.CheckExeIsValid(folder + "/Glimmer Reach.exe"));
    QCOMPARE(LdGameFileManager::builtInThumbprints().size(), 2);
}

void TestGameFileManager::otherFolderDropsCaches()
{
    Fixture f;
    LdGameFileManager manager(f.services());
    manager.setFingerprints({m_strThumbprint});
    const QString first = f.gameFolder("first", m_signedPe);
    const QString second = f.gameFolder("second", m_signedPe);
    manager.setInstallDirectory(first);
    f.writeCacheFiles();
    QCOMPARE(f.cacheFiles().size(), 8);

    bool needDownload = false;
    QString error;
    {
        // The same folder, however it is written, keeps the caches.
        ChunkTestLog::Cursor cursor;
        // A trailing slash and "second/../first" both name the current folder, so paths have to be
        // compared in cleaned form, not letter by letter. The manager keeps the plain spelling.
        QVERIFY(manager.SetInstallDirectoryWithCheck(first + "/", needDownload, error));
        QVERIFY(manager.SetInstallDirectoryWithCheck(f.path("second/../first"), needDownload, error));
        QCOMPARE(f.cacheFiles().size(), 8);
        QCOMPARE(ChunkTestLog::Cursor::count(cursor.linesSinceStart(), "ResetCheckCache:"), 0);
        QCOMPARE(manager.getInstallDirectory(), first);
    }
    {
        ChunkTestLog::Cursor cursor;
        QVERIFY(manager.SetInstallDirectoryWithCheck(second, needDownload, error));
        QVERIFY(f.cacheFiles().isEmpty());
        const QList<QByteArray> lines = cursor.linesSinceStart();
        QCOMPARE(ChunkTestLog::Cursor::count(lines, "ResetCheckCache:"), 1);
        QCOMPARE(ChunkTestLog::Cursor::count(lines, "clear cache because of actual install dir changed"), 1);
        QCOMPARE(manager.getInstallDirectory(), second);
        QCOMPARE(f.chunk.GameDir(), second);
    }
}

// In "expected" the number after the colon is the need flag: 1 when local is below total, else 0,
// so 150 of 100 gives "result:0". A pre-download answers through a signal of its own, and
// "finished" comes last in both cases. A negative size is refused and gives no signal.
void TestGameFileManager::localSizeSignals_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("local");
    QTest::addColumn<bool>("preDownload");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("complete") << qint64(100) << qint64(100) << false << QStringList{"result:0", "finished"};
    QTest::newRow("more than listed")
        << qint64(100) << qint64(150) << false << QStringList{"result:0", "finished"};
    QTest::newRow("missing bytes") << qint64(200) << qint64(100) << false
                                   << QStringList{"result:1", "finished"};
    QTest::newRow("pre-download missing bytes")
        << qint64(200) << qint64(100) << true << QStringList{"pre:1", "finished"};
    QTest::newRow("pre-download complete")
        << qint64(0) << qint64(0) << true << QStringList{"pre:0", "finished"};
    QTest::newRow("negative total") << qint64(-1) << qint64(0) << false << QStringList();
    QTest::newRow("negative local") << qint64(10) << qint64(-5) << false << QStringList();
}

void TestGameFileManager::localSizeSignals()
{
    QFETCH(qint64, total);
    QFETCH(qint64, local);
    QFETCH(bool, preDownload);
    QFETCH(QStringList, expected);

    Fixture f;
    LdGameFileManager manager(f.services());
    // Set before the signals are connected, so this call leaves nothing in the list. After a
    // refused call the manager must still hold 7 and 3, with 4 left.
    manager.setLocalSize(7, 3, false);
    QStringList seen;
    connect(&manager, &LdGameFileManager::checkGameFilesResult, this,
            [&](bool need) { seen << QString("result:%1").arg(int(need)); });
    connect(&manager, &LdGameFileManager::SignalCheckPreDownloadGameFileResult, this,
            [&](bool need) { seen << QString("pre:%1").arg(int(need)); });
    connect(&manager, &LdGameFileManager::checkGameFinished, this, [&] { seen << "finished"; });

    manager.setLocalSize(total, local, preDownload);
    QCOMPARE(seen, expected);
    const bool taken = !expected.isEmpty();
    QCOMPARE(manager.getTotalSize(), taken ? total : qint64(7));
    QCOMPARE(manager.getLocalSize(), taken ? local : qint64(3));
    // The difference is not cut off at zero: 150 of 100 gives -50 left.
    QCOMPARE(manager.getLeftSize(), taken ? total - local : qint64(4));
    QCOMPARE(takeReports(*m_pSink).self.contains("set local size unvalid"), !taken);
}

void TestGameFileManager::commitOnChunkRoute()
{
    Fixture f;
    QTemporaryDir releaseDir;
    LdTestRelease release;
    release.version = "2.0.0.1";
    release.root = releaseDir.path();
    release.files = {{"/a.pak", 1000, 1, {}}};
    QVERIFY(release.write());
    QJsonObject index =
        QJsonDocument::fromJson(LdTestRelease::indexJson(release, {"http://127.0.0.1:1/"})).object();
    // Chunk download switched off: the chunk engine keeps the configuration and fetches nothing.
    index.insert("chunkDownloadSwitch", 0);
    const QString indexText = QString::fromUtf8(QJsonDocument(index).toJson(QJsonDocument::Compact));

    QString root = f.path("chunkroot");
    f.chunk.Init(root, false, 15);
    QCOMPARE(f.chunk.SetGameJsonData(indexText), 0);
    // The lists of the version being committed, as a finished list request leaves them: the engine
    // labels its state files only with the version of the lists it holds.
    auto* model = new LdGameChunkResourceModel();
    model->version = release.version;
    model->resourceJson = release.resourceJson;
    model->chunkJson = release.chunkJson;
    model->chunkJsonMd5 = release.chunkJsonMd5;
    QString modelError;
    QCOMPARE(InitGameChunkResourceModel(model, modelError), 0);
    f.chunk.InstallRequestJobResult(model, nullptr, nullptr);
    LdGameFileDataManager store(&f.chunk);
    QCOMPARE(store.setConfigJsonData(indexText), 0);

    LdGameFileManager manager(f.services(nullptr, &store));
    manager.setLocalSize(1000, 1000, false);
    LdUIManager::getInstance()->setChunkRoute(true);
    QSignalSpy done(&manager, &LdGameFileManager::SignalUpdateGameInfoSucceed);
    // The whole commit runs within this call, so the signal, the three places that hold the
    // version and the chunk state file are checked right after it, without a wait.
    manager.updateGameConfigInfo();

    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toString(), QString("2.0.0.1"));
    QCOMPARE(manager.getLocalVersion(), QString("2.0.0.1"));
    QString stored;
    QCOMPARE(f.preference->read("currentVersion", stored), 0);
    QCOMPARE(stored, QString("2.0.0.1"));
    QCOMPARE(f.chunk.LocalVersion(), QString("2.0.0.1"));
    // The chunk state of the committed version is written.
    QVERIFY(QFileInfo::exists(root + "/chunk/" + LdChunkDownloadManager::kChunkResFileName));
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

// init() has set the route to whole files, so the same commit call takes the other path: the
// version comes from the store's index and no chunk state file is written.
void TestGameFileManager::commitOnWholeFileRoute()
{
    Fixture f;
    QString root = f.path("chunkroot");
    f.chunk.Init(root, false, 15);
    LdGameFileDataManager store(&f.chunk);
    QJsonObject section{{"resourcesBasePath", "2.0/files"},
                        {"version", "2.0.0.2"},
                        {"changelogVisible", 1},
                        {"changelog", QJsonObject{{"en", "x"}}},
                        {"resources", "2.0/resource.json"}};
    QCOMPARE(store.setConfigJsonData(GameTestUtil::json(QJsonObject{{"default", section}})), 0);
    takeReports(*m_pSink);

    LdGameFileManager manager(f.services(nullptr, &store));
    // A download that ended short is reported, and committed all the same.
    manager.setLocalSize(200, 100, false);
    QSignalSpy done(&manager, &LdGameFileManager::SignalUpdateGameInfoSucceed);
    manager.updateGameConfigInfo();
    QCOMPARE(done.count(), 1);
    QCOMPARE(manager.getLocalVersion(), QString("2.0.0.2"));
    // The engine takes up the new version through background loaders, hence the wait of up to 10 s
    // before its LocalVersion() is read. The manager's own version is there at once.
    QVERIFY(f.chunk.WaitForLocalModelLoaders(10000));
    QCOMPARE(f.chunk.LocalVersion(), QString("2.0.0.2"));
    QVERIFY(!QFileInfo::exists(root + "/chunk/" + LdChunkDownloadManager::kChunkResFileName));
    QVERIFY(takeReports(*m_pSink).self.contains("download finished error, total(200),download(100)"));
}

// The store has been given no index, so there is no remote version to commit. The installed
// version must stay in memory and in the preference store, no success signal comes, and a report
// is filed.
void TestGameFileManager::commitWithoutRemoteVersion()
{
    Fixture f;
    QCOMPARE(f.preference->update("currentVersion", "1.0.0.1"), 0);
    LdGameFileDataManager store(&f.chunk);
    LdGameFileManager manager(f.services(nullptr, &store));
    QSignalSpy done(&manager, &LdGameFileManager::SignalUpdateGameInfoSucceed);
    manager.updateGameConfigInfo();
    QCOMPARE(done.count(), 0);
    QCOMPARE(manager.getLocalVersion(), QString("1.0.0.1"));
    QString stored;
    QCOMPARE(f.preference->read("currentVersion", stored), 0);
    QCOMPARE(stored, QString("1.0.0.1"));
    QVERIFY(takeReports(*m_pSink).self.contains("download finished error, remote GameVersion is error"));
}

void TestGameFileManager::diskWarning_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("local");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<qint64>("need");

    // A warning comes when free space is at most the bytes left plus the reserve. With 5000 total
    // and 1000 local, 4000 are left: free space of 4000 plus the reserve warns, one byte more does
    // not. A probe result of -1 means unknown and stays silent. The last row warns with nothing
    // left to load, because 10 bytes do not exceed the reserve.
    const qint64 reserve = LdGameFileManager::kDiskReserveBytes;
    QTest::newRow("need plus reserve is not enough")
        << qint64(5000) << qint64(1000) << 4000 + reserve << true << qint64(4000);
    QTest::newRow("one byte more is enough")
        << qint64(5000) << qint64(1000) << 4001 + reserve << false << qint64(4000);
    QTest::newRow("free space unknown") << qint64(5000) << qint64(0) << qint64(-1) << false << qint64(5000);
    QTest::newRow("nothing left, tiny disk")
        << qint64(5000) << qint64(5000) << qint64(10) << true << qint64(0);
}

void TestGameFileManager::diskWarning()
{
    QFETCH(qint64, total);
    QFETCH(qint64, local);
    QFETCH(qint64, free);
    QFETCH(bool, warned);
    QFETCH(qint64, need);

    Fixture f;
    LdGameFileManager manager(f.services());
    const QString folder = f.path("games/x");
    manager.setInstallDirectory(folder);
    manager.setLocalSize(total, local, false);
    QString asked;
    manager.setFreeSpaceProbe([&](const QString& path) {
        asked = path;
        return free;
    });
    QSignalSpy warning(LdUIManager::getInstance(), &LdUIManager::SignalSpaceNoEnough);
    manager.DiskSpaceCheck(true);
    QCOMPARE(asked, folder);
    QCOMPARE(warning.count(), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(warning.at(0).at(0).toLongLong(), need);
        // The signal carries the usable space, free minus reserve, which is negative in the "tiny
        // disk" row. Its third value is the argument given to DiskSpaceCheck().
        QCOMPARE(warning.at(0).at(1).toLongLong(), free - LdGameFileManager::kDiskReserveBytes);
        QCOMPARE(warning.at(0).at(2).toBool(), true);
    }
}

void TestGameFileManager::diskTestOncePerIntervalOverThreads()
{
    Fixture f;
    LdGameFileManager manager(f.services());
    manager.setInstallDirectory(f.path("games/x"));
    // This is 7296 ms before a 32-bit tick count wraps at 4294967296. Adding 10000 ms below lands
    // on 2704 after the wrap, so elapsed time has to be taken as an unsigned 32-bit difference.
    std::atomic<quint32> now{4294960000u};
    std::atomic_int probes{0};
    manager.setTickSource([&] { return now.load(); });
    manager.setFreeSpaceProbe([&](const QString&) {
        ++probes;
        return qint64(1) << 40;
    });

    // Both threads spin on this flag and are let go together, to make their checks overlap.
    // Testing the interval and noting the new time must then act as one step, or both threads
    // would reach the probe.
    std::atomic_bool go{false};
    auto call = [&] {
        while (!go.load())
            std::this_thread::yield();
        manager.DiskSpaceCheck(false);
    };
    std::thread a(call);
    std::thread b(call);
    go = true;
    a.join();
    b.join();
    QCOMPARE(probes.load(), 1);

    // Exactly 10 s later is still too soon, across the wrap of the tick count too.
    now = now.load() + LdGameFileManager::kDiskCheckIntervalMs;
    manager.DiskSpaceCheck(false);
    QCOMPARE(probes.load(), 1);
    // Now at tick 2705, 10001 ms have passed: the check wants more than the interval, not the
    // interval itself.
    now = now.load() + 1;
    manager.DiskSpaceCheck(false);
    QCOMPARE(probes.load(), 2);

    // The real tick count and the real volume of the install folder, which does not exist yet.
    LdGameFileManager plain(f.services());
    plain.setInstallDirectory(f.path("games/y"));
    QVERIFY(QDir(f.path("games/y")).removeRecursively());
    // 2 to the power 62 bytes left is more than a real disk has free, so the warning must come.
    plain.setLocalSize(qint64(1) << 62, 0, false);
    QSignalSpy warning(LdUIManager::getInstance(), &LdUIManager::SignalSpaceNoEnough);
    plain.DiskSpaceCheck(false);
    QCOMPARE(warning.count(), 1);
    // The value is free minus reserve, so anything above minus the reserve means that the query
    // found more than 0 bytes free, not the -1 for unknown.
    QVERIFY(warning.at(0).at(1).toLongLong() > -LdGameFileManager::kDiskReserveBytes);
}

// 10 plus 5 gives 15. Zero and negative amounts are ignored; taken at face value, the -7 would
// bring it down to 8.
void TestGameFileManager::addLocalSize()
{
    Fixture f;
    LdGameFileManager manager(f.services());
    manager.setLocalSize(100, 10, false);
    manager.addLocalSize(5);
    manager.addLocalSize(0);
    manager.addLocalSize(-7);
    QCOMPARE(manager.getLocalSize(), qint64(15));
}

// Runs the slots under a QCoreApplication, without a GUI. The generated moc code is included after
// it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGameFileManager)
#include "tst_gamefilemanager.moc"
