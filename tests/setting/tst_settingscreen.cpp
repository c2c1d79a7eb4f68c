// The settings dialog and a social pop-up as an X server shows them. Each shot is also saved under
// the build folder ("screenshots") for a person to look at.
#include "../socialmedia/SocialTestPictures.h"
#include "LdTestScreenshot.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Setting/LdSettingDialog.h"
#include "Widget/SocialMedia/LdCircleImage.h"
#include "Widget/SocialMedia/LdSocialCellWidget.h"
#include "Widget/SocialMedia/LdSocialLabel.h"
#include "Widget/SocialMedia/LdSocialMedia.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace SocialTestPictures;

namespace {
// A failed mkpath or save is not reported, so a picture that cannot be written never decides
// whether a test passes.
void save(const QImage& shot, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    shot.save(dir + "/" + name + ".png");
}

// Maps the child's corner into the window's coordinates, so the result can index a grab of that
// window directly. The window must be an ancestor of the child, as mapTo requires.
QRect inWindow(QWidget* window, QWidget* child)
{
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}

// Pixels of region in shot close to colour: text drawn in that colour leaves many.
int pixelsNear(const QImage& shot, const QRect& region, const QColor& colour, int tolerance)
{
    int count = 0;
    // Clipping to the shot keeps pixelColor within the image. A region wholly outside gives an
    // empty rectangle, whose bottom lies above its top, so the loops do not run and the count is
    // 0.
    const QRect r = region.intersected(shot.rect());
    // QRect's bottom() and right() are inclusive, hence the <=: top 630 with height 40 ends at row
    // 669.
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The tolerance holds for each channel on its own. For a channel of 51 and a tolerance
            // of 40, values from 11 to 91 count, which takes in many of the blended pixels at the
            // edges of letters.
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// True only if the file opened and took every byte; write returns -1 on an error, which never
// equals a size. The file is closed when f goes out of scope.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

// Qt Test runs these private slots in the order they are declared, with initTestCase first.
class TestSettingScreen : public QObject
{
    Q_OBJECT

private slots:
    // The later tests compare pixels from the screen, so a failure here makes Qt Test skip them
    // all.
    void initTestCase() { QVERIFY(LdTestScreenshot::isRealDisplay()); }

    void settingsDialog()
    {
        // The manager is shared by the whole process, so the path is set before the dialog is
        // built and emptied again as the last step of the test.
        LdUIManager::getInstance()->setRedirectPath("/home/player/Games/Glimmer Reach");
        LdSettingDialog dialog;
        QVERIFY(LdTestScreenshot::showAndWait(&dialog));
        QString why;
        // Between the two bottom buttons only the background shows.
        const QRect gap(280, 630, 48, 40);
        // A window can be exposed before its contents are painted, so the test waits for known
        // pixels. The picture is cut at the same coordinates as the dialog, which holds only while
        // the background is drawn unscaled from the top left corner.
        QVERIFY2(LdTestScreenshot::waitForPicture(&dialog, gap,
                                                  QImage(":/ld/backgroud/bg_616x700.png").copy(gap), &why),
                 qPrintable(why));
        // One grab serves all the checks below, so they judge the same frame.
        const QImage shot = LdTestScreenshot::grab(&dialog);
        save(shot, "settings_dialog");

        // The buttons show their pictures at their ends, where no text reaches.
        const struct
        {
            const char* name;
            const char* picture;
        } buttons[] = {{"confirmButton", ":/ld/button/btn_confirm_normal_230_52.png"},
                       {"cancelButton", ":/ld/button/btn_cancel_normal_230_52.png"}};
        for (const auto& b : buttons) {
            // The lookup goes by object name, so renaming a button in the dialog gives null here
            // and ends the test.
            auto* button = dialog.findChild<QPushButton*>(b.name);
            QVERIFY(button);
            const QRect area = inWindow(&dialog, button);
            // Scaling to the button's size lets one rectangle address both images: as it is in the
            // picture, and moved by the button's corner in the shot.
            const QImage picture = QImage(b.picture).scaled(area.size());
            // A strip 24 pixels wide that leaves out 8 rows at the top and bottom. For a button 52
            // pixels high it covers rows 8 to 43.
            const QRect end(0, 8, 24, area.height() - 16);
            QVERIFY2(LdTestScreenshot::matchesPicture(shot, end.translated(area.topLeft()), picture.copy(end),
                                                      &why, 20.0),
                     qPrintable(QString(b.name) + ": " + why));
        }
        // Titles in dark grey, the version and the prompt in warm grey, the links in gold.
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        int titles = 0;
        for (QLabel* label : labels) {
            // Titles are recognised by this exact piece of style sheet text, so even an added
            // space in it would drop a label from the count.
            if (!label->styleSheet().contains("color:rgba(51,51,51,255)"))
                continue;
            ++titles;
            QVERIFY2(pixelsNear(shot, inWindow(&dialog, label), QColor(51, 51, 51), 40) > 20,
                     qPrintable(label->text()));
        }
        // Without this count the loop would also pass if it had matched no label at all.
        QCOMPARE(titles, 7);
        auto* version = dialog.findChild<QLabel*>("versionLabel");
        // With a tolerance of 40, red must lie between 68 and 148, so the titles' grey of 51
        // cannot satisfy this check.
        QVERIFY(pixelsNear(shot, inWindow(&dialog, version), QColor(108, 102, 94), 40) > 20);
        auto* privacy = dialog.findChild<QPushButton*>("privacyButton");
        QVERIFY(pixelsNear(shot, inWindow(&dialog, privacy), QColor(187, 159, 94), 40) > 20);
        // The path shows in its edit.
        auto* path = dialog.findChild<QLineEdit*>("gamePathEdit");
        QVERIFY(pixelsNear(shot, inWindow(&dialog, path), QColor(108, 102, 94), 50) > 20);
        LdUIManager::getInstance()->setRedirectPath(QString());
    }

    void socialPopUpUnderTheTopBar()
    {
        const QString folder = LdSystem::instance()->getSocialImageDirectoryPath();
        QVERIFY(!folder.isEmpty());
        QVERIFY(QDir().mkpath(folder));
        // The bytes hashed are the very bytes written to disk, so the file name, the file's
        // content and the MD5 in the JSON agree.
        const QByteArray button = encode(badge(QColor(56, 132, 224), 'W'));
        const QByteArray qr = encode(qrCode(3));
        QVERIFY(writeFile(folder + "/" + md5Of(button) + ".png", button));
        QVERIFY(writeFile(folder + "/" + md5Of(qr) + ".png", qr));
        const QByteArray link = encode(badge(QColor(187, 159, 94), 'F'));
        QVERIFY(writeFile(folder + "/" + md5Of(link) + ".png", link));
        // The addresses use the reserved .test domain and cannot be fetched, so the pictures have
        // to come from the files written above. The second entry leaves out the QR code fields.
        const QJsonArray social{QJsonObject{{"switch", 1},
                                            {"buttonSrc", "https://cdn.glimmer.test/w.png"},
                                            {"buttonMd5", md5Of(button)},
                                            {"jumpUrl", "https://glimmer.test/wechat"},
                                            {"jumpText", "关注公众号"},
                                            {"qrCodeSrc", "https://cdn.glimmer.test/q.png"},
                                            {"qrCodeMd5", md5Of(qr)},
                                            {"qrCodeText", "扫码关注官方账号，领取礼包"},
                                            {"name", "wechat"}},
                                QJsonObject{{"switch", 1},
                                            {"buttonSrc", "https://cdn.glimmer.test/f.png"},
                                            {"buttonMd5", md5Of(link)},
                                            {"jumpUrl", "https://glimmer.test/forum"},
                                            {"name", "forum"}}};

        LdHomeTopBar topBar;
        topBar.setIconAndTitle(":/ld/home/icon.png", "Glimmer Reach");
        LdSocialMedia* bar = topBar.socialMedia();
        QCOMPARE(
            bar->handleSocialMediaInfo(
                QJsonDocument(QJsonObject{{"switch", 1}, {"social", social}}).toJson(QJsonDocument::Compact)),
            0);
        bar->layoutIcons();
        // Two entries must give two buttons; this also keeps the loop below from passing over an
        // empty list.
        QCOMPARE(bar->buttons().size(), 2);
        QVERIFY(LdTestScreenshot::showAndWait(&topBar));

        for (LdCircleImage* circle : bar->buttons()) {
            QEvent enter(QEvent::Enter);
            // The event is sent directly, so the result does not depend on where the pointer is.
            // sendEvent returns after the event is handled, so the pop-up can be checked at once.
            QCoreApplication::sendEvent(circle, &enter);
            LdSocialCellWidget* cell = circle->cell();
            QVERIFY(cell->isVisible());
            // isVisible turns true before the X server has shown the window, so its exposure is
            // awaited separately.
            QVERIFY(QTest::qWaitForWindowExposed(cell));
            QString why;
            if (!circle->isLinkMode()) {
                const QRect qrArea = inWindow(cell, cell->qrLabel());
                // The result is kept so that a failure can still save a screenshot before QVERIFY2
                // leaves the test.
                const bool shown = LdTestScreenshot::waitForPicture(cell, qrArea, QImage::fromData(qr), &why);
                if (!shown)
                    save(LdTestScreenshot::grab(cell), "social_popup_qr_failed");
                QVERIFY2(shown, qPrintable(why));
                const QImage shot = LdTestScreenshot::grab(cell);
                // White panel beside the QR code, the jump link on its gold picture, a dark caption.
                QVERIFY2(LdTestScreenshot::hasColour(shot, QRect(4, qrArea.top() + 20, 12, 40), Qt::white, 6,
                                                     &why),
                         qPrintable(why));
                const QRect jump = inWindow(cell, cell->jumpLabel());
                QVERIFY2(
                    LdTestScreenshot::matchesPicture(
                        shot, QRect(jump.left(), jump.top(), 10, jump.height()),
                        QImage(":/ld/social/tips_bg.png").scaled(jump.size()).copy(0, 0, 10, jump.height()),
                        &why, 20.0),
                    qPrintable(why));
                QVERIFY(pixelsNear(shot, inWindow(cell, cell->captionLabel()), QColor(41, 43, 47), 50) > 20);
            } else {
                // There is no reference picture to wait for here, so a fresh grab is taken on each
                // try until the hint's dark text appears.
                QVERIFY(QTest::qWaitFor([&] {
                    const QImage shot = LdTestScreenshot::grab(cell);
                    return pixelsNear(shot, inWindow(cell, cell->hintLabel()), QColor(41, 43, 47), 50) > 10;
                }));
            }
            // Button, arrow and pop-up together as the user sees them.
            const QPoint top = topBar.mapToGlobal(QPoint(0, 0));
            const QRect area =
                QRect(top, topBar.size()).united(QRect(cell->pos(), cell->size())).adjusted(0, 0, 0, 10);
            // The bar and the pop-up are separate windows, so the screen itself is grabbed, in
            // global coordinates.
            const QImage view = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                    .toImage();
            // Leaves 200 pixels on either side of the pop-up. With the pop-up at x 500 and the bar
            // at 100, the cut starts at 200; qMax stops it at the left edge.
            save(view.copy(qMax(0, cell->x() - top.x() - 200), 0, cell->width() + 400, view.height()),
                 circle->isLinkMode() ? "social_popup_link" : "social_popup_qr");
            // The arrow points at the middle of the button.
            const QRect arrow(cell->arrowWidget()->mapToGlobal(QPoint(0, 0)), cell->arrowWidget()->size());
            const QRect buttonArea(circle->mapToGlobal(QPoint(0, 0)), circle->size());
            // One pixel of slack covers the rounding in QRect::center, which works in whole
            // pixels.
            QVERIFY(qAbs(arrow.center().x() - buttonArea.center().x()) <= 1);
            // For a button at top 10 with height 24, bottom() is 33 and the arrow must start at
            // 34: no gap and no overlap.
            QCOMPARE(arrow.top(), buttonArea.bottom() + 1);
            // Undoes the Enter event sent above before the next button gets its own.
            circle->setHover(false);
        }
        QDir(folder).removeRecursively();
    }
};

// The macro creates the application object that widgets need and runs the slots. The .moc include
// has to follow the class because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestSettingScreen)
#include "tst_settingscreen.moc"
