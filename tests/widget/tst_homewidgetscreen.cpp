// The main window as an X server shows it after the start-up steps: background, top bar with its
// icon, title and buttons, logo and version; and the same window fitted to a small screen.
#include "Game/LdGameRequestManager.h"
#include "LdTestLoopbackServices.h"
#include "LdTestScreenshot.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/LdExtentdWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdStartupWiring.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

namespace {
// What the screen should show where no text is: the pictures laid over each other where the
// window's widgets are.
QImage composite(LdHomeWidget& home)
{
    QImage image(home.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(home.rect(), QImage(":/ld/backgroud/home.png"));
    LdHomeTopBar* topBar = home.getTopBar();
    painter.drawImage(home.mapContentToWindow(topBar), QImage(":/ld/backgroud/top_bar_bg.png"));
    painter.drawImage(home.mapContentToWindow(topBar->iconLabel()), QImage(":/ld/home/icon.png"));
    painter.drawImage(home.mapContentToWindow(topBar->settingButton()),
                      QImage(":/ld/button/btn_setting_28_nor.png"));
    painter.drawImage(home.mapContentToWindow(topBar->minimizeButton()),
                      QImage(":/ld/button/btn_mini_28_nor.png"));
    painter.drawImage(home.mapContentToWindow(topBar->closeButton()),
                      QImage(":/ld/button/btn_close_28_nor.png"));
    painter.drawImage(home.mapContentToWindow(home.getExtentdWidget()->logoLabel()),
                      QImage(LdHomeWidget::logoPathForLanguage("en")));
    return image;
}

// Mean absolute difference per colour channel of two images of one size.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += qAbs(qRed(p[col]) - qRed(q[col])) + qAbs(qGreen(p[col]) - qGreen(q[col])) +
                   qAbs(qBlue(p[col]) - qBlue(q[col]));
    }
    return double(sum) / (3.0 * x.width() * x.height());
}

int brightPixels(const QImage& image, const QRect& region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200)
                ++count;
        }
    }
    return count;
}

QString keep(const QImage& shot, const QString& name)
{
    const QString path = QDir::current().filePath(name);
    shot.save(path);
    return path;
}
} // namespace

class TestHomeWidgetScreen : public QObject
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
    }
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }
    void cleanup() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    // Built, centred, shown and fitted as the start-up does it.
    void mainWindowAsStarted()
    {
        LdHomeWidget home;
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        LdStartupWiring::centreWindow(&home, home.getRenderSize(), screen);
        home.show();
        home.activateWindow();
        home.adjustDPIChange(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        QVERIFY(screen->availableGeometry().contains(home.geometry()));
        QCOMPARE(home.isScaledView(), false);

        const QImage expected = composite(home);
        QString why;
        const QRect topBar = home.mapContentToWindow(home.getTopBar());
        const QRect column = home.mapContentToWindow(home.getHomeMainWidget());
        // The background right of the page column, under the top bar.
        const QRect rightStrip(column.right() + 4, topBar.bottom() + 20, home.width() - column.right() - 8,
                               home.height() - topBar.bottom() - 60);
        QVERIFY2(LdTestScreenshot::waitForPicture(&home, rightStrip, expected.copy(rightStrip), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&home);
        const QString saved = keep(shot, "home_window.png");

        const QRect logo = home.mapContentToWindow(home.getExtentdWidget()->logoLabel());
        // The logo is shown over the background, not the background alone.
        const QImage background = QImage(":/ld/backgroud/home.png")
                                      .scaled(home.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(!LdTestScreenshot::matchesPicture(shot, logo, background.copy(logo)));
        QList<QPair<QString, QRect>> regions{
            {"background beside the logo", QRect(logo.right() + 20, logo.top(), 200, 300)},
            {"top bar middle", QRect(topBar.center().x() - 200, topBar.top(), 400, topBar.height())},
            {"icon", home.mapContentToWindow(home.getTopBar()->iconLabel())},
            {"settings button", home.mapContentToWindow(home.getTopBar()->settingButton())},
            {"minimise button", home.mapContentToWindow(home.getTopBar()->minimizeButton())},
            {"close button", home.mapContentToWindow(home.getTopBar()->closeButton())},
            {"logo", logo},
        };
        for (const auto& region : regions) {
            QVERIFY2(home.rect().contains(region.second), qPrintable(region.first));
            QVERIFY2(
                LdTestScreenshot::matchesPicture(shot, region.second, expected.copy(region.second), &why),
                qPrintable(region.first + ": " + why + " (" + saved + ")"));
        }
        // Each button shows its own picture, not another one's.
        QVERIFY(!LdTestScreenshot::matchesPicture(shot, regions.at(4).second,
                                                  expected.copy(regions.at(5).second)));

        // The title and the version are white text over the pictures.
        const QRect title = home.mapContentToWindow(home.getTopBar()->titleLabel());
        QVERIFY2(brightPixels(shot, title) > 40, qPrintable(saved));
        QCOMPARE(brightPixels(expected, title), 0);
        const QRect version = home.mapContentToWindow(home.versionLabel());
        QCOMPARE(version.bottomLeft(), QPoint(0, home.height() - 1));
        QVERIFY2(brightPixels(shot, version) > 20, qPrintable(saved));
        QCOMPARE(brightPixels(expected, version), 0);
        // The window is opaque: every pixel on the screen is one it painted, as it renders itself.
        QVERIFY(!home.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, home.rect(), home.grab().toImage(), &why, 1.0),
                 qPrintable(why + " (" + saved + ")"));
        m_full = shot;
    }

    // Fitted to a 1024x768 area the window is the same picture, shrunk: nothing cut off or squashed.
    void mainWindowOnASmallArea()
    {
        QVERIFY2(!m_full.isNull(), "needs the full-size shot");
        LdHomeWidget home;
        home.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(20, 20));
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.adjustDPIChange(QRect());
        home.adjustDPIChange(QRect(0, 0, 1024, 768));
        QCOMPARE(home.size(), QSize(1024, 608));
        QVERIFY(home.isScaledView());
        const QImage expected = m_full.scaled(home.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QString why;
        const QRect strip(home.width() - 30, 100, 20, 400);
        QVERIFY2(LdTestScreenshot::waitForPicture(&home, strip, expected.copy(strip), &why), qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&home);
        const QString saved = keep(shot, "home_window_1024x768.png");
        // Over the whole window: text and small stars are drawn at the new size rather than shrunk,
        // so compare the mean, not the worst block.
        const double difference = meanDifference(shot, expected);
        QVERIFY2(difference < 6.0, qPrintable(QString("%1 (%2)").arg(difference).arg(saved)));
        // The close button is there, shrunk, at the right end of the top bar.
        const QRect close = home.mapContentToWindow(home.getTopBar()->closeButton());
        QVERIFY(close.right() < home.width() && close.width() >= 21 && close.width() <= 24);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, close, QImage(":/ld/button/btn_close_28_nor.png"),
                                                  &why, 16.0),
                 qPrintable(why));
        // Shown shrunk, the content reaches every edge: no strip beneath it shows.
        const QList<QRect> edges{QRect(home.width() - 2, 0, 2, home.height()),
                                 QRect(0, home.height() - 2, home.width(), 2)};
        for (const QRect& edge : edges)
            QVERIFY2(LdTestScreenshot::matchesPicture(shot, edge, expected.copy(edge), &why, 16.0),
                     qPrintable(why + " (" + saved + ")"));
    }

private:
    LdTestLoopbackServices m_services;
    QImage m_full;
};

QTEST_MAIN(TestHomeWidgetScreen)
#include "tst_homewidgetscreen.moc"
