// The exit prompt and the install error dialog as an X server shows them: background, icon,
// divider and button pictures, and the texts drawn; the shots are kept under the build folder.
#include "LdTestScreenshot.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/AlertDlg/LdErrorDialog.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// mapTo() walks up through every parent between the two widgets, so child may be nested in layouts
// or frames but must be a descendant of dialog. The callers use the result directly as pixel
// positions in the shot.
QRect inDialog(QWidget* child, QWidget* dialog)
{
    return QRect(child->mapTo(dialog, QPoint(0, 0)), child->size());
}

// Pixels of region whose grey level lies beyond threshold (dark when below is true).
int pixelsBeyond(const QImage& shot, const QRect& region, int threshold, bool below)
{
    int count = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence <=. A
    // region with top 5 and height 10 covers rows 5 to 14. An empty region counts as 0; region
    // must lie within the shot.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const int grey = qGray(shot.pixel(x, y));
            // Both comparisons are strict, so a pixel exactly at the threshold counts neither as
            // dark nor as bright.
            if (below ? grey < threshold : grey > threshold)
                ++count;
        }
    }
    return count;
}

// mkpath() also succeeds when the folder is already there. The result is that of save(), so a
// folder that could not be made shows up as false here too.
bool keep(const QImage& shot, const QString& name)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR")) + "/../screenshots";
    QDir().mkpath(folder);
    return shot.save(folder + "/" + name);
}
} // namespace

class TestExitDialogScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QtTest runs none of the test functions when initTestCase() fails, so without a real
        // display the whole program fails instead of comparing meaningless shots.
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
    }

    void exitPrompt_data()
    {
        // QtTest checks the type of each streamed value against its column, which is why the
        // scales are written 1.0f and 1.5f; a plain 1.5 is a double and would not match.
        QTest::addColumn<float>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.0") << 1.0f << "退出启动器会中断游戏下载，是否确认关闭？";
        QTest::newRow("1.5, long text")
            << 1.5f << "正在预下载新版本，如退出程序将终止预下载，并保存下载进度。";
    }

    void exitPrompt()
    {
        QFETCH(float, scale);
        QFETCH(QString, text);

        LdAlertDialog dialog(QStringLiteral("提示"), text);
        dialog.setScale(scale);
        QVERIFY(LdTestScreenshot::showAndWait(&dialog));
        // findChild() matches on objectName and returns null when there is no such child. These
        // names are therefore part of what the dialog must keep, and the check below stops the
        // test before a null is used.
        auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
        auto* exit = dialog.findChild<QPushButton*>("exitButton");
        auto* close = dialog.findChild<QPushButton*>("closeButton");
        auto* icon = dialog.findChild<QLabel*>("iconLabel");
        auto* message = dialog.findChild<QLabel*>("messageLabel");
        auto* title = dialog.findChild<QLabel*>("titleLabel");
        QVERIFY(cancel && exit && close && icon && message && title);

        // The left quarter of each button holds no text.
        const int quarter = cancel->width() / 4;
        // Only the strip free of text can be compared with the bare button picture. Its
        // counterpart is the left 48 pixels of the picture, a quarter of 192.
        const QRect cancelEdge(inDialog(cancel, &dialog).topLeft(), QSize(quarter, cancel->height()));
        const QRect exitEdge(inDialog(exit, &dialog).topLeft(), QSize(quarter, exit->height()));
        const QImage cancelPicture(":/ld/button/btn_cancel_normal_192_52.png");
        const QImage exitPicture(":/ld/button/btn_confirm_normal_192_52.png");
        QString why;
        QVERIFY2(
            LdTestScreenshot::waitForPicture(&dialog, cancelEdge, cancelPicture.copy(0, 0, 48, 52), &why),
            qPrintable(why));
        QVERIFY2(LdTestScreenshot::waitForPicture(&dialog, exitEdge, exitPicture.copy(0, 0, 48, 52), &why),
                 qPrintable(why));
        // Taken only after both buttons have shown their pictures; the checks below all work on
        // this one shot.
        const QImage shot = LdTestScreenshot::grab(&dialog);
        // Saved before the remaining checks, so a failure there still leaves the picture to look
        // at. Spaces are replaced in the whole name: the second row gives
        // exit_prompt_1.5,_long_text.png.
        QVERIFY(
            keep(shot, QStringLiteral("exit_prompt_%1.png").arg(QTest::currentDataTag()).replace(' ', '_')));

        QVERIFY2(LdTestScreenshot::matchesPicture(shot, inDialog(close, &dialog),
                                                  QImage(":/ld/setting/close_normal.png"), &why),
                 qPrintable(why));
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, inDialog(icon, &dialog),
                                                  QImage(":/ld/button/warn.png"), &why, 24),
                 qPrintable(why));
        // The picture is stretched to the dialog's size without keeping its proportions, so the
        // same corner rectangle can be cut from both it and the shot.
        const QImage background = QImage(":/ld/backgroud/setting.png")
                                      .scaled(dialog.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QRect corner(0, dialog.height() - 16, 64, 16);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, corner, background.copy(corner), &why),
                 qPrintable(why));
        // Texts are drawn, and the message stays inside the dialog.
        QVERIFY(pixelsBeyond(shot, inDialog(message, &dialog), 128, true) > 200);
        QVERIFY(pixelsBeyond(shot, inDialog(title, &dialog), 128, true) > 40);
        QVERIFY(dialog.rect().contains(inDialog(message, &dialog)));
        // bottom() is the last row of the message, so the message may touch the button but not
        // share a row with it: bottom 99 and top 100 pass.
        QVERIFY(inDialog(message, &dialog).bottom() < inDialog(exit, &dialog).top());
    }

    void installError()
    {
        LdErrorDialog dialog(true);
        QVERIFY(LdTestScreenshot::showAndWait(&dialog));
        auto* action = dialog.findChild<QPushButton*>("actionButton");
        auto* message = dialog.findChild<QLabel*>("messageLabel");
        QVERIFY(action && message);
        // The strip starts at the button's left edge and is 48 wide, like the piece cut from the
        // picture.
        const QRect actionEdge(inDialog(action, &dialog).topLeft(), QSize(48, action->height()));
        QString why;
        QVERIFY2(
            LdTestScreenshot::waitForPicture(
                &dialog, actionEdge, QImage(":/ld/button/btn_install_normal.png").copy(0, 0, 48, 56), &why),
            qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&dialog);
        QVERIFY(keep(shot, QStringLiteral("install_error.png")));
        // White text on the dark background.
        QVERIFY(pixelsBeyond(shot, inDialog(message, &dialog), 200, false) > 100);
    }
};

QTEST_MAIN(TestExitDialogScreen)
#include "tst_exitdialogscreen.moc"
