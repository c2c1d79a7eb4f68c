// The frameless bases as an X server shows them: the stretched background picture, a button with
// the shared confirm look and a flat-coloured child, grabbed from the screen.
#include "LdTestScreenshot.h"
#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdBaseWidget.h"
#include "Widget/Base/LdDialogLooks.h"

#include <QPushButton>
#include <QtTest>

#include <memory>

// Compares pixels read back from the display with the picture files, so it covers what rendering a
// widget to memory cannot show. The display check in initTestCase() comes first, and if it fails
// Qt Test runs none of the other tests. Both tests follow one order: set flags and size, show,
// wait until the expected picture has arrived, and only then take the shot that the finer checks
// share. Grabbing before that wait could catch a window that is not painted yet.
class TestBaseWindowScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
    }

    void backgroundShown_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("other"); // a picture that must not match
        QTest::newRow("alert dialog")
            << true << ":/ld/backgroud/bg_556x364.png" << QSize(556, 364) << ":/ld/backgroud/setting.png";
        QTest::newRow("log dialog, stretched")
            << true << ":/ld/backgroud/setting.png" << QSize(640, 464) << ":/ld/backgroud/bg_556x364.png";
        QTest::newRow("disk alert window")
            << false << ":/ld/backgroud/setting.png" << QSize(540, 348) << ":/ld/backgroud/error.png";
    }

    void backgroundShown()
    {
        QFETCH(bool, dialog);
        QFETCH(QString, picture);
        QFETCH(QSize, size);
        QFETCH(QString, other);
        std::unique_ptr<QWidget> window;
        // Both bases end up behind a QWidget pointer, since nothing below needs the derived type.
        if (dialog)
            window.reset(new LdBaseDialog(picture));
        else
            window.reset(new LdBaseWidget(picture));
        // setWindowFlags() replaces the whole set, so the frameless hint has to be given again. It
        // comes before showing because changing the flags hides a visible window.
        window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        window->resize(size);
        QVERIFY(LdTestScreenshot::showAndWait(window.get()));

        const QImage expected(picture);
        QVERIFY(!expected.isNull());
        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(window.get(), QRect(QPoint(0, 0), size), expected, &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(window.get());
        QCOMPARE(shot.size(), size);
        // Each quarter on its own, so a half-painted or misplaced picture cannot pass on average.
        const int w = size.width() / 2;
        // The three sizes have even sides, so the halves leave no uncovered row or column: 540x348
        // gives quarters of 270x174.
        const int h = size.height() / 2;
        const QRect quarters[] = {QRect(0, 0, w, h), QRect(w, 0, w, h), QRect(0, h, w, h), QRect(w, h, w, h)};
        // The whole picture is stretched first and cut afterwards, so each quarter is compared
        // with the part that belongs at its place.
        const QImage scaled = expected.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (const QRect& quarter : quarters)
            QVERIFY2(LdTestScreenshot::matchesPicture(shot, quarter, scaled.copy(quarter), &why),
                     qPrintable(why));
        // A picture from another window must fail, or the matches above would prove little.
        QVERIFY(!LdTestScreenshot::matchesPicture(shot, shot.rect(), QImage(other)));
    }

    void childrenOverTheBackground()
    {
        LdBaseDialog dialog(":/ld/backgroud/bg_556x364.png");
        dialog.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        dialog.setStyleSheet(LdDialogLooks::dialogStyle());
        dialog.resize(556, 364);
        auto* confirm = new QPushButton(&dialog);
        confirm->setStyleSheet(LdDialogLooks::confirmButtonStyle());
        // Spans x 318 to 510 and y 280 to 332, well inside the 556x364 dialog and away from the
        // swatch.
        confirm->setGeometry(318, 280, 192, 52);
        auto* swatch = new QWidget(&dialog);
        swatch->setStyleSheet("background:rgb(56,132,224);");
        // Asks for the sheet's background to be painted on a bare QWidget.
        swatch->setAttribute(Qt::WA_StyledBackground);
        swatch->setGeometry(40, 40, 30, 20);
        QVERIFY(LdTestScreenshot::showAndWait(&dialog));

        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(&dialog, confirm->geometry(),
                                                  QImage(":/ld/button/btn_confirm_normal_192_52.png"), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&dialog);
        // The shot was taken after the button had appeared; the swatch is looked for in that same
        // shot.
        QVERIFY2(LdTestScreenshot::hasColour(shot, swatch->geometry(), QColor(56, 132, 224), 4, &why),
                 qPrintable(why));
        // Beside the children, the background.
        const QRect free(100, 100, 150, 100);
        // Stretched to the dialog's size, so the same rectangle can be cut from it and from the
        // shot. That area, from (100, 100) to (250, 200), touches neither child.
        const QImage background = QImage(":/ld/backgroud/bg_556x364.png")
                                      .scaled(556, 364, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, free, background.copy(free), &why), qPrintable(why));
    }
};

QTEST_MAIN(TestBaseWindowScreen)
#include "tst_basewindowscreen.moc"
