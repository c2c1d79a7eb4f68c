// Banner image thread against the loopback test server. Pixmaps need a GUI application: this test
// runs on the offscreen platform.
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "LdTestPictures.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"
#include "Thread/LdImageThread.h"
#include "Update/LdBarNewsModel.h"
#include "Utils/LdMd5.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
QByteArray png(QRgb color, int side = 6)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(LdMd5::hashHex(bytes));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every file and folder under root with its content, except the log folder, as "path=content".
QStringList snapshot(const QString& root, const QString& skip)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (rel == "log" || rel.startsWith("log/") || rel == skip || rel.startsWith(skip + "/"))
            continue;
        out << rel + "=" + QString::fromLatin1(readFile(path).toHex());
    }
    out.sort();
    return out;
}

// Whether at least waitMs passed between requests first and second, as the server received them.
// A try fails only after its request was answered and the next one waits from then, so on a
// loaded machine this gap only grows; the reports of the failures, by contrast, may reach the
// test's thread at any distance from each other.
bool waitedBetween(const QList<LdTestHttpRequest>& requests, int first, int second, qint64 waitMs)
{
    if (requests.size() <= second) {
        qWarning("only %d requests", int(requests.size()));
        return false;
    }
    const qint64 gap = requests.at(second).receivedMs - requests.at(first).receivedMs;
    if (gap < waitMs)
        qWarning("%lld ms between requests %d and %d", static_cast<long long>(gap), first, second);
    return gap >= waitMs;
}

// What one thread reported, in order.
struct Observer
{
    QStringList order; // "done:<index>", "fail:<url>", "finished"
    QList<int> indexes;
    QHash<int, QSize> sizes;
    QHash<int, const QString*> urls;
    QHash<int, QString> notes;
    QStringList failures;
    QHash<QString, qint64> firstFailMs;
    QList<qint64> failMs; // when each failure was reported
    QHash<int, qint64> doneMs;
    QElapsedTimer clock;
    int finished = 0;
    // Whether the cache file existed when each failure was reported.
    QList<bool> fileAtFailure;
    std::function<QString(const QString&)> pathOfUrl;

    void attach(LdImageThread* thread, QObject* context)
    {
        clock.start();
        QObject::connect(thread, &LdImageThread::downloadFinished, context,
                         [this](int index, QPixmap* pixmap, const QString* url, const QString& note) {
                             order << QString("done:%1").arg(index);
                             indexes << index;
                             sizes[index] = pixmap ? pixmap->size() : QSize();
                             urls[index] = url;
                             notes[index] = note;
                             doneMs[index] = clock.elapsed();
                             delete pixmap;
                         });
        QObject::connect(thread, &LdImageThread::SignalDownloadFailed, context, [this](const QString& url) {
            order << "fail:" + url;
            failures << url;
            failMs << clock.elapsed();
            if (!firstFailMs.contains(url))
                firstFailMs[url] = clock.elapsed();
            if (pathOfUrl)
                fileAtFailure << QFile::exists(pathOfUrl(url));
        });
        QObject::connect(
            thread, &LdImageThread::SignalFinished, context,
            [this] {
                order << "finished";
                ++finished;
            },
            Qt::QueuedConnection);
    }
};
} // namespace

class TestImageThread : public QObject
{
    Q_OBJECT

private:
    LdTestHttpServer m_server;
    QString m_strFolder;
    QList<QPointer<LdBarNewsModel>> m_records;
    int m_nPath = 0;

    LdBarNewsModel* record(const QString& url, const QString& md5, const QString& jump = "http://h/jump")
    {
        const QVariantMap map{
            {"jumpUrl", jump}, {"url", url}, {"md5", md5}, {"carouselNotes", "notes " + jump}};
        auto* model = new LdBarNewsModel(&map);
        m_records << model;
        return model;
    }

    // A picture served under a fresh path; its record.
    LdBarNewsModel* served(const QByteArray& bytes, QString* path = nullptr, const QString& md5 = QString())
    {
        const QString urlPath = QString("/banner/%1.png").arg(++m_nPath);
        m_server.addData(urlPath, bytes);
        if (path)
            *path = urlPath;
        return record(m_server.url(urlPath), md5.isEmpty() ? md5Of(bytes) : md5,
                      QString("http://h/jump%1").arg(m_nPath));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_strFolder = LdSystem::instance()->getCarouselImageDirectoryPath();
        QVERIFY(!m_strFolder.isEmpty());
    }

    void init()
    {
        m_server.clearRequests();
        QDir(m_strFolder).removeRecursively();
        QVERIFY(QDir().mkpath(m_strFolder));
    }

    void cleanup()
    {
        // Handed-over and refused records stay with the caller; the thread deleted the others.
        for (const QPointer<LdBarNewsModel>& model : qAsConst(m_records))
            delete model.data();
        m_records.clear();
    }

    void cachedPictureIsHandedOverByTheWorker_data()
    {
        QTest::addColumn<bool>("upper");
        QTest::newRow("same case") << false;
        QTest::newRow("md5 differs in case") << true;
    }

    // The cached file is checked and decoded on the worker too: addModel only queues it.
    void cachedPictureIsHandedOverByTheWorker()
    {
        QFETCH(bool, upper);
        const QByteArray bytes = png(qRgb(10, 20, 30), 7);
        const QString md5 = upper ? md5Of(bytes).toUpper() : md5Of(bytes);
        QVERIFY(writeFile(m_strFolder + "/" + md5 + ".png", bytes));
        LdBarNewsModel* model = served(bytes, nullptr, md5);
        LdImageThread thread;
        Observer seen;
        seen.attach(&thread, this);
        QCOMPARE(thread.addModel(model), 0);
        QVERIFY(seen.indexes.isEmpty());
        QCOMPARE(model->getIndex(), 0);
        QCOMPARE(model->getLocalImagePath(), m_strFolder + "/" + md5 + ".png");
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 1, 20000);
        QCOMPARE(seen.order, QStringList() << "done:0"
                                           << "finished");
        QCOMPARE(seen.sizes.value(0), QSize(7, 7));
        QCOMPARE(seen.urls.value(0), &model->getJumpUrl());
        QCOMPARE(seen.notes.value(0), model->getCarouselNotes());
        QCOMPARE(m_server.requestCount(), 0);
        QCOMPARE(readFile(model->getLocalImagePath()), bytes);
    }

    // A banner is decoded no larger than the page shows it; a smaller one keeps its size.
    void bannersAreDecodedAtTheShownSize()
    {
        QImage large(1000, 600, QImage::Format_RGB32);
        large.fill(qRgb(40, 80, 120));
        QByteArray largeBytes;
        QBuffer buffer(&largeBytes);
        buffer.open(QIODevice::WriteOnly);
        large.save(&buffer, "PNG");
        LdBarNewsModel* big = served(largeBytes);
        LdBarNewsModel* small = served(png(qRgb(1, 2, 3), 30));
        LdImageThread thread;
        thread.setShownSize(QSize(454, 255));
        Observer seen;
        seen.attach(&thread, this);
        QCOMPARE(thread.addModel(big), 0);
        QCOMPARE(thread.addModel(small), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 1, 20000);
        QCOMPARE(seen.sizes.value(0), QSize(454, 255));
        QCOMPARE(seen.sizes.value(1), QSize(30, 30));
        // The cache keeps the picture as served.
        QCOMPARE(readFile(big->getLocalImagePath()), largeBytes);
    }

    void picturesOverThePixelBudgetAreRefusedOnce_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("size");
        const QByteArray huge = LdTestPictures::pngHeader(30000, 30000);
        const QByteArray large = LdTestPictures::png(8192, 8192, qRgb(50, 60, 70));
        QTest::newRow("30000 x 30000 served") << huge << false << "30000x30000";
        QTest::newRow("8192 x 8192 served") << large << false << "8192x8192";
        QTest::newRow("8192 x 8192 from the cache") << large << true << "8192x8192";
    }

    // Refused from its header with one server-error report; never decoded, handed over, retried or
    // fetched again for a later feed. The other banners go on.
    void picturesOverThePixelBudgetAreRefusedOnce()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cached);
        QFETCH(QString, size);
        const QByteArray note = QTest::currentDataTag();
        const QByteArray hostile = bytes + note; // a name of its own in the process-wide refusals
        QString hostilePath;
        LdBarNewsModel* refused = served(hostile, &hostilePath);
        if (cached)
            QVERIFY(writeFile(m_strFolder + "/" + md5Of(hostile) + ".png", hostile));
        LdBarNewsModel* good = served(png(qRgb(90, 90, 90), 12));
        QPointer<LdBarNewsModel> watchRefused(refused);
        LdTestEventSink sink;
        auto thread = std::make_unique<LdImageThread>();
        thread->setShownSize(QSize(454, 255));
        Observer seen;
        seen.attach(thread.get(), this);
        QCOMPARE(thread->addModel(refused), 0);
        QCOMPARE(thread->addModel(good), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 1, 30000);
        QCOMPARE(seen.order, QStringList() << "done:1"
                                           << "finished");
        QCOMPARE(seen.sizes.value(1), QSize(12, 12));
        QVERIFY(watchRefused.isNull()); // dropped by the thread
        QCOMPARE(m_server.requestsFor(hostilePath).size(), cached ? 0 : 1);
        QVERIFY(sink.sync());
        const QList<LdTestMessage> reports = sink.eventsWithId(LdEventReport::kServerErrorId);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().msg().contains(size), qPrintable(reports.first().msg()));
        QCOMPARE(reports.first().code(), -1);
        QCOMPARE(sink.countOf(LdEventReport::kSelfErrorId), 0);

        // The next feed names it again: neither fetched nor reported again.
        thread->abort();
        LdBarNewsModel* again = record(m_server.url(hostilePath), md5Of(hostile), "http://h/again");
        QCOMPARE(thread->addModel(again), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 2, 30000);
        QCOMPARE(m_server.requestsFor(hostilePath).size(), cached ? 0 : 1);
        QVERIFY(sink.sync());
        QCOMPARE(sink.countOf(LdEventReport::kServerErrorId), 1);
        QCOMPARE(seen.indexes, QList<int>() << 1);
    }

    void wrongPictureFailsAndWaitsBehindTheOthers()
    {
        const QByteArray good = png(qRgb(200, 0, 0));
        QString pathA, pathB;
        LdBarNewsModel* a = served("not a picture", &pathA, md5Of(good));
        LdBarNewsModel* b = served(png(qRgb(0, 200, 0)), &pathB);
        const QString fileA = m_strFolder + "/" + md5Of(good) + ".png";
        LdImageThread thread;
        Observer seen;
        seen.pathOfUrl = [&](const QString& url) { return url == a->getImageUrl() ? fileA : QString(); };
        seen.attach(&thread, this);
        QCOMPARE(thread.addModel(a), 0);
        QCOMPARE(thread.addModel(b), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.failures.size(), 1, 20000);
        m_server.addData(pathA, good); // the next try gets the right picture
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 1, 30000);
        // Both are fetched at once; the failed one comes back after the other is shown.
        QCOMPARE(seen.order.size(), 4);
        QVERIFY(seen.order.contains("fail:" + a->getImageUrl()));
        QCOMPARE(seen.order.mid(2), QStringList() << "done:0"
                                                  << "finished");
        QVERIFY(seen.order.indexOf("done:1") < 2);
        QCOMPARE(seen.fileAtFailure, QList<bool>() << false); // the wrong file was gone when reported
        QStringList requested;
        for (const LdTestHttpRequest& r : m_server.requests())
            requested << r.path;
        QCOMPARE(requested.size(), 3);
        QCOMPARE(QSet<QString>(requested.cbegin(), requested.cbegin() + 2), QSet<QString>({pathA, pathB}));
        QCOMPARE(requested.last(), pathA);
        // The retry starts a second after the failure at the earliest.
        QVERIFY(waitedBetween(m_server.requestsFor(pathA), 0, 1, LdImageThread::kFirstRetryDelayMs));
        QCOMPARE(readFile(fileA), good);
        QTest::qWait(100);
        QCOMPARE(seen.finished, 1);
    }

    void failingPictureBacksOffAndIsNeverDropped()
    {
        QString path;
        LdBarNewsModel* model = served(png(qRgb(1, 2, 3)), &path);
        LdTestHttpFault fault;
        fault.status = 404;
        m_server.setFault(path, fault);
        auto thread = std::make_unique<LdImageThread>();
        Observer seen;
        seen.pathOfUrl = [&](const QString&) { return model->getLocalImagePath(); };
        seen.attach(thread.get(), this);
        QCOMPARE(thread->addModel(model), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.failures.size(), 3, 30000);
        // Waits of 1 s and 2 s lie between the first and the third request.
        QVERIFY(waitedBetween(m_server.requestsFor(path), 0, 2, 3 * LdImageThread::kFirstRetryDelayMs));
        QCOMPARE(m_server.requestsFor(path).size(), 3);
        QCOMPARE(seen.fileAtFailure, QList<bool>() << false << false << false);
        QCOMPARE(seen.finished, 0);
        QPointer<LdBarNewsModel> watch(model);
        thread.reset(); // ends the wait for the next try at once and frees the record
        QVERIFY(watch.isNull());
        m_server.clearFault(path);
    }

    void bannerOverItsBoundsIsReportedOnce_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("report");
        QTest::newRow("one byte over the cap") << 0 << "larger than";
        QTest::newRow("endless body") << 1 << "larger than";
        QTest::newRow("too slow") << 2 << "not in";
    }

    // A banner larger than the cap, or one still arriving at the time bound, stops there and
    // leaves no file. The same body would come again: it is reported once as the server's fault,
    // not fetched again for this feed, and the other banners go on. The next feed asks once more.
    void bannerOverItsBoundsIsReportedOnce()
    {
        QFETCH(int, kind);
        QFETCH(QString, report);
        constexpr qint64 cap = 64 * 1024;
        QString path;
        const QByteArray picture = png(qRgb(9, 9, 9), 8);
        QByteArray body;
        LdTestHttpFault fault;
        if (kind == 0) {
            body = picture + QByteArray(int(cap) + 1 - picture.size(), 'x');
        } else if (kind == 1) {
            // Far more than the cap, without a length: the client cannot tell it from an endless one.
            body = picture + QByteArray(8 * 1024 * 1024, 'x');
            fault.length = LdTestHttpFault::Length::Missing;
        } else {
            body = picture + QByteArray(32 * 1024, 'x');
            fault.rateBytesPerSecond = 1024;
        }
        LdBarNewsModel* bad = served(body, &path);
        m_server.setFault(path, fault);
        LdBarNewsModel* good = served(png(qRgb(1, 100, 1), 10));
        LdTestEventSink sink;
        auto thread = std::make_unique<LdImageThread>();
        thread->setMaxImageBytes(cap);
        thread->setMaxImageTimeMs(1500);
        Observer seen;
        seen.attach(thread.get(), this);
        QPointer<LdBarNewsModel> watch(bad);
        const QString badUrl = bad->getImageUrl();
        QCOMPARE(thread->addModel(bad), 0);
        const QString badFile = bad->getLocalImagePath();
        seen.pathOfUrl = [badFile](const QString&) { return badFile; };
        QCOMPARE(thread->addModel(good), 0);
        // The run ends: nothing is left to try again.
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 1, 30000);
        QCOMPARE(seen.indexes, QList<int>() << 1);
        QTRY_COMPARE_WITH_TIMEOUT(seen.failures, QStringList() << badUrl, 10000);
        QCOMPARE(seen.fileAtFailure, QList<bool>() << false);
        QVERIFY(watch.isNull()); // dropped by the thread
        QVERIFY(!QFile::exists(badFile));
        // Longer than the first two waits of a failed banner's retries: still one request.
        QTest::qWait(3 * LdImageThread::kFirstRetryDelayMs + 500);
        QCOMPARE(m_server.requestsFor(path).size(), 1);
        QCOMPARE(seen.finished, 1);
        QVERIFY(sink.sync());
        QList<LdTestMessage> reports = sink.eventsWithId(LdEventReport::kServerErrorId);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().msg().contains("banner download stopped, " + report) &&
                     reports.first().msg().contains(badUrl),
                 qPrintable(reports.first().msg()));
        // Stopped early, not read to the end.
        QVERIFY2(m_server.bytesServed(path) < qMax<qint64>(2 * cap, body.size() / 2),
                 qPrintable(QString::number(m_server.bytesServed(path))));

        // The next feed names it again: asked once more, reported once more.
        thread->abort();
        QCOMPARE(thread->addModel(record(badUrl, md5Of(body), "http://h/again")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 2, 30000);
        QCOMPARE(m_server.requestsFor(path).size(), 2);
        QVERIFY(sink.sync());
        QCOMPARE(sink.eventsWithId(LdEventReport::kServerErrorId).size(), 2);
        m_server.clearFault(path);
    }

    // One banner that trickles in at 1 KiB/s does not hold the others back.
    void slowBannerDoesNotHoldTheOthers()
    {
        QString slowPath;
        const QByteArray slowBody = png(qRgb(7, 7, 7), 8) + QByteArray(200 * 1024, 's');
        LdBarNewsModel* slow = served(slowBody, &slowPath);
        LdTestHttpFault trickle;
        trickle.rateBytesPerSecond = 1024;
        m_server.setFault(slowPath, trickle);
        QList<LdBarNewsModel*> others;
        for (int i = 0; i < 4; ++i)
            others << served(png(qRgb(40 * i, 10, 10), 12 + i));
        auto thread = std::make_unique<LdImageThread>();
        Observer seen;
        seen.attach(thread.get(), this);
        QCOMPARE(thread->addModel(slow), 0);
        for (LdBarNewsModel* model : qAsConst(others))
            QCOMPARE(thread->addModel(model), 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.indexes.size(), 4, 30000);
        std::sort(seen.indexes.begin(), seen.indexes.end());
        QCOMPARE(seen.indexes, QList<int>() << 1 << 2 << 3 << 4);
        // Shown while the slow one still arrives.
        QVERIFY(m_server.bytesServed(slowPath) < slowBody.size());
        QCOMPARE(seen.finished, 0);
        QPointer<LdBarNewsModel> watch(slow);
        thread.reset(); // ends the slow transfer
        QVERIFY(watch.isNull());
        m_server.clearFault(slowPath);
    }

    void abortThenNewFeed_data()
    {
        QTest::addColumn<bool>("stalled"); // aborted mid-download, or while waiting for a retry
        QTest::newRow("mid-download") << true;
        QTest::newRow("waiting to retry") << false;
    }

    void abortThenNewFeed()
    {
        QFETCH(bool, stalled);
        QString oldPath;
        LdBarNewsModel* old = served(png(qRgb(9, 9, 9), 9), &oldPath);
        LdTestHttpFault fault;
        if (stalled) {
            fault.stallAfterBytes = 10;
            fault.stallMidBodyMs = -1;
        } else {
            fault.status = 500;
        }
        m_server.setFault(oldPath, fault);
        LdImageThread thread;
        Observer seen;
        seen.attach(&thread, this);
        QPointer<LdBarNewsModel> watchOld(old);
        QCOMPARE(thread.addModel(old), 0);
        if (stalled)
            QTRY_VERIFY_WITH_TIMEOUT(m_server.bytesServed(oldPath) >= 10, 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(seen.failures.size(), 1, 20000);

        thread.abort();
        QList<LdBarNewsModel*> feed;
        for (int i = 0; i < 3; ++i)
            feed << served(png(qRgb(50 * i, 100, 150), 3 + i));
        for (LdBarNewsModel* model : qAsConst(feed))
            QCOMPARE(thread.addModel(model), 0);
        thread.start(); // as the news page does; a running loop goes on unchanged
        // The aborted feed may end its own run first (its queue became empty); the new feed's
        // run ends after its last picture.
        QTRY_VERIFY_WITH_TIMEOUT(seen.indexes.size() == 3 && seen.order.last() == "finished", 30000);
        // Fetched side by side: handed over in any order.
        QList<int> indexes = seen.indexes;
        std::sort(indexes.begin(), indexes.end());
        QCOMPARE(indexes, QList<int>() << 0 << 1 << 2);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(feed.at(i)->getIndex(), i);
            QCOMPARE(seen.sizes.value(i), QSize(3 + i, 3 + i));
            QCOMPARE(seen.urls.value(i), &feed.at(i)->getJumpUrl());
        }
        for (int i = 0; i < 3; ++i)
            QVERIFY(seen.order.indexOf("finished", seen.order.indexOf(QString("done:%1").arg(i))) > 0);
        QVERIFY(seen.failures.size() <= 1); // only the failure before abort, if any
        QVERIFY(watchOld.isNull());         // the aborted record was freed, never handed over
        QCOMPARE(m_server.requestsFor(oldPath).size(), 1);
        m_server.clearFault(oldPath);
    }

    void allCachedFeedStillFinishes()
    {
        const QByteArray bytes = png(qRgb(5, 5, 5));
        QVERIFY(writeFile(m_strFolder + "/" + md5Of(bytes) + ".png", bytes));
        LdImageThread thread;
        Observer seen;
        seen.attach(&thread, this);
        QCOMPARE(thread.addModel(served(bytes)), 0);
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 1, 20000);
        QCOMPARE(seen.order, QStringList() << "done:0"
                                           << "finished");
    }

    // The page takes a run's end as the feed's end only when the thread has no work left: a
    // receiver of the end must never find the run it hears about still ending, even when the
    // worker is held up right after reporting it (a busy machine).
    void endReceiverFindsNoWorkLeft()
    {
        LdImageThread thread;
        QList<bool> workAtEnd;
        QObject context;
        // Queued first, held up second: the receiver may run while the worker is still in the
        // report.
        QObject::connect(
            &thread, &LdImageThread::SignalFinished, &context, [&] { workAtEnd << thread.hasWork(); },
            Qt::QueuedConnection);
        QObject::connect(
            &thread, &LdImageThread::SignalFinished, &context, [] { QThread::msleep(300); },
            Qt::DirectConnection);
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(workAtEnd.size(), 1, 20000);
        QVERIFY(thread.wait(20000));
        QCOMPARE(workAtEnd, QList<bool>{false});
    }

    // Server text must not choose where the thread writes or deletes.
    void hostileNamesStayInTheCarouselFolder_data()
    {
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("result");
        const QByteArray bytes = png(qRgb(70, 80, 90));
        QTest::newRow("md5 climbs") << "../x"
                                    << "" << -1;
        QTest::newRow("md5 is a url") << "http://h/img"
                                      << "" << -1;
        QTest::newRow("query climbs") << md5Of(bytes) << "?x=/../../y" << 0;
    }

    void hostileNamesStayInTheCarouselFolder()
    {
        QFETCH(QString, md5);
        QFETCH(QString, query);
        QFETCH(int, result);
        const QByteArray bytes = png(qRgb(70, 80, 90));
        const QString images = QDir::cleanPath(m_strFolder + "/..");
        const QString cacheRoot = QDir::cleanPath(images + "/..");
        // Files a wrong name would overwrite, truncate or delete.
        QVERIFY(writeFile(images + "/x.png", "keep x"));
        QVERIFY(writeFile(images + "/y", "keep y"));
        QVERIFY(writeFile(cacheRoot + "/y", "keep root y"));
        const QStringList before = snapshot(cacheRoot, "images/carousel");

        const QString urlPath = QString("/banner/hostile%1.png").arg(++m_nPath);
        m_server.addData(urlPath, bytes);
        LdBarNewsModel* model = record(m_server.url(urlPath) + query, md5);
        LdImageThread thread;
        Observer seen;
        seen.attach(&thread, this);
        QCOMPARE(thread.addModel(model), result);
        if (result == 0) {
            QTRY_COMPARE_WITH_TIMEOUT(seen.finished, 1, 20000);
            QCOMPARE(seen.indexes, QList<int>() << 0);
            QCOMPARE(QDir(m_strFolder).entryList(QDir::Files), QStringList() << md5 + ".png");
        } else {
            QCOMPARE(m_server.requestCount(), 0);
            QVERIFY(QDir(m_strFolder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        }
        QCOMPARE(snapshot(cacheRoot, "images/carousel"), before);
        QFile::remove(images + "/x.png");
        QFile::remove(images + "/y");
        QFile::remove(cacheRoot + "/y");
    }

    // A download that cannot start is the run loop's alone: it must not end the next one's wait.
    void unopenableFileDoesNotDisturbTheNext()
    {
        QString pathA, pathB;
        LdBarNewsModel* a = served(png(qRgb(1, 1, 1)), &pathA);
        const QByteArray bytesB = png(qRgb(2, 2, 2), 40);
        LdBarNewsModel* b = served(bytesB, &pathB);
        const QString fileA = m_strFolder + "/" + a->getMd5() + ".png";
        QVERIFY(QDir().mkpath(fileA)); // a folder where the picture should be
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = qMax<qint64>(bytesB.size() * 2, 200); // about half a second
        m_server.setFault(pathB, slow);

        auto thread = std::make_unique<LdImageThread>();
        Observer seen;
        seen.attach(thread.get(), this);
        QPointer<LdBarNewsModel> watchA(a);
        QCOMPARE(thread->addModel(a), 0);
        QCOMPARE(thread->addModel(b), 0);
        // Keeps the error of the failed start waiting in this thread's queue until the worker has
        // moved on to the next download, where a handler that acted for it would do harm.
        QThread::msleep(300);
        QTRY_COMPARE_WITH_TIMEOUT(seen.indexes, QList<int>() << 1, 20000);
        QCOMPARE(seen.sizes.value(1), QSize(40, 40));
        QCOMPARE(m_server.requestsFor(pathB).size(), 1);
        QCOMPARE(m_server.requestsFor(pathA).size(), 0);
        QVERIFY(seen.failures.contains(a->getImageUrl()));
        QVERIFY(!seen.failures.contains(b->getImageUrl()));
        QVERIFY(QFileInfo(fileA).isDir());
        thread.reset(); // the unopenable record is still waiting for its next try
        QVERIFY(watchA.isNull());
        m_server.clearFault(pathB);
    }

    void destroyedMidDownload()
    {
        QString path, queuedPath;
        LdBarNewsModel* model = served(png(qRgb(3, 3, 3)), &path);
        LdBarNewsModel* queued = served(png(qRgb(4, 4, 4)), &queuedPath);
        LdTestHttpFault stall;
        stall.stallAfterBytes = 10;
        stall.stallMidBodyMs = -1;
        m_server.setFault(path, stall);
        m_server.setFault(queuedPath, stall);
        auto thread = std::make_unique<LdImageThread>();
        Observer seen;
        seen.attach(thread.get(), this);
        QPointer<LdBarNewsModel> watch(model), watchQueued(queued);
        QCOMPARE(thread->addModel(model), 0);
        QCOMPARE(thread->addModel(queued), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.bytesServed(path) >= 10 && m_server.bytesServed(queuedPath) >= 10,
                                 20000);
        thread.reset();
        QVERIFY(watch.isNull());
        QVERIFY(watchQueued.isNull());
        QVERIFY(seen.indexes.isEmpty());
        m_server.clearFault(path);
        m_server.clearFault(queuedPath);
    }

    void imageFilePaths_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("name"); // empty: -1
        const QString md5 = "0123456789abcdef0123456789abcdef";
        QTest::newRow("png") << "http://h/a.png" << md5 << md5 + ".png";
        QTest::newRow("jpg") << "http://h/a/b.jpg" << md5 << md5 + ".jpg";
        QTest::newRow("query not in the name") << "http://h/a.png?v=1" << md5 << md5 + ".png";
        QTest::newRow("no dot") << "http://h/img" << md5 << md5 + ".png";
        QTest::newRow("upper-case md5 kept") << "http://h/a.png" << md5.toUpper() << md5.toUpper() + ".png";
        QTest::newRow("empty url") << "" << md5 << "";
        QTest::newRow("short md5") << "http://h/a.png" << md5.left(31) << "";
        QTest::newRow("md5 climbs") << "http://h/a.png"
                                    << "../x"
                                    << "";
    }

    void imageFilePaths()
    {
        QFETCH(QString, url);
        QFETCH(QString, md5);
        QFETCH(QString, name);
        LdImageThread thread;
        QString path = "stale";
        const int result = thread.getImageFilePath(path, url, md5);
        QCOMPARE(result, name.isEmpty() ? -1 : 0);
        QCOMPARE(path, name.isEmpty() ? QString() : m_strFolder + "/" + name);
    }

    void readFinishedImageChecksTheMd5()
    {
        LdImageThread thread;
        thread.setShownSize(QSize(3, 3));
        const QByteArray bytes = png(qRgb(8, 8, 8), 5);
        const QString path = m_strFolder + "/" + md5Of(bytes) + ".png";
        QVERIFY(writeFile(path, bytes));
        LdServerPicture::Result picture;
        QVERIFY(thread.readFinishedImage(path, md5Of(bytes).toUpper(), &picture));
        QCOMPARE(int(picture.outcome), int(LdServerPicture::Outcome::Ok));
        QCOMPARE(picture.image.size(), QSize(3, 3));

        QVERIFY(!thread.readFinishedImage(path, md5Of("other"), &picture));
        QVERIFY(!QFile::exists(path)); // a wrong file is deleted

        QVERIFY(writeFile(path, QByteArray()));
        QVERIFY(!thread.readFinishedImage(path, md5Of(QByteArray()), &picture));
        QVERIFY(QFile::exists(path)); // an empty file is left alone
        QVERIFY(!thread.readFinishedImage(m_strFolder + "/missing.png", md5Of(bytes), &picture));
        QVERIFY(!thread.readFinishedImage(QString(), md5Of(bytes), &picture));

        // Right bytes that are no picture: the file is the right one, the picture is refused.
        const QByteArray text = "not a picture";
        const QString textPath = m_strFolder + "/" + md5Of(text) + ".png";
        QVERIFY(writeFile(textPath, text));
        QVERIFY(thread.readFinishedImage(textPath, md5Of(text), &picture));
        QCOMPARE(int(picture.outcome), int(LdServerPicture::Outcome::NotAPicture));

        // Only files of the carousel folder are ever deleted.
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("x.png");
        QVERIFY(writeFile(outside, bytes));
        QVERIFY(!thread.readFinishedImage(outside, md5Of("other"), &picture));
        QVERIFY(QFile::exists(outside));
    }
};

QTEST_MAIN(TestImageThread)
#include "tst_imagethread.moc"
