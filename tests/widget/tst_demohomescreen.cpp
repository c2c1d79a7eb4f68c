// The first window of the README's run command, as an X server shows it: the demo publisher is
// written by ld_demo_cdn as the run command calls it (with the launcher configuration it writes
// into the game cache folder), served by nginx on 127.0.0.1, and the main window is started the
// way the program starts it. The whole home page shows: the banners, the news tabs and rows, the
// issue-tracking and social bars, and the download button of the demo game. The screenshot is
// kept as screenshots/demo_home.png in this build folder.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "LdTestScreenshot.h"
#include "LdTestTick.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Update/LdAccountManager.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdGameHomeWidget.h"
#include "Widget/Home/LdHandCursorListView.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewItemHeaderButton.h"
#include "Widget/Home/LdNewsCarouselWidget.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdNewsListView.h"
#include "Widget/Home/LdScrollView.h"
#include "Widget/Home/LdStartupWiring.h"
#include "Widget/IssueTracking/LdIssueImage.h"
#include "Widget/IssueTracking/LdIssueSetting.h"
#include "Widget/SocialMedia/LdCircleImage.h"
#include "Widget/SocialMedia/LdSocialMedia.h"

#include <QAbstractItemModel>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr int kStepMs = 60000;

bool hasLine(const QStringList& log, const QString& pattern)
{
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    for (const QString& line : log) {
        if (re.match(line).hasMatch())
            return true;
    }
    return false;
}
// Pixels of region within tolerance of colour in every channel.
int pixelsNear(const QImage& shot, const QRect& region, const QColor& colour, int tolerance)
{
    int count = 0;
    const QRect area = region.intersected(shot.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (qAbs(qRed(p) - colour.red()) <= tolerance && qAbs(qGreen(p) - colour.green()) <= tolerance &&
                qAbs(qBlue(p) - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}
} // namespace

class TestDemoHomeScreen : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LdTestNginx> m_nginx;
    std::unique_ptr<LdHomeWidget> m_window;

    // The screen's picture of region (window coordinates) is close to expected in its left and
    // upper parts, where no dot or arrow of the carousel lies.
    static double bannerDifference(const QImage& shot, const QRect& region, const QImage& banner)
    {
        const QImage expected = banner.scaled(region.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        const QRect part(0, 0, region.width() * 7 / 10, region.height() * 7 / 10);
        return LdTestScreenshot::pictureDifference(shot, part.translated(region.topLeft()),
                                                   expected.copy(part));
    }

private slots:
    void initTestCase()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed");
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.path() + "/cdn"));
        m_nginx = std::make_unique<LdTestNginx>(m_dir.path() + "/cdn");
        QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));

        // As the run command does: the demo and the launcher configuration, by the demo tool.
        const QString config = LdSystem::instance()->getGameCachePath() + "/LdConfig.json";
        QProcess demo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        demo.setProcessEnvironment(env);
        demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.start(LD_DEMO_CDN_PROGRAM,
                   {"--config", config, "--size-mb", "1", m_dir.path() + "/cdn", m_nginx->url("/")});
        QVERIFY2(demo.waitForFinished(120000), "ld_demo_cdn did not end");
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(demo.readAllStandardOutput()).trimmed(),
                 m_nginx->url("/" + LdTestPublisherCdn::indexPath()));

        // What the program's start does before its window.
        QVERIFY(LdAppInfo::instance()->isTestEnv());
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode();
        const QString language = LdlanguageManager::instance()->currentLanguageCode();
        QVERIFY2(LdTestPublisherCdn::feedLanguages().contains(language), qPrintable(language));
        LdAppInfo::instance()->initResourceUrls(language);
        LdGameStartManager::createInstance(nullptr);
        LdAccountManager::createInstance(nullptr);
        LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
        QString chunkRoot = LdSystem::instance()->getGameCachePath();
        chunk->Init(chunkRoot, LdAppInfo::instance()->isIgnoreDiffDownload(),
                    LdAppInfo::instance()->getSpeedTimeMsec() / 1000);
        LdStartupWiring::applyStoredPreferences(LdFilePreference::instance(), chunk);
        LdGameFileManager::instance();
    }

    void cleanupTestCase()
    {
        m_window.reset();
        LdGameRequestManager::instance()->stopRequests();
    }

    void firstWindowShowsTheWholeHomePage()
    {
        // The carousel stands still within its arrow pause: the first banner stays for the shot.
        LdTestTick tick(1000);
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        m_window = std::make_unique<LdHomeWidget>();
        LdStartupWiring::centreWindow(m_window.get(), m_window->getRenderSize(),
                                      QGuiApplication::primaryScreen());
        m_window->show();
        m_window->activateWindow();
        m_window->adjustDPIChange(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        LdHomeMainWidget* column = m_window->getHomeMainWidget();

        // The game: its download button.
        auto* down = column->page<LdDownHomeWidget>();
        QTRY_VERIFY_WITH_TIMEOUT(down->startDownloadPanel()->isVisible(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(down->startDownloadPanel()->latestVersion(), QString("1"), kStepMs);
        QVERIFY(down->startDownloadPanel()->findChild<QPushButton*>("downloadButton")->isVisible());

        // The banners, in feed order.
        auto* news = column->page<LdNewsHomeWidget>();
        LdScrollView* carousel = news->carousel();
        QTRY_COMPARE_WITH_TIMEOUT(carousel->pageCount(), 3, kStepMs);
        QCOMPARE(carousel->pageIndexes(), (QList<int>{0, 1, 2}));
        QVERIFY(carousel->pageUrl(0).startsWith(m_nginx->url("/pages/")));

        // The news tabs and the first tab's rows.
        auto* game = column->page<LdGameHomeWidget>();
        QTRY_COMPARE_WITH_TIMEOUT(game->newsTitles().size(), 3, kStepMs);
        QCOMPARE(game->headerButtons().size(), 3);
        for (LdNewItemHeaderButton* tab : game->headerButtons())
            QVERIFY(tab->isVisible());
        LdNewsListView* rows = game->carousel()->listView();
        QTRY_VERIFY(rows->rowView() && rows->rowView()->isVisible());
        QCOMPARE(rows->rowView()->model()->rowCount(), 2);

        // The issue-tracking and social bars.
        LdIssueSetting* issues = m_window->getTopBar()->issueSetting();
        LdSocialMedia* social = m_window->getTopBar()->socialMedia();
        QTRY_VERIFY_WITH_TIMEOUT(issues->isIdle() && issues->icons().size() == 2, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(social->isIdle() && social->buttons().size() == 2, kStepMs);
        QTRY_VERIFY(issues->icons().last()->isVisible() && social->buttons().last()->isVisible());
        // The buttons' pictures are decoded off the main thread.
        for (LdCircleImage* button : social->buttons()) {
            QLabel* picture = button->findChild<QLabel*>("socialImageLabel");
            QVERIFY(picture);
            QTRY_VERIFY_WITH_TIMEOUT(!picture->pixmap(Qt::ReturnByValue).isNull(), kStepMs);
        }

        // Every document and picture came from the demo (pictures by ranges from their start).
        const QStringList log = m_nginx->accessLog();
        for (const QString& path :
             {QString("/launcher/index\\.json"),
              "/launcher/news/" + QRegularExpression::escape(QString(language())) + "\\.json",
              QString("/feeds/issue\\.json"), QString("/feeds/social\\.json"),
              QString("/pictures/banner_season\\.png"), QString("/pictures/issue_report\\.png"),
              QString("/pictures/social_community\\.png")})
            QVERIFY2(hasLine(log, "GET " + path + " 20[06] .*"),
                     qPrintable(path + "\n" + log.join(QLatin1Char('\n'))));

        // On the screen: the first banner in the page column, the gold issue badge in the top bar.
        const QRect page = m_window->mapContentToWindow(news);
        QFile bannerFile(m_dir.path() + "/cdn/pictures/banner_season.png");
        QVERIFY(bannerFile.open(QIODevice::ReadOnly));
        const QImage banner = QImage::fromData(bannerFile.readAll());
        QVERIFY(!banner.isNull());
        QImage shot;
        const bool bannerShown = QTest::qWaitFor(
            [&] {
                m_window->repaint();
                shot = LdTestScreenshot::grab(m_window.get());
                return bannerDifference(shot, page, banner) <= 24.0;
            },
            10000);
        QDir().mkpath(LD_SHOTS);
        QVERIFY(shot.save(QString(LD_SHOTS) + "/demo_home.png"));
        QVERIFY2(bannerShown,
                 qPrintable(QString("banner differs by %1").arg(bannerDifference(shot, page, banner))));
        // The badges of the issue tools and of the videos button, by their colours.
        const auto showsColour = [&shot, this](QWidget* widget, const QColor& colour) {
            const int count = pixelsNear(shot, m_window->mapContentToWindow(widget), colour, 24);
            if (count < 150)
                qWarning("%s shows %d pixels of %s", widget->metaObject()->className(), count,
                         qPrintable(colour.name()));
            return count >= 150;
        };
        QVERIFY(showsColour(issues->icons().first(), QColor(187, 159, 94)));
        QVERIFY(showsColour(issues->icons().last(), QColor(56, 132, 224)));
        QVERIFY(showsColour(social->buttons().last(), QColor(200, 64, 64)));
        // The rows' white titles over the news block.
        const QRect rowArea = m_window->mapContentToWindow(rows->rowView());
        QVERIFY2(pixelsNear(shot, rowArea, Qt::white, 40) >= 50,
                 qPrintable(QString::number(pixelsNear(shot, rowArea, Qt::white, 40))));
        const QRect socialButton = m_window->mapContentToWindow(social->buttons().first());
        QVERIFY(m_window->mapContentToWindow(m_window->getTopBar()).contains(socialButton));
    }

private:
    static QString language() { return LdlanguageManager::instance()->currentLanguageCode(); }
};

QTEST_MAIN(TestDemoHomeScreen)
#include "tst_demohomescreen.moc"
