// The installer threads against loopback endpoints: the cache check, the endpoint test with its
// ranges, scores, completion, wrong bodies and cancel, the resumed download with one terminal
// signal per run, and packages refilled or threads stopped while they work.
#include "LdTestHttpServer.h"
#include "LdTestMessageWatch.h"
#include "Thread/LdUpdateCDNCheckThread.h"
#include "Thread/LdUpdateMD5Thread.h"
#include "Thread/LdUpdateThread.h"
#include "Update/LdUpdateModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Appended to an endpoint such as /e1/ this gives the request path /e1/pkg/setup.sh, which is what
// the server is set up with. Its last part is the name of the cache file.
const char kInstaller[] = "pkg/setup.sh";
// At 20000 bytes per second, the rate several tests use, this takes 15 seconds. A test of 1500 ms
// therefore gets about a tenth of it and cannot complete the file.
const int kBodySize = 300000;

// The fixed seed gives the same bytes in each run, and another seed gives a wrong file of the same
// size. Because the bytes do not repeat in a pattern, a piece appended at the wrong offset fails
// the prefix comparisons.
QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The installer folder does not exist in a fresh temporary folder, so it is created first. A short
// write counts as failure, so a test does not go on with a truncated starting file.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array; tests that need the difference ask for
// the file's existence or a size above 0.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a thread reported, in the order it reported it, received on the test's thread.
class Recorder : public QObject
{
public:
    // Each signal becomes one "kind:value" text in a single list, so the order between different
    // signals can be checked as well as their number.
    QStringList events;
    bool ended = false;

    // The signal is QThread's own, not the finished signal that LdUpdateThread declares for a
    // successful download. The recorder lives on the test's thread, so the call is queued behind
    // the events sent before it: once ended is true, the events of the run have arrived and can be
    // compared.
    void watchEnd(QThread* thread)
    {
        connect(thread, &QThread::finished, this, [this] { ended = true; });
    }
    // The colon in a prefix matters: "finish:" counts the results of an endpoint test, "finished"
    // the success of a download, and neither matches the other.
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& e : events)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QStringList withPrefix(const QString& prefix) const
    {
        QStringList out;
        for (const QString& e : events) {
            if (e.startsWith(prefix))
                out << e;
        }
        return out;
    }
};

// The recorder is the context of each connection. The lambdas therefore run on its thread, so the
// list needs no lock, and the connections end with the recorder. The variable behind finishedModel
// has to live at least as long.
void record(LdUpdateCDNCheckThread* thread, Recorder* recorder, LdUpdateModel** finishedModel = nullptr)
{
    QObject::connect(thread, &LdUpdateCDNCheckThread::resetDownloadProgress, recorder,
                     [recorder](qlonglong size) { recorder->events << QString("reset:%1").arg(size); });
    QObject::connect(thread, &LdUpdateCDNCheckThread::downloadReceiveSize, recorder,
                     [recorder](qlonglong size) { recorder->events << QString("recv:%1").arg(size); });
    QObject::connect(thread, &LdUpdateCDNCheckThread::didFinish, recorder,
                     [recorder, finishedModel](LdUpdateModel* model, bool complete, bool canceled) {
                         recorder->events << QString("finish:%1:%2").arg(int(complete)).arg(int(canceled));
                         if (finishedModel)
                             *finishedModel = model;
                     });
    recorder->watchEnd(thread);
}

// The first progress value of a run is the size the cache file already has; the following ones are
// the bytes just added. Tests that sum them have to leave out the first.
void record(LdUpdateThread* thread, Recorder* recorder)
{
    QObject::connect(thread, &LdUpdateThread::progress, recorder,
                     [recorder](qlonglong size) { recorder->events << QString("progress:%1").arg(size); });
    QObject::connect(thread, &LdUpdateThread::finished, recorder,
                     [recorder] { recorder->events << "finished"; });
    QObject::connect(thread, &LdUpdateThread::error, recorder,
                     [recorder](const QString& message) { recorder->events << "error:" + message; });
    recorder->watchEnd(thread);
}

// Sums the recv events between consecutive resets: bytes written by each endpoint test.
QList<qint64> bytesPerTest(const QStringList& events)
{
    QList<qint64> out;
    for (const QString& e : events) {
        // A reset opens a new sum and the received sizes go into the latest one. The events
        // reset:1000, recv:400, recv:600, reset:2000 give the list 1000, 0. An endpoint that
        // delivered nothing thus keeps its place with 0.
        if (e.startsWith("reset:"))
            out << 0;
        else if (e.startsWith("recv:") && !out.isEmpty())
            out.last() += e.mid(5).toLongLong();
    }
    return out;
}
} // namespace

// init and cleanup run around each slot and each data row, so request counts and the cache start
// from zero every time. Slots start a real thread, let the event loop deliver its signals until
// the recorder sees the end, and then compare events, requests and the cache file.
class TestUpdateThreads : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void md5Check_data();
    void md5Check();
    void testRangesAndBest();
    void equalScoresKeepFirst();
    void completionStopsTheTest();
    void wrongBodyRestartsFromZero();
    void cancelMidTestSendsNothingMore();
    void refillDuringTest();
    void checkStartCancelCycles();
    void resumeFromCache();
    void oversizeCacheStartsOver();
    void oversizeInstallerStops();
    void failingEndpointsLeaveQtQuiet();
    void runExits_data();
    void runExits();
    void downloadStartStopCycles();

private:
    QJsonObject packageObject(const QStringList& paths, const QString& installer = kInstaller) const;
    void fillModel(LdUpdateModel& model, const QStringList& paths, const QString& installer = kInstaller);
    // Has to match the path the model works out from the test folder and kInstaller, because tests
    // place and read the cache file here without going through the model.
    QString cachePath() const { return m_dir->path() + "/ld_installer/setup.sh"; }

    std::unique_ptr<LdTestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_body;
};

// The seed 23 belongs to the right installer. The wrong files use 5, 7 and 99, so they have its
// size but not its MD5.
void TestUpdateThreads::init()
{
    m_server = std::make_unique<LdTestHttpServer>();
    QVERIFY(m_server->start());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_body = noise(kBodySize, 23);
}

// Runs after the slot has returned, when its local threads and models are already gone, so nothing
// uses the server or the folder any more.
void TestUpdateThreads::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

// The size and MD5 describe m_body whatever the endpoints serve, which is what makes other bodies
// wrong. A lower score wins: 20000 bytes per second are 20 bytes per ms and give 100000 - 1000 *
// 20 = 80000, against 100000 for an endpoint that sent nothing.
QJsonObject TestUpdateThreads::packageObject(const QStringList& paths, const QString& installer) const
{
    QJsonArray list;
    for (const QString& path : paths) {
        // value = 100000 - 1000 * bytes / ms: any byte received scores below an endpoint that gave none.
        list.append(QJsonObject{{"url", m_server->url(path)}, {"P", 1}, {"K1", 1000}, {"K2", 100000}});
    }
    return QJsonObject{{"version", "1.8.0.0"},          {"installer", installer},
                       {"installerMD5", md5Of(m_body)}, {"installerSize", double(m_body.size())},
                       {"changelog", QJsonObject()},    {"cdnList", list}};
}

// The folder is set first because the model keeps its cache path once it has been computed.
// Calling this again on the same model acts as a new index arriving, which refillDuringTest uses.
void TestUpdateThreads::fillModel(LdUpdateModel& model, const QStringList& paths, const QString& installer)
{
    model.setCacheFolderForTest(m_dir->path());
    model.setData(packageObject(paths, installer));
}

// The check also cleans up: a file whose MD5 does not match is gone afterwards, while a matching
// one stays for use.
void TestUpdateThreads::md5Check_data()
{
    QTest::addColumn<QString>("content"); // "none", "right", "wrong", "nopath"
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("kept");
    QTest::newRow("no file") << "none" << false << false;
    QTest::newRow("right file") << "right" << true << true;
    QTest::newRow("wrong file") << "wrong" << false << false;
    QTest::newRow("no path") << "nopath" << false << false;
}

void TestUpdateThreads::md5Check()
{
    QFETCH(QString, content);
    QFETCH(bool, result);
    QFETCH(bool, kept);
    if (content == "right")
        QVERIFY(writeBytes(cachePath(), m_body));
    else if (content == "wrong")
        QVERIFY(writeBytes(cachePath(), noise(kBodySize, 5)));

    LdUpdateMD5Thread thread(content == "nopath" ? QString() : cachePath(), md5Of(m_body));
    Recorder recorder;
    connect(
        &thread, &LdUpdateMD5Thread::handleMD5Result, &recorder,
        [&recorder](bool ok) { recorder.events << QString("md5:%1").arg(int(ok)); }, Qt::QueuedConnection);
    recorder.watchEnd(&thread);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 20000);
    // The whole list is compared, so the thread has to report exactly once, also when it has no
    // path or finds no file.
    QCOMPARE(recorder.events, QStringList{QString("md5:%1").arg(int(result))});
    QCOMPARE(QFile::exists(cachePath()), kept);
}

// The endpoints are tested one after another in list order and share one cache file, so what one
// of them delivers is not fetched again from the next. The unfinished file is not a failure: the
// run ends with finish:0:0, neither complete nor canceled.
void TestUpdateThreads::testRangesAndBest()
{
    // A partial installer from an earlier attempt.
    QVERIFY(writeBytes(cachePath(), m_body.left(1000)));
    m_server->addData("/e2/pkg/setup.sh", m_body);
    LdTestHttpFault throttle;
    throttle.rateBytesPerSecond = 20000;
    m_server->setFault("/e2/pkg/setup.sh", throttle);
    // e1 and e3 serve nothing: 404.

    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/", "/e3/"});
    LdUpdateCDNCheckThread thread(&model);
    thread.setTestDurationMs(1500);
    Recorder recorder;
    LdUpdateModel* reported = nullptr;
    record(&thread, &recorder, &reported);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);

    QCOMPARE(recorder.count("finish:"), 1);
    QCOMPARE(recorder.events.last(), QString("finish:0:0"));
    QCOMPARE(reported, &model);

    const QList<LdTestHttpRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).path, QString("/e1/pkg/setup.sh"));
    QCOMPARE(requests.at(1).path, QString("/e2/pkg/setup.sh"));
    QCOMPARE(requests.at(2).path, QString("/e3/pkg/setup.sh"));
    const QList<qint64> received = bytesPerTest(recorder.events);
    QCOMPARE(received.size(), 3);
    QCOMPARE(received.at(0), qint64(0));
    QVERIFY2(received.at(1) > 0, "the throttled endpoint delivered nothing during its test");
    QVERIFY(received.at(1) < kBodySize - 1000);
    // Each test asks from the size the cache file has reached, and says so first.
    const QStringList resets = recorder.withPrefix("reset:");
    // The first endpoint adds nothing, so the second also starts at 1000. If the second delivers
    // 30000 bytes, the third has to ask for bytes=31000-. A wrong offset here would leave a gap or
    // a repeated piece in the file.
    const QList<qint64> offsets{1000, 1000, 1000 + received.at(1)};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(resets.at(i), QString("reset:%1").arg(offsets.at(i)));
        QCOMPARE(requests.at(i).header("Range"),
                 QByteArray("bytes=" + QByteArray::number(offsets.at(i)) + "-"));
    }
    // Every test appended in place.
    const QByteArray cached = readBytes(cachePath());
    QCOMPARE(cached.size(), int(offsets.at(2)));
    QVERIFY(cached == m_body.left(cached.size()));
    // The throttled endpoint scored best and is stored.
    QCOMPARE(model.getSelectedCdn()->url, m_server->url("/e2/"));
}

// Nothing is served, so each endpoint answers 404 and gets the same score. The third endpoint is
// selected beforehand, so finding the first one afterwards shows that the run stored its own
// choice, and that an equal score does not replace an earlier one.
void TestUpdateThreads::equalScoresKeepFirst()
{
    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/", "/e3/"});
    QVERIFY(model.setSelectedCdn(model.cdnList().at(2), model.generation()));
    LdUpdateCDNCheckThread thread(&model);
    thread.setTestDurationMs(1500);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.events.last(), QString("finish:0:0"));
    QCOMPARE(m_server->requestCount(), 3);
    // Three endpoints that all failed score alike: the first stays.
    QCOMPARE(model.getSelectedCdn()->url, m_server->url("/e1/"));
}

void TestUpdateThreads::completionStopsTheTest()
{
    QVERIFY(writeBytes(cachePath(), m_body.left(5000)));
    m_server->addData("/e1/pkg/setup.sh", m_body);
    m_server->addData("/e2/pkg/setup.sh", m_body);
    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/"});
    LdUpdateCDNCheckThread thread(&model);
    // As long as the wait below, so the thread can end in time only because the file became
    // complete. The second endpoint could serve the file too but must not be asked.
    thread.setTestDurationMs(60000);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.events.last(), QString("finish:1:0"));
    QCOMPARE(recorder.count("finish:"), 1);
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_server->requests().at(0).header("Range"), QByteArray("bytes=5000-"));
    QCOMPARE(readBytes(cachePath()), m_body);
    QCOMPARE(bytesPerTest(recorder.events), QList<qint64>{kBodySize - 5000});
}

// The first endpoint reaches the right size, so the mistake shows only in the MD5. The file then
// has to go: left in place, it would make the next test ask for bytes=300000- and never get a
// right installer. The second endpoint is too slow to finish in 1500 ms, hence finish:0:0.
void TestUpdateThreads::wrongBodyRestartsFromZero()
{
    // The first endpoint serves a whole file of the right size but other bytes.
    m_server->addData("/e1/pkg/setup.sh", noise(kBodySize, 99));
    m_server->addData("/e2/pkg/setup.sh", m_body);
    LdTestHttpFault throttle;
    throttle.rateBytesPerSecond = 20000;
    m_server->setFault("/e2/pkg/setup.sh", throttle);
    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/"});
    LdUpdateCDNCheckThread thread(&model);
    thread.setTestDurationMs(1500);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);

    QCOMPARE(recorder.events.last(), QString("finish:0:0"));
    const QStringList resets = recorder.withPrefix("reset:");
    // Start of test 1, the reset after the wrong file, start of test 2 from an empty cache.
    QCOMPARE(resets, (QStringList{"reset:0", "reset:0", "reset:0"}));
    const QList<LdTestHttpRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("Range"), QByteArray("bytes=0-"));
    QCOMPARE(requests.at(1).header("Range"), QByteArray("bytes=0-"));
    // What remains is the second endpoint's part of the right file.
    const QByteArray cached = readBytes(cachePath());
    QVERIFY(cached.size() > 0);
    QVERIFY(cached == m_body.left(cached.size()));
}

// The full body would take a minute at this rate and the test would last ten, so nothing but the
// cancel ends the run. Waiting for the first received bytes makes sure that it strikes during the
// first endpoint's test.
void TestUpdateThreads::cancelMidTestSendsNothingMore()
{
    LdTestHttpFault throttle;
    throttle.rateBytesPerSecond = 5000;
    for (const char* path : {"/e1/pkg/setup.sh", "/e2/pkg/setup.sh", "/e3/pkg/setup.sh"}) {
        m_server->addData(path, m_body);
        m_server->setFault(path, throttle);
    }
    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/", "/e3/"});
    // With the third endpoint selected beforehand, the later check for /e1/ proves that a canceled
    // run still stores what it measured.
    QVERIFY(model.setSelectedCdn(model.cdnList().at(2), model.generation()));
    auto thread = std::make_unique<LdUpdateCDNCheckThread>(&model);
    thread->setTestDurationMs(600000);
    Recorder recorder;
    record(thread.get(), &recorder);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("recv:") > 0, 20000);
    thread->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 20000);
    QCOMPARE(recorder.events.last(), QString("finish:0:1"));
    QCOMPARE(recorder.count("finish:"), 1);
    // The main thread frees the ended thread.
    thread.reset();
    QCOMPARE(m_server->requestCount(), 1);
    // The endpoint measured before the cancel is the selection.
    QCOMPARE(model.getSelectedCdn()->url, m_server->url("/e1/"));
}

// The thread works on the endpoints it read at the start, while the model is refilled beneath it
// from the test's thread. At the end its choice belongs to an older generation and is dropped, so
// the selection is the default one of the newest package.
void TestUpdateThreads::refillDuringTest()
{
    LdTestHttpFault throttle;
    throttle.rateBytesPerSecond = 20000;
    for (const char* path : {"/e1/pkg/setup.sh", "/e2/pkg/setup.sh"}) {
        m_server->addData(path, m_body);
        m_server->setFault(path, throttle);
    }
    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/"});
    LdUpdateCDNCheckThread thread(&model);
    thread.setTestDurationMs(1500);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("recv:") > 0, 20000);
    // A new launcher index arrives while the test runs, again and again.
    fillModel(model, {"/n-a/", "/n-b/"});
    // Up to 20 refills 20 ms apart take about 400 ms, well within the two tests of 1500 ms each.
    // qWait keeps the event loop running, so the thread's signals still arrive and ended can stop
    // the loop early.
    for (int i = 0; i < 20 && !recorder.ended; ++i) {
        fillModel(model, {QString("/n%1a/").arg(i), QString("/n%1b/").arg(i)});
        QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.count("finish:"), 1);
    // The test ran on the endpoints it started with, and its choice is not stored in the new package.
    for (const LdTestHttpRequest& request : m_server->requests())
        QVERIFY(request.path.startsWith("/e"));
    // After all twenty refills this is /n19a/, the first endpoint of the last package.
    QVERIFY(model.getSelectedCdn()->url.contains("/n"));
    QVERIFY(model.getSelectedCdn()->url.endsWith("a/"));
}

// Even rounds cancel right after the start, possibly before a request has gone out; odd rounds
// wait until one is under way. Either way there is exactly one result and its second flag says
// canceled.
void TestUpdateThreads::checkStartCancelCycles()
{
    LdTestHttpFault throttle;
    throttle.rateBytesPerSecond = 20000;
    m_server->addData("/e1/pkg/setup.sh", m_body);
    m_server->setFault("/e1/pkg/setup.sh", throttle);
    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/"});
    for (int i = 0; i < 20; ++i) {
        auto thread = std::make_unique<LdUpdateCDNCheckThread>(&model);
        thread->setTestDurationMs(600000);
        Recorder recorder;
        record(thread.get(), &recorder);
        thread->start();
        if (i % 2)
            QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() > 0, 20000);
        thread->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 20000);
        QCOMPARE(recorder.count("finish:"), 1);
        QVERIFY(recorder.events.last().endsWith(":1"));
        // Without this, the next odd round would find the requests of an earlier round and cancel
        // before its own thread had sent one.
        m_server->clearRequests();
    }
    // A thread destroyed while it runs cancels and waits first.
    auto thread = std::make_unique<LdUpdateCDNCheckThread>(&model);
    thread->setTestDurationMs(600000);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() > 0, 20000);
    // Qt aborts the program when a QThread object is destroyed while still running, so merely
    // getting past this line is the check.
    thread.reset();
}

// The first value reported is the 123457 bytes already there, and the later ones must add up to
// the remaining 176543. One request with the matching range and the right MD5 at the end show that
// the old part was used and not fetched again.
void TestUpdateThreads::resumeFromCache()
{
    const int n = 123457;
    QVERIFY(writeBytes(cachePath(), m_body.left(n)));
    m_server->addData("/e1/pkg/setup.sh", m_body);
    LdUpdateModel model;
    fillModel(model, {"/e1/"});
    LdUpdateThread thread(&model);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.events.first(), QString("progress:%1").arg(n));
    QCOMPARE(recorder.events.last(), QString("finished"));
    QCOMPARE(recorder.count("finished") + recorder.count("error:"), 1);
    qint64 total = 0;
    // Leaves out the starting size, then cuts the nine characters of "progress:" from each entry.
    for (const QString& e : recorder.withPrefix("progress:").mid(1))
        total += e.mid(9).toLongLong();
    QCOMPARE(total, qint64(kBodySize - n));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_server->requests().at(0).header("Range"), QByteArray("bytes=123457-"));
    QCOMPARE(md5Of(readBytes(cachePath())), md5Of(m_body));
}

// 300005 bytes cannot be the beginning of a 300000 byte installer, so there is nothing to resume.
// The run reports 0 and asks for the whole file, although the first 300000 bytes would have been
// right.
void TestUpdateThreads::oversizeCacheStartsOver()
{
    QVERIFY(writeBytes(cachePath(), m_body + "extra"));
    m_server->addData("/e1/pkg/setup.sh", m_body);
    LdUpdateModel model;
    fillModel(model, {"/e1/"});
    LdUpdateThread thread(&model);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.events.first(), QString("progress:0"));
    QCOMPARE(recorder.events.last(), QString("finished"));
    QCOMPARE(m_server->requests().at(0).header("Range"), QByteArray("bytes=0-"));
    QCOMPARE(readBytes(cachePath()), m_body);
}

// An installer served larger than "installerSize" stops there in the endpoint test and in the
// download, and leaves no file.
void TestUpdateThreads::oversizeInstallerStops()
{
    // The beginning is the right installer, so nothing but the length is wrong. The 16 MiB behind
    // it are enough for the served byte count to show whether a transfer was cut off or read to
    // the end.
    const QByteArray big = m_body + QByteArray(16 * 1024 * 1024, 'o');
    m_server->addData("/e1/pkg/setup.sh", big);
    m_server->addData("/e2/pkg/setup.sh", big);
    LdUpdateModel model;
    fillModel(model, {"/e1/", "/e2/"});

    LdUpdateCDNCheckThread test(&model);
    test.setTestDurationMs(20000);
    Recorder tested;
    record(&test, &tested);
    test.start();
    QTRY_VERIFY_WITH_TIMEOUT(tested.ended, 60000);
    QCOMPARE(tested.events.last(), QString("finish:0:0"));
    // Two resets for each endpoint: one when its test starts and one when the oversized file is
    // thrown away.
    QCOMPARE(tested.withPrefix("reset:"), (QStringList{"reset:0", "reset:0", "reset:0", "reset:0"}));
    QVERIFY(!QFile::exists(cachePath()));

    // The download works on the same model and has its own limit. It ends with a single error that
    // names the allowed size, here 300000 bytes. With the two tests before it, that makes three
    // transfers for the final byte count.
    LdUpdateThread download(&model);
    Recorder downloaded;
    record(&download, &downloaded);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(downloaded.ended, 60000);
    QCOMPARE(downloaded.count("finished"), 0);
    QCOMPARE(downloaded.withPrefix("error:"),
             QStringList{QString("error:installer larger than %1 bytes").arg(kBodySize)});
    QVERIFY(!QFile::exists(cachePath()));
    // Each transfer stopped early, not read to the end.
    QVERIFY(m_server->bytesServed() < 3 * big.size());
}

// Endpoints that answer an error end their test at once; letting go of their replies, whose end
// Qt has already queued, must not make Qt set a reply's error a second time.
void TestUpdateThreads::failingEndpointsLeaveQtQuiet()
{
    // Set up before the thread exists, so that messages from the first request on are counted.
    LdTestMessageWatch watch("must only be called once");
    LdTestHttpFault fault;
    fault.status = 500;
    QStringList endpoints;
    for (int i = 1; i <= 6; ++i) {
        const QString path = QString("/f%1/pkg/setup.sh").arg(i);
        m_server->addData(path, m_body.left(5000));
        m_server->setFault(path, fault);
        endpoints << QString("/f%1/").arg(i);
    }
    // The last one answers, so that anything still queued for the others arrives meanwhile.
    m_server->addData("/ok/pkg/setup.sh", m_body);
    endpoints << "/ok/";
    LdUpdateModel model;
    fillModel(model, endpoints);
    LdUpdateCDNCheckThread thread(&model);
    // Six failing endpoints that used up their 20 seconds would take two minutes, twice the wait
    // below. The run can pass only if an error ends the test at once.
    thread.setTestDurationMs(20000);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.events.last(), QString("finish:1:0"));
    QCOMPARE(m_server->requestCount(), 7);
    QCOMPARE(watch.count(), 0);
}

// The request count tells how far a run got. An unusable package or cache path ends it before the
// network is touched, a valid cache file makes a request unnecessary, and the remaining rows need
// exactly one.
void TestUpdateThreads::runExits_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("terminal"); // "finished" or the error text's start
    QTest::addColumn<int>("requests");

    QTest::newRow("no package") << "nomodel"
                                << "error:m_model is null" << 0;
    QTest::newRow("no endpoint") << "noendpoint"
                                 << "error:cdnData is null" << 0;
    QTest::newRow("empty url") << "emptyurl"
                               << "error:url is empty" << 0;
    QTest::newRow("installer not a plain name") << "badname"
                                                << "error:no cache path" << 0;
    QTest::newRow("404") << "404"
                         << "error:" << 1;
    // The cache already holds 100 bytes, and the server answers with the file from its start.
    // Appending that would corrupt the installer, so the run has to end with an error.
    QTest::newRow("whole file for a range") << "ignorerange"
                                            << "error:" << 1;
    QTest::newRow("cache path is a folder") << "folder"
                                            << "error:" << 0;
    QTest::newRow("download") << "download"
                              << "finished" << 1;
    QTest::newRow("complete valid cache") << "valid"
                                          << "finished" << 0;
    // The size alone would pass for a finished download. The MD5 does not match, so the file is
    // fetched again, and the run still succeeds.
    QTest::newRow("same size, wrong bytes") << "wrongcache"
                                            << "finished" << 1;
}

// Whatever the setup, a run that is not stopped gives exactly one terminal signal, and it is the
// last event. Callers can therefore wait for either signal without being left hanging or told
// twice.
void TestUpdateThreads::runExits()
{
    QFETCH(QString, setup);
    QFETCH(QString, terminal);
    QFETCH(int, requests);

    m_server->addData("/e1/pkg/setup.sh", m_body);
    LdUpdateModel model;
    if (setup == "noendpoint") {
        fillModel(model, {});
    } else if (setup == "emptyurl") {
        model.setCacheFolderForTest(m_dir->path());
        QJsonObject object = packageObject({});
        object.insert("installer", "");
        object.insert("cdnList", QJsonArray{QJsonObject{{"url", ""}, {"P", 1}, {"K1", 1}, {"K2", 1}}});
        model.setData(object);
    } else if (setup == "badname") {
        // The last part of this path is "..", which the model refuses as a file name, so there is
        // no cache path although the endpoint is fine.
        fillModel(model, {"/e1/"}, "pkg/..");
    } else if (setup == "404") {
        fillModel(model, {"/none/"});
    } else {
        fillModel(model, {"/e1/"});
    }
    if (setup == "ignorerange") {
        QVERIFY(writeBytes(cachePath(), m_body.left(100)));
        LdTestHttpFault fault;
        fault.ignoreRange = true;
        m_server->setFault("/e1/pkg/setup.sh", fault);
    } else if (setup == "folder") {
        // A folder in the file's place cannot be opened for writing. No request is expected, so
        // the cache file has to be opened before the server is asked.
        QVERIFY(QDir().mkpath(cachePath()));
    } else if (setup == "valid") {
        QVERIFY(writeBytes(cachePath(), m_body));
    } else if (setup == "wrongcache") {
        QVERIFY(writeBytes(cachePath(), noise(kBodySize, 7)));
    }

    LdUpdateThread thread(setup == "nomodel" ? nullptr : &model);
    Recorder recorder;
    record(&thread, &recorder);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.count("finished") + recorder.count("error:"), 1);
    QVERIFY2(recorder.events.last().startsWith(terminal), qPrintable(recorder.events.join(", ")));
    QCOMPARE(m_server->requestCount(), requests);
    // A complete cache is reported as one progress value of the full size before finished, so a
    // progress display still reaches its end without a transfer.
    if (setup == "valid")
        QCOMPARE(recorder.events, (QStringList{QString("progress:%1").arg(kBodySize), "finished"}));
    if (setup == "download" || setup == "wrongcache" || setup == "valid")
        QCOMPARE(readBytes(cachePath()), m_body);
    // The refusal comes before any folder is created: not even ld_installer may appear.
    if (setup == "badname")
        QVERIFY(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// One thread object is started again and again, unlike the endpoint test, which gets a new object
// each round. A stop must leave neither the thread nor the partial file in a state the next start
// cannot use.
void TestUpdateThreads::downloadStartStopCycles()
{
    LdTestHttpFault throttle;
    throttle.rateBytesPerSecond = 20000;
    m_server->addData("/e1/pkg/setup.sh", m_body);
    m_server->setFault("/e1/pkg/setup.sh", throttle);
    LdUpdateModel model;
    fillModel(model, {"/e1/"});
    LdUpdateThread thread(&model);
    for (int i = 0; i < 20; ++i) {
        // A new recorder for each round; its connections go with it at the end of the round, so
        // later runs do not report to earlier recorders.
        Recorder recorder;
        record(&thread, &recorder);
        thread.setModel(&model);
        thread.start();
        // The first progress event is just the starting size. A second one means that data has
        // arrived, so odd rounds stop during the transfer and even rounds around the start.
        if (i % 2)
            QTRY_VERIFY_WITH_TIMEOUT(recorder.count("progress:") > 1, 20000);
        thread.stop();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 20000);
        // A stopped run ends without a terminal signal.
        QCOMPARE(recorder.count("finished") + recorder.count("error:"), 0);
        // The end signal is sent shortly before the thread has really stopped, and start() on a
        // thread that is still running does nothing. Waiting here makes sure that the next round
        // truly starts.
        QVERIFY(thread.wait(20000));
    }
    // The cache holds a prefix of the installer, grown by the runs that got data.
    const QByteArray cached = readBytes(cachePath());
    QVERIFY(cached.size() > 0);
    QVERIFY(cached == m_body.left(cached.size()));

    // The next run after the stops goes to the end.
    m_server->clearFault("/e1/pkg/setup.sh");
    Recorder recorder;
    record(&thread, &recorder);
    // The model set in the last round is still in place, and the earlier stop does not carry over.
    // The run continues at the size the stopped rounds left behind.
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended, 60000);
    QCOMPARE(recorder.events.first(), QString("progress:%1").arg(cached.size()));
    QCOMPARE(recorder.events.last(), QString("finished"));
    QCOMPARE(readBytes(cachePath()), m_body);
}

// The core application supplies the event loop through which the threads' queued signals reach the
// recorders.
QTEST_GUILESS_MAIN(TestUpdateThreads)
#include "tst_updatethreads.moc"
