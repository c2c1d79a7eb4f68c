// The news page against a loopback server: cached and served banners, the cache clean-up, failure
// reports, clicks, a feed replaced while its downloads run, scaling and memory across many feeds.
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "LdTestLogCursor.h"
#include "LdTestUrlCapture.h"
#include "NewsTestBanners.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdSystem.h"
#include "Thread/LdImageThread.h"
#include "UiState/LdUIManager.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdGameModelManager.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdImageLabel.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdScrollView.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace NewsTestBanners;

namespace {
constexpr int kMarkerEvent = 99001;

struct Banner
{
    QByteArray bytes;
    QString path; // on the server; empty for a banner that is only cached
    QString md5;
    QString jumpUrl;
    QString notes;
    QString url; // the image URL
};

QByteArray feedJson(const QList<Banner>& banners, bool withSlideshow = true)
{
    QJsonObject root;
    if (withSlideshow) {
        QJsonArray slideshow;
        for (const Banner& b : banners) {
            slideshow.append(QJsonObject{
                {"jumpUrl", b.jumpUrl}, {"url", b.url}, {"md5", b.md5}, {"carouselNotes", b.notes}});
        }
        root.insert("slideshow", slideshow);
    }
    const QJsonObject tab{{"title", "t"}, {"contents", QJsonArray()}};
    root.insert("guidance", QJsonObject{{"desc", "d"}, {"activity", tab}, {"notice", tab}, {"news", tab}});
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entriesOf(const QString& folder)
{
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Waits until every event posted before the call has reached the sink.
bool drain(LdTestEventSink& sink)
{
    const int before = sink.countOf(kMarkerEvent);
    LdTrackReportThread::instance()->pushReportTrackData(new LdTrackEventData(kMarkerEvent, "test_marker"));
    return sink.waitForCount(kMarkerEvent, before + 1, 10000);
}

// The width of a picture names its banner in tests that use flat pictures.
QList<int> pictureWidths(const LdScrollView& view)
{
    QList<int> widths;
    for (int i = 0; i < view.pageCount(); ++i)
        widths << view.pagePicture(i)->width();
    return widths;
}

// "<url>: <count>" entries of a failure report, in any order.
QMap<QString, int> failureCounts(const QString& message)
{
    const QString prefix = "news image download failed: ";
    QMap<QString, int> counts;
    if (!message.startsWith(prefix))
        return {{"<bad message>", -1}};
    for (const QString& entry : message.mid(prefix.size()).split(", ")) {
        const int colon = entry.lastIndexOf(": ");
        counts.insert(entry.left(colon), entry.mid(colon + 2).toInt());
    }
    return counts;
}

qint64 s_llFakeNow = 0;
qint64 fakeNow()
{
    return s_llFakeNow;
}
} // namespace

class TestNewsHomeWidget : public QObject
{
    Q_OBJECT

private:
    LdTestHttpServer m_server;
    QString m_strFolder;
    int m_nServed = 0;
    std::unique_ptr<LdNewsHomeWidget> m_pPage;

    // A banner served by the loopback server; a flat picture of the given side.
    Banner served(int side, const QString& jump = QString())
    {
        Banner b;
        b.bytes = flatPng(side, qRgb(side * 3 % 256, 90, 200));
        b.md5 = md5Of(b.bytes);
        b.path = QString("/carousel/%1/b%2.png").arg(++m_nServed).arg(side);
        b.url = m_server.url(b.path);
        b.jumpUrl = jump.isEmpty() ? QString("https://glimmer.test/news/%1").arg(side) : jump;
        b.notes = QString("notes %1").arg(side);
        m_server.addData(b.path, b.bytes, "image/png");
        return b;
    }

    // A banner whose picture is in the cache already; the server does not have it.
    Banner cached(int side, const QString& jump = QString())
    {
        Banner b;
        b.bytes = flatPng(side, qRgb(20, side * 5 % 256, 60));
        b.md5 = md5Of(b.bytes);
        b.path.clear();
        b.url = m_server.url(QString("/missing/b%1.png").arg(side));
        b.jumpUrl = jump.isEmpty() ? QString("https://glimmer.test/cached/%1").arg(side) : jump;
        b.notes = QString("cached notes %1").arg(side);
        writeFile(m_strFolder + "/" + b.md5 + ".png", b.bytes);
        return b;
    }

    void parse(const QList<Banner>& banners, bool withSlideshow = true)
    {
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(feedJson(banners, withSlideshow)), 0);
    }

    // What the page container does on every new feed.
    void refresh(LdNewsHomeWidget& page)
    {
        page.clear();
        page.updateData();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_strFolder = LdSystem::instance()->getCarouselImageDirectoryPath();
        QVERIFY(!m_strFolder.isEmpty());
        LdNewsHomeWidget::setEpochClockForTest(&fakeNow);
    }

    void cleanupTestCase() { LdNewsHomeWidget::setEpochClockForTest(nullptr); }

    void init()
    {
        LdUIManager::getInstance()->setDPIScale(1.0f);
        QDir(m_strFolder).removeRecursively();
        QVERIFY(QDir().mkpath(m_strFolder));
        m_server.clearRequests();
        // Far from every earlier report: the first failure of a case is reported at once.
        s_llFakeNow += 1000000;
        m_pPage = std::make_unique<LdNewsHomeWidget>();
    }

    // The page, its thread and every record they hold end with the case.
    void cleanup() { m_pPage.reset(); }

    // Cached banners need no request; they are checked and decoded off the main thread, so none
    // is shown by updateData itself.
    void cachedBannersShownWithoutRequests()
    {
        LdTestEventSink sink;
        const QList<Banner> feed{cached(11), cached(12), cached(13)};
        parse(feed);
        refresh(*m_pPage);
        LdScrollView* carousel = m_pPage->carousel();
        QCOMPARE(carousel->pageCount(), 0);
        QTRY_COMPARE(carousel->pageIndexes(), (QList<int>{0, 1, 2}));
        QCOMPARE(pictureWidths(*carousel), (QList<int>{11, 12, 13}));
        QCOMPARE(carousel->pageUrl(1), feed.at(1).jumpUrl);
        QCOMPARE(carousel->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(m_server.requestCount(), 0);
        QVERIFY(sink.waitForEvent(10084, 10000));
        QVERIFY(drain(sink));
        QCOMPARE(sink.countOf(10084), 1);
        QCOMPARE(sink.countOf(10085), 0);
    }

    void servedBannersSavedInIndexOrderThenFinish()
    {
        LdTestEventSink sink;
        const QList<Banner> feed{served(21), served(22), served(23)};
        parse(feed);
        refresh(*m_pPage);
        QVERIFY(sink.waitForEvent(10084, 20000));
        // Reported once every banner was on the carousel.
        LdScrollView* carousel = m_pPage->carousel();
        QCOMPARE(pictureWidths(*carousel), (QList<int>{21, 22, 23}));
        // Each asked for once, side by side.
        QStringList requested;
        for (const LdTestHttpRequest& r : m_server.requests())
            requested << r.path;
        requested.sort();
        QStringList expected{feed.at(0).path, feed.at(1).path, feed.at(2).path};
        expected.sort();
        QCOMPARE(requested, expected);
        QStringList files;
        for (const Banner& b : feed) {
            files << b.md5 + ".png";
            QCOMPARE(readFile(m_strFolder + "/" + b.md5 + ".png"), b.bytes);
        }
        files.sort();
        QCOMPARE(entriesOf(m_strFolder), files);
        QVERIFY(drain(sink));
        QCOMPARE(sink.countOf(10084), 1);
    }

    void staleFilesRemovedFeedFilesKept()
    {
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QVERIFY(writeFile(outside.path() + "/keep.txt", "not the cache's"));
        const Banner kept = cached(31);
        const Banner fetched = served(32);
        const QString other = md5Of("another picture");
        QVERIFY(writeFile(m_strFolder + "/" + fetched.md5 + ".png.part", "half")); // two extensions
        QVERIFY(writeFile(m_strFolder + "/" + other + ".png", "old banner"));
        QVERIFY(writeFile(m_strFolder + "/" + other + ".jpg", "old banner"));
        QVERIFY(writeFile(m_strFolder + "/.hidden", "x"));
        QVERIFY(QDir().mkpath(m_strFolder + "/" + other + "/deep"));
        QVERIFY(writeFile(m_strFolder + "/" + other + "/deep/f", "x"));
        QVERIFY(QDir().mkpath(m_strFolder + "/" + kept.md5 + ".d"));
        QVERIFY(QFile::link(outside.path(), m_strFolder + "/link"));

        LdTestEventSink sink;
        LdTestLogCursor log;
        parse({kept, fetched});
        refresh(*m_pPage);
        QStringList expected{kept.md5 + ".png", kept.md5 + ".d", fetched.md5 + ".png.part"};
        QStringList now = entriesOf(m_strFolder);
        now.removeAll(fetched.md5 + ".png"); // may be on its way already
        expected.sort();
        QCOMPARE(now, expected);
        QCOMPARE(readFile(outside.path() + "/keep.txt"), QByteArray("not the cache's"));
        QCOMPARE(log.count("remove dir:1,"), 1);
        QCOMPARE(log.count("remove file,bSuccess:1, filePath:"), 4); // two pictures, hidden file, link

        QVERIFY(sink.waitForEvent(10084, 20000));
        expected << fetched.md5 + ".png";
        expected.sort();
        QCOMPARE(entriesOf(m_strFolder), expected);
        QCOMPARE(m_pPage->carousel()->pageCount(), 2);
    }

    void emptySlideshowEmptiesTheFolder_data()
    {
        QTest::addColumn<bool>("withSlideshow");
        QTest::newRow("empty slideshow") << true;
        QTest::newRow("no slideshow") << false;
    }

    void emptySlideshowEmptiesTheFolder()
    {
        QFETCH(bool, withSlideshow);
        // A feed with banners first, so the carousel has something to lose.
        parse({cached(41)});
        refresh(*m_pPage);
        QTRY_COMPARE(m_pPage->carousel()->pageCount(), 1);
        QVERIFY(QDir().mkpath(m_strFolder + "/sub"));
        QVERIFY(writeFile(m_strFolder + "/sub/f", "x"));

        LdTestEventSink sink;
        LdTestLogCursor log;
        parse({}, withSlideshow);
        refresh(*m_pPage);
        QVERIFY(QDir(m_strFolder).exists());
        QCOMPARE(entriesOf(m_strFolder), QStringList());
        QCOMPARE(m_pPage->carousel()->pageCount(), 0);
        QCOMPARE(log.count("removeRecursively bSuccess:1,"), 1);
        QCOMPARE(log.count("bDirSuccess:1,"), 1);
        QVERIFY(sink.waitForEvent(10084, 10000));
    }

    void unmakeableFolderQueuesNothing()
    {
        parse({served(51)});
        // The folder's parent is a file: the folder cannot be made.
        const QString parent = QFileInfo(m_strFolder).absolutePath();
        QVERIFY(QDir(parent).removeRecursively());
        QVERIFY(writeFile(parent, "in the way"));
        LdTestEventSink sink;
        LdTestLogCursor log;
        refresh(*m_pPage);
        QCOMPARE(log.count("bDirSuccess:0,"), 1);
        QVERIFY(!m_pPage->imageThread());
        QVERIFY(drain(sink));
        QCOMPARE(sink.countOf(10084), 0);
        QCOMPARE(m_server.requestCount(), 0);
        QVERIFY(QFile::remove(parent));
    }

    void failureReports_data()
    {
        // Each step: "<url>@<ms>" for a failure at that time, "finish" for the end of a run.
        QTest::addColumn<QStringList>("steps");
        // Each report: "<url>=<count>" entries joined with "&", or "succ" for 10084.
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("first failure at once") << QStringList{"a@0"} << QStringList{"a=1"};
        QTest::newRow("within 2000 ms merged, sent at the next failure after it")
            << QStringList{"a@0", "a@500", "a@1500", "a@2000"} << QStringList{"a=1", "a=3"};
        QTest::newRow("two addresses merged")
            << QStringList{"a@0", "b@100", "a@1999", "b@2100"} << QStringList{"a=1", "a=1&b=2"};
        QTest::newRow("the rest at the finish")
            << QStringList{"a@0", "b@10", "b@20", "finish"} << QStringList{"a=1", "b=2", "succ"};
        QTest::newRow("finish with nothing waiting")
            << QStringList{"a@0", "finish"} << QStringList{"a=1", "succ"};
        QTest::newRow("a finish report does not restart the 2000 ms")
            << QStringList{"a@0", "b@1000", "finish", "c@2000"} << QStringList{"a=1", "b=1", "succ", "c=1"};
        QTest::newRow("clock set back") << QStringList{"a@0", "a@-60000"} << QStringList{"a=1", "a=1"};
    }

    void failureReports()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, reports);
        LdTestEventSink sink;
        const qint64 base = s_llFakeNow;
        for (const QString& step : steps) {
            if (step == "finish") {
                m_pPage->onImagesFinished();
                continue;
            }
            const QStringList parts = step.split('@');
            s_llFakeNow = base + parts.at(1).toLongLong();
            m_pPage->onImageDownloadFailed("https://cdn.test/" + parts.at(0) + ".png");
        }
        s_llFakeNow = base + 100000;
        QVERIFY(drain(sink));
        QStringList seen;
        for (const LdTestMessage& event : sink.events()) {
            if (event.eventId() == 10084) {
                seen << "succ";
            } else if (event.eventId() == 10085) {
                QCOMPARE(event.eventName(), QString("news_show_fail"));
                QCOMPARE(event.code(), -1);
                QStringList entries;
                const QMap<QString, int> counts = failureCounts(event.msg());
                for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                    entries << QString(it.key()).remove("https://cdn.test/").remove(".png") + "=" +
                                   QString::number(it.value());
                seen << entries.join('&');
            }
        }
        QCOMPARE(seen, reports);
    }

    void longFailureListIsBounded()
    {
        LdTestEventSink sink;
        m_pPage->onImageDownloadFailed("https://cdn.test/first.png");
        for (int i = 0; i < 200; ++i)
            m_pPage->onImageDownloadFailed(
                QString("https://cdn.test/%1/%2.png").arg(QString(60, 'x')).arg(i));
        m_pPage->onImagesFinished();
        QVERIFY(sink.waitForEvent(10084, 10000));
        const QList<LdTestMessage> reports = sink.eventsWithId(10085);
        QCOMPARE(reports.size(), 2);
        const QString message = reports.at(1).msg();
        QVERIFY(message.toUtf8().size() <= LdNewsHomeWidget::kMaxFailureListBytes + 100);
        QVERIFY(message.contains(" more"));
    }

    void notFoundReportedWithMergedCounts()
    {
        const Banner broken = served(61);
        LdTestHttpFault fault;
        fault.status = 404;
        m_server.setFault(broken.path, fault);
        LdTestEventSink sink;
        parse({broken});
        refresh(*m_pPage);
        QSignalSpy failures(m_pPage->imageThread(), &LdImageThread::SignalDownloadFailed);
        QVERIFY(sink.waitForEvent(10085, 20000));
        QCOMPARE(failureCounts(sink.last(10085).msg()), (QMap<QString, int>{{broken.url, 1}}));
        // The next try, a second later on the thread's clock, is within 2000 ms on the page's.
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 2, 20000);
        QVERIFY(drain(sink));
        QCOMPARE(sink.countOf(10085), 1);
        s_llFakeNow += 2000;
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 3, 20000);
        QVERIFY(sink.waitForCount(10085, 2, 10000));
        QCOMPARE(failureCounts(sink.last(10085).msg()), (QMap<QString, int>{{broken.url, 2}}));
        m_server.clearFault(broken.path);
        QVERIFY(sink.waitForEvent(10084, 30000));
        QCOMPARE(pictureWidths(*m_pPage->carousel()), QList<int>{61});
        QVERIFY(drain(sink));
        QCOMPARE(sink.countOf(10085), 2);
    }

    void clickOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("jump");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://glimmer.test/news/7?from=launcher#top" << true;
        QTest::newRow("http") << "http://glimmer.test/event" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("relative") << "news/7" << false;
    }

    void clickOpensOnlyWebAddresses()
    {
        QFETCH(QString, jump);
        QFETCH(bool, opened);
        LdTestUrlCapture urls;
        LdTestEventSink sink;
        const Banner banner = cached(71, "unused");
        Banner withJump = banner;
        withJump.jumpUrl = jump;
        parse({withJump});
        refresh(*m_pPage);
        QTRY_COMPARE(m_pPage->carousel()->pageCount(), 1);
        QTest::mouseClick(m_pPage->carousel()->centreLabel(), Qt::LeftButton);
        QVERIFY(drain(sink));
        if (opened) {
            QCOMPARE(urls.urls(), QList<QUrl>{QUrl(jump)});
            QCOMPARE(sink.countOf(10065), 1);
            const LdTestMessage event = sink.last(10065);
            QCOMPARE(event.eventName(), QString("carousel_click"));
            QCOMPARE(event.property("carousel_click"), jump);
            QCOMPARE(event.property("carousel_notes"), banner.notes);
        } else {
            QVERIFY(urls.urls().isEmpty());
            QCOMPARE(sink.countOf(10065), 0);
        }
    }

    void clickWithoutNotesSendsEmptyNotes()
    {
        LdTestUrlCapture urls;
        LdTestEventSink sink;
        const QString url = "https://glimmer.test/unknown";
        m_pPage->onCarouselClicked(&url);
        m_pPage->onCarouselClicked(nullptr);
        QVERIFY(sink.waitForEvent(10065, 10000));
        QCOMPARE(sink.last(10065).property("carousel_notes"), QString());
        QCOMPARE(urls.urls().size(), 1);
    }

    // A pixmap that cannot be shown is freed all the same (LeakSanitizer checks at exit).
    void unusablePixmapsAreFreed()
    {
        const QString url = "https://glimmer.test/x";
        auto* full = new QPixmap(8, 8);
        full->fill(Qt::red);
        m_pPage->onImageDownloaded(0, full, nullptr, "notes");
        m_pPage->onImageDownloaded(1, new QPixmap(), &url, "notes");
        m_pPage->onImageDownloaded(2, nullptr, &url, "notes");
        QCOMPARE(m_pPage->carousel()->pageCount(), 0);
        auto* shown = new QPixmap(9, 9);
        shown->fill(Qt::blue);
        m_pPage->onImageDownloaded(3, shown, &url, "notes");
        QCOMPARE(m_pPage->carousel()->pageCount(), 1);
    }

    void feedReplacedWhileDownloadsRun()
    {
        LdTestHttpFault stall;
        stall.stallAfterBytes = 10;
        stall.stallMidBodyMs = -1;
        const Banner slowA = served(81);
        const Banner slowB = served(82);
        m_server.setFault(slowA.path, stall);
        m_server.setFault(slowB.path, stall);
        parse({slowA, slowB});
        refresh(*m_pPage);
        // Both are fetched at once.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server.bytesServed(slowA.path) >= 10 && m_server.bytesServed(slowB.path) >= 10, 20000);

        LdTestEventSink sink;
        const QList<Banner> next{served(91), cached(92), served(93), served(94)};
        parse(next);
        refresh(*m_pPage);
        // The old feed's banners are gone with the clear.
        QVERIFY(!pictureWidths(*m_pPage->carousel()).contains(81));
        QVERIFY(sink.waitForEvent(10084, 30000));
        // The first report of the end of a run is the new feed's, after its last banner.
        QCOMPARE(pictureWidths(*m_pPage->carousel()), (QList<int>{91, 92, 93, 94}));
        QCOMPARE(m_pPage->carousel()->pageIndexes(), (QList<int>{0, 1, 2, 3}));
        QVERIFY(drain(sink));
        QCOMPARE(sink.countOf(10084), 1);
        // Neither is asked for again once its feed is replaced.
        QCOMPARE(m_server.requestsFor(slowB.path).size(), 1);
        QCOMPARE(m_server.requestsFor(slowA.path).size(), 1);
        m_server.clearFault(slowA.path);
        m_server.clearFault(slowB.path);
    }

    // A run can end while its feed is still being handed to the thread (its first picture done
    // before the next one is queued), and its end reach the page only after the runs that follow
    // have ended too. The feed's end is reported once, after every picture of it is shown: each
    // picture shown posts a marker, so the order of the events tells.
    void runEndedBeforeItsFeedWasQueuedIsNotTheFeedsEnd()
    {
        LdTestEventSink sink;
        parse({cached(120)});
        refresh(*m_pPage);
        QVERIFY(sink.waitForEvent(10084, 20000));
        sink.clear();
        LdImageThread* thread = m_pPage->imageThread();
        QVERIFY(thread);
        // Holds this thread, with its queue of posted calls, until the image thread is idle.
        const auto holdUntilIdle = [thread] {
            QDeadlineTimer deadline(30000);
            while (thread->hasWork() && !deadline.hasExpired())
                QThread::msleep(5);
            return !thread->hasWork();
        };
        constexpr int kShownMarker = 99002;
        connect(thread, &LdImageThread::downloadFinished, this, [&](int index) {
            LdTrackReportThread::instance()->pushReportTrackData(
                new LdTrackEventData(kShownMarker, QString("shown %1").arg(index)));
        });
        // The first banner's run ends before the second banner is queued.
        bool firstRunEnded = false;
        thread->setQueueHookForTest([&](int index) {
            if (index == 1)
                firstRunEnded = holdUntilIdle();
        });
        parse({served(121), cached(122), served(123), served(124)});
        refresh(*m_pPage);
        thread->setQueueHookForTest(nullptr);
        QVERIFY(firstRunEnded);
        // Every run has ended before the page takes any of their ends.
        QVERIFY(holdUntilIdle());
        QVERIFY(sink.waitForEvent(10084, 30000));
        QVERIFY(drain(sink));
        thread->disconnect(this);
        QStringList order;
        for (const LdTestMessage& event : sink.events()) {
            if (event.eventId() == kShownMarker || event.eventId() == 10084)
                order << event.eventName();
        }
        // Fetched side by side, the pictures are shown in any order, the end after all of them.
        QCOMPARE(order.size(), 5);
        QCOMPARE(order.last(), QString("news_show_succ"));
        QStringList shown = order.mid(0, 4);
        shown.sort();
        QCOMPARE(shown, (QStringList{"shown 0", "shown 1", "shown 2", "shown 3"}));
        QCOMPARE(pictureWidths(*m_pPage->carousel()), (QList<int>{121, 122, 123, 124}));
    }

    void sameFeedTwiceShowsItAgain()
    {
        LdTestEventSink sink;
        parse({cached(101), served(102)});
        refresh(*m_pPage);
        QVERIFY(sink.waitForEvent(10084, 20000));
        refresh(*m_pPage);
        QVERIFY(sink.waitForCount(10084, 2, 20000));
        QCOMPARE(pictureWidths(*m_pPage->carousel()), (QList<int>{101, 102}));
    }

    void scale_data()
    {
        QTest::addColumn<float>("factor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("arrow");
        QTest::addColumn<QSize>("dot");
        QTest::newRow("1.0") << 1.0f << QSize(454, 255) << QSize(64, 48) << QSize(20, 8);
        QTest::newRow("1.5") << 1.5f << QSize(681, 382) << QSize(96, 72) << QSize(30, 12);
        QTest::newRow("1.25") << 1.25f << QSize(567, 318) << QSize(80, 60) << QSize(25, 10);
        QTest::newRow("0.8 stays at the base") << 0.8f << QSize(454, 255) << QSize(64, 48) << QSize(20, 8);
    }

    void scale()
    {
        QFETCH(float, factor);
        QFETCH(QSize, size);
        QFETCH(QSize, arrow);
        QFETCH(QSize, dot);
        parse({cached(111), cached(112)});
        refresh(*m_pPage);
        m_pPage->show();
        m_pPage->setScale(factor);
        QCOMPARE(m_pPage->size(), size);
        // In place at once, without waiting for the layout's next turn.
        QCOMPARE(m_pPage->carousel()->geometry(), QRect(QPoint(0, 0), size));
        QCOMPARE(m_pPage->minimumSize(), size);
        QCOMPARE(m_pPage->maximumSize(), size);
        LdScrollView* carousel = m_pPage->carousel();
        QCOMPARE(carousel->size(), size);
        QCOMPARE(carousel->findChild<QPushButton*>("nextArrow")->iconSize(), arrow);
        for (QLabel* label : carousel->findChildren<QLabel*>("pageDot"))
            QCOMPARE(label->size(), dot);
        QCOMPARE(carousel->centreLabel()->size(), size);

        // A page built at that scale has the same size.
        LdUIManager::getInstance()->setDPIScale(factor);
        LdNewsHomeWidget fresh;
        QCOMPARE(fresh.size(), size);
        QCOMPARE(fresh.carousel()->size(), size);
    }

    void pageColumnHostsTheNewsPage()
    {
        LdHomeMainWidget column;
        auto* page = column.page<LdNewsHomeWidget>();
        QVERIFY(page);
        QCOMPARE(page->parentWidget(), &column);
        LdTestEventSink sink;
        parse({cached(141), served(142)});
        column.refreshPages();
        QVERIFY(sink.waitForEvent(10084, 20000));
        QCOMPARE(pictureWidths(*page->carousel()), (QList<int>{141, 142}));
        // The next update clears the carousel before it fills it again.
        parse({cached(143)});
        column.refreshPages();
        QVERIFY(pictureWidths(*page->carousel()).isEmpty());
        QTRY_COMPARE(pictureWidths(*page->carousel()), QList<int>{143});
        // Banners are decoded at the size the page shows them.
        QCOMPARE(page->imageThread()->shownSize(), page->size());
        column.setScale(1.5f);
        QCOMPARE(page->size(), QSize(681, 382));
        QCOMPARE(page->imageThread()->shownSize(), QSize(681, 382));
        QCOMPARE(page->carousel()->findChild<QPushButton*>("nextArrow")->iconSize(), QSize(96, 72));
    }

    void twentyFeedRefreshesFreeEverything()
    {
        LdTestHttpFault stall;
        stall.stallAfterBytes = 10;
        stall.stallMidBodyMs = -1;
        LdTestHttpFault notFound;
        notFound.status = 404;
        LdTestEventSink sink;
        QList<QPointer<LdBarNewsModel>> previous;
        for (int round = 0; round < 20; ++round) {
            const int side = 120 + round * 4;
            QList<Banner> feed{cached(side), served(side + 1)};
            if (round % 3 == 0) {
                feed << served(side + 2);
                m_server.setFault(feed.last().path, stall);
            }
            if (round % 4 == 1) {
                feed << served(side + 3);
                m_server.setFault(feed.last().path, notFound);
            }
            if (round % 5 == 4)
                feed.clear();
            parse(feed);
            refresh(*m_pPage);
            // The records of the feed before are freed once a new feed has replaced them.
            for (const QPointer<LdBarNewsModel>& record : qAsConst(previous))
                QVERIFY(record.isNull());
            QList<LdBarNewsModel*> records;
            LdGameModelManager::instance()->getSlideshowModelList(records);
            QCOMPARE(records.size(), feed.size());
            previous.clear();
            for (LdBarNewsModel* record : qAsConst(records))
                previous << record;
            // Some feeds end, some are replaced mid-way.
            if (round % 2 == 1 && round % 3 != 0 && round % 4 != 1)
                QVERIFY(sink.waitForCount(10084, sink.countOf(10084) + 1, 20000));
        }
        // Leaves the last feed running: destruction stops it.
        m_pPage.reset();
        QVERIFY(drain(sink));
    }
};

QTEST_MAIN(TestNewsHomeWidget)
#include "tst_newshomewidget.moc"
