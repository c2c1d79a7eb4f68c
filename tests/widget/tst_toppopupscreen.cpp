// The main window on a screen too small for its design size (shown shrunk as a whole): the top
// bar's pop-ups open right under their icons, so the cursor can go down from an icon onto its
// pop-up and use what is in it; the news rows' tips open right under their rows. Run on private
// screens of 1024x768 and 1366x740.
#include "../socialmedia/SocialTestPictures.h"
#include "Game/LdGameRequestManager.h"
#include "IssueTestIcons.h"
#include "LdTestLoopbackServices.h"
#include "LdTestScreenshot.h"
#include "LdTestUrlCapture.h"
#include "System/LdlanguageManager.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/LdGameHomeWidget.h"
#include "Widget/Home/LdHandCursorListView.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewsCarouselWidget.h"
#include "Widget/Home/LdNewsListView.h"
#include "Widget/Home/LdNewsListViewDelegate.h"
#include "Widget/Home/LdStartupWiring.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"
#include "Widget/IssueTracking/LdIssueImage.h"
#include "Widget/IssueTracking/LdIssueSetting.h"
#include "Widget/SocialMedia/LdCircleImage.h"
#include "Widget/SocialMedia/LdSocialCellWidget.h"
#include "Widget/SocialMedia/LdSocialLabel.h"
#include "Widget/SocialMedia/LdSocialMedia.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <QtTest>

namespace {
QString screenName()
{
    const QSize size = QGuiApplication::primaryScreen()->size();
    return QString("%1x%2").arg(size.width()).arg(size.height());
}

void keepShot(const QRect& area, const QString& name)
{
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage();
    shot.save(QDir::current().filePath(QString("%1_%2.png").arg(name, screenName())));
}

QByteArray newsFeed()
{
    QJsonArray contents;
    for (int i = 0; i < 2; ++i)
        contents.append(QJsonObject{
            {"content",
             QString::fromUtf8(
                 "冬季庆典开启：登录七天领取限定外观与星辉宝箱，活动期间每日登录还可获得额外奖励 %1")
                 .arg(i)},
            {"jumpUrl", QString("https://glimmer.test/news/%1").arg(i)},
            {"time", "12/20"}});
    const QJsonObject guidance{{"desc", "-"},
                               {"activity", QJsonObject{{"title", "Events"}, {"contents", contents}}}};
    return QJsonDocument(QJsonObject{{"slideshow", QJsonArray()}, {"guidance", guidance}}).toJson();
}

// Moves the cursor from one point to another a pixel at a time, giving the window system time to
// report each crossing; slower across the icon's bottom edge, where a gap would close the pop-up.
void glide(const QPoint& from, const QPoint& to, int slowRow)
{
    QPoint at = from;
    while (at != to) {
        if (at.y() != to.y())
            at.ry() += at.y() < to.y() ? 1 : -1;
        else
            at.rx() += at.x() < to.x() ? 1 : -1;
        QCursor::setPos(at);
        QTest::qWait(qAbs(at.y() - slowRow) <= 3 ? 120 : 15);
    }
    QTest::qWait(300);
}
} // namespace

class TestTopPopupScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdlanguageManager::instance()->setAppLanguage("en");
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");

        QJsonArray icons;
        const QList<QPair<IssueTestIcons::Kind, QString>> tools{
            {IssueTestIcons::Kind::Bug, "Report a problem"},
            {IssueTestIcons::Kind::Chat, "Customer service"}};
        for (int i = 0; i < tools.size(); ++i) {
            const QByteArray bytes = IssueTestIcons::pngBytes(tools.at(i).first);
            const QString path = QString("/icons/tool%1.png").arg(i);
            m_services.server.addData(path, bytes);
            icons.append(QJsonObject{{"switch", 1},
                                     {"iconSrc", m_services.server.url(path)},
                                     {"iconMd5", IssueTestIcons::md5Of(bytes)},
                                     {"jumpUrl", QString("https://glimmer.test/tool/%1").arg(i)},
                                     {"tip", tools.at(i).second},
                                     {"name", QString("tool%1").arg(i)}});
        }
        m_services.server.addData(LdTestLoopbackServices::kIssuePath,
                                  QJsonDocument(QJsonObject{{"switch", 1}, {"icons", icons}}).toJson());

        // One button with a QR pop-up and a jump link, one that opens its page itself.
        const QByteArray discord =
            SocialTestPictures::encode(SocialTestPictures::badge(QColor(88, 101, 242), 'D'));
        const QByteArray qr = SocialTestPictures::encode(SocialTestPictures::qrCode(3));
        // A square picture: the button shows it clipped round.
        QImage square(28, 28, QImage::Format_RGB32);
        square.fill(QColor(220, 60, 60));
        const QByteArray video = SocialTestPictures::encode(square);
        m_services.server.addData("/social/discord.png", discord);
        m_services.server.addData("/social/qr.png", qr);
        m_services.server.addData("/social/video.png", video);
        const QJsonArray social{QJsonObject{{"switch", 1},
                                            {"buttonSrc", m_services.server.url("/social/discord.png")},
                                            {"buttonMd5", SocialTestPictures::md5Of(discord)},
                                            {"jumpUrl", "https://glimmer.test/discord"},
                                            {"jumpText", "Follow us on discord"},
                                            {"qrCodeSrc", m_services.server.url("/social/qr.png")},
                                            {"qrCodeMd5", SocialTestPictures::md5Of(qr)},
                                            {"qrCodeText", "Scan to join"},
                                            {"name", "discord"}},
                                QJsonObject{{"switch", 1},
                                            {"buttonSrc", m_services.server.url("/social/video.png")},
                                            {"buttonMd5", SocialTestPictures::md5Of(video)},
                                            {"jumpUrl", "https://glimmer.test/video"},
                                            {"jumpText", ""},
                                            {"qrCodeSrc", ""},
                                            {"qrCodeMd5", ""},
                                            {"qrCodeText", ""},
                                            {"name", "video"}}};
        m_services.server.addData(LdTestLoopbackServices::kSocialPath,
                                  QJsonDocument(QJsonObject{{"switch", 1}, {"social", social}}).toJson());
    }
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void init()
    {
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        m_home.reset(new LdHomeWidget());
        LdStartupWiring::centreWindow(m_home.get(), m_home->getRenderSize(),
                                      QGuiApplication::primaryScreen());
        m_home->show();
        m_home->activateWindow();
        m_home->adjustDPIChange(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(m_home.get()));
        // Both screens are smaller than the design size: the window is shown shrunk.
        QVERIFY(m_home->isScaledView());
        QVERIFY(m_home->dpiScale() < 1.0f);
    }
    void cleanup() { m_home.reset(); }

    void popupsStayOpenFromIconToContent()
    {
        LdIssueSetting* issues = m_home->getTopBar()->issueSetting();
        LdSocialMedia* social = m_home->getTopBar()->socialMedia();
        QTRY_VERIFY_WITH_TIMEOUT(issues->isIdle() && issues->icons().size() == 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(social->isIdle() && social->buttons().size() == 2, 30000);
        // New icons take their places with the next layout pass; until then they sit at their bar's
        // corner, outside a bar that is not as wide as them yet, where nobody can point at them.
        const auto laidOut = [&] {
            const QRect bar = globalRect(m_home->getTopBar());
            for (QWidget* icon :
                 std::initializer_list<QWidget*>{issues->icons().first(), issues->icons().last()}) {
                if (!globalRect(issues).contains(globalRect(icon)) || !bar.contains(globalRect(icon)))
                    return false;
            }
            return bar.contains(globalRect(social->buttons().first())) &&
                   bar.contains(globalRect(social->buttons().last()));
        };
        QTRY_VERIFY(laidOut());

        struct Case
        {
            QString name;
            QWidget* icon;
            QWidget* popup;
            QWidget* target;
        };
        QList<Case> cases;
        for (int i = 0; i < 2; ++i) {
            LdIssueImage* icon = issues->icons().at(i);
            cases << Case{QString("issue%1").arg(i), icon, icon->tipCell(), icon->tipCell()->label()};
        }
        LdCircleImage* qrButton = social->buttons().at(0);
        LdCircleImage* linkButton = social->buttons().at(1);
        QVERIFY(!qrButton->isLinkMode() && linkButton->isLinkMode());
        cases << Case{"social_qr", qrButton, qrButton->cell(), qrButton->cell()->jumpLabel()};
        cases << Case{"social_link", linkButton, linkButton->cell(), linkButton->cell()->hintLabel()};

        for (const Case& c : cases) {
            // As a user does: onto the icon where the screen shows it now, again if it moved; and
            // when nothing opens for a while (a busy X server), a pixel's move on it.
            QElapsedTimer sinceMove;
            sinceMove.start();
            const auto hovered = [&] {
                if (c.popup->isVisible())
                    return true;
                const QRect now = globalRect(c.icon);
                if (!now.contains(QCursor::pos())) {
                    QCursor::setPos(now.center());
                    sinceMove.restart();
                } else if (sinceMove.elapsed() > 3000) {
                    qWarning("%s: no pop-up 3 s after the cursor came onto the icon; moved by a pixel",
                             qPrintable(c.name));
                    const QPoint at = QCursor::pos();
                    QCursor::setPos(at + QPoint(at.x() > now.center().x() ? -1 : 1, 0));
                    sinceMove.restart();
                }
                return false;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(hovered(), qPrintable(c.name), 30000);
            const QRect icon = globalRect(c.icon);
            // The icon is shown shrunk with the window.
            QVERIFY2(icon.height() < c.icon->height(), qPrintable(c.name));
            const QPoint start = QCursor::pos();
            // Right under the icon as the screen shows it, centred on it.
            QCOMPARE(c.popup->geometry().top(), icon.bottom() + 1);
            QVERIFY2(qAbs(c.popup->geometry().center().x() - icon.center().x()) <= 1, qPrintable(c.name));

            const QPoint target = globalRect(c.target).center();
            glide(start, target, icon.bottom());
            QVERIFY2(c.popup->isVisible(), qPrintable(c.name + ": the pop-up closed on the way down"));
            keepShot(icon.united(c.popup->geometry()).adjusted(-30, -10, 30, 10), "popup_" + c.name);
            // Over the pop-up's content. Shown shrunk, the pop-up is drawn inside the main window's
            // view, which takes the cursor's events and hands them on.
            QVERIFY2(globalRect(c.target).contains(QCursor::pos()),
                     qPrintable(c.name + ": the cursor is not over the pop-up's content"));
            QWidget* under = QApplication::widgetAt(QCursor::pos());
            QVERIFY(under &&
                    (under == c.target || c.target->isAncestorOf(under) || under->window() == m_home.get()));

            if (c.name == "social_link") {
                // The square picture is drawn round: red in the middle, not in the corners.
                const QRect image = globalRect(linkButton->imageLabel());
                const QImage shot = QGuiApplication::primaryScreen()
                                        ->grabWindow(0, image.x(), image.y(), image.width(), image.height())
                                        .toImage();
                QString why;
                QVERIFY2(LdTestScreenshot::hasColour(
                             shot, QRect(image.width() / 2 - 2, image.height() / 2 - 2, 4, 4),
                             QColor(220, 60, 60), 12.0, &why),
                         qPrintable(why));
                for (const QPoint& corner :
                     {QPoint(0, 0), QPoint(image.width() - 2, 0), QPoint(0, image.height() - 2),
                      QPoint(image.width() - 2, image.height() - 2)})
                    QVERIFY2(!LdTestScreenshot::hasColour(shot, QRect(corner, QSize(2, 2)),
                                                          QColor(220, 60, 60), 40.0),
                             "the picture's corner shows outside its circle");
            }
            if (c.name == "social_qr") {
                // The whole jump text fits on its link, next to the arrow.
                auto* link = qrButton->cell()->jumpLabel();
                QCOMPARE(link->textLabel()->text(), QString("Follow us on discord"));
                QVERIFY(link->textLabel()->geometry().right() < link->arrowLabel()->geometry().left());
                QFont bold = link->textLabel()->font();
                bold.setBold(true);
                QVERIFY(link->textLabel()->width() >=
                        QFontMetrics(bold).horizontalAdvance("Follow us on discord"));
                QVERIFY(globalRect(qrButton->cell()).contains(globalRect(link)));
                // The link is reachable: a click there opens its page.
                LdTestUrlCapture urls;
                // Through the window system's way in, as a real click takes.
                QWindow* window = under->window()->windowHandle();
                QVERIFY(window);
                QTest::mouseClick(window, Qt::LeftButton, {}, window->mapFromGlobal(QCursor::pos()));
                QTRY_VERIFY(!urls.urls().isEmpty());
                QCOMPARE(urls.urls().last(), QUrl("https://glimmer.test/discord"));
            }
            QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
            QTRY_VERIFY2_WITH_TIMEOUT(!c.popup->isVisible(), qPrintable(c.name), 30000);
        }
    }

    void newsTipRightUnderItsRow()
    {
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(newsFeed()), 0);
        emit LdUpdateManager::instance()->SignalNewsResourceDataUpdate();
        auto* game = m_home->getHomeMainWidget()->page<LdGameHomeWidget>();
        QVERIFY(game);
        LdNewsListView* list = game->carousel()->listView();
        QTRY_VERIFY(list->rowView() && list->rowView()->isVisible() &&
                    list->rowView()->model()->rowCount() == 2);
        QAbstractItemView* rows = list->rowView();
        const QRect firstRow = rows->visualRect(rows->model()->index(0, 0));
        const QRect row = globalRect(rows->viewport(), firstRow);
        QVERIFY(row.height() < firstRow.height());

        QCursor::setPos(row.center());
        QTRY_VERIFY_WITH_TIMEOUT(list->delegate()->tip() && list->delegate()->tip()->isVisible(), 10000);
        LdIssueCellWidget* tip = list->delegate()->tip();
        QVERIFY(QTest::qWaitForWindowExposed(tip));
        keepShot(row.united(tip->geometry()).adjusted(-30, -10, 30, 10), "news_tip");
        // Its top at the row's bottom edge, centred under the row unless that would leave the window.
        QCOMPARE(tip->geometry().top(), row.bottom() + 1);
        const QRect window = m_home->frameGeometry();
        QVERIFY2(window.contains(tip->geometry().topLeft()) && window.contains(tip->geometry().topRight()),
                 "the tip runs past the window's edge");
        if (tip->width() < 2 * (window.right() - row.center().x()))
            QVERIFY(qAbs(tip->geometry().center().x() - row.center().x()) <= 1);
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    }

private:
    LdTestLoopbackServices m_services;
    std::unique_ptr<LdHomeWidget> m_home;
};

QTEST_MAIN(TestTopPopupScreen)
#include "tst_toppopupscreen.moc"
