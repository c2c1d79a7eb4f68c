/*
 * Checks the periodic report on CDN switches: when it sends, when its timer runs, and what text
 * and entries it makes from retry records. The timing tests count calls of the send callback and
 * tell two states apart: active, from the first retry until the files are done, and timer running,
 * which also needs the download to be going on. The entries test is separate and calls only a
 * static function.
 */
#include "Game/LdCdnSwitchReport.h"

#include <QtTest>

class TestCdnSwitchReport : public QObject
{
    Q_OBJECT
private slots:
    void firstRetrySendsAtOnceThenPerInterval();
    void followsTheDownload();
    void timerMovesWithItsOwner();
    void entriesCountEveryReason_data();
    void entriesCountEveryReason();
};

void TestCdnSwitchReport::firstRetrySendsAtOnceThenPerInterval()
{
    int sent = 0;
    // The callback writes to sent by reference, so sent is declared first and outlives the report.
    LdCdnSwitchReport report(20, [&sent] { ++sent; });
    QVERIFY(!report.isActive());
    report.begin();
    QCOMPARE(sent, 1);
    QVERIFY(report.isActive());
    // Later retries send nothing more at once.
    report.begin();
    QCOMPARE(sent, 1);
    // One report came from begin(), so reaching 3 takes at least two from the timer. The macro
    // runs the event loop while it waits, without which the timer could not fire.
    QTRY_VERIFY(sent >= 3);
    report.filesDone();
    QVERIFY(!report.isTimerActive());
}

void TestCdnSwitchReport::followsTheDownload()
{
    int sent = 0;
    // An interval this long does not end during the test, so the final count of 1 shows that
    // restarting the timer sends nothing by itself.
    LdCdnSwitchReport report(60000, [&sent] { ++sent; });
    // Before the first retry a download start reports nothing.
    report.downloadStarted();
    QVERIFY(!report.isTimerActive());
    report.begin();
    QVERIFY(report.isTimerActive());
    // A stop halts only the timer; the report stays active, so the next start can run the timer
    // again.
    report.downloadStopped();
    QVERIFY(!report.isTimerActive());
    QVERIFY(report.isActive());
    report.downloadStarted();
    QVERIFY(report.isTimerActive());
    report.filesDone();
    QVERIFY(!report.isActive());
    // After filesDone() a start is treated as it was before the first retry.
    report.downloadStarted();
    QVERIFY(!report.isTimerActive());
    QCOMPARE(sent, 1);
}

void TestCdnSwitchReport::timerMovesWithItsOwner()
{
    // The process-wide manager may be made on a worker and then moved to the main thread; a timer
    // left behind could not be started from there.
    QObject owner;
    {
        // The inner block ends the report while its owner still lives, which the last check needs.
        LdCdnSwitchReport report(
            60000, [] {}, &owner);
        // A child moves with its parent.
        QCOMPARE(owner.findChildren<QTimer*>().size(), 1);
    }
    // Gone with the report, not left to the owner.
    QVERIFY(owner.findChildren<QTimer*>().isEmpty());
}

void TestCdnSwitchReport::entriesCountEveryReason_data()
{
    QTest::addColumn<QList<LdCdnSwitchReport::RetryRecord>>("records");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("downloadErrors");

    // Gives the exact text of one entry, with the nine reasons in fixed order; %1 stands for the
    // DownloadError count.
    const QString zeros = R"("SizeInvalid": "0", "DownloadError": "%1", "DownloadFinishError": "0", )"
                          R"("ChunkRequestError": "0", "ChunkHTTPCodeError": "0", "ChunkSizeError": "0", )"
                          R"("ChunkMD5WrongError": "0", "ChunkFileError": "0", "ChunkNoDataError": "0")";
    // Without records the line is the event id alone, with no comma after it.
    QTest::newRow("no records") << QList<LdCdnSwitchReport::RetryRecord>() << "download_event_id: e1"
                                << QString();
    LdCdnSwitchReport::RetryRecord counted{{"DownloadError", "4"}, {"old_cdn_url", "http://127.0.0.1:1/"}};
    // The second record is empty, yet it still gives a full entry of nine zeros.
    QTest::newRow("missing reasons count 0")
        << QList<LdCdnSwitchReport::RetryRecord>{counted, {}}
        << "download_event_id: e1, {" + zeros.arg(4) + "}, {" + zeros.arg(0) + "}"
        << "4";
}

void TestCdnSwitchReport::entriesCountEveryReason()
{
    QFETCH(QList<LdCdnSwitchReport::RetryRecord>, records);
    QFETCH(QString, line);
    QFETCH(QString, downloadErrors);
    QString written;
    const QList<QVariantMap> entries = LdCdnSwitchReport::entries(records, "e1", written);
    QCOMPARE(written, line);
    QCOMPARE(entries.size(), records.size());
    for (const QVariantMap& entry : entries) {
        // Nine reasons, whether or not the record held them.
        QCOMPARE(entry.size(), 9);
        // Only the reasons travel, not the addresses.
        QVERIFY(!entry.contains("old_cdn_url"));
    }
    // first() must not be called on an empty list, which the "no records" row gives.
    if (!entries.isEmpty())
        QCOMPARE(entries.first().value("DownloadError").toString(), downloadErrors);
}

// The timers need an application object with an event loop, but no window system.
QTEST_GUILESS_MAIN(TestCdnSwitchReport)
#include "tst_cdnswitchreport.moc"
