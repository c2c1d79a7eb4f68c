// The animated background as an X server shows it: the frames change under the window's widgets,
// and a tampered frame leaves the falsified picture.
#include "Game/LdGameRequestManager.h"
#include "HomeBgTestFrames.h"
#include "LdTestLoopbackServices.h"
#include "LdTestScreenshot.h"
#include "System/LdlanguageManager.h"
#include "Widget/Home/LdHomeBgAnimator.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace HomeBgTestFrames;

namespace {
constexpr int kFrameRate = 5;
constexpr int kDuration = 2;

// A full-window frame: its flat colour, a gold disc that moves along the bottom and the frame number.
QByteArray windowFrame(int n)
{
    QImage image(1280, 760, QImage::Format_RGB32);
    image.fill(frameColour(30, n));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(187, 159, 94));
    painter.drawEllipse(QPoint(420 + n * 40, 300), 36, 36);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(48);
    painter.setFont(font);
    painter.drawText(QRect(420, 360, 440, 70), Qt::AlignCenter, QString::number(n));
    painter.end();
    return jpeg(image, 92);
}

// A frame that moves only in places: a still ground with a gold disc that crosses the window at
// mid height, under the logo column and the page column.
QByteArray movingDiscFrame(int n)
{
    QImage image(1280, 760, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 760);
    sky.setColorAt(0, QColor(16, 20, 58));
    sky.setColorAt(1, QColor(86, 42, 120));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(187, 159, 94));
    painter.drawEllipse(QPoint(60 + n * 120, 380), 70, 70);
    painter.end();
    return jpeg(image, 95);
}

// Pixels in which two pictures of one size differ, and where (for the message).
int differingPixels(const QImage& a, const QImage& b, QRect* where)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if ((lineA[x] & 0xffffff) != (lineB[x] & 0xffffff)) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    *where = box;
    return count;
}

// Where only the background shows: between the logo column and the page column, below the disc.
QRect backgroundRegion()
{
    return QRect(420, 450, 96, 64);
}

// The frame whose colour the region shows; 0 when none does.
int shownFrame(const QImage& shot, int total)
{
    int best = 0;
    double bestDifference = 12.0;
    for (int n = 1; n <= total; ++n) {
        const double d = LdTestScreenshot::colourDifference(shot, backgroundRegion(), frameColour(30, n));
        if (d < bestDifference) {
            bestDifference = d;
            best = n;
        }
    }
    return best;
}

QString keep(const QImage& shot, const QString& name)
{
    const QString path = QDir::current().filePath(name);
    shot.save(path);
    return path;
}
} // namespace

class TestHomeBgAnimationScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(LdTestScreenshot::isRealDisplay());
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdlanguageManager::instance()->setAppLanguage("en");
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
    }
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void framesChangeOnTheScreen()
    {
        LdTestAnimateBg bg = recipe(30, kFrameRate, kDuration);
        bg.frameMaker = windowFrame;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/bg";
        QVERIFY(bg.writeFolder(folder));

        LdHomeWidget window(nullptr);
        window.handleStartUpAnimationBgRes(folder, kDuration, kFrameRate);
        QVERIFY(LdTestScreenshot::showAndWait(&window));
        window.adjustDPIChange(QRect());
        QCOMPARE(window.size(), QSize(1280, 760));
        const int total = kFrameRate * kDuration;

        int first = 0;
        QImage firstShot;
        QTRY_VERIFY((first = shownFrame(firstShot = LdTestScreenshot::grab(&window), total)) != 0);
        QElapsedTimer apart;
        apart.start();
        QTRY_VERIFY(apart.elapsed() >= 400 && window.bgAnimator()->currentFrame() != first);
        int second = 0;
        QImage secondShot;
        QTRY_VERIFY((second = shownFrame(secondShot = LdTestScreenshot::grab(&window), total)) != 0);
        const QString firstPath = keep(firstShot, "homebg_frame_a.png");
        const QString secondPath = keep(secondShot, "homebg_frame_b.png");
        QVERIFY2(first != second, qPrintable(QString("both show frame %1 (now %2): %3, %4")
                                                 .arg(first)
                                                 .arg(window.bgAnimator()->currentFrame())
                                                 .arg(firstPath, secondPath)));
    }

    void tamperedFrameShowsTheFalsifiedPicture()
    {
        LdTestAnimateBg bg = recipe(31, kFrameRate, kDuration);
        bg.frameMaker = windowFrame;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/bg";
        QVERIFY(bg.writeFolder(folder));
        QByteArray frame = readBytes(LdHomeBgAnimator::framePath(folder, 3));
        frame[frame.size() / 2] = char(frame.at(frame.size() / 2) ^ 0x55);
        QVERIFY(writeBytes(LdHomeBgAnimator::framePath(folder, 3), frame));

        LdHomeWidget window(nullptr);
        window.handleStartUpAnimationBgRes(folder, kDuration, kFrameRate);
        QVERIFY(LdTestScreenshot::showAndWait(&window));
        window.adjustDPIChange(QRect());
        QTRY_VERIFY(window.bgAnimator()->isTampered());
        const QRect region = backgroundRegion();
        const QImage falsified = QImage(":/ld/backgroud/homeFalsify.png").copy(region);
        QString why;
        const bool shown = LdTestScreenshot::waitForPicture(&window, region, falsified, &why);
        const QString path = keep(LdTestScreenshot::grab(&window), "homebg_tampered.png");
        QVERIFY2(shown, qPrintable(why + " " + path));
    }

    // Frames that change only in places repaint only there: after frame upon frame, and across
    // the wrap to frame 1, the screen still shows the window exactly as a whole rendering of it
    // draws it, the pages and columns over the background included.
    void partialFramesKeepTheWindowRight()
    {
        LdTestAnimateBg bg = recipe(32, kFrameRate, kDuration);
        bg.frameMaker = movingDiscFrame;
        QTemporaryDir dir;
        const QString folder = dir.path() + "/bg";
        QVERIFY(bg.writeFolder(folder));

        LdHomeWidget window(nullptr);
        QVERIFY(LdTestScreenshot::showAndWait(&window));
        window.adjustDPIChange(QRect());
        QCOMPARE(window.size(), QSize(1280, 760));
        window.handleStartUpAnimationBgRes(folder, kDuration, kFrameRate);
        LdHomeBgAnimator* animator = window.bgAnimator();
        QVERIFY(animator && animator->isPlaying());
        // The steps below are the ticks, each once the worker has prepared its frame.
        animator->timer()->setInterval(3600 * 1000);
        const int total = kFrameRate * kDuration;
        for (int i = 0; i < total + 3; ++i) {
            QTRY_VERIFY(animator->isNextFramePrepared());
            animator->step();
            QImage shot;
            QRect where;
            int differing = -1;
            // The server shows the flushed frame a moment later.
            QElapsedTimer waited;
            waited.start();
            do {
                QTest::qWait(20);
                shot = LdTestScreenshot::grab(&window);
                differing = differingPixels(
                    shot, window.grab().toImage().convertToFormat(QImage::Format_RGB32), &where);
            } while (differing != 0 && waited.elapsed() < 5000);
            if (differing != 0) {
                const QString path = keep(shot, "homebg_partial.png");
                QFAIL(qPrintable(QString("frame %1: %2 pixels differ in %3,%4 %5x%6: %7")
                                     .arg(animator->currentFrame())
                                     .arg(differing)
                                     .arg(where.x())
                                     .arg(where.y())
                                     .arg(where.width())
                                     .arg(where.height())
                                     .arg(path)));
            }
        }
        QVERIFY2(animator->partialShows() >= total, qPrintable(QString::number(animator->partialShows())));
        QVERIFY(!animator->isTampered());
    }

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHomeBgAnimationScreen)
#include "tst_homebganimationscreen.moc"
