// The game home page: tabs and lists from the news feed, tab switching, opening an article, a new
// feed after clearData, scaling, its place in the page column, and rows that outlive the records
// of a feed that was refused or replaced.
#include "LdTestEventSink.h"
#include "LdTestUrlCapture.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "UiState/LdUIManager.h"
#include "Update/LdGameModelManager.h"
#include "Widget/Home/LdGameHomeWidget.h"
#include "Widget/Home/LdHandCursorListView.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdNewItemHeaderButton.h"
#include "Widget/Home/LdNewsCarouselWidget.h"
#include "Widget/Home/LdNewsListView.h"
#include "Widget/Home/LdNewsListViewDelegate.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"

#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QSpacerItem>
#include <QtTest>

namespace {
// The event number drain() uses for its own marker. It must differ from the numbers the tests
// count, or each drain would change their totals.
constexpr int kMarkerEvent = 99001;

QJsonObject tab(const QString& title, const QJsonArray& contents)
{
    return QJsonObject{{"title", title}, {"contents", contents}};
}

// An empty jump address is allowed and stands for an article without its own page.
QJsonObject item(const QString& content, const QString& jump, const QString& time = "05/20")
{
    return QJsonObject{{"content", content}, {"jumpUrl", jump}, {"time", time}};
}

// Activity with five items, notice with one item without an address; no news tab.
QByteArray feedA()
{
    QJsonArray activity;
    for (int i = 0; i < 5; ++i)
        activity.append(item(QString("活动%1").arg(i), QString("https://glimmer.test/activity/%1").arg(i)));
    // The notice has an empty address on purpose: it is the item that leads openNewsDetail() to
    // the fallback address.
    const QJsonObject guidance{{"desc", "暂无内容"},
                               {"activity", tab("活动", activity)},
                               {"notice", tab("公告", QJsonArray{item("维护公告", "")})}};
    return QJsonDocument(QJsonObject{{"slideshow", QJsonArray()}, {"guidance", guidance}})
        .toJson(QJsonDocument::Compact);
}

// Shares no tab or text with feed A, so anything left over from A is easy to see after a change of
// feed.
QByteArray feedB()
{
    const QJsonObject guidance{{"desc", "空"},
                               {"news", tab("新闻", QJsonArray{item("新闻甲", "https://glimmer.test/b/0"),
                                                               item("新闻乙", "https://glimmer.test/b/1")})}};
    return QJsonDocument(QJsonObject{{"slideshow", QJsonArray()}, {"guidance", guidance}})
        .toJson(QJsonDocument::Compact);
}

// Waits until the reports pushed so far have come through: a marker is pushed behind them and
// awaited. This lets a test claim that an event was not sent, where a bare count of 0 could mean
// it is still on its way. Returns false if the marker has not arrived after ten seconds.
bool drain(LdTestEventSink& sink)
{
    // Counted before the push. Counted afterwards, a marker that had already arrived would be
    // included, and the wait would be for one more that never comes.
    const int before = sink.countOf(kMarkerEvent);
    LdTrackReportThread::instance()->pushReportTrackData(new LdTrackEventData(kMarkerEvent, "test_marker"));
    return sink.waitForCount(kMarkerEvent, before + 1, 10000);
}

// Takes the index from the proxy model the row view shows; an index of another model would give an
// empty rectangle. The point is in viewport coordinates, so clicks at it must be sent to the
// viewport.
QPoint rowCentre(LdNewsListView* view, int row)
{
    return view->rowView()->visualRect(view->proxyModel()->index(row, 0)).center();
}

QStringList buttonTexts(const LdGameHomeWidget& page)
{
    QStringList texts;
    for (LdNewItemHeaderButton* b : page.headerButtons())
        texts << b->caption()->text();
    return texts;
}

// One flag for each tab in order, so a single comparison shows both that the right tab is selected
// and that no other is.
QList<bool> selection(const LdGameHomeWidget& page)
{
    QList<bool> flags;
    for (LdNewItemHeaderButton* b : page.headerButtons())
        flags << b->isSelected();
    return flags;
}
} // namespace

// Each test builds its own page, but the feed model, the scale and the application's addresses are
// shared by the whole process. init() resets the first two only. The news address stays once
// openNewsDetail() has set it, so that test relies on nothing before it having done so.
class TestGameHomeWidget : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. Several tests replace the feed and
    // scaleTable() changes the shared scale, so without this reset the results would depend on the
    // order of the tests.
    void init()
    {
        LdUIManager::getInstance()->setDPIScale(1.0f);
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(feedA()), 0);
    }

    // Feed A is already in the model, yet a new page shows nothing of it: the page fills itself
    // only when updateNewsHeaders() is called.
    void emptyBeforeTheFirstFeed()
    {
        LdGameHomeWidget page;
        QCOMPARE(page.size(), QSize(454, 158));
        QVERIFY(page.backgroundLabel()->isHidden());
        QVERIFY(page.headerButtons().isEmpty());
        QCOMPARE(page.carousel()->pageCount(), 0);
        QCOMPARE(page.objectName(), QString("LdGameHomeWidget"));
    }

    void twoTabsFromFeed()
    {
        LdGameHomeWidget page;
        page.updateNewsHeaders();
        QCOMPARE(buttonTexts(page), QStringList({"活动", "公告"}));
        QCOMPARE(page.headerButtons().at(1)->index(), 1);
        QCOMPARE(selection(page), QList<bool>({true, false}));
        QCOMPARE(page.carousel()->pageCount(), 2);
        // The activity tab has five items but the list shows two rows. The page still holds all
        // five, as the map checked below shows.
        QCOMPARE(page.carousel()->listView()->rowCount(), 2);
        QCOMPARE(page.carousel()->listView()->entryAt(1).content, QString("活动1"));
        // isHidden() is used because the page has not been shown yet: isVisible() would be false
        // for every child at this point, whatever the page had set.
        QVERIFY(!page.backgroundLabel()->isHidden());
        QVERIFY(!page.backgroundLabel()->pixmap().isNull());
        QCOMPARE(page.newsTitles().size(), 2);
        QCOMPARE(page.newsTitles().at(1).key, LdGameModelManager::kNoticeContentId);
        QCOMPARE(page.newsMap().value(LdGameModelManager::kActivityContentId).size(), 5);

        page.show();
        // Positions are read only after the window is exposed, because the layout has not placed
        // the children before that.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Tabs along the top, the list under them.
        const QRect first = page.headerButtons().at(0)->geometry();
        QCOMPARE(first.size(), QSize(116, 48));
        QCOMPARE(page.headerButtons().at(0)->mapTo(&page, QPoint(0, 0)).y(), 0);
        const QPoint listTop = page.carousel()->mapTo(&page, QPoint(0, 0));
        QVERIFY(listTop.y() >= 48);
        QVERIFY(listTop.y() + page.carousel()->listView()->height() <= page.height());
        // The list is 422 wide in a page of 454, so centring leaves 16 on each side.
        QCOMPARE(listTop.x(), (454 - 422) / 2);
    }

    // The notice's only entry has a time but no content, so it gives no row. The title alone is
    // enough for a tab, and its page shows the feed's "desc" text instead.
    void titleWithoutNewsGetsTabAndEmptyPage()
    {
        const QJsonObject guidance{{"desc", "敬请期待"},
                                   {"activity", tab("活动", QJsonArray{item("a", "https://glimmer.test/a")})},
                                   {"notice", tab("公告", QJsonArray{QJsonObject{{"time", "x"}}})}};
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(
                     QJsonDocument(QJsonObject{{"guidance", guidance}}).toJson(QJsonDocument::Compact)),
                 0);
        LdGameHomeWidget page;
        page.updateNewsHeaders();
        QCOMPARE(buttonTexts(page), QStringList({"活动", "公告"}));
        QCOMPARE(page.carousel()->pageCount(), 2);
        page.carousel()->showPage(1);
        // listView() belongs to the page now shown, so it is fetched after showPage(); fetched
        // before, it would be the activity list.
        LdNewsListView* view = page.carousel()->listView();
        QCOMPARE(view->rowCount(), 0);
        QVERIFY(!view->emptyLabel()->isHidden());
        QCOMPARE(view->emptyLabel()->text(), QString("敬请期待"));
    }

    void tabSwitching()
    {
        LdGameHomeWidget page;
        page.updateNewsHeaders();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // A real click on the button, so the path from the button through the page to the carousel
        // is tested together: the index, the marks and the list must all change.
        QTest::mouseClick(page.headerButtons().at(1), Qt::LeftButton);
        QCOMPARE(page.selectedIndex(), 1);
        QCOMPARE(selection(page), QList<bool>({false, true}));
        QCOMPARE(page.carousel()->currentPage(), 1);
        QCOMPARE(page.carousel()->listView()->entryAt(0).content, QString("维护公告"));

        // The selected tab again changes nothing.
        QTest::mouseClick(page.headerButtons().at(1), Qt::LeftButton);
        QCOMPARE(page.selectedIndex(), 1);
        QCOMPARE(selection(page), QList<bool>({false, true}));
        QCOMPARE(page.carousel()->currentPage(), 1);

        QTest::mouseClick(page.headerButtons().at(0), Qt::LeftButton);
        QCOMPARE(selection(page), QList<bool>({true, false}));
        QCOMPARE(page.carousel()->listView()->entryAt(0).content, QString("活动0"));
    }

    // The arguments are the tab and the item within it. The test goes through an article without
    // an address before and after the news page is known, one with its own address, and positions
    // that do not exist. The counts add up over these steps, as the same capture and sink are used
    // throughout.
    void openNewsDetail()
    {
        LdGameHomeWidget page;
        page.updateNewsHeaders();
        LdTestUrlCapture urls;
        LdTestEventSink sink;

        // Without a news page address the fallback is "/detail/0": no web address, nothing opens.
        QVERIFY(LdAppInfo::instance()->getNewsUrl().isEmpty());
        // The notice has no address and no news page is known, so nothing opens and no click is
        // reported either.
        page.openNewsDetail(1, 0);
        QVERIFY(drain(sink));
        QVERIFY(urls.urls().isEmpty());
        QCOMPARE(sink.countOf(LdGameHomeWidget::kNewsClickEvent), 0);

        // An item with its own address.
        page.openNewsDetail(0, 3);
        QVERIFY(drain(sink));
        // Item 3 opens although the list shows only two rows: the item number refers to the tab's
        // full list.
        QCOMPARE(urls.urls(), QList<QUrl>{QUrl("https://glimmer.test/activity/3")});
        QCOMPARE(sink.countOf(LdGameHomeWidget::kNewsClickEvent), 1);
        LdTestMessage event = sink.last(LdGameHomeWidget::kNewsClickEvent);
        QCOMPARE(event.eventName(), QString("news_click"));
        QCOMPARE(event.property("news_url"), QString("https://glimmer.test/activity/3"));
        QCOMPARE(event.property("news_type"), QString("activity"));
        QCOMPARE(event.property("news_name"), QString("活动3"));

        // Without one: the news page of the language, "/detail/" and the article number 0.
        LdAppInfo::instance()->initResourceUrls("en");
        // The news address is empty until initResourceUrls() has run for a language, so the
        // expected address is put together only now.
        const QString detail = LdAppInfo::instance()->getNewsUrl() + "/detail/0";
        QVERIFY(detail.startsWith("https://"));
        page.openNewsDetail(1, 0);
        QVERIFY(drain(sink));
        QCOMPARE(urls.urls().last(), QUrl(detail));
        event = sink.last(LdGameHomeWidget::kNewsClickEvent);
        QCOMPARE(event.property("news_url"), detail);
        QCOMPARE(event.property("news_type"), QString("notice"));
        QCOMPARE(event.property("news_name"), QString("维护公告"));

        // Out of range: nothing.
        const int opened = urls.urls().size();
        // Each point is a tab and an item. The tabs are 0 and 1, so 2 and -1 do not exist;
        // activity has items 0 to 4, so 5 and -1 are outside; the notice has only item 0, so 1 is
        // one too many.
        for (const QPoint& at : {QPoint(2, 0), QPoint(-1, 0), QPoint(0, 5), QPoint(0, -1), QPoint(1, 1)})
            page.openNewsDetail(at.x(), at.y());
        QVERIFY(drain(sink));
        QCOMPARE(urls.urls().size(), opened);
        // Still the two clicks reported by the successful calls above.
        QCOMPARE(sink.countOf(LdGameHomeWidget::kNewsClickEvent), 2);
    }

    // The https address has a query and a fragment, to show that these do not get in the way. The
    // other rows are a local file, a path without a scheme, and two schemes that are not web
    // pages.
    void onlyWebAddressesOpen_data()
    {
        QTest::addColumn<QString>("jump");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://glimmer.test/n?id=1#top" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("bare path") << "/etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("mail") << "mailto:a@b.c" << false;
    }

    // Clicks the row instead of calling openNewsDetail(), so the address is checked on the way a
    // user takes. A refused address must neither open nor be reported as a click.
    void onlyWebAddressesOpen()
    {
        QFETCH(QString, jump);
        QFETCH(bool, opened);
        const QJsonObject guidance{{"activity", tab("活动", QJsonArray{item("x", jump)})}};
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(
                     QJsonDocument(QJsonObject{{"guidance", guidance}}).toJson(QJsonDocument::Compact)),
                 0);
        LdGameHomeWidget page;
        page.updateNewsHeaders();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        LdTestUrlCapture urls;
        LdTestEventSink sink;
        LdNewsListView* view = page.carousel()->listView();
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(view, 0));
        // Needed before both counts, above all for the refused addresses, where a report arriving
        // late would otherwise be missed.
        QVERIFY(drain(sink));
        QCOMPARE(urls.urls().size(), opened ? 1 : 0);
        QCOMPARE(sink.countOf(LdGameHomeWidget::kNewsClickEvent), opened ? 1 : 0);
    }

    void clearDataThenUpdateSelectsFirstTab()
    {
        LdGameHomeWidget page;
        page.updateNewsHeaders();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Leaves the first tab before clearing, so that the return to index 0 is the work of
        // clearData() and not simply the starting value.
        QTest::mouseClick(page.headerButtons().at(1), Qt::LeftButton);
        QCOMPARE(page.selectedIndex(), 1);

        page.clearData();
        QVERIFY(page.headerButtons().isEmpty());
        QVERIFY(page.newsTitles().isEmpty());
        QCOMPARE(page.selectedIndex(), 0);
        QCOMPARE(page.carousel()->pageCount(), 0);
        QCOMPARE(page.carousel()->currentPage(), 0);
        QVERIFY(page.backgroundLabel()->isHidden());

        // The new feed is parsed while the page is empty and appears only with the next
        // updateNewsHeaders().
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(feedB()), 0);
        page.updateNewsHeaders();
        QCOMPARE(buttonTexts(page), QStringList({"新闻"}));
        QCOMPARE(selection(page), QList<bool>({true}));
        QCOMPARE(page.carousel()->listView()->entryAt(0).content, QString("新闻甲"));

        // The row clicked now is the first tab's.
        LdTestUrlCapture urls;
        LdNewsListView* view = page.carousel()->listView();
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(view, 1));
        QCOMPARE(urls.urls(), QList<QUrl>{QUrl("https://glimmer.test/b/1")});

        // Refilled twice without a clear in between, as a repeated signal would: no stale buttons.
        page.clearData();
        page.updateNewsHeaders();
        QCOMPARE(page.headerButtons().size(), 1);
        QCOMPARE(page.carousel()->pageCount(), 1);
    }

    // Scales below 1.0 give the design sizes, and above it results are cut, not rounded: at 1.25
    // the page is 567.5 × 197.5 and becomes 567 × 197, and the carousel 527.5 × 137.5 becomes 527
    // × 137.
    void scaleTable_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("topSpace");
        QTest::addColumn<QSize>("button");
        QTest::addColumn<QSize>("carousel");
        QTest::newRow("0.5") << 0.5f << QSize(454, 158) << 8 << QSize(116, 48) << QSize(422, 110);
        QTest::newRow("0.8") << 0.8f << QSize(454, 158) << 8 << QSize(116, 48) << QSize(422, 110);
        QTest::newRow("1.0") << 1.0f << QSize(454, 158) << 8 << QSize(116, 48) << QSize(422, 110);
        QTest::newRow("1.25") << 1.25f << QSize(567, 197) << 10 << QSize(145, 60) << QSize(527, 137);
        QTest::newRow("1.5") << 1.5f << QSize(681, 237) << 12 << QSize(174, 72) << QSize(633, 165);
        QTest::newRow("2.0") << 2.0f << QSize(908, 316) << 16 << QSize(232, 96) << QSize(844, 220);
    }

    // Reaches each scale in two ways that must agree: a finished page is rescaled, and a second
    // one is built while the shared scale is already set. The shared scale stays changed at the
    // end, and init() puts it back before the next row.
    void scaleTable()
    {
        QFETCH(float, scale);
        QFETCH(QSize, size);
        QFETCH(int, topSpace);
        QFETCH(QSize, button);
        QFETCH(QSize, carousel);
        LdGameHomeWidget page;
        // The tabs are made before the scale changes, so this also checks that existing buttons
        // and the carousel are resized and not only new ones.
        page.updateNewsHeaders();
        page.setDPIScale(scale);
        QCOMPARE(page.size(), size);
        QCOMPARE(page.backgroundLabel()->size(), size);
        QCOMPARE(page.topSpace(), topSpace);
        QCOMPARE(page.headerButtons().at(0)->size(), button);
        QCOMPARE(page.carousel()->size(), carousel);

        // Built at that scale: the same sizes.
        LdUIManager::getInstance()->setDPIScale(scale);
        LdGameHomeWidget built;
        built.updateNewsHeaders();
        QCOMPARE(built.size(), size);
        QCOMPARE(built.topSpace(), topSpace);
        QCOMPARE(built.headerButtons().at(0)->size(), button);
        QCOMPARE(built.carousel()->size(), carousel);
    }

    // The column creates the page itself. The page stays empty until refreshPages(), although the
    // model already holds feed A.
    void hostedFirstInThePageColumn()
    {
        LdHomeMainWidget column;
        auto* page = column.page<LdGameHomeWidget>();
        QVERIFY(page);
        QVERIFY(page->headerButtons().isEmpty());
        column.refreshPages();
        QCOMPARE(buttonTexts(*page), QStringList({"活动", "公告"}));
        // A second news update rebuilds rather than adds.
        column.refreshPages();
        QCOMPARE(page->headerButtons().size(), 2);
        QCOMPARE(page->carousel()->pageCount(), 2);
        // A scale set on the column must reach the page and its tabs: 454 × 158 becomes 681 × 237,
        // and a tab of 116 × 48 becomes 174 × 72.
        column.setScale(1.5f);
        QCOMPARE(page->size(), QSize(681, 237));
        QCOMPARE(page->headerButtons().at(0)->size(), QSize(174, 72));
    }

    // Feed A is shown; a refused feed and then a good one that the page never heard of free A's
    // records. Every row is hovered, painted and clicked: the page shows and opens A's items
    // from its own copies (under AddressSanitizer a use of a freed record fails the test).
    void rowsOutliveRefusedAndReplacedFeeds()
    {
        LdGameHomeWidget page;
        page.updateNewsHeaders();
        page.move(100, 100);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The slideshow is an object here where the other feeds have an array, and the parser
        // answers -1 for a refused feed.
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(R"({"slideshow":{}})"), -1);
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(feedB()), 0);

        LdTestUrlCapture urls;
        QStringList expected;
        for (int t = 0; t < page.headerButtons().size(); ++t) {
            QTest::mouseClick(page.headerButtons().at(t), Qt::LeftButton);
            // Fetched again for each tab, after the click, because each tab has its own list. The
            // first pass clicks the tab that is already selected, which changes nothing.
            LdNewsListView* view = page.carousel()->listView();
            QWidget* viewport = view->rowView()->viewport();
            for (int r = 0; r < view->rowCount(); ++r) {
                const QPoint at = rowCentre(view, r);
                QTest::mouseMove(viewport, at);
                // The tooltip event is sent directly, so the test need not wait for the hover
                // delay. The tip has to be filled from the row's own data.
                QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
                QCoreApplication::sendEvent(viewport, &help);
                QVERIFY(view->delegate()->tip()->isVisible());
                // Grabbing the page makes it paint, so the rows are drawn again after the feed's
                // records are gone.
                QVERIFY(!page.grab().isNull());
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
            }
        }
        // Three clicks in all: the two activity rows on show, then the notice, which has no
        // address of its own and takes the fallback. Activity items 2 to 4 have no row to click.
        expected = QStringList({"https://glimmer.test/activity/0", "https://glimmer.test/activity/1",
                                LdAppInfo::instance()->getNewsUrl() + "/detail/0"});
        QStringList opened;
        for (const QUrl& url : urls.urls())
            opened << url.toString();
        // The news address is set only if openNewsDetail() ran earlier in the same process. When
        // this test runs alone the address is empty, the notice opens nothing, and the last
        // expected address is dropped.
        if (LdAppInfo::instance()->getNewsUrl().isEmpty())
            expected.removeLast();
        QCOMPARE(opened, expected);
        QCOMPARE(page.carousel()->listView()->entryAt(0).content, QString("维护公告"));
    }
};

QTEST_MAIN(TestGameHomeWidget)
#include "tst_gamehomewidget.moc"
