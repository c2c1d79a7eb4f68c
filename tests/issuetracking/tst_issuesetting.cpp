// The issue-tracking bar against a loopback server: the feed, its icons and their cache, the retry
// rhythm and its back-off, refresh while busy and idle, switched-off and bad feeds, hostile names,
// a cache folder that cannot be made, tips, clicks and scaling.
#include "IssueTestIcons.h"
#include "LdTestEventSink.h"
#include "LdTestFeedBar.h"
#include "LdTestHttpServer.h"
#include "LdTestPictures.h"
#include "LdTestUrlCapture.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Update/LdIconDownloadThread.h"
#include "Update/Model/LdIssueModel.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"
#include "Widget/IssueTracking/LdIssueImage.h"
#include "Widget/IssueTracking/LdIssueSetting.h"

#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <memory>

using namespace LdTestFeed;
using namespace IssueTestIcons;

namespace {
constexpr int kMarkerEvent = 99001;
// Only an upper limit: the QTRY macros go on as soon as their condition holds, so a generous value
// costs time in failing runs alone.
constexpr int kWaitMs = 20000;
const QString kFeedPath = "/feed/issue.json";

using TestBar = LdTestFeedBar<LdIssueSetting>;

// One feed entry together with the picture served for it, so a test can compare the cached file
// and the shown icon with their source.
struct Tool
{
    Kind kind = Kind::Bug;
    bool on = true;
    bool jpg = false;
    QString jump;
    QString tip;
    QString name;
    QByteArray bytes;
    QString md5;
    QString path; // on the server
};

// The picture's address is a separate argument, so a test can send an address that differs from
// tool.path. The switch is written as the number 1 or 0, not as a boolean.
QJsonObject toolJson(const Tool& tool, const QString& src)
{
    return QJsonObject{{"switch", tool.on ? 1 : 0}, {"iconSrc", src},  {"iconMd5", tool.md5},
                       {"jumpUrl", tool.jump},      {"tip", tool.tip}, {"name", tool.name}};
}

// The switch is a QJsonValue so that tests can also pass a boolean, a text or Undefined in place
// of the number.
QByteArray feedJson(const QJsonArray& icons, const QJsonValue& feedSwitch = 1)
{
    return LdTestFeed::feedJson(QStringLiteral("icons"), icons, feedSwitch);
}
} // namespace

// The tests share one server, one cache folder and three tools. init() resets the scale, the
// folder, the faults and the feed before each test, but not m_tools: a test that needs a different
// tool changes a copy.
class TestIssueSetting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_folder = LdSystem::instance()->getIssueImageDirectoryPath();
        QVERIFY(!m_folder.isEmpty());
        // The server is started first, because tool() registers each picture with it.
        m_tools = {tool(Kind::Bug, "反馈问题", "bug", false), tool(Kind::Chat, "联系客服", "service", true),
                   tool(Kind::Survey, "问卷调查", "survey", false)};
        // With the third tool off, the good feed gives two icons but three records and three
        // cached files, the numbers many tests below expect.
        m_tools[2].on = false;
    }

    void init()
    {
        // The scale belongs to a process-wide object, and scaleSizes() leaves it changed.
        LdUIManager::getInstance()->setDPIScale(1.0f);
        // A test may have left a plain file where the folder goes. This call removes such a file
        // and fails harmlessly on a folder, which the next line removes.
        QFile::remove(m_folder);
        QDir(m_folder).removeRecursively();
        QVERIFY(QDir().mkpath(m_folder));
        m_server.clearFault(kFeedPath);
        for (const Tool& t : qAsConst(m_tools))
            m_server.clearFault(t.path);
        m_server.addData(kFeedPath, goodFeed());
        // Cleared last, so request counts in each test start from zero.
        m_server.clearRequests();
    }

    void threeToolsOneSwitchedOffGiveTwoIcons()
    {
        TestBar bar({m_server.url(kFeedPath)});
        // The bar stays busy until the icon downloads are over, so once it is idle the icons and
        // the cached files can be checked without further waiting.
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        const QList<LdIssueImage*> icons = bar.icons();
        QCOMPARE(icons.size(), 2);
        QCOMPARE(icons.at(0)->tip(), QString("反馈问题"));
        QCOMPARE(icons.at(0)->name(), QString("bug"));
        QCOMPARE(icons.at(0)->jumpUrl(), m_tools[0].jump);
        // A cached file is named after the md5 from the feed plus the suffix of the picture's
        // address, so the second tool ends in .jpg.
        QCOMPARE(icons.at(0)->iconPath(), m_folder + "/" + m_tools[0].md5 + ".png");
        QCOMPARE(icons.at(1)->iconPath(), m_folder + "/" + m_tools[1].md5 + ".jpg");
        for (LdIssueImage* icon : icons) {
            // Decoded off the main thread, the icon arrives a moment after the tool.
            QTRY_VERIFY(!icon->iconLabel()->pixmap().isNull());
            QCOMPARE(icon->size(), QSize(54, 60));
            QCOMPARE(icon->iconLabel()->size(), QSize(28, 28));
        }
        // The switched-off tool is downloaded like the others, only not shown.
        QStringList expected{m_tools[0].md5 + ".png", m_tools[1].md5 + ".jpg", m_tools[2].md5 + ".png"};
        // The listing is compared in sorted order, and the md5 values come in no useful order.
        expected.sort();
        QCOMPARE(entriesOf(m_folder), expected);
        for (const Tool& t : m_tools) {
            const QString name = t.md5 + (t.jpg ? ".jpg" : ".png");
            QCOMPARE(readFile(m_folder + "/" + name), t.bytes);
        }
        QCOMPARE(bar.height(), 60);
        QCOMPARE(bar.recordCount(), 3);
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 1);
        // Just the wait before the first request: a successful feed plans no further one.
        QCOMPARE(bar.delays, QList<int>({LdFeedBar::kFirstRequestDelayMs}));
    }

    void retriesWaitTwoToFiveSecondsThenBackOff()
    {
        // A server error is a failed request, which the bar repeats on its own. A reply that
        // arrives but holds no feed is treated differently, as the next test shows.
        LdTestHttpFault fault;
        fault.status = 500;
        m_server.setFault(kFeedPath, fault);
        TestBar bar({m_server.url(kFeedPath)});
        // Six requests are let through. The seventh delay is still recorded but not run, so the
        // list comes to rest at seven entries.
        bar.fireLimit = 6;
        QTRY_COMPARE_WITH_TIMEOUT(bar.delays.size(), 7, kWaitMs);
        // The first request goes out after 500 ms. Failures one to four are followed by 2, 3, 4
        // and 5 seconds, failures five and six by the back-off delay.
        QCOMPARE(bar.delays, QList<int>({500, 2000, 3000, 4000, 5000, LdFeedBar::kBackOffDelayMs,
                                         LdFeedBar::kBackOffDelayMs}));
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 6);
        // The last thread may still be ending when the next try is planned: never a second one.
        QVERIFY(bar.maxLiveAtFire <= 1);
        QCOMPARE(bar.tryCount(), 2);
        QCOMPARE(bar.lastRetryDelayMs(), LdFeedBar::kBackOffDelayMs);
        // Busy while a retry is pending: a refresh sends nothing.
        QVERIFY(!bar.isIdle());
        bar.refresh();
        // Lets pending events run, so that a request wrongly started by the refresh would have a
        // chance to show in the counts.
        QTest::qWait(0);
        QCOMPARE(bar.asked, 6);
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 6);
    }

    void refreshSendsOneRequestOnlyWhenIdle()
    {
        m_server.addData(kFeedPath, "not json");
        TestBar bar({m_server.url(kFeedPath)});
        // A reply that is no feed ends the attempt: idle, icons none.
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 1);

        // A failing refresh is not retried.
        LdTestHttpFault fault;
        fault.status = 500;
        m_server.setFault(kFeedPath, fault);
        bar.refresh();
        QVERIFY(!bar.isIdle());
        // The first refresh is still under way, so this one is dropped: the count below is 2, the
        // initial request and one refresh, not 3.
        bar.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 2);
        // Still only the wait before the very first request. Retries belong to the initial
        // loading; a failed refresh just returns to idle.
        QCOMPARE(bar.delays.size(), 1);

        // While the icons download, the bar is busy too.
        m_server.clearFault(kFeedPath);
        m_server.addData(kFeedPath, goodFeed());
        LdTestHttpFault stall;
        // Holds back the first icon's answer, so the bar can be watched in the middle of its
        // downloads.
        stall.stallBeforeHeadersMs = -1;
        m_server.setFault(m_tools[0].path, stall);
        bar.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(bar.downloadThread() != nullptr, kWaitMs);
        // Waiting for the request itself, not just for the thread, makes sure the two refreshes
        // below fall into a running download.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.requestsFor(m_tools[0].path).isEmpty(), kWaitMs);
        bar.refresh();
        bar.refresh();
        QTest::qWait(0);
        QVERIFY(!bar.isIdle());
        // The initial request, the failed refresh and the one that started this download; the last
        // two refreshes added none.
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 3);
        m_server.clearFault(m_tools[0].path);
    }

    // Each row is a readable JSON object that still counts as switched off: the switch must be the
    // number 1, so true and "1" do not do, and the icons must be an array. Unreadable replies
    // behave differently and keep the icons, see badFeedAfterGoodOneKeepsIcons().
    void switchedOffFeedRemovesIconsAndFolder_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::newRow("switch 0") << QByteArray(R"({"switch":0,"icons":[]})");
        QTest::newRow("switch true") << feedJson(
            QJsonArray{toolJson(m_tools[0], m_server.url(m_tools[0].path))}, true);
        QTest::newRow("switch text") << feedJson(
            QJsonArray{toolJson(m_tools[0], m_server.url(m_tools[0].path))}, "1");
        QTest::newRow("switch missing") << feedJson(
            QJsonArray{toolJson(m_tools[0], m_server.url(m_tools[0].path))}, QJsonValue::Undefined);
        QTest::newRow("no icons") << QByteArray(R"({"switch":1})");
        QTest::newRow("icons not an array") << QByteArray(R"({"switch":1,"icons":{"a":1}})");
    }

    void switchedOffFeedRemovesIconsAndFolder()
    {
        QFETCH(QByteArray, feed);
        TestBar bar({m_server.url(kFeedPath)});
        // Starts with two icons on show and a filled folder, so there is something for the second
        // feed to remove.
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 2, kWaitMs);
        QPointer<LdIssueImage> first = bar.icons().first();

        m_server.addData(kFeedPath, feed);
        bar.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        QVERIFY(bar.icons().isEmpty());
        QCOMPARE(bar.recordCount(), 0);
        QVERIFY(!QFileInfo::exists(m_folder));
        // The guarded pointer turns null when the widget is really deleted. That may happen later
        // in the event loop, hence the waiting check.
        QTRY_VERIFY(first.isNull());
        // One request for the good feed and one for the refresh: a switched-off feed is a valid
        // answer and is not asked for again.
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 2);
    }

    void cleanUpKeepsOnlyCurrentNames()
    {
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath("precious.txt"), "keep me"));
        // This name must survive although no tool uses it exactly: it begins with a current md5,
        // so the clean-up cannot be comparing whole file names.
        const QString keptOld = m_tools[0].md5 + ".old.png";
        QVERIFY(writeFile(m_folder + "/" + keptOld, "older copy"));
        QVERIFY(writeFile(m_folder + "/stale.png", "x"));
        // A name without a suffix, a hidden file and a folder with contents: entries that a plain
        // listing of files would pass over must go as well.
        QVERIFY(writeFile(m_folder + "/noextension", "x"));
        QVERIFY(writeFile(m_folder + "/.hidden", "x"));
        QVERIFY(QDir().mkpath(m_folder + "/stale.dir/inner"));
        QVERIFY(writeFile(m_folder + "/stale.dir/inner/f", "x"));
        // A recursive removal that followed this link would empty the outside folder.
        QVERIFY(QFile::link(outside.path(), m_folder + "/linked.dir"));
        QVERIFY(QFile::link(outside.filePath("precious.txt"), m_folder + "/linked.txt"));

        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 2, kWaitMs);
        QStringList expected{keptOld, m_tools[0].md5 + ".png", m_tools[1].md5 + ".jpg",
                             m_tools[2].md5 + ".png"};
        expected.sort();
        QCOMPARE(entriesOf(m_folder), expected);
        // Links are removed as links: what they point at stays.
        QCOMPARE(readFile(outside.filePath("precious.txt")), QByteArray("keep me"));
        QCOMPARE(entriesOf(outside.path()), QStringList{"precious.txt"});
    }

    // None of these replies is a JSON object, so none says anything about the tools. The bar must
    // keep what it has instead of taking them for a switched-off feed.
    void badFeedAfterGoodOneKeepsIcons_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::newRow("not json") << QByteArray("<html>gateway</html>");
        QTest::newRow("cut") << QByteArray(R"({"switch":1,"icons":[)");
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("text") << QByteArray("\"icons\"");
    }

    void badFeedAfterGoodOneKeepsIcons()
    {
        QFETCH(QByteArray, feed);
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 2, kWaitMs);
        const QList<LdIssueImage*> before = bar.icons();
        // The list comparison below sees only addresses. The guarded pointers also reveal an icon
        // that was deleted while its address stayed in the list.
        QList<QPointer<LdIssueImage>> watched;
        for (LdIssueImage* icon : before)
            watched << icon;
        const QStringList files = entriesOf(m_folder);

        m_server.addData(kFeedPath, feed);
        bar.refresh();
        // Refreshing makes the bar busy at once, so the wait that follows cannot pass on the idle
        // state from before.
        QVERIFY(!bar.isIdle());
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 2);
        QCOMPARE(bar.icons(), before);
        QCOMPARE(bar.recordCount(), 3);
        // Deferred deletions run here, so an icon already given up for deletion would be null in
        // the next check.
        QTest::qWait(0);
        for (const QPointer<LdIssueImage>& icon : watched)
            QVERIFY(!icon.isNull());
        QCOMPARE(entriesOf(m_folder), files);
    }

    // Two groups of rows. An md5 that is unfit as a file name rejects the tool, so no icon is
    // shown. A sound md5 with an odd suffix keeps the tool, but its file is cached with .png
    // instead of that suffix.
    void hostileNamesTouchNothingOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("iconMd5");
        QTest::addColumn<QString>("iconSrcPath");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("cachedName");
        // The true md5 of the picture, so the suffix rows test nothing but the suffix.
        const QString good = md5Of(pngBytes(Kind::Guide));
        QTest::newRow("md5 climbs two") << "../../victim"
                                        << "/icons/guide.png" << false << "";
        QTest::newRow("md5 climbs one") << "../victim"
                                        << "/icons/guide.png" << false << "";
        QTest::newRow("md5 absolute") << "/tmp/victim"
                                      << "/icons/guide.png" << false << "";
        QTest::newRow("md5 with folder") << "ab/cd"
                                         << "/icons/guide.png" << false << "";
        // Put together from parts, because a plain literal would end at the NUL character.
        QTest::newRow("md5 with NUL") << QString("abc") + QChar(0) + "def"
                                      << "/icons/guide.png" << false << "";
        QTest::newRow("suffix climbs") << good << "/icons/guide.png/../../../victim" << true << good + ".png";
        QTest::newRow("suffix with slash") << good << "/icons/guide.p/ng" << true << good + ".png";
        // The .png stands only in the query and the path has no suffix at all, so the cached name
        // falls back to .png.
        QTest::newRow("suffix in query")
            << good << "/icons/guide?x=.png/../../victim" << true << good + ".png";
        QTest::newRow("suffix long") << good << "/icons/guide.averyverylongsuffix" << true << good + ".png";
    }

    void hostileNamesTouchNothingOutsideTheFolder()
    {
        QFETCH(QString, iconMd5);
        QFETCH(QString, iconSrcPath);
        QFETCH(bool, shown);
        QFETCH(QString, cachedName);
        const QByteArray bytes = pngBytes(Kind::Guide);
        const QString src = m_server.url("/") + iconSrcPath.mid(1);
        // Registered under the path alone: for "/icons/guide?x=.png/../../victim" that is
        // "/icons/guide", without the query.
        m_server.addData(QUrl(src).path(), bytes);
        // Victims where a climbing name would land.
        const QString cache = QFileInfo(m_folder).absolutePath(); // .../images
        const QString game = QFileInfo(cache).absolutePath();     // .../C<app id>
        // From the cache folder, "../victim" would land in the images folder and "../../victim"
        // one level higher, so both places hold a file whose loss or change can be noticed.
        QVERIFY(writeFile(game + "/victim", "victim"));
        QVERIFY(writeFile(cache + "/victim", "victim"));
        // Listed after the victims are written, so any difference later comes from the bar.
        const QStringList before = outsideFiles(game);

        Tool hostile = m_tools[0];
        hostile.md5 = iconMd5;
        m_server.addData(kFeedPath, feedJson(QJsonArray{toolJson(hostile, src)}));
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);

        QCOMPARE(bar.icons().size(), shown ? 1 : 0);
        if (shown)
            QCOMPARE(bar.icons().first()->iconPath(), m_folder + "/" + cachedName);
        const QStringList after = outsideFiles(game);
        QVERIFY2(after == before, qPrintable(after.join("\n") + "\n--- before\n" + before.join("\n")));
        // The lists show added and removed files; an overwritten victim shows only in its content.
        QCOMPARE(readFile(game + "/victim"), QByteArray("victim"));
        QCOMPARE(readFile(cache + "/victim"), QByteArray("victim"));
        // Whatever was fetched lies in the folder under the expected name.
        const QStringList inside = entriesOf(m_folder);
        QVERIFY2(inside.isEmpty() || inside == QStringList{cachedName}, qPrintable(inside.join(", ")));
        // Both lie outside the folder that init() empties, so the test has to remove them itself.
        QFile::remove(game + "/victim");
        QFile::remove(cache + "/victim");
    }

    void folderThatCannotBeMadeLeavesBarIdle()
    {
        QVERIFY(QDir(m_folder).removeRecursively());
        // A file in the way makes creating the folder fail for every user, while withdrawn
        // permissions would not stop root.
        QVERIFY(writeFile(m_folder, "a file where the folder goes"));
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        QVERIFY(bar.icons().isEmpty());
        QCOMPARE(bar.downloadThread(), nullptr);
        // The folder is needed before anything is fetched: without it no download begins, and the
        // bar still ends up idle.
        QCOMPARE(m_server.requestsFor(m_tools[0].path).size(), 0);

        // Once the folder can be made, a refresh brings the icons.
        QVERIFY(QFile::remove(m_folder));
        bar.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 2, kWaitMs);
        // One request from each of the two loads: the failed folder did not set off a retry.
        QCOMPARE(m_server.requestsFor(kFeedPath).size(), 2);
    }

    void emptyAddressLeavesBarIdle()
    {
        TestBar bar;
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle(), kWaitMs);
        QCOMPARE(bar.asked, 1);
        bar.refresh();
        // Checked without running the event loop: the address is asked for within refresh()
        // itself, and an empty one leaves the bar idle on the spot.
        QCOMPARE(bar.asked, 2);
        QVERIFY(bar.isIdle());
        QCOMPARE(m_server.requestCount(), 0);
    }

    void hoverShowsTipCentredUnderIcon()
    {
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 2, kWaitMs);
        // Away from the screen's corner, so there is room for the tip and for cursor positions
        // clear of both widgets.
        bar.move(300, 200);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        LdIssueImage* first = bar.icons().at(0);
        LdIssueImage* second = bar.icons().at(1);
        // What a leave event does depends on where the cursor is, so every step places the cursor
        // before it sends the event.
        QCursor::setPos(screenRect(first).center());
        sendEnter(first);
        LdIssueCellWidget* cell = first->tipCell();
        QVERIFY(cell->isVisible());
        QVERIFY(first->isHover());
        QCOMPARE(cell->text(), QString("反馈问题"));
        const QPoint at = first->mapToGlobal(QPoint(0, 0));
        // The tip's middle lies under the icon's middle. For a tip 100 wide under an icon 54 wide,
        // x is the icon's left edge minus 50 plus 27, that is 23 to its left.
        QCOMPARE(cell->pos(),
                 QPoint(at.x() - cell->width() / 2 + first->width() / 2, at.y() + first->height()));
        // The panel under the arrow holds the label, the arrow sits on the panel's top edge.
        QCOMPARE(cell->size().height(), 50);
        QCOMPARE(cell->arrowWidget()->mapTo(cell, QPoint(0, 0)).y(), 0);
        // The arrow is 12 wide and centred: in a tip 100 wide it starts at 44.
        QCOMPARE(cell->arrowWidget()->mapTo(cell, QPoint(0, 0)).x(), (cell->width() - 12) / 2);
        // The window's shape holds the arrow where the layout put it, nothing beside it.
        const QRect arrow(cell->arrowWidget()->mapTo(cell, QPoint(0, 0)), cell->arrowWidget()->size());
        QVERIFY(cell->mask().contains(QPoint(arrow.center().x(), arrow.bottom())));
        QVERIFY(cell->mask().contains(QPoint(arrow.center().x(), arrow.top() + 1)));
        // Three pixels to either side in the arrow's own rows must be cut out of the window, or
        // the tip would show a bar across its top instead of an arrow.
        QVERIFY(!cell->mask().contains(QPoint(arrow.left() - 3, arrow.bottom())));
        QVERIFY(!cell->mask().contains(QPoint(arrow.right() + 3, arrow.bottom())));
        QVERIFY(!cell->mask().contains(QPoint(2, 2)));
        // The arrow takes the top 6 pixels of the 50, so the label has to lie between 6 and 49.
        QVERIFY(cell->label()->geometry().top() >= 6);
        QVERIFY(cell->label()->geometry().bottom() < 50);
        QVERIFY2(cell->width() >= 88 && cell->width() < 160, qPrintable(QString::number(cell->width())));

        // Down onto the tip: it stays open.
        QCursor::setPos(screenRect(cell).center());
        sendLeave(first);
        QVERIFY(cell->isVisible());
        QVERIFY(first->isHover());
        // Off the tip to anywhere but the icon: it closes.
        QCursor::setPos(screenRect(cell).bottomRight() + QPoint(40, 40));
        sendLeave(cell);
        QVERIFY(!cell->isVisible());
        QVERIFY(!first->isHover());

        // Another icon's hover clears the first.
        QCursor::setPos(screenRect(first).center());
        sendEnter(first);
        QVERIFY(first->isHover());
        QCursor::setPos(screenRect(second).center());
        // The first icon gets no leave event here, so it is the second one's enter that has to
        // close the first tip.
        sendEnter(second);
        QVERIFY(!first->isHover());
        QVERIFY(!first->tipCell()->isVisible());
        QVERIFY(second->tipCell()->isVisible());
        QCOMPARE(second->tipCell()->text(), QString("联系客服"));

        // The main window's enter with the cursor on neither the icon nor its tip closes it.
        QCursor::setPos(QPoint(5, 5));
        // Called directly in place of the main window's enter event.
        bar.hideIconTips();
        QVERIFY(!second->isHover());
        QVERIFY(!second->tipCell()->isVisible());
    }

    // The tip's text comes from the feed. A label left to detect the format itself would take
    // these tags for rich text and try to load the picture.
    void tipIsPlainText()
    {
        LdIssueCellWidget cell("<b>bold</b><img src='file:///etc/passwd'>");
        QCOMPARE(cell.label()->textFormat(), Qt::PlainText);
        QCOMPARE(cell.label()->text(), QString("<b>bold</b><img src='file:///etc/passwd'>"));
        QCOMPARE(cell.label()->font().pixelSize(), 14);
        QCOMPARE(cell.label()->height(), 40);
        QCOMPARE(cell.arrowWidget()->size(), QSize(12, 6));
        cell.setText("短");
        // Even a single character leaves the tip a minimum width, well above the arrow's 12
        // pixels.
        QVERIFY(cell.width() >= 32);
        QCOMPARE(cell.maximumHeight(), 50);
    }

    // Only http and https addresses with a host may open. The "no host" row shows that the scheme
    // alone is not enough, and the path rows that an address without a scheme is not completed
    // into one.
    void clicksOpenOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("jump");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://glimmer.test/feedback?from=launcher" << true;
        QTest::newRow("http") << "http://glimmer.test/service" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("bare path") << "/etc/passwd" << false;
        QTest::newRow("relative") << "help/center" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("empty") << "" << false;
    }

    void clicksOpenOnlyWebAddresses()
    {
        QFETCH(QString, jump);
        QFETCH(bool, opened);
        Tool t = m_tools[0];
        t.jump = jump;
        // A feed with this one tool, so the icon under test is the only one.
        m_server.addData(kFeedPath, feedJson(QJsonArray{toolJson(t, m_server.url(t.path))}));
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 1, kWaitMs);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        LdIssueImage* icon = bar.icons().first();

        LdTestUrlCapture urls;
        LdTestEventSink sink;
        QTest::mousePress(icon, Qt::LeftButton);
        QVERIFY(icon->isPressed());
        // Released away from the icon: the press still counts.
        QTest::mouseRelease(icon, Qt::LeftButton, Qt::NoModifier, QPoint(icon->width() + 50, -30));
        QVERIFY(!icon->isPressed());
        // Reports arrive with a delay, so the counts are taken after draining: a count of zero
        // taken at once might merely be early.
        QVERIFY(drain(sink, kMarkerEvent));
        if (opened) {
            // The address is opened just as the feed gave it, query included, and exactly once.
            QCOMPARE(urls.urls(), QList<QUrl>{QUrl(jump)});
            QCOMPARE(sink.countOf(LdIssueImage::kToolClickEvent), 1);
            const LdTestMessage event = sink.last(LdIssueImage::kToolClickEvent);
            QCOMPARE(event.eventName(), QString("tool_click"));
            QCOMPARE(event.property("tool_url"), jump);
            QCOMPARE(event.property("tool_name"), QString("bug"));
        } else {
            // A refused address is not reported as a click either, so the event stands for a page
            // that was really opened.
            QVERIFY(urls.urls().isEmpty());
            QCOMPARE(sink.countOf(LdIssueImage::kToolClickEvent), 0);
        }
        // The right button neither presses nor opens.
        QTest::mouseClick(icon, Qt::RightButton);
        QVERIFY(drain(sink, kMarkerEvent));
        // Unchanged from the left click before.
        QCOMPARE(urls.urls().size(), opened ? 1 : 0);
    }

    // The icons copy what they show: a feed that replaces the records before the new icons are
    // laid out leaves the shown icons working (under AddressSanitizer a use of a freed record
    // fails the test).
    void iconsOutliveTheRecordsTheyCameFrom()
    {
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 2, kWaitMs);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        Tool other = m_tools[1];
        other.jump = "https://glimmer.test/other";
        other.tip = "另一个";
        // Handing over the feed directly replaces the records at once, while the two icons built
        // from the old ones are still on show. That is the state under test.
        QCOMPARE(bar.handleIssueSettingInfo(QString::fromUtf8(feedJson(QJsonArray{toolJson(other, "x")}))),
                 0);
        QCOMPARE(bar.recordCount(), 1);

        LdTestUrlCapture urls;
        // Walks through what an icon does with its data: show the tip, repaint, open the address.
        for (LdIssueImage* icon : bar.icons()) {
            QCursor::setPos(screenRect(icon).center());
            sendEnter(icon);
            QVERIFY(icon->tipCell()->isVisible());
            icon->update();
            QTest::qWait(0);
            QTest::mouseClick(icon, Qt::LeftButton);
            sendLeave(icon);
        }
        // The addresses the icons were built with, not the one in the new record.
        QCOMPARE(urls.urls(), QList<QUrl>({QUrl(m_tools[0].jump), QUrl(m_tools[1].jump)}));
        QCOMPARE(bar.icons().at(0)->tip(), QString("反馈问题"));
    }

    // Ten tool icons of 8192 x 8192: each refused from its header with one server-error report,
    // none decoded; the tools are shown without icon. A feed of empty elements gives one report.
    void iconsOverThePixelBudgetAreRefused()
    {
        QJsonArray icons;
        QStringList paths;
        for (int i = 0; i < 10; ++i) {
            Tool t = tool(Kind::Bug, "大", QString("huge%1").arg(i), false);
            // Colour and text differ with i, so each picture has its own md5 and therefore its own
            // cache name. Decoded at four bytes a pixel, one would take 8192 x 8192 x 4 bytes, or
            // 256 MiB.
            t.bytes = LdTestPictures::png(8192, 8192, qRgb(i, i, i), QByteArray::number(i));
            t.md5 = md5Of(t.bytes);
            m_server.addData(t.path, t.bytes);
            icons.append(toolJson(t, m_server.url(t.path)));
            paths << t.path;
        }
        // toolJson() writes six keys for a tool, so fifty empty elements lack 50 x 6 = 300, the
        // number in the expected report. They yield no icons.
        for (int i = 0; i < 50; ++i)
            icons.append(QJsonObject());
        m_server.addData(kFeedPath, feedJson(icons));
        LdTestEventSink sink;
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 10, kWaitMs);
        // Ten pictures and the feed's missing keys.
        QVERIFY(sink.waitForCount(LdEventReport::kServerErrorId, 11, kWaitMs));
        // Eleven reports are the least to wait for; after this the counts below would also reveal
        // one too many.
        QVERIFY(sink.sync());
        int pictures = 0;
        int feeds = 0;
        for (const LdTestMessage& m : sink.eventsWithId(LdEventReport::kServerErrorId)) {
            if (m.msg().contains("8192x8192"))
                ++pictures;
            if (m.msg().startsWith(
                    "issue feed: 300 missing keys: IssueModel data error, switch is null (50)"))
                ++feeds;
        }
        QCOMPARE(pictures, 10);
        QCOMPARE(feeds, 1);
        QCOMPARE(sink.countOf(LdEventReport::kSelfErrorId), 0);
        for (LdIssueImage* icon : bar.icons())
            QVERIFY(icon->iconLabel()->pixmap(Qt::ReturnByValue).isNull());
        // The pictures did arrive, so refusing them must not cause another download.
        for (const QString& path : qAsConst(paths))
            QCOMPARE(m_server.requestsFor(path).size(), 1);
    }

    // Sizes are the base sizes times the scale with the fraction dropped: at 1.25 the width 54
    // gives 67.5 and so 67, and the font 14 gives 17.5 and so 17. A scale below 1 is treated as 1,
    // hence the equal first two rows.
    void scaleSizes_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("barHeight");
        QTest::addColumn<QSize>("iconSize");
        QTest::addColumn<QSize>("labelSize");
        QTest::addColumn<int>("tipFont");
        QTest::newRow("0.8") << 0.8f << 60 << QSize(54, 60) << QSize(28, 28) << 14;
        QTest::newRow("1.0") << 1.0f << 60 << QSize(54, 60) << QSize(28, 28) << 14;
        QTest::newRow("1.25") << 1.25f << 75 << QSize(67, 75) << QSize(35, 35) << 17;
        QTest::newRow("1.5") << 1.5f << 90 << QSize(81, 90) << QSize(42, 42) << 21;
        QTest::newRow("2.0") << 2.0f << 120 << QSize(108, 120) << QSize(56, 56) << 28;
    }

    void scaleSizes()
    {
        QFETCH(float, scale);
        QFETCH(int, barHeight);
        QFETCH(QSize, iconSize);
        QFETCH(QSize, labelSize);
        QFETCH(int, tipFont);
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 2, kWaitMs);
        LdIssueCellWidget* oldCell = bar.icons().at(0)->tipCell();
        // Rescaling replaces the tip window instead of resizing it, so a pointer from tipCell()
        // must not be kept across setDPIScale().
        QPointer<LdIssueCellWidget> watchOld(oldCell);
        bar.setDPIScale(scale);
        QCOMPARE(bar.height(), barHeight);
        for (LdIssueImage* icon : bar.icons()) {
            QCOMPARE(icon->size(), iconSize);
            QCOMPARE(icon->iconLabel()->size(), labelSize);
            QCOMPARE(icon->tipCell()->label()->font().pixelSize(), tipFont);
        }
        // No event loop has run since the rescaling, so the old tip has to be deleted directly,
        // not later.
        QVERIFY(watchOld.isNull());

        // Built at a scale, a bar starts at it.
        LdUIManager::getInstance()->setDPIScale(scale);
        // Needs no feed: the height is set during construction.
        TestBar scaled;
        QCOMPARE(scaled.height(), barHeight);
    }

    // The md5 gives the cached file its name, so a tool without one cannot be stored. It is passed
    // over before any download, and the other tool in the same feed is not affected.
    void recordsWithoutMd5AreNeitherFetchedNorShown()
    {
        Tool noMd5 = m_tools[0];
        noMd5.md5.clear();
        m_server.addData(kFeedPath,
                         feedJson(QJsonArray{toolJson(noMd5, m_server.url(noMd5.path)),
                                             toolJson(m_tools[1], m_server.url(m_tools[1].path))}));
        TestBar bar({m_server.url(kFeedPath)});
        QTRY_VERIFY_WITH_TIMEOUT(bar.isIdle() && bar.icons().size() == 1, kWaitMs);
        QCOMPARE(bar.icons().at(0)->name(), QString("service"));
        QCOMPARE(m_server.requestsFor(noMd5.path).size(), 0);
        QCOMPARE(entriesOf(m_folder), QStringList{m_tools[1].md5 + ".jpg"});
    }

private:
    QStringList outsideFiles(const QString& root) const { return filesOutside(root, m_folder); }

    // Besides building the tool, this puts its picture on the server. The bytes come before the
    // md5 taken from them, and the suffix in the path matches the picture's format, since the
    // cached name is derived from it.
    Tool tool(Kind kind, const QString& tip, const QString& name, bool jpg)
    {
        Tool t;
        t.kind = kind;
        t.jpg = jpg;
        t.tip = tip;
        t.name = name;
        t.jump = "https://glimmer.test/tools/" + name;
        t.bytes = jpg ? jpgBytes(kind) : pngBytes(kind);
        t.md5 = md5Of(t.bytes);
        t.path = "/icons/" + name + (jpg ? ".jpg" : ".png");
        m_server.addData(t.path, t.bytes);
        return t;
    }

    // Built anew at each call from the server's address and m_tools, so it can be used only after
    // initTestCase() has set up both.
    QByteArray goodFeed() const
    {
        QJsonArray icons;
        for (const Tool& t : m_tools)
            icons.append(toolJson(t, m_server.url(t.path)));
        return feedJson(icons);
    }

    LdTestHttpServer m_server;
    // Asked from LdSystem, so the tests look into the same folder the bar caches in.
    QString m_folder;
    // Tests rely on the order: 0 is a shown PNG, 1 a shown JPEG, 2 a PNG that is switched off.
    QList<Tool> m_tools;
};

// Widgets, cursor and window masks need a full application object, unlike a test without a user
// interface.
QTEST_MAIN(TestIssueSetting)
#include "tst_issuesetting.moc"
