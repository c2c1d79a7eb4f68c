/*
 * Tests which way a game file check goes: over the whole file list on a check thread, or through
 * the chunk engine as a job. A Fixture serves two generated releases from a loopback server and
 * owns the engine, the data store and the download manager. Its setUp comes first, then a job
 * runner is set on the engine, then load feeds the index and the lists, and then
 * checkGameFileModes is called. The runner decides how far the chunk side goes: not at all, a real
 * run, or one held until it is aborted. LdUIManager is process-wide, so init resets it before each
 * row.
 */
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "LdTestRelease.h"
#include "LdTestRunState.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameFileCheckThread.h"
#include "UiState/LdUIManager.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

using GameTestUtil::takeReports;

namespace {
// How much the chunk side has to work with. The value travels through the data table as an int and
// is cast back in routeTable; ChunkOff is the one state that writes a 0 into the index's chunk
// switch.
enum ChunkState
{
    ChunkOff,
    ChunkReady,
    ChunkWithoutData,
};

// Delays in the range of 50 to 200 ms keep a real job run short, while the pool wait stays at 20
// s. A runner has to hand these to the job before it calls Run.
LdChunkDownloadJob::Timings shortTimings()
{
    LdChunkDownloadJob::Timings t;
    t.tickMs = 50;
    t.cdnTestMs = 200;
    t.destStateSyncMs = 100;
    t.poolWaitMs = 20000;
    t.checkProgressMs = 0;
    t.processLimits.retryBaseDelayMs = 50;
    t.processLimits.retryMaxDelayMs = 200;
    return t;
}

// Two generated releases (current and pre-download) served from a loopback CDN, a chunk engine and a
// game data store of the test's own, and the process-wide install folder inside a temporary folder.
struct Fixture
{
    // Members are destroyed in reverse order, and this order relies on that: down and store were
    // built with the engine's address and go before it, the engine goes before the server it
    // requests from, and the folders go last.
    QTemporaryDir dir;
    QTemporaryDir releaseDir;
    LdTestHttpServer server;
    LdTestRelease current;
    LdTestRelease pre;
    LdChunkDownloadManager engine;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameDownManager> down;

    QString install() const { return dir.path() + "/install"; }

    // Has to run once before load and index: store and down are null until it has made them, and
    // the index carries the address of the started server.
    bool setUp(QString* failure)
    {
        current.version = "1.0.0.1";
        current.root = releaseDir.path();
        // At 65536 bytes a chunk, the 300000 bytes of a.pak span five chunks, the 70000 bytes of
        // b.pak two, and readme.txt fits into one.
        current.chunkSize = 64 * 1024;
        current.files = {
            {"/Data/a.pak", 300000, 1, {}}, {"/Data/b.pak", 70000, 2, {}}, {"/readme.txt", 900, 3, {}}};
        pre = current.nextVersion("1.0.0.2", {{"/Data/a.pak", {1}}});
        if (!current.write(failure) || !pre.write(failure) || !server.start())
            return false;
        // Both releases share one server. The paths come from the release objects, which also
        // write the index, so what the index names and what is served cannot drift apart.
        for (const LdTestRelease* release : {&current, &pre}) {
            server.addData("/" + release->resourcesPath(), release->resourceJson);
            server.addData("/" + release->resourceChunkPath(), release->chunkJson);
            for (const LdTestReleaseFile& file : release->files)
                server.addData("/" + release->resourcesBasePath() + file.dest, release->fileBytes(file));
        }
        // This folder lies beside install(). After a chunk start, routeTable expects the engine's
        // cache and pre-download folders below install() and not here.
        QString root = dir.path() + "/cache";
        engine.Init(root, false, 5);
        engine.SetInstallPath(install());
        // Short retry delays, set before load triggers the first list request, since the
        // ChunkWithoutData rows keep running into lists that cannot be fetched.
        LdRequestModelJob::Timings modelTimings;
        modelTimings.retryDelayFirstMs = 50;
        modelTimings.retryDelayMaxMs = 200;
        engine.SetRequestModelJobTimings(modelTimings);
        store = std::make_unique<LdGameFileDataManager>(&engine);
        down = std::make_unique<LdGameDownManager>(&engine);
        // The singleton keeps this folder until another setUp replaces it, so two fixtures must
        // not be in use at the same time.
        LdGameFileManager::instance()->setInstallDirectory(install());
        return true;
    }

    // Builds the index text from the current release. Without withPreDownload a null is passed for
    // the second release, and cdnPath can point the index at a path below which nothing is served.
    QString index(bool chunkOn, bool withPreDownload, const QString& cdnPath = "/") const
    {
        QJsonObject root = QJsonDocument::fromJson(LdTestRelease::indexJson(current, {server.url(cdnPath)},
                                                                            withPreDownload ? &pre : nullptr))
                               .object();
        // insert replaces a value already stored under this key, so the switch follows chunkOn
        // whatever the generated index held.
        root.insert("chunkDownloadSwitch", chunkOn ? 1 : 0);
        return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
    }

    // The store takes the index and both lists; the chunk engine the index, and with chunkState
    // ChunkReady also its file and chunk lists.
    bool load(ChunkState chunkState, bool withPreDownload, bool withLists, QString* failure)
    {
        // ChunkWithoutData counts as switched on here. The store is told to use chunks, and it is
        // the engine alone that gets an index without reachable lists.
        const QString text = index(chunkState != ChunkOff, withPreDownload);
        // The same text goes in as the current and as the pre-download configuration. The store
        // has to accept it for both, even when the index holds no pre-download release.
        if (store->setConfigJsonData(text) != 0 || store->setPreDownloadConfigJsonData(text) != 0) {
            *failure = "store refused the index";
            return false;
        }
        // With withLists false the store knows the index but no files, which is how the row
        // without a list reaches result -2. The second argument marks the pre-download list.
        if (withLists &&
            (store->setFilesJsonData(QString::fromUtf8(current.resourceJson), false) != 0 ||
             (withPreDownload && store->setFilesJsonData(QString::fromUtf8(pre.resourceJson), true) != 0))) {
            *failure = "store refused a list";
            return false;
        }
        // Without data: the engine's CDN has no lists, so they never become ready.
        const QString engineText =
            chunkState == ChunkWithoutData ? index(true, withPreDownload, "/missing/") : text;
        if (engine.SetGameJsonData(engineText) != 0) {
            *failure = "chunk engine refused the index";
            return false;
        }
        // The other two states have nothing to wait for. With ChunkWithoutData the engine may
        // still be retrying its requests when this returns.
        if (chunkState != ChunkReady)
            return true;
        // Spins the event loop until the lists are in. The order of the conditions matters: the
        // models are looked at after the engine reports its data ready, and the pre-download model
        // just when that release was asked for.
        const bool ready = QTest::qWaitFor(
            [&] {
                return engine.IsResourceDataReady() && engine.GameModel()->valid &&
                       engine.GameModel()->version == current.version &&
                       (!withPreDownload || (engine.PreDownloadModel()->valid &&
                                             engine.PreDownloadModel()->version == pre.version));
            },
            20000);
        if (!ready)
            *failure = "chunk lists not ready";
        return ready;
    }

    // The body runs before any member is destroyed, so the engine, the server and the folders are
    // still whole while a running job gets up to 20 s to end.
    ~Fixture()
    {
        // A list request still retrying is aborted by the engine as it goes.
        (void)QTest::qWaitFor([this] { return !engine.IsJobRunning(); }, 20000);
    }
};

// Runs in place of the job's Run: holds the worker until the job is aborted (or 20 s pass), then
// runs it, so that a cancel always lands before the check has ended.
struct AbortGate
{
    // Written on the thread that runs the job and polled by the test thread, hence atomic.
    std::atomic<LdChunkDownloadJob*> job{nullptr};

    LdChunkDownloadManager::JobRunner runner()
    {
        // The lambda keeps the address of the gate, so the gate has to outlive the jobs that run
        // through it.
        return [this](LdChunkDownloadJob* j) {
            j->SetTimings(shortTimings());
            QEventLoop loop;
            QTimer bound;
            bound.setSingleShot(true);
            QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
            // The queued connection matters: quit called before exec has no effect, but a queued
            // quit waits in this thread's event queue. An abort that falls between the IsAborted
            // test and exec still ends the loop.
            QObject::connect(j, &LdChunkDownloadJob::SignalAbort, &loop, &QEventLoop::quit,
                             Qt::QueuedConnection);
            bound.start(20000);
            // Published after the connections are made. The test sends its cancel once it sees the
            // pointer, and by then the abort signal is already wired to the loop.
            job = j;
            if (!j->IsAborted())
                loop.exec();
            // Run is called for an aborted job too, so that the job ends along its own path and
            // the engine gets to see it end.
            j->Run();
        };
    }
};
} // namespace

// Qt Test calls initTestCase once, then the other slots in the order declared, with init before
// each test and before each row of routeTable_data.
class TestGameCheckRoute : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void routeTable_data();
    void routeTable();
    void chunkCheckReportsProgress();
    void cancelledChunkCheck();

private:
    std::unique_ptr<LdTestEventSink> m_pSink;
};

void TestGameCheckRoute::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    m_pSink = std::make_unique<LdTestEventSink>();
}

// Clears what the row before left behind. The -1 is the value routeTable expects to find again
// when a check was refused, and with the route set to false a true can only stem from the row
// itself.
void TestGameCheckRoute::init()
{
    takeReports(*m_pSink);
    LdUIManager* ui = LdUIManager::getInstance();
    LdTestRunState::publish(LdDownRunState::Idle);
    ui->setGameCheckStatusFrom(-1);
    ui->setChunkRoute(false);
}

// One row for each combination of origin and chunk state worth telling apart. As the row names
// say, origin 0 is a start, 2 a repair, 3 an update and 4 a pre-download. Result 0 means the check
// started, -2 that there was no list to check, and -3 that chunks were switched on but the engine
// had no data. Repair takes the whole route even with chunks on.
void TestGameCheckRoute::routeTable_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("chunkState");
    QTest::addColumn<bool>("withPreDownload");
    QTest::addColumn<bool>("withLists");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("tips"); // -1 none, 0 false, 1 true

    // origin, chunk, pre-download, lists, force -> result, route, tips
    QTest::newRow("start, chunk off") << 0 << int(ChunkOff) << false << true << false << 0 << "whole" << 0;
    QTest::newRow("start, chunk off, forced")
        << 0 << int(ChunkOff) << false << true << true << 0 << "whole" << 0;
    QTest::newRow("repair, chunk off") << 2 << int(ChunkOff) << false << true << false << 0 << "whole" << 0;
    QTest::newRow("update, chunk off") << 3 << int(ChunkOff) << false << true << false << 0 << "whole" << 1;
    QTest::newRow("pre-download, chunk off")
        << 4 << int(ChunkOff) << true << true << false << 0 << "whole" << -1;
    QTest::newRow("pre-download, chunk off, no pre-download")
        << 4 << int(ChunkOff) << false << true << false << -2 << "none" << -1;
    QTest::newRow("start, chunk off, no list")
        << 0 << int(ChunkOff) << false << false << false << -2 << "none" << -1;
    QTest::newRow("start, chunk on") << 0 << int(ChunkReady) << false << true << false << 0 << "chunk" << 0;
    QTest::newRow("start, chunk on, forced")
        << 0 << int(ChunkReady) << false << true << true << 0 << "chunk" << 0;
    QTest::newRow("repair, chunk on") << 2 << int(ChunkReady) << false << true << false << 0 << "whole" << 0;
    QTest::newRow("update, chunk on") << 3 << int(ChunkReady) << false << true << false << 0 << "chunk" << 1;
    QTest::newRow("pre-download, chunk on")
        << 4 << int(ChunkReady) << true << true << false << 0 << "chunk" << -1;
    QTest::newRow("pre-download, chunk on, no pre-download")
        << 4 << int(ChunkReady) << false << true << false << -2 << "none" << -1;
    QTest::newRow("start, chunk on, no data")
        << 0 << int(ChunkWithoutData) << false << true << false << -3 << "none" << -1;
    // A repair does not depend on the engine's lists, so the state that gives a start the result
    // -3 leaves it unaffected.
    QTest::newRow("repair, chunk on, no data")
        << 2 << int(ChunkWithoutData) << false << true << false << 0 << "whole" << 0;
}

void TestGameCheckRoute::routeTable()
{
    QFETCH(int, origin);
    QFETCH(int, chunkState);
    QFETCH(bool, withPreDownload);
    QFETCH(bool, withLists);
    QFETCH(bool, force);
    QFETCH(int, result);
    QFETCH(QString, route);
    QFETCH(int, tips);

    Fixture f;
    QString failure;
    QVERIFY2(f.setUp(&failure), qPrintable(failure));
    // The job itself does not run here: only how the check was started counts.
    f.engine.SetJobRunner([](LdChunkDownloadJob*) {});
    QVERIFY2(f.load(ChunkState(chunkState), withPreDownload, withLists, &failure), qPrintable(failure));
    // Loading may have produced reports and events of its own. Dropping them here leaves those of
    // the check.
    takeReports(*m_pSink);
    m_pSink->clear();

    // The spies have to exist before the call: chunkStarts is counted with no event loop run in
    // between, so the start signal must be emitted inside checkGameFileModes.
    QSignalSpy chunkStarts(&f.engine, &LdChunkDownloadManager::SignalChunkDownloadStarted);
    QSignalSpy tipSignals(f.store.get(), &LdGameFileDataManager::showCheckingUpdateTipsSignal);
    QCOMPARE(f.store->checkGameFileModes(force, origin), result);

    LdUIManager* ui = LdUIManager::getInstance();
    // The check thread is a direct child of the store. It is looked up right after the call
    // because it goes away once it has finished.
    const QList<LdGameFileCheckThread*> threads =
        f.store->findChildren<LdGameFileCheckThread*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(threads.size(), route == "whole" ? 1 : 0);
    // A QPointer turns null when its object is destroyed. The raw pointers in threads must not be
    // touched after the wait below; checkThread may be.
    QPointer<LdGameFileCheckThread> checkThread = threads.isEmpty() ? nullptr : threads.first();
    QCOMPARE(chunkStarts.count(), route == "chunk" ? 1 : 0);
    // The route is set before the check can be refused. So -3 leaves it true, and -2 leaves it
    // true with ChunkReady but false with ChunkOff.
    QCOMPARE(f.store->isChunkRoute(),
             route == "chunk" || (result == -3) || (result == -2 && chunkState == ChunkReady));
    QCOMPARE(ui->isChunkRoute(), f.store->isChunkRoute());
    QCOMPARE(ui->getGameCheckStatusFrom(), result == 0 ? origin : -1);

    if (route == "whole") {
        LdGameFileCheckThread* thread = threads.first();
        const QByteArray expectedList = origin == 4 ? f.pre.resourceJson : f.current.resourceJson;
        QCOMPARE(thread->fileList().size(),
                 QJsonDocument::fromJson(expectedList).object().value("resource").toArray().size());
        // Two lists may have the same number of files, so the md5 of the first entry is compared
        // as well.
        QCOMPARE(thread->fileList().first().value("md5").toString(), QJsonDocument::fromJson(expectedList)
                                                                         .object()
                                                                         .value("resource")
                                                                         .toArray()
                                                                         .first()
                                                                         .toObject()
                                                                         .value("md5")
                                                                         .toString());
        QCOMPARE(thread->isForceFullHashCheck(), force);
        QCOMPARE(thread->checkFrom(), origin);
        QCOMPARE(thread->isPreDownloadSwitchOn(), withPreDownload);
        QCOMPARE(thread->isPreDownload(), origin == 4);
        QVERIFY(QFileInfo(f.install()).isDir());
        // The game status follows from the download home page's run alone: the check leaves it.
        QTRY_VERIFY_WITH_TIMEOUT(checkThread.isNull(), 20000);
        QCOMPARE(ui->getGameStatus(), 0);
    }
    if (route == "chunk") {
        QCOMPARE(chunkStarts.at(0).at(0).toBool(), force);
        QCOMPARE(chunkStarts.at(0).at(1).value<ChunkDownloadType>(),
                 origin == 4 ? ChunkDownloadPreDownload : ChunkDownloadGame);
        QCOMPARE(f.engine.CacheDir(), f.install() + "/launcherDownload");
        QCOMPARE(f.engine.PreDownDir(), f.install() + "/launcherPreDownload");
        QCOMPARE(ui->getGameStatus(), 0);
        // Every file of the checked list is a file of the check.
        const LdTestRelease& checked = origin == 4 ? f.pre : f.current;
        // The start rows use the current release, so the store must hold its three files, no more
        // and no fewer.
        QCOMPARE(f.store->getGameObjectCount(), checked.files.size());
        for (const LdTestReleaseFile& file : checked.files)
            QVERIFY(f.store->containsGameObject(file.dest));
        QVERIFY(m_pSink->waitForEvent(10047));
    }

    // A negative value stands for no signal at all, which differs from one signal carrying false.
    if (tips < 0) {
        QCOMPARE(tipSignals.count(), 0);
    } else {
        QCOMPARE(tipSignals.count(), 1);
        QCOMPARE(tipSignals.at(0).at(0).toBool(), tips == 1);
    }
    if (tips == 1) {
        QVERIFY(m_pSink->waitForEvent(10058));
        QCOMPARE(m_pSink->last(10058).property("samplehash_switch"), QString("1"));
    }
    if (result != 0) {
        QVERIFY(m_pSink->waitForEvent(10099));
        const LdTestMessage event = m_pSink->last(10099);
        QCOMPARE(event.code(), result);
        QCOMPARE(event.property("check_from"), QString::number(origin));
        QCOMPARE(event.msg(), result == -3 ? QString("chunk download is not support")
                                           : QString("get game resource failed: empty list"));
        // Comparing with the result, instead of just looking for the text, also proves that the -2
        // rows do not send this report.
        QCOMPARE(
            takeReports(*m_pSink).self.contains("start chunk download but chunk download is not support"),
            result == -3);
    }
    // A check thread goes away by itself once it has finished.
    if (route == "whole")
        QTRY_VERIFY_WITH_TIMEOUT(checkThread.isNull(), 20000);
}

// Lets the real job run against files that are not there yet, and follows its progress through the
// download manager to the list of files to move.
void TestGameCheckRoute::chunkCheckReportsProgress()
{
    Fixture f;
    QString failure;
    QVERIFY2(f.setUp(&failure), qPrintable(failure));
    f.engine.SetJobRunner([](LdChunkDownloadJob* job) {
        job->SetTimings(shortTimings());
        job->Run();
    });
    QVERIFY2(f.load(ChunkReady, false, true, &failure), qPrintable(failure));

    QList<float> percents;
    // With this as the context object the lambda runs on the test's thread, so percents needs no
    // lock.
    connect(f.down.get(), &LdGameDownManager::updateCheckFilesProgressSignal, this,
            [&](float percent) { percents << percent; });
    QSignalSpy finished(&f.engine, &LdChunkDownloadManager::SignalChunkDownFinish);
    QSignalSpy aborted(LdUIManager::getInstance(), &LdUIManager::SignalGameFileCheckingAborted);
    QCOMPARE(f.store->checkGameFileModes(false, 0), 0);
    // wait reports a signal that arrives while it runs. If the signal came earlier it returns
    // false, and the count decides instead.
    QVERIFY(finished.wait(60000) || finished.count() == 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(aborted.count(), 0);

    QVERIFY(!percents.isEmpty());
    // Equal neighbours are allowed; a value that drops is not.
    for (int i = 1; i < percents.size(); ++i)
        QVERIFY(percents.at(i) >= percents.at(i - 1));
    QCOMPARE(percents.last(), 100.0f);
    // The engine's move list reached the store: every file waits in the staging folder.
    QCOMPARE(f.store->getFileToMoveModelCount(), f.current.files.size());
    QString sourceDir;
    QString destPath;
    QVERIFY(f.store->takeFileToMoveModel(sourceDir, destPath));
    QCOMPARE(QDir::cleanPath(sourceDir), f.install() + "/launcherDownload");
    // Starts at -1 because QFileInfo gives size 0 for a missing file: a destPath that is not in
    // the release can then not pass by accident.
    qint64 listed = -1;
    for (const LdTestReleaseFile& file : f.current.files) {
        if (file.dest == destPath)
            listed = file.size;
    }
    QCOMPARE(QFileInfo(sourceDir + "/" + destPath).size(), listed);
}

// Cancels while the job is held in the gate, then expects one abort signal, an idle engine and no
// finish signal.
void TestGameCheckRoute::cancelledChunkCheck()
{
    Fixture f;
    QString failure;
    QVERIFY2(f.setUp(&failure), qPrintable(failure));
    AbortGate gate;
    f.engine.SetJobRunner(gate.runner());
    QVERIFY2(f.load(ChunkReady, false, true, &failure), qPrintable(failure));

    QSignalSpy aborted(LdUIManager::getInstance(), &LdUIManager::SignalGameFileCheckingAborted);
    QSignalSpy checkFinished(&f.engine, &LdChunkDownloadManager::SignalCheckFinished);
    QCOMPARE(f.store->checkGameFileModes(false, 0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(gate.job.load() != nullptr, 20000);
    // The cancel enters through the UI manager's signal and not through a call on the engine, so
    // the wiring between the two is tested as well.
    emit LdUIManager::getInstance()->SignalCancelChecking();
    QVERIFY(aborted.wait(30000) || aborted.count() == 1);
    QCOMPARE(aborted.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!f.engine.IsJobRunning(), 20000);
    // Read after the engine has gone idle. While the job was still running, a count of zero would
    // prove nothing.
    QCOMPARE(checkFinished.count(), 0);
    // Nothing was downloaded into the staging folder.
    QVERIFY(!QFileInfo::exists(f.install() + "/launcherDownload/readme.txt"));
}

// Runs on a QCoreApplication, without a GUI. The moc include has to follow because the Q_OBJECT
// class is declared in a source file.
QTEST_GUILESS_MAIN(TestGameCheckRoute)
#include "tst_gamecheckroute.moc"
