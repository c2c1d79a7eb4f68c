// The news page as an X server shows it: the banner of the current page with its dots, and the
// arrows while the mouse is over it. The shots are saved beside the test program for a look.
#include "LdTestEventSink.h"
#include "LdTestScreenshot.h"
#include "LdTestTick.h"
#include "NewsTestBanners.h"
#include "System/LdSystem.h"
#include "Update/LdGameModelManager.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdScrollView.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace NewsTestBanners;

namespace {
QString shotPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + "/" + name;
}

// What the page should show: the banner, the dots and, when hovered, both arrows.
QImage expectedPage(const QImage& banner, const LdScrollView& view, bool arrows)
{
    // The view's current size is used and the aspect ratio is not kept, so the banner fills the
    // page edge to edge. Call this after scaling, or the picture will have the old size.
    QImage image = banner.scaled(view.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The position in this list is taken as the page number: the dot whose index equals
    // currentPage() gets the lit image. The expectation therefore follows the view's own state and
    // has to be built once a slide has ended.
    const QList<QLabel*> dots = view.findChildren<QLabel*>("pageDot");
    for (int i = 0; i < dots.size(); ++i) {
        const QImage dot(i == view.currentPage() ? ":/ld/home/paged.png" : ":/ld/home/unpage.png");
        // Drawing into the dot's rectangle scales the image to the label's size, so the same code
        // serves the page at 1.0 and at 1.5.
        p.drawImage(dots.at(i)->geometry(), dot);
    }
    if (arrows) {
        for (const char* name : {"previousArrow", "nextArrow"}) {
            const auto* button = view.findChild<QPushButton*>(name);
            const QString file =
                QString(name) == "previousArrow" ? ":/ld/home/move_left.png" : ":/ld/home/move_right.png";
            // The arrow is drawn at the button's icon size around the button's centre, because the
            // button itself may be larger than its icon.
            QRect target(QPoint(0, 0), button->iconSize());
            target.moveCenter(button->geometry().center());
            p.drawImage(target, QImage(file));
        }
    }
    return image;
}
} // namespace

// Both tests park the pointer away from the page, load the same two banners into a fresh page,
// show it, and compare the screen with what expectedPage() draws.
class TestNewsPageScreen : public QObject
{
    Q_OBJECT

private:
    // Built once in initTestCase(). They serve both as the source of the cached files and as the
    // input of the expected pictures, so the two cannot drift apart.
    QImage m_first;
    QImage m_second;

    // Puts the banners into the image cache first, then parses a feed that names them, then lets
    // the page rebuild from it. The files have to exist before updateData(), as the addresses in
    // the feed point at a local port and not at a server of this test.
    void loadFeed(LdNewsHomeWidget& page)
    {
        const QString folder = LdSystem::instance()->getCarouselImageDirectoryPath();
        QJsonArray slideshow;
        int n = 0;
        for (const QImage& image : {m_first, m_second}) {
            // The checksum is taken from the very bytes written below, so the file name, the md5
            // in the feed and the content agree.
            const QByteArray bytes = png(image);
            const QString md5 = md5Of(bytes);
            QFile file(folder + "/" + md5 + ".png");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            // Closing flushes the data, so the page reads a complete file.
            file.close();
            ++n;
            slideshow.append(QJsonObject{{"jumpUrl", QString("https://glimmer.test/news/%1").arg(n)},
                                         {"url", QString("http://127.0.0.1:9/banner%1.png").arg(n)},
                                         {"md5", md5},
                                         {"carouselNotes", "screen"}});
        }
        const QByteArray feed = QJsonDocument(QJsonObject{{"slideshow", slideshow}}).toJson();
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(feed), 0);
        page.clear();
        page.updateData();
        // Cached banners too are decoded off the main thread and arrive a moment later.
        QTRY_COMPARE(page.carousel()->pageCount(), 2);
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase() makes Qt Test skip the test functions, so no picture is
        // compared without a real display.
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        m_first = bannerImage(0, "Glimmer Reach", QString::fromUtf8("全新区域「星落湖畔」现已开放"));
        m_second = bannerImage(3, "Season of Embers", QString::fromUtf8("限时活动 · 余烬之夜"));
    }

    void bannerWithDotsAndArrows()
    {
        // A clock that stands still within the arrow pause: no automatic slide changes the shots.
        LdTestTick tick(1000);
        LdTestEventSink sink; // the page reports the end of its run
        // The pointer goes to the far corner before the page appears; over the page it would bring
        // up the arrows, which the first comparison expects to be absent.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        LdNewsHomeWidget page;
        page.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        loadFeed(page);
        QVERIFY(LdTestScreenshot::showAndWait(&page));
        LdScrollView* carousel = page.carousel();

        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(&page, page.rect(), expectedPage(m_first, *carousel, false),
                                                  &why),
                 qPrintable(why));
        LdTestScreenshot::grab(&page).save(shotPath("news_page.png"));
        // The second banner would not pass for the first.
        QVERIFY(!LdTestScreenshot::matchesPicture(LdTestScreenshot::grab(&page), page.rect(),
                                                  expectedPage(m_second, *carousel, false)));

        // This moves the real pointer, so the hover reaches the page through the X server and some
        // time later. That is why the arrows are waited for instead of being checked at once.
        QCursor::setPos(page.mapToGlobal(page.rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(carousel->findChild<QPushButton*>("nextArrow")->isVisible(), 5000);
        // The result is kept and checked further down, because a failed QVERIFY2 leaves the
        // function and the shots for comparing by eye would not be saved.
        const bool hovered = LdTestScreenshot::waitForPicture(&page, page.rect(),
                                                              expectedPage(m_first, *carousel, true), &why);
        LdTestScreenshot::grab(&page).save(shotPath("news_page_hover.png"));
        if (!hovered)
            expectedPage(m_first, *carousel, true).save(shotPath("news_page_hover_expected.png"));
        QVERIFY2(hovered, qPrintable(why));

        // The next arrow slides the second banner in, and its dot lights up.
        QTest::mouseClick(carousel->findChild<QPushButton*>("nextArrow"), Qt::LeftButton);
        // While the slide runs both banners may be in view, so the picture is compared after it.
        // The arrows are still expected, since the real pointer has stayed over the page.
        QTRY_VERIFY_WITH_TIMEOUT(!carousel->isSliding(), 5000);
        QVERIFY2(LdTestScreenshot::waitForPicture(&page, page.rect(), expectedPage(m_second, *carousel, true),
                                                  &why),
                 qPrintable(why));
        LdTestScreenshot::grab(&page).save(shotPath("news_page_second.png"));
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        QTRY_VERIFY_WITH_TIMEOUT(carousel->findChild<QPushButton*>("nextArrow")->isHidden(), 5000);
    }

    void scaledBanner()
    {
        LdTestTick tick(1000);
        LdTestEventSink sink;
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        LdNewsHomeWidget page;
        page.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        loadFeed(page);
        // Scaling comes after the feed is loaded, so banners and dots that already exist have to
        // follow the new size.
        page.setScale(1.5f);
        QVERIFY(LdTestScreenshot::showAndWait(&page));
        // The size is checked on its own because expectedPage() stretches the banner to whatever
        // size the view has, and would not reveal a wrong scale by itself.
        QCOMPARE(page.size(), QSize(681, 382));
        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(&page, page.rect(),
                                                  expectedPage(m_first, *page.carousel(), false), &why),
                 qPrintable(why));
        LdTestScreenshot::grab(&page).save(shotPath("news_page_150.png"));
    }
};

QTEST_MAIN(TestNewsPageScreen)
#include "tst_newspagescreen.moc"
