// The bounded download every launcher-service worker fetches with, against the loopback server.
#include "LdTestHttpServer.h"
#include "Update/LdBoundedDownload.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
// A file that cannot be opened reads as empty, so comparing a missing file with the non-empty
// m_body fails instead of passing.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write counts as failure. Writing no bytes succeeds and leaves an empty file, which is
// what a fetch from offset 0 starts with here.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

using Outcome = LdBoundedDownload::Outcome;
} // namespace

// Every fetch here is aimed at the same 200000-byte body or at a start that must fail. The
// outcome, the byte count and the file on disk are then checked against each other.
class TestBoundedDownload : public QObject
{
    Q_OBJECT

private:
    LdTestHttpServer m_server;
    QTemporaryDir m_dir;
    QByteArray m_body;
    // Goes up with every newPath() call, so no fetch finds a file left by an earlier one.
    int m_nFile = 0;

    QString newPath() { return m_dir.filePath(QString("f%1.bin").arg(++m_nFile)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_dir.isValid());
        m_body = QByteArray(200000, 'b');
        // The factor 7 is odd, so the bytes run through all 256 values before they repeat. A
        // resume from 50000 that wrongly got the start of the body would show, as 50000 is no
        // multiple of 256.
        for (int i = 0; i < m_body.size(); ++i)
            m_body[i] = char(i * 7);
        m_server.addData("/body", m_body);
    }

    // Runs before every test function and data row, so a slow or stalled body set by one case does
    // not reach the next.
    void init() { m_server.clearFault("/body"); }

    void bounds_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("outcome");
        QTest::newRow("exactly the bound") << qint64(0) << qint64(200000) << int(Outcome::Finished);
        QTest::newRow("room to spare") << qint64(0) << qint64(1 << 20) << int(Outcome::Finished);
        QTest::newRow("one byte short") << qint64(0) << qint64(199999) << int(Outcome::TooLarge);
        // The bound covers the whole file, not just this fetch: 50000 bytes on disk plus 150000
        // fetched is exactly 200000.
        QTest::newRow("resumed within the bound")
            << qint64(50000) << qint64(200000) << int(Outcome::Finished);
        QTest::newRow("resumed past the bound") << qint64(50000) << qint64(100000) << int(Outcome::TooLarge);
        // The offset alone exceeds the bound, so bounds() leaves out the checks on the sum and on
        // the file's removal for this row.
        QTest::newRow("file already past the bound")
            << qint64(150000) << qint64(100000) << int(Outcome::TooLarge);
        QTest::newRow("far past the bound") << qint64(0) << qint64(1000) << int(Outcome::TooLarge);
    }

    void bounds()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, maxBytes);
        QFETCH(int, outcome);
        const QString path = newPath();
        // Puts the first offset bytes on disk, as an interrupted download would have left them.
        QVERIFY(writeFile(path, m_body.left(int(offset))));
        LdBoundedDownload download;
        qint64 progress = 0;
        // The file as each write left it: never a byte past the bound, not even before its removal.
        qint64 largest = 0;
        LdBoundedDownload::Callbacks callbacks;
        // Each call brings the bytes added since the last one, so their sum has to equal
        // result.received.
        callbacks.progress = [&progress, &largest, &path](qint64 n) {
            progress += n;
            largest = qMax(largest, QFileInfo(path).size());
        };
        const auto result = download.fetch({m_server.url("/body"), path, offset, maxBytes, 0, 0}, callbacks);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.received, progress);
        QVERIFY2(largest <= maxBytes, qPrintable(QString("%1 > %2").arg(largest).arg(maxBytes)));
        if (offset <= maxBytes)
            QVERIFY(offset + result.received <= maxBytes);
        if (outcome == int(Outcome::Finished)) {
            QCOMPARE(readFile(path), m_body);
            // received leaves out what was already on disk: 200000 - 50000 = 150000 for the
            // resumed row.
            QCOMPARE(result.received, m_body.size() - offset);
        } else if (offset <= maxBytes) {
            QVERIFY(!QFile::exists(path));
        }
        download.release();
    }

    void timeLimitEndsASlowTransfer()
    {
        LdTestHttpFault slow;
        // At this rate the 200000 bytes need about ten seconds, so the limit of 300 given to fetch
        // runs out first.
        slow.rateBytesPerSecond = 20000;
        m_server.setFault("/body", slow);
        LdBoundedDownload download;
        bool started = false;
        LdBoundedDownload::Callbacks callbacks;
        callbacks.started = [&started] { started = true; };
        const auto result = download.fetch({m_server.url("/body"), newPath(), 0, 1 << 20, 300, 0}, callbacks);
        QCOMPARE(int(result.outcome), int(Outcome::TimeUp));
        QVERIFY(started);
        QVERIFY(result.received < m_body.size());
        // Checked before release(), so it is the end of the fetch that closes the connection. The
        // server notices a moment later, hence the retry.
        QTRY_COMPARE(m_server.openConnections(), 0);
        download.release();
    }

    void cancelFromAnotherThreadStaysUntilReset()
    {
        LdTestHttpFault stall;
        // The body halts after 100 bytes, so the fetch is still under way when the other thread
        // cancels it.
        stall.stallAfterBytes = 100;
        stall.stallMidBodyMs = -1;
        m_server.setFault("/body", stall);
        LdBoundedDownload download;
        std::atomic_bool received{false};
        LdBoundedDownload::Callbacks callbacks;
        callbacks.progress = [&received](qint64) { received = true; };
        // Waits for the first progress call, so the cancel lands in the middle of the body and not
        // before the fetch has begun.
        std::thread canceller([&] {
            while (!received)
                std::this_thread::yield();
            download.cancel();
        });
        const auto result = download.fetch({m_server.url("/body"), newPath(), 0, 1 << 20, 0, 0}, callbacks);
        // Joined before any check: a failed check returns from the function, and destroying a
        // joinable std::thread ends the program.
        canceller.join();
        QCOMPARE(int(result.outcome), int(Outcome::Cancelled));
        QTRY_COMPARE(m_server.openConnections(), 0);
        // Refused until reset, without a request; a pause ends at once.
        m_server.clearRequests();
        QCOMPARE(int(download.fetch({m_server.url("/body"), newPath(), 0, 1 << 20, 0, 0}).outcome),
                 int(Outcome::Cancelled));
        QVERIFY(!download.pause(60000));
        QCOMPARE(m_server.requestCount(), 0);
        download.reset();
        m_server.clearFault("/body");
        QCOMPARE(int(download.fetch({m_server.url("/body"), newPath(), 0, 1 << 20, 0, 0}).outcome),
                 int(Outcome::Finished));
        download.release();
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        const QString good = m_dir.filePath("start.bin");
        QTest::newRow("no address") << QString() << good << qint64(100);
        QTest::newRow("no file") << m_server.url("/body") << QString() << qint64(100);
        QTest::newRow("no bound") << m_server.url("/body") << good << qint64(0);
        // The bound has room for the body here, so the missing folder is the only reason left to
        // fail.
        QTest::newRow("folder missing")
            << m_server.url("/body") << m_dir.filePath("none/x.bin") << qint64(1 << 20);
        QTest::newRow("not a web address") << QString("file:///etc/hostname") << good << qint64(1 << 20);
    }

    void startFailures()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        m_server.clearRequests();
        LdBoundedDownload download;
        const auto result = download.fetch({url, path, 0, maxBytes, 0, 0});
        QCOMPARE(int(result.outcome), int(Outcome::Failed));
        QVERIFY(!result.started);
        // Each of these starts is refused before the server hears of it.
        QCOMPARE(m_server.requestCount(), 0);
        download.release();
    }
};

QTEST_GUILESS_MAIN(TestBoundedDownload)
#include "tst_boundeddownload.moc"
