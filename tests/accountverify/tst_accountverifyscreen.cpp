// The account verification dialog at its question as an X server shows it: background, button
// pictures, divider and the two texts drawn over white; the shot is kept under the build folder.
#include "LdTestScreenshot.h"
#include "Update/LdAccountManager.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

namespace {
// Pixels of region that are darker than the white the texts stand on.
int inkPixels(const QImage& shot, const QRect& region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            if (qGray(shot.pixel(x, y)) < 128)
                ++count;
        }
    }
    return count;
}

QRect inDialog(QWidget* child, QWidget* dialog)
{
    return QRect(child->mapTo(dialog, QPoint(0, 0)), child->size());
}
} // namespace

class TestAccountVerifyScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        LdAccountManager::createInstance(nullptr);
    }

    void askState()
    {
        LdAccountVerifyDialog dialog;
        QVERIFY(LdTestScreenshot::showAndWait(&dialog));
        auto* left = dialog.findChild<QPushButton*>("cancelButton");
        auto* right = dialog.findChild<QPushButton*>("confirmButton");
        auto* close = dialog.findChild<QPushButton*>("closeButton");
        auto* body = dialog.findChild<QLabel*>("bodyLabel");
        auto* title = dialog.findChild<QLabel*>("titleLabel");
        QVERIFY(left && right && close && body && title);

        // The left quarter of each button holds no text: there the picture shows as drawn.
        const QRect leftEdge = inDialog(left, &dialog).adjusted(0, 0, -144, 0);
        const QRect rightEdge = inDialog(right, &dialog).adjusted(0, 0, -144, 0);
        const QImage cancel(":/ld/button/btn_cancel_normal_192_52.png");
        const QImage confirm(":/ld/button/btn_confirm_normal_192_52.png");
        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(&dialog, leftEdge, cancel.copy(0, 0, 48, 52), &why),
                 qPrintable(why));
        QVERIFY2(LdTestScreenshot::waitForPicture(&dialog, rightEdge, confirm.copy(0, 0, 48, 52), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&dialog);
        const QString folder = QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR")) + "/../screenshots";
        QDir().mkpath(folder);
        QVERIFY(shot.save(folder + "/account_verify_state0.png"));

        QVERIFY2(LdTestScreenshot::matchesPicture(shot, inDialog(close, &dialog),
                                                  QImage(":/ld/setting/close_normal.png"), &why),
                 qPrintable(why));
        // The buttons sit side by side, 92 px apart, centred in the dialog.
        QCOMPARE(right->x() - (left->x() + left->width()), 92);
        QVERIFY(qAbs((left->x() + right->x() + right->width()) - dialog.width()) <= 1);
        // The opaque background shows in the corners, so no black comes through.
        const QImage background(":/ld/backgroud/bg_556x364.png");
        const QRect corner(0, 0, 32, 8);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, corner, background.copy(corner), &why),
                 qPrintable(why));
        const QRect bottom(0, 348, 556, 16);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, bottom, background.copy(bottom), &why),
                 qPrintable(why));

        // Both texts are drawn: dark glyph pixels in the body area and the title.
        const QRect bodyArea = inDialog(dialog.findChild<QScrollArea*>(), &dialog);
        // The body has no box of its own: above the text the dialog's picture shows through.
        const QRect bodyTop = bodyArea.adjusted(0, 0, 0, -bodyArea.height() + 8);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, bodyTop, background.copy(bodyTop), &why),
                 qPrintable(why));
        QVERIFY(inkPixels(shot, bodyArea) > 400);
        QVERIFY(inkPixels(shot, inDialog(title, &dialog)) > 60);
    }
};

QTEST_MAIN(TestAccountVerifyScreen)
#include "tst_accountverifyscreen.moc"
