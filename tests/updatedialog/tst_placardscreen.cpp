// The self-update dialog as an X server shows it, downloading at 40 %: background, notes, the line
// bar filled to 40 % in gold, the time and speed texts and the two buttons. The shot is kept under
// the build folder.
#include "LdTestScreenshot.h"
#include "UpdateDialogScenario.h"
#include "Widget/Common/LdProgressBarPainter.h"
#include "Widget/Common/LdProgressLineBar.h"
#include "Widget/Setting/LdDownloadBottomWidget.h"
#include "Widget/Setting/LdPlacardDialog.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <cmath>

using namespace UpdateDialogTest;

namespace {
// The top-left corner is mapped through every parent between child and dialog, so dialog must be
// an ancestor of child. The result is used as pixel coordinates in the shot, which needs one
// dialog unit to be one shot pixel.
QRect inDialog(QWidget* child, QWidget* dialog)
{
    return QRect(child->mapTo(dialog, QPoint(0, 0)), child->size());
}

// Both loops include the last row and column, because QRect's bottom() and right() are themselves
// inside the rectangle. The region must lie within the shot.
int darkPixels(const QImage& shot, const QRect& region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x)
            count += qGray(shot.pixel(x, y)) < 140 ? 1 : 0;
    }
    return count;
}

// WCAG contrast of two colours.
double contrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        // Turns an 8-bit sRGB channel into linear light from 0 to 1; the weights below sum to 1,
        // so white has luminance 1 and black 0.
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the argument order does not matter: equal colours give 1,
    // black on white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast a pixel of region has against ground: the text's own where strokes are solid.
double textContrast(const QImage& shot, const QRect& region, QRgb ground)
{
    // 1 is the lowest possible ratio, so an empty region fails a 4.5 limit instead of passing it.
    double best = 1.0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x)
            best = std::max(best, contrast(shot.pixel(x, y), ground));
    }
    return best;
}

bool keep(const QImage& shot, const QString& name)
{
    // The result of mkpath is not checked here; without the folder, save returns false and the
    // caller's QVERIFY reports it.
    const QString folder = QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR")) + "/../screenshots";
    QDir().mkpath(folder);
    return shot.save(folder + "/" + name);
}
} // namespace

class TestPlacardScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the cases of this class.
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
    }

    void downloadingAt40Percent()
    {
        Scenario s;
        QVERIFY(s.load());
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.setTitle(QStringLiteral("启动器版本更新"));
        dialog.setContent(
            QStringLiteral("1. 新增启动器自动更新进度显示\n2. 优化下载速度与断点续传\n3. 修复若干已知问题"));
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        bar->setState(LdDownloadBottomWidget::Downloading);
        // No download runs; the values are set by hand and agree: 78.13 of 195.31 KB is 40 %, and
        // the remaining 117.18 KB at 39.06 KB a second take 3 seconds.
        bar->setProgress(40.0f, QStringLiteral("78.13KB/195.31KB"), QStringLiteral("00:00:03"),
                         QStringLiteral("39.06KB"));
        QVERIFY(LdTestScreenshot::showAndWait(&dialog));

        QString why;
        // Only the left 40 columns are compared, so a caption further right cannot disturb the
        // match.
        const QRect actionEdge(inDialog(bar->actionButton(), &dialog).topLeft(), QSize(40, 52));
        QVERIFY2(LdTestScreenshot::waitForPicture(
                     &dialog, actionEdge,
                     QImage(":/ld/button/btn_confirm_normal_230_52.png").copy(0, 0, 40, 52), &why),
                 qPrintable(why));
        // Every later check reads this one frame, and it is saved first so that a failed check
        // still leaves a picture to look at.
        const QImage shot = LdTestScreenshot::grab(&dialog);
        QVERIFY(keep(shot, QStringLiteral("self_update_40_percent.png")));

        const QRect exitEdge(inDialog(bar->exitButton(), &dialog).topLeft(), QSize(40, 52));
        QVERIFY2(
            LdTestScreenshot::matchesPicture(
                shot, exitEdge, QImage(":/ld/button/btn_cancel_normal_230_52.png").copy(0, 0, 40, 52), &why),
            qPrintable(why));
        // The bar: gold up to 40 % of its width (top rows, clear of the texts), the track after it.
        const QRect line = inDialog(bar->lineBar(), &dialog);
        // Multiplied before dividing to stay in integers: a width of 333 gives 133.
        const int filled = line.width() * 40 / 100;
        QVERIFY2(LdTestScreenshot::hasColour(shot, QRect(line.left() + filled / 2, line.top() + 1, 16, 3),
                                             QColor(205, 181, 107), 8, &why),
                 qPrintable(why));
        // Sampled 40 pixels past the fill's end, this shows that the gold stops without fixing the
        // track's colour.
        QVERIFY(LdTestScreenshot::colourDifference(shot,
                                                   QRect(line.left() + filled + 40, line.top() + 1, 16, 3),
                                                   QColor(205, 181, 107)) > 20);
        // The background's corner, and the texts drawn where they belong.
        const QImage background = QImage(":/ld/backgroud/placard.png")
                                      .scaled(dialog.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The expected piece is cut from the scaled background at the same place, the bottom left.
        const QRect corner(0, dialog.height() - 8, 48, 8);
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, corner, background.copy(corner), &why),
                 qPrintable(why));
        QVERIFY(darkPixels(shot, inDialog(dialog.titleLabel(), &dialog)) > 60);
        QVERIFY(darkPixels(shot, inDialog(dialog.notesView(), &dialog)) > 150);
        QVERIFY(darkPixels(shot, inDialog(bar->leftTimeLabel(), &dialog)) > 30);
        QVERIFY(darkPixels(shot, inDialog(bar->speedLabel(), &dialog)) > 30);
        // The gold's own grey value is 177, above the limit of 140, so the fill adds nothing to
        // this count.
        QVERIFY(darkPixels(shot, line) > 30);
        // The percentage over the gold and the size text over the track read at 4.5:1 at least.
        const QRgb gold = qRgb(205, 181, 107);
        // Taken from the shot near the right end, above the rows where the size text is measured.
        const QRgb track = shot.pixel(line.right() - 4, line.top() + 1);
        const QRect percentArea = LdProgressBarPainter::percentRect(line).adjusted(0, 6, 0, -6);
        // Ends 2 pixels before the fill does, or after 60 pixels if that is nearer; a track pixel
        // inside would be measured against gold and could pass for text.
        const QRect overFill(percentArea.left(), percentArea.top(),
                             std::min(line.left() + filled - 2, percentArea.left() + 60) - percentArea.left(),
                             percentArea.height());
        const double onFill = textContrast(shot, overFill, gold);
        QVERIFY2(onFill >= 4.5, qPrintable(QString("percentage on the fill: %1:1").arg(onFill, 0, 'f', 2)));
        const QRect sizeArea(line.right() - 11 - 100, line.top() + 6, 100, line.height() - 12);
        // Gold pixels in this area would likewise count as contrast against the track, so it must
        // start beyond the fill.
        QVERIFY(sizeArea.left() > line.left() + filled);
        const double onTrack = textContrast(shot, sizeArea, track);
        QVERIFY2(onTrack >= 4.5, qPrintable(QString("size text on the track: %1:1").arg(onTrack, 0, 'f', 2)));
        // Nothing of the bar leaves the dialog.
        QVERIFY(dialog.rect().contains(inDialog(bar, &dialog)));
    }
};

QTEST_MAIN(TestPlacardScreen)
#include "tst_placardscreen.moc"
