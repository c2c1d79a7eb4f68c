#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkJobTestData.h"
#include "LdTestHttpServer.h"
#include "LdTestRelease.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>
#include <atomic>
#include <future>

using namespace ChunkJobTest;
using Job = LdChunkDownloadJob;

namespace {
// A release of count files of chunks x chunkSize bytes on the given CDN folders of one server.
struct Scene
{
    Folders f;
    LdTestHttpServer server;
    LdTestRelease release;
    JobPlan plan;
    QStringList cdnNames;

    Scene(const QList<LdTestReleaseFile>& files, qint64 chunkSize, const QStringList& cdns = {"cdn"})
        : cdnNames(cdns)
    {
        server.start();
        release.root = f.releases();
        release.version = "1.0.0";
        release.chunkSize = chunkSize;
        release.files = files;
        release.write();
        plan.model = modelOf(release);
        plan.basePath = release.resourcesBasePath();
        for (const QString& name : cdns) {
            serve(server, name, release);
            plan.cdns << cdn(server.url("/" + name + "/"));
        }
    }

    QString path(const QString& cdnName, const QString& dest) const
    {
        return servedPath(cdnName, release, dest);
    }

    void setFault(const QString& dest, const LdTestHttpFault& fault, const QStringList& cdns = {})
    {
        for (const QString& name : cdns.isEmpty() ? cdnNames : cdns)
            server.setFault(path(name, dest), fault);
    }

    // The CDN folder a request went to.
    QString cdnOf(const LdTestHttpRequest& request) const { return request.path.section('/', 1, 1); }

    bool stagedRight() const
    {
        for (const LdTestReleaseFile& file : release.files) {
            if (md5OfFile(under(f.dest(), file.dest)) != release.md5ByDest.value(file.dest))
                return false;
        }
        return true;
    }
};

QList<LdTestReleaseFile> manyFiles(int count, qint64 size, quint32 seed = 1)
{
    QList<LdTestReleaseFile> files;
    for (int i = 0; i < count; ++i)
        files.append({QString("/Data/f%1.pak").arg(i, 2, 10, QChar('0')), size, seed + quint32(i), {}});
    return files;
}

LdTestHttpFault throttled(qint64 bytesPerSecond)
{
    LdTestHttpFault fault;
    fault.rateBytesPerSecond = bytesPerSecond;
    return fault;
}

int countReason(const QSignalSpy& spy, const QString& dest, LdEXE::DOWNLOAD_RETRY_REASON reason)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        n += args.at(0).toString() == dest && args.at(2).value<LdEXE::DOWNLOAD_RETRY_REASON>() == reason ? 1
                                                                                                         : 0;
    return n;
}
} // namespace

class TestChunkJobDispatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerTypes(); }
    void rangeAndUrl();
    void requestsInFlight_data();
    void requestsInFlight();
    void requestsUnderALimit_data();
    void requestsUnderALimit();
    void rotationOverCdns();
    void stallRequeuesRequestsInFlight();
    void badChunkFromOneCdn();
    void pauseAndContinue();
    void wrongFileMd5EndsInCriticalError();
    void chunkRetriesAreBounded_data();
    void chunkRetriesAreBounded();
    void blipOnOneCdnStopsNothing();
    void tricklingCdn_data();
    void tricklingCdn();
    void poolTasksEndWithTheRun();
    void wholeFilesStoredInPlace();
    void stagingStateWrittenAtMostOncePerInterval();
    void filesRecordedOnlyAfterAStagingSync_data();
    void slowStoresHoldTheRequestsBack();
    void chunksStoredWhileTheGlobalPoolIsBusy();
    void filesRecordedOnlyAfterAStagingSync();
};

void TestChunkJobDispatch::rangeAndUrl()
{
    Scene s({{"/Data/Sub dir/été a.pak", 3000, 1, {}}}, 1024);
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();
    QCOMPARE(finish.size(), 1);
    QVERIFY(s.stagedRight());

    const QList<LdTestHttpRequest> requests = s.server.requests();
    QCOMPARE(requests.size(), 3);
    QStringList ranges;
    for (const LdTestHttpRequest& request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QString("/cdn/1.0.0/files/Data/Sub dir/été a.pak"));
        ranges << QString::fromLatin1(request.header("Range"));
    }
    ranges.sort();
    QCOMPARE(ranges, QStringList({"bytes=0-1023", "bytes=1024-2047", "bytes=2048-2999"}));
}

void TestChunkJobDispatch::requestsInFlight_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("chunks");
    // Eight in all, during the measurement too; two per file first, and the slots left over go to
    // the files at the front, so that one large file alone keeps eight.
    QTest::newRow("one file") << 1 << 60;
    QTest::newRow("two files") << 2 << 30;
    QTest::newRow("ten files") << 10 << 6;
}

void TestChunkJobDispatch::requestsInFlight()
{
    QFETCH(int, files);
    QFETCH(int, chunks);
    const int peak = Job::kMaxRunningChunks;
    Scene s(manyFiles(files, chunks * 2048), 2048, {"a", "b", "c"});
    // Slow enough that requests overlap.
    for (const LdTestReleaseFile& file : s.release.files)
        s.setFault(file.dest, throttled(40000));
    s.plan.timings.cdnTestMs = 100;
    auto job = s.plan.make(s.f);
    QSignalSpy cdnResult(job.get(), &Job::SignalCDNCheckResult);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QList<LdTestHttpRequest> duringTest;
    connect(job.get(), &Job::SignalCDNCheckResult, this, [&] { duringTest = s.server.requests(); });
    // The downloads of all files go through a few network managers of the job, never one per file.
    int mostManagers = 0;
    int withoutShared = 0;
    int mostInFlight = 0;
    int mostBuffered = 0;
    qint64 mostStoringBytes = 0;
    connect(job.get(), &Job::SignalDownProgressUpdate, this, [&] {
        QSet<QNetworkAccessManager*> managers;
        int inFlight = 0;
        int buffered = 0;
        qint64 storingBytes = 0;
        for (LdChunkDownProcess* process : job->findChildren<LdChunkDownProcess*>()) {
            inFlight += process->RunningCount();
            buffered += process->RunningCount() + process->StoringCount();
            storingBytes += process->StoringBytes();
            if (process->SharedNetworkManagerInUse())
                managers.insert(process->SharedNetworkManagerInUse());
            else
                ++withoutShared;
        }
        mostManagers = qMax(mostManagers, managers.size());
        mostInFlight = qMax(mostInFlight, inFlight);
        mostBuffered = qMax(mostBuffered, buffered);
        mostStoringBytes = qMax(mostStoringBytes, storingBytes);
    });
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(s.stagedRight());
    QCOMPARE(withoutShared, 0);
    QVERIFY(mostManagers >= 1);
    QVERIFY2(mostManagers <= Job::kNetworkManagers, qPrintable(QString::number(mostManagers)));
    QVERIFY(mostManagers <= files);
    QCOMPARE(job->PeakRunningChunks(true), peak);
    // After the measurement as many, unless it left fewer chunks than slots.
    QVERIFY(job->PeakRunningChunks(false) <= peak);
    if (files * chunks - duringTest.size() >= peak)
        QCOMPARE(job->PeakRunningChunks(false), peak);
    // Chunks being stored are out of flight but still hold their bytes: a bounded number of them.
    QVERIFY2(mostInFlight <= peak, qPrintable(QString::number(mostInFlight)));
    QVERIFY2(mostBuffered <= Job::kMaxRunningChunks + Job::kChunkStoreThreads + Job::kSmallChunkStoreThreads,
             qPrintable(QString::number(mostBuffered)));
    // Past the byte bound no request starts; those in flight may still arrive.
    QVERIFY2(mostStoringBytes <= Job::kMaxStoringBytes + Job::kMaxRunningChunks * 2048,
             qPrintable(QString::number(mostStoringBytes)));

    // Ranked once, lowest value first.
    QCOMPARE(cdnResult.size(), 1);
    const QList<LdCDNData> ranked = cdnResult.first().at(0).value<QList<LdCDNData>>();
    QCOMPARE(ranked.size(), 3);
    QVERIFY(ranked.at(0).value <= ranked.at(1).value && ranked.at(1).value <= ranked.at(2).value);
    QCOMPARE(cdnResult.first().at(1).toString(), s.release.resourcesBasePath());
    // The measurement spreads its requests over the CDNs: the first three go to three of them.
    QVERIFY(duringTest.size() >= 3);
    QSet<QString> firstThree;
    for (int i = 0; i < 3; ++i)
        firstThree.insert(s.cdnOf(duringTest.at(i)));
    QCOMPARE(firstThree.size(), 3);
    // The best one served bytes in the window. On a busy machine a CDN's first answer may come
    // after the window: it scores no speed and, with the test's equal weights, ranks behind every
    // CDN that did.
    QVERIFY2(ranked.first().speed > 0, qPrintable(ranked.first().url));
    for (int i = 1; i < ranked.size(); ++i)
        QVERIFY2(ranked.at(i - 1).speed > 0 || ranked.at(i).speed <= 0, qPrintable(ranked.at(i).url));
}

void TestChunkJobDispatch::requestsUnderALimit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("leadChunks");
    // A quarter of a second of the limit may be asked for and not read yet: with 16 KiB chunks one
    // request, four, or as many as the job runs. The measurement keeps the same pace.
    QTest::newRow("64 KiB/s") << qint64(64 * 1024) << 8 << 1;
    QTest::newRow("256 KiB/s") << qint64(256 * 1024) << 24 << 4;
    QTest::newRow("1 MiB/s") << qint64(1024 * 1024) << 96 << Job::kMaxRunningChunks;
}

void TestChunkJobDispatch::requestsUnderALimit()
{
    QFETCH(qint64, limit);
    QFETCH(int, files);
    QFETCH(int, leadChunks);
    const qint64 chunk = 16 * 1024;
    Scene s(manyFiles(files, chunk), chunk);
    s.plan.timings.cdnTestMs = 200;
    auto job = s.plan.make(s.f);
    job->SetSpeedLimit(limit);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    qint64 mostUnread = 0;
    const auto look = [&] {
        qint64 unread = 0;
        for (LdChunkDownProcess* process : job->findChildren<LdChunkDownProcess*>())
            unread += process->UnreadBytes();
        mostUnread = qMax(mostUnread, unread);
    };
    connect(job.get(), &Job::SignalDownProgressUpdate, this, look);
    connect(job.get(), &Job::SignalDownSpeedUpdate, this, look);
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(s.stagedRight());
    QVERIFY2(mostUnread <= qMax(chunk, limit * Job::kLimitLeadMs / 1000),
             qPrintable(QString::number(mostUnread)));
    // The lead fills at once, in the measurement too. (A request whose bytes are all read counts as
    // running until it has ended, so more than the lead's chunks may be running.)
    QVERIFY2(job->PeakRunningChunks(true) >= leadChunks,
             qPrintable(QString::number(job->PeakRunningChunks(true))));
    QVERIFY(job->PeakRunningChunks(false) >= leadChunks);
}

void TestChunkJobDispatch::rotationOverCdns()
{
    // The first file keeps the measurement busy; the second fails on every CDN until the ranking
    // is known, then only on the first two.
    QList<LdTestReleaseFile> files = manyFiles(1, 40 * 1024);
    files.append({"/Data/x.pak", 1024, 77, {}});
    Scene s(files, 1024, {"a", "b", "c"});
    s.setFault("/Data/f00.pak", throttled(40000));
    LdTestHttpFault broken;
    broken.status = 500;
    s.setFault("/Data/x.pak", broken);
    // The working CDN weighs so much that it ranks last, whatever the measurement.
    s.plan.cdns[2].P = 1000000;
    s.plan.timings.cdnTestMs = 60;
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    QSignalSpy cdnResult(job.get(), &Job::SignalCDNCheckResult);
    int requestsBeforeRanking = -1;
    connect(job.get(), &Job::SignalCDNCheckResult, this, [&] {
        requestsBeforeRanking = s.server.requests().size();
        s.server.clearFault(s.path("c", "/Data/x.pak"));
    });
    job->Run();

    QCOMPARE(finish.size(), 1);
    QVERIFY(s.stagedRight());
    QCOMPARE(critical.size(), 0);
    QCOMPARE(cdnResult.size(), 1);
    QStringList ranked;
    for (const LdCDNData& data : cdnResult.first().at(0).value<QList<LdCDNData>>())
        ranked << QUrl(data.url).path().section('/', 1, 1);
    QCOMPARE(ranked.last(), QString("c"));
    QStringList cdns;
    const QList<LdTestHttpRequest> requests = s.server.requests();
    for (int i = requestsBeforeRanking; i < requests.size(); ++i) {
        if (requests.at(i).path.endsWith("/x.pak"))
            cdns << s.cdnOf(requests.at(i));
    }
    // Every failure sends the next request to the next CDN of the ranking, until the one that works.
    // The file has one chunk, so one request at a time. The one sent while the ranking was made may
    // reach the server only after it (on a loaded machine), and may still fail on the working CDN if
    // it arrives before the test has mended it: the rotation then goes on from that request's CDN.
    // So what follows the ranking is the ranking's tail, after at most that one request, and it ends
    // with the CDN that works.
    const QString seen = cdns.join(',') + " after ranking " + ranked.join(',');
    QVERIFY2(!cdns.isEmpty() && cdns.last() == QString("c"), qPrintable(seen));
    const auto isTail = [&](const QStringList& list) {
        return list == ranked.mid(ranked.size() - list.size());
    };
    QVERIFY2(isTail(cdns) || isTail(cdns.mid(1)), qPrintable(seen));
}

void TestChunkJobDispatch::stallRequeuesRequestsInFlight()
{
    QList<LdTestReleaseFile> files = manyFiles(1, 40 * 1024);
    files.append({"/Data/x.pak", 4096, 77, {}});
    Scene s(files, 2048);
    s.setFault("/Data/f00.pak", throttled(40000));
    s.plan.timings.cdnTestMs = 60;
    s.plan.timings.processLimits.noDataTicks = 5;
    auto job = s.plan.make(s.f);
    QSignalSpy retries(job.get(), &Job::SignalNeedRetryDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    // Both chunks of x.pak go out together and hang after a few bytes.
    LdTestHttpFault stall;
    stall.stallAfterBytes = 100;
    stall.stallMidBodyMs = -1;
    s.setFault("/Data/x.pak", stall);
    connect(job.get(), &Job::SignalNeedRetryDownload, this,
            [&](const QString& dest, int, LdEXE::DOWNLOAD_RETRY_REASON reason) {
                if (dest == "/Data/x.pak" && reason == LdEXE::ChunkNoDataError)
                    s.server.clearFault(s.path("cdn", "/Data/x.pak"));
            });
    job->Run();

    QCOMPARE(finish.size(), 1);
    QVERIFY(s.stagedRight());
    // Both requests in flight were given up together and asked again. (The second may still have
    // waited in the network layer behind the first, which never ended.)
    QCOMPARE(countReason(retries, "/Data/x.pak", LdEXE::ChunkNoDataError), 2);
    QVERIFY(s.server.requestsFor(s.path("cdn", "/Data/x.pak")).size() >= 3);
}

void TestChunkJobDispatch::badChunkFromOneCdn()
{
    Scene s({{"/Data/x.pak", 40 * 1024, 5, {}}}, 1024, {"good", "bad"});
    // Same length, other bytes.
    QByteArray wrong = s.release.fileBytes(s.release.files.first());
    for (char& c : wrong)
        c = char(c ^ 0x5A);
    s.server.addData(s.path("bad", "/Data/x.pak"), wrong);
    // The good CDN is slow and weighs so much that it ranks last: the first requests after the
    // measurement go to the bad one.
    s.setFault("/Data/x.pak", throttled(100000), {"good"});
    s.plan.cdns[0].P = 1000000;
    s.plan.timings.cdnTestMs = 60;
    auto job = s.plan.make(s.f);
    QSignalSpy retries(job.get(), &Job::SignalNeedRetryDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    // A critical error waits for the user; here it ends the run so that the test fails, not hangs.
    connect(job.get(), &Job::SignalChunkDownCriticalErrorOccur, job.get(), &Job::Abort);
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QCOMPARE(critical.size(), 0);
    QVERIFY(countReason(retries, "/Data/x.pak", LdEXE::ChunkMD5WrongError) >= 1);
    QVERIFY(s.stagedRight());
}

void TestChunkJobDispatch::pauseAndContinue()
{
    Scene s(manyFiles(2, 30 * 1024), 1024);
    for (const LdTestReleaseFile& file : s.release.files)
        s.setFault(file.dest, throttled(60000));
    s.plan.timings.cdnTestMs = 40;
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QSignalSpy speed(job.get(), &Job::SignalDownSpeedUpdate);
    QSignalSpy rest(job.get(), &Job::SignalRestTimeUpdate);
    int atPause = -1;
    int afterPause = -1;
    int speedSignalsAtPause = -1;
    int speedSignalsAfterPause = -1;
    // Counted once the requests cut off by the pause have reached the server and gone: on a loaded
    // machine the server may read a request sent just before the pause much later.
    QTimer settle;
    settle.setInterval(10);
    connect(&settle, &QTimer::timeout, this, [&] {
        if (s.server.openConnections() != 0)
            return;
        settle.stop();
        atPause = s.server.requestCount();
        speedSignalsAtPause = speed.size();
        // While paused nothing may start, however long the pause lasts.
        QTimer::singleShot(300, this, [&] {
            afterPause = s.server.requestCount();
            speedSignalsAfterPause = speed.size();
            job->Continue();
        });
    });
    connect(job.get(), &Job::SignalCDNCheckResult, this, [&] {
        QTimer::singleShot(100, this, [&] {
            job->Pause();
            settle.start();
        });
    });
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(s.stagedRight());
    QVERIFY(atPause > 0);
    // No request and no tick while paused.
    QCOMPARE(afterPause, atPause);
    QCOMPARE(speedSignalsAfterPause, speedSignalsAtPause);
    QVERIFY(s.server.requestCount() > afterPause);
    // The pause itself reports no speed and no rest time.
    QCOMPARE(speed.at(speedSignalsAtPause - 1).at(0).toULongLong(), qulonglong(0));
    QCOMPARE(rest.at(speedSignalsAtPause - 1).at(0).toString(), QString("--:--:--"));
}

void TestChunkJobDispatch::wrongFileMd5EndsInCriticalError()
{
    Scene s({{"/Data/ok.pak", 2048, 1, {}}, {"/Data/x.pak", 3 * 1024, 2, {}}}, 1024);
    // The list names an MD5 that the file's bytes never give.
    const QString listed = s.release.md5ByDest.value("/Data/x.pak");
    const QString wrong = QString::fromLatin1(LdMd5::hashHex("something else"));
    s.plan.model->resourceJson = QString::fromUtf8(s.release.resourceJson).replace(listed, wrong).toUtf8();
    QString error;
    QCOMPARE(InitGameChunkResourceModel(s.plan.model.data(), error), 0);
    s.plan.timings.mergeStatReportMs = 0;
    auto job = s.plan.make(s.f);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    QSignalSpy reDownload(job.get(), &Job::SignalReDownload);
    QSignalSpy stat(job.get(), &Job::SignalReportMergeFailedStat);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    int requestsAtCritical = -1;
    connect(job.get(), &Job::SignalChunkDownCriticalErrorOccur, this, [&] {
        if (requestsAtCritical >= 0)
            return;
        requestsAtCritical = s.server.requestCount();
        // Time for a loop to show; then the user gives up.
        QTimer::singleShot(300, job.get(), &Job::Abort);
    });
    job->Run();

    QCOMPARE(critical.size(), 1);
    QCOMPARE(critical.first().at(0).toInt(), LdChunkMergeProcess::kCodeMd5);
    QVERIFY(critical.first().at(1).toString().contains("dest file md5 diff"));
    // Once checked again and fetched once more, then no more.
    QCOMPARE(reDownload.size(), 1);
    QCOMPARE(s.server.requestsFor(s.path("cdn", "/Data/x.pak")).size(), 2 * 3);
    QCOMPARE(s.server.requestCount(), requestsAtCritical);
    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), true);
    QCOMPARE(stat.last().at(0).toString(), QString("MergeFailedStat: {\"DestMD5WrongError\":2}"));
    QCOMPARE(md5OfFile(under(s.f.dest(), "/Data/ok.pak")), s.release.md5ByDest.value("/Data/ok.pak"));
    QVERIFY(job->WaitForPoolTasks(0));
}

void TestChunkJobDispatch::chunkRetriesAreBounded_data()
{
    QTest::addColumn<int>("cdns");
    QTest::addColumn<bool>("offline");
    QTest::newRow("offline, one cdn") << 1 << true;
    QTest::newRow("offline, two cdns") << 2 << true;
    QTest::newRow("status 500, two cdns") << 2 << false;
}

void TestChunkJobDispatch::chunkRetriesAreBounded()
{
    // Every CDN fails for every file: one critical error for the whole job, a bounded number of
    // requests (about three rounds of every CDN, waiting longer after each), and the run ends.
    QFETCH(int, cdns);
    QFETCH(bool, offline);
    QStringList names;
    for (int i = 0; i < cdns; ++i)
        names << QString("c%1").arg(i);
    Scene s(manyFiles(40, 2048), 1024, names);
    if (offline) {
        // Nothing listens there.
        for (LdCDNData& entry : s.plan.cdns)
            entry.url = "http://127.0.0.1:1/" + entry.url.section('/', 3);
    } else {
        LdTestHttpFault broken;
        broken.status = 500;
        for (const LdTestReleaseFile& file : s.release.files)
            s.setFault(file.dest, broken);
    }
    s.plan.timings.cdnTestMs = 40;
    auto job = s.plan.make(s.f);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    QSignalSpy retried(job.get(), &Job::SignalNeedRetryDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), true);
    QCOMPARE(critical.size(), 1);
    const int expectedCode =
        LdChunkDownProcess::kCodeRetryLimit +
        int(offline ? LdChunkDownProcess::ChunkRequestError : LdChunkDownProcess::ChunkHttpCodeError);
    QCOMPARE(critical.first().at(0).toInt(), expectedCode);
    QVERIFY(critical.first().at(1).toString().contains(QString("over 3 rounds of %1 cdns").arg(cdns)));
    // One test request per CDN, then three rounds of at most 8 requests each (plus those already
    // on their way when a round was complete).
    const int requests = offline ? retried.size() : s.server.requestCount();
    QVERIFY2(requests <= cdns + 4 * LdChunkDownloadJob::kMaxRunningChunks,
             qPrintable(QString::number(requests)));
    QCOMPARE(readJson(s.f.mainState()).value("downloadStatus").toString(), QString("abort"));
}

void TestChunkJobDispatch::blipOnOneCdnStopsNothing()
{
    // One CDN answers 500 to the first requests of a file, the other serves: every file arrives and
    // nothing critical is raised.
    Scene s(manyFiles(6, 8 * 1024), 1024, {"a", "b"});
    LdTestHttpFault broken;
    broken.status = 503;
    for (const LdTestReleaseFile& file : s.release.files)
        s.setFault(file.dest, broken, {"a"});
    s.plan.timings.cdnTestMs = 40;
    auto job = s.plan.make(s.f);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    int failures = 0;
    connect(job.get(), &Job::SignalNeedRetryDownload, this, [&] {
        // The blip ends after a few failures.
        if (++failures == 4) {
            for (const LdTestReleaseFile& file : s.release.files)
                s.server.clearFault(s.path("a", file.dest));
        }
    });
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(critical.isEmpty());
    QVERIFY(s.stagedRight());
}

void TestChunkJobDispatch::tricklingCdn_data()
{
    QTest::addColumn<QString>("scene");
    // Every answer trickles: the run ends with its critical error after its retry bound.
    QTest::newRow("alone") << "alone";
    // The trickling CDN ranks first; every file moves on to the good one.
    QTest::newRow("good cdn ranked second") << "good second";
    // One request in three trickles: the install ends one way or the other, never hangs.
    QTest::newRow("one request in three") << "one in three";
}

void TestChunkJobDispatch::tricklingCdn()
{
    QFETCH(QString, scene);
    const bool alone = scene == "alone";
    const bool goodSecond = scene == "good second";
    Scene s(manyFiles(alone ? 40 : 12, 2048), 1024, goodSecond ? QStringList{"t", "g"} : QStringList{"t"});
    // A byte a second, as long as the client waits.
    LdTestHttpFault trickle = throttled(1);
    trickle.oneIn = scene == "one in three" ? 3 : 0;
    for (const LdTestReleaseFile& file : s.release.files)
        s.setFault(file.dest, trickle, {"t"});
    if (goodSecond) {
        s.plan.cdns[1].P = 1000000;
        // Well above the lowest rate, yet slow enough that its measurement leaves files to fetch.
        for (const LdTestReleaseFile& file : s.release.files)
            s.setFault(file.dest, throttled(50000), {"g"});
    }
    s.plan.timings.cdnTestMs = 60;
    LdChunkDownProcess::Limits& limits = s.plan.timings.processLimits;
    limits.checkIntervalMs = 50;
    limits.lowSpeedBytesPerSecond = 4096;
    limits.lowSpeedWindowMs = 400;
    // Longer than the spread of the requests' check ticks: the requests cut together count once.
    limits.retryBaseDelayMs = 100;
    limits.retryMaxDelayMs = 200;
    // A busy machine can starve the good CDN's answers for a whole stall window too, and each such
    // request counts in the failures in a row: here the run may only end by moving on to it.
    if (goodSecond)
        limits.retryRounds = 20;
    auto job = s.plan.make(s.f);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    QSignalSpy retried(job.get(), &Job::SignalNeedRetryDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    // Only a hang lets this fire; it ends the run so that the test fails instead of hanging.
    bool hung = false;
    QTimer::singleShot(120000, job.get(), [&] {
        hung = true;
        job->Abort();
    });
    job->Run();

    QVERIFY(!hung);
    QCOMPARE(finish.size(), 1);
    int slow = 0;
    for (const QList<QVariant>& args : retried)
        slow += args.at(2).value<LdEXE::DOWNLOAD_RETRY_REASON>() == LdEXE::ChunkNoDataError ? 1 : 0;
    QVERIFY(slow >= 1);
    const int gaveUp = LdChunkDownProcess::kCodeRetryLimit + int(LdChunkDownProcess::ChunkNoDataError);
    if (alone) {
        QCOMPARE(finish.first().at(0).toBool(), true);
        QCOMPARE(critical.size(), 1);
        QCOMPARE(critical.first().at(0).toInt(), gaveUp);
        // One test request, then three rounds of at most 8 requests (plus those already on their
        // way when a round was complete).
        QVERIFY2(s.server.requestCount() <= 1 + 4 * LdChunkDownloadJob::kMaxRunningChunks,
                 qPrintable(QString::number(s.server.requestCount())));
        QCOMPARE(readJson(s.f.mainState()).value("downloadStatus").toString(), QString("abort"));
    } else if (goodSecond || critical.isEmpty()) {
        QCOMPARE(finish.first().at(0).toBool(), false);
        QVERIFY(critical.isEmpty());
        QVERIFY(s.stagedRight());
    } else {
        QCOMPARE(finish.first().at(0).toBool(), true);
        QCOMPARE(critical.size(), 1);
        QCOMPARE(critical.first().at(0).toInt(), gaveUp);
    }
}

void TestChunkJobDispatch::wholeFilesStoredInPlace()
{
    // Files of one chunk are stored in place, the others merged; every one is recorded with the
    // time of its file, and no chunk file is left, not even the part file an earlier run left in
    // the chunk folder of a file of one chunk.
    QList<LdTestReleaseFile> files = manyFiles(8, 1500);
    files.append({"/Data/big0.pak", 5000, 90, {}});
    files.append({"/Data/big1.pak", 5000, 91, {}});
    Scene s(files, 2048);
    const QString leftover = under(s.f.chunks(), "/Data/f00.pak") + "/0123456789abcdef0123456789abcdef.part";
    QVERIFY(writeFile(leftover, "half a chunk"));
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(s.stagedRight());
    QVERIFY2(filesUnder(s.f.chunks()).isEmpty(), qPrintable(filesUnder(s.f.chunks()).join(", ")));
    const QJsonObject finished = readJson(s.f.destState()).value("finished").toObject();
    QCOMPARE(finished.size(), files.size());
    for (const LdTestReleaseFile& file : s.release.files) {
        const QJsonObject record = finished.value(file.dest).toObject();
        QCOMPARE(record.value("size").toDouble(), double(file.size));
        QCOMPARE(record.value("md5").toString(), s.release.md5ByDest.value(file.dest));
        QCOMPARE(qint64(record.value("ts").toDouble()),
                 QFileInfo(under(s.f.dest(), file.dest)).lastModified().toMSecsSinceEpoch());
    }
}

void TestChunkJobDispatch::poolTasksEndWithTheRun()
{
    Scene s(manyFiles(20, 64 * 1024), 16 * 1024);
    for (const LdTestReleaseFile& file : s.release.files)
        QVERIFY(placeChunks(s.release, file.dest, s.f.chunks()));
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    // The merges are on the pool when the abort comes.
    connect(job.get(), &Job::SignalCheckFinished, job.get(), &Job::Abort);
    job->Run();

    QVERIFY(job->WaitForPoolTasks(0));
    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), true);
    QCOMPARE(s.server.requestCount(), 0);
    // A merge either finished or left nothing behind.
    for (const LdTestReleaseFile& file : s.release.files) {
        const QString path = under(s.f.dest(), file.dest);
        if (QFileInfo::exists(path))
            QCOMPARE(md5OfFile(path), s.release.md5ByDest.value(file.dest));
    }
}

void TestChunkJobDispatch::stagingStateWrittenAtMostOncePerInterval()
{
    Scene s(manyFiles(20, 4096), 1024);
    for (const LdTestReleaseFile& file : s.release.files)
        QVERIFY(placeChunks(s.release, file.dest, s.f.chunks()));
    s.plan.timings.destStateSyncMs = 60000;
    auto job = s.plan.make(s.f);
    int recordedWhenDone = -1;
    connect(job.get(), &Job::SignalAllTaskDone, this,
            [&] { recordedWhenDone = readJson(s.f.destState()).value("finished").toObject().size(); });
    job->Run();

    QVERIFY(s.stagedRight());
    // Not after every merge; once the loop is over, all of them.
    QCOMPARE(recordedWhenDone, 0);
    QCOMPARE(readJson(s.f.destState()).value("finished").toObject().size(), 20);
    QVERIFY(filesUnder(s.f.chunks()).isEmpty());
}

void TestChunkJobDispatch::filesRecordedOnlyAfterAStagingSync_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("refused"); // "", "all", or the listed path of the one file refused
    QTest::newRow("batches as the merges end") << 0 << "";
    QTest::newRow("state written at the end") << 60000 << "";
    QTest::newRow("disk refuses every sync") << 0 << "all";
    QTest::newRow("disk refuses one file") << 0 << "/Data/f07.pak";
}

void TestChunkJobDispatch::filesRecordedOnlyAfterAStagingSync()
{
    // A merged file is not synced by its merge; the job syncs the merged files, a batch at a
    // time, before the state file records them as finished. Only those files are synced.
    QFETCH(int, intervalMs);
    QFETCH(QString, refused);
    const int files = 20;
    Scene s(manyFiles(files, 4096), 1024);
    for (const LdTestReleaseFile& file : s.release.files)
        QVERIFY(placeChunks(s.release, file.dest, s.f.chunks()));
    s.plan.timings.destStateSyncMs = intervalMs;
    auto job = s.plan.make(s.f);
    QMutex mutex;
    int syncs = 0;
    QStringList strangers;
    QSet<QString> syncedPresent;
    QHash<QString, QString> listedOf;
    for (const LdTestReleaseFile& file : s.release.files)
        listedOf.insert(QFileInfo(under(s.f.dest(), file.dest)).absoluteFilePath(), file.dest);
    job->SetStagingSync([&](const QStringList& paths, const QSet<QString>&) {
        QMutexLocker locker(&mutex);
        ++syncs;
        QStringList written;
        for (const QString& path : paths) {
            const QString listed = listedOf.value(QFileInfo(path).absoluteFilePath());
            if (listed.isEmpty() || !QFileInfo(path).isFile()) {
                strangers << path;
                continue;
            }
            if (refused == "all" || refused == listed)
                continue;
            syncedPresent.insert(listed);
            written << path;
        }
        return written;
    });
    job->Run();

    QVERIFY(s.stagedRight());
    QVERIFY(syncs >= 1);
    QVERIFY2(strangers.isEmpty(), qPrintable(strangers.join(", ")));
    const QJsonObject finished = readJson(s.f.destState()).value("finished").toObject();
    const int expected = refused.isEmpty() ? files : refused == "all" ? 0 : files - 1;
    QCOMPARE(finished.size(), expected);
    for (auto it = finished.constBegin(); it != finished.constEnd(); ++it)
        QVERIFY2(syncedPresent.contains(it.key()), qPrintable(it.key()));
    if (refused != "all" && !refused.isEmpty())
        QVERIFY(!finished.contains(refused));
}

void TestChunkJobDispatch::slowStoresHoldTheRequestsBack()
{
    // The disk stalls: received chunks pile up waiting to be stored. Past the byte bound no
    // request starts, so the memory holds at most the bound plus the requests already in flight,
    // not the whole release.
    const int files = 24;
    const qint64 chunk = 1024 * 1024;
    Scene s(manyFiles(files, chunk), chunk);
    s.plan.timings.cdnTestMs = 100;
    auto job = s.plan.make(s.f);
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic_int held{0};
    std::atomic_int timedOut{0};
    job->SetChunkStoreHook([&held, &timedOut, release] {
        ++held;
        if (release.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            ++timedOut;
    });
    // Once no request has come for a while with stores held, what was asked is all the job asks.
    int requestsWhileHeld = -1;
    int lastCount = -1;
    QElapsedTimer quiet;
    QTimer watch;
    watch.setInterval(50);
    connect(&watch, &QTimer::timeout, this, [&] {
        const int count = s.server.requests().size();
        if (count != lastCount || held.load() == 0) {
            lastCount = count;
            quiet.start();
            return;
        }
        if (quiet.elapsed() >= 600 && requestsWhileHeld < 0) {
            requestsWhileHeld = count;
            released.set_value();
            watch.stop();
        }
    });
    connect(job.get(), &Job::SignalCheckFinished, this, [&] { watch.start(); });
    job->Run();

    qInfo("requests while stores were held: %d, stores held: %d", requestsWhileHeld, held.load());
    QCOMPARE(timedOut.load(), 0);
    QVERIFY(requestsWhileHeld > 0);
    const int bound = int(Job::kMaxStoringBytes / chunk) + Job::kMaxRunningChunks;
    QVERIFY2(requestsWhileHeld <= bound && bound < files,
             qPrintable(QString("%1 requests, bound %2").arg(requestsWhileHeld).arg(bound)));
    QVERIFY(s.stagedRight());
}

void TestChunkJobDispatch::chunksStoredWhileTheGlobalPoolIsBusy()
{
    // Every thread of the global pool is taken (by merges of very large files, say) once the
    // check is over: received chunks are still hashed and stored, on the job's own threads.
    Scene s(manyFiles(8, 24 * 1024), 4096);
    auto job = s.plan.make(s.f);
    QThreadPool* global = QThreadPool::globalInstance();
    const int blockers = global->maxThreadCount();
    QSemaphore started;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic_bool releasedByProgress{false};
    std::atomic_int timedOut{0};
    QList<QFuture<void>> blocking;
    connect(job.get(), &Job::SignalCheckFinished, this, [&] {
        for (int i = 0; i < blockers; ++i) {
            blocking << QtConcurrent::run(global, [&started, &timedOut, release] {
                started.release();
                // Bounded, so that a job that needs the global pool for its chunks ends this test
                // (as a failure) instead of hanging it.
                if (release.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                    ++timedOut;
            });
        }
        started.acquire(blockers);
    });
    connect(job.get(), &Job::SignalDownProgressUpdate, this, [&](qulonglong current, qulonglong total) {
        if (current == total && total > 0 && !releasedByProgress.exchange(true))
            released.set_value();
    });
    job->Run();
    for (QFuture<void>& task : blocking)
        task.waitForFinished();

    QVERIFY(releasedByProgress.load());
    QCOMPARE(timedOut.load(), 0);
    QVERIFY(s.stagedRight());
    QCOMPARE(readJson(s.f.destState()).value("finished").toObject().size(), 8);
}

QTEST_GUILESS_MAIN(TestChunkJobDispatch)
#include "tst_chunkjobdispatch.moc"
