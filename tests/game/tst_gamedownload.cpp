// The whole-file download route against loopback CDNs that misbehave: the download workers, the
// CDN test and the download manager that joins them.
#include "DownloadTestUtil.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdCDNHelperTHread.h"
#include "Thread/LdGameFileDownloadThread.h"
#include "Thread/LdGameWorkerRegistry.h"
#include "UiState/LdUIManager.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace DownloadTestUtil;

namespace {
// A loopback CDN serving files below the base path.
struct Cdn
{
    // The server keeps a log of its requests and a count of the bytes it sent, which the tests
    // read to tell what was fetched from which CDN.
    LdTestHttpServer server;

    bool start() { return server.start(); }
    // The address without the base path. The CDN test gets the base path as a separate argument.
    QString root() const { return server.url("/"); }
    // Like fault and requests, it maps dest through servedPath, so a test names a file by the same
    // dest here and in the download queue.
    void serve(const QString& dest, const QByteArray& bytes) { server.addData(servedPath(dest), bytes); }
    void fault(const QString& dest, const LdTestHttpFault& fault)
    {
        server.setFault(servedPath(dest), fault);
    }
    QList<LdTestHttpRequest> requests(const QString& dest) const
    {
        return server.requestsFor(servedPath(dest));
    }
};

// wait returns at the next signal, so the count is looked at again after each one. Waits are cut
// to at most 1000 ms: with 59700 of 60000 ms gone the last one takes 300 ms, and qMax keeps it at
// 1 ms or more if the time runs out in between. The count decides the result, so a signal in the
// last moment still counts.
bool waitFor(QSignalSpy& spy, int count, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < timeoutMs)
        spy.wait(qMax<qint64>(1, qMin<qint64>(1000, timeoutMs - timer.elapsed())));
    return spy.count() >= count;
}

// Waits for done with this thread's event loop standing still: nothing queued to this thread runs
// meanwhile.
bool waitWithoutEvents(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    // Sleeps instead of using QTest::qWait, which would run events. As done is polled here while
    // workers are busy, it may read nothing but state that can be read from another thread.
    while (!done() && timer.elapsed() < timeoutMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asks once more, so a condition met during the last sleep is not taken for a timeout.
    return done();
}
} // namespace

// The tests that go through the download manager share a scheme: serve files, set the CDNs, queue
// the records, give the total and present sizes with setLocalSize, then call startDownload. The
// second argument of setCdns tells whether the list counts as measured; with false a CDN test runs
// first. The cdnTest tests run an LdCDNHelperTHread directly. Fixture, content and the file
// helpers come from DownloadTestUtil.
class TestGameDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void resumeByRange();
    void invalidStagedFileFetchedFromNextCdn();
    void wrongBytesDiscarded();
    void stallMovesOn();
    void longerAnswerStopsAtTheSize();
    void unsafeDestNeverWritten();
    void cdnTestPrefersServingCdn();
    void cdnTestCompletedFileCounted();
    void cdnTestZeroScoreKeepsFirst();
    void cdnTestAbortReturnsRecords();
    void cdnTestWithoutFiles();
    void emptyQueueEnds_data();
    void emptyQueueEnds();
    void unfixableFileFailsAfterBound();
    void pauseThenContinue();
    void quittingLauncherStopsWorkers();
    void freshStartMakesNewWorkers();
    void wholeRouteWithCdnTest();
    void receivedBytesCountedOffTheMainThread();

private:
    std::unique_ptr<LdTestEventSink> m_pSink;
};

// Runs once for the whole class. The whole-file route and the check origin 0 are process-wide
// state that the tests below rely on and do not set again.
void TestGameDownload::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    m_pSink = std::make_unique<LdTestEventSink>();
    LdUIManager::getInstance()->setChunkRoute(false);
    LdUIManager::getInstance()->setGameCheckStatusFrom(0);
}

// Empties the reports so that a test sees its own. Events are not cleared here; a test that waits
// for one clears the sink itself.
void TestGameDownload::init()
{
    GameTestUtil::takeReports(*m_pSink);
}

// A file staged in part is continued. Of 300000 bytes 120000 are on disk, so one request with a
// range from 120000 is expected and the server sends the remaining 180000.
void TestGameDownload::resumeByRange()
{
    Fixture fx;
    Cdn a;
    QVERIFY(a.start());
    // The second argument picks the bytes: two calls with the same length and different numbers
    // stand for different files here.
    const QByteArray bytes = content(300000, 1);
    a.serve("/Data/big.pak", bytes);
    fx.setCdns({a.root()}, true);
    QVERIFY(writeAll(fx.stagedPath("/Data/big.pak"), bytes.left(120000)));
    fx.queue("/Data/big.pak", bytes);
    // The present size starts at 0 although 120000 bytes are staged. At the end it must be 300000,
    // so the staged part is counted along with the rest.
    fx.files->setLocalSize(bytes.size(), 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    QSignalSpy finish(fx.down.get(), &LdGameDownManager::SignalDownloadGameFinish);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(done, 1));
    // One queued file gets one worker.
    QCOMPARE(fx.down->downloadThreads().size(), 1);
    QCOMPARE(readAll(fx.stagedPath("/Data/big.pak")), bytes);
    const QList<LdTestHttpRequest> requests = a.requests("/Data/big.pak");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().header("Range"), QByteArray("bytes=120000-"));
    QCOMPARE(a.server.bytesServed(servedPath("/Data/big.pak")), qint64(180000));
    QCOMPARE(fx.files->getLocalSize(), qint64(bytes.size()));
    QCOMPARE(finish.count(), 1);
    QCOMPARE(finish.first().at(0).toBool(), true);
    // The game status follows from the download home page's run alone (none runs here).
    QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
}

// A staged file of full length with other bytes must be rejected by its content. A is first in the
// list yet gets no request: the rejected file uses up the attempt at A, and B delivers the file
// from byte 0.
void TestGameDownload::invalidStagedFileFetchedFromNextCdn()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QByteArray bytes = content(50000, 2);
    a.serve("/x.bin", bytes);
    b.serve("/x.bin", bytes);
    fx.setCdns({a.root(), b.root()}, true);
    // Complete in size, wrong in content.
    QVERIFY(writeAll(fx.stagedPath("/x.bin"), content(50000, 3)));
    fx.queue("/x.bin", bytes);
    fx.files->setLocalSize(bytes.size(), 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    QSignalSpy retry(fx.down.get(), &LdGameDownManager::SignalDownloadRetry);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(done, 1));
    QCOMPARE(readAll(fx.stagedPath("/x.bin")), bytes);
    QCOMPARE(a.requests("/x.bin").size(), 0);
    QCOMPARE(b.requests("/x.bin").size(), 1);
    QCOMPARE(b.requests("/x.bin").first().header("Range"), QByteArray("bytes=0-"));
    // Argument 1 is compared with 1 and argument 2 with the reason. These are polled, as the
    // signal may arrive after the download is done.
    QTRY_COMPARE(retry.count(), 1);
    QCOMPARE(retry.first().at(1).toInt(), 1);
    QCOMPARE(retry.first().at(2).value<LdEXE::DOWNLOAD_RETRY_REASON>(), LdEXE::SizeInvalid);
    // Counted against the CDN of the first attempt.
    QTRY_COMPARE(fx.store->getRetryStatistics().at(0).value("SizeInvalid"), QStringLiteral("1"));
    QCOMPARE(fx.store->getRetryStatistics().at(1).value("SizeInvalid"), QStringLiteral("0"));
}

// CDN A serves a file of the right length with wrong bytes, so the length cannot give it away.
void TestGameDownload::wrongBytesDiscarded()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QByteArray bytes = content(40000, 4);
    // A answers the range with a whole body of other bytes.
    a.serve("/y.bin", content(40000, 5));
    // With ignoreRange the server sends the body without honouring the range, which leads to the
    // report about a code other than 206 checked at the end.
    LdTestHttpFault whole;
    whole.ignoreRange = true;
    a.fault("/y.bin", whole);
    b.serve("/y.bin", bytes);
    fx.setCdns({a.root(), b.root()}, true);
    fx.queue("/y.bin", bytes);
    fx.files->setLocalSize(bytes.size(), 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(done, 1));
    QCOMPARE(readAll(fx.stagedPath("/y.bin")), bytes);
    QCOMPARE(a.requests("/y.bin").size(), 1);
    QCOMPARE(b.requests("/y.bin").size(), 1);
    // The wrong bytes were not resumed: B was asked from the start.
    QCOMPARE(b.requests("/y.bin").first().header("Range"), QByteArray("bytes=0-"));
    // Entry 0 belongs to A, the CDN that delivered the wrong bytes.
    QTRY_COMPARE(fx.store->getRetryStatistics().at(0).value("DownloadFinishError"), QStringLiteral("1"));
    const GameTestUtil::Reports reports = GameTestUtil::takeReports(*m_pSink);
    bool deleted = false;
    for (const QString& message : reports.self)
        deleted = deleted || message.startsWith("delete cache because of code is not 206");
    QVERIFY2(deleted, qPrintable(reports.self.join('\n')));
}

// A sends 70000 of 200000 bytes and goes silent. The worker has to give up on A by its own
// timeout, keep the 70000 and ask B for the remaining 130000.
void TestGameDownload::stallMovesOn()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QByteArray bytes = content(200000, 6);
    a.serve("/z.bin", bytes);
    LdTestHttpFault stall;
    stall.stallAfterBytes = 70000;
    stall.stallMidBodyMs = -1;
    a.fault("/z.bin", stall);
    b.serve("/z.bin", bytes);
    fx.setCdns({a.root(), b.root()}, true);
    fx.queue("/z.bin", bytes);
    fx.files->setLocalSize(bytes.size(), 0, false);
    // Removes events of earlier tests, so that the timeout event found below belongs to this
    // stall.
    m_pSink->clear();

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(done, 1));
    QCOMPARE(readAll(fx.stagedPath("/z.bin")), bytes);
    QCOMPARE(a.requests("/z.bin").size(), 1);
    QCOMPARE(b.requests("/z.bin").size(), 1);
    // What A delivered stayed and was continued.
    QCOMPARE(b.requests("/z.bin").first().header("Range"), QByteArray("bytes=70000-"));
    QVERIFY(m_pSink->waitForEvent(10040));
    QCOMPARE(m_pSink->last(10040).eventName(), QStringLiteral("connect_cdn_timeout"));
}

// A server that sends more than the index's size, without a length and then falling silent: the
// staged file never holds a byte past the size (the read that would pass it is not written), and
// the next CDN continues from what was kept.
void TestGameDownload::longerAnswerStopsAtTheSize()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QByteArray bytes = content(40000, 8);
    // The body starts with the 40000 right bytes and carries 360000 more. The stall comes after
    // 150000, well past the expected size, and without a length header the worker cannot tell from
    // the headers that too much is coming.
    a.serve("/w.bin", bytes + content(360000, 9));
    LdTestHttpFault longer;
    longer.length = LdTestHttpFault::Length::Missing;
    longer.stallAfterBytes = 150000;
    longer.stallMidBodyMs = -1;
    a.fault("/w.bin", longer);
    b.serve("/w.bin", bytes);
    fx.setCdns({a.root(), b.root()}, true);
    fx.queue("/w.bin", bytes);
    fx.files->setLocalSize(bytes.size(), 0, false);

    // Watches the staged file for as long as the download runs.
    const QString staged = fx.stagedPath("/w.bin");
    // Keeps the largest size seen. Checking the file at the end would miss one that had grown too
    // long and was cut back later.
    qint64 largest = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { largest = qMax(largest, QFileInfo(staged).size()); });
    // The timer fires on this thread while waitFor runs events, so the file is sampled about every
    // 2 ms and not at every write.
    watch.start(2);
    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(done, 1));
    watch.stop();
    QVERIFY2(largest <= bytes.size(), qPrintable(QString::number(largest)));
    QCOMPARE(readAll(staged), bytes);
    QCOMPARE(a.requests("/w.bin").size(), 1);
    QCOMPARE(b.requests("/w.bin").size(), 1);
    // How much of A's answer was kept depends on the size of the reads, so the offset is bounded
    // and not fixed. From a header such as bytes=32768- mid(6) removes the prefix and chopped(1)
    // the dash, which leaves 32768.
    const QByteArray range = b.requests("/w.bin").first().header("Range");
    QVERIFY2(range.startsWith("bytes=") && range.mid(6).chopped(1).toLongLong() < bytes.size(),
             range.constData());
}

// A dest that climbs out of the staging folder must fail the download before any request is made.
void TestGameDownload::unsafeDestNeverWritten()
{
    Fixture fx;
    Cdn a;
    QVERIFY(a.start());
    const QByteArray bytes = content(1000, 7);
    // Put on the server directly, outside the base path, so that a request following the dots
    // could succeed. The request count of 0 then shows that none was sent.
    a.server.addData("/outside.bin", bytes);
    fx.setCdns({a.root()}, true);
    fx.queue("/../../outside.bin", bytes);
    fx.files->setLocalSize(bytes.size(), 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    QSignalSpy finish(fx.down.get(), &LdGameDownManager::SignalDownloadGameFinish);
    fx.down->startDownload(false, false);
    // Waits for the finish signal, since downloadFilesDone is not expected for a failed download.
    QVERIFY(waitFor(finish, 1));
    QCOMPARE(finish.first().at(0).toBool(), false);
    QCOMPARE(done.count(), 0);
    QCOMPARE(a.server.requestCount(), 0);
    QVERIFY(!QFileInfo::exists(fx.dir.path() + "/outside.bin"));
    QVERIFY(!QFileInfo::exists(fx.install + "/outside.bin"));
}

// One CDN delivers slowly and the other does not answer at all. The test must rank the first one
// ahead, although it is given second.
void TestGameDownload::cdnTestPrefersServingCdn()
{
    for (int round = 0; round < 2; ++round) {
        // Twice, as the order of the test is random.
        Fixture fx;
        Cdn serving;
        Cdn stalled;
        QVERIFY(serving.start());
        QVERIFY(stalled.start());
        const QByteArray bytes = content(4000000, 8);
        serving.serve("/big.bin", bytes);
        LdTestHttpFault slow;
        // At 400000 bytes a second the 4000000 bytes would take 10 s. The test time ends before
        // that, so the file stays incomplete.
        slow.rateBytesPerSecond = 400000;
        serving.fault("/big.bin", slow);
        stalled.serve("/big.bin", bytes);
        LdTestHttpFault never;
        never.stallBeforeHeadersMs = -1;
        stalled.fault("/big.bin", never);
        fx.queue("/big.bin", bytes);

        const bool flags[4] = {false, false, false, false};
        // The thread object lives on the stack. The test therefore waits for finished before
        // leaving the scope, as destroying a QThread that still runs ends the program.
        LdCDNHelperTHread test(flags, {cdnData(stalled.root()), cdnData(serving.root())},
                               QString::fromLatin1(kBasePath), false, fx.cdnServices(), fastTiming().cdnTest);
        QSignalSpy url(&test, &LdCDNHelperTHread::didFinishecCompare);
        QSignalSpy sorted(&test, &LdCDNHelperTHread::didCheckAndSortCDNListDone);
        QSignalSpy received(&test, &LdCDNHelperTHread::downloadReceiveSize);
        QSignalSpy finished(&test, &QThread::finished);
        test.start();
        QVERIFY(waitFor(finished, 1));
        QCOMPARE(sorted.count(), 1);
        const QList<LdCDNData> list = sorted.first().at(0).value<QList<LdCDNData>>();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).url, serving.root());
        QCOMPARE(list.at(1).url, stalled.root());
        // A lower value is the better score.
        QVERIFY(list.at(0).value < list.at(1).value);
        QCOMPARE(url.last().at(0).toString(), serving.root());
        // The bytes stay for the workers, and the file is queued again.
        const qint64 staged = QFileInfo(fx.stagedPath("/big.bin")).size();
        QVERIFY(staged > 0);
        QVERIFY(staged < bytes.size());
        // What is staged must be an unbroken start of the file, or a worker could not continue it
        // by range.
        QCOMPARE(readAll(fx.stagedPath("/big.bin")), bytes.left(int(staged)));
        qint64 sum = 0;
        for (const QList<QVariant>& args : received)
            sum += args.at(0).toLongLong();
        // The sizes reported through the signal must add up to the bytes on disk, or the progress
        // would drift from the truth.
        QCOMPARE(sum, staged);
        QCOMPARE(fx.queued(), QStringList{"/big.bin"});
    }
}

// Files small enough to complete during the test count as downloaded and do not go back into the
// queue.
void TestGameDownload::cdnTestCompletedFileCounted()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QByteArray small = content(3000, 9);
    const QByteArray second = content(5000, 10);
    // Both CDNs serve both files, because which CDN is given which file is not fixed. For the same
    // reason the names below are looked up without regard to order.
    for (Cdn* cdn : {&a, &b}) {
        cdn->serve("/s1.bin", small);
        cdn->serve("/s2.bin", second);
    }
    fx.queue("/s1.bin", small);
    fx.queue("/s2.bin", second);
    fx.files->setLocalSize(small.size() + second.size(), 0, false);

    const bool flags[4] = {false, false, false, false};
    LdCDNHelperTHread test(flags, {cdnData(a.root()), cdnData(b.root())}, QString::fromLatin1(kBasePath),
                           false, fx.cdnServices(), fastTiming().cdnTest);
    QSignalSpy completed(&test, &LdCDNHelperTHread::didDownloadFinished);
    QSignalSpy sorted(&test, &LdCDNHelperTHread::didCheckAndSortCDNListDone);
    QSignalSpy finished(&test, &QThread::finished);
    test.start();
    QVERIFY(waitFor(finished, 1));
    QCOMPARE(sorted.count(), 1);
    QStringList names;
    for (const QList<QVariant>& args : completed)
        names << args.at(0).toString();
    // One file per CDN, each complete: neither is queued again, and both count as present.
    QCOMPARE(names.size(), 2);
    QVERIFY(names.contains("/s1.bin"));
    QVERIFY(names.contains("/s2.bin"));
    QCOMPARE(readAll(fx.stagedPath("/s1.bin")), small);
    QCOMPARE(readAll(fx.stagedPath("/s2.bin")), second);
    QVERIFY(fx.queued().isEmpty());
    // 3000 and 5000 bytes give 8000, so the CDN test itself has added the finished files to the
    // present size.
    QCOMPARE(fx.files->getLocalSize(), qint64(small.size() + second.size()));
}

// A score of 0.0 must not be mistaken for a missing one: the test still has to name a winner.
void TestGameDownload::cdnTestZeroScoreKeepsFirst()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QByteArray bytes = content(6000, 16);
    for (Cdn* cdn : {&a, &b}) {
        cdn->serve("/k1.bin", bytes);
        cdn->serve("/k2.bin", bytes);
    }
    fx.queue("/k1.bin", bytes);
    fx.queue("/k2.bin", bytes);
    // Without weights every score is exactly 0.0: a real score, and equal ones keep the first CDN.
    QList<LdCDNData> cdns{cdnData(a.root()), cdnData(b.root())};
    // Both weights are cleared on both entries, so the scores are equal however fast each CDN was.
    for (LdCDNData& cdn : cdns) {
        cdn.K1 = 0;
        cdn.K2 = 0;
    }
    const bool flags[4] = {false, false, false, false};
    LdCDNHelperTHread test(flags, cdns, QString::fromLatin1(kBasePath), false, fx.cdnServices(),
                           fastTiming().cdnTest);
    QSignalSpy url(&test, &LdCDNHelperTHread::didFinishecCompare);
    QSignalSpy finished(&test, &QThread::finished);
    test.start();
    QVERIFY(waitFor(finished, 1));
    QCOMPARE(url.count(), 1);
    // Compared with the first entry of the test's own list and not with a, because the order of
    // that list is random.
    QCOMPARE(url.first().at(0).toString(), test.cdnList().first().url);
    // One file for each CDN: the requests for k1 and k2 on one server add up to one.
    QVERIFY(a.requests("/k1.bin").size() + a.requests("/k2.bin").size() == 1);
    QVERIFY(b.requests("/k1.bin").size() + b.requests("/k2.bin").size() == 1);
}

// An aborted test yields no ranking and no address, and puts the records it had taken back into
// the queue.
void TestGameDownload::cdnTestAbortReturnsRecords()
{
    Fixture fx;
    Cdn a;
    QVERIFY(a.start());
    const QByteArray bytes = content(3000000, 11);
    a.serve("/a.bin", bytes);
    a.serve("/b.bin", bytes);
    LdTestHttpFault slow;
    // 3000000 bytes at 200000 a second need 15 s, so neither file can complete before the abort.
    slow.rateBytesPerSecond = 200000;
    a.fault("/a.bin", slow);
    a.fault("/b.bin", slow);
    fx.queue("/a.bin", bytes);
    fx.queue("/b.bin", bytes);

    LdCDNHelperTHread::Timing timing = fastTiming().cdnTest;
    timing.testMs = 60000; // only the abort ends it
    const bool flags[4] = {false, false, false, false};
    // Both entries name the same server, so two transfers run at once against one CDN.
    LdCDNHelperTHread test(flags, {cdnData(a.root()), cdnData(a.root())}, QString::fromLatin1(kBasePath),
                           false, fx.cdnServices(), timing);
    QSignalSpy aborted(&test, &LdCDNHelperTHread::SignalCDNTestAborted);
    QSignalSpy sorted(&test, &LdCDNHelperTHread::didCheckAndSortCDNListDone);
    QSignalSpy url(&test, &LdCDNHelperTHread::didFinishecCompare);
    QSignalSpy received(&test, &LdCDNHelperTHread::downloadReceiveSize);
    QSignalSpy finished(&test, &QThread::finished);
    test.start();
    // The first received bytes show that a transfer is under way. An abort before that would test
    // a thread that had not begun.
    QVERIFY(waitFor(received, 1));
    test.abort();
    QVERIFY(waitFor(finished, 1));
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(sorted.count(), 0);
    QCOMPARE(url.count(), 0);
    QVERIFY(!test.hasResult());
    QCOMPARE(fx.queued(), (QStringList{"/a.bin", "/b.bin"}));
}

// With nothing queued there is nothing to measure. The thread reports one completed download with
// an empty name, names no CDN and has no result.
void TestGameDownload::cdnTestWithoutFiles()
{
    Fixture fx;
    const bool flags[4] = {false, false, false, false};
    LdCDNHelperTHread test(flags, {cdnData("http://127.0.0.1:9/")}, QString::fromLatin1(kBasePath), false,
                           fx.cdnServices(), fastTiming().cdnTest);
    QSignalSpy completed(&test, &LdCDNHelperTHread::didDownloadFinished);
    QSignalSpy url(&test, &LdCDNHelperTHread::didFinishecCompare);
    QSignalSpy finished(&test, &QThread::finished);
    test.start();
    QVERIFY(waitFor(finished, 1));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toString(), QString());
    QCOMPARE(url.count(), 0);
    QVERIFY(!test.hasResult());
}

// Total size is 100 in each row. The present size of 100 or 40 decides between success and
// failure, and measured decides whether a CDN test comes first.
void TestGameDownload::emptyQueueEnds_data()
{
    QTest::addColumn<bool>("measured");
    QTest::addColumn<qint64>("local");
    QTest::newRow("measured list, complete") << true << qint64(100);
    QTest::newRow("cdn test, complete") << false << qint64(100);
    QTest::newRow("measured list, short") << true << qint64(40);
    QTest::newRow("cdn test, short") << false << qint64(40);
}

// An empty queue does not mean success by itself. With 100 of 100 bytes present the download ends
// well and downloadFilesDone follows; with 40 of 100 it ends as failed without that signal.
void TestGameDownload::emptyQueueEnds()
{
    QFETCH(bool, measured);
    QFETCH(qint64, local);
    Fixture fx;
    fx.setCdns({"http://127.0.0.1:9/"}, measured);
    fx.files->setLocalSize(100, local, false);
    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    QSignalSpy finish(fx.down.get(), &LdGameDownManager::SignalDownloadGameFinish);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(finish, 1, 30000));
    QCOMPARE(finish.first().at(0).toBool(), local >= 100);
    QTRY_COMPARE(done.count(), local >= 100 ? 1 : 0);
    // No worker is made for an empty queue, on either way in.
    QVERIFY(fx.down->downloadThreads().isEmpty());
}

// A file that no CDN can deliver must not keep the download going for ever, and must not stop the
// other files from arriving.
void TestGameDownload::unfixableFileFailsAfterBound()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QByteArray bytes = content(20000, 12);
    const QByteArray good = content(30000, 13);
    // Both CDNs serve bad.bin with the right length of 20000 and wrong bytes, so each attempt is a
    // full download that fails on its content.
    a.serve("/bad.bin", content(20000, 14));
    b.serve("/bad.bin", content(20000, 15));
    a.serve("/good.bin", good);
    b.serve("/good.bin", good);
    fx.setCdns({a.root(), b.root()}, true);
    fx.queue("/bad.bin", bytes);
    fx.queue("/good.bin", good);
    fx.files->setLocalSize(bytes.size() + good.size(), 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    QSignalSpy finish(fx.down.get(), &LdGameDownManager::SignalDownloadGameFinish);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(finish, 1));
    QCOMPARE(finish.first().at(0).toBool(), false);
    QCOMPARE(done.count(), 0);
    QCOMPARE(readAll(fx.stagedPath("/good.bin")), good);
    // Three rounds over the two CDNs, then given up.
    const int attempts = a.requests("/bad.bin").size() + b.requests("/bad.bin").size();
    // Three rounds over two CDNs make 6 requests, and the next comparison splits them evenly, 3
    // for each CDN.
    QCOMPARE(attempts, LdGameFileDownloadThread::kMaxRounds * 2);
    QCOMPARE(a.requests("/bad.bin").size(), b.requests("/bad.bin").size());
    // The file given up on is not put back, or a later worker would begin the rounds again.
    QVERIFY(fx.queued().isEmpty());
    const GameTestUtil::Reports reports = GameTestUtil::takeReports(*m_pSink);
    // Searches the reports meant for the server. The message must name the file, since the text
    // alone would not tell which one failed.
    bool givenUp = false;
    for (const QString& message : reports.server)
        givenUp =
            givenUp || (message.startsWith("download failed on every cdn") && message.contains("/bad.bin"));
    QVERIFY2(givenUp, qPrintable(reports.server.join('\n')));
}

// Pauses a running download and continues it with the same workers and the bytes staged so far.
void TestGameDownload::pauseThenContinue()
{
    Fixture fx;
    Cdn a;
    QVERIFY(a.start());
    QList<QByteArray> files;
    for (int i = 0; i < 3; ++i) {
        files << content(600000, 20 + i);
        const QString dest = QStringLiteral("/p%1.bin").arg(i);
        a.serve(dest, files.last());
        LdTestHttpFault slow;
        // 600000 bytes at 400000 a second take at least 1.5 s, which leaves time to pause in the
        // middle of a transfer.
        slow.rateBytesPerSecond = 400000;
        a.fault(dest, slow);
        fx.queue(dest, files.last());
    }
    fx.setCdns({a.root()}, true);
    fx.files->setLocalSize(3 * 600000, 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    QSignalSpy finish(fx.down.get(), &LdGameDownManager::SignalDownloadGameFinish);
    QSignalSpy ui(fx.down.get(), &LdGameDownManager::updateDownloadUISpeed);
    QSignalSpy alive(fx.down.get(), &LdGameDownManager::SignalDownloadingThreadChanged);
    fx.down->startDownload(false, false);
    // Just over 100000 bytes sent in total is less than one file of 600000, so some data is
    // flowing but no file is likely to be complete when the pause comes.
    QTRY_VERIFY_WITH_TIMEOUT(a.server.bytesServed() > 100000, 30000);
    fx.down->stopDownload(true, false);
    // Read straight after stopDownload with no events run, so the display must be reset within the
    // call.
    QCOMPARE(ui.last().at(1).toString(), QStringLiteral("0KB"));
    QCOMPARE(ui.last().at(2).toString(), QStringLiteral("--:--:--"));
    // Every worker ends and puts its file back. The manager has seen the last one go once it
    // counts no worker alive; a pause is no end of the download, failed or not.
    QTRY_COMPARE(fx.queued().size(), 3);
    for (LdGameFileDownloadThread* worker : fx.down->downloadThreads())
        QTRY_VERIFY(worker->isEnded());
    // The list is tested for being empty first, because last must not be called on an empty list.
    // Waiting for 0 here keeps the continued start from overlapping with workers that are still
    // ending.
    QTRY_VERIFY_WITH_TIMEOUT(!alive.isEmpty() && alive.last().at(0).toInt() == 0, 30000);
    QCOMPARE(finish.count(), 0);
    QCOMPARE(done.count(), 0);

    // Taken before the restart to compare against. Passing true to startDownload continues with
    // these workers, while false, as in freshStartMakesNewWorkers, begins a new download.
    const QList<LdGameFileDownloadThread*> workers = fx.down->downloadThreads();
    fx.down->startDownload(true, false);
    QCOMPARE(fx.down->downloadThreads(), workers); // the same workers continue
    QVERIFY(waitFor(done, 1));
    QCOMPARE(done.count(), 1);
    QCOMPARE(finish.count(), 1);
    QCOMPARE(finish.last().at(0).toBool(), true);
    for (int i = 0; i < 3; ++i) {
        const QString dest = QStringLiteral("/p%1.bin").arg(i);
        QCOMPARE(readAll(fx.stagedPath(dest)), files.at(i));
        // A file begun before the pause is continued, not fetched again.
        const QList<LdTestHttpRequest> requests = a.requests(dest);
        if (requests.size() > 1)
            QVERIFY(requests.last().header("Range") != QByteArray("bytes=0-"));
    }
    // The server may have sent bytes that were not staged when the pause came. The bound allows
    // 400000 extra for each file: 1800000 plus 1200000 makes 3000000.
    QVERIFY(a.server.bytesServed() < 3 * 600000 + 3 * 400000);
    QCOMPARE(fx.files->getLocalSize(), qint64(3 * 600000));
}

// A quitting launcher disables every download worker, ends a transfer that hangs mid-body and
// waits for the threads; what arrived stays staged for the next start.
void TestGameDownload::quittingLauncherStopsWorkers()
{
    Fixture fx;
    Cdn a;
    QVERIFY(a.start());
    const QByteArray bytes = content(300000, 31);
    a.serve("/hang.bin", bytes);
    LdTestHttpFault hang;
    // The server sends 90000 of 300000 bytes and then holds the connection, so the worker sits in
    // a transfer that does not end by itself in time.
    hang.stallAfterBytes = 90000;
    hang.stallMidBodyMs = -1;
    a.fault("/hang.bin", hang);
    fx.setCdns({a.root()}, true);
    fx.queue("/hang.bin", bytes);
    fx.files->setLocalSize(bytes.size(), 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    fx.down->startDownload(false, false);
    // Everything the server sent before it hung has been written.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(fx.stagedPath("/hang.bin")).size(), qint64(90000), 30000);
    // Makes sure a worker is running before the stop. Without this the count of 0 afterwards could
    // be reached without stopping anything.
    QVERIFY(LdGameWorkerRegistry::runningCount() > 0);
    // The argument limits the wait in milliseconds, and true means that the threads ended within
    // it.
    QVERIFY(LdGameWorkerRegistry::stopAll(20000));
    QCOMPARE(LdGameWorkerRegistry::runningCount(), 0);
    // The manager still lists its workers after the stop, so their thread state can be asked for.
    for (LdGameFileDownloadThread* worker : fx.down->downloadThreads())
        QVERIFY(worker->isFinished());
    // Delivers what the workers may have queued to this thread, so that a count of 0 does not just
    // mean the signal has not arrived yet.
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 0);
    QCOMPARE(readAll(fx.stagedPath("/hang.bin")), bytes.left(90000));
}

// Two downloads in a row on the same manager. The second must not reuse the worker or the event id
// of the first.
void TestGameDownload::freshStartMakesNewWorkers()
{
    Fixture fx;
    Cdn a;
    QVERIFY(a.start());
    const QByteArray first = content(10000, 30);
    const QByteArray second = content(12000, 31);
    a.serve("/one.bin", first);
    a.serve("/two.bin", second);
    fx.setCdns({a.root()}, true);
    fx.queue("/one.bin", first);
    fx.files->setLocalSize(first.size(), 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    fx.down->startDownload(false, false);
    QVERIFY(waitFor(done, 1));
    const QString firstId = fx.store->getDownloadEventId();

    // The next download, as after the next check.
    fx.queue("/two.bin", second);
    // The total rises to 22000 with 10000 already present, which leaves the 12000 bytes of the
    // second file to fetch.
    fx.files->setLocalSize(first.size() + second.size(), first.size(), false);
    fx.down->startDownload(false, false);
    // The spy counts both downloads, so the second one is the second signal.
    QVERIFY(waitFor(done, 2));
    QCOMPARE(readAll(fx.stagedPath("/two.bin")), second);
    QVERIFY(fx.store->getDownloadEventId() != firstId);
    // One worker and not two: the list holds the workers of the latest start.
    QCOMPARE(fx.down->downloadThreads().size(), 1);
    QVERIFY(fx.down->downloadThreads().first()->isEnded());
}

// The path from start to end with an unmeasured list: the CDN test runs first, picks an address,
// and the workers then fetch what it left.
void TestGameDownload::wholeRouteWithCdnTest()
{
    Fixture fx;
    Cdn a;
    Cdn b;
    QVERIFY(a.start());
    QVERIFY(b.start());
    QList<QByteArray> data;
    for (int i = 0; i < 6; ++i) {
        // Sizes go from 20000 to 370000 in steps of 70000, 1170000 bytes in total. Such a mix lets
        // some files be completed by the CDN test and others by the workers.
        data << content(20000 + i * 70000, 40 + i);
        a.serve(QStringLiteral("/w/%1.bin").arg(i), data.last());
        b.serve(QStringLiteral("/w/%1.bin").arg(i), data.last());
        fx.queue(QStringLiteral("/w/%1.bin").arg(i), data.last());
    }
    qint64 total = 0;
    for (const QByteArray& d : data)
        total += d.size();
    fx.setCdns({a.root(), b.root()}, false);
    fx.files->setLocalSize(total, 0, false);

    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    fx.down->startDownload(false, false);
    // Asked right after the call, so the CDN test must have been started inside startDownload.
    QVERIFY(fx.down->isCDNTestRunning());
    QVERIFY(waitFor(done, 1));
    QCOMPARE(done.count(), 1);
    QVERIFY(fx.store->isValidCdnListCurrent(false));
    QVERIFY(!fx.store->getGameAddressPath().isEmpty());
    for (int i = 0; i < data.size(); ++i)
        QCOMPARE(readAll(fx.stagedPath(QStringLiteral("/w/%1.bin").arg(i))), data.at(i));
    // Files finished by the CDN test and by the workers both add to this size. A file counted
    // twice or left out would show here.
    QCOMPARE(fx.files->getLocalSize(), total);
    // Polled, because the thread of the CDN test may end a little after the download is done.
    QTRY_VERIFY(!fx.down->isCDNTestRunning());
}

// The speed must not depend on the main thread being free to take signals: the workers count the
// received bytes themselves.
void TestGameDownload::receivedBytesCountedOffTheMainThread()
{
    Fixture fx;
    quint32 now = 1000;
    // Replaces the manager's clock by a variable, so the length of the speed window is set by the
    // test and not by how fast the machine is.
    fx.down->setTickSource([&now] { return now; });
    Cdn a;
    QVERIFY(a.start());
    qint64 total = 0;
    for (int i = 0; i < 8; ++i) {
        // Eight files from 30000 to 345000 bytes, 1500000 bytes together.
        const QByteArray bytes = content(30000 + i * 45000, 60 + i);
        a.serve(QStringLiteral("/r/%1.bin").arg(i), bytes);
        fx.queue(QStringLiteral("/r/%1.bin").arg(i), bytes);
        total += bytes.size();
    }
    fx.setCdns({a.root()}, true);
    fx.files->setLocalSize(total, 0, false);
    QSignalSpy done(fx.down.get(), &LdGameDownManager::downloadFilesDone);
    // The speed window opens at 1000, before anything is received.
    fx.down->updateDownloadInfo();
    fx.down->startDownload(false, false);
    // Eight files are queued but four workers are made, so each worker has to go back to the queue
    // when its file is done.
    QCOMPARE(fx.down->downloadThreads().size(), 4);
    // Every file is written and counted by the workers while this thread runs no event: the bytes
    // they received are counted all the same.
    QVERIFY(waitWithoutEvents([&] { return fx.files->getLocalSize() >= total; }));
    // Moves the clock on by 1000 ms, so the bytes of the window equal the bytes per second and the
    // speed must come out as exactly the total of 1500000.
    now = 2000;
    fx.down->updateDownloadInfo();
    QCOMPARE(fx.down->getSpeed(), total);
    // The end of the download is the main thread's: it comes once events run again.
    QCOMPARE(done.count(), 0);
    // Runs events again, which lets the main thread take notice that the workers are through.
    QVERIFY(waitFor(done, 1));
    QCOMPARE(fx.files->getLocalSize(), total);
}

// The moc include after this line is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TestGameDownload)
#include "tst_gamedownload.moc"
