// The main window as an X server shows it with content: the issue-tracking icons in the top bar,
// the game home page with its news tabs and rows, the news page's banner under it.
#include "Game/LdGameRequestManager.h"
#include "IssueTestIcons.h"
#include "LdTestLoopbackServices.h"
#include "LdTestScreenshot.h"
#include "LdTestTick.h"
#include "NewsTestBanners.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/Home/LdGameHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewItemHeaderButton.h"
#include "Widget/Home/LdNewsCarouselWidget.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdNewsListView.h"
#include "Widget/Home/LdScrollView.h"
#include "Widget/Home/LdStartupWiring.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"
#include "Widget/IssueTracking/LdIssueImage.h"
#include "Widget/IssueTracking/LdIssueSetting.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace IssueTestIcons;

namespace {
// Counts the pixels of a region whose red, green and blue are all above 200, which is how the test
// finds white text without knowing the font's exact shapes. The region must lie inside the image,
// because pixel() is not valid outside it.
int brightPixels(const QImage& image, const QRect& region)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, so both loops
    // include them.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200)
                ++count;
        }
    }
    return count;
}

// Builds the home feed as JSON with one banner slide and three tabs of two, two and one items. The
// caller passes the banner's address and the hash of the bytes served there.
QByteArray newsFeed(const QString& bannerUrl, const QString& bannerMd5)
{
    auto tab = [](const QString& title, const QStringList& items) {
        QJsonArray contents;
        // The position in the list makes each address and date: item 0 gets 12/20, item 1 gets
        // 12/19. The day is padded to two digits.
        for (int i = 0; i < items.size(); ++i)
            contents.append(QJsonObject{{"content", items.at(i)},
                                        {"jumpUrl", QString("https://glimmer.test/news/%1").arg(i)},
                                        {"time", QString("12/%1").arg(20 - i, 2, 10, QChar('0'))}});
        return QJsonObject{{"title", title}, {"contents", contents}};
    };
    // QJsonObject keeps its keys sorted, so the order in which the tabs are written here does not
    // reach the parser.
    const QJsonObject guidance{
        {"desc", QString::fromUtf8("暂无内容")},
        {"activity",
         tab(QString::fromUtf8("活动"), {QString::fromUtf8("冬季庆典开启：登录七天领取限定外观与星辉宝箱"),
                                         QString::fromUtf8("「熔火回廊」限时挑战，通关即得稀有材料")})},
        {"notice", tab(QString::fromUtf8("公告"), {QString::fromUtf8("12月20日停服维护公告"),
                                                   QString::fromUtf8("关于部分地区登录异常的说明")})},
        {"news", tab(QString::fromUtf8("新闻"), {QString::fromUtf8("开发者日志：新地图「霜语峡湾」前瞻")})}};
    const QJsonArray slideshow{QJsonObject{{"jumpUrl", "https://glimmer.test/winter"},
                                           {"url", bannerUrl},
                                           {"md5", bannerMd5},
                                           {"carouselNotes", "winter"}}};
    return QJsonDocument(QJsonObject{{"slideshow", slideshow}, {"guidance", guidance}}).toJson();
}
} // namespace

// Runs one long scenario on a real display. The setup puts the icon pictures and their list on the
// loopback server; the test then opens the main window, supplies a news feed, waits for the
// downloads, and checks widget positions first and pixels of a screenshot after. The server and
// the reference pictures are shared between setup and test, and both must be ready before the
// window is created.
class TestGameHomeScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The checks read real screen pixels and move the real pointer, so another platform plugin
        // will not do. A failure in initTestCase() makes Qt Test skip the test functions.
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdlanguageManager::instance()->setAppLanguage("en");
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");

        // Three tools, the last one switched off.
        QJsonArray icons;
        const QList<QPair<Kind, QString>> tools{{Kind::Bug, QString::fromUtf8("反馈问题")},
                                                {Kind::Chat, QString::fromUtf8("联系客服")},
                                                {Kind::Guide, QString::fromUtf8("新手指南")},
                                                {Kind::Survey, QString::fromUtf8("问卷调查")}};
        // Serves each picture under its own path and lists it with its address and the hash of the
        // same bytes.
        for (int i = 0; i < tools.size(); ++i) {
            const QByteArray bytes = pngBytes(tools.at(i).first);
            const QString path = QString("/icons/tool%1.png").arg(i);
            m_services.server.addData(path, bytes);
            // Tool 3 gets switch 0 and the others 1, so four tools are listed and the bar is
            // expected to show three.
            icons.append(QJsonObject{{"switch", i == 3 ? 0 : 1},
                                     {"iconSrc", m_services.server.url(path)},
                                     {"iconMd5", md5Of(bytes)},
                                     {"jumpUrl", QString("https://glimmer.test/tool/%1").arg(i)},
                                     {"tip", tools.at(i).second},
                                     {"name", QString("tool%1").arg(i)}});
            // All four pictures are kept in list order. The one switched off is the last, so the
            // index of a shown icon is also the index of its picture here.
            m_icons << iconImage(tools.at(i).first);
        }
        // The list can only be served once the loop has filled it, as the JSON text is made at
        // this point.
        m_services.server.addData(LdTestLoopbackServices::kIssuePath,
                                  QJsonDocument(QJsonObject{{"switch", 1}, {"icons", icons}}).toJson());
    }
    // Runs after the test even if it failed, and stops the requests while the server, a member of
    // this object, still exists.
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    // The steps depend on each other: content has to arrive before geometry is read, geometry
    // tells where to look in the screenshot, and the hover part comes last because it changes what
    // is on screen.
    void mainWindowWithGameHomePageAndIssueIcons()
    {
        // Stands still within the arrow pause: the banner carousel keeps its picture for the shot.
        LdTestTick tick(1000);
        // Parks the pointer in a corner of the screen, so that no hover effect or tip is set off
        // before the test asks for one.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        LdHomeWidget home;
        QScreen* screen = QGuiApplication::primaryScreen();
        LdStartupWiring::centreWindow(&home, home.getRenderSize(), screen);
        home.show();
        home.adjustDPIChange(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(&home));

        const QImage banner = NewsTestBanners::bannerImage(
            2, "Glimmer Reach", QString::fromUtf8("冬季庆典开启 · 登录领取限定外观"));
        // The hash is taken from the encoded PNG bytes, the same ones that are served, and not
        // from the image in memory.
        const QByteArray bannerBytes = NewsTestBanners::png(banner);
        const QString bannerMd5 = NewsTestBanners::md5Of(bannerBytes);
        // The picture is on the server before the feed that names it is parsed, so a download
        // cannot come too early.
        m_services.server.addData("/banner/winter.png", bannerBytes);
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(
                     newsFeed(m_services.server.url("/banner/winter.png"), bannerMd5)),
                 0);
        // Sent by hand after the parse has succeeded, so whoever handles the signal finds the new
        // feed in the model.
        emit LdUpdateManager::instance()->SignalNewsResourceDataUpdate();

        LdIssueSetting* bar = home.getTopBar()->issueSetting();
        QVERIFY(bar);
        // Asks for both conditions, since a bar that has not started loading could count as idle
        // too. The long limit leaves time for the list and the pictures to load.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isIdle() && bar->icons().size() == 3, 20000);
        auto* game = home.getHomeMainWidget()->page<LdGameHomeWidget>();
        QVERIFY(game);
        // One button for each of the feed's activity, notice and news tabs.
        QCOMPARE(game->headerButtons().size(), 3);
        auto* news = home.getHomeMainWidget()->page<LdNewsHomeWidget>();
        QVERIFY(news);
        QTRY_COMPARE_WITH_TIMEOUT(news->carousel()->pageCount(), 1, 20000);

        // The issue icons, right of the middle of the top bar, each its own picture.
        QString why;
        // Rectangles are mapped to the window's own coordinates throughout, so they can be used
        // directly on a grab of the window.
        const QRect topBar = home.mapContentToWindow(home.getTopBar());
        // Icons laid out now take their place with the next layout pass: 16 from the bar's top.
        QTRY_VERIFY(home.mapContentToWindow(bar->icons().last()->iconLabel()).top() == topBar.top() + 16);
        QList<QRect> iconRects;
        for (int i = 0; i < 3; ++i) {
            const QRect icon = home.mapContentToWindow(bar->icons().at(i)->iconLabel());
            QVERIFY(topBar.contains(icon));
            QVERIFY(icon.left() > topBar.center().x());
            // Waits for the picture rather than comparing at once, as an icon that is laid out
            // need not be painted yet. The reason for a mismatch goes into the failure message.
            QVERIFY2(LdTestScreenshot::waitForPicture(&home, icon, m_icons.at(i), &why, 12.0),
                     qPrintable(QString("icon %1: %2").arg(i).arg(why)));
            iconRects << icon;
        }
        // right() is the last column inside a rectangle, so this means that the icons do not
        // overlap. The same comparison then keeps the last icon clear of the settings button.
        QVERIFY(iconRects.at(0).right() < iconRects.at(1).left());
        const QRect settings = home.mapContentToWindow(home.getTopBar()->settingButton());
        QVERIFY(iconRects.at(2).right() < settings.left());

        // One grab serves the pixel checks of the page that follow, so they all look at the same
        // moment. It is written to disk before those checks, so the picture is there to look at
        // when one fails.
        const QImage shot = LdTestScreenshot::grab(&home);
        const QString saved = QDir::current().filePath("game_home_window.png");
        shot.save(saved);
        const QRect page = home.mapContentToWindow(game);
        shot.copy(page).save(QDir::current().filePath("game_home_page.png"));
        // The counter-check: the first icon's place must not match the second picture, or the
        // matches above would prove nothing.
        QVERIFY(!LdTestScreenshot::matchesPicture(shot, iconRects.at(0), m_icons.at(1)));

        // The tabs: white captions along the top of the page, the first one marked.
        for (LdNewItemHeaderButton* tabButton : game->headerButtons()) {
            const QRect caption = home.mapContentToWindow(tabButton->caption());
            QVERIFY(page.contains(caption));
            // Bright pixels are counted only to show that a caption is drawn; the text itself is
            // not read.
            QVERIFY2(brightPixels(shot, caption) > 20, qPrintable(saved));
        }
        const QRect underline = home.mapContentToWindow(game->headerButtons().at(0)->underline());
        QVERIFY2(LdTestScreenshot::hasColour(shot, underline, Qt::white, 24.0, &why),
                 qPrintable(why + " " + saved));
        // The second tab should have no mark, so the place is worked out from its button: 38 in
        // from the left, 40 wide and 2 high, level with the first tab's mark. For a button 116
        // wide this is the middle, as (116 - 40) / 2 is 38.
        const QRect otherUnderline(home.mapContentToWindow(game->headerButtons().at(1)).left() + 38,
                                   underline.top(), 40, 2);
        QVERIFY(!LdTestScreenshot::hasColour(shot, otherUnderline, Qt::white, 24.0));

        // Two rows of text under the tabs, inside the page.
        LdNewsListView* list = game->carousel()->listView();
        const QRect rows = home.mapContentToWindow(list);
        // The list may stick out of the page by up to 2 pixels on the left and right, but not at
        // the top or bottom.
        QVERIFY(page.contains(rows.adjusted(2, 0, -2, 0)));
        // Rows are taken as 44 high, with text from 15 pixels in. The second area is the first
        // moved down by 44, so the two touch but share no pixel, and text in one cannot count for
        // the other.
        const QRect firstRow(rows.left() + 15, rows.top(), 340, 44);
        const QRect secondRow = firstRow.translated(0, 44);
        QVERIFY2(brightPixels(shot, firstRow) > 40, qPrintable(saved));
        QVERIFY2(brightPixels(shot, secondRow) > 40, qPrintable(saved));
        QVERIFY(rows.bottom() < page.bottom());
        // The news page's banner starts below the game home page.
        QVERIFY(home.mapContentToWindow(news).top() > page.bottom());

        // A hover tip under the first icon, opaque, with its text.
        LdIssueImage* first = bar->icons().at(0);
        // Moves the real pointer, so the tip is opened by the enter event from the X server and
        // not by a direct call.
        QCursor::setPos(first->mapToGlobal(first->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(first->tipCell()->isVisible(), 5000);
        LdIssueCellWidget* tip = first->tipCell();
        QVERIFY(QTest::qWaitForWindowExposed(tip));
        const QRect iconOnScreen(first->mapToGlobal(QPoint(0, 0)), first->size());
        // The tip starts on the row just below the icon with no gap: an icon at 100 with height 30
        // has its bottom() at 129, so the tip's top must be 130.
        QCOMPARE(tip->geometry().top(), iconOnScreen.bottom() + 1);
        // Being exposed does not mean being painted, so the grab is repeated until a small patch
        // near the lower left corner is white.
        QTRY_VERIFY(LdTestScreenshot::hasColour(LdTestScreenshot::grab(tip),
                                                QRect(2, tip->height() - 8, 4, 4), Qt::white, 8.0));
        const QImage tipShot = LdTestScreenshot::grab(tip);
        // The icon and the tip together, with 40 pixels more at the sides and 10 above and below,
        // so that the arrow and its surroundings are in the shot.
        const QRect around = iconOnScreen.united(tip->geometry()).adjusted(-40, -10, 40, 10);
        // Window 0 stands for the whole screen. Unlike a grab of the tip alone, this shows what
        // the tip and the window look like on top of each other.
        const QImage aroundShot = QGuiApplication::primaryScreen()
                                      ->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                                      .toImage();
        aroundShot.save(QDir::current().filePath("issue_tip_in_window.png"));
        // The arrow over the panel is white, where the layout put it, pointing at the icon.
        QWidget* arrow = tip->arrowWidget();
        // Turns the arrow's screen position into a position in the shot by taking off the shot's
        // corner: an arrow at (350, 90) in a shot from (300, 50) is at (50, 40).
        const QPoint arrowTop = arrow->mapToGlobal(QPoint(0, 0)) - around.topLeft();
        QVERIFY2(LdTestScreenshot::hasColour(aroundShot, QRect(arrowTop.x() + 5, arrowTop.y() + 3, 2, 2),
                                             Qt::white, 8.0, &why),
                 qPrintable(why));
        // Integer centres can be one pixel apart when one width is odd and the other even, so a
        // difference of 1 is accepted.
        QVERIFY(qAbs(arrow->mapToGlobal(arrow->rect().center()).x() - iconOnScreen.center().x()) <= 1);
        tipShot.save(QDir::current().filePath("issue_tip.png"));
        // The area in the middle must fail the same white check that the corner passed, which
        // shows that something is drawn on the panel there.
        QVERIFY(
            !LdTestScreenshot::hasColour(tipShot, QRect(tip->width() / 2 - 30, 10, 60, 30), Qt::white, 8.0));
        // Moving the pointer away must close the tip again, and it leaves the pointer where the
        // test began.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        QTRY_VERIFY_WITH_TIMEOUT(!tip->isVisible(), 5000);
    }

private:
    LdTestLoopbackServices m_services;
    // Reference pictures in the order of the tools, filled by the setup and compared with the
    // screenshot by index.
    QList<QImage> m_icons;
};

QTEST_MAIN(TestGameHomeScreen)
#include "tst_gamehomescreen.moc"
