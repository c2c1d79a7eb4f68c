#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkJobTestData.h"
#include "LdTestHttpServer.h"
#include "LdTestRelease.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace ChunkJobTest;
using Job = LdChunkDownloadJob;

// What the job's one-second timer produces while a download runs: speed and remaining time, the
// disk test, the saved download time, the CDN measurement, the speed limit and the merge-failure
// report throttle. Ticks are shortened; the job runs on the test's thread.
namespace {
struct Scene
{
    Folders f;
    LdTestHttpServer server;
    LdTestRelease release;
    JobPlan plan;
    QStringList cdnNames;

    Scene(int files, qint64 fileSize, qint64 chunkSize, const QStringList& cdns = {"cdn"}) : cdnNames(cdns)
    {
        server.start();
        release.root = f.releases();
        release.version = "1.0.0";
        release.chunkSize = chunkSize;
        for (int i = 0; i < files; ++i)
            release.files.append({QString("/Data/f%1.pak").arg(i), fileSize, quint32(11 + i), {}});
        release.write();
        plan.model = modelOf(release);
        plan.basePath = release.resourcesBasePath();
        for (const QString& name : cdns) {
            serve(server, name, release);
            plan.cdns << cdn(server.url("/" + name + "/"));
        }
    }

    void throttle(qint64 bytesPerSecond)
    {
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = bytesPerSecond;
        for (const QString& name : qAsConst(cdnNames)) {
            for (const LdTestReleaseFile& file : qAsConst(release.files))
                server.setFault(servedPath(name, release, file.dest), slow);
        }
    }

    bool stagedRight() const
    {
        for (const LdTestReleaseFile& file : release.files) {
            if (md5OfFile(under(f.dest(), file.dest)) != release.md5ByDest.value(file.dest))
                return false;
        }
        return true;
    }
};

// The ticks of the main timer: each one emits the speed first, then the remaining time.
struct Ticks
{
    int count = 0;
    quint64 lastProgress = 0;
    QStringList problems;
};
} // namespace

class TestChunkJobTimer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerTypes(); }
    void speedAndRestTime();
    void diskTestEveryEleventhTick();
    void downloadTimeSavedEverySixtyTicks();
    void downloadTimeLeavesOutThePause();
    void cdnTestStartsOverAfterAPause();
    void speedLimitHolds_data();
    void speedLimitHolds();
    void mergeFailureReportsAreThrottled_data();
    void mergeFailureReportsAreThrottled();
};

void TestChunkJobTimer::speedAndRestTime()
{
    Scene s(2, 48 * 1024, 4096);
    s.throttle(40000);
    s.plan.timings.tickMs = 50;
    s.plan.timings.cdnTestMs = 100;
    s.plan.speedWindow = 3;
    auto job = s.plan.make(s.f);
    const quint64 total = quint64(s.release.totalSize);
    Ticks ticks;
    quint64 speedNow = 0;
    int withSpeed = 0;
    bool loopRunning = false;
    connect(job.get(), &Job::SignalDownProgressUpdate, this, [&](qulonglong current, qulonglong) {
        ticks.lastProgress = current;
        loopRunning = true;
    });
    connect(job.get(), &Job::SignalDownSpeedUpdate, this, [&](qulonglong speed) { speedNow = speed; });
    // Every remaining time follows from the speed just sent and the bytes still missing.
    connect(job.get(), &Job::SignalRestTimeUpdate, this, [&](const QString& text) {
        if (!loopRunning)
            return;
        ++ticks.count;
        const QString expected =
            speedNow > 0 ? Job::FormatRestTime((total - ticks.lastProgress) / speedNow) : QString("--:--:--");
        withSpeed += speedNow > 0 ? 1 : 0;
        if (text != expected)
            ticks.problems << QString("%1 instead of %2").arg(text, expected);
    });
    // The last download done: no speed and no remaining time (later ticks, while the merges end,
    // show the window's average again).
    qulonglong speedAtAllDownloaded = 1;
    connect(job.get(), &Job::SignalAllDownloadTaskDone, this, [&] { speedAtAllDownloaded = speedNow; });
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(s.stagedRight());
    QCOMPARE(ticks.problems, QStringList());
    QVERIFY2(withSpeed >= 3, qPrintable(QString::number(withSpeed)));
    QCOMPARE(speedAtAllDownloaded, qulonglong(0));
}

void TestChunkJobTimer::diskTestEveryEleventhTick()
{
    Scene s(1, 64 * 1024, 4096);
    // Still downloading at the 33rd tick however late a loaded machine fires the ticks.
    s.throttle(1000);
    s.plan.timings.tickMs = 20;
    s.plan.timings.cdnTestMs = 40;
    auto job = s.plan.make(s.f);
    // The staging folder has room; the chunk folder's volume has none.
    const QString chunks = s.f.chunks();
    job->SetFreeSpaceQuery([chunks](const QString& folder) -> qint64 {
        return folder.startsWith(chunks) ? 0 : qint64(1) << 40;
    });
    int tick = 0;
    QList<int> atTicks;
    QList<QList<QVariant>> args;
    quint64 current = 0;
    connect(job.get(), &Job::SignalDownProgressUpdate, this, [&](qulonglong c, qulonglong) { current = c; });
    connect(job.get(), &Job::SignalRestTimeUpdate, this, [&] { ++tick; });
    connect(job.get(), &Job::SignalDownloadSpaceNotEnough, this, [&](qlonglong left, qlonglong needed) {
        atTicks << tick;
        args << QList<QVariant>{left, needed, qlonglong(quint64(s.release.totalSize) - current)};
        if (atTicks.size() == 3)
            QTimer::singleShot(0, job.get(), &Job::Abort);
    });
    job->Run();

    // The 11th, 22nd and 33rd tick (a tick's remaining time comes just before its disk test).
    QCOMPARE(atTicks, (QList<int>{11, 22, 33}));
    for (const QList<QVariant>& a : qAsConst(args)) {
        QCOMPARE(a.at(0).toLongLong(), -LdChunkDownModel::kReservedBytes);
        QCOMPARE(a.at(1).toLongLong(), a.at(2).toLongLong());
    }
}

void TestChunkJobTimer::downloadTimeSavedEverySixtyTicks()
{
    Scene s(1, 64 * 1024, 4096);
    // Slow enough that the download still runs at tick 61 however late a loaded machine fires
    // the ticks; the test ends it with an abort.
    s.throttle(1000);
    s.plan.timings.tickMs = 10;
    s.plan.timings.cdnTestMs = 20;
    auto job = s.plan.make(s.f);
    const QString mainState = s.f.mainState();
    int tick = 0;
    bool goneBeforeSave = false;
    bool backAfterSave = false;
    // The file is taken away before tick 60; the save of tick 60 writes it again, and nothing else
    // writes it in between.
    connect(job.get(), &Job::SignalRestTimeUpdate, this, [&] {
        // A tick's remaining time comes before its save.
        ++tick;
        if (tick == 58) {
            QFile::remove(mainState);
        } else if (tick == 60) {
            goneBeforeSave = !QFileInfo::exists(mainState);
        } else if (tick == 61) {
            backAfterSave = QFileInfo::exists(mainState);
            QTimer::singleShot(0, job.get(), &Job::Abort);
        }
    });
    job->Run();

    QVERIFY(tick >= 61);
    QVERIFY(goneBeforeSave);
    QVERIFY(backAfterSave);
    const QJsonObject state = readJson(mainState);
    QCOMPARE(state.value("downloadStatus").toString(), QString("abort"));
    QVERIFY(state.contains("downloadTime"));
}

void TestChunkJobTimer::downloadTimeLeavesOutThePause()
{
    Scene s(1, 96 * 1024, 4096);
    s.throttle(60000);
    s.plan.timings.tickMs = 50;
    s.plan.timings.cdnTestMs = 100;
    auto job = s.plan.make(s.f);
    QElapsedTimer wall;
    QElapsedTimer paused;
    qint64 pausedMs = 0;
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    connect(job.get(), &Job::SignalCDNCheckResult, this, [&] {
        job->Pause();
        paused.start();
        QTimer::singleShot(3000, Qt::PreciseTimer, this, [&] {
            pausedMs = paused.elapsed();
            job->Continue();
        });
    });
    wall.start();
    job->Run();
    const qint64 wallMs = wall.elapsed();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(pausedMs >= 3000);
    // Milliseconds in the signal, seconds in the state file; neither counts the pause.
    const qint64 reportedMs = finish.first().at(1).toLongLong();
    QVERIFY2(reportedMs <= wallMs - pausedMs + 500,
             qPrintable(QString("%1 of %2 ms, paused %3 ms").arg(reportedMs).arg(wallMs).arg(pausedMs)));
    QVERIFY(reportedMs > 0);
    const qint64 savedSeconds = readJson(s.f.mainState()).value("downloadTime").toVariant().toLongLong();
    QCOMPARE(savedSeconds, reportedMs / 1000);
}

void TestChunkJobTimer::cdnTestStartsOverAfterAPause()
{
    Scene s(1, 256 * 1024, 4096, {"a", "b"});
    s.throttle(20000);
    // The second CDN never answers, so its measurement lasts its whole time, in which the pause
    // surely comes however slowly a loaded machine polls.
    LdTestHttpFault silent;
    silent.stallBeforeHeadersMs = -1;
    for (const LdTestReleaseFile& file : qAsConst(s.release.files))
        s.server.setFault(servedPath("b", s.release, file.dest), silent);
    s.plan.timings.tickMs = 20;
    s.plan.timings.cdnTestMs = 2000;
    auto job = s.plan.make(s.f);
    QSignalSpy cdnResult(job.get(), &Job::SignalCDNCheckResult);
    QString firstTested;
    int requestsAtContinue = -1;
    bool pausedOnce = false;
    // Paused while the second CDN is measured; the measurement then starts over with the first.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        const QList<LdTestHttpRequest> requests = s.server.requests();
        if (requests.isEmpty())
            return;
        if (firstTested.isEmpty())
            firstTested = requests.first().path.section('/', 1, 1);
        if (!pausedOnce && requests.last().path.section('/', 1, 1) != firstTested) {
            pausedOnce = true;
            job->Pause();
        }
        // Counted once the requests the pause cut off have reached the server and gone: a loaded
        // server may read a request sent just before the pause much later.
        if (pausedOnce && requestsAtContinue < 0 && s.server.openConnections() == 0) {
            requestsAtContinue = s.server.requestCount();
            job->Continue();
        }
        if (requestsAtContinue >= 0 && cdnResult.size() == 1) {
            poll.stop();
            job->Abort();
        }
    });
    poll.start(5);
    job->Run();

    QVERIFY(pausedOnce);
    QVERIFY(requestsAtContinue > 0);
    const QList<LdTestHttpRequest> requests = s.server.requests();
    QVERIFY(requests.size() > requestsAtContinue);
    QCOMPARE(requests.at(requestsAtContinue).path.section('/', 1, 1), firstTested);
    QCOMPARE(cdnResult.size(), 1);
    QCOMPARE(cdnResult.first().at(0).value<QList<LdCDNData>>().size(), 2);
}

void TestChunkJobTimer::speedLimitHolds_data()
{
    QTest::addColumn<int>("cdnTestMs");
    QTest::newRow("after the CDN test") << 100;
    // The whole window falls inside the measurement of the first CDN.
    QTest::newRow("during the CDN test") << 60000;
}

void TestChunkJobTimer::speedLimitHolds()
{
    // The limit is shared by every chunk in flight, and the CDN measurement honours it too: over a
    // few seconds no more than about the limit arrives (less is always allowed on a busy machine).
    QFETCH(int, cdnTestMs);
    const qint64 limit = 200 * 1024;
    Scene s(4, 256 * 1024, 4096);
    s.plan.timings.tickMs = 100;
    s.plan.timings.cdnTestMs = cdnTestMs;
    s.plan.timings.processLimits.checkIntervalMs = 1000;
    auto job = s.plan.make(s.f);
    job->SetSpeedLimit(limit);
    QElapsedTimer window;
    quint64 atStart = 0;
    quint64 current = 0;
    qint64 measuredMs = -1;
    quint64 measuredBytes = 0;
    connect(job.get(), &Job::SignalDownProgressUpdate, this, [&](qulonglong c, qulonglong) {
        current = c;
        if (!window.isValid() && c > 0) {
            window.start();
            atStart = c;
        }
        if (window.isValid() && measuredMs < 0 && window.elapsed() >= 3000) {
            measuredMs = window.elapsed();
            measuredBytes = c - atStart;
            QTimer::singleShot(0, job.get(), &Job::Abort);
        }
    });
    job->Run();

    QVERIFY(measuredMs >= 3000);
    // Chunks still in flight at the start of the window may complete inside it.
    const double allowed = 1.1 * double(limit) * double(measuredMs) / 1000.0 + 8 * 4096;
    QVERIFY2(
        double(measuredBytes) <= allowed,
        qPrintable(QString("%1 bytes in %2 ms, limit %3 B/s").arg(measuredBytes).arg(measuredMs).arg(limit)));
    QVERIFY(measuredBytes > 0);
}

void TestChunkJobTimer::mergeFailureReportsAreThrottled_data()
{
    QTest::addColumn<int>("throttleMs");
    QTest::addColumn<int>("reportsDuringRun");
    // The report time is shared by every job of the process: the rows run in this order.
    QTest::newRow("no throttle: every failure") << 0 << 2;
    QTest::newRow("right after, 300 s: none until the end") << 300000 << 0;
}

void TestChunkJobTimer::mergeFailureReportsAreThrottled()
{
    QFETCH(int, throttleMs);
    QFETCH(int, reportsDuringRun);
    Scene s(1, 3 * 1024, 1024);
    // The list names an MD5 that the file's bytes never give: the merge fails, the file is fetched
    // again, and the merge fails once more.
    const QString listed = s.release.md5ByDest.value("/Data/f0.pak");
    s.plan.model->resourceJson = QString::fromUtf8(s.release.resourceJson)
                                     .replace(listed, QString::fromLatin1(LdMd5::hashHex("other")))
                                     .toUtf8();
    QString error;
    QCOMPARE(InitGameChunkResourceModel(s.plan.model.data(), error), 0);
    s.plan.timings.mergeStatReportMs = throttleMs;
    auto job = s.plan.make(s.f);
    QSignalSpy stat(job.get(), &Job::SignalReportMergeFailedStat);
    int duringRun = -1;
    connect(job.get(), &Job::SignalChunkDownCriticalErrorOccur, this, [&] {
        duringRun = stat.size();
        QTimer::singleShot(0, job.get(), &Job::Abort);
    });
    job->Run();

    QCOMPARE(duringRun, reportsDuringRun);
    // The end of the run always reports, with every failure counted.
    QCOMPARE(stat.size(), reportsDuringRun + 1);
    QCOMPARE(stat.last().at(0).toString(), QString("MergeFailedStat: {\"DestMD5WrongError\":2}"));
}

QTEST_GUILESS_MAIN(TestChunkJobTimer)
#include "tst_chunkjobtimer.moc"
