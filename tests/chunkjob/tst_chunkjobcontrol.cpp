#include "ChunkControlFixture.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <future>

using namespace ChunkControl;
using M = LdChunkDownloadManager;

// Pause, continue and abort reach a running job from the main thread through the manager, while
// the job works on its worker thread and its checks and merges run on the pool: during the check,
// during downloads, during merges and around the end of the run.
class TestChunkJobControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerTypes(); }
    void abortDuringCheck();
    void pauseDuringCheckHoldsTheDownload();
    void pauseAndContinueDuringDownloads();
    void abortDuringDownloads();
    void pauseAndContinueDuringMerges();
    void abortDuringMerges();
    void controlAroundTheEnd_data();
    void controlAroundTheEnd();
    void stress();
};

namespace {
// Holds every check of a file in the check callback until opened; counts the checks that came.
struct CheckGate
{
    std::promise<void> promise;
    std::shared_future<void> opened{promise.get_future().share()};
    std::atomic_int entered{0};

    LdChunkDownloadManager::Callback callback()
    {
        return [this](const QString&, qint64, const QString&) {
            ++entered;
            opened.wait();
            return true;
        };
    }
    void open() { promise.set_value(); }
};
} // namespace

void TestChunkJobControl::abortDuringCheck()
{
    // With differences ignored, every check asks the callback; the callback holds the check.
    Control c(manyFiles(40, 4096), 1024, {"cdn"}, true);
    CheckGate gate;
    c.manager.SetCallback(gate.callback());
    c.manager.SetLocalVersion("0.9.0");
    QVERIFY(c.manager.WaitForLocalModelLoaders(10000));
    QSignalSpy aborted(&c.manager, &M::SignalCheckAborted);
    QSignalSpy checked(&c.manager, &M::SignalCheckFinished);
    QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
    QSignalSpy reset(&c.manager, &M::SignalResetMoveFileList);
    c.start();
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered.load() > 0, kWaitMs);
    c.manager.PauseChunkDownload();
    c.manager.AbortChunkDownload();
    c.manager.ContinueChunkDownload();
    gate.open();
    QVERIFY(c.waitIdle());

    QCOMPARE(aborted.size(), 1);
    QCOMPARE(checked.size(), 0);
    QCOMPARE(finish.size(), 0);
    // Emptied at the start and again for the abort.
    QCOMPARE(reset.size(), 2);
    QCOMPARE(c.server.requestCount(), 0);
    QCOMPARE(filesUnder(c.f.dest()), QStringList{LdChunkDownloadJob::kDestStateFileName});
}

void TestChunkJobControl::pauseDuringCheckHoldsTheDownload()
{
    Control c(manyFiles(10, 4096), 1024, {"cdn"}, true);
    CheckGate gate;
    c.manager.SetCallback(gate.callback());
    c.manager.SetLocalVersion("0.9.0");
    QVERIFY(c.manager.WaitForLocalModelLoaders(10000));
    QSignalSpy checked(&c.manager, &M::SignalCheckFinished);
    QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
    c.start();
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered.load() > 0, kWaitMs);
    c.manager.PauseChunkDownload();
    gate.open();
    QVERIFY(checked.wait(kWaitMs));
    QCOMPARE(checked.first().at(1).toBool(), true);
    // The loop starts paused: nothing is asked of the CDN until the continue.
    QTest::qWait(200);
    QCOMPARE(c.server.requestCount(), 0);
    QVERIFY(finish.isEmpty());
    c.manager.ContinueChunkDownload();
    QVERIFY(finish.wait(kWaitMs));
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(c.stagedRight(true));
    QVERIFY(c.waitIdle());
    QCOMPARE(c.mainStatus(), QString("finished"));
}

void TestChunkJobControl::pauseAndContinueDuringDownloads()
{
    Control c(manyFiles(6, 32 * 1024), 4096);
    LdTestHttpFault slow;
    slow.rateBytesPerSecond = 100000;
    c.setFaultAll(slow);
    QSignalSpy progress(&c.manager, &M::SignalDownloadProgressUpdate);
    QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
    c.start();
    // Some chunks are stored, more are on the way.
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 3, kWaitMs);
    c.manager.PauseChunkDownload();
    // The requests in flight are cut off; after that nothing more is asked.
    QTRY_COMPARE_WITH_TIMEOUT(c.server.openConnections(), 0, kWaitMs);
    const int atPause = c.server.requestCount();
    QTest::qWait(300);
    QCOMPARE(c.server.requestCount(), atPause);
    QVERIFY(finish.isEmpty());
    c.manager.ContinueChunkDownload();
    QVERIFY(finish.wait(kWaitMs));
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(c.server.requestCount() > atPause);
    QVERIFY(c.stagedRight(true));
    QVERIFY(c.waitIdle());
    QCOMPARE(c.mainStatus(), QString("finished"));
    QVERIFY(!QFileInfo::exists(c.f.chunks()));
}

void TestChunkJobControl::abortDuringDownloads()
{
    Control c(manyFiles(6, 32 * 1024), 4096);
    LdTestHttpFault slow;
    slow.rateBytesPerSecond = 100000;
    c.setFaultAll(slow);
    QSignalSpy progress(&c.manager, &M::SignalDownloadProgressUpdate);
    QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
    c.start();
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 3, kWaitMs);
    c.manager.AbortChunkDownload();
    QVERIFY(finish.wait(kWaitMs));
    QCOMPARE(finish.first().at(0).toBool(), true);
    QVERIFY(c.waitIdle());
    QCOMPARE(c.mainStatus(), QString("abort"));
    QVERIFY(c.stagedRight(false));
    // The chunks fetched so far stay for the next run, which fetches only the rest.
    QVERIFY(!filesUnder(c.f.chunks()).isEmpty());
    const int firstRun = c.server.requestCount();
    c.server.clearRequests();
    c.setFaultAll(LdTestHttpFault());
    QSignalSpy finish2(&c.manager, &M::SignalChunkDownFinish);
    c.start();
    QVERIFY(finish2.wait(kWaitMs));
    QCOMPARE(finish2.first().at(0).toBool(), false);
    QVERIFY(c.stagedRight(true));
    QVERIFY(c.server.requestCount() < 6 * 8);
    QVERIFY(firstRun > 0);
}

void TestChunkJobControl::pauseAndContinueDuringMerges()
{
    // Every chunk is on disk: the run is all merges on the pool, and the UI keeps pausing and
    // continuing while they start, end and are deleted.
    Control c(manyFiles(300, 8 * 1024), 1024);
    c.placeAllChunks();
    QSignalSpy checked(&c.manager, &M::SignalCheckFinished);
    QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
    c.start();
    QVERIFY(checked.wait(kWaitMs));
    int pairs = 0;
    while (finish.isEmpty() && pairs < 5000) {
        c.manager.PauseChunkDownload();
        c.manager.ContinueChunkDownload();
        ++pairs;
        QCoreApplication::processEvents();
    }
    QVERIFY(finish.wait(kWaitMs) || !finish.isEmpty());
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(c.waitIdle());
    QVERIFY(c.stagedRight(true));
    QCOMPARE(c.server.requestCount(), 0);
    QCOMPARE(readJson(c.f.destState()).value("finished").toObject().size(), 300);
}

void TestChunkJobControl::abortDuringMerges()
{
    Control c(manyFiles(200, 8 * 1024), 1024);
    c.placeAllChunks();
    QSignalSpy checked(&c.manager, &M::SignalCheckFinished);
    QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
    c.start();
    QVERIFY(checked.wait(kWaitMs));
    c.manager.PauseChunkDownload();
    c.manager.AbortChunkDownload();
    QVERIFY(finish.wait(kWaitMs));
    QCOMPARE(finish.first().at(0).toBool(), true);
    QVERIFY(c.waitIdle());
    QCOMPARE(c.mainStatus(), QString("abort"));
    QVERIFY(c.stagedRight(false));
    // What was merged is recorded; nothing else is.
    const QJsonObject finished = readJson(c.f.destState()).value("finished").toObject();
    for (auto it = finished.constBegin(); it != finished.constEnd(); ++it)
        QVERIFY(QFileInfo::exists(under(c.f.dest(), it.key())));
}

void TestChunkJobControl::controlAroundTheEnd_data()
{
    QTest::addColumn<QString>("calls");
    QTest::newRow("pause, continue") << "pc";
    QTest::newRow("pause") << "p";
    QTest::newRow("abort") << "a";
    QTest::newRow("all") << "pca";
}

void TestChunkJobControl::controlAroundTheEnd()
{
    // From the moment the last merge has ended until the worker thread has finished and the job is
    // gone, the UI keeps calling; the run's result stands.
    QFETCH(QString, calls);
    Control c(manyFiles(60, 2048), 1024);
    c.placeAllChunks();
    std::atomic_bool ending{false};
    std::atomic_int made{0};
    // The worker goes on to its end only once the calls have begun.
    c.setTimings(controlTimings(), {}, [&](LdChunkDownloadJob* job) {
        QObject::connect(
            job, &LdChunkDownloadJob::SignalAllTaskDone, job,
            [&] {
                ending = true;
                // Only a hang guard: a loaded machine may start the calls late.
                QDeadlineTimer bound(kWaitMs);
                while (made.load() < 20 && !bound.hasExpired())
                    QThread::yieldCurrentThread();
            },
            Qt::DirectConnection);
    });
    QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
    c.start();
    QTRY_VERIFY_WITH_TIMEOUT(ending.load(), kWaitMs);
    while (c.manager.IsJobRunning()) {
        for (const QChar call : calls) {
            if (call == 'p')
                c.manager.PauseChunkDownload();
            else if (call == 'c')
                c.manager.ContinueChunkDownload();
            else
                c.manager.AbortChunkDownload();
        }
        ++made;
        QCoreApplication::processEvents();
    }
    QVERIFY(made.load() >= 20);
    // Nothing to reach any more.
    c.manager.PauseChunkDownload();
    c.manager.AbortChunkDownload();
    c.manager.ContinueChunkDownload();
    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QCOMPARE(c.mainStatus(), QString("finished"));
    QVERIFY(c.stagedRight(true));
}

void TestChunkJobControl::stress()
{
    // A thousand small files, some on the CDN and most already in chunk files, and runs that the UI
    // pauses and continues at random and aborts at a random moment: during the check, during
    // downloads and merges. The last run is only paused and continued and must finish with every
    // file right.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("stress seed: %u", seed);
    QRandomGenerator random(seed);
    Control c(manyFiles(1000, 512), 512);
    for (int i = 0; i < c.release.files.size(); ++i) {
        if (i % 25 != 0)
            placeChunks(c.release, c.release.files.at(i).dest, c.f.chunks());
    }
    const int runs = 3;
    QString lastStatus;
    for (int run = 0; run < runs; ++run) {
        const bool last = run == runs - 1;
        QSignalSpy finish(&c.manager, &M::SignalChunkDownFinish);
        // A middle run that was not aborted in time may have finished every file; the next run
        // then has nothing to do.
        QSignalSpy nothingToDo(&c.manager, &M::SignalChunkDownFinishNoNeedDownload);
        QSignalSpy checkAborted(&c.manager, &M::SignalCheckAborted);
        QSignalSpy checkProgress(&c.manager, &M::SignalCheckedSizeUpdate);
        QSignalSpy checked(&c.manager, &M::SignalCheckFinished);
        c.start();
        QCoreApplication::sendPostedEvents(&c.manager, QEvent::MetaCall);
        // The first run is aborted during the check, the middle ones once the check is over.
        const int abortDelayMs = int(random.bounded(run == 0 ? 50 : 400));
        QElapsedTimer sinceMark;

        bool abortSent = last;
        bool paused = false;
        int calls = 0;
        while (c.manager.IsJobRunning()) {
            const bool marked = run == 0 ? !checkProgress.isEmpty() : !checked.isEmpty();
            if (marked && !sinceMark.isValid())
                sinceMark.start();
            if (!abortSent && sinceMark.isValid() && sinceMark.elapsed() >= abortDelayMs) {
                c.manager.AbortChunkDownload();
                abortSent = true;
            }
            // The pauses come early; later calls only end one.
            const bool early = calls < 300;
            if ((early && random.bounded(3) == 0) || (!early && paused)) {
                if (paused)
                    c.manager.ContinueChunkDownload();
                else
                    c.manager.PauseChunkDownload();
                paused = !paused;
            }
            ++calls;
            QTest::qWait(int(random.bounded(3)));
            QVERIFY2(calls < 100000, "run did not end");
        }
        QVERIFY(c.waitIdle());
        QCOMPARE(finish.size() + nothingToDo.size() + checkAborted.size(), 1);
        QVERIFY(c.stagedRight(false));
        if (last) {
            QSignalSpy& ended = finish.isEmpty() ? nothingToDo : finish;
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.first().at(0).toBool(), false);
            lastStatus = finish.isEmpty() ? QString("no_need_process") : QString("finished");
        }
    }
    QVERIFY(c.stagedRight(true));
    QCOMPARE(c.mainStatus(), lastStatus);
}

QTEST_GUILESS_MAIN(TestChunkJobControl)
#include "tst_chunkjobcontrol.moc"
