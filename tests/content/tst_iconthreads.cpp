// Issue-icon and social-image threads against the loopback test server.
#include "ContentTestLog.h"
#include "LdTestHttpServer.h"
#include "System/LdSystem.h"
#include "Thread/LdCommonThread.h"
#include "Thread/LdSoicalMediaThread.h"
#include "Update/Model/LdIssueModel.h"
#include "Update/Model/LdSocialModel.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// An unreadable or missing file gives the same empty array as an empty one, so comparing the
// result with a non-empty body also proves that the file is there.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the whole content was taken. The QFile closes when the function returns, which
// flushes it, so a thread started afterwards finds the complete file. Folders are not created
// here; init or the test has to make them.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(LdMd5::hashHex(bytes));
}

// The text depends on the tag alone, so a test can call this again instead of keeping the bytes.
// body("a") is "picture a" plus 2000 times 'a', 2009 bytes; another tag gives other bytes, hence
// another md5 and another cache file.
QByteArray body(const char* tag)
{
    return QByteArray("picture ") + tag + QByteArray(2000, tag[0]);
}

// Every file under folder, relative to it.
QStringList filesUnder(const QString& folder)
{
    QStringList out;
    // Folders and hidden entries are listed too, so a stray folder or a file named ".png" shows up
    // in a comparison. Only names are listed: a changed content needs a check of its own.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting lets two listings be compared directly.
    out.sort();
    return out;
}

// Records own nothing the thread needs; a list that frees them with the test.
template <typename T> struct Records
{
    QList<T*> list;
    // Tests declare the records before the thread, so the thread is destroyed first and the
    // records outlive it. They are freed here, so a thread that deleted them as well would free
    // them twice.
    ~Records() { qDeleteAll(list); }
};

// Runs the thread to its end; false when it did not end in time.
bool runToEnd(QThread* thread)
{
    // Connected before start, so that even a very short run is recorded.
    QSignalSpy finished(thread, &QThread::finished);
    thread->start();
    // wait runs this thread's event loop and counts only signals that arrive during the call. A
    // run that ended between start and wait would use up the 30 seconds, and isFinished then still
    // reports it as ended.
    return finished.wait(30000) || thread->isFinished();
}
} // namespace

// Each test puts bodies on the loopback server, builds records whose urls and md5s point at them,
// runs a thread over the list, and then compares the requests, the cache files, the log lines and
// the number of downloadFinshed signals. The server and the two cache folders are shared by all
// tests; init clears the recorded requests and the folders before each one. The signal stands for
// a non-empty list worked through, not for success: it comes once even when entries failed or were
// skipped.
class TestIconThreads : public QObject
{
    Q_OBJECT

private:
    LdTestHttpServer m_server;
    QString m_strIssueDir;
    QString m_strSocialDir;
    // Never reset, so every record gets a path of its own for the whole run, and a fault left on
    // one path, such as the 404 of a failing entry, does not reach a later test.
    int m_nPath = 0;

    // A record whose icon the server holds under a fresh path; its cache path as the bar builds it.
    LdIssueModel* issueRecord(const QByteArray& served, const QString& md5, QString* path = nullptr,
                              QString* filePath = nullptr)
    {
        // The body and the md5 are independent arguments: a body that does not hash to the md5
        // makes an entry whose check fails. The first call gives "/issue/1.png".
        const QString urlPath = QString("/issue/%1.png").arg(++m_nPath);
        m_server.addData(urlPath, served);
        QVariantMap map{{"switch", 1},    {"iconSrc", m_server.url(urlPath)},
                        {"iconMd5", md5}, {"jumpUrl", "http://h/j"},
                        {"tip", "t"},     {"name", "n"}};
        auto* record = new LdIssueModel(&map);
        // The file is named after the md5 exactly as given, so an upper-case md5 gives an
        // upper-case file name.
        record->setIconFilePath(m_strIssueDir + "/" + md5 + ".png");
        if (path)
            *path = urlPath;
        if (filePath)
            *filePath = record->iconFilePath();
        return record;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_strIssueDir = LdSystem::instance()->getIssueImageDirectoryPath();
        m_strSocialDir = LdSystem::instance()->getSocialImageDirectoryPath();
        // init deletes these folders with all they hold, and QDir takes an empty path as the
        // current directory. A failure here keeps QtTest from running init and the tests at all.
        QVERIFY(!m_strIssueDir.isEmpty());
        QVERIFY(!m_strSocialDir.isEmpty());
    }

    // Runs before every test and every data row. Without the wipe, a picture cached by an earlier
    // test could be found again and the request counts would be off; the folders are then
    // recreated because tests write into them directly.
    void init()
    {
        m_server.clearRequests();
        QDir(m_strIssueDir).removeRecursively();
        QDir(m_strSocialDir).removeRecursively();
        QVERIFY(QDir().mkpath(m_strIssueDir));
        QVERIFY(QDir().mkpath(m_strSocialDir));
    }

    void downloadsAndChecksEachIcon()
    {
        Records<LdIssueModel> records;
        QString pathA, pathB, fileA, fileB;
        records.list << issueRecord(body("a"), md5Of(body("a")), &pathA, &fileA)
                     << issueRecord(body("b"), md5Of(body("b")), &pathB, &fileB);
        ContentLogCursor log;
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        // One signal for the whole list, not one for each icon.
        QCOMPARE(done.count(), 1);
        QCOMPARE(readFile(fileA), body("a"));
        QCOMPARE(readFile(fileB), body("b"));
        const QList<LdTestHttpRequest> requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        // Entries are fetched in list order.
        QCOMPARE(requests.at(0).path, pathA);
        QCOMPARE(requests.at(1).path, pathB);
        QCOMPARE(log.count("IssueData Size:2, Url Size:2"), 1);
        QCOMPARE(log.count(",succeed in download"), 2);
        QCOMPARE(log.count("end download Common res"), 1);
    }

    void socialGivesTwoEntriesPerRecord()
    {
        Records<LdSocialModel> records;
        QStringList order;
        for (int i = 0; i < 3; ++i) {
            // The number keeps the six bodies, and so their md5s and cache files, distinct:
            // without it all three records would share one button file and one QR file.
            const QByteArray button = body("u") + QByteArray::number(i);
            const QByteArray qr = body("q") + QByteArray::number(i);
            const QString buttonPath = QString("/social/button%1.png").arg(i);
            const QString qrPath = QString("/social/qr%1.png").arg(i);
            m_server.addData(buttonPath, button);
            m_server.addData(qrPath, qr);
            QVariantMap map{{"switch", 1},
                            {"buttonSrc", m_server.url(buttonPath)},
                            {"buttonMd5", md5Of(button)},
                            {"jumpUrl", "j"},
                            {"jumpText", "t"},
                            {"qrCodeSrc", m_server.url(qrPath)},
                            {"qrCodeMd5", md5Of(qr)},
                            {"qrCodeText", "c"},
                            {"name", "n"}};
            auto* record = new LdSocialModel(&map);
            record->setButtonFilePath(m_strSocialDir + "/" + md5Of(button) + ".png");
            record->setQrCodeFilePath(m_strSocialDir + "/" + md5Of(qr) + ".png");
            records.list << record;
            // The expected sequence is button then QR code within each record: button0, qr0,
            // button1, qr1, button2, qr2.
            order << buttonPath << qrPath;
        }
        ContentLogCursor log;
        LdSoicalMediaThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        QCOMPARE(done.count(), 1);
        QStringList served;
        for (const LdTestHttpRequest& r : m_server.requests())
            served << r.path;
        // Comparing the lists checks the order and also that nothing was fetched twice.
        QCOMPARE(served, order);
        for (const LdSocialModel* record : qAsConst(records.list)) {
            // The bodies were local to the loop above, so the files are checked through the md5
            // kept in each record.
            QCOMPARE(md5Of(readFile(record->buttonFilePath())), record->buttonMd5());
            QCOMPARE(md5Of(readFile(record->qrCodeFilePath())), record->qrCodeMd5());
        }
        QCOMPARE(log.count("SocialData Size:3, Url Size:6"), 1);
        QCOMPARE(log.count("end download social res"), 1);
    }

    void goodCachedFileSendsNoRequest()
    {
        Records<LdIssueModel> records;
        QString path, file;
        records.list << issueRecord(body("c"), md5Of(body("c")), &path, &file);
        QVERIFY(writeFile(file, body("c")));
        ContentLogCursor log;
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        // Nothing was downloaded, yet the end of the list is still signalled.
        QCOMPARE(done.count(), 1);
        QCOMPARE(m_server.requestCount(), 0);
        QCOMPARE(log.count((m_server.url(path) + ",exited").toUtf8()), 1);
    }

    void upperCaseMd5MatchesItsFile()
    {
        Records<LdIssueModel> records;
        QString path, file;
        records.list << issueRecord(body("u"), md5Of(body("u")).toUpper(), &path, &file);
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        QCOMPARE(done.count(), 1);
        QCOMPARE(m_server.requestCount(), 1);
        // This is the line that tells whether case matters: a single entry is not retried, so a
        // failed md5 check would also leave exactly one request, but not the picture.
        QCOMPARE(readFile(file), body("u"));
    }

    void wrongFileIsFetchedAgainBehindTheNext()
    {
        Records<LdIssueModel> records;
        QString pathA, pathB, fileA, fileB;
        const QByteArray wrong = QByteArray("not the picture");
        records.list << issueRecord(wrong, md5Of(body("a")), &pathA, &fileA)
                     << issueRecord(body("b"), md5Of(body("b")), &pathB, &fileB);
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        ContentLogCursor log;
        QSignalSpy finished(&thread, &QThread::finished);
        // Started by hand instead of through runToEnd, because the served body has to change while
        // the thread is running.
        thread.start();
        // The next try of the first entry comes a second after its failure at the earliest.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.bytesServed(pathA), qint64(wrong.size()), 20000);
        m_server.addData(pathA, body("a"));
        QVERIFY(finished.wait(30000) || thread.isFinished());
        QCOMPARE(done.count(), 1);
        QStringList served;
        for (const LdTestHttpRequest& r : m_server.requests())
            served << r.path;
        // The failed entry goes behind the next one instead of holding it up, hence A, B, A.
        QCOMPARE(served, QStringList() << pathA << pathB << pathA);
        QCOMPARE(readFile(fileA), body("a"));
        QCOMPARE(readFile(fileB), body("b"));
        QCOMPARE(log.count(",download md5 diff"), 1);
    }

    void singleFailingEntryIsNotRetried()
    {
        Records<LdIssueModel> records;
        QString path, file;
        records.list << issueRecord(body("s"), md5Of(body("s")), &path, &file);
        LdTestHttpFault fault;
        fault.status = 404;
        m_server.setFault(path, fault);
        ContentLogCursor log;
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        // A failed list still ends with the signal, so a receiver has to look at the files to know
        // what arrived.
        QCOMPARE(done.count(), 1);
        QCOMPARE(m_server.requestCount(), 1);
        QCOMPARE(log.count("download failed:"), 1);
    }

    void alwaysFailingEntriesEndAfterThreeTries()
    {
        Records<LdIssueModel> records;
        QString pathA, pathB, fileB;
        // Two kinds of failure side by side: the first entry gets an error status, the second a
        // complete body with the wrong md5. Both use up tries in the same way.
        records.list << issueRecord(body("x"), md5Of(body("x")), &pathA)
                     << issueRecord(QByteArray("wrong"), md5Of(body("y")), &pathB, &fileB);
        LdTestHttpFault fault;
        fault.status = 500;
        m_server.setFault(pathA, fault);
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QElapsedTimer timer;
        // Started before the thread, so a loaded machine can only lengthen the measured time and
        // never fail the lower bound.
        timer.start();
        QVERIFY(runToEnd(&thread));
        QCOMPARE(done.count(), 1);
        QCOMPARE(m_server.requestsFor(pathA).size(), LdIconDownloadThread::kMaxTries);
        QCOMPARE(m_server.requestsFor(pathB).size(), LdIconDownloadThread::kMaxTries);
        // Three tries of one entry are at least two spacings apart.
        QVERIFY(timer.elapsed() >= 2 * LdIconDownloadThread::kRetrySpacingMs);
        QVERIFY(!QFile::exists(fileB)); // the wrong file was deleted each time
    }

    // Unlike a list whose entries all fail, an empty list ends the thread without downloadFinshed.
    // Code that waits for that signal alone would wait forever here.
    void emptyListGivesNoSignal()
    {
        ContentLogCursor log;
        // The braces matter: with empty parentheses the line would declare a function instead of a
        // thread.
        LdCommonThread thread(QList<LdIssueModel*>{});
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        QCOMPARE(done.count(), 0);
        QCOMPARE(log.count("CommonData is empty!!!"), 1);

        LdSoicalMediaThread social(QList<LdSocialModel*>{});
        QSignalSpy socialDone(&social, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&social));
        QCOMPARE(socialDone.count(), 0);
        QCOMPARE(log.count("SocialMedia is empty!!!"), 1);
    }

    void longerStaleFileIsReplaced()
    {
        Records<LdIssueModel> records;
        QString path, file;
        records.list << issueRecord(body("l"), md5Of(body("l")), &path, &file);
        // 50000 bytes against a new body of 2009. If the file were overwritten without being
        // truncated, a tail of 'z' would remain, and the comparison of the full content would show
        // it.
        QVERIFY(writeFile(file, QByteArray(50000, 'z')));
        LdCommonThread thread(records.list);
        QVERIFY(runToEnd(&thread));
        QCOMPARE(m_server.requestCount(), 1);
        QCOMPARE(readFile(file), body("l"));
    }

    // Server text must not choose where the thread writes or deletes.
    void hostileEntriesTouchNothing_data()
    {
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("relativePath"); // from the issue folder
        const QString good = md5Of(body("h"));
        // Relative to the issue folder this path resolves to x.png in its parent folder.
        QTest::newRow("md5 climbs") << "../x"
                                    << "../x.png";
        // Cleaned, this path stays below the issue folder, so the row plants no victim and relies
        // on the listing alone.
        QTest::newRow("md5 is a url") << "http://h/img"
                                      << "http://h/img.png";
        // Here and in the next row the md5 is well formed, so only a check of the path itself can
        // refuse the entry.
        QTest::newRow("good md5, path outside") << good << "../" + good + ".png";
        QTest::newRow("good md5, sibling folder") << good << "../social/" + good + ".png";
        QTest::newRow("empty md5") << ""
                                   << ".png";
    }

    void hostileEntriesTouchNothing()
    {
        QFETCH(QString, md5);
        QFETCH(QString, relativePath);
        const QString imagesDir = QDir::cleanPath(m_strIssueDir + "/..");
        // A file that a wrong delete or truncate would hit.
        const QString outside = QDir::cleanPath(m_strIssueDir + "/" + relativePath);
        // The slash after the folder name keeps a sibling whose name merely begins the same from
        // counting as inside.
        const bool plantVictim = !outside.startsWith(m_strIssueDir + "/") && !outside.contains("http:");
        if (plantVictim) {
            QVERIFY(QDir().mkpath(QFileInfo(outside).path()));
            QVERIFY(writeFile(outside, "keep me"));
        }
        // Taken after planting, so the victim is part of the expected listing and its deletion
        // would show.
        const QStringList before = filesUnder(imagesDir);
        const QString urlPath = QString("/issue/hostile%1.png").arg(++m_nPath);
        m_server.addData(urlPath, body("h"));
        QVariantMap map{{"switch", 1},    {"iconSrc", m_server.url(urlPath)},
                        {"iconMd5", md5}, {"jumpUrl", "j"},
                        {"tip", "t"},     {"name", "n"}};
        Records<LdIssueModel> records;
        records.list << new LdIssueModel(&map);
        // Set directly, since issueRecord would derive the path from the md5 and the two have to
        // differ here.
        records.list.first()->setIconFilePath(m_strIssueDir + "/" + relativePath);
        ContentLogCursor log;
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        QCOMPARE(done.count(), 1);
        // The entry is refused before any request goes out, not after a download.
        QCOMPARE(m_server.requestCount(), 0);
        QCOMPARE(filesUnder(imagesDir), before);
        // The listing holds names only; a truncated or overwritten victim is seen just by its
        // content.
        if (plantVictim)
            QCOMPARE(readFile(outside), QByteArray("keep me"));
        QCOMPARE(log.count(",skipped: "), 1);
        // init empties only the two image folders, so a victim in their parent would otherwise
        // stay behind for later rows.
        if (plantVictim)
            QFile::remove(outside);
    }

    // A download that cannot start is the run loop's alone: it must not end the next one's wait.
    void failedStartDoesNotDisturbTheNext()
    {
        Records<LdIssueModel> records;
        QString pathA, pathB, fileA, fileB;
        records.list << issueRecord(body("d"), md5Of(body("d")), &pathA, &fileA)
                     << issueRecord(body("e"), md5Of(body("e")), &pathB, &fileB);
        QVERIFY(QDir().mkpath(fileA)); // a folder where the file should be: it cannot be opened
        LdTestHttpFault slow;
        // At this rate the 2009 bytes take about half a second.
        slow.rateBytesPerSecond = 4000; // the second download is still running when the error lands
        m_server.setFault(pathB, slow);
        ContentLogCursor log;
        LdCommonThread thread(records.list);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        QCOMPARE(done.count(), 1);
        QCOMPARE(m_server.requestsFor(pathA).size(), 0);
        // A single request with the full content shows that the second download was neither cut
        // short nor repeated.
        QCOMPARE(m_server.requestsFor(pathB).size(), 1);
        QCOMPARE(readFile(fileB), body("e"));
        QVERIFY(QFileInfo(fileA).isDir());
        QCOMPARE(log.count("LdCommonInfo down error,"), 1);
        // The failed start is logged under its own message and does not also appear as a failed
        // download.
        QCOMPARE(log.count("download failed:"), 0);
    }

    // An icon served larger than the cap stops there, leaves no file and counts as a failed try.
    void oversizeIconStopsAndIsTriedThrice()
    {
        Records<LdIssueModel> records;
        QString pathA, pathB, fileA, fileB;
        const QByteArray bigA(4 * 1024 * 1024, 'a');
        const QByteArray bigB(4 * 1024 * 1024, 'b');
        // The md5s match the served bodies, so the size cap is the only thing that can make these
        // tries fail.
        records.list << issueRecord(bigA, md5Of(bigA), &pathA, &fileA)
                     << issueRecord(bigB, md5Of(bigB), &pathB, &fileB);
        ContentLogCursor log;
        LdCommonThread thread(records.list);
        // Set before start, so the first try already runs under the cap of 32 KiB.
        thread.setMaxImageBytes(32 * 1024);
        QSignalSpy done(&thread, &LdIconDownloadThread::downloadFinshed);
        QVERIFY(runToEnd(&thread));
        QCOMPARE(done.count(), 1);
        QCOMPARE(m_server.requestsFor(pathA).size(), LdIconDownloadThread::kMaxTries);
        QCOMPARE(m_server.requestsFor(pathB).size(), LdIconDownloadThread::kMaxTries);
        // The listing must be empty: a partial file left by a stopped try would appear in it.
        QCOMPARE(filesUnder(m_strIssueDir), QStringList());
        QCOMPARE(log.count("given up after 3 tries"), 2);
        // Two entries with three tries each would be 24 MiB if every body were sent in full; less
        // than that shows that transfers were cut off.
        QVERIFY(m_server.bytesServed() < 6 * bigA.size());
    }

    void destroyedWhileDownloading()
    {
        Records<LdIssueModel> records;
        QString path, file;
        records.list << issueRecord(body("w"), md5Of(body("w")), &path, &file)
                     << issueRecord(body("v"), md5Of(body("v")));
        LdTestHttpFault stall;
        stall.stallAfterBytes = 10;
        stall.stallMidBodyMs = -1;
        m_server.setFault(path, stall);
        // Held by pointer so that the test chooses the moment of destruction, in the middle of a
        // transfer.
        auto thread = std::make_unique<LdCommonThread>(records.list);
        QSignalSpy done(thread.get(), &LdIconDownloadThread::downloadFinshed);
        thread->start();
        // Makes sure the body is already on its way; destroying the thread earlier might only test
        // one that has not yet sent its request.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.bytesServed(path) >= 10, 20000);
        thread.reset(); // stops the worker and frees its queue; ASan checks the rest
        // The spy may outlive its sender. A run ended by destruction must not report the list as
        // done.
        QCOMPARE(done.count(), 0);
        m_server.clearFault(path);
    }
};

// Runs under QCoreApplication, which is enough for the event loop and needs no display. The moc
// include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestIconThreads)
#include "tst_iconthreads.moc"
