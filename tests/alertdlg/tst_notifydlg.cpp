// The notification toast: sizes by screen DPI, its corner, the 5 s display and the fade, refusal
// while the user is busy, the close button, and a click that brings the main window back.
#include "Game/LdGameRequestManager.h"
#include "LdTestLogCursor.h"
#include "LdTestLoopbackServices.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/AlertDlg/LdNotifyDlg.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

namespace {
// Installed through setUserBusySourceForTest as a plain function, so it holds no state; a case
// changes the answer by installing the other function.
bool busy()
{
    return true;
}
bool notBusy()
{
    return false;
}

// Returns the first child timer with this interval, or null. The interval is all that tells the
// display timer (5000) from the fade timer (kFadeStepMs), so a timer restarted with another
// interval is no longer found under its old one.
QTimer* timerWithInterval(QObject* owner, int interval)
{
    for (QTimer* timer : owner->findChildren<QTimer*>()) {
        if (timer->interval() == interval)
            return timer;
    }
    return nullptr;
}

// Goes through all top-level widgets, hidden ones included, so a refused toast is found too as
// long as its deferred deletion has not run.
QList<LdNotifyDlg*> toasts()
{
    QList<LdNotifyDlg*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* toast = qobject_cast<LdNotifyDlg*>(window))
            found << toast;
    }
    return found;
}
} // namespace

// Toasts normally live on the heap here, because closing deletes them, and a QPointer tells when
// that has happened. A toast on the stack has to clear WA_DeleteOnClose, or a close would delete
// an object that was never allocated with new.
class TestNotifyDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The services have to be up before any case runs; a failed check in initTestCase makes Qt
        // Test skip all cases.
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        // Whatever the desktop running the tests shows, the user is not busy unless a case says so.
        LdCommonUtil::setUserBusySourceForTest(notBusy);
    }

    // A failed check returns from its case at once, so the busy answer is put back here rather
    // than at the end of each case. toasts() returns its own list, so deleting while looping does
    // not disturb the iteration.
    void cleanup()
    {
        LdCommonUtil::setUserBusySourceForTest(notBusy);
        // Toasts left by a failed case must not leak into the next.
        for (LdNotifyDlg* toast : toasts())
            delete toast;
    }

    void cleanupTestCase()
    {
        LdCommonUtil::setUserBusySourceForTest(nullptr);
        // Runs while m_services still exists, since that member goes only with the test object.
        LdGameRequestManager::instance()->stopRequests();
    }

    // The expected numbers are the 96 dpi design times dpi / 96. At 144 the factor is 1.5: 456 x
    // 120 becomes 684 x 180, the icon 88 becomes 132 and the first font 22 becomes 33.
    void sizesByScreenDpi_data()
    {
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("firstFont");
        QTest::addColumn<int>("secondFont");
        QTest::addColumn<int>("close");
        QTest::addColumn<int>("iconX");
        QTest::newRow("96 dpi") << qreal(96) << QSize(456, 120) << 88 << 22 << 20 << 28 << 16;
        QTest::newRow("144 dpi") << qreal(144) << QSize(684, 180) << 132 << 33 << 30 << 42 << 24;
        // 72 / 96 would shrink the toast to 342 x 90; the factor stops at 1, so this row equals
        // the 96 dpi one.
        QTest::newRow("72 dpi keeps the design")
            << qreal(72) << QSize(456, 120) << 88 << 22 << 20 << 28 << 16;
        // The factor is 1.25, and 22 * 1.25 = 27.5 is expected as 27: fractions are cut off, not
        // rounded.
        QTest::newRow("120 dpi") << qreal(120) << QSize(570, 150) << 110 << 27 << 25 << 35 << 20;
    }

    void sizesByScreenDpi()
    {
        QFETCH(qreal, dpi);
        QFETCH(QSize, size);
        QFETCH(int, icon);
        QFETCH(int, firstFont);
        QFETCH(int, secondFont);
        QFETCH(int, close);
        QFETCH(int, iconX);
        LdNotifyDlg toast("游戏安装完成", "Glimmer Reach", dpi);
        toast.setAttribute(Qt::WA_DeleteOnClose, false);
        // The toast is never shown here, so the layout has to be run by hand before the label's
        // size and position mean anything.
        toast.layout()->activate();
        // Equal minimum and maximum make the size fixed.
        QCOMPARE(toast.minimumSize(), size);
        QCOMPARE(toast.maximumSize(), size);
        auto* iconLabel = toast.findChild<QLabel*>("iconLabel");
        QCOMPARE(iconLabel->size(), QSize(icon, icon));
        QCOMPARE(iconLabel->x(), iconX);
        QCOMPARE(toast.findChild<QLabel*>("firstLabel")->font().pixelSize(), firstFont);
        QVERIFY(toast.findChild<QLabel*>("firstLabel")->font().bold());
        QCOMPARE(toast.findChild<QLabel*>("secondLabel")->font().pixelSize(), secondFont);
        QCOMPARE(toast.findChild<QPushButton*>("closeButton")->size(), QSize(close, close));
        QVERIFY(toast.dpiScale() >= 1.0f);
    }

    void looks()
    {
        LdNotifyDlg toast("游戏修复完成", "Glimmer Reach", 96);
        QCOMPARE(toast.backgroundPath(), QString(":/ld/backgroud/notify_bg.png"));
        // Qt::Tool shares bits with other window types, so the type is compared under the mask
        // instead of being tested with a plain AND.
        QCOMPARE(toast.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(toast.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(toast.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(toast.testAttribute(Qt::WA_DeleteOnClose));
        auto* first = toast.findChild<QLabel*>("firstLabel");
        auto* second = toast.findChild<QLabel*>("secondLabel");
        QCOMPARE(first->text(), QString("游戏修复完成"));
        QCOMPARE(second->text(), QString("Glimmer Reach"));
        QCOMPARE(first->palette().color(QPalette::WindowText), QColor(255, 255, 255, 255));
        // Alpha 153 is 60 % of 255: the second line is a dimmer white than the first.
        QCOMPARE(second->palette().color(QPalette::WindowText), QColor(255, 255, 255, 153));
        QVERIFY(toast.findChild<QPushButton*>("closeButton")->styleSheet().contains("btn_close_28_nor.png"));
        // Cleared only now because the attribute's initial state is checked above, and this toast
        // is on the stack.
        toast.setAttribute(Qt::WA_DeleteOnClose, false);
    }

    void cornerPosition_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // QRect::right() and bottom() are one less than the width and height: 1919 - 24 - 456 =
        // 1439 and 1039 - 24 - 120 = 895.
        QTest::newRow("1920x1040") << QRect(0, 0, 1920, 1040) << QSize(456, 120) << QPoint(1439, 895);
        // The margin stays 24 although this toast has the 1.5 times size, and the screen's own
        // origin (1920, 40) is carried into the result.
        QTest::newRow("second screen") << QRect(1920, 40, 1280, 984) << QSize(684, 180)
                                       << QPoint(1920 + 1279 - 24 - 684, 40 + 983 - 24 - 180);
        // An empty QRect has right and bottom at -1, so the result is the off-screen point (-481,
        // -145) rather than a special case.
        QTest::newRow("no screen") << QRect() << QSize(456, 120) << QPoint(-1 - 24 - 456, -1 - 24 - 120);
    }

    void cornerPosition()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QCOMPARE(LdNotifyDlg::cornerPosition(available, size), expected);
    }

    void shownInTheCornerForFiveSeconds()
    {
        LdTestLogCursor log;
        auto* toast = new LdNotifyDlg("游戏更新完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        toast->show();
        QVERIFY(toast->isVisible());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(toast->pos(), LdNotifyDlg::cornerPosition(available, QSize(456, 120)));
        QTimer* showTimer = timerWithInterval(toast, 5000);
        QVERIFY(showTimer);
        QVERIFY(showTimer->isActive());
        QCOMPARE(toast->opacity(), 1.0);
        QCOMPARE(log.messages("setVisible"), QList<QByteArray>({"show LdNotifyDlg"}));
        // Showing again starts the 5 s over without a second fade.
        toast->show();
        // A single child timer shows that the second show() added no other display timer and that
        // no fade timer exists yet.
        QCOMPARE(toast->findChildren<QTimer*>().size(), 1);
        delete toast;
    }

    // When the display time is up the toast fades in ten steps of 0.1 and closes itself on the
    // eleventh, deleted.
    void fadesOutAndIsDeleted()
    {
        LdTestLogCursor log;
        auto* toast = new LdNotifyDlg("游戏安装完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        toast->show();
        QTimer* showTimer = timerWithInterval(toast, 5000);
        QVERIFY(showTimer);
        // Time is up now rather than in 5 s.
        showTimer->start(0);
        // The fade timer turns up only after the display timer has fired, which needs the event
        // loop.
        QTRY_VERIFY(timerWithInterval(toast, LdNotifyDlg::kFadeStepMs));
        QVERIFY(!showTimer->isActive());
        QTimer* fadeTimer = timerWithInterval(toast, LdNotifyDlg::kFadeStepMs);
        int steps = 0;
        QList<double> opacities;
        // A direct connection runs inside the emission, so the step that closes the toast is
        // counted as well.
        connect(fadeTimer, &QTimer::timeout, this, [&] { ++steps; });
        // Queued, so the opacity is read after the step has finished. By then the toast may be
        // gone, hence the check of the guarded pointer.
        connect(
            fadeTimer, &QTimer::timeout, this,
            [&] {
                if (alive)
                    opacities << alive->opacity();
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 20000);
        QCOMPARE(steps, 11);
        // Fewer readings than steps are accepted, because the last queued ones can find the toast
        // already deleted.
        QVERIFY(opacities.size() >= 9);
        for (int i = 1; i < opacities.size(); ++i)
            QVERIFY(opacities.at(i) < opacities.at(i - 1));
        // The first step goes from 1.0 to 0.9; the tolerance is there because 0.1 has no exact
        // binary form.
        QVERIFY(qAbs(opacities.first() - 0.9) < 1e-9);
        // One entry for the whole fade, not one per step.
        QCOMPARE(log.messages("fadeStep"), QList<QByteArray>({"fade out and close"}));
    }

    void fadeOutStepsTheWindowOpacity()
    {
        auto* toast = new LdNotifyDlg("游戏安装完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        toast->show();
        toast->fadeOut();
        // fadeOut() stops the display timer but leaves its interval, so the lookup by 5000 still
        // finds it.
        QVERIFY(!timerWithInterval(toast, 5000)->isActive());
        // Below 0.75 means at least three steps have run: 0.9, 0.8, 0.7.
        QTRY_VERIFY(toast->opacity() < 0.75);
        // QWidget keeps its opacity in 1/255 units, so 0.7 reads back as 178 / 255, about 0.698.
        // An exact comparison would fail.
        QVERIFY(qAbs(toast->windowOpacity() - toast->opacity()) < 0.01);
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 20000);
    }

    // Busy: nothing shows, the refusal is logged, and the toast is deleted once the event loop runs.
    void refusedWhileTheUserIsBusy()
    {
        LdCommonUtil::setUserBusySourceForTest(busy);
        LdTestLogCursor log;
        auto* toast = new LdNotifyDlg("游戏安装完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        toast->show();
        QVERIFY(alive);
        QVERIFY(!toast->isVisible());
        QCOMPARE(log.messages("setVisible"),
                 QList<QByteArray>({"full screen window exists, can not show LdNotifyDlg"}));
        QTRY_VERIFY(alive.isNull());
    }

    void managerShowsAToast_data()
    {
        QTest::addColumn<bool>("userBusy");
        QTest::newRow("free") << false;
        QTest::newRow("busy") << true;
    }

    void managerShowsAToast()
    {
        QFETCH(bool, userBusy);
        LdCommonUtil::setUserBusySourceForTest(userBusy ? busy : notBusy);
        LdCommonAlertManager manager;
        manager.showNotifyDlg("游戏修复完成", "Glimmer Reach");
        // The toast is looked up among the top-level windows. In the busy row it is there too,
        // hidden, because no event loop has run since the refusal.
        const QList<LdNotifyDlg*> shown = toasts();
        QCOMPARE(shown.size(), 1);
        QPointer<LdNotifyDlg> alive(shown.first());
        QCOMPARE(alive->isVisible(), !userBusy);
        QCOMPARE(alive->findChild<QLabel*>("firstLabel")->text(), QString("游戏修复完成"));
        QCOMPARE(alive->findChild<QLabel*>("secondLabel")->text(), QString("Glimmer Reach"));
        if (userBusy) {
            QTRY_VERIFY(alive.isNull());
            return;
        }
        QTest::mouseClick(alive->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        QTRY_VERIFY(alive.isNull());
    }

    void closeButtonEndsItAtOnce_data()
    {
        QTest::addColumn<bool>("fading");
        QTest::newRow("while shown") << false;
        QTest::newRow("while fading") << true;
    }

    void closeButtonEndsItAtOnce()
    {
        QFETCH(bool, fading);
        auto* toast = new LdNotifyDlg("游戏安装完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        toast->show();
        if (fading)
            toast->fadeOut();
        QTest::mouseClick(toast->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        QVERIFY(!toast->isVisible());
        // The toast is closed but not yet deleted, so its timers can still be inspected. Neither
        // the display nor the fade timer may go on running after the close.
        for (QTimer* timer : toast->findChildren<QTimer*>())
            QVERIFY(!timer->isActive());
        QTRY_VERIFY(alive.isNull());
    }

    void cannotBeDragged()
    {
        LdNotifyDlg toast("游戏安装完成", "Glimmer Reach", 96);
        toast.setAttribute(Qt::WA_DeleteOnClose, false);
        toast.show();
        const QPoint start = toast.pos();
        QTest::mousePress(&toast, Qt::LeftButton, Qt::NoModifier, QPoint(200, 60));
        // Built by hand as a drag looks: no button caused the move, but the left one is held. It
        // lies 60 right of and 30 below the press, so a draggable window would have moved.
        QMouseEvent move(QEvent::MouseMove, QPointF(260, 90), toast.mapToGlobal(QPoint(260, 90)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&toast, &move);
        QCOMPARE(toast.pos(), start);
    }

    void clickWithoutMainWindowLeavesTheToast()
    {
        // Precondition of the case: no LdHomeWidget is alive at this point.
        QCOMPARE(LdUIManager::getInstance()->getMainWidget(), nullptr);
        LdTestLogCursor log;
        auto* toast = new LdNotifyDlg("游戏安装完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        toast->show();
        QTest::mouseClick(toast, Qt::LeftButton, Qt::NoModifier, QPoint(200, 60));
        QCOMPARE(log.messages("mouseReleaseEvent"), QList<QByteArray>({"clicked LdNotifyDlg"}));
        // Carries out pending deletions now, so a toast that had scheduled its own would be gone
        // at the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(alive);
        QVERIFY(toast->isVisible());
        delete toast;
    }

    // The main window comes back: hidden to the tray as a tool window it returns as a normal
    // window (not a bare widget without window type); visible but minimised it is shown normally.
    void clickBringsTheMainWindowBack_data()
    {
        QTest::addColumn<bool>("hiddenToTray");
        QTest::addColumn<int>("button");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("hidden as a tool window") << true << int(Qt::LeftButton) << QByteArray("show");
        QTest::newRow("hidden, right button") << true << int(Qt::RightButton) << QByteArray("show");
        QTest::newRow("minimised") << false << int(Qt::LeftButton) << QByteArray("showNormal");
    }

    void clickBringsTheMainWindowBack()
    {
        QFETCH(bool, hiddenToTray);
        QFETCH(int, button);
        QFETCH(QByteArray, logged);
        LdHomeWidget window;
        // Constructing the window is enough to make it the main widget; the test registers
        // nothing.
        QCOMPARE(LdUIManager::getInstance()->getMainWidget(), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Taken before the tool flag is added, as the flags the click has to restore.
        const Qt::WindowFlags ownFlags = window.windowFlags();
        if (hiddenToTray) {
            window.hide();
            // Qt::Tool (0xb) contains the Qt::Window bit (0x1), so OR-ing it in turns the type
            // from Window into Tool.
            window.setWindowFlags(window.windowFlags() | Qt::Tool);
            QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        } else {
            window.showMinimized();
            // The window system may minimise with a delay, so the state is waited for.
            QTRY_VERIFY(window.isMinimized());
        }

        LdTestLogCursor log;
        auto* toast = new LdNotifyDlg("游戏安装完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        toast->show();
        QTest::mouseClick(toast, Qt::MouseButton(button), Qt::NoModifier, QPoint(200, 60));

        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        // Clearing the Tool bits alone would take the Window bit with them and leave a bare
        // widget; the type has to be set to Window again.
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        QCOMPARE(window.windowFlags(), ownFlags);
        QVERIFY(window.isWindow());
        // The second entry tells which way the window came back: show for the hidden one,
        // showNormal for the minimised one.
        QCOMPARE(log.messages("mouseReleaseEvent"), QList<QByteArray>({"clicked LdNotifyDlg", logged}));
        QTRY_VERIFY(alive.isNull());
    }

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestNotifyDlg)
#include "tst_notifydlg.moc"
