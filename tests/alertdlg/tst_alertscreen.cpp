// The alerts and the toast as an X server shows them: their background pictures, button pictures,
// icons and Chinese texts. Each shot is also saved under the build folder ("screenshots") for a
// person to look at.
#include "LdTestScreenshot.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdDiskAlert.h"
#include "Widget/AlertDlg/LdDiskSpaceNotEnoughAlert.h"
#include "Widget/AlertDlg/LdNotifyDlg.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {
// Installed as the user-busy source by initTestCase and taken out by cleanupTestCase, so the
// answer stays the same for the whole run.
bool notBusy()
{
    return false;
}

// Pixels of region in shot close to colour: text drawn in that colour leaves many.
int pixelsNear(const QImage& shot, const QRect& region, const QColor& colour, int tolerance)
{
    int count = 0;
    // Clipping keeps pixelColor inside the image. A region wholly outside the shot becomes empty,
    // the loops do not run and the count is 0, so the callers' "more than n" checks fail.
    const QRect r = region.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The tolerance holds for each channel on its own. For the title colour 0x18 (24) with
            // tolerance 60, red, green and blue may each lie between 0 and 84, which takes in many
            // of the softened glyph edges.
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

void save(const QImage& shot, const QString& name)
{
    // mkpath makes missing parents and accepts a folder that is already there. The result of the
    // save is not checked, so a shot that cannot be written does not fail a test.
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    shot.save(dir + "/" + name + ".png");
}

QRect inWindow(QWidget* window, QWidget* child)
{
    // pos() would be relative to the direct parent only; mapTo also covers children nested in
    // other widgets. The window must be an ancestor of the child.
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

// The left and right ends of a button, where its text never reaches, against its picture.
bool buttonShowsPicture(const QImage& shot, QWidget* window, QWidget* button, const QString& picture,
                        QString* why)
{
    // The picture is brought to the button's own size first, so that both can be cut with the same
    // rectangles.
    const QImage expected =
        QImage(picture).scaled(button->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QRect area = inWindow(window, button);
    // A button 192 px wide gives strips of 32 px: columns 0 to 31 and 160 to 191 are compared, and
    // the middle is left out.
    const int strip = area.width() / 6;
    const QRect ends[] = {QRect(0, 0, strip, area.height()),
                          QRect(area.width() - strip, 0, strip, area.height())};
    // The ends are in button coordinates: they cut the expected picture as they are, and are moved
    // by the button's place in the window for the shot. The first end that differs decides the
    // result.
    for (const QRect& end : ends) {
        if (!LdTestScreenshot::matchesPicture(shot, end.translated(area.topLeft()), expected.copy(end), why))
            return false;
    }
    return true;
}

QImage scaledPicture(const QString& path, const QSize& size)
{
    return QImage(path).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
} // namespace

// Qt Test runs initTestCase first and cleanupTestCase last; commonAlert runs once for each row of
// commonAlert_data.
class TestAlertScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        LdCommonUtil::setUserBusySourceForTest(notBusy);
    }

    void cleanupTestCase() { LdCommonUtil::setUserBusySourceForTest(nullptr); }

    void commonAlert_data()
    {
        // Columns must be declared before the rows, and each row gives its values in the same
        // order. QFETCH finds them by these names and types.
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("body");
        QTest::newRow("question") << true
                                  << "确定要修复游戏吗？修复将检查全部游戏文件，并重新下载损坏或缺失的文件。";
        QTest::newRow("message") << false << "磁盘空间不足，请清理空间后重试。";
    }

    void commonAlert()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, body);
        LdCommonAlert alert("提示", body, "取消", "确定");
        alert.setCancelVisible(cancel);
        QVERIFY(LdTestScreenshot::showAndWait(&alert));
        const QSize size(556, 364);
        // The strips and the centre used below are fixed numbers for a 556 x 364 window, so the
        // size is settled first.
        QCOMPARE(alert.size(), size);

        QString why;
        // Background beside the children: the strip above the title row.
        const QImage background = scaledPicture(":/ld/backgroud/bg_556x364.png", size);
        const QRect topStrip(0, 0, 556, 8);
        QVERIFY2(LdTestScreenshot::waitForPicture(&alert, topStrip, background.copy(topStrip), &why),
                 qPrintable(why));
        auto* right = alert.findChild<QPushButton*>("rightButton");
        auto* left = alert.findChild<QPushButton*>("leftButton");
        auto* close = alert.findChild<QPushButton*>("closeButton");
        QImage shot;
        // Each retry evaluates the whole expression again: the comma operator takes a new shot,
        // then compares it. When it passes, shot holds the very frame that matched, and the later
        // checks use that one. The extra parentheses keep the macro from splitting at the comma.
        QTRY_VERIFY2(
            (shot = LdTestScreenshot::grab(&alert),
             buttonShowsPicture(shot, &alert, right, ":/ld/button/btn_confirm_normal_192_52.png", &why)),
            qPrintable(why));
        // Saved before the remaining checks, so the picture is there to look at when one of them
        // fails.
        save(shot, cancel ? "common_alert_question" : "common_alert_message");
        // Without the cancel button the other one must stand in the middle, 556 / 2 = 278. A
        // button 192 px wide would cover 182 to 373, and center() rounds 277.5 down to 277, hence
        // the tolerance of 1.
        if (cancel)
            QVERIFY2(buttonShowsPicture(shot, &alert, left, ":/ld/button/btn_cancel_normal_192_52.png", &why),
                     qPrintable(why));
        else
            QVERIFY(qAbs(inWindow(&alert, right).center().x() - 278) <= 1);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, inWindow(&alert, close),
                                                  QImage(":/ld/setting/close_normal.png"), &why),
                 qPrintable(why));
        // Dark title glyphs, body glyphs on the white body, white text on the gold button.
        QVERIFY(pixelsNear(shot, inWindow(&alert, alert.findChild<QLabel*>("titleLabel")),
                           QColor(0x18, 0x18, 0x18), 60) > 40);
        QVERIFY(pixelsNear(shot, inWindow(&alert, alert.findChild<QLabel*>("contentLabel")),
                           QColor(0x3d, 0x3d, 0x3d), 60) > 100);
        QVERIFY(pixelsNear(shot, inWindow(&alert, right), QColor(255, 255, 255), 30) > 20);
    }

    void diskSpaceAlert()
    {
        LdDiskSpaceNotEnoughAlert alert("1.00GB", "10.00MB", QDir::tempPath(), "取消", "重试");
        QVERIFY(LdTestScreenshot::showAndWait(&alert));
        QString why;
        auto* right = alert.findChild<QPushButton*>("rightButton");
        auto* left = alert.findChild<QPushButton*>("leftButton");
        QImage shot;
        QTRY_VERIFY2(
            (shot = LdTestScreenshot::grab(&alert),
             buttonShowsPicture(shot, &alert, right, ":/ld/button/btn_confirm_normal_192_52.png", &why)),
            qPrintable(why));
        save(shot, "disk_space_alert");
        QVERIFY2(buttonShowsPicture(shot, &alert, left, ":/ld/button/btn_cancel_normal_192_52.png", &why),
                 qPrintable(why));
        auto* folder = alert.findChild<QPushButton*>("openFolderButton");
        QVERIFY(pixelsNear(shot, inWindow(&alert, folder), QColor(230, 230, 230), 6) > 100);
        // The free space in red, the message in the body colour.
        QVERIFY(pixelsNear(shot, inWindow(&alert, alert.findChild<QLabel*>("sizeLabel")), QColor(240, 43, 56),
                           50) > 20);
        QVERIFY(pixelsNear(shot, inWindow(&alert, alert.findChild<QLabel*>("messageLabel")),
                           QColor(0x3d, 0x3d, 0x3d), 60) > 100);
    }

    void toast()
    {
        // Made with new because closing is expected to destroy it, as the end of this test checks;
        // an object on the stack would then be destroyed twice.
        auto* toast = new LdNotifyDlg("游戏安装完成", "Glimmer Reach", 96);
        QPointer<LdNotifyDlg> alive(toast);
        QVERIFY(LdTestScreenshot::showAndWait(toast));
        QString why;
        auto* icon = toast->findChild<QLabel*>("iconLabel");
        QVERIFY2(LdTestScreenshot::waitForPicture(toast, inWindow(toast, icon),
                                                  QImage(":/ld/home/icon_88.png"), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(toast);
        save(shot, "toast");
        QCOMPARE(shot.size(), QSize(456, 120));
        const QImage background = scaledPicture(":/ld/backgroud/notify_bg.png", QSize(456, 120));
        // The last 16 rows of the 120 px height, 104 to 119.
        const QRect bottom(0, 104, 456, 16);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, bottom, background.copy(bottom), &why),
                 qPrintable(why));
        auto* close = toast->findChild<QPushButton*>("closeButton");
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, inWindow(toast, close),
                                                  QImage(":/ld/button/btn_close_28_nor.png"), &why),
                 qPrintable(why));
        QVERIFY(pixelsNear(shot, inWindow(toast, toast->findChild<QLabel*>("firstLabel")),
                           QColor(255, 255, 255), 40) > 40);
        const QRect available = toast->screen()->availableGeometry();
        QCOMPARE(toast->frameGeometry().topLeft(), LdNotifyDlg::cornerPosition(available, toast->size()));
        toast->close();
        // QPointer turns null when the object is destroyed. The check is retried with events
        // running, since deletion may wait for the event loop; the raw pointer must not be used
        // after close().
        QTRY_VERIFY(alive.isNull());
    }

    void diskAlertWindow()
    {
        LdDiskAlert window("D:/Games/Glimmer Reach Game");
        QVERIFY(LdTestScreenshot::showAndWait(&window));
        QString why;
        auto* ok = window.findChild<QPushButton*>("okButton");
        QImage shot;
        QTRY_VERIFY2((shot = LdTestScreenshot::grab(&window),
                      buttonShowsPicture(shot, &window, ok, ":/ld/button/error_bg.png", &why)),
                     qPrintable(why));
        save(shot, "disk_alert_window");
        QVERIFY(pixelsNear(shot, inWindow(&window, window.findChild<QLabel*>("messageLabel")),
                           QColor(51, 51, 51), 60) > 40);
    }
};

// The generated main creates the application object, which applicationDirPath() in save() depends
// on.
QTEST_MAIN(TestAlertScreen)
#include "tst_alertscreen.moc"
