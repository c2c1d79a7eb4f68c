// The exit prompt over the main window as an X server shows them: the prompt centred over the
// window, its pictures and texts drawn, the window around it. The shot is kept under the build
// folder.
#include "App/LdAppManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestRunState.h"
#include "LdTestScreenshot.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

namespace {
// Saves the shot in a screenshots folder next to the test binaries' folder, creating it when it is
// missing. The result is that of the save alone: a folder that could not be made shows up there as
// false.
bool keep(const QImage& shot, const QString& name)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR")) + "/../screenshots";
    QDir().mkpath(folder);
    return shot.save(folder + "/" + name);
}

// What the screen shows where the window is, other top-level windows over it included (the
// window's own X window holds only its own drawing).
QImage grabScreenArea(QWidget* window)
{
    QScreen* screen = window->screen();
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    // Window id 0 stands for the whole screen, so the window's global origin and its size cut out
    // the area wanted.
    return screen->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Counts the pixels whose grey value, from 0 to 255, is below 100. QRect's right() and bottom()
// are the last pixels inside it, hence the <= in both loops; an empty region counts 0.
int darkPixels(const QImage& shot, const QRect& region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x)
            count += qGray(shot.pixel(x, y)) < 100 ? 1 : 0;
    }
    return count;
}
} // namespace

// Opens the real main window, clicks its close button and checks the picture of the prompt that
// comes up. A callback takes the shot while the prompt is open and then cancels it; the
// comparisons run afterwards on the stored pictures and rectangles.
class TestHomePromptScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The display check comes first, as the later checks read real screen pixels. A failure
        // here returns at once, so nothing after it is set up.
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
    }

    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void exitPromptOverTheWindow()
    {
        LdAppManager::instance()->setExitOnClose(true);
        LdHomeWidget window;
        LdTestRunState::publish(LdDownRunState::Downloading);
        window.adjustDPIChange(QRect());
        QVERIFY(LdTestScreenshot::showAndWait(&window));
        // The baseline without the prompt; the checks below compare the shot with it both under
        // the prompt and beside it.
        const QImage before = grabScreenArea(&window);
        LdTestModalAnswerer answers;
        QString why;
        QImage shot;
        QRect promptRect;
        QRect messageRect;
        // Registered before the click on the close button, because the callback runs while that
        // click is still being handled. A QVERIFY in here returns from the callback only, so the
        // test goes on and needs its own checks of problems() and of the shot.
        answers.answerWith([&](QWidget* modal) {
            auto* prompt = qobject_cast<LdAlertDialog*>(modal);
            QVERIFY(prompt);
            QPushButton* exit = prompt->findChild<QPushButton*>("exitButton");
            // Only the left 48 pixels of the button are compared; its text would not match the
            // bare picture.
            const QRect exitEdge(exit->mapTo(prompt, QPoint(0, 0)), QSize(48, 52));
            // Once the button shows its picture the prompt has been painted, so the shot cannot
            // catch it half drawn.
            QVERIFY2(LdTestScreenshot::waitForPicture(
                         prompt, exitEdge,
                         QImage(":/ld/button/btn_confirm_normal_192_52.png").copy(0, 0, 48, 52), &why),
                     qPrintable(why));
            shot = grabScreenArea(&window);
            // Stored in the window's coordinates, which are also the shot's, since the shot starts
            // at the window's origin.
            promptRect = QRect(window.mapFromGlobal(prompt->mapToGlobal(QPoint(0, 0))), prompt->size());
            QLabel* message = prompt->findChild<QLabel*>("messageLabel");
            messageRect = QRect(window.mapFromGlobal(message->mapToGlobal(QPoint(0, 0))), message->size());
            QPushButton* cancel = prompt->findChild<QPushButton*>("cancelButton");
            QTest::mouseClick(cancel, Qt::LeftButton, Qt::NoModifier, cancel->rect().center());
        });
        QPushButton* close = window.getTopBar()->closeButton();
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QVERIFY(!shot.isNull());
        QVERIFY(keep(shot, QStringLiteral("exit_prompt_over_main_window.png")));

        // Centred over the window, whole.
        QVERIFY(window.rect().contains(promptRect));
        // One pixel of slack covers halves lost in whole numbers: a prompt 501 wide in a window of
        // 1280 would start at 389.5, so 389 and 390 both pass.
        QVERIFY(qAbs(promptRect.center().x() - window.rect().center().x()) <= 1);
        QVERIFY(qAbs(promptRect.center().y() - window.rect().center().y()) <= 1);
        // The prompt's own picture where it is, the window's background around it.
        const QImage promptBackground =
            QImage(":/ld/backgroud/setting.png")
                .scaled(promptRect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The bottom left 64 x 16 of the prompt, in its own coordinates: used as it is on the
        // scaled picture, and moved by the prompt's position for the shot.
        const QRect corner(0, promptRect.height() - 16, 64, 16);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, corner.translated(promptRect.topLeft()),
                                                  promptBackground.copy(corner), &why),
                 qPrintable(why));
        QVERIFY(LdTestScreenshot::pictureDifference(shot, promptRect, before.copy(promptRect)) > 20);
        // The strips left and right of the prompt, each one pixel column away from it. With the
        // prompt's left at 390 the first strip is 389 wide and covers columns 0 to 388.
        for (const QRect& around : {QRect(0, promptRect.top(), promptRect.left() - 1, promptRect.height()),
                                    QRect(promptRect.right() + 2, promptRect.top(),
                                          window.width() - promptRect.right() - 2, promptRect.height())})
            QVERIFY2(LdTestScreenshot::matchesPicture(shot, around, before.copy(around), &why),
                     qPrintable(why));
        QVERIFY(darkPixels(shot, messageRect) > 200);
        QVERIFY(window.isVisible());
        LdTestRunState::publish(LdDownRunState::Idle);
    }

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHomePromptScreen)
#include "tst_homepromptscreen.moc"
