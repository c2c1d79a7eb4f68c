// The loopback test server and the nginx helper that the network tests stand on.
#include "LdTestHttpServer.h"
#include "LdTestNginx.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// What one request brought back, copied out of the reply so that it stays readable after fetch()
// has deleted the reply and its manager.
struct Fetched
{
    // False means the wait ran out; the other fields then hold whatever had arrived by that time.
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    // One value is kept per name: if the reply lists a name twice, the later pair replaces the
    // earlier one.
    QHash<QByteArray, QByteArray> headers; // lower-case names
    qint64 elapsedMs = 0;
};

// Random content makes a wrong offset or a repeated block show up when bodies are compared, which
// a regular pattern could hide.
QByteArray randomBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    auto* gen = QRandomGenerator::global();
    // The buffer starts uninitialized, so the loop has to write each byte. bounded(256) excludes
    // its limit and yields 0 to 255.
    for (int i = 0; i < size; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}
} // namespace

// All tests share one server. init() brings its request list and the faults of "/mem" and "/file"
// back to a known state, so a test sets just the fault it needs and does not depend on its
// neighbours.
class TestHttpServer : public QObject
{
    Q_OBJECT

private:
    // Sends one request and blocks in a local event loop until it finishes or waitMs has passed. A
    // method other than GET and HEAD goes out as a POST, and body is used for that case alone.
    Fetched fetch(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers = {},
                  const QByteArray& method = "GET", const QByteArray& body = QByteArray(), int waitMs = 10000)
    {
        QNetworkRequest request{QUrl(url)};
        for (const auto& h : headers)
            request.setRawHeader(h.first, h.second);
        // A manager of its own: nothing it might still send after the reply reaches the next test.
        QNetworkAccessManager manager;
        // Started before the request is made, so a server stall ahead of the headers counts in
        // elapsedMs.
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = nullptr;
        if (method == "GET")
            reply = manager.get(request);
        else if (method == "HEAD")
            reply = manager.head(request);
        else
            reply = manager.post(request, body);
        Fetched out;
        // The spy is connected before the event loop runs again; connected later, it could miss
        // the signal and the wait would run to its limit.
        QSignalSpy done(reply, &QNetworkReply::finished);
        out.finished = done.wait(waitMs);
        out.elapsedMs = clock.elapsed();
        // Without a received status line the attribute is an invalid QVariant, and toInt() turns
        // that into 0.
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.error = reply->error();
        out.body = reply->readAll();
        // HTTP header names ignore case, so they are lowered here and the tests look them up in
        // lower case.
        for (const auto& pair : reply->rawHeaderPairs())
            out.headers.insert(pair.first.toLower(), pair.second);
        // Aborting comes after the fields are copied: abort() sets the reply's error to a
        // cancelled operation, which would otherwise end up in out.error.
        if (!out.finished)
            reply->abort();
        delete reply;
        return out;
    }

    // Every answer sent exactly its body: served is a whole number of bodies, one per request at
    // most. On a loaded machine Qt now and then sends a request again when the server closes the
    // connection right after answering, so there may be more than one.
    bool servedWholeBodies(qint64 served, qint64 body, const QString& path) const
    {
        // Counts the requests recorded since init() last cleared the list, so served must likewise
        // cover the current test alone.
        const qint64 requests = m_server.requestsFor(path).size();
        // With 10-byte bodies, 20 bytes for two requests pass; 15 bytes fail as a broken body, 20
        // bytes for one request fail as too many, and 0 bytes fail as well. body is a divisor and
        // must not be 0.
        if (served > 0 && served % body == 0 && served / body <= requests)
            return true;
        qWarning("served %lld bytes for %lld requests of %lld-byte bodies", served, requests, body);
        return false;
    }

    // For tests that watch a reply while it is still arriving; fetch() does not use it.
    QNetworkAccessManager m_manager;
    LdTestHttpServer m_server;
    QTemporaryDir m_dir;
    // Each digit equals its own offset, so a received body shows directly which bytes were served.
    const QByteArray m_baTen = "0123456789";

private slots:
    // Qt Test runs this once, before the first test. "/mem" and "/file" get the same ten bytes,
    // one from memory and one from disk, so the same expectations hold for both.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_server.port() != 0);
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath("ten.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_baTen);
        // Closing flushes the bytes to disk before the server is given the file.
        file.close();
        m_server.addData("/mem", m_baTen, "text/plain");
        m_server.addFile("/file", file.fileName());
    }

    // Qt Test runs this before each test function and before each data row, so every row also
    // starts with an empty request list and no fault on the two shared paths.
    void init()
    {
        // What the last test's client may still have sent is answered before counting starts.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 5000);
        // Cleared after the connections have drained; in the other order a late request would land
        // in the new test's list and upset its counts.
        m_server.clearRequests();
        m_server.clearFault("/mem");
        m_server.clearFault("/file");
    }

    void servesBodyAndRecordsTheRequest()
    {
        const Fetched f = fetch(m_server.url("/mem?a=1&b=%C3%A9"), {{"X-Probe", "yes"}});
        QVERIFY(f.finished);
        QCOMPARE(f.status, 200);
        QCOMPARE(f.body, m_baTen);
        QCOMPARE(f.headers.value("content-length"), QByteArray("10"));
        QCOMPARE(f.headers.value("content-type"), QByteArray("text/plain"));

        const QList<LdTestHttpRequest> all = m_server.requests();
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().method, QByteArray("GET"));
        QCOMPARE(all.first().path, QString("/mem"));
        // The query is recorded as sent, with its percent escapes left undecoded and without the
        // question mark.
        QCOMPARE(all.first().query, QString("a=1&b=%C3%A9"));
        // Sent as "X-Probe" and looked up in lower case: the lookup ignores case.
        QCOMPARE(all.first().header("x-probe"), QByteArray("yes"));
        // A header that was not sent gives a null array, which sets it apart from one sent with an
        // empty value.
        QVERIFY(all.first().header("If-None-Match").isNull());
        QCOMPARE(m_server.requestsFor("/mem").size(), 1);
        QCOMPARE(m_server.requestsFor("/file").size(), 0);
    }

    // A request is recorded even when the server has nothing to serve under its path.
    void unknownPathIs404()
    {
        const Fetched f = fetch(m_server.url("/nothing"));
        QCOMPARE(f.status, 404);
        QCOMPARE(m_server.requestsFor("/nothing").size(), 1);
    }

    // Runs the same six range forms against the memory body and the disk file, both ten bytes long
    // with offsets 0 to 9.
    void ranges_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        for (const QString& path : {QString("/mem"), QString("/file")}) {
            const QByteArray p = path.toLatin1();
            // Both ends of a range are inclusive: 2-5 is four bytes.
            QTest::newRow(p + " a-b")
                << path << QByteArray("bytes=2-5") << 206 << QByteArray("2345") << QByteArray("bytes 2-5/10");
            QTest::newRow(p + " a-") << path << QByteArray("bytes=7-") << 206 << QByteArray("789")
                                     << QByteArray("bytes 7-9/10");
            // An end beyond the body is cut to the last offset, so 8-100 becomes 8-9 and two bytes
            // come back.
            QTest::newRow(p + " end past size")
                << path << QByteArray("bytes=8-100") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
            // A suffix counts from the end: the last 3 of 10 bytes start at offset 7.
            QTest::newRow(p + " suffix")
                << path << QByteArray("bytes=-3") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
            // Offset 10 is the first one past the body, so nothing can be served. The 416 answer
            // still tells the size, with a star in place of the range.
            QTest::newRow(p + " start past size")
                << path << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
            // An unknown unit makes the server ignore the header: a plain 200 with the whole body
            // and no Content-Range.
            QTest::newRow(p + " not a range")
                << path << QByteArray("lines=1-2") << 200 << QByteArray("0123456789") << QByteArray();
        }
    }

    void ranges()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        const Fetched f = fetch(m_server.url(path), {{"Range", range}});
        QCOMPARE(f.status, status);
        QCOMPARE(f.body, body);
        QCOMPARE(f.headers.value("content-range"), contentRange);
        // value(0) yields a default request when the list is empty, so a request that never came
        // fails the comparison instead of reading past the end.
        QCOMPARE(m_server.requestsFor(path).value(0).header("Range"), range);
    }

    void headAndPost()
    {
        const Fetched head = fetch(m_server.url("/mem"), {}, "HEAD");
        QCOMPARE(head.status, 200);
        // HEAD announces the length that a GET would deliver, although no body follows.
        QCOMPARE(head.headers.value("content-length"), QByteArray("10"));
        QVERIFY(head.body.isEmpty());

        LdTestHttpFault echo;
        echo.echoRequestBody = true;
        m_server.setFault("/mem", echo);
        // The two escaped bytes are one UTF-8 letter, so the echo also shows that bytes outside
        // ASCII pass unchanged in both directions.
        const QByteArray sent = "{\"k\":\"\xc3\xa9\"}";
        const Fetched post =
            fetch(m_server.url("/mem"), {{"Content-Type", "application/json"}}, "POST", sent);
        QCOMPARE(post.status, 200);
        QCOMPARE(post.body, sent);
        const QList<LdTestHttpRequest> all = m_server.requests();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0).method, QByteArray("HEAD"));
        QCOMPARE(all.at(1).method, QByteArray("POST"));
        QCOMPARE(all.at(1).body, sent);
    }

    // 204 is the one row without a body, since HTTP does not allow content in that answer.
    void anyStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("bodyExpected");
        QTest::newRow("204") << 204 << false;
        QTest::newRow("302") << 302 << true;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("503") << 503 << true;
    }

    void anyStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, bodyExpected);
        LdTestHttpFault fault;
        fault.status = status;
        fault.extraHeaders = {{"Location", "/file"}};
        m_server.setFault("/mem", fault);
        // The range is sent on purpose: a forced status must win over it, so the answer is neither
        // a 206 nor carries a Content-Range.
        const Fetched f = fetch(m_server.url("/mem"), {{"Range", "bytes=2-"}});
        QVERIFY(f.finished);
        QCOMPARE(f.status, status);
        QCOMPARE(f.headers.value("location"), QByteArray("/file"));
        QVERIFY(f.headers.value("content-range").isNull());
        QCOMPARE(f.body.isEmpty(), !bodyExpected);
        QCOMPARE(m_server.requestsFor("/file").size(), 0); // redirects are the client's business
    }

    // The mode travels as an int because that type needs no metatype declaration for a test
    // column; contentLength() casts it back to the enum.
    void contentLength_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("wrongLength");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        // With no length given, the client takes the closing of the connection as the end of the
        // body.
        QTest::newRow("missing") << int(LdTestHttpFault::Length::Missing) << qint64(0) << QByteArray()
                                 << m_baTen;
        // The client believes the header and stops after 4 of the 10 bytes, while the server still
        // sends all ten.
        QTest::newRow("too small") << int(LdTestHttpFault::Length::Wrong) << qint64(4) << QByteArray("4")
                                   << QByteArray("0123");
        // The header promises 50 bytes, but the connection closes after the ten that exist, and
        // those ten are still readable.
        QTest::newRow("too large") << int(LdTestHttpFault::Length::Wrong) << qint64(50) << QByteArray("50")
                                   << m_baTen;
    }

    void contentLength()
    {
        QFETCH(int, mode);
        QFETCH(qint64, wrongLength);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        LdTestHttpFault fault;
        fault.length = LdTestHttpFault::Length(mode);
        fault.wrongLength = wrongLength;
        m_server.setFault("/file", fault);
        // Taken before the request, so the difference later covers this row's answers and not what
        // "/file" served in earlier tests.
        const qint64 servedBefore = m_server.bytesServed("/file");
        const Fetched f = fetch(m_server.url("/file"));
        QVERIFY(f.finished);
        QCOMPARE(f.status, 200);
        QCOMPARE(f.headers.value("content-length"), header);
        QCOMPARE(f.body, body);
        // A body cut short by the close ("too large") is not checked for an error: Qt reports it as
        // an error or as a complete reply, depending on which socket event it handles first.
        QVERIFY(servedWholeBodies(m_server.bytesServed("/file") - servedBefore, 10, "/file"));
    }

    void gzipEncoding()
    {
        LdTestHttpFault fault;
        fault.gzip = true;
        m_server.setFault("/mem", fault);
        // Qt asks for gzip by itself and inflates the answer, so the body arrives as the original.
        const Fetched f = fetch(m_server.url("/mem"));
        QCOMPARE(f.status, 200);
        // Qt leaves the header in place even though it has already inflated the body.
        QCOMPARE(f.headers.value("content-encoding"), QByteArray("gzip"));
        QCOMPARE(f.body, m_baTen);
        // Asked for explicitly, the compressed bytes come as they are: a gzip stream.
        const Fetched raw = fetch(m_server.url("/mem"), {{"Accept-Encoding", "gzip"}});
        // These two bytes are the magic number that opens a gzip stream.
        QVERIFY(raw.body.startsWith("\x1f\x8b"));
        // The announced length counts the compressed bytes, not the original ten.
        QCOMPARE(raw.headers.value("content-length").toInt(), raw.body.size());

        // Changes the label alone: the header claims an encoding while the body stays plain. The
        // request names its own Accept-Encoding, which keeps Qt from trying to decode the answer.
        LdTestHttpFault labelOnly;
        labelOnly.contentEncoding = "br";
        m_server.setFault("/mem", labelOnly);
        const Fetched labelled = fetch(m_server.url("/mem"), {{"Accept-Encoding", "identity"}});
        QCOMPARE(labelled.headers.value("content-encoding"), QByteArray("br"));
        QCOMPARE(labelled.body, m_baTen);
    }

    // Without the fault, "bytes=4-" would bring a 206 with six bytes; with it the server answers
    // as if no range had been asked for.
    void wholeBodyInAnswerToRange()
    {
        LdTestHttpFault fault;
        fault.ignoreRange = true;
        m_server.setFault("/file", fault);
        const Fetched f = fetch(m_server.url("/file"), {{"Range", "bytes=4-"}});
        QCOMPARE(f.status, 200);
        QCOMPARE(f.body, m_baTen);
        QVERIFY(f.headers.value("content-range").isNull());
    }

    void shortBody()
    {
        LdTestHttpFault fault;
        // The range from offset 2 leaves 8 bytes, and Content-Length says so, but the server
        // closes after 3 of them: "234".
        fault.shortBody = 3;
        m_server.setFault("/file", fault);
        const qint64 servedBefore = m_server.bytesServed("/file");
        const Fetched f = fetch(m_server.url("/file"), {{"Range", "bytes=2-"}});
        QVERIFY(f.finished);
        QCOMPARE(f.status, 206);
        QCOMPARE(f.headers.value("content-length"), QByteArray("8"));
        QCOMPARE(f.body, QByteArray("234"));
        // The body size to check against is the 3 bytes really sent, not the 8 announced.
        QVERIFY(servedWholeBodies(m_server.bytesServed("/file") - servedBefore, 3, "/file"));
    }

    void stallBeforeHeaders()
    {
        LdTestHttpFault fault;
        fault.stallBeforeHeadersMs = 300;
        m_server.setFault("/mem", fault);
        const Fetched f = fetch(m_server.url("/mem"));
        QCOMPARE(f.status, 200);
        QCOMPARE(f.body, m_baTen);
        // The limit sits below the 300 ms stall to leave room for coarse timers.
        QVERIFY2(f.elapsedMs >= 250, QByteArray::number(f.elapsedMs));

        // A negative stall never ends. The fetch below gives up after 400 ms without having seen a
        // status line, hence the status 0.
        fault.stallBeforeHeadersMs = -1;
        m_server.setFault("/mem", fault);
        const Fetched never = fetch(m_server.url("/mem"), {}, "GET", {}, 400);
        QVERIFY(!never.finished);
        QCOMPARE(never.status, 0);
        // The unanswered request counts too: it is recorded although no answer ever went out.
        QCOMPARE(m_server.requestsFor("/mem").size(), 2);
    }

    void stallMidBody()
    {
        LdTestHttpFault fault;
        fault.stallAfterBytes = 4;
        fault.stallMidBodyMs = 300;
        m_server.setFault("/file", fault);

        // fetch() returns only at the end of the wait, so this test drives the reply itself to
        // look at the body while it is halted.
        QNetworkReply* reply = m_manager.get(QNetworkRequest(QUrl(m_server.url("/file"))));
        QSignalSpy done(reply, &QNetworkReply::finished);
        QTRY_VERIFY(reply->bytesAvailable() >= 4);
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        // The wait above accepts four or more bytes; this makes sure that nothing beyond the stall
        // point came along.
        QCOMPARE(reply->bytesAvailable(), qint64(4));
        QVERIFY(done.wait(5000));
        // The clock started after the first four bytes had been noticed, when part of the 300 ms
        // was already gone, so 200 ms is the limit.
        QVERIFY2(sinceFirst.elapsed() >= 200, QByteArray::number(sinceFirst.elapsed()));
        QCOMPARE(reply->readAll(), m_baTen);
        delete reply;

        fault.stallMidBodyMs = -1;
        m_server.setFault("/file", fault);
        reply = m_manager.get(QNetworkRequest(QUrl(m_server.url("/file"))));
        QSignalSpy never(reply, &QNetworkReply::finished);
        QTRY_VERIFY(reply->bytesAvailable() >= 4);
        QVERIFY(!never.wait(300));
        QCOMPARE(reply->readAll(), QByteArray("0123"));
        // Ends the request that the server would hold for ever; the next init() waits until no
        // connection is open.
        reply->abort();
        delete reply;
    }

    void throttledRate()
    {
        const QByteArray big = randomBytes(96 * 1024);
        m_server.addData("/big", big);
        LdTestHttpFault fault;
        // 96 KiB at 192 KiB per second take half a second; the check below asks for 400 ms.
        fault.rateBytesPerSecond = 192 * 1024;
        m_server.setFault("/big", fault);
        const Fetched f = fetch(m_server.url("/big"));
        QCOMPARE(f.status, 200);
        QCOMPARE(f.body, big);
        // Half a second of data at that rate cannot come much sooner.
        QVERIFY2(f.elapsedMs >= 400, QByteArray::number(f.elapsedMs));
        // No earlier test uses "/big", so the total can be compared without a value taken
        // beforehand.
        QCOMPARE(m_server.bytesServed("/big"), qint64(big.size()));
    }

    void etagAndNotModified()
    {
        LdTestHttpFault fault;
        // The quotes belong to the tag and have to appear in If-None-Match as well.
        fault.etag = "\"v1\"";
        m_server.setFault("/mem", fault);
        const Fetched first = fetch(m_server.url("/mem"));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.headers.value("etag"), QByteArray("\"v1\""));

        const Fetched same = fetch(m_server.url("/mem"), {{"If-None-Match", "\"v1\""}});
        QCOMPARE(same.status, 304);
        QVERIFY(same.body.isEmpty());

        // A tag that does not match means the client's copy is outdated, so the full body comes
        // again.
        const Fetched other = fetch(m_server.url("/mem"), {{"If-None-Match", "\"v0\""}});
        QCOMPARE(other.status, 200);
        QCOMPARE(other.body, m_baTen);
        QCOMPARE(m_server.requestsFor("/mem").at(1).header("if-none-match"), QByteArray("\"v1\""));
    }

    void floodedHead_data()
    {
        QTest::addColumn<int>("linesPerSecond");
        // 0 sends the lines without pacing; at 3000 lines per second the 300 lines of the test
        // take about a tenth of a second.
        QTest::newRow("at once") << 0;
        QTest::newRow("paced") << 3000;
    }

    // Every flood line arrives as a header of its own, before the body.
    void floodedHead()
    {
        QFETCH(int, linesPerSecond);
        LdTestHttpFault flood;
        flood.floodHeaderLines = 300;
        flood.floodLinesPerSecond = linesPerSecond;
        m_server.setFault("/mem", flood);
        const Fetched f = fetch(m_server.url("/mem"));
        m_server.clearFault("/mem");
        QCOMPARE(f.status, 200);
        QCOMPARE(f.body, m_baTen);
        int floodHeaders = 0;
        for (auto it = f.headers.cbegin(); it != f.headers.cend(); ++it)
            floodHeaders += it.key().startsWith("x-flood-") ? 1 : 0;
        // The hash keeps one entry per name, so a count of 300 also proves that the names differ.
        // They run from 0 to 299, and the last one carries its number as value.
        QCOMPARE(floodHeaders, 300);
        QCOMPARE(f.headers.value("x-flood-299"), QByteArray("299"));
    }

    void connectionsClose()
    {
        fetch(m_server.url("/mem"));
        // The server may notice the close a little after the client has its reply, so the count is
        // polled. init() relies on it reaching 0.
        QTRY_COMPARE(m_server.openConnections(), 0);
    }

    void nginxServesRanges_data()
    {
        QTest::addColumn<qint64>("rateLimit");
        QTest::newRow("no limit") << qint64(0);
        // Smaller than the range, so that nginx holds back the rest of the body for a while.
        QTest::newRow("rate limit") << qint64(128 * 1024);
    }

    void nginxServesRanges()
    {
        QFETCH(qint64, rateLimit);
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed (scripts/setup.sh installs it)");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QByteArray data = randomBytes(1 << 20);
        QFile file(root.filePath("data.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();

        LdTestNginx nginx(root.path());
        QCOMPARE(nginx.rateLimit(), qint64(0));
        nginx.setRateLimit(rateLimit);
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
        // Both ends count, so 1000-200999 is 200000 bytes, more than the 131072 per second of the
        // limited row.
        const Fetched f = fetch(nginx.url("/data.bin"), {{"Range", "bytes=1000-200999"}});
        QCOMPARE(f.status, 206);
        QCOMPARE(f.body, data.mid(1000, 200000));
        QCOMPARE(f.headers.value("content-range"), QByteArray("bytes 1000-200999/1048576"));
        QTRY_COMPARE(nginx.bytesServed("/data.bin"), qint64(200000));
        QVERIFY(nginx.accessLog().value(0).contains("bytes=1000-200999"));
        nginx.stop();
        QVERIFY(!nginx.isRunning());
    }

    // nginx writes a request's log line after the last byte of its answer, so a client can be done
    // first; a read of the log holds every answer finished before it all the same, and nothing of
    // how it makes sure.
    void nginxLogHoldsEveryFinishedAnswer()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed (scripts/setup.sh installs it)");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        constexpr int kFiles = 20;
        qint64 total = 0;
        for (int i = 0; i < kFiles; ++i) {
            QFile file(root.filePath(QString("f%1.bin").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The sizes run from 1000 to 1019, so a logged size identifies its file; the sum is
            // 20190 bytes.
            total += file.write(randomBytes(1000 + i));
        }
        LdTestNginx nginx(root.path());
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
        for (int i = 0; i < kFiles; ++i) {
            QCOMPARE(fetch(nginx.url(QString("/f%1.bin").arg(i))).status, 200);
            const QStringList log = nginx.accessLog();
            // Read once, without polling. After the third fetch (i = 2) the log must hold exactly
            // 3 lines, the last starting with "GET /f2.bin 200 1002 ". The space at the end keeps
            // a longer number from matching.
            QCOMPARE(log.size(), i + 1);
            QVERIFY2(log.last().startsWith(QString("GET /f%1.bin 200 %2 ").arg(i).arg(1000 + i)),
                     qPrintable(log.last()));
        }
        QCOMPARE(nginx.bytesServed(), total);
        nginx.stop();
        // The log stays readable after the stop, and stopping adds no line to it.
        QCOMPARE(nginx.accessLog().size(), kFiles);
    }
};

QTEST_MAIN(TestHttpServer)
#include "tst_testhttpserver.moc"
