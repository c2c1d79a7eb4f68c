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

private:
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHomeBgAnimationScreen)
#include "tst_homebganimationscreen.moc"
