// The news page in the main window's page column as an X server shows it: a news update reaches
// the column, which refills the news page, and the banner shows in the column.
#include "Game/LdGameRequestManager.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "LdTestScreenshot.h"
#include "LdTestTick.h"
#include "NewsTestBanners.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdScrollView.h"
#include "Widget/Home/LdStartupWiring.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QtTest>

using namespace NewsTestBanners;

// Shows the real home window and compares a screen grab of the news page with a picture composed
// from the banner and the dot images. initTestCase starts the loopback services and sets the
// language before any window exists. The case then puts one banner in the cache folder and another
// on the server, parses a feed naming both, and emits the update signal that makes the column
// refill its page. Once both pages are on the carousel, the expected picture is built from the
// geometry of the live widgets, so the waiting has to come first.
class TestNewsColumnScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes QtTest skip the remaining cases, so without a real
        // display no window is opened.
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdlanguageManager::instance()->setAppLanguage("en");
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
    }
    // Runs while m_services, a member, still exists, so requests are stopped before their server
    // goes away.
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void bannerInTheColumn()
    {
        // Stands still within the arrow pause: the carousel keeps its first banner for the shot.
        LdTestTick tick(1000);
        LdTestEventSink sink;
        // Puts the pointer in the screen's corner, away from the centred window, so that hover
        // effects stay out of the grab.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        LdHomeWidget home;
        QScreen* screen = QGuiApplication::primaryScreen();
        LdStartupWiring::centreWindow(&home, home.getRenderSize(), screen);
        home.show();
        home.adjustDPIChange(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        LdHomeMainWidget* column = home.getHomeMainWidget();
        QVERIFY(column);
        auto* news = column->page<LdNewsHomeWidget>();
        QVERIFY(news);

        const QImage banner =
            bannerImage(1, "Glimmer Reach", QString::fromUtf8("冬季庆典开启 · 登录领取限定外观"));
        const QByteArray bytes = png(banner);
        const QString md5 = md5Of(bytes);
        // A cached banner is found by its name, the MD5 of its bytes plus .png, so the file must
        // hold exactly the bytes that were hashed.
        QFile file(LdSystem::instance()->getCarouselImageDirectoryPath() + "/" + md5 + ".png");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the file, so the picture is complete on disk before the feed mentions
        // it.
        file.close();
        const QByteArray second =
            png(bannerImage(4, "Ember Trials", QString::fromUtf8("新副本「熔火回廊」")));
        m_services.server.addData("/banner/second.png", second);
        // The array order is the page order, so the cached banner is the one in view. Nothing is
        // served at its winter.png address, so it can come only from the cache; the second is
        // fetched.
        const QJsonArray slideshow{QJsonObject{{"jumpUrl", "https://glimmer.test/winter"},
                                               {"url", m_services.server.url("/banner/winter.png")},
                                               {"md5", md5},
                                               {"carouselNotes", "winter"}},
                                   QJsonObject{{"jumpUrl", "https://glimmer.test/second"},
                                               {"url", m_services.server.url("/banner/second.png")},
                                               {"md5", md5Of(second)},
                                               {"carouselNotes", "second"}}};
        const QByteArray feed = QJsonDocument(QJsonObject{{"slideshow", slideshow}}).toJson();
        // Has to precede the signal: the page refills from the records that this call stores.
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(feed), 0);
        emit LdUpdateManager::instance()->SignalNewsResourceDataUpdate();
        LdScrollView* carousel = news->carousel();
        // The cached banner and the served one are both decoded off the main thread.
        QTRY_COMPARE_WITH_TIMEOUT(carousel->pageCount(), 2, 20000);
        // A dot added to the shown carousel takes its place with the next event loop turn.
        QTRY_VERIFY(carousel->findChildren<QLabel*>("pageDot").last()->isVisible());
        // Applies pending layout changes at once, so the dot positions read below are final.
        carousel->layout()->activate();

        // The page spans the column's width, inside it.
        const QRect page = home.mapContentToWindow(news);
        const QRect columnRect = home.mapContentToWindow(column);
        QVERIFY(columnRect.contains(page));
        QCOMPARE(page.width(), columnRect.width());

        // The banner is stretched to the page without keeping its proportions, and put into RGB32
        // for the comparison.
        QImage expected = banner.scaled(page.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
        {
            // The inner block ends the painter before the picture is compared or saved.
            QPainter p(&expected);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Dot geometry is in the page's own coordinates, while the grab is in window pixels.
            // If a 454 px wide page were shown 681 px wide, sx would be 1.5 and a 20 px dot would
            // be drawn 30 px wide.
            const double sx = double(page.width()) / news->width();
            const double sy = double(page.height()) / news->height();
            const QList<QLabel*> dots = carousel->findChildren<QLabel*>("pageDot");
            for (int i = 0; i < dots.size(); ++i) {
                const QRect g = dots.at(i)->geometry();
                // The first page is the current one, so dot 0 gets the highlighted image.
                p.drawImage(QRectF(g.x() * sx, g.y() * sy, g.width() * sx, g.height() * sy),
                            QImage(i == 0 ? ":/ld/home/paged.png" : ":/ld/home/unpage.png"));
            }
        }
        QString why;
        // The result is kept and not checked yet, because a failed QVERIFY2 returns at once and
        // the images below would not be saved for comparison.
        const bool shown = LdTestScreenshot::waitForPicture(&home, page, expected, &why);
        const QImage shot = LdTestScreenshot::grab(&home);
        shot.save(QDir::current().filePath("news_window.png"));
        shot.copy(columnRect).save(QDir::current().filePath("news_column.png"));
        if (!shown)
            expected.save(QDir::current().filePath("news_column_expected.png"));
        QVERIFY2(shown, qPrintable(why));
    }

private:
    // A member, so that the server lives across all the slots.
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestNewsColumnScreen)
#include "tst_newscolumnscreen.moc"
