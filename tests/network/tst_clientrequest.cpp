// JSON requests on their own threads against the loopback test server.
#include "LdTestHttpServer.h"
#include "Network/LdClientRequest.h"
#include "Thread/LdRequestThread.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// What one request thread delivered. The slots connected in launch() write through a bare pointer
// to it, so it must stay in place and alive until waitDone() has returned.
struct Result
{
    // Error code and text of each delivery, in order. The code is 0 for success, an HTTP status
    // such as 404, or -1, where the text gives the reason.
    QList<QPair<int, QString>> results;
    bool threadFinished = false;
    // Starts true and is and-ed with each delivery, so it says something only once results is
    // known not to be empty.
    bool onCreatorThread = true;
};

// Starts a thread the way the launcher's callers do and records what it delivers.
QPointer<LdRequestThread> launch(LdRequestThread* thread, Result* out)
{
    // The thread object belongs to the creating thread, so the deletion runs in that thread's
    // event loop. waitDone() has to spin that loop or the guard would not become null.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With the application as context the lambda is queued to the main thread, so the flag is
    // written on the thread that waitDone() polls it from.
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                     [out] { out->threadFinished = true; });
    // Taken before the start, while this is still the calling thread, to compare with the
    // delivering thread later.
    QThread* creator = QThread::currentThread();
    // No context object is given on purpose of the check below: the lambda runs directly in
    // whichever thread emits. With a context it would be queued, and the comparison would hold
    // wherever the signal came from.
    QObject::connect(thread, &LdRequestThread::requestFinished,
                     [out, creator](int error, const QString& data) {
                         out->onCreatorThread = out->onCreatorThread && QThread::currentThread() == creator;
                         out->results.append({error, data});
                     });
    // Becomes null when deleteLater has taken effect, which is how waitDone() sees that the thread
    // object was freed.
    QPointer<LdRequestThread> guard(thread);
    thread->start(QThread::InheritPriority);
    return guard;
}

// Waits until the thread has delivered, finished and been freed, then a moment more for a second
// result that must not come.
bool waitDone(const Result& out, const QPointer<LdRequestThread>& guard, int ms = 10000)
{
    // All three must hold, since the result, the queued finished slot and the deferred deletion
    // arrive separately. qWaitFor processes events meanwhile, which the last two depend on.
    if (!QTest::qWaitFor([&] { return !out.results.isEmpty() && out.threadFinished && guard.isNull(); }, ms))
        return false;
    (void)QTest::qWaitFor([&] { return out.results.size() > 1; }, 100);
    // True even if a second result did arrive. Callers detect that by checking the number of
    // results.
    return true;
}
} // namespace

// Tests share one server and its request log, so they depend on init() for a fresh start. A test
// that needs a lasting fault uses a path of its own, as /status and /post do.
class TestClientRequest : public QObject
{
    Q_OBJECT

private:
    LdTestHttpServer m_server;
    // A body no request reads to its end, under one path per test: sparse, so reads cost no disk.
    static constexpr qint64 kEndlessBytes = 16LL * 1024 * 1024 * 1024;
    // Removed together with the test object, and the big file with it.
    QTemporaryDir m_endlessDir;
    // Holds two- and three-byte UTF-8 sequences, so a body decoded in another character set would
    // not compare equal.
    const QByteArray m_baJson = QByteArray("{\"title\":\"News \xe2\x80\x93 \xc3\xa9t\xc3\xa9 "
                                           "\xe6\x97\xa5\xe6\x9c\xac\",\"n\":1}");

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.addData("/index.json", m_baJson, "application/json");
        QVERIFY(m_endlessDir.isValid());
        QFile endless(m_endlessDir.filePath("endless"));
        QVERIFY(endless.open(QIODevice::WriteOnly));
        QVERIFY(endless.resize(kEndlessBytes));
        endless.close();
        // Both paths lead to the same file. bytesServed() is asked per path, so what one test
        // pulled does not count towards the limit of the other.
        m_server.addFile("/endless", endless.fileName());
        m_server.addFile("/endless2", endless.fileName());
    }

    // Qt Test calls this before each test function and before each data row, so request counts
    // start at zero every time.
    void init()
    {
        m_server.clearRequests();
        // Only this path is shared by tests that set different faults. A fault left here would
        // stall or cut the next test's answer.
        m_server.clearFault("/index.json");
    }

    void getDeliversTheBodyOnce()
    {
        Result out;
        auto* thread = new LdRequestThread();
        QCOMPARE(thread->setRequest(m_server.url("/index.json?lang=en"), nullptr), 0);
        const QPointer<LdRequestThread> guard = launch(thread, &out);
        QVERIFY(waitDone(out, guard));
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results.first().first, 0);
        QCOMPARE(out.results.first().second, QString::fromUtf8(m_baJson));
        QVERIFY(out.onCreatorThread);
        const QList<LdTestHttpRequest> requests = m_server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        // The server stores the query apart from the path and without the question mark.
        QCOMPARE(requests.first().query, QString("lang=en"));
    }

    // The rule behind the rows: 200 and 204 become error 0 with the body as data, even when it is
    // empty, while other statuses are handed on as the error code itself. Where dataIsBody is
    // false the text is left unchecked.
    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("dataIsBody");
        QTest::newRow("404") << 404 << QByteArray("missing") << 404 << false;
        QTest::newRow("500") << 500 << QByteArray("oops") << 500 << false;
        QTest::newRow("302 not followed") << 302 << QByteArray() << 302 << false;
        QTest::newRow("301 not followed") << 301 << QByteArray("moved") << 301 << false;
        QTest::newRow("204") << 204 << QByteArray() << 0 << true;
        QTest::newRow("200 empty") << 200 << QByteArray() << 0 << true;
    }

    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(bool, dataIsBody);
        m_server.addData("/status", body);
        LdTestHttpFault fault;
        fault.status = status;
        // Sent with each status and pointing to a path that exists, so a followed redirect would
        // show up as a request for /index.json.
        fault.extraHeaders = {{"Location", "/index.json"}};
        m_server.setFault("/status", fault);

        Result out;
        auto* thread = new LdRequestThread();
        QCOMPARE(thread->setRequest(m_server.url("/status"), nullptr), 0);
        QVERIFY(waitDone(out, launch(thread, &out)));
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results.first().first, error);
        if (dataIsBody)
            QCOMPARE(out.results.first().second, QString::fromUtf8(body));
        // init() emptied the log before this row, so a single followed redirect would make this 1.
        QCOMPARE(m_server.requestsFor("/index.json").size(), 0);
    }

    void noDataWithinTheTimeOut()
    {
        LdTestHttpFault fault;
        fault.stallBeforeHeadersMs = -1;
        m_server.setFault("/index.json", fault);
        Result out;
        auto* thread = new LdRequestThread();
        // Has to be set before the launch. 200 ms is far below the 5000 ms given to waitDone(), so
        // a pass means the time-out ended the request and not the test's patience.
        thread->setTimeOut(200);
        QCOMPARE(thread->setRequest(m_server.url("/index.json"), nullptr), 0);
        QVERIFY(waitDone(out, launch(thread, &out), 5000));
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results.first().first, -1);
        QVERIFY(!out.results.first().second.isEmpty());
    }

    void headersButNoBodyWithinTheTimeOut()
    {
        LdTestHttpFault fault;
        // Zero body bytes before the stall: the headers go out alone. The expected -1 shows that
        // headers do not count as first data.
        fault.stallAfterBytes = 0;
        fault.stallMidBodyMs = -1;
        m_server.setFault("/index.json", fault);
        Result out;
        auto* thread = new LdRequestThread();
        thread->setTimeOut(200);
        QCOMPARE(thread->setRequest(m_server.url("/index.json"), nullptr), 0);
        QVERIFY(waitDone(out, launch(thread, &out), 5000));
        // The text is compared with itself, so this pins one result with code -1 and leaves the
        // wording open. value(0) yields an empty pair for an empty list, which makes the
        // comparison fail instead of crash.
        QCOMPARE(out.results, (QList<QPair<int, QString>>{{-1, out.results.value(0).second}}));
    }

    void timeOutBoundsOnlyTheFirstData()
    {
        // The pause is longer than the time-out but shorter than the inactivity limit.
        LdTestHttpFault fault;
        // Five bytes arrive in time, then nothing for 600 ms. The 200 ms time-out has done its
        // work by then, and the whole body is still delivered with error 0.
        fault.stallAfterBytes = 5;
        fault.stallMidBodyMs = 600;
        m_server.setFault("/index.json", fault);
        Result out;
        auto* thread = new LdRequestThread();
        thread->setTimeOut(200);
        QCOMPARE(thread->setRequest(m_server.url("/index.json"), nullptr), 0);
        QVERIFY(waitDone(out, launch(thread, &out), 5000));
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results.first().first, 0);
        QCOMPARE(out.results.first().second, QString::fromUtf8(m_baJson));
    }

    void stallAfterTheFirstDataEnds()
    {
        LdTestHttpFault fault;
        fault.stallAfterBytes = 5;
        fault.stallMidBodyMs = -1;
        m_server.setFault("/index.json", fault);
        Result out;
        auto* thread = new LdRequestThread();
        thread->setTimeOut(200);
        // After the first five bytes this limit takes over from the time-out: 300 ms without data
        // ends the request with -1.
        thread->setInactivityTimeOut(300);
        QCOMPARE(thread->setRequest(m_server.url("/index.json"), nullptr), 0);
        QVERIFY(waitDone(out, launch(thread, &out), 5000));
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results.first().first, -1);
        // Retried, because the server learns of the close through the event loop, possibly after
        // the result.
        QTRY_COMPARE(m_server.openConnections(), 0);
    }

    // A negative value selects the 10000 ms default, while zero is kept as given.
    void timeOutSetting_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("used");
        QTest::newRow("negative") << -5 << 10000;
        QTest::newRow("-1") << -1 << 10000;
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("positive") << 2000 << 2000;
    }

    void timeOutSetting()
    {
        QFETCH(int, given);
        QFETCH(int, used);
        // Never started, so it can live on the stack and needs neither launch() nor deleteLater.
        LdRequestThread thread;
        QCOMPARE(thread.timeOut(), 10000);
        thread.setTimeOut(given);
        QCOMPARE(thread.timeOut(), used);
    }

    void emptyUrlReportsOnce()
    {
        Result out;
        auto* thread = new LdRequestThread();
        // A null and an empty string are both refused with -1. The thread is started all the same
        // and must deliver one report, not one per refused call.
        QCOMPARE(thread->setRequest(QString(), nullptr), -1);
        QCOMPARE(thread->setRequest(QString(""), nullptr), -1);
        QVERIFY(waitDone(out, launch(thread, &out)));
        QCOMPARE(out.results, (QList<QPair<int, QString>>{{-1, QString("null of url")}}));
    }

    void requestThatCannotStartReportsOnce()
    {
        Result out;
        auto* thread = new LdRequestThread();
        // The bracket is not closed. setRequest() accepts it, and the address is rejected only
        // when the thread runs, so the failure arrives as a result.
        QCOMPARE(thread->setRequest("[::1", nullptr), 0);
        QVERIFY(waitDone(out, launch(thread, &out)));
        // The request's own reason, not a second report.
        QCOMPARE(out.results, (QList<QPair<int, QString>>{{-1, QString("invalid url")}}));
        QCOMPARE(m_server.requestCount(), 0);
    }

    // Only web addresses are asked: a local file or another scheme never becomes an answer.
    void otherSchemesAreRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << QUrl::fromLocalFile(QDir::tempPath() + "/ld_scheme_probe.json").toString();
        QTest::newRow("bare path") << QDir::tempPath() + "/ld_scheme_probe.json";
        QTest::newRow("ftp") << QString("ftp://127.0.0.1:1/x");
        QTest::newRow("data") << QString("data:text/plain,local");
    }

    void otherSchemesAreRefused()
    {
        QFETCH(QString, url);
        // The file exists and is readable, so the refusal of the first two rows comes from the
        // address and not from a missing file.
        QFile probe(QDir::tempPath() + "/ld_scheme_probe.json");
        QVERIFY(probe.open(QIODevice::WriteOnly));
        probe.write("local");
        probe.close();
        Result out;
        auto* thread = new LdRequestThread();
        QCOMPARE(thread->setRequest(url, nullptr), 0);
        QVERIFY(waitDone(out, launch(thread, &out)));
        QCOMPARE(out.results, (QList<QPair<int, QString>>{{-1, QString("not an http or https address")}}));
        probe.remove();
    }

    void postSendsBodyAndHeaders()
    {
        LdTestHttpFault echo;
        // The server answers with what it received, so comparing the result with body covers the
        // encoding on the way out and the decoding on the way back.
        echo.echoRequestBody = true;
        m_server.setFault("/post", echo);
        m_server.addData("/post", QByteArray());
        const QString body = QString::fromUtf8(m_baJson);
        QMap<QString, QString> headers{{"Content-Type", "application/json"}, {"X-Trace", "t1"}};
        Result out;
        auto* thread = new LdRequestThread();
        QCOMPARE(thread->setPostRequest(m_server.url("/post"), &body, &headers), 0);
        QVERIFY(waitDone(out, launch(thread, &out)));
        QCOMPARE(out.results, (QList<QPair<int, QString>>{{0, body}}));
        // value(0) gives an empty request if none came, and the comparisons below then fail
        // without reading past the list.
        const LdTestHttpRequest seen = m_server.requestsFor("/post").value(0);
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.body, m_baJson);
        QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(seen.header("X-Trace"), QByteArray("t1"));
    }

    void manyThreadsEachDeliverOnce()
    {
        const int count = 8;
        // Filled completely before the first launch, because launch() keeps the address of an
        // element and a growing list may move its elements.
        QList<Result> outs;
        for (int i = 0; i < count; ++i)
            outs.append(Result());
        QList<QPointer<LdRequestThread>> guards;
        for (int i = 0; i < count; ++i) {
            auto* thread = new LdRequestThread();
            // Odd numbers fetch the JSON and even ones a path the server lacks: i = 0 expects 404,
            // i = 1 expects 0.
            thread->setRequest(m_server.url(i % 2 ? "/index.json" : "/absent"), nullptr);
            guards.append(launch(thread, &outs[i]));
        }
        for (int i = 0; i < count; ++i)
            QVERIFY(waitDone(outs[i], guards[i]));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(outs[i].results.size(), 1);
            QCOMPARE(outs[i].results.first().first, i % 2 ? 0 : 404);
        }
    }

    void bodyIsCapped()
    {
        m_server.addData("/big", QByteArray(5000, 'a'));
        // Used directly on the test's thread, so the spy's event loop also drives the request.
        LdClientRequest request(m_server.url("/big"));
        request.setMaxBodyBytes(1000);
        QSignalSpy spy(&request, &LdClientRequest::ldFinished);
        QCOMPARE(request.getRequest(nullptr, 2000), 0);
        QVERIFY(spy.wait(5000));
        // A second signal within 100 ms would mean that the cap and the end of the transfer were
        // both reported.
        QVERIFY(!spy.wait(100));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().value(0).toInt(), -1);
    }

    // A body far over the cap: the request stops reading at the cap, and the connection closes
    // once the request thread has ended, long before the server could send the rest. Reading on
    // to the end would keep the network stack's thread busy past the launcher's exit.
    void bodyOverTheCapStopsTheTransfer()
    {
        Result out;
        auto* thread = new LdRequestThread();
        thread->setMaxBodyBytes(1024 * 1024);
        QCOMPARE(thread->setRequest(m_server.url("/endless"), nullptr), 0);
        const QPointer<LdRequestThread> guard = launch(thread, &out);
        QVERIFY(waitDone(out, guard, 30000));
        QCOMPARE(out.results.size(), 1);
        QCOMPARE(out.results.first().first, -1);
        QCOMPARE(out.results.first().second, QStringLiteral("response body too large"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 30000);
        // A quarter of 16 GiB is 4 GiB. The bound is loose, since data already on its way counts
        // as served, yet a transfer read to its end would be far above it.
        QVERIFY2(m_server.bytesServed("/endless") < kEndlessBytes / 4,
                 qPrintable(QString::number(m_server.bytesServed("/endless"))));
    }

    // While the request's thread is busy, the network stack reads ahead only a bounded amount: a
    // hostile answer cannot fill memory behind the cap, and the stack stays free to stop.
    void readAheadIsBounded()
    {
        LdClientRequest request(m_server.url("/endless2"));
        QSignalSpy spy(&request, &LdClientRequest::ldFinished);
        QCOMPARE(request.getRequest(nullptr, 10000), 0);
        QTRY_VERIFY(m_server.bytesServed("/endless2") > 0);
        // The thread the request lives on does not read for a second.
        QThread::msleep(1000);
        const qint64 served = m_server.bytesServed("/endless2");
        // Checked against the count taken right after the sleep, before the event loop runs again
        // and lets the request read.
        QVERIFY2(served < 24LL * 1024 * 1024, qPrintable(QString::number(served)));
        request.abort();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 30000);
        QCOMPARE(spy.size(), 0);
    }

    void abortReportsNothing()
    {
        LdTestHttpFault fault;
        fault.stallBeforeHeadersMs = -1;
        m_server.setFault("/index.json", fault);
        LdClientRequest request(m_server.url("/index.json"));
        QSignalSpy spy(&request, &LdClientRequest::ldFinished);
        QCOMPARE(request.getRequest(nullptr, 5000), 0);
        // Waits until the server holds the request, so that abort() meets one in flight and not
        // one still to be sent.
        QTRY_COMPARE(m_server.requestsFor("/index.json").size(), 1);
        request.abort();
        QVERIFY(!spy.wait(200));
        QTRY_COMPARE(m_server.openConnections(), 0);
    }
};

// Creates the application object, which launch() uses as a context and which the event loops in
// the tests need.
QTEST_MAIN(TestClientRequest)
#include "tst_clientrequest.moc"
