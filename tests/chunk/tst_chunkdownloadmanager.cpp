/*
 * Drives LdChunkDownloadManager from outside and judges it by its signals, its log lines, the
 * folders on disk and the job it hands to a runner. Most tests build a Fixture, which puts a
 * manager, a temporary folder and a loopback CDN together, and either let the real job run or
 * replace its run through SetJobRunner. Gate is such a replacement: it holds the worker at a known
 * point while the test thread aborts, quits, resets or starts again. Starts are queued and results
 * come back through the event loop, so a test has to keep events running, by waitIdle, a spy's
 * wait or a QTRY macro, before it looks at results. Log checks take a Cursor before the action and
 * read only what was written since.
 */
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"

#include "ChunkTestLog.h"
#include "ModelJobTestData.h"

#include <QDir>
#include <QEventLoop>
#include <QMetaMethod>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace ModelJobTestData;
using ChunkTestLog::Cursor;

namespace {
// Bounds that only tell a hang from a slow run: on a loaded machine a run may take many seconds.
constexpr int kWaitMs = 60000;
// Exposes whether the relays are connected.
class ProbeManager : public LdChunkDownloadManager
{
public:
    // isSignalConnected is protected in QObject, which is why the tests need a subclass to ask.
    // The parameter type fits only signals without arguments, as the pause, continue and abort
    // relays are.
    bool relayConnected(void (LdChunkDownloadManager::*signal)()) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }
};

// Parses the index, sets the switch to 0 and writes it out again. insert replaces an existing
// value, so the other keys keep what they had.
QByteArray switchedOff(const QByteArray& indexText)
{
    QJsonObject root = QJsonDocument::fromJson(indexText).object();
    root.insert("chunkDownloadSwitch", 0);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Fills a model from the release's texts and builds it at once, with no network involved. The
// pointer is not freed here; the Fixture passes it straight to InstallRequestJobResult.
LdGameChunkResourceModel* builtModel(const Release& r)
{
    auto* m = new LdGameChunkResourceModel();
    m->version = r.version;
    m->resourceJson = r.lists.fileList;
    m->chunkJson = r.lists.chunkList;
    m->chunkJsonMd5 = r.chunkMd5();
    QString error;
    InitGameChunkResourceModel(m, error);
    return m;
}

// The files of release(version, seed) under a CDN folder of the server, at the addresses the
// download processes ask for (CDN url + "resourcesBasePath" + listed path).
void serveFiles(LdTestHttpServer& server, const QString& cdn, const QString& version, char seed)
{
    // The three parts of an address are joined as they are, without adding a slash. The listed
    // path "/Game/a.pak" brings its own and gives "files/Game/a.pak", while "readme.txt" has none
    // and gives "filesreadme.txt". The seeds have to match those of the release: for seed 1 the
    // pak is made with 1 and the readme with 2.
    server.addData("/" + cdn + "/" + version + "/files/Game/a.pak", content(3000, seed));
    server.addData("/" + cdn + "/" + version + "/filesreadme.txt", content(40, char(seed + 1)));
}

// A manager with both chunk configurations and models in place, its folders in a temporary folder
// and its CDN on a loopback server, so that a real job downloads the two small releases.
struct Fixture
{
    // Members are destroyed in reverse order, so the manager goes first, while the server and the
    // folder it works with still exist. Keep the manager declared last.
    QTemporaryDir dir;
    LdTestHttpServer server;
    std::unique_ptr<ProbeManager> manager{new ProbeManager()};

    Fixture()
    {
        // The server is started before its address is asked for and written into the index below.
        // Both releases are served, so a game run and a pre-download run can each fetch their own
        // files.
        server.start();
        serveFiles(server, "cdn", "1.0", 1);
        serveFiles(server, "cdn", "1.1", 2);
        QString root = dir.path() + "/cache";
        manager->Init(root, false, 15);
        manager->SetCachePath(dir.path() + "/install/launcherDownload");
        manager->SetPreDownloadPath(dir.path() + "/install/launcherPreDownload");
        manager->SetInstallPath(dir.path() + "/install");
        const Release r = release("1.0", 1);
        const Release pre = release("1.1", 2);
        // Switched off: the records are kept and no resource-model job starts.
        manager->SetGameJsonData(switchedOff(index(r, {server.url("/cdn/")}, &pre)));
        // With the switch off no job brings the models, so they are put in by hand. Without them a
        // start is refused, as startWithoutResource shows.
        manager->InstallRequestJobResult(builtModel(r), nullptr, builtModel(pre));
    }

    // These two names repeat the manager's own rule, which workFolders checks: the chunk folder is
    // the download folder's path with "Chunk" appended, so ".../launcherDownload" gives
    // ".../launcherDownloadChunk".
    QString gameChunkDir() const { return dir.path() + "/install/launcherDownloadChunk"; }
    QString preChunkDir() const { return dir.path() + "/install/launcherPreDownloadChunk"; }

    // Runs a start still queued, then waits until no job runs any more.
    bool waitIdle()
    {
        // A start only posts a call to the manager, and until that call has run IsJobRunning is
        // still false. Without this delivery the wait below could end at once, before the job had
        // even begun. qWaitFor then keeps handling events on this thread, and gives false if the
        // time runs out.
        QCoreApplication::sendPostedEvents(manager.get(), QEvent::MetaCall);
        return QTest::qWaitFor([this] { return !manager->IsJobRunning(); }, kWaitMs);
    }
};

// Runs in place of the job's Run: keeps the worker in an event loop until the test opens the gate
// or the job is aborted (or a hang bound passes), then runs the job unless told not to.
struct Gate
{
    // The fields are atomic because the test thread and the worker both use them. The flags are
    // set by the test, mostly before the start; runs, sawAbort and job are written by the worker.
    // A test that waits for runs or for job knows that the worker has entered the runner.
    std::atomic_bool open{false};
    std::atomic_bool stopOnAbort{true};
    std::atomic_bool runJob{true};
    std::atomic_int runs{0};
    std::atomic_bool sawAbort{false};
    std::atomic<LdChunkDownloadJob*> job{nullptr};
    // Serves only as a sender: a change of its name is the signal that wakes the worker's loop.
    // The receiving loop lives on the worker, hence the queued connections in the runner.
    QObject opener;

    // The returned function keeps a pointer to this Gate, so the Gate has to outlive the job. The
    // tests that start a job through it therefore wait until no job runs before they return.
    LdChunkDownloadManager::JobRunner runner()
    {
        return [this](LdChunkDownloadJob* j) {
            job = j;
            ++runs;
            QEventLoop loop;
            QTimer bound;
            bound.setSingleShot(true);
            QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(&opener, &QObject::objectNameChanged, &loop, &QEventLoop::quit,
                             Qt::QueuedConnection);
            if (stopOnAbort)
                QObject::connect(j, &LdChunkDownloadJob::SignalAbort, &loop, &QEventLoop::quit,
                                 Qt::QueuedConnection);
            // Twice the tests' own bound, 120000 ms against 60000 ms, so a test that hangs fails
            // in its own wait before the worker gives up here.
            bound.start(2 * kWaitMs);
            // The connections are made before this check, and that order closes the gap between
            // the two threads. If the gate opened earlier, open is already true and the loop is
            // skipped. If it opens after the check, the queued quit waits in the worker's event
            // queue and ends exec as soon as it starts.
            if (!open && !(stopOnAbort && j->IsAborted()))
                loop.exec();
            // Taken after the wait and before the job runs, so it tells whether the abort had
            // reached the job by the time the worker was let go.
            sawAbort = j->IsAborted();
            if (runJob)
                j->Run();
        };
    }
    // open has to be set before the signal goes out: a worker that connects too late to get the
    // signal then still finds the flag. The name grows by one letter each time because
    // objectNameChanged is emitted only when the name really changes.
    void release()
    {
        open = true;
        opener.setObjectName(opener.objectName() + "x");
    }
};
} // namespace

// The class has no fields, so each test stands on the manager or Fixture it builds itself. Qt Test
// runs the private slots in the order declared here and calls a slot ending in _data first, to
// fill the rows for the test of the same name.
class TestChunkDownloadManager : public QObject
{
    Q_OBJECT
private slots:
    void registersQueuedTypes();
    void workFolders();
    void startRunsOneJob();
    void startWithoutCacheDropsCache();
    void secondStartWhileRunning();
    void startWhileTheLastJobEnds();
    void startWithoutResource_data();
    void startWithoutResource();
    void partialStart();
    void forwardsEveryJobSignal();
    void moveListKeepsItsOrderAroundResets();
    void progressComesSpacedAndLastBeforeTheEnd();
    void checkResultByType_data();
    void checkResultByType();
    void finishRemovesOnlyItsFolder_data();
    void finishRemovesOnlyItsFolder();
    void relaysReachTheRunningJob();
    void speedLimit();
    void resetDuringRunIsKept();
    void quitDuringRun();
    void quitWaitsForPoolTasks();
    void quitWaitIsBounded();
    void retiredJobGoesWhenItsTaskEnds();
    void quitWhileIdleLogsNothing();
};

// A queued connection has to copy its arguments, and Qt can only do that for types it knows by
// name. Creating a manager must be enough to register them; without that, signals carrying these
// types would not cross from the job's thread. The names are spelled in full, with namespace and
// template argument, because the lookup goes by the exact text.
void TestChunkDownloadManager::registersQueuedTypes()
{
    LdChunkDownloadManager manager;
    for (const char* name :
         {"ChunkDownError", "ChunkMergeError", "LdChunkDownModel", "ChunkDownloadType",
          "LdEXE::DOWNLOAD_RETRY_REASON", "LdCDNData", "QList<LdCDNData>", "LdGameChunkResourceModel*"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
}

// Paths are cleaned before they are stored. The trailing slash goes, and
// "/data/games/x/sub/../launcherPreDownload" becomes "/data/games/x/launcherPreDownload". The
// slash matters for the chunk folder: appending "Chunk" to the uncleaned cache path would give
// "launcherDownload/Chunk", a folder inside the cache instead of one beside it.
void TestChunkDownloadManager::workFolders()
{
    LdChunkDownloadManager manager;
    Cursor log;
    manager.SetCachePath("/data/games/x/launcherDownload/");
    manager.SetPreDownloadPath("/data/games/x/sub/../launcherPreDownload");
    manager.SetInstallPath("/data/games/x/");
    QCOMPARE(manager.CacheDir(), QString("/data/games/x/launcherDownload"));
    QCOMPARE(manager.ChunkDir(), QString("/data/games/x/launcherDownloadChunk"));
    QCOMPARE(manager.PreDownDir(), QString("/data/games/x/launcherPreDownload"));
    QCOMPARE(manager.PreDownChunkDir(), QString("/data/games/x/launcherPreDownloadChunk"));
    QCOMPARE(manager.GameDir(), QString("/data/games/x"));
    const QList<QByteArray> lines = log.linesSinceStart();
    QCOMPARE(Cursor::count(lines, "m_strCacheDir: /data/games/x/launcherDownload"), 1);
    QCOMPARE(Cursor::count(lines, "m_strChunkDir: /data/games/x/launcherDownloadChunk"), 1);
    QCOMPARE(Cursor::count(lines, "m_strPreDownDir: /data/games/x/launcherPreDownload"), 1);
    QCOMPARE(Cursor::count(lines, "m_strPreDownChunkDir: /data/games/x/launcherPreDownloadChunk"), 1);
    QCOMPARE(Cursor::count(lines, "m_strGameDir: /data/games/x"), 1);

    // A relative folder is taken from the current folder; none gives no chunk folder.
    manager.SetCachePath("rel/launcherDownload");
    QCOMPARE(manager.CacheDir(), QDir::cleanPath(QDir::currentPath() + "/rel/launcherDownload"));
    manager.SetCachePath(QString());
    QVERIFY(manager.CacheDir().isEmpty());
    QVERIFY(manager.ChunkDir().isEmpty());
}

void TestChunkDownloadManager::startRunsOneJob()
{
    Fixture f;
    // Made beforehand, so that its absence at the finish can only mean that it was removed.
    QVERIFY(QDir().mkpath(f.gameChunkDir()));
    Cursor log;
    QSignalSpy started(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownloadStarted);
    QSignalSpy reset(f.manager.get(), &LdChunkDownloadManager::SignalResetMoveFileList);
    QSignalSpy checked(f.manager.get(), &LdChunkDownloadManager::SignalCheckFinished);
    QSignalSpy preChecked(f.manager.get(), &LdChunkDownloadManager::SignalPreDownloadCheckFinished);
    QSignalSpy merging(f.manager.get(), &LdChunkDownloadManager::SignalWaitingForMerge);
    QSignalSpy finished(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish);
    bool folderGoneBeforeFinish = false;
    // Looked at inside the slot, at the moment the finish is heard. After the run the folder is
    // gone either way, so a later look could not tell whether the removal came before or after the
    // signal.
    connect(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish, this,
            [&] { folderGoneBeforeFinish = !QDir(f.gameChunkDir()).exists(); });

    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    // Announced at once; the job comes with the next pass of the event loop.
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().at(0).toBool(), false);
    QCOMPARE(started.first().at(1).value<ChunkDownloadType>(), ChunkDownloadGame);
    QVERIFY(!f.manager->IsJobRunning());
    // A spy's wait counts only signals that arrive while it waits. That is enough here, since the
    // job cannot start before the event loop runs, and the loop first runs inside this call.
    QVERIFY(finished.wait(kWaitMs));
    // The finish may be heard while the worker's thread is still ending. The cache and the "worker
    // thread finished" line are looked at only after this second wait.
    QVERIFY(f.waitIdle());

    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(folderGoneBeforeFinish);
    QCOMPARE(reset.size(), 1);
    QCOMPARE(checked.size(), 1);
    QCOMPARE(preChecked.size(), 0);
    QCOMPARE(merging.size(), 1);
    // The cache the run produced is the manager's now.
    QVERIFY(f.manager->HasCheckCache());

    const QList<QByteArray> lines = log.linesSinceStart();
    // The position of the start line is the base for the checks that follow: each later line has
    // to stand behind it, so they test the order in the log as well as the presence of the lines.
    const int start = Cursor::indexOf(lines, "worker thread start: ");
    QVERIFY(start >= 0);
    QVERIFY(lines.at(start).contains("ChunkDownloadThread"));
    QVERIFY(lines.at(start).contains("LdChunkDownloadJob_"));
    QVERIFY(Cursor::indexOf(lines, "SignalAllTaskDone ", start) > start);
    QVERIFY(Cursor::indexOf(lines, "SlotChunkDownFinish, isAborted: 0, llDownloadTime: ", start) > start);
    QVERIFY(Cursor::indexOf(lines, "remove chunkDir result: true, path: " + f.gameChunkDir().toUtf8()) >
            start);
    QVERIFY(Cursor::indexOf(lines, "worker thread finished: ", start) > start);
}

// Three runs show what the first argument of a start does. The first run fills the cache, the
// second is started with false and gets that cache lent, the third is started with true and gets
// none.
void TestChunkDownloadManager::startWithoutCacheDropsCache()
{
    Fixture f;
    QSignalSpy finished(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish);
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(f.waitIdle());
    QVERIFY(f.manager->HasCheckCache());

    // -1 stands for a runner that was not called, so a run that never happened cannot be taken for
    // one without a cache.
    std::atomic_int lent{-1};
    f.manager->SetJobRunner([&lent](LdChunkDownloadJob* job) {
        // Taking the cache moves it out of the job, and it is not given back: only its presence is
        // recorded before the job runs on.
        lent = job->TakeCheckCache() ? 1 : 0;
        job->Run();
    });
    // The files are staged now, so the later runs find nothing to download and end without it.
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(f.waitIdle());
    QCOMPARE(lent.load(), 1);

    f.manager->StartChunkDownload(true, ChunkDownloadGame);
    QVERIFY(f.waitIdle());
    QCOMPARE(lent.load(), 0);
}

// Both starts are posted before the event loop runs, and the gate keeps the first job alive, so
// the second start is certain to meet a running one. It is turned down with a log line and not
// kept for later: after the gate opens there is still one run and one finish.
void TestChunkDownloadManager::secondStartWhileRunning()
{
    Fixture f;
    Gate gate;
    f.manager->SetJobRunner(gate.runner());
    Cursor log;
    QSignalSpy finished(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish);
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_COMPARE_WITH_TIMEOUT(gate.runs.load(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Cursor::count(log.linesSinceStart(), "working thread is running"), 1, kWaitMs);
    gate.release();
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(f.waitIdle());
    QCOMPARE(gate.runs.load(), 1);
    QCOMPARE(finished.size(), 1);
}

// A start asked for once the running job was told to end (a cancel, then download again at once)
// is not lost: it runs as soon as that job's thread is gone.
void TestChunkDownloadManager::startWhileTheLastJobEnds()
{
    Fixture f;
    Gate gate;
    f.manager->SetJobRunner(gate.runner());
    Cursor log;
    QSignalSpy finished(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish);
    QSignalSpy aborted(f.manager.get(), &LdChunkDownloadManager::SignalCheckAborted);
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_COMPARE_WITH_TIMEOUT(gate.runs.load(), 1, kWaitMs);
    // Two different questions are asked around the abort. IsJobRunning stays true as long as the
    // job has not been wound up, while IsJobActive turns false as soon as the job was told to end.
    // A new start is refused in the first state alone and waits in the second, as the two log
    // counts at the end show.
    QVERIFY(f.manager->IsJobActive());
    f.manager->AbortChunkDownload();
    QVERIFY(f.manager->IsJobRunning());
    QVERIFY(!f.manager->IsJobActive());
    // Set directly, without release(): the abort already wakes the first job, and the flag is
    // there for the second one, which then passes the gate without waiting.
    gate.open = true;
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_COMPARE_WITH_TIMEOUT(gate.runs.load(), 2, kWaitMs);
    QVERIFY(f.waitIdle());
    // The first ended in its check (no finish of its own); the second ran to its end.
    QCOMPARE(aborted.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.last().at(0).toBool(), false);
    QCOMPARE(Cursor::count(log.linesSinceStart(), "previous job still ending, the start waits for it"), 1);
    QCOMPARE(Cursor::count(log.linesSinceStart(), "working thread is running"), 0);
}

// Six rows, three states for each of the two download types. With "nothing" the manager is not
// even initialized, with "configuration" it knows the releases but has no models, and with "empty
// lists" it has models that were created but not built.
void TestChunkDownloadManager::startWithoutResource_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("have");
    for (const QString& have : QStringList{"nothing", "configuration", "empty lists"}) {
        QTest::newRow(qPrintable("game, " + have)) << int(ChunkDownloadGame) << have;
        QTest::newRow(qPrintable("pre-download, " + have)) << int(ChunkDownloadPreDownload) << have;
    }
}

void TestChunkDownloadManager::startWithoutResource()
{
    // Without built lists a run would install nothing and end as finished; the start is refused.
    QFETCH(int, type);
    QFETCH(QString, have);
    QTemporaryDir dir;
    LdChunkDownloadManager manager;
    if (have != "nothing") {
        QString root = dir.path() + "/cache";
        manager.Init(root, false, 15);
        manager.SetCachePath(dir.path() + "/install/launcherDownload");
        manager.SetPreDownloadPath(dir.path() + "/install/launcherPreDownload");
        const Release r = release("1.0", 1);
        const Release pre = release("1.1", 2);
        // Nothing is fetched from this address, as the start is refused before a job exists. The
        // result 0 makes sure the configuration was accepted, so the refusal below is due to the
        // models.
        QCOMPARE(manager.SetGameJsonData(switchedOff(index(r, {"http://127.0.0.1:1/cdn/"}, &pre))), 0);
    }
    if (have == "empty lists")
        manager.InstallRequestJobResult(new LdGameChunkResourceModel(), nullptr,
                                        new LdGameChunkResourceModel());
    Gate gate;
    manager.SetJobRunner(gate.runner());
    QSignalSpy critical(&manager, &LdChunkDownloadManager::SignalChunkDownCriticalErrorOccur);
    Cursor log;
    // The slot is called directly and not through StartChunkDownload, so the refusal happens
    // inside this call and can be checked without running the event loop.
    manager.SlotStartDownload(false, static_cast<ChunkDownloadType>(type), QStringList());
    QVERIFY(!manager.IsJobRunning());
    QCOMPARE(gate.runs.load(), 0);
    QCOMPARE(Cursor::count(log.linesSinceStart(), "trying to call using empty resource"), 1);
    QCOMPARE(critical.size(), 1);
    QCOMPARE(critical.first().at(0).toInt(), LdChunkDownloadJob::kCodeNoResource);
    QVERIFY(critical.first().at(1).toString().startsWith("chunk download refused: "));
}

// The list has to reach the job unchanged, with the leading slash of one path and the lack of one
// in the other. Unlike a full start, a partial one is not announced by SignalChunkDownloadStarted.
void TestChunkDownloadManager::partialStart()
{
    Fixture f;
    QStringList seen;
    f.manager->SetJobRunner([&seen](LdChunkDownloadJob* job) {
        // Written on the worker's thread without a lock. The test reads it only after waitIdle,
        // when the worker is done.
        seen = job->SpecifyFileList();
        job->Run();
    });
    QSignalSpy started(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownloadStarted);
    QSignalSpy finished(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish);
    Cursor log;
    f.manager->StartPartialChunkDownload({"/Game/a.pak", "readme.txt"}, ChunkDownloadGame);
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(f.waitIdle());
    QCOMPARE(started.size(), 0);
    QCOMPARE(seen, QStringList({"/Game/a.pak", "readme.txt"}));
    QCOMPARE(Cursor::count(log.linesSinceStart(), "specifyFiles: (\"/Game/a.pak\", \"readme.txt\")"), 1);
}

// The runner emits the job's signals itself and does not call Run, so what the spies see comes
// from these lines only. The numbers differ from signal to signal, which makes a relay wired to
// the wrong signal or with swapped arguments show up.
void TestChunkDownloadManager::forwardsEveryJobSignal()
{
    Fixture f;
    QList<LdCDNData> cdns;
    cdns << LdCDNData() << LdCDNData();
    cdns[0].url = "http://127.0.0.1:1/a/";
    cdns[1].url = "http://127.0.0.1:1/b/";
    f.manager->SetJobRunner([cdns](LdChunkDownloadJob* job) {
        emit job->SignalCheckedSizeUpdate(11, 22);
        emit job->SignalResetMoveFileList();
        emit job->SignalAddMoveFileList("/src", "/Game/a.pak", 33);
        emit job->SignalUpdateUnUsingList({"/old.pak"});
        emit job->SignalCheckSpaceNotEnough(44, 55);
        emit job->SignalCheckAborted();
        emit job->SignalCheckFinished(66, true, false);
        emit job->SignalChunkDownFinishNoNeedDownload(true, 77);
        emit job->SignalCDNCheckResult(cdns, "1.0/files");
        emit job->SignalNeedRetryDownload("/Game/a.pak", 3, LdEXE::ChunkMD5WrongError);
        emit job->SignalRetryDownload(4, 5);
        emit job->SignalDownSpeedUpdate(88);
        emit job->SignalRestTimeUpdate("01:02:03");
        emit job->SignalDownProgressUpdate(99, 100);
        emit job->SignalDownloadSpaceNotEnough(101, 102);
        // Reaches the outside under another name, SignalWaitingForMerge. SignalAllTaskDone further
        // down has no spy of its own; startRunsOneJob finds it in the log.
        emit job->SignalAllDownloadTaskDone();
        emit job->SignalReDownload();
        emit job->SignalMergeSpaceNotEnough(103, 104);
        emit job->SignalAllTaskDone();
        emit job->SignalChunkDownFinish(true, 105);
        emit job->SignalReportMergeFailedStat("{\"3\":1}");
        emit job->SignalChunkDownCriticalErrorOccur(14003, "chunk write failed");
    });
    using M = LdChunkDownloadManager;
    M* m = f.manager.get();
    QSignalSpy checkedSize(m, &M::SignalCheckedSizeUpdate);
    QSignalSpy reset(m, &M::SignalResetMoveFileList);
    QSignalSpy addMove(m, &M::SignalAddMoveFileList);
    QSignalSpy unused(m, &M::SignalUpdateUnUsingList);
    QSignalSpy checkSpace(m, &M::SignalCheckSpaceNotEnough);
    QSignalSpy checkAborted(m, &M::SignalCheckAborted);
    QSignalSpy checkFinished(m, &M::SignalCheckFinished);
    QSignalSpy preCheckFinished(m, &M::SignalPreDownloadCheckFinished);
    QSignalSpy noNeed(m, &M::SignalChunkDownFinishNoNeedDownload);
    QSignalSpy speed(m, &M::SignalDownloadSpeedUpdate);
    QSignalSpy rest(m, &M::SignalRestTimeUpdate);
    QSignalSpy progress(m, &M::SignalDownloadProgressUpdate);
    QSignalSpy downSpace(m, &M::SignalDownloadSpaceNotEnough);
    QSignalSpy mergeSpace(m, &M::SignalMergeSpaceNotEnough);
    QSignalSpy waiting(m, &M::SignalWaitingForMerge);
    QSignalSpy reDownload(m, &M::SignalReDownload);
    QSignalSpy finish(m, &M::SignalChunkDownFinish);
    QSignalSpy cdnResult(m, &M::SignalCDNCheckResult);
    QSignalSpy needRetry(m, &M::SignalNeedRetryDownload);
    QSignalSpy retry(m, &M::SignalRetryDownload);
    QSignalSpy mergeStat(m, &M::SignalReportMergeFailedStat);
    QSignalSpy critical(m, &M::SignalChunkDownCriticalErrorOccur);
    int offThread = 0;
    connect(m, &M::SignalCheckedSizeUpdate, this, [&] { offThread += QThread::currentThread() != thread(); });
    // A direct connection runs the slot on the thread that emits, so this one shows that the
    // manager itself raises the signal on the test's thread.
    connect(
        m, &M::SignalChunkDownCriticalErrorOccur, this,
        [&] { offThread += QThread::currentThread() != thread(); }, Qt::DirectConnection);

    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(f.waitIdle());
    // The critical error is the last signal the runner emits, so the checks begin once it has
    // arrived.
    QTRY_COMPARE_WITH_TIMEOUT(critical.size(), 1, kWaitMs);

    QCOMPARE(offThread, 0);
    QCOMPARE(checkedSize.size(), 1);
    QCOMPARE(checkedSize.first(), QList<QVariant>({qulonglong(11), qulonglong(22)}));
    QCOMPARE(reset.size(), 1);
    QCOMPARE(addMove.size(), 1);
    // The runner gave three values; the fourth, false, is what the manager's signal carries when
    // the job does not say otherwise.
    QCOMPARE(addMove.first(), QList<QVariant>({"/src", "/Game/a.pak", qlonglong(33), false}));
    QCOMPARE(unused.first().at(0).toStringList(), QStringList({"/old.pak"}));
    QCOMPARE(checkSpace.first(), QList<QVariant>({qlonglong(44), qlonglong(55)}));
    QCOMPARE(checkAborted.size(), 1);
    QCOMPARE(checkFinished.first(), QList<QVariant>({qlonglong(66), true, false}));
    // The job was started for the game, so the check's result must not show up on the pre-download
    // signal as well.
    QCOMPARE(preCheckFinished.size(), 0);
    QCOMPARE(noNeed.first(), QList<QVariant>({true, qlonglong(77)}));
    QCOMPARE(speed.first(), QList<QVariant>({qulonglong(88)}));
    QCOMPARE(rest.first(), QList<QVariant>({"01:02:03"}));
    QCOMPARE(progress.first(), QList<QVariant>({qulonglong(99), qulonglong(100)}));
    QCOMPARE(downSpace.first(), QList<QVariant>({qlonglong(101), qlonglong(102)}));
    QCOMPARE(mergeSpace.first(), QList<QVariant>({qlonglong(103), qlonglong(104)}));
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(reDownload.size(), 1);
    QCOMPARE(finish.first(), QList<QVariant>({true, qlonglong(105)}));
    const QList<LdCDNData> forwarded = cdnResult.first().at(0).value<QList<LdCDNData>>();
    QCOMPARE(forwarded.size(), 2);
    QCOMPARE(forwarded.at(1).url, QString("http://127.0.0.1:1/b/"));
    QCOMPARE(cdnResult.first().at(1).toString(), QString("1.0/files"));
    QCOMPARE(needRetry.first().at(0).toString(), QString("/Game/a.pak"));
    QCOMPARE(needRetry.first().at(1).toInt(), 3);
    QCOMPARE(needRetry.first().at(2).value<LdEXE::DOWNLOAD_RETRY_REASON>(), LdEXE::ChunkMD5WrongError);
    QCOMPARE(retry.first(), QList<QVariant>({4, 5}));
    QCOMPARE(mergeStat.first(), QList<QVariant>({"{\"3\":1}"}));
    QCOMPARE(critical.first(), QList<QVariant>({14003, "chunk write failed"}));
}

// The files a check finds to move reach this thread in batches; a reset between them still
// comes between them, and none comes after the end of the check that found it.
void TestChunkDownloadManager::moveListKeepsItsOrderAroundResets()
{
    Fixture f;
    QStringList sent;
    QRandomGenerator random(62);
    // A fixed seed gives the same sequence in each run, with a reset at about one step in 40. The
    // paths carry their index, so a lost, doubled or misplaced file changes the list. With the
    // closing "checked" there are 2001 steps to compare.
    for (int i = 0; i < 2000; ++i)
        sent << (random.bounded(40) == 0 ? QStringLiteral("reset") : QStringLiteral("/Game/%1.pak").arg(i));
    sent << QStringLiteral("checked");
    f.manager->SetJobRunner([sent](LdChunkDownloadJob* job) {
        for (const QString& step : sent) {
            if (step == QLatin1String("reset"))
                emit job->SignalResetMoveFileList();
            else if (step == QLatin1String("checked"))
                emit job->SignalCheckFinished(1, true, true);
            else
                emit job->SignalAddMoveFileList("/src", step, 1);
            // Now and then the manager's thread gets to deliver what waits before more comes.
            if (step.endsWith(QLatin1String("7.pak")))
                QThread::yieldCurrentThread();
        }
    });
    using M = LdChunkDownloadManager;
    M* m = f.manager.get();
    QStringList seen;
    int offThread = 0;
    const auto onThisThread = [&] { offThread += QThread::currentThread() != thread(); };
    connect(m, &M::SignalResetMoveFileList, this, [&] {
        onThisThread();
        seen << QStringLiteral("reset");
    });
    connect(m, &M::SignalAddMoveFileList, this,
            [&](const QString& source, const QString& dest, qlonglong size, bool ignoreZero) {
                onThisThread();
                // A failed check leaves only this lambda, before the path is noted, so the list
                // then stays shorter than what was sent and the wait below fails too.
                QCOMPARE(source, QString("/src"));
                QCOMPARE(size, qlonglong(1));
                QVERIFY(!ignoreZero);
                seen << dest;
            });
    connect(m, &M::SignalCheckFinished, this, [&] {
        onThisThread();
        seen << QStringLiteral("checked");
    });

    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(f.waitIdle());
    // The exact order is compared only when as many steps have arrived as were sent.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), sent.size(), kWaitMs);
    QCOMPARE(seen, sent);
    QCOMPARE(offThread, 0);
}

// Progress set for every chunk reaches this thread spaced by the gap, the newest value each time;
// the last value comes before the download's end is heard, and nothing comes after it.
void TestChunkDownloadManager::progressComesSpacedAndLastBeforeTheEnd()
{
    Fixture f;
    constexpr qulonglong kTotal = 4000;
    f.manager->SetJobRunner([](LdChunkDownloadJob* job) {
        // The pause comes at every hundredth value, 40 times 2 ms over 4000 values, so the run
        // takes about 80 ms or more. The last pause comes before value 4000 is emitted and not
        // after it, so the end signals follow while that value may still be held back by the gap.
        for (qulonglong done = 1; done <= kTotal; ++done) {
            // Spread over several gaps, however fast this machine is; the end follows the last
            // value at once.
            if (done % 100 == 0)
                QThread::msleep(2);
            emit job->SignalDownProgressUpdate(done, kTotal);
        }
        emit job->SignalAllDownloadTaskDone();
        emit job->SignalChunkDownFinish(false, 1);
    });
    using M = LdChunkDownloadManager;
    M* m = f.manager.get();
    QStringList seen;
    QVector<qulonglong> values;
    // Arrival times in whole milliseconds on this thread, one for each entry in values. The loop
    // at the end compares neighbours but leaves out the last pair: with five deliveries it checks
    // the first three distances and not the fourth. The 1 ms it allows makes up for the rounding
    // to whole milliseconds.
    QVector<qint64> at;
    QElapsedTimer clock;
    clock.start();
    connect(m, &M::SignalDownloadProgressUpdate, this, [&](qulonglong done, qulonglong total) {
        QCOMPARE(total, kTotal);
        values << done;
        at << clock.elapsed();
        seen << QStringLiteral("progress");
    });
    connect(m, &M::SignalWaitingForMerge, this, [&] { seen << QStringLiteral("waiting"); });
    connect(m, &M::SignalChunkDownFinish, this, [&] { seen << QStringLiteral("finish"); });

    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(f.waitIdle());
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("finish"), kWaitMs);
    // Whatever a gap still holds after the end has nothing new to say.
    QTest::qWait(3 * M::kProgressGapMs);

    // At least two deliveries show that progress came during the run and not only at its end. The
    // number beyond that depends on the machine, so the checks are about order, spacing and the
    // last value, not about a count.
    QVERIFY(values.size() >= 2);
    QCOMPARE(values.last(), kTotal);
    QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
    // The two end signals being the last entries proves two things at once: the value 4000 came
    // before "waiting", and nothing was delivered during the extra gaps waited for above.
    QCOMPARE(seen.mid(seen.size() - 2), QStringList({"waiting", "finish"}));
    QCOMPARE(seen.count("progress"), values.size());
    // Spaced by the gap, but for the last, which the end may bring early.
    for (int i = 1; i + 1 < at.size(); ++i)
        QVERIFY2(at.at(i) - at.at(i - 1) >= M::kProgressGapMs - 1,
                 qPrintable(QStringLiteral("%1 ms between deliveries %2 and %3")
                                .arg(at.at(i) - at.at(i - 1))
                                .arg(i - 1)
                                .arg(i)));
}

void TestChunkDownloadManager::checkResultByType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("preDownload");
    QTest::newRow("game") << 0 << false;
    QTest::newRow("pre-download") << 2 << true;
    // Cast to the enum like the other rows. Only 2 is reported as a pre-download, so 1 has to take
    // the game's signal.
    QTest::newRow("any other value is the game") << 1 << false;
}

void TestChunkDownloadManager::checkResultByType()
{
    QFETCH(int, type);
    QFETCH(bool, preDownload);
    Fixture f;
    QSignalSpy checked(f.manager.get(), &LdChunkDownloadManager::SignalCheckFinished);
    QSignalSpy preChecked(f.manager.get(), &LdChunkDownloadManager::SignalPreDownloadCheckFinished);
    QSignalSpy finished(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish);
    f.manager->StartChunkDownload(false, static_cast<ChunkDownloadType>(type));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(f.waitIdle());
    QCOMPARE(checked.size(), preDownload ? 0 : 1);
    QCOMPARE(preChecked.size(), preDownload ? 1 : 0);
    const QList<QVariant> args = preDownload ? preChecked.first() : checked.first();
    // Needs a download, with space enough; the first value is the check's duration.
    QCOMPARE(args.mid(1), QList<QVariant>({true, true}));
}

// The rows hold one rule: a run that ended without an abort removes the chunk folder of its own
// type, whether it downloaded or found nothing to do. An aborted run leaves both folders, and the
// folder of the other type stays in each case.
void TestChunkDownloadManager::finishRemovesOnlyItsFolder_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<bool>("noNeed");
    QTest::addColumn<bool>("gameRemoved");
    QTest::addColumn<bool>("preRemoved");
    QTest::newRow("game done") << 0 << false << false << true << false;
    QTest::newRow("game, nothing to do") << 0 << false << true << true << false;
    QTest::newRow("pre-download done") << 2 << false << false << false << true;
    QTest::newRow("game aborted") << 0 << true << false << false << false;
    QTest::newRow("pre-download aborted") << 2 << true << false << false << false;
}

void TestChunkDownloadManager::finishRemovesOnlyItsFolder()
{
    QFETCH(int, type);
    QFETCH(bool, aborted);
    QFETCH(bool, noNeed);
    QFETCH(bool, gameRemoved);
    QFETCH(bool, preRemoved);
    Fixture f;
    for (const QString& dir : {f.gameChunkDir(), f.preChunkDir()}) {
        // a.pak is a folder here, with a piece file inside. The chunk folder is thus not empty and
        // can only go if it is removed with everything in it.
        QVERIFY(QDir().mkpath(dir + "/Game/a.pak"));
        QFile piece(dir + "/Game/a.pak/0123456789abcdef0123456789abcdef");
        QVERIFY(piece.open(QIODevice::WriteOnly));
        piece.write("chunk");
    }
    // Only the end signal matters for the removal, so the runner emits that one alone and nothing
    // is downloaded. The folders can then change only through the manager's handling of the end.
    f.manager->SetJobRunner([aborted, noNeed](LdChunkDownloadJob* job) {
        if (noNeed)
            emit job->SignalChunkDownFinishNoNeedDownload(aborted, 0);
        else
            emit job->SignalChunkDownFinish(aborted, 7);
    });
    f.manager->StartChunkDownload(false, static_cast<ChunkDownloadType>(type));
    QVERIFY(f.waitIdle());
    QCOMPARE(!QDir(f.gameChunkDir()).exists(), gameRemoved);
    QCOMPARE(!QDir(f.preChunkDir()).exists(), preRemoved);
}

void TestChunkDownloadManager::relaysReachTheRunningJob()
{
    Fixture f;
    Gate gate;
    // The job's own Run is left out, so the job does nothing but wait until the abort lets the
    // worker go.
    gate.runJob = false;
    f.manager->SetJobRunner(gate.runner());
    using M = LdChunkDownloadManager;
    QVERIFY(!f.manager->relayConnected(&M::SignalPauseChunkDownload));

    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_VERIFY_WITH_TIMEOUT(gate.job.load() != nullptr, kWaitMs);
    // The pointer is used only up to waitIdle. Once its thread has ended the manager may delete
    // the job, so nothing below that point touches it.
    LdChunkDownloadJob* job = gate.job.load();
    QVERIFY(f.manager->relayConnected(&M::SignalPauseChunkDownload));
    QVERIFY(f.manager->relayConnected(&M::SignalContinueChunkDownload));
    QVERIFY(f.manager->relayConnected(&M::SignalAbortChunkDownload));
    Cursor log;
    QSignalSpy jobAborted(job, &LdChunkDownloadJob::SignalAbort);
    // Outside its download loop a job ignores pause and continue.
    f.manager->PauseChunkDownload();
    QVERIFY(!job->IsPaused());
    f.manager->ContinueChunkDownload();
    f.manager->AbortChunkDownload();
    // Directly, on the calling thread.
    QVERIFY(job->IsAborted());
    QCOMPARE(jobAborted.size(), 1);
    QVERIFY(f.waitIdle());

    const QList<QByteArray> lines = log.linesSinceStart();
    QCOMPARE(Cursor::count(lines, "pause chunk download"), 1);
    QCOMPARE(Cursor::count(lines, "continue chunk download"), 1);
    QCOMPARE(Cursor::count(lines, "abort chunk download"), 1);
    // The abort reaches the job once: one relay emission, one job signal and one log line.
    QCOMPARE(Cursor::count(lines, "job aborted "), 1);
    // The finished job is disconnected: the relays reach no one.
    QVERIFY(!f.manager->relayConnected(&M::SignalPauseChunkDownload));
    QVERIFY(!f.manager->relayConnected(&M::SignalContinueChunkDownload));
    QVERIFY(!f.manager->relayConnected(&M::SignalAbortChunkDownload));
}

void TestChunkDownloadManager::speedLimit()
{
    Fixture f;
    QSignalSpy changed(f.manager.get(), &LdChunkDownloadManager::SignalSpeedLimitChanged);
    Cursor log;
    f.manager->UpdateSpeedLimit(0);
    QCOMPARE(changed.last().at(0).toInt(), 0);
    // 100 shifted left by 10 bits is 100 * 1024 = 102400, the value the signal, the manager and
    // later the new job must all show.
    f.manager->UpdateSpeedLimit(100 << 10);
    QCOMPARE(changed.last().at(0).toInt(), 102400);
    QCOMPARE(f.manager->SpeedLimit(), qint64(102400));
    QCOMPARE(Cursor::count(log.linesSinceStart(), "chunk speed limit update: 102400"), 1);

    Gate gate;
    gate.runJob = false;
    f.manager->SetJobRunner(gate.runner());
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_VERIFY_WITH_TIMEOUT(gate.job.load() != nullptr, kWaitMs);
    LdChunkDownloadJob* job = gate.job.load();
    // Copied at creation.
    QCOMPARE(job->SpeedLimit(), qint64(102400));
    // Beyond 32 bits: the signal carries the low half, the job and the manager the whole value.
    const qint64 big = (qint64(5) << 30) + 1234;
    f.manager->UpdateSpeedLimit(big);
    QCOMPARE(changed.last().at(0).toInt(), int(quint32(quint64(big))));
    QCOMPARE(f.manager->SpeedLimit(), big);
    // The manager's own value is there at once, but the job's is waited for, so the test does not
    // depend on how soon the new limit reaches the worker.
    QTRY_COMPARE_WITH_TIMEOUT(job->SpeedLimit(), big, kWaitMs);
    gate.release();
    QVERIFY(f.waitIdle());
}

// The manager has no cache while a job holds it, so a reset at that time finds nothing to clear.
// It has to be remembered until the job ends, or the returned cache would bring back what the
// reset was meant to drop. The first run only serves to create a cache that can be lent.
void TestChunkDownloadManager::resetDuringRunIsKept()
{
    Fixture f;
    QSignalSpy finished(f.manager.get(), &LdChunkDownloadManager::SignalChunkDownFinish);
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(f.waitIdle());
    QVERIFY(f.manager->HasCheckCache());

    Gate gate;
    f.manager->SetJobRunner(gate.runner());
    Cursor log;
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_VERIFY_WITH_TIMEOUT(gate.job.load() != nullptr, kWaitMs);
    // Lent to the job.
    QVERIFY(!f.manager->HasCheckCache());
    f.manager->ResetCheckCache();
    gate.release();
    QVERIFY(f.waitIdle());
    QVERIFY(!f.manager->HasCheckCache());
    QCOMPARE(
        Cursor::count(log.linesSinceStart(), "check cache reset during the run, the job's cache is dropped"),
        1);
}

// SlotAboutToQuit aborts the job and returns only after it has ended, so the state can be checked
// right after the call, without another wait. The gate lets the job run after the abort, which
// shows that an aborted job still gives its cache back.
void TestChunkDownloadManager::quitDuringRun()
{
    Fixture f;
    Gate gate;
    f.manager->SetJobRunner(gate.runner());
    Cursor log;
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_VERIFY_WITH_TIMEOUT(gate.job.load() != nullptr, kWaitMs);
    QVERIFY(f.manager->IsJobRunning());

    f.manager->SlotAboutToQuit();
    QVERIFY(!f.manager->IsJobRunning());
    QVERIFY(gate.sawAbort.load());
    // The job ran to its end, and its cache came back before it went.
    QVERIFY(f.manager->HasCheckCache());

    // After the quit has begun a start leads only to a log line. The events are processed once so
    // that a start which was queued by mistake would get its chance to run and be counted.
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QCoreApplication::processEvents();
    QVERIFY(!f.manager->IsJobRunning());
    QCOMPARE(gate.runs.load(), 1);
    const QList<QByteArray> lines = log.linesSinceStart();
    QCOMPARE(Cursor::count(lines, "abort chunk download when about to quit"), 1);
    QCOMPARE(Cursor::count(lines, "quitting, no chunk download started"), 1);
}

void TestChunkDownloadManager::quitWaitsForPoolTasks()
{
    Fixture f;
    std::atomic_bool taskEnded{false};
    QSemaphore taskStarted;
    f.manager->SetJobRunner([&](LdChunkDownloadJob* job) {
        job->RunOnPool([&] {
            // Tells the test that the task is really running. If the quit came earlier, there
            // might be no task yet to wait for. The test looks only at available() and does not
            // take the permit.
            taskStarted.release();
            // Work that outlives the job's thread after an abort.
            QThread::msleep(300);
            // Set as the very last step, so finding it true right after SlotAboutToQuit proves
            // that the quit waited out the 300 ms, although the job's own thread could end at once
            // on the abort.
            taskEnded = true;
        });
        QEventLoop loop;
        QObject::connect(job, &LdChunkDownloadJob::SignalAbort, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        QTimer::singleShot(2 * kWaitMs, &loop, &QEventLoop::quit);
        // As in Gate, the connection comes first and the check second, so an abort that arrives in
        // between is not missed.
        if (!job->IsAborted())
            loop.exec();
    });
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(QTest::qWaitFor([&] { return taskStarted.available() > 0; }, kWaitMs));
    f.manager->SlotAboutToQuit();
    QVERIFY(taskEnded.load());
    QVERIFY(!f.manager->IsJobRunning());
}

void TestChunkDownloadManager::quitWaitIsBounded()
{
    Fixture f;
    Gate gate;
    // This worker does not react to the abort, so only the bound of 200 ms can end the wait in
    // SlotAboutToQuit. The job then outlives the quit and is wound up in the normal way once the
    // gate opens.
    gate.stopOnAbort = false;
    gate.runJob = false;
    f.manager->SetJobRunner(gate.runner());
    f.manager->SetQuitWaitMs(200);
    Cursor log;
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QTRY_VERIFY_WITH_TIMEOUT(gate.job.load() != nullptr, kWaitMs);
    QElapsedTimer timer;
    timer.start();
    f.manager->SlotAboutToQuit();
    // The bound only tells the bounded wait from a hang.
    QVERIFY(timer.elapsed() < 30000);
    // Still running: it is handled when its thread ends.
    QVERIFY(f.manager->IsJobRunning());
    gate.release();
    QVERIFY(f.waitIdle());
    QCOMPARE(Cursor::count(log.linesSinceStart(), "chunk engine threads still running after 200 ms"), 1);
}

// The semaphore starts at 0, so the pool task blocks until the test releases it. The job's wait of
// 50 ms must therefore fail, and the runner returns with the task still pending. waitIdle succeeds
// all the same: a pool task left behind does not count as a running job.
void TestChunkDownloadManager::retiredJobGoesWhenItsTaskEnds()
{
    // A job whose pool task outlives its thread is kept, and deleted as soon as that task ends.
    Fixture f;
    QSemaphore release;
    std::atomic_bool timedWaitFailed{false};
    std::atomic<QObject*> jobObject{nullptr};
    f.manager->SetJobRunner([&](LdChunkDownloadJob* job) {
        jobObject = job;
        job->RunOnPool([&] { release.acquire(); });
        timedWaitFailed = !job->WaitForPoolTasks(50);
    });
    f.manager->StartChunkDownload(false, ChunkDownloadGame);
    QVERIFY(f.waitIdle());
    QVERIFY(timedWaitFailed.load());
    // Turns null when the job is deleted. It may be made from the raw pointer here because the
    // blocked task still keeps the job alive.
    QPointer<QObject> job(jobObject.load());
    QVERIFY(!job.isNull());
    // The event loop runs for 100 ms to give a deletion that comes too early time to happen;
    // without it the next check would say little.
    QTest::qWait(100);
    QVERIFY(!job.isNull());
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), kWaitMs);
}

// Without a job there is nothing to abort, so the line that quitDuringRun expects once must not
// appear here.
void TestChunkDownloadManager::quitWhileIdleLogsNothing()
{
    Fixture f;
    Cursor log;
    f.manager->SlotAboutToQuit();
    QCOMPARE(Cursor::count(log.linesSinceStart(), "abort chunk download when about to quit"), 0);
}

// Creates a QCoreApplication, so the tests have an event loop but need no display. The moc output
// is included below because a class with Q_OBJECT that is defined in a source file must have its
// generated code compiled together with it.
QTEST_GUILESS_MAIN(TestChunkDownloadManager)
#include "tst_chunkdownloadmanager.moc"
