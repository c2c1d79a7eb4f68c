/*
 * Runs LdChunkDownProcess against a local test HTTP server and a temporary folder, and checks what
 * it asks for, stores, signals and retries. A typical case starts a DownFixture, gives its server
 * data and perhaps a fault, takes a process from it, and then calls NextDownload by hand or lets a
 * Driver call it from the event loop until the process reports that it has finished. Processes
 * made by the fixture carry a MirrorListener that compares listener calls with signals; mismatches
 * gather in one global list, which cleanup() turns into a failure of the case just ended. The
 * process reads values that the fixture owns, so the fixture has to be declared first and go last.
 * Some cases need no server and check static helpers alone: URL building, retry delays, the rate
 * floor and the chunk file write.
 */
#include "ChunkDown/LdChunkDownProcess.h"
#include "ChunkDown/LdChunkFolderSet.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "ChunkDown/LdChunkRequestRates.h"
#include "ChunkDown/LdSpeedLimiter.h"
#include "ChunkProcTestData.h"
#include "LdTestHttpServer.h"
#include "Network/LdPlainHttpAccessManager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <QtTest>
#include <thread>

using namespace ChunkProcTest;

namespace {
// Default size of the chunks that pieces() makes. errorTable relies on it: its wrong body has 2 *
// kPiece bytes, exactly the length of the two right parts, so that the hash and not the length
// gives it away.
constexpr int kPiece = 4096;
const QString kBasePath = QStringLiteral("res");
const QString kDest = QStringLiteral("/Data/a.pak");

// Sets the URL and leaves the other fields at their defaults. The URLs given to it end with a
// slash, because base path and destination are appended to them.
LdCDNData cdn(const QString& url)
{
    LdCDNData data;
    data.url = url;
    return data;
}

// Shortens the wait between rounds of retries to 1 ms, doubling up to 8 ms. The defaults start at
// 1000 ms and go up to 30000 ms, which would make the cases that fail through several rounds very
// slow. The remaining limits keep their defaults.
LdChunkDownProcess::Limits fastLimits()
{
    LdChunkDownProcess::Limits limits;
    limits.retryBaseDelayMs = 1;
    limits.retryMaxDelayMs = 8;
    return limits;
}

// Plays the job's part: asks for requests whenever a slot frees up, later, from the event loop.
class Driver : public QObject
{
public:
    // Holds the process by reference, so it has to be destroyed before the process; the cases get
    // this by declaring it after the process. Nothing is sent until the case calls dispatch()
    // once; from then on the signals keep it going.
    explicit Driver(LdChunkDownProcess& process) : m_process(process)
    {
        connect(&process, &LdChunkDownProcess::SignalPerChunkDownloadSucceed, this, [this]() { later(); });
        connect(&process, &LdChunkDownProcess::SignalPerChunkDownloadFailed, this,
                [this](LdChunkDownProcess::ChunkDownError err, int code, const QString&) {
                    // Kept as plain integers so that a case can compare type and code in one step
                    // with qMakePair. The error text is not kept.
                    failures << qMakePair(int(err), code);
                    later();
                });
        connect(&process, &LdChunkDownProcess::SignalChunkDownloadFailed, this, [this]() { later(); });
        connect(&process, &LdChunkDownProcess::SignalReadyToDownload, this, [this]() { later(); });
        connect(&process, &LdChunkDownProcess::SignalDownloadBytes, this, [this](int n) { bytes += n; });
        connect(&process, &LdChunkDownProcess::SignalChunkDownProcessFinished, this,
                [this]() { ++finished; });
        // Reaching the limit does not lead to another dispatch(): the process would answer
        // NextRetryLimitReached until its counter is reset. A case that resets it has to call
        // dispatch() again itself.
        connect(&process, &LdChunkDownProcess::SignalRetryLimitReached, this,
                [this](int code, const QString&) { limitCodes << code; });
    }

    // Fills as many slots as the process grants in one go. Any answer but NextStarted ends the
    // loop: slots full, nothing pending, backing off or the retry limit. When the process was
    // backing off, its SignalReadyToDownload brings the Driver back here.
    void dispatch()
    {
        if (!active)
            return;
        while (m_process.NextDownload(limit, baseUrl) == LdChunkDownProcess::NextStarted)
            ++started;
    }

    bool active = true;
    // Speed limit in bytes per second handed to each NextDownload; 0 means no limit.
    qint64 limit = 0;
    // Names the CDN for each request. While it is left unset the process picks the CDN itself,
    // which the rotation cases need.
    QString baseUrl;
    // Counts requests started through dispatch() only, not those a case starts by calling
    // NextDownload directly.
    int started = 0;
    qint64 bytes = 0;
    int finished = 0;
    QList<QPair<int, int>> failures;
    QList<int> limitCodes;

private:
    // Queued on purpose: the signals are emitted from inside the process, and a direct dispatch()
    // would call NextDownload again in the middle of its own bookkeeping. With this object as
    // context, a call still queued is dropped when the Driver is destroyed.
    void later()
    {
        QMetaObject::invokeMethod(
            this, [this]() { dispatch(); }, Qt::QueuedConnection);
    }

    LdChunkDownProcess& m_process;
};

// What went wrong between the processes' signals and their listeners since the last case ended.
QStringList g_listenerFaults;

// Every process of these cases carries this listener. Each of its calls must follow the signal it
// stands for, with the same values, and every signal must be followed by its call: a job hears
// its processes only through the listener.
class MirrorListener : public LdChunkDownProcess::Listener
{
public:
    // Connects to the signals so that each one leaves a line of text in the log at the moment it
    // is emitted. The lambdas run directly, since process and receiver are the same object in one
    // thread, so the line is there before the matching listener call comes.
    explicit MirrorListener(P* process) : m_emitted(std::make_shared<QStringList>())
    {
        // The lambdas share ownership of the log instead of capturing this. The connections belong
        // to the process and can outlast the listener while the process is being destroyed; a late
        // signal then still has a list to write to.
        const std::shared_ptr<QStringList> emitted = m_emitted;
        const auto note = [emitted](const QString& entry) { emitted->append(entry); };
        // Each text here has to equal, character by character, the one its override below passes
        // to heard(). Changing one side alone, even a space, makes cases with that signal fail in
        // cleanup().
        QObject::connect(process, &P::SignalStart, process, [note] { note(QStringLiteral("start")); });
        QObject::connect(process, &P::SignalRetryDownload, process,
                         [note](int times) { note(QStringLiteral("retryDownload %1").arg(times)); });
        QObject::connect(process, &P::SignalRetryFile, process,
                         [note](const QString& dest, int times, P::ChunkDownError err) {
                             // The error type is written as a number on both sides, so a listener
                             // call with another type than its signal shows up as a different
                             // text.
                             note(QStringLiteral("retryFile %1 %2 %3").arg(dest).arg(times).arg(int(err)));
                         });
        QObject::connect(process, &P::SignalDownloadBytes, process,
                         [note](int bytes) { note(QStringLiteral("bytes %1").arg(bytes)); });
        QObject::connect(process, &P::SignalPerChunkDownloadSucceed, process,
                         [note](qulonglong size) { note(QStringLiteral("chunkSucceeded %1").arg(size)); });
        QObject::connect(process, &P::SignalPerChunkDownloadFailed, process,
                         [note](P::ChunkDownError err, int code, const QString& text) {
                             note(QStringLiteral("chunkFailed %1 %2 %3").arg(int(err)).arg(code).arg(text));
                         });
        QObject::connect(process, &P::SignalChunkDownloadFailed, process,
                         [note](P::ChunkDownError err, int n) {
                             note(QStringLiteral("requestsFailed %1 %2").arg(int(err)).arg(n));
                         });
        QObject::connect(process, &P::SignalChunkDownProcessFinished, process,
                         [note] { note(QStringLiteral("finished")); });
        QObject::connect(process, &P::SignalDownloadAborted, process,
                         [note](int count) { note(QStringLiteral("aborted %1").arg(count)); });
        QObject::connect(process, &P::SignalReadyToDownload, process,
                         [note] { note(QStringLiteral("ready")); });
        QObject::connect(process, &P::SignalChunkReceived, process,
                         [note] { note(QStringLiteral("received")); });
        QObject::connect(process, &P::SignalRetryLimitReached, process,
                         [note](int code, const QString& text) {
                             note(QStringLiteral("retryLimit %1 %2").arg(code).arg(text));
                         });
    }
    ~MirrorListener() override
    {
        // heard() empties the log at each call, so what is left here was emitted after the last
        // call and never answered. Processes are local to their case, so this runs before
        // cleanup() looks at the faults.
        for (const QString& entry : qAsConst(*m_emitted))
            g_listenerFaults << QStringLiteral("signal without its call: ") + entry;
    }

    void started(P*) override { heard(QStringLiteral("start")); }
    void retryDownload(P*, int times) override { heard(QStringLiteral("retryDownload %1").arg(times)); }
    void retryFile(P*, const QString& dest, int times, P::ChunkDownError err) override
    {
        heard(QStringLiteral("retryFile %1 %2 %3").arg(dest).arg(times).arg(int(err)));
    }
    void downloadBytes(P*, int bytes) override { heard(QStringLiteral("bytes %1").arg(bytes)); }
    void chunkSucceeded(P*, qulonglong size) override
    {
        heard(QStringLiteral("chunkSucceeded %1").arg(size));
    }
    void chunkFailed(P*, P::ChunkDownError err, int code, const QString& text) override
    {
        heard(QStringLiteral("chunkFailed %1 %2 %3").arg(int(err)).arg(code).arg(text));
    }
    void requestsFailed(P*, P::ChunkDownError err, int n) override
    {
        heard(QStringLiteral("requestsFailed %1 %2").arg(int(err)).arg(n));
    }
    void finished(P*) override { heard(QStringLiteral("finished")); }
    void aborted(P*, int count) override { heard(QStringLiteral("aborted %1").arg(count)); }
    void readyToDownload(P*) override { heard(QStringLiteral("ready")); }
    void chunkReceived(P*) override { heard(QStringLiteral("received")); }
    void retryLimitReached(P*, int code, const QString& text) override
    {
        heard(QStringLiteral("retryLimit %1 %2").arg(code).arg(text));
    }

private:
    // The call must match the one signal emitted since the last call.
    void heard(const QString& entry)
    {
        // Exactly one entry may be waiting. None means a call without a signal, two or more mean a
        // signal whose call was missed, and a different text means other values. For example,
        // signals of 100 and 50 bytes followed by a single call give "call bytes 50 after bytes
        // 100; bytes 50". The size is tested first because first() must not be called on an empty
        // list.
        if (m_emitted->size() != 1 || m_emitted->first() != entry)
            g_listenerFaults
                << QStringLiteral("call %1 after %2").arg(entry, m_emitted->join(QStringLiteral("; ")));
        // Emptied after a mismatch too, so that one lost call is reported once and does not make
        // the calls after it look wrong.
        m_emitted->clear();
    }

    const std::shared_ptr<QStringList> m_emitted;
};

// A server, a chunk folder and the job-owned values a process reads by reference.
struct DownFixture
{
    LdTestHttpServer server;
    QTemporaryDir root;
    // Read by reference by a running process, so a case can change the list after making the
    // process and the next NextDownload sees it; unusableCdnsArePassedOver empties it that way.
    QList<LdCDNData> cdns;
    QString basePath = kBasePath;
    // Cases that need several requests on the wire together set this to false before they call
    // process().
    bool http2 = true;

    bool start()
    {
        // The server has to be listening before its URL is asked for, since the URL holds the
        // port. A case therefore replaces cdns after start(), not before it.
        if (!server.start() || !root.isValid())
            return false;
        cdns = {cdn(server.url("/cdn0/"))};
        return true;
    }
    // Just the path; the folder is not created here, and wholeFileIsStoredInPlace checks that the
    // process does not make it without need. Models with another destination use the same folder,
    // which works because chunk files are named by their MD5.
    QString chunkDir() const { return root.path() + "/chunk/Data/a.pak"; }
    // Where the server has to offer the file for the CDN with this index, for example
    // "/cdn1/res/Data/a.pak" for 1. The text repeats kBasePath and kDest, so the three have to
    // change together.
    QString path(int cdnIndex = 0) const { return QString("/cdn%1/res/Data/a.pak").arg(cdnIndex); }
    std::unique_ptr<LdChunkDownProcess> process(const LdChunkDownModel& model, const QList<int>& indexes,
                                                const LdChunkDownProcess::Limits& limits = fastLimits())
    {
        std::unique_ptr<LdChunkDownProcess> p(
            new LdChunkDownProcess(model, cdns, basePath, chunkDir(), indexes, http2));
        p->setLimits(limits);
        // The listener needs the address of the finished process, so it is added after
        // construction. It is in place before the caller can start a request, and thus hears the
        // first signal too. The process is given ownership of it.
        p->setListener(std::make_unique<MirrorListener>(p.get()));
        return p;
    }
    QString chunkFile(const LdChunkDownModel& model, int i) const
    {
        return LdChunkProcessUtil::chunkFilePath(chunkDir(), model.chunkInfos.at(i).md5);
    }
};

// Each piece gets its own seed, seed * 100 plus its index: pieces(2, 3) uses 300 and 301. The
// contents of a file's pieces have to differ, because chunk files are named by MD5 and equal
// pieces would share one file. Fewer than 100 pieces per call keep the seeds of different calls
// apart.
QList<QByteArray> pieces(int count, quint32 seed, int size = kPiece)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list << pattern(size, seed * 100 + quint32(i));
    return list;
}

// The paths in the order of the server's request list, which the rotation cases compare as a
// sequence. They are already percent-decoded: encodedNameIsFetched compares them with the plain
// name.
QStringList requestPaths(const LdTestHttpServer& server)
{
    QStringList paths;
    for (const LdTestHttpRequest& r : server.requests())
        paths << r.path;
    return paths;
}
} // namespace

// Qt Test finds the cases as private slots and runs them in the order of declaration. A slot whose
// name ends in _data supplies the rows for the slot without that ending, which then runs once for
// each row.
class TestChunkDownProcess : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void rangeAndUrlAreExact();
    void chunkOnPoolCountsUntilStored();
    void poolTaskOutlivesItsProcess();
    void urlSegmentsArePercentEncoded_data();
    void urlSegmentsArePercentEncoded();
    void encodedNameIsFetched();
    void errorTable_data();
    void errorTable();
    void wrongAnswerEndsItsRequestAtOnce_data();
    void wrongAnswerEndsItsRequestAtOnce();
    void rotatesOverCdns();
    void requestsInFlightOnAFailedCdnMoveOnOnce();
    void backsOffAfterAFullRound();
    void retryDelays_data();
    void retryDelays();
    void retriesEndWithTheRetryLimit();
    void stallRequeuesEveryRequestInFlight_data();
    void stallRequeuesEveryRequestInFlight();
    void tooSlowRequestIsCut_data();
    void tooSlowRequestIsCut();
    void requestRatesFloor_data();
    void requestRatesFloor();
    void speedLimitHonouredPerBudgetStep();
    void liftingTheLimitReadsWaitingDataAtOnce();
    void nextDownloadAnswers();
    void moreInFlightWhenTheJobAllows();
    void measuredRequestsReportTheirCdn();
    void unusableCdnsArePassedOver();
    void abortRequeuesAndNeverCountsBelowZero();
    void refusedModelStartsNothing();
    void destructionWithRequestsInFlight();
    void chunkFileWriteReplacesInOneStep();
    void wholeFileIsStoredInPlace_data();
    void wholeFileIsStoredInPlace();
    void receivedBytesAreKeptForTheNextRequest_data();
    void receivedBytesAreKeptForTheNextRequest();
    void burstOfAYoungerRequestIsKeptWithoutMoreData();
};

void TestChunkDownProcess::cleanup()
{
    // Qt Test calls this after each case and each row. The list is copied and emptied before the
    // check because QVERIFY2 returns on failure; otherwise the faults of one case would be
    // reported again for the cases that follow.
    const QStringList faults = g_listenerFaults;
    g_listenerFaults.clear();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// Follows one download from request to stored files. The sizes make the ranges easy to check: the
// first part ends at byte 1048575, and the second covers 1048576 to 1048576 + 1000 - 1 = 1049575,
// since the end of an HTTP range is inclusive.
void TestChunkDownProcess::rangeAndUrlAreExact()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts{pattern(1048576, 1), pattern(1000, 2)};
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));

    auto p = f.process(model, {0, 1});
    Driver driver(*p);
    QSignalSpy start(p.get(), &LdChunkDownProcess::SignalStart);
    QSignalSpy succeeded(p.get(), &LdChunkDownProcess::SignalPerChunkDownloadSucceed);
    driver.dispatch();
    // Both requests leave in the first dispatch(), as a file may have two in flight by default.
    QCOMPARE(driver.started, 2);
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished, 1, 20000);

    QStringList ranges;
    for (const LdTestHttpRequest& r : f.server.requests()) {
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, f.path());
        // A compressed answer would not have the byte count of the chunk; errorTable shows that a
        // gzip body fails. The request therefore asks for the plain bytes.
        QCOMPARE(r.header("Accept-Encoding"), QByteArray("identity"));
        ranges << QString::fromLatin1(r.header("Range"));
    }
    // Two requests in flight can reach the server in either order.
    ranges.sort();
    QCOMPARE(ranges, (QStringList{"bytes=0-1048575", "bytes=1048576-1049575"}));
    // The start is announced once for the process, not once for each request.
    QCOMPARE(start.count(), 1);
    QCOMPARE(succeeded.count(), 2);
    QCOMPARE(driver.bytes, qint64(1049576));
    QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
    QCOMPARE(readFile(f.chunkFile(model, 1)), parts.at(1));
    // Two files and no more: neither a temporary file nor kept partial bytes stay beside the
    // stored chunks.
    QCOMPARE(filesUnder(f.chunkDir()).size(), 2);
    QVERIFY(p->IsFinished());
    QCOMPARE(p->RunningCount(), 0);
    QCOMPARE(p->RetryTimes(), 0);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextNothingPending));
}

// Base, base path and destination are joined in this order, and the reserved characters within the
// names are escaped while the slashes between them stay.
void TestChunkDownProcess::urlSegmentsArePercentEncoded_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << "http://127.0.0.1:1/cdn/"
                           << "res/1.0"
                           << "/Data/a.pak" << QByteArray("http://127.0.0.1:1/cdn/res/1.0/Data/a.pak");
    QTest::newRow("blank, hash and percent")
        << "http://127.0.0.1:1/cdn/"
        << "res"
        << "/Data/a b#1%.pak" << QByteArray("http://127.0.0.1:1/cdn/res/Data/a%20b%231%25.pak");
    // Left as they are, the question mark would start a query and the server would be asked for
    // "dir/". Escaped as %3F, %3D and %26 the characters stay part of the file name.
    QTest::newRow("query characters")
        << "http://127.0.0.1:1/"
        << ""
        << "dir/?x=1&y.pak" << QByteArray("http://127.0.0.1:1/dir/%3Fx%3D1%26y.pak");
    // The name is encoded as UTF-8, byte by byte: the two bytes c3 a4 become %C3%A4. The double
    // slash is expected, because the base path is empty and the destination brings its own leading
    // slash.
    QTest::newRow("non-ASCII name") << "http://127.0.0.1:1/"
                                    << "" << QString::fromUtf8("/d\xc3\xa4/\xe6\x95\xb0.pak")
                                    << QByteArray("http://127.0.0.1:1//d%C3%A4/%E6%95%B0.pak");
    QTest::newRow("unreserved kept") << "http://127.0.0.1:1/"
                                     << ""
                                     << "a-b_c~d.e" << QByteArray("http://127.0.0.1:1/a-b_c~d.e");
    // The percent sign itself becomes %25. One decoding by the server then gives back the name
    // "a%2Fb.pak"; passing the text through would turn it into a folder "a" with a file "b.pak".
    QTest::newRow("encoded-looking text is encoded again")
        << "http://127.0.0.1:1/"
        << ""
        << "a%2Fb.pak" << QByteArray("http://127.0.0.1:1/a%252Fb.pak");
}

void TestChunkDownProcess::urlSegmentsArePercentEncoded()
{
    QFETCH(QString, base);
    QFETCH(QString, basePath);
    QFETCH(QString, dest);
    QFETCH(QByteArray, encoded);
    const QUrl url = LdChunkDownProcess::BuildChunkUrl(base, basePath, dest);
    QVERIFY(url.isValid());
    // Compared in encoded form, which is what goes over the wire. QUrl::toString() decodes some
    // escapes for display and could hide a difference.
    QCOMPARE(url.toEncoded(), encoded);
}

// Checks the encoding from end to end: the data is offered under the plain name, so the request
// finds it only if decoding the URL gives that name back.
void TestChunkDownProcess::encodedNameIsFetched()
{
    DownFixture f;
    QVERIFY(f.start());
    // An unescaped '#' would start a fragment and cut the request off after "a b"; '?' would start
    // a query, and a bare '%' is no valid escape.
    const QString dest = QStringLiteral("/Data/a b#1%?.pak");
    const QList<QByteArray> parts = pieces(2, 3);
    const LdChunkDownModel model = makeModel(dest, parts);
    f.server.addData("/cdn0/res" + dest, join(parts));

    auto p = f.process(model, {0, 1});
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    QCOMPARE(requestPaths(f.server), (QStringList{"/cdn0/res" + dest, "/cdn0/res" + dest}));
    QCOMPARE(readFile(f.chunkFile(model, 1)), parts.at(1));
}

// Splits the life of a chunk into received and stored, and checks the counters in between. With a
// pool runner set, the end of a request frees its slot, but the process has finished only when the
// store has reported back.
void TestChunkDownProcess::chunkOnPoolCountsUntilStored()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(2, 21);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    auto p = f.process(model, {0, 1});
    QList<std::function<void()>> tasks;
    // Collects the tasks instead of running them, so the case itself decides when the chunks are
    // stored and can look at the state before that.
    p->setPoolRunner([&tasks](const std::function<void()>& work) { tasks.append(work); });
    QSignalSpy succeeded(p.get(), &LdChunkDownProcess::SignalPerChunkDownloadSucceed);
    QSignalSpy finished(p.get(), &LdChunkDownProcess::SignalChunkDownProcessFinished);
    QSignalSpy received(p.get(), &LdChunkDownProcess::SignalChunkReceived);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->RunningCount(), 2);
    QCOMPARE(p->StoringCount(), 0);

    // Both requests are over, the chunks wait for their tasks: no longer in flight, storing,
    // nothing stored, the process not finished.
    QTRY_COMPARE(tasks.size(), 2);
    QCOMPARE(received.count(), 2);
    QCOMPARE(p->RepliesInFlight(), 0);
    QCOMPARE(p->RunningCount(), 0);
    QCOMPARE(p->StoringCount(), 2);
    QVERIFY(!p->IsFinished());
    // Both indexes have left the queue although nothing is stored yet, so there is nothing to
    // start. "Nothing pending" therefore does not mean finished.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextNothingPending));
    QCOMPARE(succeeded.count(), 0);
    QVERIFY(!QFileInfo::exists(f.chunkFile(model, 0)));
    // An abort has no request to end and leaves them alone.
    QSignalSpy aborted(p.get(), &LdChunkDownProcess::SignalDownloadAborted);
    p->Abort();
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(aborted.first().at(0).toInt(), 0);
    // The chunks being stored are neither dropped nor put back into the queue; otherwise they
    // would be downloaded a second time.
    QCOMPARE(p->StoringCount(), 2);
    QVERIFY(p->PendingIndexes().isEmpty());

    // The tasks run on another thread; the answers come back on this one.
    std::thread([tasks] {
        // The lambda has its own copy of the list. The join makes sure that both files are written
        // before the next check reads them.
        for (const std::function<void()>& task : tasks)
            task();
    }).join();
    QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
    QCOMPARE(readFile(f.chunkFile(model, 1)), parts.at(1));
    // The files exist but success is not announced yet: the answer is queued for the thread of the
    // process, and no event loop has run since. The QTRY in the next step runs it.
    QCOMPARE(succeeded.count(), 0);
    QTRY_COMPARE(succeeded.count(), 2);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(p->RunningCount(), 0);
    QCOMPARE(p->StoringCount(), 0);
    QVERIFY(p->IsFinished());
}

// A store task must carry all it needs, the bytes and the path, and must not reach back into the
// process, which a job may drop while tasks still wait in the pool.
void TestChunkDownProcess::poolTaskOutlivesItsProcess()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(1, 22);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    auto p = f.process(model, {0});
    QList<std::function<void()>> tasks;
    p->setPoolRunner([&tasks](const std::function<void()>& work) { tasks.append(work); });
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QTRY_COMPARE(tasks.size(), 1);
    p.reset();
    // Its answer has nobody to go to; the chunk is stored all the same (a later check finds it).
    std::thread(tasks.first()).join();
    // Delivers anything the task may have posted, so that an answer sent to the process already
    // destroyed would show here and not in a later case.
    QCoreApplication::processEvents();
    QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
}

void TestChunkDownProcess::errorTable_data()
{
    // The setup text selects the fault in errorTable. err is the number of the expected
    // ChunkDownError, where 0 stands for success. An HTTP status is added to 11000, so 404 gives
    // 11404, and a Qt network error is added to 10000.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("onPool");

    struct Row
    {
        const char* name;
        const char* setup;
        int err;
        int code;
    };
    const Row rows[] = {
        {"200 to a range", "200", 2, 11200},
        {"404", "404", 2, 11404},
        {"redirect is not followed", "302", 2, 11302},
        {"206 with the whole file", "206 whole", 3, 12000},
        {"206 with the whole file, no length", "206 whole unsized", 3, 12000},
        {"Content-Length too small", "short length", 3, 12000},
        {"gzip-encoded body", "gzip", 3, 12000},
        {"connection closed early", "short body", 1, 10000 + int(QNetworkReply::RemoteHostClosedError)},
        {"connection refused", "refused", 1, 10000 + int(QNetworkReply::ConnectionRefusedError)},
        {"other bytes of the same size", "md5", 4, 13000},
        {"chunk folder blocked by a file", "dir blocked", 5, 14001},
        {"chunk file name taken by a folder", "file is folder", 5, 14002},
        {"chunk file write fails (disk full)", "disk full", 5, 14003},
        {"no Content-Length, right body", "unsized", 0, 0},
    };
    // Hashed and stored here as the bytes arrive, or on the pool once the chunk is whole (as in a job).
    for (bool onPool : {false, true}) {
        // Each row runs twice, so both ways of storing have to report the same error for the same
        // fault. The temporary string behind qPrintable is enough, since newRow copies the name.
        for (const Row& row : rows) {
            QTest::newRow(qPrintable(QString::fromLatin1(row.name) + (onPool ? " (pool)" : "")))
                << QString::fromLatin1(row.setup) << row.err << row.code << onPool;
        }
    }
}

void TestChunkDownProcess::errorTable()
{
    QFETCH(QString, setup);
    QFETCH(int, err);
    QFETCH(int, code);
    QFETCH(bool, onPool);
    // Declared first so that it is destroyed last: the runner given to the process refers to it,
    // and its destructor waits for tasks still running.
    QThreadPool pool;

    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(2, 4);
    const LdChunkDownModel model = makeModel(kDest, parts);
    LdTestHttpFault fault;
    // For 404 the path is simply left without data. For the MD5 case the server holds other bytes
    // of the same total size, so status, range and length are right and the hash alone fails.
    if (setup != "404")
        f.server.addData(f.path(), setup == "md5" ? pattern(2 * kPiece, 77) : join(parts));
    // A server that ignores the range sends the whole file with status 200. Its first bytes would
    // even be right for chunk 0, yet it is refused for its status.
    if (setup == "200") {
        fault.ignoreRange = true;
    } else if (setup == "302") {
        fault.status = 302;
        fault.extraHeaders = {{"Location", "/elsewhere"}};
    } else if (setup.startsWith("206 whole")) {
        // The status claims a part but the body is the whole file, 8192 bytes for a chunk of 4096.
        // Without a Content-Length the surplus has to be noticed in some other way, hence the
        // second row.
        fault.status = 206;
        fault.ignoreRange = true;
        if (setup.endsWith("unsized"))
            fault.length = LdTestHttpFault::Length::Missing;
    } else if (setup == "short length") {
        fault.length = LdTestHttpFault::Length::Wrong;
        // The header announces 100 bytes for a chunk of 4096, so the mismatch is known from the
        // header.
        fault.wrongLength = 100;
    } else if (setup == "gzip") {
        fault.gzip = true;
    } else if (setup == "short body") {
        fault.shortBody = 100;
    } else if (setup == "unsized") {
        fault.length = LdTestHttpFault::Length::Missing;
    } else if (setup == "refused") {
        // Starting and stopping a server gives a port of this machine that was free a moment ago
        // and on which nothing listens any more, so the connection is refused at once instead of
        // timing out.
        LdTestHttpServer closed;
        QVERIFY(closed.start());
        const QString url = closed.url("/cdn0/");
        closed.stop();
        f.cdns = {cdn(url)};
    } else if (setup == "dir blocked") {
        // A file named "Data" stands where the chunk folder needs a folder, so creating the folder
        // fails, before any chunk file is opened.
        QVERIFY(writeFile(f.root.path() + "/chunk/Data", "a file"));
    } else if (setup == "file is folder") {
        // The folder can be created here, but the final name of the chunk is taken by a directory,
        // so the chunk file cannot take its place.
        QVERIFY(QDir().mkpath(f.chunkFile(model, 0)));
    } else if (setup == "disk full") {
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("no /dev/full here");
        // The temporary file of the chunk is a device on which every write fails.
        QVERIFY(QDir().mkpath(QFileInfo(f.chunkFile(model, 0)).absolutePath()));
        QVERIFY(QFile::link("/dev/full", f.chunkFile(model, 0) + ".part"));
    }
    f.server.setFault(f.path(), fault);

    auto p = f.process(model, {0});
    if (onPool)
        p->setPoolRunner([&pool](const std::function<void()>& work) { QtConcurrent::run(&pool, work); });
    QObject receiver;
    QList<QVariantList> retryFiles;
    // The job takes retry notices queued: the error type must travel through the event loop.
    connect(
        p.get(), &LdChunkDownProcess::SignalRetryFile, &receiver,
        [&](const QString& path, int times, LdChunkDownProcess::ChunkDownError e) {
            retryFiles << QVariantList{path, times, int(e)};
        },
        Qt::QueuedConnection);
    QSignalSpy failed(p.get(), &LdChunkDownProcess::SignalPerChunkDownloadFailed);
    QSignalSpy finished(p.get(), &LdChunkDownProcess::SignalChunkDownProcessFinished);
    // Started by hand and without a Driver, so no retry follows and the state after exactly one
    // failure can be checked.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));

    if (err == 0) {
        QVERIFY(finished.wait(10000));
        QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
        QCOMPARE(failed.count(), 0);
        return;
    }
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.count(), 1);
    if (setup == "short body" && failed.at(0).at(1).toInt() == 12000) {
        // Depending on timing Qt reports a connection closed inside the body as an error or as the
        // end of a short body; either way the chunk fails.
        err = 3;
        code = 12000;
    }
    QCOMPARE(qvariant_cast<LdChunkDownProcess::ChunkDownError>(failed.at(0).at(0)),
             LdChunkDownProcess::ChunkDownError(err));
    QCOMPARE(failed.at(0).at(1).toInt(), code);
    QVERIFY(!failed.at(0).at(2).toString().isEmpty());
    if (setup == "disk full") {
        // The written size may be negative because a failed write returns -1, while the expected
        // size has to be the 4096 bytes of the chunk.
        const QRegularExpression text("^write size incorrect: wSize\\(-?\\d+\\) != data\\.size\\(" +
                                      QString::number(parts.at(0).size()) + "\\), err: .+, path: .+$");
        QVERIFY2(text.match(failed.at(0).at(2).toString()).hasMatch(),
                 qPrintable(failed.at(0).at(2).toString()));
    }
    // The notice is queued, so it can arrive after the failure signal that was waited for above.
    QTRY_COMPARE(retryFiles.size(), 1);
    QCOMPARE(retryFiles.at(0), (QVariantList{kDest, 1, err}));
    // One failure counts as one retry, and the index is back in the queue: the slot is free, and
    // the process has not finished.
    QCOMPARE(p->RetryTimes(), 1);
    QCOMPARE(p->RunningCount(), 0);
    QCOMPARE(p->RepliesInFlight(), 0);
    QCOMPARE(p->PendingIndexes(), QList<int>{0});
    QVERIFY(!p->IsFinished());
    QCOMPARE(finished.count(), 0);
    // Nothing of a failed answer is stored.
    QCOMPARE(filesUnder(f.root.path() + "/chunk"),
             setup == "dir blocked" ? QStringList{"Data"} : QStringList());
}

void TestChunkDownProcess::wrongAnswerEndsItsRequestAtOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sized");
    QTest::addColumn<int>("err");
    QTest::newRow("200 with the whole file") << 200 << true << 2;
    QTest::newRow("206 with the whole file, no length") << 206 << false << 3;
}

// A wrong answer must not be read to its end. Only the first 64 KiB of the 4 MiB file were asked
// for, and the throttle leaves plenty of time to tell an early close from a finished transfer.
void TestChunkDownProcess::wrongAnswerEndsItsRequestAtOnce()
{
    QFETCH(int, status);
    QFETCH(bool, sized);
    QFETCH(int, err);

    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(64, 17, 64 * 1024); // 4 MiB
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    LdTestHttpFault fault;
    fault.status = status;
    fault.ignoreRange = true;
    fault.rateBytesPerSecond = 256 * 1024; // the whole answer would take 16 s
    if (!sized)
        fault.length = LdTestHttpFault::Length::Missing;
    f.server.setFault(f.path(), fault);

    auto p = f.process(model, {0});
    QSignalSpy failed(p.get(), &LdChunkDownProcess::SignalPerChunkDownloadFailed);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).toInt(), err);
    // The connection is closed long before the answer could have been sent.
    QTRY_COMPARE_WITH_TIMEOUT(f.server.openConnections(), 0, 5000);
    // Half of the file is 2 MiB, which the server needs 8 s to send at this rate. Staying below it
    // shows that the transfer was cut and not merely ignored.
    QVERIFY(f.server.bytesServed() < qint64(join(parts).size()) / 2);
    QVERIFY(filesUnder(f.root.path()).isEmpty());
}

void TestChunkDownProcess::rotatesOverCdns()
{
    DownFixture f;
    QVERIFY(f.start());
    f.cdns = {cdn(f.server.url("/cdn0/")), cdn(f.server.url("/cdn1/")), cdn(f.server.url("/cdn2/"))};
    const QList<QByteArray> parts = pieces(1, 5);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(2), join(parts)); // only the third CDN has the file

    auto p = f.process(model, {0});
    QSignalSpy retryDownload(p.get(), &LdChunkDownProcess::SignalRetryDownload);
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    QCOMPARE(requestPaths(f.server), (QStringList{f.path(0), f.path(1), f.path(2)}));
    // Two failures before the success give two retries; the request that succeeds is not counted.
    QCOMPARE(p->RetryTimes(), 2);
    QCOMPARE(retryDownload.count(), 2);
    QCOMPARE(retryDownload.at(0).at(0).toInt(), 1);
    QCOMPARE(retryDownload.at(1).at(0).toInt(), 2);

    // The next failure after the last CDN goes back to the first.
    f.server.clearRequests();
    // A second process on the same fixture with a file that no CDN has. Its retries start their
    // own count and do not continue that of the first process.
    const LdChunkDownModel other = makeModel("/Data/b.pak", pieces(1, 6));
    auto q = f.process(other, {0});
    Driver second(*q);
    second.dispatch();
    // Later retries may already be under way when this is checked, as the Driver goes on after the
    // fourth. So at least four are awaited and the first four compared.
    QTRY_VERIFY(f.server.requestCount() >= 4);
    const QStringList paths = requestPaths(f.server).mid(0, 4);
    QCOMPARE(paths, (QStringList{"/cdn0/res/Data/b.pak", "/cdn1/res/Data/b.pak", "/cdn2/res/Data/b.pak",
                                 "/cdn0/res/Data/b.pak"}));
}

void TestChunkDownProcess::requestsInFlightOnAFailedCdnMoveOnOnce()
{
    DownFixture f;
    QVERIFY(f.start());
    f.cdns = {cdn(f.server.url("/cdn0/")), cdn(f.server.url("/cdn1/"))};
    const QList<QByteArray> parts = pieces(6, 9);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(1), join(parts)); // the first CDN has nothing

    auto p = f.process(model, {0, 1, 2, 3, 4, 5});
    Driver driver(*p);
    // Both requests go out to the first CDN before either fails.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QTRY_COMPARE(driver.failures.size(), 2);
    QTRY_COMPARE(driver.finished, 1);

    // The second failure belongs to the CDN already left: it neither leads back to it nor counts
    // as a failure of the next one.
    const QStringList paths = requestPaths(f.server);
    // Eight requests for six chunks: chunks 0 and 1 are asked for twice, first from the CDN that
    // lacks them and then, with the other four, from the second.
    QCOMPARE(paths.count(f.path(0)), 2);
    QCOMPARE(paths.count(f.path(1)), 6);
    // Two failures but one retry. Had the second counted, the streak would have reached 2, a full
    // round for two CDNs, and brought a wait and a turn back to the first CDN. The success that
    // follows sets the streak to 0.
    QCOMPARE(p->RetryTimes(), 1);
    QCOMPARE(p->FailureStreak(), 0);
    QVERIFY(driver.limitCodes.isEmpty());
    for (int i = 0; i < parts.size(); ++i)
        QVERIFY(QFileInfo::exists(f.chunkFile(model, i)));
}

// Drives each step by hand to see the state between a failure and the next request, which a Driver
// would run past.
void TestChunkDownProcess::backsOffAfterAFullRound()
{
    DownFixture f;
    QVERIFY(f.start());
    f.cdns = {cdn(f.server.url("/cdn0/")), cdn(f.server.url("/cdn1/"))};
    const LdChunkDownModel model = makeModel(kDest, pieces(1, 7));
    LdChunkDownProcess::Limits limits;
    // Long enough for the checks below to run while the wait is still on; the 1 ms of fastLimits()
    // could be over before them.
    limits.retryBaseDelayMs = 300;
    auto p = f.process(model, {0}, limits);
    QSignalSpy failed(p.get(), &LdChunkDownProcess::SignalPerChunkDownloadFailed);
    QSignalSpy ready(p.get(), &LdChunkDownProcess::SignalReadyToDownload);

    // The first round goes out without waiting.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QVERIFY(failed.wait(10000));
    // One failure with two CDNs is not yet a full round, so the second CDN may be asked without
    // delay.
    QVERIFY(!p->IsBackingOff());
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QTRY_COMPARE(failed.count(), 2);

    // Every CDN failed once: the process waits before it asks again.
    QVERIFY(p->IsBackingOff());
    // A call during the wait is answered but starts nothing; the server's request count stays at
    // 2. The caller has to come back after SignalReadyToDownload.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextBackingOff));
    QCOMPARE(f.server.requestCount(), 2);
    QVERIFY(ready.wait(10000));
    QVERIFY(!p->IsBackingOff());
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QTRY_COMPARE(f.server.requestCount(), 3);
    // After the round the rotation starts over with the first CDN.
    QCOMPARE(f.server.requests().at(2).path, f.path(0));
}

// No wait while the streak is below the number of CDNs. From a full round on it is 1000 ms,
// doubled for each further failure: with three CDNs a streak of 6 gives 1000 * 2 * 2 * 2 = 8000,
// and 8 would give 32000, which is capped at 30000. At three failures per CDN the answer is -1, no
// further try.
void TestChunkDownProcess::retryDelays_data()
{
    QTest::addColumn<int>("streak");
    QTest::addColumn<int>("cdns");
    QTest::addColumn<int>("delay");
    QTest::newRow("first failure of three cdns") << 1 << 3 << 0;
    QTest::newRow("second failure of three cdns") << 2 << 3 << 0;
    QTest::newRow("a full round") << 3 << 3 << 1000;
    QTest::newRow("doubling") << 4 << 3 << 2000;
    QTest::newRow("doubling again") << 6 << 3 << 8000;
    QTest::newRow("capped") << 8 << 3 << 30000;
    QTest::newRow("three rounds: limit") << 9 << 3 << -1;
    QTest::newRow("one cdn: waits at once") << 1 << 1 << 1000;
    QTest::newRow("one cdn: limit") << 3 << 1 << -1;
    // With no CDNs the count is taken as 1. Taken as 0, the limit of three rounds would be reached
    // at once.
    QTest::newRow("no cdn counts as one") << 1 << 0 << 1000;
    // 200 failures with 100 CDNs are still below the limit of 300, but mean 100 doublings, far
    // more than an int can hold. The result has to stay at the cap.
    QTest::newRow("many failures do not overflow") << 200 << 100 << 30000;
}

void TestChunkDownProcess::retryDelays()
{
    QFETCH(int, streak);
    QFETCH(int, cdns);
    QFETCH(int, delay);
    QCOMPARE(LdChunkDownProcess::RetryDelayMs(streak, cdns, LdChunkDownProcess::Limits()), delay);
}

// Three CDNs and three rounds give exactly nine requests. After that the process stays stopped,
// with its chunk still queued, until the counter is reset.
void TestChunkDownProcess::retriesEndWithTheRetryLimit()
{
    DownFixture f;
    QVERIFY(f.start());
    f.cdns = {cdn(f.server.url("/cdn0/")), cdn(f.server.url("/cdn1/")), cdn(f.server.url("/cdn2/"))};
    const QList<QByteArray> parts = pieces(1, 8);
    const LdChunkDownModel model = makeModel(kDest, parts);
    auto p = f.process(model, {0}); // nothing served: every request gets 404
    QSignalSpy limit(p.get(), &LdChunkDownProcess::SignalRetryLimitReached);
    Driver driver(*p);
    driver.dispatch();
    QVERIFY(limit.wait(10000));

    QCOMPARE(limit.count(), 1);
    // The code is 15000 plus the type of the failures that led here, so the job can tell an HTTP
    // problem from, say, a storage problem.
    QCOMPARE(limit.at(0).at(0).toInt(), 15000 + int(LdChunkDownProcess::ChunkHttpCodeError));
    QVERIFY(!limit.at(0).at(1).toString().isEmpty());
    QCOMPARE(driver.failures.size(), 9);
    QStringList expected;
    for (int round = 0; round < 3; ++round)
        expected << f.path(0) << f.path(1) << f.path(2);
    QCOMPARE(requestPaths(f.server), expected);
    QVERIFY(p->IsRetryLimitReached());
    // The answer stays the same on further calls, and the chunk is not lost: its index is still
    // pending for a later retry.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextRetryLimitReached));
    QCOMPARE(p->RunningCount(), 0);
    QCOMPARE(p->PendingIndexes(), QList<int>{0});

    // A reset (the job's CDN test, a user's retry) lets it try again from the first CDN.
    f.server.addData(f.path(0), join(parts));
    p->ResetRetryCounter();
    QVERIFY(!p->IsRetryLimitReached());
    // Has to be called by hand, since the Driver stops at the limit. The reset alone sends
    // nothing.
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    QCOMPARE(requestPaths(f.server).last(), f.path(0));
    QCOMPARE(limit.count(), 1);
}

void TestChunkDownProcess::stallRequeuesEveryRequestInFlight_data()
{
    QTest::addColumn<bool>("sharedManager");
    QTest::newRow("own network manager") << false;
    // A job's processes share a few managers: the stalled one leaves it to the others.
    QTest::newRow("shared network manager") << true;
}

void TestChunkDownProcess::stallRequeuesEveryRequestInFlight()
{
    QFETCH(bool, sharedManager);
    DownFixture f;
    // Over cleartext with HTTP/2 allowed, Qt sends one request per host at a time until it knows the
    // protocol; these cases need two requests on the wire together.
    f.http2 = false;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(2, 9, 64 * 1024);
    const LdChunkDownModel model = makeModel(kDest, parts);
    // One request never gets an answer, the other trickles.
    f.server.addData("/stall/res/Data/a.pak", join(parts));
    f.server.addData("/slow/res/Data/a.pak", join(parts));
    LdTestHttpFault silent;
    // -1 stands for no end: the server takes the request and never answers it.
    silent.stallBeforeHeadersMs = -1;
    f.server.setFault("/stall/res/Data/a.pak", silent);
    LdTestHttpFault slow;
    // At 20000 bytes per second the 65536 bytes take more than 3 s, so this request is still
    // running when the stall is noticed.
    slow.rateBytesPerSecond = 20000;
    f.server.setFault("/slow/res/Data/a.pak", slow);
    f.server.addData(f.path(), join(parts));

    LdChunkDownProcess::Limits limits = fastLimits();
    // Three checks of 50 ms without data make a stall, about 150 ms in place of the much longer
    // default.
    limits.checkIntervalMs = 50;
    limits.noDataTicks = 3;
    auto p = f.process(model, {0, 1}, limits);
    QNetworkAccessManager shared;
    if (sharedManager) {
        p->setNetworkAccessManager(&shared);
        QCOMPARE(p->NetworkAccessManager(), &shared);
    }
    QObject receiver;
    QList<QVariantList> retryFiles;
    connect(
        p.get(), &LdChunkDownProcess::SignalRetryFile, &receiver,
        [&](const QString& path, int times, LdChunkDownProcess::ChunkDownError e) {
            retryFiles << QVariantList{path, times, int(e)};
        },
        Qt::QueuedConnection);
    QSignalSpy stalled(p.get(), &LdChunkDownProcess::SignalChunkDownloadFailed);
    QSignalSpy bytes(p.get(), &LdChunkDownProcess::SignalDownloadBytes);

    // The trickle is under way before the silent request starts, so that the stall always finds
    // a request that has had data (a loaded machine can take longer than the stall to connect).
    QCOMPARE(p->NextDownload(0, f.server.url("/slow/")), int(LdChunkDownProcess::NextStarted));
    QTRY_VERIFY_WITH_TIMEOUT(bytes.count() > 0, 30000);
    QCOMPARE(stalled.count(), 0);
    QCOMPARE(p->NextDownload(0, f.server.url("/stall/")), int(LdChunkDownProcess::NextStarted));
    QTRY_VERIFY_WITH_TIMEOUT(stalled.count() > 0, 30000);

    // One signal for the stall as a whole, carrying the number of requests it ended, not one
    // signal for each of them.
    QCOMPARE(stalled.count(), 1);
    QCOMPARE(qvariant_cast<LdChunkDownProcess::ChunkDownError>(stalled.at(0).at(0)),
             LdChunkDownProcess::ChunkNoDataError);
    QCOMPARE(stalled.at(0).at(1).toInt(), 2);
    // The trickling request had data; it is reset all the same.
    QVERIFY(bytes.count() > 0);
    QTRY_COMPARE(retryFiles.size(), 2);
    // Both notices carry the number 1, because the stall counts as a single retry for the process
    // although two requests went back to the queue.
    QCOMPARE(retryFiles.at(0), (QVariantList{kDest, 1, 6}));
    QCOMPARE(retryFiles.at(1), (QVariantList{kDest, 1, 6}));
    QCOMPARE(p->RetryTimes(), 1);
    QCOMPARE(p->RunningCount(), 0);
    QCOMPARE(p->RepliesInFlight(), 0);
    QList<int> pending = p->PendingIndexes();
    // Sorted because the case asks which indexes are pending, not in which order.
    std::sort(pending.begin(), pending.end());
    QCOMPARE(pending, (QList<int>{0, 1}));
    QTRY_COMPARE(f.server.openConnections(), 0);
    // No chunk is stored; what the trickle had received may be kept for its next request.
    for (const QString& file : filesUnder(f.root.path()))
        QVERIFY2(file.endsWith(".received"), qPrintable(file));
    // Holds in both rows. A shared manager belongs to the caller and may serve other processes, so
    // the stalled process stops using it and goes on with one of its own.
    QCOMPARE(p->SharedNetworkManagerInUse(), nullptr);
    QVERIFY(p->NetworkAccessManager() != &shared);

    // The fresh network manager serves the requests that follow (a hang bound for a loaded machine).
    Driver driver(*p);
    // No base URL is named here, so these requests go to the fixture's CDN, whose path has no
    // fault.
    driver.dispatch();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished, 1, 30000);
    QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
    QCOMPARE(readFile(f.chunkFile(model, 1)), parts.at(1));
}

void TestChunkDownProcess::tooSlowRequestIsCut_data()
{
    QTest::addColumn<qint64>("serverRate"); // bytes per second the first CDN sends; 0: no throttle
    QTest::addColumn<qint64>("speedLimit");
    QTest::addColumn<qint64>("floor");
    QTest::addColumn<qint64>("medianRate"); // of the job's earlier requests; 0: none yet
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<bool>("cut");
    // At 200 bytes per second the 8192 bytes would take 41 s, longer than the 20 s the case waits.
    // It can finish in time only if the request is cut.
    QTest::newRow("trickle") << qint64(200) << qint64(0) << qint64(4096) << qint64(0) << 8192 << true;
    // The median only ever lowers the floor: against fast requests a slow one is still cut.
    QTest::newRow("slow among fast requests")
        << qint64(2000) << qint64(0) << qint64(1 << 20) << qint64(1000000) << 8192 << true;
    QTest::newRow("slow line lowers the floor")
        << qint64(20000) << qint64(0) << qint64(1 << 20) << qint64(100000) << 32768 << false;
    QTest::newRow("reads held back by the speed limit")
        << qint64(0) << qint64(65536) << qint64(1 << 20) << qint64(0) << 32768 << false;
}

void TestChunkDownProcess::tooSlowRequestIsCut()
{
    QFETCH(qint64, serverRate);
    QFETCH(qint64, speedLimit);
    QFETCH(qint64, floor);
    QFETCH(qint64, medianRate);
    QFETCH(int, chunkSize);
    QFETCH(bool, cut);
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(1, 21, chunkSize);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(0), join(parts));
    f.server.addData(f.path(1), join(parts));
    if (serverRate > 0) {
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = serverRate;
        f.server.setFault(f.path(0), slow);
    }
    // Both CDNs have the file and the first alone is throttled, so after a cut the second one can
    // serve the chunk quickly.
    f.cdns = {cdn(f.server.url("/cdn0/")), cdn(f.server.url("/cdn1/"))};
    LdChunkDownProcess::Limits limits = fastLimits();
    limits.checkIntervalMs = 50;
    // 100 checks of 50 ms allow 5 s without data. That keeps the stall check out of the way, so
    // the speed check alone decides.
    limits.noDataTicks = 100;
    limits.lowSpeedBytesPerSecond = floor;
    limits.lowSpeedWindowMs = 300;
    auto p = f.process(model, {0}, limits);
    // Plays the job's earlier requests: each entry is medianRate bytes in 1000 ms. It takes
    // kLeastCounted of them, since with fewer the median is not used and the fixed floor stays.
    for (int i = 0; medianRate > 0 && i < LdChunkRequestRates::kLeastCounted; ++i)
        p->requestRates()->add(medianRate, 1000);
    QObject receiver;
    QList<int> retryErrors;
    connect(
        p.get(), &LdChunkDownProcess::SignalRetryFile, &receiver,
        [&](const QString&, int, LdChunkDownProcess::ChunkDownError e) { retryErrors << int(e); },
        Qt::QueuedConnection);
    Driver driver(*p);
    driver.limit = speedLimit;
    driver.dispatch();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished, 1, 20000);

    QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
    if (cut) {
        // Cut as a request without data is, and asked again from the next CDN.
        QCOMPARE(driver.failures.size(), 1);
        // The type is the same as for a request without data, so it is retried in the same way.
        // The code is what tells the two apart.
        QCOMPARE(driver.failures.first(),
                 qMakePair(int(LdChunkDownProcess::ChunkNoDataError), LdChunkDownProcess::kCodeTooSlow));
        QTRY_COMPARE(retryErrors, QList<int>{int(LdChunkDownProcess::ChunkNoDataError)});
        QCOMPARE(requestPaths(f.server), (QStringList{f.path(0), f.path(1)}));
        QCOMPARE(p->RetryTimes(), 1);
    } else {
        QVERIFY(driver.failures.isEmpty());
        QCOMPARE(requestPaths(f.server), QStringList{f.path(0)});
    }
}

void TestChunkDownProcess::requestRatesFloor_data()
{
    QTest::addColumn<QList<qint64>>("rates"); // bytes per second of finished requests
    QTest::addColumn<qint64>("fixedFloor");
    QTest::addColumn<qint64>("floor");
    QTest::newRow("nothing finished yet") << QList<qint64>{} << qint64(1024) << qint64(1024);
    // If these three counted, a twentieth of 100 would lower the floor to 5. Too few finished
    // requests leave the fixed floor alone.
    QTest::newRow("too few to count") << QList<qint64>{100, 100, 100} << qint64(1024) << qint64(1024);
    QTest::newRow("fast requests keep the fixed floor")
        << QList<qint64>{1000000, 2000000, 500000, 800000} << qint64(1024) << qint64(1024);
    // Median of 4, 6, 8, 1000, 2000 KB/s is 8000 B/s; a twentieth of it.
    QTest::newRow("slow line lowers it")
        << QList<qint64>{4000, 1000000, 6000, 2000000, 8000} << qint64(1024) << qint64(400);
    QTest::newRow("no fixed floor, no floor")
        << QList<qint64>{4000, 4000, 4000, 4000} << qint64(0) << qint64(0);
    // Only the last 64 count, so the floor follows a line that changes.
    QList<qint64> gotFast;
    QList<qint64> gotSlow;
    // The last 64 entries are those from index 36 on. gotFast then has 4 slow and 60 fast ones,
    // and a twentieth of the fast median is above 1024. gotSlow has 24 fast and 40 slow ones, so
    // the median is 2000 and the floor 100; over all 100 entries it would have counted as fast.
    for (int i = 0; i < 100; ++i) {
        gotFast << (i < 40 ? 2000 : 1000000);
        gotSlow << (i < 60 ? 1000000 : 2000);
    }
    QTest::newRow("line got fast") << gotFast << qint64(1024) << qint64(1024);
    QTest::newRow("line got slow") << gotSlow << qint64(1024) << qint64(100);
}

void TestChunkDownProcess::requestRatesFloor()
{
    QFETCH(QList<qint64>, rates);
    QFETCH(qint64, fixedFloor);
    QFETCH(qint64, floor);
    LdChunkRequestRates counted;
    // add() takes bytes and milliseconds, so a full second makes the byte count equal to the rate.
    for (qint64 rate : rates)
        counted.add(rate, 1000);
    QCOMPARE(counted.floorFor(fixedFloor), floor);
    // The count covers all rates ever added, 100 in the last two rows, even though no more than 64
    // of them enter the median.
    QCOMPARE(counted.counted(), rates.size());
}

// Moves the limiter's clock in steps of 200 ms and checks that both requests together read exactly
// what each step earns. No real time enters the budget, so a slow machine changes how long the
// case runs but not its result.
void TestChunkDownProcess::speedLimitHonouredPerBudgetStep()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(2, 10, 512 * 1024);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));

    // The budget's clock is driven by the test; reads run on their own timer.
    LdChunkDownProcess::Limits limits = fastLimits();
    limits.readIntervalMs = 5;
    auto p = f.process(model, {0, 1}, limits);
    qint64 nowMs = 0;
    // Reads nowMs by reference: the case moves the time by changing the variable, and between the
    // steps no budget is earned.
    auto limiter = std::make_shared<LdSpeedLimiter>([&nowMs] { return nowMs; });
    p->setSpeedLimiter(limiter);
    qint64 bytes = 0;
    connect(p.get(), &LdChunkDownProcess::SignalDownloadBytes, [&](int n) { bytes += n; });
    QSignalSpy finished(p.get(), &LdChunkDownProcess::SignalChunkDownProcessFinished);

    const qint64 limit = 102400;
    QCOMPARE(p->NextDownload(limit), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(limit), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(limiter->rate(), limit);
    // A twentieth of the rate. A bounded read buffer makes Qt stop taking data off the connection,
    // so the server is slowed down too instead of the bytes piling up in memory.
    QCOMPARE(p->ReadBufferSize(), qint64(5120));
    // The clock has not moved yet, so there is nothing to spend and no request may read.
    QCOMPARE(limiter->available(), qint64(0));

    // Each step earns 200 ms of the rate for both requests together, never more.
    const qint64 earned = limit / 5;
    int steps = 0;
    int fullSteps = 0;
    // The cap on the steps keeps the loop from running forever if the budget is never used up.
    while (finished.isEmpty() && steps < 200) {
        const int running = p->RunningCount();
        const qint64 before = bytes;
        nowMs += 200;
        // Waits until the step's budget is spent or the download is over; at the end fewer bytes
        // may be left than the step earned.
        QTRY_VERIFY_WITH_TIMEOUT(limiter->available() == 0 || !finished.isEmpty(), 10000);
        const qint64 read = bytes - before;
        QVERIFY2(read <= earned,
                 qPrintable(QString("step %1 read %2 of %3").arg(steps).arg(read).arg(earned)));
        // The exact amount is asked for only when no request ended during the step. When one ends,
        // the upper bound above is the whole check.
        if (finished.isEmpty() && p->RunningCount() == running) {
            QCOMPARE(read, earned);
            ++fullSteps;
        }
        ++steps;
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(bytes, qint64(1024 * 1024));
    // 1 MiB at 20 KiB per step takes at least 52 steps.
    QVERIFY2(steps >= 52, qPrintable(QString::number(steps)));
    // Makes sure that the exact comparison was really made in most of the steps and was not
    // skipped each time.
    QVERIFY(fullSteps >= 40);
    QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
    QCOMPARE(readFile(f.chunkFile(model, 1)), parts.at(1));
}

// Data held back by a limit must not wait for the next read timer or for new data once the limit
// is gone. The call that lifts it has to read what is there.
void TestChunkDownProcess::liftingTheLimitReadsWaitingDataAtOnce()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(2, 11, 2000);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    LdChunkDownProcess::Limits limits = fastLimits();
    auto p = f.process(model, {0, 1}, limits);
    // A clock that stands still: the budget stays 0.
    p->setSpeedLimiter(std::make_shared<LdSpeedLimiter>([] { return qint64(0); }));
    qint64 bytes = 0;
    connect(p.get(), &LdChunkDownProcess::SignalDownloadBytes, [&](int n) { bytes += n; });
    QSignalSpy succeeded(p.get(), &LdChunkDownProcess::SignalPerChunkDownloadSucceed);

    QCOMPARE(p->NextDownload(1000), int(LdChunkDownProcess::NextStarted));
    // The whole chunk arrives and waits, read and end, for a budget that never comes.
    QTRY_COMPARE(p->WaitingIndexes(), (QList<int>{0}));
    QTRY_VERIFY(f.server.bytesServed() >= 2000);
    QCOMPARE(bytes, qint64(0));

    // The limit belongs to the process and not to a request: starting the second request with 0
    // frees the first one too.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    // No event loop runs between the call and these checks, so the waiting data must have been
    // read inside NextDownload itself.
    QVERIFY(p->WaitingIndexes().isEmpty());
    QVERIFY(bytes >= 1);
    QTRY_COMPARE(succeeded.count(), 2);
    QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
}

void TestChunkDownProcess::nextDownloadAnswers()
{
    DownFixture f;
    // Over cleartext with HTTP/2 allowed, Qt sends one request per host at a time until it knows the
    // protocol; these cases need two requests on the wire together.
    f.http2 = false;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(3, 12);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    LdTestHttpFault held;
    held.stallBeforeHeadersMs = -1;
    f.server.setFault(f.path(), held);

    // Unknown and repeated indexes are dropped.
    auto p = f.process(model, {2, 0, 2, 7, -1, 1});
    // The model has three chunks, so 7 and -1 are out of range, and the second 2 is a repeat. The
    // rest keeps the order in which it was given.
    QCOMPARE(p->PendingIndexes(), (QList<int>{2, 0, 1}));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    // Two in flight is the default for a file. The refusal changes nothing: chunk 1 stays in the
    // queue.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextParallelFull));
    QCOMPARE(p->RunningCount(), 2);
    QCOMPARE(p->PendingIndexes(), QList<int>{1});
    QTRY_COMPARE(f.server.requestCount(), 2);

    f.server.clearFault(f.path());
    // The two requests already sent never get an answer, as their stall has no end. The abort puts
    // their chunks back into the queue, and the Driver asks for them again without the fault.
    p->Abort();
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextNothingPending));
    QCOMPARE(filesUnder(f.chunkDir()).size(), 3);
}

void TestChunkDownProcess::moreInFlightWhenTheJobAllows()
{
    // Two of a file at a time unless the job allows more: one large file alone keeps the job's
    // slots busy.
    DownFixture f;
    f.http2 = false;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(10, 14);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    LdTestHttpFault held;
    held.stallBeforeHeadersMs = -1;
    f.server.setFault(f.path(), held);
    QList<int> indexes;
    for (int i = 0; i < parts.size(); ++i)
        indexes << i;
    auto p = f.process(model, indexes);
    // The job's managers take as many connections to one host.
    LdPlainHttpAccessManager manager;
    // Qt's own manager opens at most six connections to one host over HTTP/1.1, so with it two of
    // the eight requests would wait on this side and never reach the server.
    manager.setMaxConnectionsPerHost(8);
    p->setNetworkAccessManager(&manager);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    // Without the third argument the default of two applies.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextParallelFull));
    // The bound comes with each call and counts what is already running: six more fit on top of
    // the first two, and the next is refused.
    for (int i = 2; i < 8; ++i)
        QCOMPARE(p->NextDownload(0, QString(), 8), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(0, QString(), 8), int(LdChunkDownProcess::NextParallelFull));
    QCOMPARE(p->RunningCount(), 8);
    QTRY_COMPARE(f.server.requestCount(), 8);

    f.server.clearFault(f.path());
    p->Abort();
    QCOMPARE(p->RunningCount(), 0);
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    QCOMPARE(filesUnder(f.chunkDir()).size(), 10);
    // The manager was declared after the process and would otherwise be destroyed before it. The
    // process has to go first, while the manager it uses still exists.
    p.reset();
}

void TestChunkDownProcess::measuredRequestsReportTheirCdn()
{
    // Requests sent to a CDN the measurement names report to it: the bytes of the one that serves
    // count for it, and the one that refuses the connection is scored at once, long before its
    // window would be over.
    DownFixture f;
    QVERIFY(f.start());
    quint16 closedPort = 0;
    {
        // The probe takes a free port and gives it up at the end of the block, so that a
        // connection to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    f.cdns = {cdn(f.server.url("/cdn0/")), cdn(QString("http://127.0.0.1:%1/cdn1/").arg(closedPort))};
    const QList<QByteArray> parts = pieces(4, 15);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(0), join(parts));
    auto test = std::make_shared<LdChunkCdnTest>();
    // The test gets a pointer to the fixture's list and writes the measured speed into its
    // entries, which the checks below read. The list has to stay in place while the test is used.
    test->restart(&f.cdns, 8, 1000, 3000);
    auto p = f.process(model, {0, 1, 2, 3});
    p->setCdnTest(test);

    // A request is measured because its base URL is the one of a CDN in the list.
    QCOMPARE(p->NextDownload(0, f.cdns.at(1).url), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(test->inFlightTo(1), 1);
    QTRY_VERIFY(test->isScored(1));
    QCOMPARE(test->inFlightTo(1), 0);
    // A refused connection scores as speed 0 at once, while the other CDN, not asked yet, stays
    // without a score.
    QCOMPARE(f.cdns.at(1).speed, 0);
    QVERIFY(!test->isScored(0));

    // The refused chunk went back to the queue; the rest come from the other CDN.
    Driver driver(*p);
    driver.baseUrl = f.cdns.at(0).url;
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    // At least four, because the chunk refused by the other CDN is fetched here along with the
    // other three.
    QVERIFY(test->requestsTo(0) >= 4);
    QCOMPARE(test->inFlightTo(0), 0);
    // The job would call tick() from its timer. Here three calls in a row end the measurement
    // without waiting.
    for (int i = 0; i < 3; ++i)
        test->tick();
    QVERIFY(test->isDone());
    QVERIFY(f.cdns.at(0).speed > 0);
    // Requests without a named CDN are not measured.
    QCOMPARE(test->requestsTo(1), 1);
}

void TestChunkDownProcess::unusableCdnsArePassedOver()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(1, 13);
    const LdChunkDownModel model = makeModel(kDest, parts);
    QTemporaryDir local;
    // The local copy holds the right bytes, so reading it would succeed without an error. The
    // missing request and the retry count are what show that the entry was not used.
    QVERIFY(writeFile(local.path() + "/res/Data/a.pak", join(parts)));
    f.server.addData(f.path(1), join(parts));
    // A CDN entry that would read a local file is never used.
    f.cdns = {cdn(QUrl::fromLocalFile(local.path()).toString() + "/"), cdn(f.server.url("/cdn1/"))};

    auto p = f.process(model, {0});
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    QCOMPARE(requestPaths(f.server), QStringList{f.path(1)});
    // Passing over the entry counts as one retry, although no request was sent for it.
    QCOMPARE(p->RetryTimes(), 1);

    auto q = f.process(makeModel("/b.pak", parts), {0});
    // A base URL named by the caller is checked in the same way, and there is no fallback to the
    // list, which still holds a usable CDN at this point.
    QCOMPARE(q->NextDownload(0, "ftp://127.0.0.1/"), int(LdChunkDownProcess::NextNoUsableCdn));
    f.cdns.clear();
    QCOMPARE(q->NextDownload(0), int(LdChunkDownProcess::NextNoUsableCdn));
    QCOMPARE(q->RunningCount(), 0);
    // Neither answer costs the chunk: it remains in the queue until a usable CDN is there.
    QCOMPARE(q->PendingIndexes(), QList<int>{0});
}

void TestChunkDownProcess::abortRequeuesAndNeverCountsBelowZero()
{
    DownFixture f;
    // Over cleartext with HTTP/2 allowed, Qt sends one request per host at a time until it knows the
    // protocol; these cases need two requests on the wire together.
    f.http2 = false;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(3, 14);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    LdTestHttpFault held;
    held.stallBeforeHeadersMs = -1;
    f.server.setFault(f.path(), held);

    auto p = f.process(model, {0, 1, 2});
    QSignalSpy aborted(p.get(), &LdChunkDownProcess::SignalDownloadAborted);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QTRY_COMPARE(f.server.openConnections(), 2);

    // From another thread: refused, nothing changes.
    // A thread of its own: a pool task waited for may be run by the waiting thread itself.
    std::thread([&]() { p->Abort(); }).join();
    // The process works in its own thread only. A call from another one is turned away before it
    // touches anything, so both requests are still counted and no signal is sent.
    QCOMPARE(aborted.count(), 0);
    QCOMPARE(p->RunningCount(), 2);

    p->Abort();
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(aborted.at(0).at(0).toInt(), 2);
    QCOMPARE(p->RunningCount(), 0);
    // Chunks 0 and 1 go behind chunk 2, which was still waiting, so the queue resumes with the
    // chunk not yet tried.
    QCOMPARE(p->PendingIndexes(), (QList<int>{2, 0, 1}));
    // An abort is the caller's wish and not a failure, so it uses up no retry.
    QCOMPARE(p->RetryTimes(), 0);
    QTRY_COMPARE(f.server.openConnections(), 0);

    // Again with nothing in flight, and late events of the aborted replies: still 0, never below.
    p->Abort();
    // The signal comes even when there was nothing to abort, with a count of 0, so a caller
    // waiting for it is not left hanging.
    QCOMPARE(aborted.at(1).at(0).toInt(), 0);
    // Called directly to stand for a reply that ends late and for a timer tick after the abort.
    // Both have to find nothing to do.
    p->HttpFinished(0);
    p->ActiveCheck();
    QCoreApplication::processEvents();
    QCOMPARE(p->RunningCount(), 0);

    // Resumes from the queue.
    f.server.clearFault(f.path());
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    QCOMPARE(p->RunningCount(), 0);
    QCOMPARE(filesUnder(f.chunkDir()).size(), 3);
}

void TestChunkDownProcess::refusedModelStartsNothing()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(1, 15);
    const LdChunkDownModel model = makeModel("/../../escape.pak", parts);
    // The model accepts this destination, so the refusal below comes from the process, which will
    // not work with a path that climbs out of its folder.
    QVERIFY(model.valid);
    auto p = f.process(model, {0});
    QSignalSpy limit(p.get(), &LdChunkDownProcess::SignalRetryLimitReached);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextRetryLimitReached));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextRetryLimitReached));
    // The second call gets the same answer, but the signal is not repeated, so the job hears of
    // the refusal once.
    QCOMPARE(limit.count(), 1);
    QCOMPARE(limit.at(0).at(0).toInt(), int(LdChunkDownProcess::kCodeRefused));
    QCOMPARE(f.server.requestCount(), 0);
    QVERIFY(filesUnder(f.root.path()).isEmpty());
}

// At 10000 bytes per second a chunk of 64 KiB takes over 6 s, so the requests are still in the
// middle of their bodies when the process is destroyed. The server then has to see its connections
// close.
void TestChunkDownProcess::destructionWithRequestsInFlight()
{
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(2, 16, 64 * 1024);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    LdTestHttpFault slow;
    slow.rateBytesPerSecond = 10000;
    f.server.setFault(f.path(), slow);
    auto p = f.process(model, {0, 1});
    QSignalSpy bytes(p.get(), &LdChunkDownProcess::SignalDownloadBytes);
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QVERIFY(bytes.wait(10000));
    p.reset();
    QTRY_COMPARE(f.server.openConnections(), 0);
}

void TestChunkDownProcess::chunkFileWriteReplacesInOneStep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/0123456789abcdef0123456789abcdef";
    QString error;
    QCOMPARE(LdChunkProcessUtil::writeChunkFile(path, "old bytes, longer than the new", &error),
             LdChunkProcessUtil::ChunkWritten);
    // The new content is shorter than the old, so a write over the existing bytes would leave a
    // tail behind. The file has to be replaced as a whole.
    QCOMPARE(LdChunkProcessUtil::writeChunkFile(path, "new", &error), LdChunkProcessUtil::ChunkWritten);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new"));
    // The chunk is the only file left, so the temporary file has become the chunk and did not stay
    // beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

    // A failed write leaves neither the chunk nor its temporary file.
    const QString missing = dir.path() + "/no/such/folder/0123456789abcdef0123456789abcdef";
    // The function does not create folders; its caller has to do that first.
    QCOMPARE(LdChunkProcessUtil::writeChunkFile(missing, "x", &error), LdChunkProcessUtil::ChunkOpenFailed);
    QVERIFY(!error.isEmpty());
    const QString taken = dir.path() + "/taken";
    QVERIFY(QDir().mkpath(taken));
    // A directory under the chunk's name cannot be replaced by a file. It is reported like a file
    // that cannot be opened, and the temporary file is gone.
    QCOMPARE(LdChunkProcessUtil::writeChunkFile(taken, "x", &error), LdChunkProcessUtil::ChunkOpenFailed);
    QVERIFY(!QFileInfo::exists(taken + ".part"));
}

void TestChunkDownProcess::wholeFileIsStoredInPlace_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("pool");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("one chunk, the whole file") << "" << false << true;
    QTest::newRow("one chunk, stored on the pool") << "" << true << true;
    QTest::newRow("an older file in the way is replaced") << "old file" << true << true;
    // Not the file's bytes, or not a whole file: a chunk file and a merge, as for any file.
    QTest::newRow("file md5 not the chunk's") << "other md5" << true << false;
    QTest::newRow("two chunks") << "two chunks" << true << false;
    // The destination cannot take it: stored as a chunk file, whose merge says what is wrong.
    QTest::newRow("a file where its folder goes") << "blocked" << true << false;
}

void TestChunkDownProcess::wholeFileIsStoredInPlace()
{
    QFETCH(QString, setup);
    QFETCH(bool, pool);
    QFETCH(bool, inPlace);
    DownFixture f;
    QVERIFY(f.start());
    const QList<QByteArray> parts = pieces(setup == "two chunks" ? 2 : 1, 31, 3000);
    LdChunkDownModel model = makeModel(kDest, parts);
    // One chunk that covers the file, but with a file MD5 that differs from the chunk's. Storing
    // it in place would put unverified content under the final name, so it has to take the way
    // through a chunk file.
    if (setup == "other md5") {
        QJsonArray chunks;
        QJsonObject chunk;
        chunk.insert("offset", 0);
        chunk.insert("size", parts.first().size());
        chunk.insert("md5", md5Of(parts.first()));
        chunks.append(chunk);
        model = LdChunkDownModel(kDest, md5Of("another file"), quint64(parts.first().size()), chunks);
    }
    f.server.addData(f.path(), join(parts));
    const QString stage = f.root.path() + "/stage";
    const QString dest = stage + kDest;
    if (setup == "old file")
        QVERIFY(writeFile(dest, "an older file, longer than the new one will be ..............."));
    if (setup == "blocked")
        QVERIFY(writeFile(stage + "/Data", "a file"));
    QList<int> indexes;
    for (int i = 0; i < parts.size(); ++i)
        indexes << i;
    auto p = f.process(model, indexes);
    auto folders = std::make_shared<LdChunkFolderSet>();
    p->setFolderSet(folders);
    p->setWholeFileDestination(dest);
    // This is the plan, known before any request. StoredWholeFile() below is the outcome: in the
    // blocked row the plan is true and the outcome false, because the store falls back to a chunk
    // file.
    QCOMPARE(p->StoresWholeFile(), setup != "other md5" && setup != "two chunks");
    // Each task gets a thread of its own. They are joined further down, since destroying a
    // std::thread that is still joinable ends the program.
    std::vector<std::thread> stores;
    if (pool)
        p->setPoolRunner([&stores](const std::function<void()>& work) { stores.emplace_back(work); });
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE(driver.finished, 1);
    for (std::thread& store : stores)
        store.join();

    QCOMPARE(p->StoredWholeFile(), inPlace);
    if (inPlace) {
        QCOMPARE(readFile(dest), parts.first());
        // The process remembers the time of the file it wrote, and the value has to equal what the
        // file system reports, so that a later comparison takes the file as unchanged.
        QCOMPARE(p->StoredFileModifiedMs(), QFileInfo(dest).lastModified().toMSecsSinceEpoch());
        // Taken from the open file once it was named: the same as a look at the name.
        QVERIFY(p->StoredFileIdentity().sameAs(LdFileIdentity::of(dest)));
        // No chunk folder was ever made, and nothing else is left in the staging folder.
        QVERIFY(!QFileInfo::exists(f.root.path() + "/chunk"));
        // filesUnder() lists relative paths, so the leading slash of kDest is dropped.
        QCOMPARE(filesUnder(stage), QStringList{kDest.mid(1)});
    } else {
        // -1 says that no file was stored in place, and then the chunk files hold the data.
        QCOMPARE(p->StoredFileModifiedMs(), qint64(-1));
        for (int i = 0; i < parts.size(); ++i)
            QCOMPARE(readFile(f.chunkFile(model, i)), parts.at(i));
        QVERIFY(!QFileInfo::exists(dest) || setup == "blocked");
    }
}

void TestChunkDownProcess::receivedBytesAreKeptForTheNextRequest_data()
{
    QTest::addColumn<QString>("end");    // how the first request ends: "killed" or "aborted"
    QTest::addColumn<QString>("kept");   // "right", or "wrong" bytes in the kept file
    QTest::addColumn<bool>("wholeFile"); // a file of one chunk, stored in place

    QTest::newRow("killed") << "killed"
                            << "right" << false;
    QTest::newRow("aborted young") << "aborted"
                                   << "right" << false;
    QTest::newRow("kept bytes that do not belong") << "killed"
                                                   << "wrong" << false;
    QTest::newRow("file of one chunk") << "killed"
                                       << "right" << true;
}

void TestChunkDownProcess::receivedBytesAreKeptForTheNextRequest()
{
    // What a request received before it ended without its chunk (its process killed, or the
    // request aborted by a pause) is kept beside the chunk; the next request of the chunk asks for
    // the rest only, and the chunk is stored right. Kept bytes that turn out wrong fail the chunk's
    // MD5, go, and the chunk is asked for whole. Once stored, nothing kept is left.
    QFETCH(QString, end);
    QFETCH(QString, kept);
    QFETCH(bool, wholeFile);
    DownFixture f;
    f.http2 = false;
    QVERIFY(f.start());
    // The first part, 262144 bytes, is the one interrupted. The second is added when the file
    // should have more than one chunk, as a single chunk would be stored in place.
    QList<QByteArray> parts{pattern(262144, 41)};
    if (!wholeFile)
        parts << pattern(5000, 42);
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    const qint64 first = 100000;
    LdTestHttpFault stall;
    stall.stallAfterBytes = first;
    // The server sends 100000 bytes of the body and then falls silent without closing the
    // connection.
    stall.stallMidBodyMs = -1;
    f.server.setFault(f.path(), stall);
    const QString keptPath = LdChunkDownProcess::KeptReceivedPath(f.chunkDir(), model.chunkInfos.at(0).md5);
    const QString dest = f.root.path() + "/stage" + kDest;
    QVERIFY(QDir().mkpath(QFileInfo(dest).path()));
    // Makes a new QFileInfo each time, because one object caches its values and QTRY would never
    // see the file grow. A missing file gives 0.
    const auto fileSize = [](const QString& path) { return QFileInfo(path).size(); };
    {
        auto p = f.process(model, {0});
        if (wholeFile)
            p->setWholeFileDestination(dest);
        QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
        if (end == "killed") {
            // Kept once the request is no longer young, with nothing further arriving.
            QTRY_COMPARE_WITH_TIMEOUT(fileSize(keptPath), first, 20000);
        } else {
            // 262144 - 100000 = 162144 bytes still missing: the process has read all the server
            // sent, but has not yet been made to keep it.
            QTRY_COMPARE_WITH_TIMEOUT(p->UnreadBytes(), model.chunkInfos.at(0).size - first, 20000);
            p->Abort();
            // No event loop runs after the abort, so the bytes must have been written inside
            // Abort() itself.
            QCOMPARE(fileSize(keptPath), first);
            QCOMPARE(p->PendingIndexes(), QList<int>{0});
        }
        // The process goes with its request in flight, as a killed one does.
    }
    // Replaces the kept bytes with others of the same length. The next request then starts at the
    // same offset, and nothing but the MD5 of the finished chunk can reveal them.
    if (kept == "wrong") {
        QFile file(keptPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(pattern(int(first), 99)), first);
    }
    f.server.clearFault(f.path());
    // The first request stays in the server's list, so the ranges of the second process are read
    // from here on.
    const int before = f.server.requests().size();

    // A new process on the same folder. It knows of the earlier bytes only through the kept file.
    auto p = f.process(model, wholeFile ? QList<int>{0} : QList<int>{0, 1});
    if (wholeFile)
        p->setWholeFileDestination(dest);
    Driver driver(*p);
    driver.dispatch();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished, 1, 20000);
    QStringList ranges;
    const QList<LdTestHttpRequest> requests = f.server.requests();
    for (int i = before; i < requests.size(); ++i)
        ranges << QString::fromLatin1(requests.at(i).header("Range"));
    ranges.sort();
    // The kept 100000 bytes are bytes 0 to 99999, so the request goes on at 100000. With wrong
    // bytes a second request for the whole chunk follows, and the other part, if there is one,
    // ends at 262144 + 5000 - 1 = 267143.
    QStringList expected{QStringLiteral("bytes=%1-262143").arg(first)};
    if (kept == "wrong")
        expected << "bytes=0-262143";
    if (!wholeFile)
        expected << "bytes=262144-267143";
    expected.sort();
    QCOMPARE(ranges, expected);
    QCOMPARE(driver.failures.size(), kept == "wrong" ? 1 : 0);
    if (kept == "wrong")
        QCOMPARE(driver.failures.first().first, int(LdChunkDownProcess::ChunkMd5Error));
    QVERIFY(!QFileInfo::exists(keptPath));
    if (wholeFile) {
        QCOMPARE(readFile(dest), parts.first());
        // The chunk folder was made for the kept bytes only.
        QVERIFY(!QFileInfo::exists(f.chunkDir()));
    } else {
        QCOMPARE(readFile(f.chunkFile(model, 0)), parts.at(0));
        QCOMPARE(readFile(f.chunkFile(model, 1)), parts.at(1));
        // The two chunks and nothing else: the kept file has been removed.
        QCOMPARE(filesUnder(f.chunkDir()).size(), 2);
    }
}

void TestChunkDownProcess::burstOfAYoungerRequestIsKeptWithoutMoreData()
{
    // Two requests, the second sent after the first one's bytes came (the keep timer is then set
    // for the first). Each gets a burst and then nothing more, as from a server that paces its
    // answers by the second. Both bursts are kept soon after their requests are no longer young,
    // without the once-a-second check (set far off here), so a kill in between loses neither.
    DownFixture f;
    f.http2 = false;
    QVERIFY(f.start());
    const QList<QByteArray> parts{pattern(262144, 51), pattern(262144, 52)};
    const LdChunkDownModel model = makeModel(kDest, parts);
    f.server.addData(f.path(), join(parts));
    const qint64 first = 100000;
    LdTestHttpFault stall;
    stall.stallAfterBytes = first;
    stall.stallMidBodyMs = -1;
    f.server.setFault(f.path(), stall);
    LdChunkDownProcess::Limits limits = fastLimits();
    // Ten minutes, far beyond the waits below, so that the regular check cannot be what writes the
    // kept files.
    limits.checkIntervalMs = 600000;
    auto p = f.process(model, {0, 1}, limits);
    const auto keptSize = [&](int index) {
        return QFileInfo(LdChunkDownProcess::KeptReceivedPath(f.chunkDir(), model.chunkInfos.at(index).md5))
            .size();
    };
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QTRY_COMPARE_WITH_TIMEOUT(p->UnreadBytes(), model.chunkInfos.at(0).size - first, 20000);
    // Sent only after the first burst has been read, so its request is younger than the one the
    // timer was set for. A timer that ran once and was not set again would leave this burst
    // unkept.
    QCOMPARE(p->NextDownload(0), int(LdChunkDownProcess::NextStarted));
    QTRY_COMPARE_WITH_TIMEOUT(keptSize(0), first, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(keptSize(1), first, 20000);
    // Nothing more came: both requests are still in flight, as at a kill.
    QCOMPARE(p->UnreadBytes(), 2 * (262144 - first));
    f.server.clearFault(f.path());
}

// Creates a QCoreApplication without a GUI. Its event loop is needed by the network classes, the
// timers and the queued calls, and no display has to be present.
QTEST_GUILESS_MAIN(TestChunkDownProcess)
#include "tst_chunkdownprocess.moc"
