// The main window's size and scale on screens of their own size and DPI: at start, on a DPI change
// of a screen, on a change of screen, on a screen too small for the design; and its dragging.
#include "Game/LdGameRequestManager.h"
#include "LdTestLogCursor.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestScreen.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/Common/LdLogDialog.h"
#include "Widget/Home/LdExtentdWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>
#include <QtWidgets>

namespace {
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

// A mouse event as the window system delivers it: to the widget under the point, passed on to its
// parents while nobody takes it.
void sendMouse(LdHomeWidget& window, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
               Qt::MouseButtons buttons, QWidget* target = nullptr)
{
    if (!target) {
        const QPoint inWindow = window.mapFromGlobal(global);
        target = window.childAt(inWindow);
        if (!target)
            target = &window;
    }
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

struct ScaleGuard
{
    ~ScaleGuard() { LdUIManager::getInstance()->setDPIScale(1.0f); }
};
} // namespace

class TestHomeDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
    }
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }
    void cleanup() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    void startFitsThePrimaryScreen_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("shrunk");
        QTest::newRow("96 dpi, 1920x1080") << QRect(0, 0, 1920, 1080) << 96.0 << QSize(1280, 760) << false;
        QTest::newRow("144 dpi, 1920x1080") << QRect(0, 0, 1920, 1080) << 144.0 << QSize(1819, 1080) << false;
        QTest::newRow("96 dpi, 1280x1024") << QRect(0, 0, 1280, 1024) << 96.0 << QSize(1280, 760) << false;
        QTest::newRow("96 dpi, 1024x768") << QRect(0, 0, 1024, 768) << 96.0 << QSize(1024, 608) << true;
    }

    void startFitsThePrimaryScreen()
    {
        QFETCH(QRect, screen);
        QFETCH(qreal, dpi);
        QFETCH(QSize, window);
        QFETCH(bool, shrunk);
        LdTestScreen primary(screen, dpi, true);
        LdHomeWidget home;
        QCOMPARE(home.size(), window);
        QCOMPARE(home.getRenderSize(), window);
        QCOMPARE(home.isScaledView(), shrunk);
        QCOMPARE(home.backgroundLabel()->size(), shrunk ? QSize(1280, 760) : window);
        // The scale is the UI state's business only from the first fit after showing.
        QCOMPARE(LdUIManager::getInstance()->getDPIScale(), 1.0f);
    }

    void fitRescalesEveryChild_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("topBar");
        QTest::addColumn<QSize>("column");
        QTest::addColumn<QSize>("logoColumn");
        QTest::addColumn<QSize>("version");
        QTest::addColumn<int>("versionPx");
        QTest::newRow("1.0") << QRect(0, 0, 1920, 1080) << 96.0 << 1.0f << QSize(1280, 760) << QSize(1280, 60)
                             << QSize(454, 675) << QSize(778, 660) << QSize(80, 40) << 14;
        QTest::newRow("1.25") << QRect(0, 0, 1920, 1080) << 120.0 << 1.25f << QSize(1600, 950)
                              << QSize(1600, 75) << QSize(567, 843) << QSize(972, 825) << QSize(100, 50)
                              << 17;
        QTest::newRow("1.4211") << QRect(0, 0, 1920, 1080) << 144.0 << float(1080.0 / 760.0)
                                << QSize(1819, 1080) << QSize(1818, 85) << QSize(645, 959) << QSize(1105, 937)
                                << QSize(113, 56) << 19;
        // Below 1.0 every child keeps its design size; the window shows them shrunk.
        QTest::newRow("0.8") << QRect(0, 0, 1024, 768) << 96.0 << 0.8f << QSize(1024, 608) << QSize(1280, 60)
                             << QSize(454, 675) << QSize(778, 660) << QSize(80, 40) << 14;
    }

    void fitRescalesEveryChild()
    {
        QFETCH(QRect, screen);
        QFETCH(qreal, dpi);
        QFETCH(float, scale);
        QFETCH(QSize, window);
        QFETCH(QSize, topBar);
        QFETCH(QSize, column);
        QFETCH(QSize, logoColumn);
        QFETCH(QSize, version);
        QFETCH(int, versionPx);
        LdTestScreen primary(screen, dpi, true);
        LdHomeWidget home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.adjustDPIChange(QRect());
        QVERIFY(qAbs(LdUIManager::getInstance()->getDPIScale() - scale) < 1e-5f);
        QCOMPARE(home.size(), window);
        QCOMPARE(home.getTopBar()->size(), topBar);
        QCOMPARE(home.getHomeMainWidget()->size(), column);
        QCOMPARE(home.getExtentdWidget()->size(), logoColumn);
        QCOMPARE(home.versionLabel()->size(), version);
        QCOMPARE(home.versionLabel()->font().pixelSize(), versionPx);
        const QSize background = home.backgroundLabel()->size();
        QCOMPARE(home.versionLabel()->geometry().bottomLeft(), QPoint(0, background.height() - 1));
        // Top bar across the top, columns under it, nothing outside the background.
        QCOMPARE(home.getTopBar()->geometry().topLeft(), QPoint(0, 0));
        for (QWidget* child : home.backgroundLabel()->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(home.backgroundLabel()))
                continue;
            const QRect inBackground(child->mapTo(home.backgroundLabel(), QPoint(0, 0)), child->size());
            QVERIFY2(QRect(QPoint(0, 0), background).contains(inBackground),
                     qPrintable(child->objectName() + QString(" %1,%2 %3x%4")
                                                          .arg(inBackground.x())
                                                          .arg(inBackground.y())
                                                          .arg(inBackground.width())
                                                          .arg(inBackground.height())));
        }
        // The page column keeps 46 (scaled) to the right edge; the logo column starts at the left.
        const QRect columnRect(home.getHomeMainWidget()->mapTo(home.backgroundLabel(), QPoint(0, 0)), column);
        QCOMPARE(background.width() - columnRect.right() - 1,
                 qMax(int(46 * LdHomeSizeRule::layoutScale(scale)), 46));
        QCOMPARE(home.getExtentdWidget()->mapTo(home.backgroundLabel(), QPoint(0, 0)).x(), 0);
    }

    // On a screen too small for the design the window fits inside it, and everything in it is
    // shown, whole and in proportion: the same picture as at full size, only smaller.
    void smallAreaShowsEverythingShrunk()
    {
        LdTestScreen primary(QRect(0, 0, 1920, 1080), 96, true);
        LdHomeWidget home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.adjustDPIChange(QRect());
        QCOMPARE(home.size(), QSize(1280, 760));
        QVERIFY(!home.isScaledView());
        const QImage full = home.grab().toImage();

        // A 1024x768 work area: inside it, one scale for width and height.
        home.adjustDPIChange(QRect(0, 0, 1024, 768));
        QCOMPARE(home.size(), QSize(1024, 608));
        QVERIFY(QRect(0, 0, 1024, 768).contains(QRect(QPoint(0, 0), home.size())));
        QCOMPARE(LdUIManager::getInstance()->getDPIScale(), 0.8f);
        QVERIFY(home.isScaledView());
        QCOMPARE(home.mapContentToWindow(home.backgroundLabel()), QRect(0, 0, 1024, 608));
        const QList<QWidget*> parts{home.getTopBar(),
                                    home.getTopBar()->closeButton(),
                                    home.getTopBar()->settingButton(),
                                    home.getTopBar()->minimizeButton(),
                                    home.getExtentdWidget(),
                                    home.getExtentdWidget()->logoLabel(),
                                    home.getHomeMainWidget(),
                                    home.versionLabel()};
        for (QWidget* part : parts) {
            const QRect content(part->mapTo(home.backgroundLabel(), QPoint(0, 0)), part->size());
            const QRect shown = home.mapContentToWindow(part);
            QVERIFY2(home.rect().contains(shown), qPrintable(part->objectName()));
            QVERIFY(qAbs(shown.left() - content.left() * 0.8) <= 1.0);
            QVERIFY(qAbs(shown.top() - content.top() * 0.8) <= 1.0);
            QVERIFY(qAbs(shown.width() - content.width() * 0.8) <= 1.5);
            QVERIFY(qAbs(shown.height() - content.height() * 0.8) <= 1.5);
        }
        const QImage small = home.grab().toImage();
        QCOMPARE(small.size(), QSize(1024, 608));
        const QImage expected =
            full.scaled(QSize(1024, 608), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double difference = meanDifference(small, expected);
        QVERIFY2(difference < 6.0, qPrintable(QString::number(difference)));

        // Back on a screen with room: the children follow the scale again, at full size.
        home.adjustDPIChange(QRect());
        QCOMPARE(home.size(), QSize(1280, 760));
        QVERIFY(!home.isScaledView());
        QCOMPARE(home.backgroundLabel()->parentWidget(), &home);
        QVERIFY(home.backgroundLabel()->isVisible());
        const double again = meanDifference(home.grab().toImage(), full);
        QVERIFY2(again < 1.0, qPrintable(QString::number(again)));
    }

    // A DPI change refits the window when it comes from the screen the window is on, and only then;
    // screens added after the window are followed too.
    void dpiChangeRefitsOnlyTheWindowsScreen()
    {
        LdTestScreen first(QRect(0, 0, 1920, 1080), 96, true, "first");
        LdHomeWidget home;
        home.move(100, 100);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.adjustDPIChange(QRect());
        QCOMPARE(home.size(), QSize(1280, 760));
        LdTestScreen second(QRect(1920, 0, 2560, 1440), 96, false, "second");

        LdTestLogCursor log;
        second.setDpi(192);
        QCOMPARE(home.size(), QSize(1280, 760));
        QCOMPARE(log.count("logicalDotsPerInchChanged"), 1);
        QCOMPARE(log.count("DPI change of a screen the window is not on: second"), 1);

        // On the second screen (a change of screen refits by itself). A widget's window takes the
        // screen its geometry lies on when it is made again for the new screen: move first.
        home.move(1920 + 50, 50);
        home.windowHandle()->setScreen(second.screen());
        QTRY_COMPARE(home.screen(), second.screen());
        home.adjustDPIChange(QRect());
        // 192 dpi: 2560x1520 does not fit 2560x1440.
        QCOMPARE(home.size(), QSize(2425, 1440));
        second.setDpi(96);
        QCOMPARE(home.size(), QSize(1280, 760));
        QCOMPARE(LdUIManager::getInstance()->getDPIScale(), 1.0f);
        first.setDpi(144);
        QCOMPARE(home.size(), QSize(1280, 760));
        QCOMPARE(log.count("DPI change of a screen the window is not on: first"), 1);
        second.setDpi(144);
        QCOMPARE(home.size(), QSize(1920, 1140));
        QCOMPARE(LdUIManager::getInstance()->getDPIScale(), 1.5f);
        QCOMPARE(home.getTopBar()->size(), QSize(1920, 90));

        // Back on the first screen, which is at 144 dpi by now.
        home.move(100, 0);
        home.windowHandle()->setScreen(first.screen());
        QTRY_COMPARE(home.screen(), first.screen());
        home.adjustDPIChange(QRect());
        QCOMPARE(home.size(), QSize(1819, 1080));
        second.setDpi(96);
        QCOMPARE(home.size(), QSize(1819, 1080));
    }

    // A DPI change while dialogs are open reaches them: the running common alert and the install
    // log take the new scale and stand centred over the refitted window.
    void dpiChangeReachesTheOpenDialogs()
    {
        LdTestScreen primary(QRect(0, 0, 1920, 1080), 96, true);
        LdHomeWidget home;
        home.move(40, 0);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.adjustDPIChange(QRect());
        QCOMPARE(home.size(), QSize(1280, 760));
        // The install log is built once the first frame is out; from then on it follows the scale.
        QTRY_VERIFY(home.hasShownFirstFrame());
        QVERIFY(LdLogDialog::existingInstance());

        const float scale = float(1080.0 / 760.0);
        LdCommonAlert reference("提示", "正文", "取消", "确定");
        const QSize alertBase = reference.size();
        reference.setDPIScale(scale);
        const QSize alertScaled = reference.size();
        QVERIFY(alertScaled.width() > alertBase.width());
        LdLogDialog logReference;
        logReference.setDPIScale(scale);
        const QSize logScaled = logReference.size();

        LdTestModalAnswerer answers;
        QRect alertBefore;
        QRect alertAfter;
        QRect window;
        answers.answerWith([&](QWidget* modal) {
            alertBefore = modal->geometry();
            primary.setDpi(144);
            window = home.geometry();
            alertAfter = modal->geometry();
            modal->close();
        });
        QCOMPARE(LdCommonAlertManager::getInstance()->showDiskAlertDlg("提示", "正文", true), 0);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(window.size(), QSize(1819, 1080));
        QCOMPARE(alertBefore.size(), alertBase);
        QCOMPARE(alertAfter.size(), alertScaled);
        const QPoint centre(window.x() + window.width() / 2, window.y() + window.height() / 2);
        QCOMPARE(alertAfter.topLeft(), centre - QPoint(alertScaled.width() / 2, alertScaled.height() / 2));
        LdLogDialog* log = LdLogDialog::getInstance();
        QCOMPARE(log->size(), logScaled);
        QCOMPARE(log->pos(), centre - QPoint(logScaled.width() / 2, logScaled.height() / 2));
    }

    // A change of screen (event 216) fits the window to the screen it is on now.
    void screenChangeRefits()
    {
        LdTestScreen primary(QRect(0, 0, 1920, 1080), 96, true);
        LdHomeWidget home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        LdUIManager::getInstance()->setDPIScale(2.0f);
        home.getTopBar()->setScale(2.0f);
        LdTestLogCursor log;
        QEvent change(QEvent::ScreenChangeInternal);
        QApplication::sendEvent(&home, &change);
        QCOMPARE(log.count("ScreenChangeInternal"), 1);
        QCOMPARE(LdUIManager::getInstance()->getDPIScale(), 1.0f);
        QCOMPARE(home.getTopBar()->size(), QSize(1280, 60));
        QCOMPARE(home.size(), QSize(1280, 760));
    }

    // Before the window has a native window there is no screen to fit to: the DPI alone decides.
    void fitBeforeShowUsesTheDpiAlone()
    {
        LdTestScreen primary(QRect(0, 0, 1024, 768), 144, true);
        LdHomeWidget home;
        QVERIFY(!home.windowHandle());
        LdTestLogCursor log;
        home.adjustDPIChange(QRect());
        QCOMPARE(log.count("pWindow is nullptr"), 1);
        QCOMPARE(home.size(), QSize(1920, 1140));
        QCOMPARE(LdUIManager::getInstance()->getDPIScale(), 1.5f);
    }

    void dragByTheTopBarOnly_data()
    {
        QTest::addColumn<bool>("small");
        QTest::addColumn<QPoint>("press"); // in design coordinates of the window
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");
        for (bool small : {false, true}) {
            const char* size = small ? "shrunk" : "full size";
            QTest::addRow("%s: left in the top bar", size)
                << small << QPoint(600, 30) << int(Qt::LeftButton) << true;
            QTest::addRow("%s: left at the top bar's left end", size)
                << small << QPoint(5, 5) << int(Qt::LeftButton) << true;
            QTest::addRow("%s: left under the top bar", size)
                << small << QPoint(600, 200) << int(Qt::LeftButton) << false;
            QTest::addRow("%s: left on the version", size)
                << small << QPoint(20, 745) << int(Qt::LeftButton) << false;
            QTest::addRow("%s: right in the top bar", size)
                << small << QPoint(600, 30) << int(Qt::RightButton) << false;
        }
    }

    void dragByTheTopBarOnly()
    {
        QFETCH(bool, small);
        QFETCH(QPoint, press);
        QFETCH(int, button);
        QFETCH(bool, moves);
        LdTestScreen primary(small ? QRect(0, 0, 1024, 768) : QRect(0, 0, 1920, 1080), 96, true);
        LdHomeWidget home;
        home.move(10, 20);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.adjustDPIChange(QRect());
        QCOMPARE(home.isScaledView(), small);
        const qreal factor = small ? 0.8 : 1.0;
        const QPoint start = home.pos();
        const QPoint pressGlobal =
            home.mapToGlobal(QPoint(qRound(press.x() * factor), qRound(press.y() * factor)));
        const auto mouseButton = Qt::MouseButton(button);
        QWidget* grabber = home.childAt(home.mapFromGlobal(pressGlobal));
        sendMouse(home, QEvent::MouseButtonPress, pressGlobal, mouseButton, mouseButton, grabber);
        // Moves go to the widget that took the press, as an X server's implicit grab does.
        sendMouse(home, QEvent::MouseMove, pressGlobal + QPoint(37, 23), Qt::NoButton, mouseButton, grabber);
        sendMouse(home, QEvent::MouseMove, pressGlobal + QPoint(70, 41), Qt::NoButton, mouseButton, grabber);
        QCOMPARE(home.pos(), moves ? start + QPoint(70, 41) : start);
        sendMouse(home, QEvent::MouseButtonRelease, pressGlobal + QPoint(70, 41), mouseButton, Qt::NoButton,
                  grabber);
        // After the release nothing drags.
        sendMouse(home, QEvent::MouseMove, pressGlobal + QPoint(90, 90), Qt::NoButton, Qt::NoButton, grabber);
        QCOMPARE(home.pos(), moves ? start + QPoint(70, 41) : start);
    }

    // A button of the top bar takes its press: a click, not a drag, at any scale.
    void buttonsAreClickedNotDragged_data()
    {
        QTest::addColumn<bool>("small");
        QTest::newRow("full size") << false;
        QTest::newRow("shrunk") << true;
    }

    void buttonsAreClickedNotDragged()
    {
        QFETCH(bool, small);
        LdTestScreen primary(small ? QRect(0, 0, 1024, 768) : QRect(0, 0, 1920, 1080), 96, true);
        LdHomeWidget home;
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.adjustDPIChange(QRect());
        QPushButton* settings = home.getTopBar()->settingButton();
        const QRect shown = home.mapContentToWindow(settings);
        const QPoint global = home.mapToGlobal(shown.center());
        QSignalSpy opened(home.getTopBar(), &LdHomeTopBar::openSettingView);
        const QPoint start = home.pos();
        QWidget* grabber = home.childAt(shown.center());
        QVERIFY(grabber);
        // The click opens the settings dialog, which is closed unchanged.
        LdTestModalAnswerer answers;
        answers.pressEscape();
        sendMouse(home, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton, grabber);
        sendMouse(home, QEvent::MouseMove, global + QPoint(3, 2), Qt::NoButton, Qt::LeftButton, grabber);
        sendMouse(home, QEvent::MouseButtonRelease, global + QPoint(3, 2), Qt::LeftButton, Qt::NoButton,
                  grabber);
        QCOMPARE(home.pos(), start);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(answers.answered(), QStringList{QStringLiteral("LdSettingDialog")});
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHomeDpi)
#include "tst_homedpi.moc"
