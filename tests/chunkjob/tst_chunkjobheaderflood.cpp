// A CDN that answers one file with a head of 100,000 header lines while the job's other requests are
// served (slowly, so they are in flight all the while), after the no-data rule has cut that file's
// first requests and reset its network manager. The job runs on a thread of its own, as in the
// launcher, so that anything left to a thread that has ended shows; LeakSanitizer checks at the
// process's exit that the cut requests left nothing without an owner.
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkJobTestData.h"
#include "LdTestHttpServer.h"
#include "LdTestRelease.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace ChunkJobTest;
using Job = LdChunkDownloadJob;

namespace {
const QString kFlood = QStringLiteral("/Data/flood.pak");
constexpr int kFloodLines = 100000;
// Flooded answers before the file is served right.
constexpr int kFloodedAnswers = 4;
// However the flooded answers end, the file is served right after this many retries.
constexpr int kMaxFloodRetries = 12;

int countReason(const QSignalSpy& spy, const QString& dest, LdEXE::DOWNLOAD_RETRY_REASON reason)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        n += args.at(0).toString() == dest && args.at(2).value<LdEXE::DOWNLOAD_RETRY_REASON>() == reason ? 1
                                                                                                         : 0;
    return n;
}
} // namespace

class TestChunkJobHeaderFlood : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerTypes(); }
    void floodAfterTheResetBesideServedRequests();
};

void TestChunkJobHeaderFlood::floodAfterTheResetBesideServedRequests()
{
    Folders f;
    LdTestHttpServer server;
    QVERIFY(server.start());
    LdTestRelease release;
    release.root = f.releases();
    release.version = "1.0.0";
    release.chunkSize = 8192;
    for (int i = 0; i < 6; ++i)
        release.files.append({QString("/Data/f%1.pak").arg(i), 64 * 1024, quint32(1 + i), {}});
    release.files.append({kFlood, 16 * 1024, 77, {}});
    QString error;
    QVERIFY2(release.write(&error), qPrintable(error));
    const QStringList cdnNames{"a", "b"};
    JobPlan plan;
    plan.model = modelOf(release);
    plan.basePath = release.resourcesBasePath();
    LdTestHttpFault slow;
    slow.rateBytesPerSecond = 64 * 1024;
    for (const QString& name : cdnNames) {
        serve(server, name, release);
        plan.cdns << cdn(server.url("/" + name + "/"));
        for (const LdTestReleaseFile& file : release.files)
            server.setFault(servedPath(name, release, file.dest), slow);
    }
    const auto setFloodFault = [&](const LdTestHttpFault* fault) {
        for (const QString& name : cdnNames) {
            if (fault)
                server.setFault(servedPath(name, release, kFlood), *fault);
            else
                server.clearFault(servedPath(name, release, kFlood));
        }
    };
    // The flood file's first requests get no answer: the no-data rule cuts them and the process
    // leaves the shared manager for one of its own. From then on its answers are the flood.
    LdTestHttpFault silent;
    silent.stallBeforeHeadersMs = -1;
    setFloodFault(&silent);
    plan.timings.cdnTestMs = 60;
    // Two seconds without data: the silent answers are cut soon, and a refused head comes far
    // sooner even on a loaded machine.
    plan.timings.processLimits.noDataTicks = 20;
    plan.timings.processLimits.retryRounds = 100;
    auto job = plan.make(f);
    QSignalSpy retries(job.get(), &Job::SignalNeedRetryDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    // A critical error waits for the user; here it ends the run so that the test fails, not hangs.
    connect(job.get(), &Job::SignalChunkDownCriticalErrorOccur, job.get(), &Job::Abort, Qt::DirectConnection);
    int floodRetries = 0;
    int floodedLeft = kFloodedAnswers;
    connect(
        job.get(), &Job::SignalNeedRetryDownload, job.get(),
        [&](const QString& dest, int, LdEXE::DOWNLOAD_RETRY_REASON reason) {
            if (dest != kFlood)
                return;
            ++floodRetries;
            if (reason == LdEXE::ChunkNoDataError && floodRetries == 1) {
                LdTestHttpFault flood;
                flood.floodHeaderLines = kFloodLines;
                setFloodFault(&flood);
            } else if ((reason != LdEXE::ChunkNoDataError && --floodedLeft == 0) ||
                       floodRetries == kMaxFloodRetries) {
                setFloodFault(nullptr);
            }
        },
        Qt::DirectConnection);

    std::unique_ptr<QThread> thread(QThread::create([&] { job->Run(); }));
    job->moveToThread(thread.get());
    thread->start();
    QVERIFY(QTest::qWaitFor([&] { return thread->isFinished(); }, kWaitMs));

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QCOMPARE(critical.size(), 0);
    for (const LdTestReleaseFile& file : release.files)
        QCOMPARE(md5OfFile(under(f.dest(), file.dest)), release.md5ByDest.value(file.dest));
    // The file's requests in flight (its two chunks at most) were cut once, together, for no data;
    // every flooded answer after that was refused for its head, none waited for the no-data rule.
    const int noData = countReason(retries, kFlood, LdEXE::ChunkNoDataError);
    QVERIFY2(noData >= 1 && noData <= 2, qPrintable(QString::number(noData)));
    QVERIFY2(countReason(retries, kFlood, LdEXE::ChunkRequestError) >= kFloodedAnswers,
             qPrintable(QString::number(countReason(retries, kFlood, LdEXE::ChunkRequestError))));
    for (const QString& name : cdnNames)
        server.clearFault(servedPath(name, release, kFlood));
}

QTEST_GUILESS_MAIN(TestChunkJobHeaderFlood)
#include "tst_chunkjobheaderflood.moc"
