/*
 * Runs the job that fetches a game's file and chunk lists against a loopback HTTP server and
 * checks the models its manager then holds. The tests register releases under CDN path prefixes,
 * add faults such as a status, a delay or an entity tag, and hand the manager an index. Results
 * arrive through the event loop, so a test waits for the ready flag before it reads the models. It
 * then compares the recorded requests, the emitted signals and the log lines. The last test drives
 * a bare job without the server.
 */
#include "ChunkDown/LdChunkDownloadManager.h"
#include "ChunkDown/LdRequestModelJob.h"

#include "ChunkTestLog.h"
#include "LdTestHttpServer.h"
#include "ModelJobTestData.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace ModelJobTestData;
using ChunkTestLog::Cursor;

namespace {
// Bounds that only tell a hang from a slow run: on a loaded machine a run may take many seconds.
constexpr int kWaitMs = 60000;
// The retry waits are short so that several failing rounds fit into a test, while the silence
// limit stays at two seconds so that a slow machine is not mistaken for a silent server.
LdRequestModelJob::Timings fastTimings(int timeoutMs = 2000, int firstMs = 20, int maxMs = 200)
{
    LdRequestModelJob::Timings t;
    t.requestTimeoutMs = timeoutMs;
    t.retryDelayFirstMs = firstMs;
    t.retryDelayMaxMs = maxMs;
    return t;
}

// A manager with short limits; its destructor aborts and waits for its jobs.
std::unique_ptr<LdChunkDownloadManager> makeManager(const LdRequestModelJob::Timings& timings = fastTimings())
{
    std::unique_ptr<LdChunkDownloadManager> manager(new LdChunkDownloadManager());
    // Set before any index is applied, so that the first job already runs with these limits.
    manager->SetRequestModelJobTimings(timings);
    return manager;
}

// Builds a model in memory without a request, for tests that need a set already held. A failed
// build is only logged as a warning and the model is returned all the same, so the caller's own
// checks have to notice it.
LdGameChunkResourceModel* builtModel(const Release& r)
{
    auto* m = new LdGameChunkResourceModel();
    m->version = r.version;
    m->resourceJson = r.lists.fileList;
    m->chunkJson = r.lists.chunkList;
    m->chunkJsonMd5 = r.chunkMd5();
    QString error;
    if (InitGameChunkResourceModel(m, error) != 0)
        qWarning("%s", qPrintable(error));
    return m;
}

// Most rounds of one request that can start within periodMs when each round fails at once and
// round n is followed by the wait of round n.
int maxRounds(qint64 periodMs, int firstMs, int maxMs)
{
    // The first round starts at time zero without a wait, so the count starts at one.
    int rounds = 1;
    qint64 start = 0;
    qint64 delay = firstMs;
    // For a period of 60000 with waits from 1000 to 30000, the rounds after the first start at 1,
    // 3, 7, 15 and 31 seconds. The next would start at 61 seconds, past the period, so the result
    // is 6.
    while (true) {
        start += qMin<qint64>(delay, maxMs);
        if (start > periodMs)
            return rounds;
        ++rounds;
        // The doubling itself is not capped. The cap applies when the wait is added above, so
        // later rounds are spaced by maxMs.
        delay *= 2;
    }
}

// A loopback port on which nothing listens.
quint16 closedPort()
{
    // No port is named, so the system picks a free one. Zero is returned when listening fails, and
    // the caller has to check for it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    // Read before closing, because a closed server reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Accepts an index and starts the resource-model job it queues, so that the ready flag is down
// until that job delivers.
int apply(LdChunkDownloadManager* manager, const QByteArray& indexText)
{
    const int code = manager->SetGameJsonData(QString::fromUtf8(indexText));
    // Delivers the manager's queued calls now instead of at the next turn of the event loop.
    // Without this, the ready flag of an earlier run could still be up and a test's wait would
    // pass before the new job had started.
    QCoreApplication::sendPostedEvents(manager, QEvent::MetaCall);
    return code;
}

QByteArray header(const LdTestHttpRequest& request, const QByteArray& name)
{
    return request.header(name);
}
} // namespace

class TestRequestModelJob : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstRunThenEntityTag();
    void entityTagOnlyForItsOwnList();
    void failingCdnMovesToNext();
    void silentCdnIsLeft();
    void slowButMovingTransferIsKept();
    void lastListsFetchedOnlyWhenNamed_data();
    void lastListsFetchedOnlyWhenNamed();
    void unbuildableLastListsFetchedAgain();
    void newerRequestAbortsOlder();
    void unchangedDefaultWithoutModelIsFetched();
    void preDownloadOnlyChange();
    void chunkListCheckedAgainstIndexMd5();
    void offlineRunIsBounded();
    void unbuildableListsBackOff();
    void quitDuringRequest();
    void abortLogsTaskState();

private:
    // Shared by all tests, so a test clears the recorded requests after its setup and uses path
    // prefixes that no other test uses. Content and faults registered by one test therefore do not
    // reach another.
    LdTestHttpServer m_server;
};

void TestRequestModelJob::initTestCase()
{
    // When this check fails, QtTest runs none of the test functions.
    QVERIFY(m_server.start());
}

// Applies the same release twice. The first run must fetch both lists without a condition; the
// second must offer the stored entity tag for the file list and leave the chunk list alone.
void TestRequestModelJob::firstRunThenEntityTag()
{
    const Release r = release("1.0", 1);
    serve(m_server, "etag", r);
    LdTestHttpFault tagged;
    tagged.etag = "\"r1\"";
    // This fault breaks nothing: it only gives the file list an entity tag.
    m_server.setFault(resourcePath("etag", r), tagged);
    m_server.clearRequests();
    Cursor log;

    auto manager = makeManager();
    // Connected before the index is applied, so that no result signal is missed.
    QSignalSpy done(manager.get(), &LdChunkDownloadManager::SignalRequestResourceDataDone);
    const QStringList cdns{m_server.url("/etag/")};
    QCOMPARE(apply(manager.get(), index(r, cdns)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    // The ready flag and the end of the job are separate states. Waiting for both keeps the first
    // job from overlapping the second index.
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);

    QList<LdTestHttpRequest> requests = m_server.requestsFor(resourcePath("etag", r));
    QCOMPARE(requests.size(), 1);
    // No list is held yet, so there is nothing the server could confirm.
    QVERIFY(header(requests.first(), "If-None-Match").isNull());
    QCOMPARE(m_server.requestsFor(chunkPath("etag", r)).size(), 1);
    QSharedPointer<LdGameChunkResourceModel> game = manager->GameModel();
    QVERIFY(game->valid);
    QCOMPARE(game->resourceJsonId, QString("\"r1\""));
    QCOMPARE(game->resourceJson, r.lists.fileList);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().at(0).toBool(), true);
    QCOMPARE(done.first().at(1).toByteArray(), r.lists.fileList);
    // Nothing installed yet: the installed set is the newest one.
    QCOMPARE(manager->LocalModel()->version, QString("1.0"));
    QVERIFY(manager->LocalModel()->valid);

    // Another weight: the section changed, the lists did not.
    QCOMPARE(apply(manager.get(), index(r, cdns, nullptr, nullptr, 2)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    requests = m_server.requestsFor(resourcePath("etag", r));
    QCOMPARE(requests.size(), 2);
    QCOMPARE(header(requests.last(), "If-None-Match"), QByteArray("\"r1\""));
    // Same chunk list MD5 as the valid model holds: not fetched again.
    QCOMPARE(m_server.requestsFor(chunkPath("etag", r)).size(), 1);
    game = manager->GameModel();
    QVERIFY(game->valid);
    // A 304 answer carries no body, so the file list must have been taken over from the model held
    // before, together with its tag.
    QCOMPARE(game->resourceJson, r.lists.fileList);
    QCOMPARE(game->resourceJsonId, QString("\"r1\""));
    QCOMPARE(done.size(), 2);
    QCOMPARE(done.last().at(0).toBool(), true);
    QCOMPARE(done.last().at(1).toByteArray(), r.lists.fileList);

    // The cursor covers both runs, so a count of one shows that only the second run got a 304.
    const QList<QByteArray> lines = log.linesSinceStart();
    QCOMPARE(
        Cursor::count(lines, "request resp with 304, url: " + m_server.url(resourcePath("etag", r)).toUtf8()),
        1);
}

// Two versions' file lists with the same entity tag (a server may derive it from time and size
// only): the newer list is fetched whole, never confirmed by the older one's tag.
void TestRequestModelJob::entityTagOnlyForItsOwnList()
{
    const Release first = release("6.0", 21);
    const Release second = release("7.0", 22);
    // Guards the test data: with equal lists, a wrongly reused list could not be told from a
    // fetched one.
    QVERIFY(first.lists.fileList != second.lists.fileList);
    serve(m_server, "sametag", first);
    serve(m_server, "sametag", second);
    LdTestHttpFault tagged;
    tagged.etag = "\"same\"";
    m_server.setFault(resourcePath("sametag", first), tagged);
    m_server.setFault(resourcePath("sametag", second), tagged);
    m_server.clearRequests();

    auto manager = makeManager();
    QSignalSpy failed(manager.get(), &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed);
    const QStringList cdns{m_server.url("/sametag/")};
    QCOMPARE(apply(manager.get(), index(first, cdns)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    QCOMPARE(manager->GameModel()->resourceJsonId, QString("\"same\""));

    // The older release is passed as the last version here, so its lists are known to the index
    // while the newer ones are wanted.
    QCOMPARE(apply(manager.get(), index(second, cdns, nullptr, &first)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    const QList<LdTestHttpRequest> requests = m_server.requestsFor(resourcePath("sametag", second));
    QCOMPARE(requests.size(), 1);
    // The model held at this point has the same tag but another version. Sending that tag would
    // bring a 304 and leave the old list under the new version.
    QVERIFY(header(requests.first(), "If-None-Match").isNull());
    const QSharedPointer<LdGameChunkResourceModel> game = manager->GameModel();
    QVERIFY(game->valid);
    QCOMPARE(game->version, QString("7.0"));
    QCOMPARE(game->resourceJson, second.lists.fileList);
    QCOMPARE(game->chunkJson, second.lists.chunkList);
    QCOMPARE(failed.size(), 0);

    // The same list asked for again is confirmed by its tag.
    QCOMPARE(apply(manager.get(), index(second, cdns, nullptr, &first, 2)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    QCOMPARE(header(m_server.requestsFor(resourcePath("sametag", second)).last(), "If-None-Match"),
             QByteArray("\"same\""));
    QCOMPARE(manager->GameModel()->resourceJson, second.lists.fileList);
}

// A server error on the first CDN must send only the failing list to the second CDN, within the
// same round and with one failed and one successful result signal.
void TestRequestModelJob::failingCdnMovesToNext()
{
    const Release r = release("2.0", 2);
    serve(m_server, "fa", r);
    serve(m_server, "fb", r);
    LdTestHttpFault broken;
    broken.status = 500;
    // Only the file list fails; the chunk list on this CDN stays intact.
    m_server.setFault(resourcePath("fa", r), broken);
    m_server.clearRequests();
    Cursor log;

    auto manager = makeManager();
    QSignalSpy done(manager.get(), &LdChunkDownloadManager::SignalRequestResourceDataDone);
    const QString urlA = m_server.url(resourcePath("fa", r));
    const QString urlB = m_server.url(resourcePath("fb", r));
    QCOMPARE(apply(manager.get(), index(r, {m_server.url("/fa/"), m_server.url("/fb/")})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);

    QCOMPARE(m_server.requestsFor(resourcePath("fa", r)).size(), 1);
    QCOMPARE(m_server.requestsFor(resourcePath("fb", r)).size(), 1);
    // The chunk list has its own endpoint counter and was fine on the first CDN.
    QCOMPARE(m_server.requestsFor(chunkPath("fa", r)).size(), 1);
    QCOMPARE(m_server.requestsFor(chunkPath("fb", r)).size(), 0);
    // One signal per attempt at the file list: false with no data for the first CDN, then true
    // with the list from the second.
    QCOMPARE(done.size(), 2);
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QVERIFY(done.at(0).at(1).toByteArray().isEmpty());
    QCOMPARE(done.at(1).at(0).toBool(), true);
    QCOMPARE(done.at(1).at(1).toByteArray(), r.lists.fileList);
    QVERIFY(manager->GameModel()->valid);

    const QList<QByteArray> lines = log.linesSinceStart();
    // The positions in the log prove the order: request to the first CDN, its error, the failed
    // hand-over, and only then the request to the second. A missing line gives a negative index
    // and fails one of the checks below.
    const int first = Cursor::indexOf(lines, "request with url: " + urlA.toUtf8());
    const int failed = Cursor::indexOf(lines, "request resource failed, code: 500, errorString: ");
    const int handled = Cursor::indexOf(lines, "request handleReply return false, url: " + urlA.toUtf8());
    const int second = Cursor::indexOf(lines, "request with url: " + urlB.toUtf8());
    QVERIFY(first >= 0);
    QVERIFY(failed > first);
    QVERIFY(lines.at(failed).contains(urlA.toUtf8()));
    QVERIFY(handled > failed);
    QVERIFY(second > handled);
    QCOMPARE(Cursor::count(lines, "request model job error, code: "), 1);
    QVERIFY(lines.at(handled).contains("[ChunkDown] "));
}

// A CDN that accepts the request but sends nothing must be given up after the silence limit, and
// the next one used.
void TestRequestModelJob::silentCdnIsLeft()
{
    const Release r = release("3.0", 3);
    serve(m_server, "sa", r);
    serve(m_server, "sb", r);
    LdTestHttpFault silent;
    // A value of -1 holds the answer back for good, so only the job's own limit can end the wait.
    silent.stallBeforeHeadersMs = -1;
    m_server.setFault(resourcePath("sa", r), silent);
    m_server.clearRequests();
    Cursor log;

    // Long enough that a loaded machine never takes the answering CDN for a silent one.
    auto manager = makeManager(fastTimings(2000));
    QCOMPARE(apply(manager.get(), index(r, {m_server.url("/sa/"), m_server.url("/sb/")})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    // A loaded server may read the request it never answers only after the job has moved on.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(resourcePath("sa", r)).size(), 1, kWaitMs);
    QCOMPARE(m_server.requestsFor(resourcePath("sb", r)).size(), 1);
    QVERIFY(manager->GameModel()->valid);
    const QList<QByteArray> lines = log.linesSinceStart();
    // The logged number is the configured limit, so this text has to change together with the
    // timing passed above.
    QCOMPARE(Cursor::count(lines, "request no data for 2000 ms, url: " +
                                      m_server.url(resourcePath("sa", r)).toUtf8()),
             1);
}

// The limit counts time without data, not the length of the whole transfer. A list that takes
// longer than the limit but keeps arriving must be finished on the same CDN.
void TestRequestModelJob::slowButMovingTransferIsKept()
{
    const Release r = release("3.5", 4);
    serve(m_server, "ma", r);
    serve(m_server, "mb", r);
    // About twice the silence limit in all, but never silent for long: the limit is long enough
    // that a loaded machine, which may not run the server for a while, still keeps it moving.
    const int silenceMs = 2000;
    LdTestHttpFault slow;
    // Spreads the list over 2 * 2000 + 500 = 4500 ms. A list of 9000 bytes would give 2000 bytes
    // per second. The division rounds down, which only makes the transfer slower, and the lower
    // bound of 1 keeps a tiny list from giving a rate of zero.
    slow.rateBytesPerSecond = qMax(1, r.lists.fileList.size() * 1000 / (2 * silenceMs + 500));
    m_server.setFault(resourcePath("ma", r), slow);
    m_server.clearRequests();
    Cursor log;

    auto manager = makeManager(fastTimings(silenceMs));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(apply(manager.get(), index(r, {m_server.url("/ma/"), m_server.url("/mb/")})), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    // Proves that the transfer really outlasted the limit; otherwise the test would pass without
    // having tried anything.
    QVERIFY(timer.elapsed() > 2 * silenceMs);
    QCOMPARE(m_server.requestsFor(resourcePath("ma", r)).size(), 1);
    QCOMPARE(m_server.requestsFor(resourcePath("mb", r)).size(), 0);
    QCOMPARE(manager->GameModel()->resourceJson, r.lists.fileList);
    QCOMPARE(Cursor::count(log.linesSinceStart(), "request no data for"), 0);
}

// The newest release is 5.0 and the last one is 4.0 in each row. The rows vary the installed
// version and whether its lists are already held, which together decide where the local model
// comes from.
void TestRequestModelJob::lastListsFetchedOnlyWhenNamed_data()
{
    QTest::addColumn<QString>("localVersion");
    QTest::addColumn<bool>("localHeld");
    QTest::addColumn<bool>("lastFetched");
    QTest::addColumn<QString>("expectedLocalVersion");
    QTest::addColumn<QByteArray>("logLine");

    QTest::newRow("nothing installed")
        << QString() << false << false << "5.0" << QByteArray("no local version, reuse newest res model");
    QTest::newRow("newest installed")
        << "5.0" << false << false << "5.0"
        << QByteArray("local version is same as the newest, reuse newest res model");
    // The installed version is also the last version here, but its lists are already in memory, so
    // holding them takes precedence over fetching.
    QTest::newRow("installed set held")
        << "4.0" << true << false << "4.0" << QByteArray("reuse local res model");
    QTest::newRow("installed is last")
        << "4.0" << false << true << "4.0"
        << QByteArray("local version is same as the last version, request last version res model");
    // The index names lists for 5.0 and 4.0 only, so nothing can be fetched for 3.0 and the local
    // model stays empty. The empty log text switches off the log check for this row.
    QTest::newRow("installed is older") << "3.0" << false << false << QString() << QByteArray();
}

void TestRequestModelJob::lastListsFetchedOnlyWhenNamed()
{
    QFETCH(QString, localVersion);
    QFETCH(bool, localHeld);
    QFETCH(bool, lastFetched);
    QFETCH(QString, expectedLocalVersion);
    QFETCH(QByteArray, logLine);

    const Release last = release("4.0", 5);
    const Release r = release("5.0", 6);
    serve(m_server, "last", last);
    serve(m_server, "last", r);
    m_server.clearRequests();
    Cursor log;

    auto manager = makeManager();
    if (!localVersion.isEmpty())
        manager->SetLocalVersion(localVersion);
    if (localHeld) {
        // The second argument fills the local model, as the next check confirms; the other two
        // sets stay null.
        manager->InstallRequestJobResult(nullptr, builtModel(last), nullptr);
        QCOMPARE(manager->LocalModel()->version, QString("4.0"));
    }
    QCOMPARE(apply(manager.get(), index(r, {m_server.url("/last/")}, nullptr, &last)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);

    // The last version's file and chunk lists go together: either both are fetched once or neither
    // is.
    QCOMPARE(m_server.requestsFor(resourcePath("last", last)).size(), lastFetched ? 1 : 0);
    QCOMPARE(m_server.requestsFor(chunkPath("last", last)).size(), lastFetched ? 1 : 0);
    QCOMPARE(m_server.requestsFor(resourcePath("last", r)).size(), 1);
    const QSharedPointer<LdGameChunkResourceModel> local = manager->LocalModel();
    QCOMPARE(local->version, expectedLocalVersion);
    if (expectedLocalVersion.isEmpty()) {
        QVERIFY(!local->valid);
    } else {
        // Comparing the content as well as the version shows that the local model did not get the
        // other release's list under its own label.
        QVERIFY(local->valid);
        QCOMPARE(local->resourceJson, expectedLocalVersion == "4.0" ? last.lists.fileList : r.lists.fileList);
    }
    if (!logLine.isEmpty())
        QCOMPARE(Cursor::count(log.linesSinceStart(), logLine), 1);
}

// The installed version's file list on the first CDN arrives without an error but cannot be built
// into a model. The pass must count as failed and be repeated with the next CDN instead of leaving
// a broken local model.
void TestRequestModelJob::unbuildableLastListsFetchedAgain()
{
    const Release last = release("4.5", 17);
    const Release r = release("5.5", 18);
    serve(m_server, "la", last);
    serve(m_server, "la", r);
    serve(m_server, "lb", last);
    serve(m_server, "lb", r);
    // Replaces the good list that serve registered just before, so the order of the two calls
    // matters. The text is valid JSON, so the failure comes from building the model and not from
    // parsing.
    m_server.addData(resourcePath("la", last), "{\"resource\": {}}");
    m_server.clearRequests();
    Cursor log;

    auto manager = makeManager();
    QSignalSpy failed(manager.get(), &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed);
    // Installed equals last, which makes the job fetch the last version's lists at all.
    manager->SetLocalVersion("4.5");
    QCOMPARE(apply(manager.get(), index(r, {m_server.url("/la/"), m_server.url("/lb/")}, nullptr, &last)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);

    // The next pass takes the installed version's lists from the next CDN.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(m_server.requestsFor(resourcePath("la", last)).size(), 1);
    QCOMPARE(m_server.requestsFor(resourcePath("lb", last)).size(), 1);
    const QSharedPointer<LdGameChunkResourceModel> local = manager->LocalModel();
    QCOMPARE(local->version, QString("4.5"));
    QVERIFY(local->valid);
    QCOMPARE(local->resourceJson, last.lists.fileList);
    QCOMPARE(Cursor::count(log.linesSinceStart(), "Init local game Chunk Model err: -2"), 1);
}

// A second index that arrives while the first job is still waiting must end that job, and none of
// the older result may reach the models or the signals.
void TestRequestModelJob::newerRequestAbortsOlder()
{
    const Release older = release("6.0", 7);
    const Release newer = release("7.0", 8);
    serve(m_server, "ab", older);
    serve(m_server, "ab", newer);
    // The older lists would arrive, late, if their job were not aborted.
    LdTestHttpFault late;
    late.stallBeforeHeadersMs = 700;
    m_server.setFault(resourcePath("ab", older), late);
    m_server.clearRequests();
    Cursor log;

    auto manager = makeManager();
    QSignalSpy aborts(manager.get(), &LdChunkDownloadManager::SignalAbortRequestModelJob);
    QSignalSpy done(manager.get(), &LdChunkDownloadManager::SignalRequestResourceDataDone);
    const QStringList cdns{m_server.url("/ab/")};
    QCOMPARE(apply(manager.get(), index(older, cdns)), 0);
    // Waits until the server has seen the older request. Otherwise the second index could arrive
    // before the first job had sent anything, and the abort of a running request would not be
    // covered.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(resourcePath("ab", older)).size(), 1, kWaitMs);
    QCOMPARE(apply(manager.get(), index(newer, cdns)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    // Past the time the older answer would have come.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, kWaitMs);

    // Both indexes raise the abort signal, but only the second finds a job to end, so the log line
    // below appears once.
    QCOMPARE(aborts.size(), 2);
    QCOMPARE(manager->GameModel()->version, QString("7.0"));
    // No version is installed, so the local model follows the newest one.
    QCOMPARE(manager->LocalModel()->version, QString("7.0"));
    for (const QList<QVariant>& args : qAsConst(done))
        QCOMPARE(args.at(1).toByteArray(), newer.lists.fileList);
    const QList<QByteArray> lines = log.linesSinceStart();
    QCOMPARE(Cursor::count(lines, "abort RequestModelJob, current request stat: "), 1);
}

// An unchanged default section may be skipped only if its model already exists. Here the first job
// is aborted before it delivers, so the second job has to fetch the default lists itself.
void TestRequestModelJob::unchangedDefaultWithoutModelIsFetched()
{
    const Release r = release("8.0", 9);
    const Release pre = release("8.1", 10);
    serve(m_server, "un", r);
    serve(m_server, "un", pre);
    LdTestHttpFault late;
    late.stallBeforeHeadersMs = 300;
    // The delay keeps the first job waiting while the second index is applied.
    m_server.setFault(resourcePath("un", r), late);
    m_server.clearRequests();

    auto manager = makeManager();
    QSignalSpy failed(manager.get(), &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed);
    const QStringList cdns{m_server.url("/un/")};
    QCOMPARE(apply(manager.get(), index(r, cdns)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(resourcePath("un", r)).size(), 1, kWaitMs);
    // Only the pre-download section changes while the first job still waits for its lists: the
    // default section is unchanged, but no model of it exists yet.
    QCOMPARE(apply(manager.get(), index(r, cdns, &pre)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);

    QCOMPARE(failed.size(), 0);
    // One request from the aborted job and one from its successor. A single request would mean
    // that the successor had relied on a model that was never built.
    QCOMPARE(m_server.requestsFor(resourcePath("un", r)).size(), 2);
    QVERIFY(manager->GameModel()->valid);
    QCOMPARE(manager->GameModel()->version, QString("8.0"));
    QVERIFY(manager->PreDownloadModel()->valid);
    QCOMPARE(manager->PreDownloadModel()->version, QString("8.1"));
}

// Switches the pre-download section on and off while the default section stays the same, and
// checks that the game model is kept through both changes.
void TestRequestModelJob::preDownloadOnlyChange()
{
    const Release r = release("9.0", 11);
    const Release pre = release("9.1", 12);
    serve(m_server, "po", r);
    serve(m_server, "po", pre);
    m_server.clearRequests();

    auto manager = makeManager();
    QSignalSpy done(manager.get(), &LdChunkDownloadManager::SignalRequestResourceDataDone);
    const QStringList cdns{m_server.url("/po/")};
    QCOMPARE(apply(manager.get(), index(r, cdns)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    // Taken after the first run, so the later check measures only what the second index adds.
    const int gameRequests = m_server.requestsFor(resourcePath("po", r)).size();

    // Pre-download switched on: the newest lists are not fetched again.
    QCOMPARE(apply(manager.get(), index(r, cdns, &pre)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    QCOMPARE(m_server.requestsFor(resourcePath("po", r)).size(), gameRequests);
    QCOMPARE(m_server.requestsFor(chunkPath("po", r)).size(), 1);
    QCOMPARE(m_server.requestsFor(resourcePath("po", pre)).size(), 1);
    // The result signal also comes for a run that did not fetch the newest lists, and it carries
    // the file list already held.
    QCOMPARE(done.size(), 2);
    QCOMPARE(done.last().at(0).toBool(), true);
    QCOMPARE(done.last().at(1).toByteArray(), r.lists.fileList);
    QVERIFY(manager->GameModel()->valid);
    QCOMPARE(manager->LocalModel()->version, QString("9.0"));
    QVERIFY(manager->PreDownloadModel()->valid);
    QCOMPARE(manager->PreDownloadModel()->version, QString("9.1"));

    // And off again: nothing is fetched and the pre-download set is empty.
    const int before = m_server.requestCount();
    QCOMPARE(apply(manager.get(), index(r, cdns)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->IsRequestModelJobRunning(), kWaitMs);
    // Compares the total over all paths, so a stray request for any list would be noticed.
    QCOMPARE(m_server.requestCount(), before);
    QVERIFY(!manager->PreDownloadModel()->valid);
    QVERIFY(manager->PreDownloadModel()->version.isEmpty());
    QVERIFY(manager->GameModel()->valid);
}

// The digest in the index decides whether a chunk list is accepted. One that differs by a single
// byte is refused and taken from the next CDN.
void TestRequestModelJob::chunkListCheckedAgainstIndexMd5()
{
    const Release r = release("10.0", 13);
    serve(m_server, "ca", r);
    serve(m_server, "cb", r);
    // Parses, builds, but is not the document the index names.
    QByteArray tampered = r.lists.chunkList;
    // A trailing space leaves the JSON valid but changes its MD5, so nothing except the digest
    // check can refuse this list.
    tampered.append(' ');
    m_server.addData(chunkPath("ca", r), tampered);
    m_server.clearRequests();
    Cursor log;

    QJsonObject root =
        QJsonDocument::fromJson(index(r, {m_server.url("/ca/"), m_server.url("/cb/")})).object();
    QJsonObject section = root.value("default").toObject();
    QJsonObject chunk = section.value("resourceChunk").toObject();
    // The digest is written in upper case, so the good list of the second CDN is accepted only if
    // the comparison ignores case.
    chunk.insert("md5", r.chunkMd5().toUpper());
    // QJsonObject values are copies. The changed chunk object has to be put back into the section,
    // and the section into the root, or the index would keep the old digest.
    section.insert("resourceChunk", chunk);
    root.insert("default", section);

    auto manager = makeManager();
    QCOMPARE(apply(manager.get(), QJsonDocument(root).toJson(QJsonDocument::Compact)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->IsResourceDataReady(), kWaitMs);
    QCOMPARE(m_server.requestsFor(chunkPath("ca", r)).size(), 1);
    QCOMPARE(m_server.requestsFor(chunkPath("cb", r)).size(), 1);
    QCOMPARE(manager->GameModel()->chunkJson, r.lists.chunkList);
    QVERIFY(manager->GameModel()->valid);
    const QList<QByteArray> lines = log.linesSinceStart();
    QCOMPARE(Cursor::count(lines, "chunk json md5 diff: "), 1);
    QCOMPARE(Cursor::count(lines, "request handleReply return false, url: " +
                                      m_server.url(chunkPath("ca", r)).toUtf8()),
             1);
}

void TestRequestModelJob::offlineRunIsBounded()
{
    // The production limits scaled down a hundred times: 10 s of silence, 1 s doubling to 30 s,
    // observed for "60 s".
    const int scale = 100;
    // Gives 100 ms of silence, a first wait of 10 ms and a longest wait of 300 ms, observed for
    // 600 ms.
    const LdRequestModelJob::Timings timings = fastTimings(10000 / scale, 1000 / scale, 30000 / scale);
    const qint64 periodMs = 60000 / scale;

    const Release r = release("11.0", 14);
    const quint16 refused = closedPort();
    QVERIFY(refused != 0);
    const QString cdnA = m_server.url("/offline/");
    // The first CDN is the running server without any content for this path, the second a port
    // that refuses the connection, so two kinds of failure are covered.
    const QString cdnB = QString("http://127.0.0.1:%1/offline/").arg(refused);
    m_server.clearRequests();
    Cursor log;

    auto manager = makeManager(timings);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(apply(manager.get(), index(r, {cdnA, cdnB})), 0);
    // The observation window, and at least the first rounds, however long a loaded machine takes
    // for them; the bound below follows the time that passed.
    QTest::qWait(int(periodMs));
    // Two lists over three rounds, counting only the CDN that reaches the server.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount() >= 2 * 3, kWaitMs);
    // Stops the job before the time is read, so that each counted attempt falls within the elapsed
    // time from which the bound is derived.
    manager->SlotAboutToQuit();
    const qint64 elapsed = timer.elapsed();
    QVERIFY(!manager->IsRequestModelJobRunning());

    // Two lists (file and chunk), two CDNs, one attempt per CDN and round.
    const int rounds = maxRounds(elapsed, timings.retryDelayFirstMs, timings.retryDelayMaxMs);
    // With six rounds the bound would be 2 * 2 * 6 = 24 attempts.
    const int attemptsBound = 2 * 2 * rounds;
    const QList<QByteArray> lines = log.linesSinceStart();
    int attempts = 0;
    int jobLines = 0;
    for (const QByteArray& line : lines) {
        // Counts the attempts from the log, because the server never sees those made to the closed
        // port.
        if (line.contains("request with url: ") &&
            (line.contains(cdnA.toUtf8()) || line.contains(cdnB.toUtf8())))
            ++attempts;
        // The line about the wait names no address, so it is matched by its own text.
        if (line.contains(cdnA.toUtf8()) || line.contains(cdnB.toUtf8()) || line.contains("every cdn failed"))
            ++jobLines;
    }
    QVERIFY2(attempts <= attemptsBound,
             qPrintable(QString("%1 attempts, bound %2").arg(attempts).arg(attemptsBound)));
    // Only one of the two CDNs is the test server, so it may see at most half of the attempts.
    QVERIFY2(m_server.requestCount() <= attemptsBound / 2,
             qPrintable(QString::number(m_server.requestCount())));
    // Each attempt logs its address, its error, its failure and its hand-over; each round one wait.
    QVERIFY2(jobLines <= attemptsBound * 5, qPrintable(QString::number(jobLines)));
    // With the real limits, a minute offline is this many requests.
    QCOMPARE(2 * 2 * maxRounds(60000, 1000, 30000), 24);
}

// Lists that arrive but never build must not be fetched in a tight loop. Each failed pass is
// followed by the growing wait, the manager never becomes ready, and the tag of the useless list
// is not kept.
void TestRequestModelJob::unbuildableListsBackOff()
{
    const Release r = release("12.0", 15);
    serve(m_server, "bad", r);
    // Valid JSON with a number as the resource value, so the download succeeds and only the build
    // fails.
    m_server.addData(resourcePath("bad", r), "{\"resource\": 5}");
    LdTestHttpFault tagged;
    tagged.etag = "\"bad\"";
    m_server.setFault(resourcePath("bad", r), tagged);
    m_server.clearRequests();

    const LdRequestModelJob::Timings timings = fastTimings(2000, 50, 200);
    auto manager = makeManager(timings);
    QSignalSpy failed(manager.get(), &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(apply(manager.get(), index(r, {m_server.url("/bad/")})), 0);
    // Three failed passes include at least two waits, which is enough for the bound below to mean
    // something.
    QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 3, kWaitMs);
    manager->SlotAboutToQuit();
    const qint64 elapsed = timer.elapsed();

    QVERIFY(!manager->IsResourceDataReady());
    QVERIFY(failed.first().at(1).toString().startsWith("[ChunkDown] InitGameChunkResourceModel failed"));
    // One pass per wait at most.
    QVERIFY(failed.size() <= maxRounds(elapsed, timings.retryDelayFirstMs, timings.retryDelayMaxMs));
    // The entity tag of a list that could not be built is not offered again.
    const QList<LdTestHttpRequest> requests = m_server.requestsFor(resourcePath("bad", r));
    // Makes sure the loop below checks repeated requests, since a first request would lack the tag
    // in any case.
    QVERIFY(requests.size() >= 3);
    for (const LdTestHttpRequest& request : requests)
        QVERIFY(request.header("If-None-Match").isNull());
}

// Quitting must end a running request at once, without waiting for the server or for the silence
// limit, and must keep new jobs from starting.
void TestRequestModelJob::quitDuringRequest()
{
    const Release r = release("13.0", 16);
    serve(m_server, "quit", r);
    LdTestHttpFault silent;
    silent.stallBeforeHeadersMs = -1;
    m_server.setFault(resourcePath("quit", r), silent);
    m_server.clearRequests();

    // The limit is far longer than the bound checked below, so a quick return can only come from
    // the abort.
    auto manager = makeManager(fastTimings(60000));
    QCOMPARE(apply(manager.get(), index(r, {m_server.url("/quit/")})), 0);
    // The request has to be on its way before quitting, or the test would only cover a job that
    // had not sent anything.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(resourcePath("quit", r)).size(), 1, kWaitMs);
    QVERIFY(manager->IsRequestModelJobRunning());
    QElapsedTimer timer;
    timer.start();
    manager->SlotAboutToQuit();
    // Not the 60 s request limit: the bound only tells an abort from a wait for it.
    QVERIFY(timer.elapsed() < 30000);
    QVERIFY(!manager->IsRequestModelJobRunning());
    QVERIFY(!manager->IsResourceDataReady());
    // No new job once quitting.
    manager->SlotRequestResData(false, false);
    QVERIFY(!manager->IsRequestModelJobRunning());
    // The server's side closes a little later than the client's, so this count is awaited and not
    // checked at once.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, kWaitMs);
}

// Aborts a job that has never run. It must mark itself aborted, signal that once and log its
// request state.
void TestRequestModelJob::abortLogsTaskState()
{
    ChunkResConfig config;
    // Empty configurations and null models are enough, because an aborted job returns before it
    // would need them.
    LdRequestModelJob job(config, false, config, false, nullptr, nullptr, nullptr, QString());
    QSignalSpy aborted(&job, &LdRequestModelJob::SignalAborted);
    Cursor log;
    job.Abort();
    QVERIFY(job.IsAborted());
    QCOMPARE(aborted.size(), 1);
    // An aborted job returns at once, with no result.
    QSignalSpy result(&job, &LdRequestModelJob::SignalJobResult);
    // Called directly on this thread, so a result signal would already be in the spy on return.
    job.Run();
    QCOMPARE(result.size(), 0);
    // The parentheses are empty because no request was ever started, so there is no state to list.
    QCOMPARE(Cursor::count(log.linesSinceStart(), "abort RequestModelJob, current request stat: ()"), 1);
}

QTEST_GUILESS_MAIN(TestRequestModelJob)
#include "tst_requestmodeljob.moc"
