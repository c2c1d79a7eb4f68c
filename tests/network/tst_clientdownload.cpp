// Ranged download into a file against the loopback test server and a local nginx.
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "LdTestMessageWatch.h"
#include "LdTestNginx.h"
#include "Network/LdClientDownload.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// The generator is seeded from the size, so one size gives the same bytes on each run and a failed
// comparison can be repeated. Two sizes start from different seeds, for example 4711 + 262144 for
// the shared test data.
QByteArray randomBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(4711 + quint32(size));
    for (int i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// A file that cannot be opened gives an empty array, the same as an empty file. A test that needs
// to know that no file was made has to ask QFile::exists instead.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. Tests call it with the first offset bytes of the data to lay out a
// partly downloaded file; for offset 0 it writes nothing and returns true, since 0 bytes written
// equals size 0, and leaves an empty file behind.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// What one download reported.
struct Outcome
{
    // One entry per ldProgress signal, holding the bytes of that step and not a running total,
    // which is why the tests add them up.
    QList<qlonglong> progress;
    // The HTTP status first, then the client's own code: 0 for a complete transfer, kStallCode
    // when the server fell silent after some data.
    QList<QPair<int, int>> finished;
    QList<QPair<int, QString>> errors;

    qint64 progressSum() const
    {
        qint64 sum = 0;
        for (qlonglong p : progress)
            sum += p;
        return sum;
    }
    // Counts both kinds of end together. A started transfer must report one of them once, so tests
    // compare this with 1, and with 0 where no signal may come.
    int terminals() const { return finished.size() + errors.size(); }
};

// The lambdas keep the bare pointer, so out must live as long as the client may still emit.
// Attaching a second Outcome does not detach the first: after a restart both receive the signals,
// and a test has to look at the newer one.
void attach(LdClientDownload* client, Outcome* out)
{
    QObject::connect(client, &LdClientDownload::ldProgress, [out](qlonglong n) { out->progress.append(n); });
    QObject::connect(client, &LdClientDownload::ldFinished, [out](int code, int ldCode) {
        out->finished.append({code, ldCode});
    });
    QObject::connect(client, &LdClientDownload::ldError, [out](int code, const QString& msg) {
        out->errors.append({code, msg});
    });
}

// Waits for the end of the transfer, then a little longer for a second end that must not come.
bool waitForEnd(const Outcome& out, int ms = 15000)
{
    // qWaitFor runs the event loop, which the transfer needs in order to move at all. The result
    // is false only when no end came in time; a second end still returns true, so it is the
    // caller's check of terminals() or of the list sizes that catches it.
    if (!QTest::qWaitFor([&] { return out.terminals() > 0; }, ms))
        return false;
    (void)QTest::qWaitFor([&] { return out.terminals() > 1; }, 150);
    return true;
}
} // namespace

// Each test sets a fault on the server for "/data", starts a client on a fresh path, runs the
// event loop until an end is reported, and then compares three views of the transfer: the signals
// in Outcome, the bytes in the file and the requests the server recorded. Server, folder and test
// data are shared by all tests; init() clears the recorded requests and the "/data" fault so that
// one row does not leak into the next.
class TestClientDownload : public QObject
{
    Q_OBJECT

private:
    LdTestHttpServer m_server;
    QTemporaryDir m_dir;
    QByteArray m_baData;
    int m_nFile = 0;

    // Gives a new name on each call and creates no file. Tests rely on that when they check that a
    // refused start left nothing at the target, or that a file holds only what this transfer
    // wrote.
    QString newPath() { return m_dir.filePath(QString("f%1.bin").arg(++m_nFile)); }

    // A client with the production no-data limits: on a loaded machine a healthy transfer may wait
    // far longer than a short limit for its first bytes.
    std::unique_ptr<LdClientDownload> makeClient(const QString& path, Outcome* out)
    {
        auto client = std::make_unique<LdClientDownload>(m_server.url(path));
        attach(client.get(), out);
        return client;
    }

    // A client with shorter limits, for the tests whose server falls silent on purpose; still long
    // enough that a loaded machine does not take a slow start for silence.
    std::unique_ptr<LdClientDownload> makeSilenceClient(const QString& path, Outcome* out)
    {
        // The limits are looked at on a timer, here every 100 ms, so a silence of 2000 ms before
        // the first data, or 3000 ms after it, is noticed soon after it is reached and well inside
        // the 15 s of waitForEnd.
        auto client = makeClient(path, out);
        client->setTimeOut(100);
        client->setNoDataLimits(2000, 3000);
        return client;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_dir.isValid());
        // The data tables below repeat this size as 256 * 1024, and one expects the header
        // "bytes=262143-" for the last byte. A change here has to be made there too.
        m_baData = randomBytes(256 * 1024);
        m_server.addData("/data", m_baData);
    }

    // Qt Test runs this before every data row as well as every plain test, so
    // requestsFor("/data").value(0) is the first request of the current row.
    void init()
    {
        m_server.clearRequests();
        m_server.clearFault("/data");
    }

    // Each anomaly of a first response is one error event 90001; a missing Content-Length is logged
    // every time but reported once per process. First in this file, so that no earlier test has
    // used up that one report.
    void anomalyReports_data()
    {
        QTest::addColumn<bool>("wholeFile");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<int>("length"); // LdTestHttpFault::Length
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QStringList>("reports"); // the start of each report's message, in order
        const int correct = int(LdTestHttpFault::Length::Correct);
        const qint64 size = 256 * 1024;
        const QString status200 = "readyRead with exception http code: 200";
        const QString encoding = "readyRead with download resp Content-Encoding abnormal";
        // Two transfers both lack the length, yet one report is expected, as the second finds the
        // report already used up. This row must stay the first one for the same reason.
        QTest::newRow("missing length, two transfers")
            << false << false << int(LdTestHttpFault::Length::Missing) << size << 2
            << QStringList{"readyRead with empty content-length"};
        QTest::newRow("clean 206") << false << false << correct << size << 1 << QStringList();
        // With a fileSize of 0 the client does not check the length, so the rows about status and
        // encoding expect no length report on top of their own.
        QTest::newRow("200 to an open range from 0")
            << true << false << correct << qint64(0) << 1 << QStringList{status200};
        QTest::newRow("wrong length") << false << false << int(LdTestHttpFault::Length::Wrong) << size << 1
                                      << QStringList{"readyRead with download resp content-length abnormal"};
        QTest::newRow("gzip") << false << true << correct << qint64(0) << 1 << QStringList{encoding};
        QTest::newRow("200 and gzip in one response")
            << true << true << correct << qint64(0) << 1 << QStringList{status200, encoding};
    }

    void anomalyReports()
    {
        QFETCH(bool, wholeFile);
        QFETCH(bool, gzip);
        QFETCH(int, length);
        QFETCH(qint64, fileSize);
        QFETCH(int, runs);
        QFETCH(QStringList, reports);
        LdTestHttpFault fault;
        fault.ignoreRange = wholeFile;
        fault.gzip = gzip;
        fault.length = LdTestHttpFault::Length(length);
        fault.wrongLength = 100;
        m_server.setFault("/data", fault);

        LdTestEventSink sink;
        for (int run = 0; run < runs; ++run) {
            Outcome out;
            // A new client for each run shows that the once-only report is kept per process and
            // not per client.
            auto client = makeClient("/data", &out);
            client->m_fileSize = fileSize;
            QCOMPARE(client->startDownloadFile(0, newPath(), 0), 0);
            QVERIFY(waitForEnd(out));
            QCOMPARE(out.errors.size(), 0);
        }
        QVERIFY(sink.waitForCount(90001, reports.size()));
        // Reports could also come in excess, so the test waits 300 ms for one more than expected.
        // For the clean row this is the real check: the wait above asks for 0 reports, and this
        // one makes sure that not even one arrives.
        QVERIFY(!sink.waitForCount(90001, reports.size() + 1, 300));
        const QList<LdTestMessage> events = sink.eventsWithId(90001);
        for (int i = 0; i < reports.size(); ++i) {
            QCOMPARE(events.at(i).eventName(), "exe_error");
            QCOMPARE(events.at(i).code(), -1);
            QVERIFY2(events.at(i).msg().startsWith(reports.at(i)), qPrintable(events.at(i).msg()));
        }
    }

    // The check timer keeps time: with the first-data limit at two intervals (10000 to 5000 ms in
    // use), the transfer ends at the second tick, never a tick late. A few rounds, as a timer that
    // ticks early does so only now and then.
    void firstDataLimitMetAtTheSecondTick()
    {
        LdTestHttpFault fault;
        fault.stallBeforeHeadersMs = -1;
        m_server.setFault("/data", fault);
        const int interval = 300;
        // With limits of 600 ms and ticks at 300 ms, the second tick is due just when the limit is
        // reached. If it came at 590 ms, the limit would not yet be met and the transfer would run
        // on to a third tick near 900 ms.
        for (int round = 0; round < 3; ++round) {
            Outcome out;
            LdClientDownload client(m_server.url("/data"));
            attach(&client, &out);
            client.setTimeOut(interval);
            client.setNoDataLimits(2 * interval, 3 * interval);
            QCOMPARE(client.startDownloadFile(0, newPath(), 0), 0);
            // The timer is private to the client, so it is found as a running direct child with
            // the interval set above. It has to be searched for after the start, because an
            // inactive timer is passed over.
            QTimer* check = nullptr;
            const auto timers = client.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
            for (QTimer* timer : timers) {
                if (timer->isActive() && timer->interval() == interval)
                    check = timer;
            }
            QVERIFY(check);
            int ticks = 0;
            connect(check, &QTimer::timeout, this, [&ticks] { ++ticks; });
            QVERIFY(waitForEnd(out, 10000));
            QCOMPARE(out.errors.value(0).first, -1);
            // The extra 150 ms in waitForEnd are shorter than one interval, so they do not add a
            // tick to the count.
            QVERIFY2(ticks <= 2, qPrintable(QString("ended at tick %1").arg(ticks)));
        }
    }

    void rangeHeaderAndAppend_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<qint64>("fileEnd");
        const qint64 size = 256 * 1024;
        QTest::newRow("from 0") << qint64(0) << qint64(0) << QByteArray("bytes=0-") << size;
        // The end is exclusive while the HTTP header is inclusive: 100 and 200 ask for
        // "bytes=100-199", which is 100 bytes, and the file then ends at 200. An end of 0 or 1
        // stands for no end, so the header stops after the dash.
        QTest::newRow("offset and end")
            << qint64(100) << qint64(200) << QByteArray("bytes=100-199") << qint64(200);
        QTest::newRow("end 0 means open") << qint64(100) << qint64(0) << QByteArray("bytes=100-") << size;
        QTest::newRow("end 1 means open") << qint64(100) << qint64(1) << QByteArray("bytes=100-") << size;
        QTest::newRow("from 0 with end")
            << qint64(0) << qint64(4096) << QByteArray("bytes=0-4095") << qint64(4096);
        QTest::newRow("last byte") << size - 1 << qint64(0) << QByteArray("bytes=262143-") << size;
    }

    void rangeHeaderAndAppend()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, end);
        QFETCH(QByteArray, range);
        QFETCH(qint64, fileEnd);
        const QString path = newPath();
        // The file starts with the right bytes up to the offset, so the comparison with the whole
        // prefix at the end proves that old and new bytes meet without a gap or an overlap.
        QVERIFY(writeFile(path, m_baData.left(int(offset))));

        Outcome out;
        auto client = makeClient("/data", &out);
        // A known size together with the drop flag turns a length that does not fit the range into
        // an error. A pass therefore also shows that the client works out the length correctly,
        // such as 200 - 100 = 100 for the bounded row.
        client->m_fileSize = m_baData.size();
        client->m_bDropWrongContentLength = true;
        QCOMPARE(client->startDownloadFile(offset, path, end), 0);
        QVERIFY(waitForEnd(out));

        QCOMPARE(m_server.requestsFor("/data").value(0).header("Range"), range);
        QCOMPARE(out.errors.size(), 0);
        QCOMPARE(out.finished, (QList<QPair<int, int>>{{206, 0}}));
        // Progress counts the bytes of this transfer and leaves out those already in the file: 200
        // - 100 = 100 for the row with offset and end.
        QCOMPARE(out.progressSum(), fileEnd - offset);
        QCOMPARE(readFile(path), m_baData.left(int(fileEnd)));
    }

    // Pins down that an offset of 0 in a later start does not reset the offset of an earlier one:
    // the second call passes 0, yet the request asks for "bytes=100-". Whoever reuses a client
    // must count on this, which is why the second file is also given its first 100 bytes.
    void reusedObjectKeepsItsOffset()
    {
        const QString first = newPath();
        QVERIFY(writeFile(first, m_baData.left(100)));
        Outcome out;
        auto client = makeClient("/data", &out);
        QCOMPARE(client->startDownloadFile(100, first, 0), 0);
        QVERIFY(waitForEnd(out));

        // A separate Outcome is needed because the first already holds an end, and waiting on it
        // would return before the second transfer is over.
        Outcome again;
        attach(client.get(), &again);
        const QString second = newPath();
        QVERIFY(writeFile(second, m_baData.left(100)));
        QCOMPARE(client->startDownloadFile(0, second, 0), 0);
        QVERIFY(waitForEnd(again));
        QCOMPARE(m_server.requestsFor("/data").value(1).header("Range"), QByteArray("bytes=100-"));
        QCOMPARE(readFile(second), m_baData);
    }

    void fileIsCutToTheRangeStart_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("longer file, resume") << 5000 << qint64(1000);
        QTest::newRow("longer file, from 0") << 5000 << qint64(0);
        QTest::newRow("shorter file") << 10 << qint64(1000);
    }

    void fileIsCutToTheRangeStart()
    {
        QFETCH(int, existing);
        QFETCH(qint64, offset);
        const QString path = newPath();
        // The old content differs from the served data, so the result shows which bytes were kept
        // and which were replaced.
        const QByteArray stale(existing, 'x');
        QVERIFY(writeFile(path, stale));

        Outcome out;
        auto client = makeClient("/data", &out);
        QCOMPARE(client->startDownloadFile(offset, path, 0), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.finished.size(), 1);

        const QByteArray got = readFile(path);
        // Appending without the cut would give 5000 + 261144 = 266144 bytes for the first row
        // instead of 262144.
        QCOMPARE(got.size(), m_baData.size());
        QCOMPARE(got.mid(int(offset)), m_baData.mid(int(offset)));
        // Only bytes that existed before are compared. In the row with 10 old bytes and an offset
        // of 1000, the bytes 10 to 999 were never downloaded, and the size check above is all that
        // covers them.
        const QByteArray head = got.left(int(offset));
        QCOMPARE(head.left(qMin(existing, int(offset))), stale.left(qMin(existing, int(offset))));
    }

    void contentLengthCheck_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("wrongLength"); // -1: the server sends the right one
        QTest::addColumn<bool>("dropFlag");
        QTest::addColumn<int>("errorCode"); // 0: finished with 206
        QTest::addColumn<qint64>("written");
        const qint64 size = 256 * 1024;
        QTest::newRow("matches the whole file")
            << size << qint64(1000) << qint64(0) << qint64(-1) << true << 0 << size - 1000;
        // The expected length follows the end of the range when there is one: 3000 - 1000 = 2000
        // bytes. Without an end it is the file size less the offset, 262144 - 1000 = 261144.
        QTest::newRow("matches the range end")
            << size << qint64(1000) << qint64(3000) << qint64(-1) << true << 0 << qint64(2000);
        // An end of 1 means open, so the length is checked against 261144 and not against 1 -
        // 1000.
        QTest::newRow("end of 1 checks the file size")
            << size << qint64(1000) << qint64(1) << qint64(-1) << true << 0 << size - 1000;
        QTest::newRow("unknown size skips the check")
            << qint64(0) << qint64(0) << qint64(0) << qint64(100) << true << 0 << qint64(100);
        // The same answer of 100 bytes, where 261144 are due, is refused or accepted by the flag
        // alone. Refused, it writes nothing, so the file keeps its first 1000 bytes; accepted,
        // those 100 bytes are added and the transfer counts as finished.
        QTest::newRow("wrong, dropped")
            << size << qint64(1000) << qint64(0) << qint64(100) << true << -3000 << qint64(0);
        QTest::newRow("wrong, kept") << size << qint64(1000) << qint64(0) << qint64(100) << false << 0
                                     << qint64(100);
    }

    void contentLengthCheck()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, offset);
        QFETCH(qint64, end);
        QFETCH(qint64, wrongLength);
        QFETCH(bool, dropFlag);
        QFETCH(int, errorCode);
        QFETCH(qint64, written);
        if (wrongLength >= 0) {
            LdTestHttpFault fault;
            fault.length = LdTestHttpFault::Length::Wrong;
            fault.wrongLength = wrongLength;
            m_server.setFault("/data", fault);
        }
        const QString path = newPath();
        QVERIFY(writeFile(path, m_baData.left(int(offset))));
        Outcome out;
        auto client = makeClient("/data", &out);
        client->m_fileSize = fileSize;
        client->m_bDropWrongContentLength = dropFlag;
        QCOMPARE(client->startDownloadFile(offset, path, end), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.terminals(), 1);
        if (errorCode == 0) {
            QCOMPARE(out.finished.value(0), qMakePair(206, 0));
        } else {
            QCOMPARE(out.errors.value(0).first, errorCode);
            // The message must name the address, so that a log line can be traced to its download.
            QVERIFY(out.errors.value(0).second.contains(m_server.url("/data")));
        }
        QCOMPARE(out.progressSum(), written);
        QCOMPARE(readFile(path), m_baData.mid(0, int(offset + written)));
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("wholeFileToRange");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("dropNetworkError");
        QTest::addColumn<int>("finishedCode"); // 0: an error is expected
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<bool>("writes");
        const qint64 open = 0;
        QTest::newRow("404") << 404 << false << qint64(0) << open << false << 0 << 404 << false;
        QTest::newRow("404 resumed") << 404 << false << qint64(500) << open << false << 0 << 404 << false;
        // The drop flag replaces the HTTP status by the client's own code -2000.
        QTest::newRow("404 with drop flag")
            << 404 << false << qint64(0) << open << true << 0 << -2000 << false;
        QTest::newRow("500") << 500 << false << qint64(500) << open << false << 0 << 500 << false;
        QTest::newRow("302 not followed") << 302 << false << qint64(0) << open << false << 0 << 302 << false;
        // A 204 is a valid end only for an open range from 0. With an offset of 500 the client
        // needs a partial answer and reports the 204 as an error.
        QTest::newRow("204 from 0") << 204 << false << qint64(0) << open << false << 204 << 0 << false;
        QTest::newRow("204 resumed") << 204 << false << qint64(500) << open << false << 0 << 204 << false;
        QTest::newRow("200 whole file from 0") << 0 << true << qint64(0) << open << false << 200 << 0 << true;
        // A whole file written from offset 500 would put the file's first bytes in the wrong
        // place, so this 200 is an error although the server sent good data. A status of 0 in
        // these rows leaves the choice to the server, which answers 200 because it ignores the
        // range.
        QTest::newRow("200 whole file resumed")
            << 0 << true << qint64(500) << open << false << 0 << 200 << false;
        // The whole file is not the bytes 0 to 4095 that were asked for.
        QTest::newRow("200 whole file to a bounded range from 0")
            << 0 << true << qint64(0) << qint64(4096) << false << 0 << 200 << false;
        QTest::newRow("200 whole file to a bounded range resumed")
            << 0 << true << qint64(500) << qint64(4096) << false << 0 << 200 << false;
    }

    void statuses()
    {
        QFETCH(int, status);
        QFETCH(bool, wholeFileToRange);
        QFETCH(qint64, offset);
        QFETCH(qint64, end);
        QFETCH(bool, dropNetworkError);
        QFETCH(int, finishedCode);
        QFETCH(int, errorCode);
        QFETCH(bool, writes);
        LdTestHttpFault fault;
        fault.status = status;
        fault.ignoreRange = wholeFileToRange;
        // Sent with each status, but it is the 302 row that needs it: without a target there would
        // be nothing to follow, and the last check, that "/elsewhere" was never requested, would
        // prove nothing.
        fault.extraHeaders = {{"Location", "/elsewhere"}};
        m_server.setFault("/data", fault);

        const QString path = newPath();
        QVERIFY(writeFile(path, m_baData.left(int(offset))));
        Outcome out;
        auto client = makeClient("/data", &out);
        client->m_bDropNetworkError = dropNetworkError;
        QCOMPARE(client->startDownloadFile(offset, path, end), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.terminals(), 1);
        // For the 404 with the drop flag either code passes, -2000 or 404. The other rows accept
        // one outcome only.
        if (finishedCode != 0) {
            QCOMPARE(out.finished.value(0), qMakePair(finishedCode, 0));
        } else if (dropNetworkError && out.errors.value(0).first == status) {
            // Qt may flag the error only at the end of the body; then the status check drops it.
        } else {
            QCOMPARE(out.errors.value(0).first, errorCode);
        }
        if (writes) {
            QCOMPARE(readFile(path), m_baData);
            QCOMPARE(out.progressSum(), qint64(m_baData.size()));
        } else {
            // The body of an error answer must not end up in the file, which stays at the 500
            // bytes of a resumed row, or empty.
            QCOMPARE(readFile(path), m_baData.left(int(offset)));
            QCOMPARE(out.progressSum(), qint64(0));
        }
        QCOMPARE(m_server.requestsFor("/elsewhere").size(), 0);
    }

    void gzipEncoding_data()
    {
        QTest::addColumn<bool>("dropFlag");
        QTest::addColumn<bool>("identity");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("dropped") << true << false << -4000;
        QTest::newRow("kept, inflated by Qt") << false << false << 0;
        // The server compresses even though identity was asked for. Qt inflates a body only when
        // it chose the Accept-Encoding header itself, so with the header set by the client the
        // compressed bytes reach the file unchanged.
        QTest::newRow("kept, identity asked") << false << true << 0;
    }

    void gzipEncoding()
    {
        QFETCH(bool, dropFlag);
        QFETCH(bool, identity);
        QFETCH(int, errorCode);
        LdTestHttpFault fault;
        fault.gzip = true;
        m_server.setFault("/data", fault);
        const QString path = newPath();
        Outcome out;
        auto client = makeClient("/data", &out);
        client->m_bDropWrongContentEncoding = dropFlag;
        client->m_bDisabledCompressed = identity;
        QCOMPARE(client->startDownloadFile(0, path, 0), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.terminals(), 1);
        const QByteArray acceptEncoding = m_server.requestsFor("/data").value(0).header("Accept-Encoding");
        // Compares two truth values, so it also fails when identity is sent without having been
        // asked for.
        QCOMPARE(acceptEncoding == "identity", identity);
        const QByteArray got = readFile(path);
        if (errorCode != 0) {
            QCOMPARE(out.errors.value(0).first, errorCode);
            QVERIFY(got.isEmpty());
            return;
        }
        QCOMPARE(out.finished.value(0).second, 0);
        // Progress counts the bytes written to the file, which after inflating are not the bytes
        // that crossed the network.
        QCOMPARE(out.progressSum(), qint64(got.size()));
        if (identity)
            QVERIFY(got.startsWith("\x1f\x8b")); // written as received
        else
            QCOMPARE(got, m_baData);
    }

    void silenceBeforeFirstData_data()
    {
        QTest::addColumn<bool>("headersSent");
        QTest::newRow("nothing at all") << false;
        // Headers alone do not count as data: this row must end with the same error as a server
        // that says nothing.
        QTest::newRow("headers only") << true;
    }

    void silenceBeforeFirstData()
    {
        QFETCH(bool, headersSent);
        LdTestHttpFault fault;
        if (headersSent) {
            fault.stallAfterBytes = 0;
            fault.stallMidBodyMs = -1;
        } else {
            fault.stallBeforeHeadersMs = -1;
        }
        m_server.setFault("/data", fault);
        const QString path = newPath();
        Outcome out;
        auto client = makeSilenceClient("/data", &out);
        QCOMPARE(client->startDownloadFile(0, path, 0), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.finished.size(), 0);
        QCOMPARE(out.errors.size(), 1);
        QCOMPARE(out.errors.value(0).first, -1);
        QVERIFY(readFile(path).isEmpty());
    }

    // Silence after some data is reported as finished and not as an error. The status stays 206,
    // kStallCode marks the early end, and the 3000 bytes received stay in the file.
    void silenceAfterSomeData()
    {
        LdTestHttpFault fault;
        fault.stallAfterBytes = 3000;
        fault.stallMidBodyMs = -1;
        m_server.setFault("/data", fault);
        const QString path = newPath();
        Outcome out;
        auto client = makeSilenceClient("/data", &out);
        QCOMPARE(client->startDownloadFile(0, path, 0), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.finished, (QList<QPair<int, int>>{{206, LdClientDownload::kStallCode}}));
        QCOMPARE(out.errors.size(), 0);
        QCOMPARE(out.progressSum(), qint64(3000));
        QCOMPARE(readFile(path), m_baData.left(3000));
    }

    void cancelEndsWithoutSignal()
    {
        LdTestHttpFault fault;
        // At 64 KiB/s the 256 KiB take about 4 seconds, so the cancel after the first progress
        // falls in the middle of the transfer.
        fault.rateBytesPerSecond = 64 * 1024;
        m_server.setFault("/data", fault);
        const QString path = newPath();
        Outcome out;
        auto client = makeClient("/data", &out);
        QCOMPARE(client->startDownloadFile(0, path, 0), 0);
        QVERIFY(QTest::qWaitFor([&] { return !out.progress.isEmpty(); }, 5000));
        client->cancel();
        const qint64 atCancel = out.progressSum();
        // A transfer still running would bring about 50 KiB more in these 800 ms, so an unchanged
        // sum shows that it really stopped and was not merely silent about its end.
        QVERIFY(!QTest::qWaitFor([&] { return out.terminals() > 0; }, 800));
        QCOMPARE(out.progressSum(), atCancel);
        // The bytes reported must already be visible in the file when it is opened again from
        // outside the client.
        QVERIFY(readFile(path).size() == atCancel);
        QTRY_COMPARE(m_server.openConnections(), 0);
    }

    // A reply whose answer has ended has that end queued in Qt; letting go of it before the end
    // arrives (cancelled from its error, or dropped for its status) must not make Qt set its error
    // a second time.
    void endedAnswersLeaveQtQuiet_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("wholeFileToRange");
        QTest::addColumn<bool>("dropNetworkError");
        QTest::addColumn<bool>("cancelOnError");
        QTest::newRow("404 cancelled from its error") << 404 << false << false << true;
        QTest::newRow("500 cancelled from its error") << 500 << false << false << true;
        QTest::newRow("404 dropped for its network error") << 404 << false << true << false;
        QTest::newRow("whole file to a resumed range, dropped") << 0 << true << false << false;
        QTest::newRow("whole file to a resumed range, cancelled") << 0 << true << false << true;
    }

    void endedAnswersLeaveQtQuiet()
    {
        QFETCH(int, status);
        QFETCH(bool, wholeFileToRange);
        QFETCH(bool, dropNetworkError);
        QFETCH(bool, cancelOnError);
        LdTestHttpFault fault;
        fault.status = status;
        fault.ignoreRange = wholeFileToRange;
        m_server.setFault("/data", fault);
        m_server.addData("/next", m_baData.left(1000));

        // The text is part of the warning Qt prints when the error of a network reply is set
        // twice. The watch lives across all rounds, so a late warning from one round is still
        // counted at the end.
        LdTestMessageWatch watch("must only be called once");
        for (int round = 0; round < 5; ++round) {
            const QString path = newPath();
            QVERIFY(writeFile(path, m_baData.left(500)));
            Outcome out;
            LdClientDownload client(m_server.url("/data"));
            attach(&client, &out);
            client.m_bDropNetworkError = dropNetworkError;
            // Runs inside the client's own error signal, so the client has to let go of its reply
            // while it is still reporting that reply's failure. It is connected after attach, so
            // the error is recorded first.
            if (cancelOnError)
                connect(&client, &LdClientDownload::ldError, &client, [&client] { client.cancel(); });
            QCOMPARE(client.startDownloadFile(500, path, 0), 0);
            QVERIFY(QTest::qWaitFor([&] { return out.terminals() > 0; }, 15000));
            QCOMPARE(out.errors.size(), 1);
            QTRY_COMPARE(m_server.openConnections(), 0);
            // A second transfer on the same client: what Qt had queued for the first arrives
            // before this one's end.
            Outcome next;
            attach(&client, &next);
            client.setUrl(m_server.url("/next"));
            // A start with 0 keeps the earlier offset, as reusedObjectKeepsItsOffset shows, so
            // this request may begin at 500. The 1000 bytes of "/next" are enough for such a range
            // to have content.
            QCOMPARE(client.startDownloadFile(0, newPath(), 0), 0);
            QVERIFY(QTest::qWaitFor([&] { return next.terminals() > 0; }, 15000));
            QCOMPARE(next.finished.size(), 1);
        }
        QCOMPARE(watch.count(), 0);
    }

    void cancelFromAnotherThread()
    {
        LdTestHttpFault fault;
        fault.rateBytesPerSecond = 64 * 1024;
        m_server.setFault("/data", fault);
        const QString path = newPath();
        Outcome out;
        QThread worker;
        // Allocated without a parent, because an object with a parent cannot be moved to another
        // thread. The worker's finished signal deletes it, so the test must not.
        auto* client = new LdClientDownload(m_server.url("/data"));
        attach(client, &out);
        client->moveToThread(&worker);
        connect(&worker, &QThread::finished, client, &QObject::deleteLater);
        worker.start();
        // No value that these tests expect from startDownloadFile, so a call that never ran cannot
        // pass for a success.
        int rc = -99;
        // The start has to run in the client's thread, where its timers and network objects
        // belong. The blocking call returns after the lambda has finished, which makes it valid to
        // capture rc and path by reference.
        QMetaObject::invokeMethod(
            client, [&] { rc = client->startDownloadFile(0, path, 0); }, Qt::BlockingQueuedConnection);
        QCOMPARE(rc, 0);
        QVERIFY(QTest::qWaitFor([&] { return !out.progress.isEmpty(); }, 5000));
        client->cancel();
        QTRY_COMPARE(m_server.openConnections(), 0);
        QVERIFY(!QTest::qWaitFor([&] { return out.terminals() > 0; }, 300));
        // A QThread must not be destroyed while it runs, so the test ends the event loop and waits
        // for the thread before worker goes out of scope.
        worker.quit();
        QVERIFY(worker.wait(5000));
    }

    void writeErrorOnFullDisk()
    {
        // This Linux device can be opened, but each write to it fails as on a full disk. The start
        // therefore succeeds with 0, and the error -1000 comes with the first data.
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full");
        Outcome out;
        auto client = makeClient("/data", &out);
        QCOMPARE(client->startDownloadFile(0, "/dev/full", 0), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.terminals(), 1);
        QCOMPARE(out.errors.value(0).first, -1000);
        QVERIFY(out.errors.value(0).second.startsWith("write data error,["));
        QVERIFY(out.errors.value(0).second.endsWith("/dev/full"));
        // Bytes that could not be written must not be reported as progress.
        QCOMPARE(out.progress.size(), 0);
    }

    void startFailures()
    {
        Outcome out;
        LdClientDownload empty("");
        attach(&empty, &out);
        // An empty address is refused by the return value alone, without a signal, while the
        // malformed one below also emits an error. Both share one Outcome, so the count of 1
        // further down belongs to the second client.
        QCOMPARE(empty.startDownloadFile(0, newPath(), 0), -1);
        QCOMPARE(out.terminals(), 0);

        LdClientDownload invalid("[::1");
        attach(&invalid, &out);
        QCOMPARE(invalid.startDownloadFile(0, newPath(), 0), -1);
        // Checked without running the event loop: the error is emitted inside startDownloadFile,
        // before it returns.
        QCOMPARE(out.errors.size(), 1);
        QCOMPARE(out.errors.value(0).first, -1);

        // Only web addresses: a local file is never copied, whatever the address says.
        const QString local = newPath();
        QVERIFY(writeFile(local, "local bytes"));
        for (const QString& url :
             {QUrl::fromLocalFile(local).toString(), local, QString("ftp://127.0.0.1:1/x")}) {
            Outcome scheme;
            LdClientDownload other(url);
            attach(&other, &scheme);
            const QString target = newPath();
            QCOMPARE(other.startDownloadFile(0, target, 0), -1);
            QCOMPARE(scheme.errors,
                     (QList<QPair<int, QString>>{{-1, QString("not an http or https address")}}));
            // The address is checked before the target is opened, so a refused start leaves no
            // empty file.
            QVERIFY(!QFile::exists(target));
        }

        Outcome nullPath;
        auto client = makeClient("/data", &nullPath);
        QCOMPARE(client->startDownloadFile(0, QString(), 0), -1);
        QCOMPARE(nullPath.terminals(), 0);

        Outcome badFolder;
        auto other = makeClient("/data", &badFolder);
        // The folders do not exist and the client does not create them, so opening the file fails:
        // -2 is returned and -1000 is signalled.
        const QString unreachable = m_dir.filePath("missing/dir/file.bin");
        QCOMPARE(other->startDownloadFile(0, unreachable, 0), -2);
        QCOMPARE(badFolder.errors.size(), 1);
        QCOMPARE(badFolder.errors.value(0).first, -1000);
        QVERIFY(badFolder.errors.value(0).second.startsWith("open file error: "));
        QVERIFY(QTest::qWaitFor([&] { return badFolder.terminals() > 1; }, 100) == false);
        // Holds for all the failures above: none of them got as far as sending a request.
        QCOMPARE(m_server.requestCount(), 0);
    }

    void speedLimitPerStep_data()
    {
        QTest::addColumn<qint64>("kb");
        QTest::addColumn<qint64>("ignored"); // a second update that must change nothing
        QTest::newRow("100 KB/s") << qint64(100) << qint64(-5);
        QTest::newRow("400 KB/s") << qint64(400) << qint64(-1);
    }

    void speedLimitPerStep()
    {
        QFETCH(qint64, kb);
        QFETCH(qint64, ignored);
        // For 100 KB/s this is 51200 bytes. The shared data holds 262144, so a row above 512 KB/s
        // would get a shorter body than half a second's worth.
        const QByteArray body = m_baData.left(int(kb * 1024 / 2)); // about half a second
        m_server.addData("/limited", body);
        const QString path = newPath();
        Outcome out;
        auto client = std::make_unique<LdClientDownload>(m_server.url("/limited"));
        attach(client.get(), &out);
        client->updateSpeedLimit(kb);
        // A negative limit must leave the earlier one in force. If it lifted the limit, the steps
        // below could be larger than allowed.
        client->updateSpeedLimit(ignored);
        QCOMPARE(client->startDownloadFile(0, path, 0), 0);
        QVERIFY(waitForEnd(out));
        QCOMPARE(out.finished.value(0), qMakePair(206, 0));
        // The client spends its allowance in tenths of a second: 100 KB/s gives steps of at most
        // 10240 bytes, so a body of 51200 bytes needs at least 5 of them.
        const qint64 step = kb * 1024 / 10;
        for (qlonglong p : qAsConst(out.progress))
            QVERIFY2(p <= step, qPrintable(QString("%1 > %2").arg(p).arg(step)));
        QVERIFY(out.progress.size() >= body.size() / step);
        QCOMPARE(out.progressSum(), qint64(body.size()));
        QCOMPARE(readFile(path), body);
    }

    void liftingTheLimitMidway()
    {
        const QString path = newPath();
        Outcome out;
        auto client = makeClient("/data", &out);
        client->updateSpeedLimit(10); // 256 KiB would take 25 s
        QCOMPARE(client->startDownloadFile(0, path, 0), 0);
        // Two steps show that the limit is at work before it is lifted.
        QVERIFY(QTest::qWaitFor([&] { return out.progress.size() >= 2; }, 5000));
        client->updateSpeedLimit(0);
        // At 10 KB/s the rest would need more than 20 seconds, so an end within 8 shows that the
        // new limit reached the running transfer.
        QVERIFY(waitForEnd(out, 8000));
        QCOMPARE(out.finished.value(0), qMakePair(206, 0));
        QCOMPARE(readFile(path), m_baData);
    }

    // A bound is checked before each write: the read that would pass it is not written at all, so
    // the file never holds a byte past the bound, whatever the server sends and however it is read.
    void fileNeverPassesItsBound_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<qint64>("speedKb");
        QTest::addColumn<bool>("tooLarge");
        const qint64 size = 256 * 1024;
        QTest::newRow("exactly the answer") << qint64(0) << size << true << qint64(0) << false;
        QTest::newRow("room to spare") << qint64(0) << 2 * size << true << qint64(0) << false;
        QTest::newRow("one byte short") << qint64(0) << size - 1 << true << qint64(0) << true;
        QTest::newRow("far short") << qint64(0) << qint64(1000) << true << qint64(0) << true;
        // The bound applies to the whole file and not to the new bytes: the 1000 bytes already
        // there count towards the 100000.
        QTest::newRow("resumed, short") << qint64(1000) << qint64(100000) << true << qint64(0) << true;
        QTest::newRow("no length, short") << qint64(0) << qint64(100000) << false << qint64(0) << true;
        // At 800 KB/s a full step is 81920 bytes. One fits below 150000, but a second would reach
        // 163840 and is therefore not written.
        QTest::newRow("speed limited, short") << qint64(0) << qint64(150000) << true << qint64(800) << true;
        QTest::newRow("speed limited, exact") << qint64(0) << size << false << qint64(2000) << false;
    }

    void fileNeverPassesItsBound()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, bound);
        QFETCH(bool, withLength);
        QFETCH(qint64, speedKb);
        QFETCH(bool, tooLarge);
        if (!withLength) {
            LdTestHttpFault noLength;
            noLength.length = LdTestHttpFault::Length::Missing;
            m_server.setFault("/data", noLength);
        }
        const QString path = newPath();
        QVERIFY(writeFile(path, m_baData.left(int(offset))));

        Outcome out;
        auto client = makeClient("/data", &out);
        client->setMaxFileBytes(bound);
        if (speedKb > 0)
            client->updateSpeedLimit(speedKb);
        qint64 largest = 0;
        // Looks at the file on each step, since a check at the end alone would miss a file that
        // passed the bound and was cut back afterwards.
        QObject::connect(client.get(), &LdClientDownload::ldProgress,
                         [&largest, &path](qlonglong) { largest = qMax(largest, QFileInfo(path).size()); });
        QCOMPARE(client->startDownloadFile(offset, path, 0), 0);
        QVERIFY(waitForEnd(out));

        const QByteArray got = readFile(path);
        QVERIFY2(largest <= bound, qPrintable(QString("%1 > %2").arg(largest).arg(bound)));
        QVERIFY2(got.size() <= bound, qPrintable(QString("%1 > %2").arg(got.size()).arg(bound)));
        // Holds after a refusal too: what was reported and what is in the file agree, and the next
        // check shows that the file is a correct beginning of the data.
        QCOMPARE(offset + out.progressSum(), qint64(got.size()));
        QCOMPARE(got, m_baData.left(got.size()));
        if (tooLarge) {
            QCOMPARE(out.finished.size(), 0);
            QCOMPARE(out.errors.size(), 1);
            QCOMPARE(out.errors.first().first, LdClientDownload::kTooLargeCode);
        } else {
            QCOMPARE(out.errors.size(), 0);
            QCOMPARE(out.finished.size(), 1);
            QCOMPARE(got, m_baData);
        }
        QTRY_COMPARE(m_server.openConnections(), 0);
    }

    void nginxRangesEndToEnd()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed (scripts/setup.sh installs it)");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QByteArray source = randomBytes(6 * 1024 * 1024 + 123);
        QVERIFY(writeFile(root.filePath("game.pak"), source));
        LdTestNginx nginx(root.path());
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));

        const QString path = newPath();
        const qint64 total = source.size();
        // The three ranges join without overlap, as each end is exclusive and is the next start:
        // 1000000 + 3194321 + 2097258 = 6291579 bytes, the size of the source. Each one finds the
        // file exactly as long as its own offset.
        const QList<QPair<qint64, qint64>> ranges = {{0, 1000000}, {1000000, 4194321}, {4194321, 0}};
        for (const auto& r : ranges) {
            Outcome out;
            // One client per range, as a client keeps the offset of an earlier start.
            LdClientDownload client(nginx.url("/game.pak"));
            attach(&client, &out);
            client.m_fileSize = total;
            client.m_bDropWrongContentLength = true;
            client.m_bDropWrongContentEncoding = true;
            client.m_bDisabledCompressed = true;
            QCOMPARE(client.startDownloadFile(r.first, path, r.second), 0);
            QVERIFY(waitForEnd(out));
            QCOMPARE(out.finished, (QList<QPair<int, int>>{{206, 0}}));
            const qint64 expected = (r.second > 1 ? r.second : total) - r.first;
            QCOMPARE(out.progressSum(), expected);
        }
        QCOMPARE(readFile(path), source);
        // Equal to the size of the source only if no byte was fetched twice. It is polled because
        // the server's count may lag behind the end seen by the client.
        QTRY_COMPARE(nginx.bytesServed("/game.pak"), total);
    }
};

// Supplies main() with the application object that the event loop needs. The include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestClientDownload)
#include "tst_clientdownload.moc"
