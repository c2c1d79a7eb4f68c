// The main window's animated background: frames checked and shown in turn, the falsified picture
// after a tampered frame, timer control by the window, a new animation from the download service.
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "HomeBgTestFrames.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/Home/LdExtentdWidget.h"
#include "Widget/Home/LdHomeBgAnimator.h"
#include "Widget/Home/LdHomeBgLabel.h"
#include "Widget/Home/LdHomeScaledView.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QFileInfo>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>

using namespace HomeBgTestFrames;

namespace {
constexpr int kMarkerEvent = 99001;

// The frame the label shows, or its own pixmap.
QImage shown(const QLabel* label)
{
    if (const auto* frames = qobject_cast<const LdHomeBgLabel*>(label))
        return frames->shownPixmap().toImage();
    return label ? label->pixmap(Qt::ReturnByValue).toImage() : QImage();
}

QRgb shownCentre(const QLabel* label)
{
    return centreOf(shown(label));
}

QRgb frameCentre(const QString& folder, int n)
{
    return centreOf(QImage::fromData(readBytes(LdHomeBgAnimator::framePath(folder, n))));
}

bool isFalsified(const QLabel* label)
{
    return shown(label) == QPixmap(":/ld/backgroud/homeFalsify.png").toImage();
}

// A changed byte in the middle of the file: the signature no longer holds.
bool tamperFile(const QString& path)
{
    QByteArray bytes = readBytes(path);
    if (bytes.size() < 100)
        return false;
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x55);
    return writeBytes(path, bytes);
}

// Puts bytes in place of the file at path as a new file (written aside, then renamed over it), as
// an unpacker or another program replaces a file.
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QString aside = path + ".new";
    return writeBytes(aside, bytes) &&
           std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) == 0;
}

// Everything posted before it has reached the sink once the marker has.
bool flushEvents(LdTestEventSink& sink)
{
    const int before = sink.countOf(kMarkerEvent);
    LdTrackReportThread::instance()->pushReportTrackData(new LdTrackEventData(kMarkerEvent, "test_marker"));
    return sink.waitForCount(kMarkerEvent, before + 1);
}

// The targets a window gives its animator, without the window.
struct Stage
{
    QWidget window;
    LdHomeBgLabel* background = new LdHomeBgLabel(&window);
    LdExtentdWidget* logoColumn = new LdExtentdWidget(&window);
    LdHomeBgAnimator* animator = new LdHomeBgAnimator(&window);
    Stage() { animator->setTargets(background, logoColumn); }
};

// A frame of a background that moves only in places: a still ground with a white square that
// steps right frame by frame, in a band that passes under the widgets of PartialStage.
QByteArray movingSquareFrame(int n, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 60, 110));
    QPainter painter(&image);
    painter.fillRect(QRect(0, size.height() - 16, size.width(), 16), QColor(150, 90, 40));
    painter.fillRect(QRect(8 + (n - 1) * 20, 40, 16, 16), Qt::white);
    painter.end();
    return jpeg(image, 100);
}

// The window's parts over the background: a see-through panel with a style sheet and a text label.
struct PartialStage : Stage
{
    QWidget* panel = new QWidget(background);
    QLabel* text = new QLabel(QStringLiteral("Downloading 42%"), background);
    PartialStage()
    {
        background->setFixedSize(256, 128);
        panel->setAttribute(Qt::WA_StyledBackground);
        panel->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 120); border-radius: 6px;"));
        panel->setGeometry(60, 30, 90, 40);
        text->setStyleSheet(QStringLiteral("color: white;"));
        text->setGeometry(100, 36, 120, 24);
        window.resize(256, 128);
    }
};

// What the screen shows of window: its backing store as flushed, not a fresh rendering.
QImage onScreen(QWidget& window)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32)
        .copy(QRect(QPoint(0, 0), window.size()));
}

// The window rendered whole, as it should look.
QImage rendered(QWidget& window)
{
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// An unpacked background in a temporary folder of its own.
struct Folder
{
    QTemporaryDir dir;
    QString path;
    bool make(const LdTestAnimateBg& bg)
    {
        path = dir.path() + "/bg";
        return dir.isValid() && bg.writeFolder(path);
    }
    QString frame(int n) const { return LdHomeBgAnimator::framePath(path, n); }
};
} // namespace

class TestHomeBgAnimation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
        // The frames are signed with the demo key; the player reads its public half from here.
        QVERIFY(m_keys.isValid());
        const QByteArray pem = LdTestAnimateBg::publicKeyPem();
        QVERIFY(!pem.isEmpty());
        QVERIFY(writeBytes(m_keys.path() + "/public.pem", pem));
        LdHomeBgAnimator::setPublicKeyPathForTest(m_keys.path() + "/public.pem");
    }
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }
    // A window plays the saved background only where a case saves one.
    void init() { LdAnimateBgManager::instance()->removeAnimateBgConfigFile(); }

    void intervalAndTotal_data()
    {
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("total");
        QTest::newRow("25 fps, 2 s") << 25 << 2 << 40 << 50;
        QTest::newRow("rate 0") << 0 << 2 << 1000 << 0;
        QTest::newRow("rate 1") << 1 << 3 << 1000 << 3;
        QTest::newRow("negative rate") << -5 << 2 << 1000 << 0;
        QTest::newRow("negative duration") << 2 << -1 << 500 << 0;
        QTest::newRow("60 fps") << 60 << 1 << 16 << 60;
        QTest::newRow("1000 fps") << 1000 << 1 << 16 << 1000;
        // No more frames than a background may have.
        QTest::newRow("5000 fps") << 5000 << 1 << 16 << 3600;
    }
    void intervalAndTotal()
    {
        QFETCH(int, frameRate);
        QFETCH(int, duration);
        QFETCH(int, interval);
        QFETCH(int, total);
        // A folder whose frame 1 is missing still loads: the rule alone decides.
        QTemporaryDir dir;
        Stage stage;
        QVERIFY(stage.animator->load(dir.path(), duration, frameRate));
        QCOMPARE(stage.animator->interval(), interval);
        QCOMPARE(stage.animator->totalFrames(), total);
        QVERIFY(stage.animator->timer());
        QCOMPARE(stage.animator->timer()->interval(), interval);
        QVERIFY(stage.animator->isPlaying());
    }

    void framesAdvanceAndWrap()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(1, 2, 3)));
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, 3, 2));
        QCOMPARE(stage.animator->currentFrame(), 1);
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 1));
        QVERIFY(!stage.logoColumn->extraLabel()->pixmap(Qt::ReturnByValue).isNull());
        const QList<int> expected{2, 3, 4, 5, 6, 1, 2};
        for (int n : expected) {
            stage.animator->step();
            QCOMPARE(stage.animator->currentFrame(), n);
            QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, n));
        }
        QVERIFY(stage.animator->isPlaying());
        QVERIFY(!stage.animator->isTampered());
        // And by the timer itself.
        const int now = stage.animator->currentFrame();
        QTRY_VERIFY(stage.animator->currentFrame() != now);
    }

    void tamperedFrameStopsForGood()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(2, 2, 5)));
        QVERIFY(tamperFile(folder.frame(3)));
        QMap<int, QByteArray> others;
        for (int n = 4; n <= 10; ++n)
            others.insert(n, readBytes(folder.frame(n)));

        LdTestEventSink sink;
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, 5, 2));
        stage.animator->step();
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 2));
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 3);
        QVERIFY(!stage.animator->isPlaying());
        QVERIFY(stage.animator->isTampered());
        QVERIFY(isFalsified(stage.background));
        QVERIFY(stage.logoColumn->extraLabel()->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!QFileInfo::exists(folder.frame(3)));
        for (auto it = others.constBegin(); it != others.constEnd(); ++it)
            QCOMPARE(readBytes(folder.frame(it.key())), it.value());
        QVERIFY(QFileInfo::exists(folder.frame(1)));

        // Showing the window again or a button release would replay up to the deleted frame.
        stage.animator->resume();
        QVERIFY(!stage.animator->isPlaying());
        QVERIFY(flushEvents(sink));
        QCOMPARE(sink.countOf(10087), 1);
        QCOMPARE(sink.last(10087).eventName(), QString("bg_tamper"));

        // A new animation ends the tampered state.
        Folder next;
        QVERIFY(next.make(recipe(3, 2, 2)));
        QVERIFY(stage.animator->load(next.path, 2, 2));
        QVERIFY(!stage.animator->isTampered());
        QVERIFY(stage.animator->isPlaying());
        QCOMPARE(shownCentre(stage.background), frameCentre(next.path, 1));
    }

    // A frame rewritten between its check and its display must not be displayed.
    void checkedBytesAreTheShownBytes()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(4, 2, 2)));
        const QByteArray signedFrame2 = readBytes(folder.frame(2));
        const QByteArray otherPicture = flatFrame(99, 2);
        QVERIFY(centreOf(QImage::fromData(otherPicture)) != centreOf(QImage::fromData(signedFrame2)));

        Stage stage;
        std::atomic_int reads{0};
        stage.animator->setReaderForTest([&](const QString& path, QByteArray& bytes) {
            bytes = readBytes(path);
            // Another writer replaces the frame right after the player has read it.
            if (path == folder.frame(2) && reads++ == 0)
                writeBytes(path, otherPicture);
            return !bytes.isEmpty();
        });
        QVERIFY(stage.animator->load(folder.path, 2, 2));
        // Prepared ahead, on the worker; no tick comes in between.
        stage.animator->timer()->setInterval(3600 * 1000);
        QTRY_VERIFY(stage.animator->isNextFramePrepared());
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 2);
        QCOMPARE(stage.animator->preparedTicks(), 1);
        QCOMPARE(reads.load(), 1);
        QVERIFY(!stage.animator->isTampered());
        QCOMPARE(shownCentre(stage.background), centreOf(QImage::fromData(signedFrame2)));
        // Its next turn reads the replaced file, which fails.
        for (int i = 0; i < 4; ++i)
            stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 2);
        QVERIFY(stage.animator->isTampered());
        QVERIFY(isFalsified(stage.background));
    }

    // Frames are decoded once at the size the label shows them and drawn unscaled; a later round
    // still reads and checks every file but decodes it again only when the budget left it out.
    void decodedFramesAreKeptWithinTheBudget_data()
    {
        QTest::addColumn<int>("keptFrames");
        QTest::newRow("all kept") << 4;
        QTest::newRow("two kept") << 2;
        QTest::newRow("none kept") << 0;
    }
    void decodedFramesAreKeptWithinTheBudget()
    {
        QFETCH(int, keptFrames);
        Folder folder;
        QVERIFY(folder.make(recipe(30, 2, 2)));
        Stage stage;
        stage.background->setFixedSize(120, 70);
        const qint64 frameBytes = qint64(120) * 70 * 4;
        stage.animator->setDecodedCacheBytes(frameBytes * keptFrames);
        std::atomic_int reads{0};
        stage.animator->setReaderForTest([&](const QString& path, QByteArray& bytes) {
            ++reads;
            bytes = readBytes(path);
            return !bytes.isEmpty();
        });
        QVERIFY(stage.animator->load(folder.path, 2, 2));
        // Frames 2 and 3 are prepared on the worker as the timer started; the steps below are the
        // ticks. Both are waited for: a step that comes while the worker is still on its frame
        // prepares that frame itself, and the file is read twice.
        stage.animator->timer()->stop();
        QTRY_VERIFY(stage.animator->isNextFramePrepared() && stage.animator->isAheadPrepared());
        QList<int> order{stage.animator->currentFrame()};
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 1));
        for (int i = 0; i < 11; ++i) {
            stage.animator->step();
            const int n = stage.animator->currentFrame();
            order << n;
            QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, n));
            // At the label's own size and drawn as it is.
            QCOMPARE(shown(stage.background).size(), QSize(120, 70));
            QVERIFY(!stage.background->hasScaledContents());
        }
        QCOMPARE(order, (QList<int>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
        // Every shown frame was read (and checked) again.
        QCOMPARE(reads.load(), 12);
        const int rounds = 3;
        QCOMPARE(stage.animator->decodes(), 4 + (rounds - 1) * (4 - keptFrames));
        QCOMPARE(stage.animator->cachedShows(), (rounds - 1) * keptFrames);
        QCOMPARE(stage.animator->decodedCacheBytes(), frameBytes * keptFrames);
        QVERIFY(!stage.animator->isTampered());
    }

    // How many decoded frames the budget holds follows the size shown, never the archive.
    void keptFramesFollowTheScreen_data()
    {
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("kept");
        const qint64 mib = 1024 * 1024;
        QTest::newRow("1280x760, the player's budget")
            << QSize(1280, 760) << LdHomeBgAnimator::kKeptBytes << 4;
        QTest::newRow("1819x1080, the player's budget")
            << QSize(1819, 1080) << LdHomeBgAnimator::kKeptBytes << 2;
        QTest::newRow("1280x760, 48 MiB") << QSize(1280, 760) << 48 * mib << 12;
        QTest::newRow("below one frame") << QSize(1280, 760) << qint64(1280 * 760 * 4 - 1) << 0;
        QTest::newRow("no budget") << QSize(1280, 760) << qint64(0) << 0;
        QTest::newRow("nothing shown") << QSize() << 48 * mib << 0;
        // Never more than a background may have frames.
        QTest::newRow("tiny frames") << QSize(1, 1) << 48 * mib << int(LdAnimateBgManager::kMaxFrameCount);
    }
    void keptFramesFollowTheScreen()
    {
        QFETCH(QSize, shown);
        QFETCH(qint64, bytes);
        QFETCH(int, kept);
        QCOMPARE(LdHomeBgAnimator::keptFramesFor(shown, bytes), kept);
    }

    // A long background holds what the screen needs: the frames ahead, and the kept frames within
    // the budget, however many frames the archive has; the others are decoded on every round.
    void longBackgroundKeepsOnlyItsBudget()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(42, 40, 1, QSize(16, 10))));
        Stage stage;
        stage.background->setFixedSize(16, 10);
        const qint64 frameBytes = qint64(16) * 10 * 4;
        stage.animator->setDecodedCacheBytes(frameBytes * 5);
        QVERIFY(stage.animator->load(folder.path, 1, 40));
        stage.animator->timer()->setInterval(3600 * 1000);
        for (int i = 0; i < 80; ++i) {
            QTRY_VERIFY(stage.animator->isNextFramePrepared());
            QVERIFY(stage.animator->aheadFrames() <= LdHomeBgAnimator::kAheadFrames);
            stage.animator->step();
            QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, stage.animator->currentFrame()));
            QVERIFY(stage.animator->decodedCacheBytes() <= frameBytes * 5);
        }
        QCOMPARE(stage.animator->currentFrame(), 1);
        QCOMPARE(stage.animator->decodedCacheBytes(), frameBytes * 5);
        // The second round: 5 frames from memory, 35 decoded again.
        QCOMPARE(stage.animator->cachedShows(), 5);
        QVERIFY(!stage.animator->isTampered());
    }

    // The frames prepared ahead were checked before their ticks; a file changed since, even to a
    // picture that decodes, is looked at again at its tick: a bad one is refused there and never
    // shown, a good one (the same signed bytes written again) is shown.
    void framesAheadAreCheckedAgainWhenTheirFilesChange()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(43, 2, 4)));
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, 4, 2));
        stage.animator->timer()->setInterval(3600 * 1000);
        QTRY_VERIFY(stage.animator->isAheadPrepared());
        QCOMPARE(stage.animator->aheadFrames(), LdHomeBgAnimator::kAheadFrames);
        // Frame 2 written again with its own bytes, frame 3 replaced by an unsigned picture.
        QVERIFY(replaceFile(folder.frame(2), readBytes(folder.frame(2))));
        const QByteArray intruder = flatFrame(77, 3);
        QVERIFY(replaceFile(folder.frame(3), intruder));
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 2);
        QVERIFY(!stage.animator->isTampered());
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 2));
        QCOMPARE(stage.animator->reprepared(), 1);
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 3);
        QVERIFY(stage.animator->isTampered());
        QVERIFY(isFalsified(stage.background));
        QVERIFY(!QFileInfo::exists(folder.frame(3)));
        QVERIFY(shownCentre(stage.background) != centreOf(QImage::fromData(intruder)));
    }

    // A signature document replaced after the frames ahead were checked: they are checked against
    // the new one at their ticks, and one it does not vouch for is refused.
    void framesAheadAreCheckedAgainstANewSignatureDocument()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(44, 2, 4)));
        Folder other;
        QVERIFY(other.make(recipe(45, 2, 4)));
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, 4, 2));
        stage.animator->timer()->setInterval(3600 * 1000);
        QTRY_VERIFY(stage.animator->isAheadPrepared());
        QCOMPARE(stage.animator->aheadFrames(), LdHomeBgAnimator::kAheadFrames);
        const QString document = "/" + QString::fromLatin1(LdAnimateBgManager::kSignatureFileName);
        QVERIFY(replaceFile(folder.path + document, readBytes(other.path + document)));
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 2);
        QVERIFY(stage.animator->isTampered());
        QVERIFY(isFalsified(stage.background));
        QCOMPARE(stage.animator->signatureLoads(), 2);
    }

    // Random steps, file changes, pauses and resumes against the player with frames prepared
    // ahead: after every step it shows the signed picture of its frame while that frame's file
    // holds the signed bytes, and refuses the frame (falsified picture, file deleted) as soon as
    // it does not; it never shows any other picture.
    void modelOfFramesAheadAndFileChanges_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 24; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void modelOfFramesAheadAndFileChanges()
    {
        QFETCH(quint32, seed);
        const int total = 6;
        Folder folder;
        QVERIFY(folder.make(recipe(50, total, 1)));
        QList<QByteArray> signedBytes{QByteArray()};
        QSet<QRgb> signedCentres;
        for (int n = 1; n <= total; ++n) {
            signedBytes << readBytes(folder.frame(n));
            signedCentres << frameCentre(folder.path, n);
        }
        // Whether each frame's file holds its signed bytes now.
        QVector<bool> good(total + 1, true);
        Stage stage;
        stage.animator->setDecodedCacheBytes(seed % 3 == 0 ? 0 : qint64(64) * 38 * 4 * (seed % 4));
        QVERIFY(stage.animator->load(folder.path, 1, total));
        stage.animator->timer()->setInterval(3600 * 1000);
        QRandomGenerator random(seed);
        QStringList trail;
        for (int op = 0; op < 40; ++op) {
            // Files change only while no frame is being prepared, as the model has no way to say
            // which bytes a read in progress saw.
            QTRY_VERIFY(stage.animator->isAheadPrepared());
            const int kind = int(random.bounded(6));
            const int m = 1 + int(random.bounded(total));
            if (kind == 0) {
                trail << QStringLiteral("bad %1").arg(m);
                QVERIFY(replaceFile(folder.frame(m), flatFrame(int(seed) + 100, m)));
                good[m] = false;
            } else if (kind == 1) {
                trail << QStringLiteral("signed %1").arg(m);
                QVERIFY(replaceFile(folder.frame(m), signedBytes.at(m)));
                good[m] = true;
            } else if (kind == 2) {
                trail << QStringLiteral("pause");
                stage.animator->pause();
                stage.animator->resume();
                // Resumed at the background's own pace: the steps here are the only ticks.
                stage.animator->timer()->setInterval(3600 * 1000);
            } else {
                const int n = stage.animator->currentFrame() % total + 1;
                trail << QStringLiteral("step %1").arg(n);
                stage.animator->step();
                const QString where = trail.join(", ");
                QCOMPARE(stage.animator->currentFrame(), n);
                if (!good[n]) {
                    QVERIFY2(stage.animator->isTampered(), qPrintable(where));
                    QVERIFY2(isFalsified(stage.background), qPrintable(where));
                    QVERIFY2(!QFileInfo::exists(folder.frame(n)), qPrintable(where));
                    return;
                }
                QVERIFY2(!stage.animator->isTampered(), qPrintable(where));
                QVERIFY2(signedCentres.contains(shownCentre(stage.background)), qPrintable(where));
                QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, n));
            }
        }
    }

    void changedTiles_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<QPoint>>("changedPixels");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<QRegion>("region");
        const QSize size(100, 70);
        QTest::newRow("same") << size << QList<QPoint>{} << true << QRegion();
        QTest::newRow("one pixel") << size << QList<QPoint>{{40, 10}} << true << QRegion(32, 0, 32, 32);
        // The last column and row are cut at the picture's edge.
        QTest::newRow("corner") << size << QList<QPoint>{{99, 69}} << true << QRegion(96, 64, 4, 6);
        QTest::newRow("two in a row")
            << size << QList<QPoint>{{0, 33}, {33, 40}} << true << QRegion(0, 32, 64, 32);
        QTest::newRow("apart") << size << QList<QPoint>{{0, 0}, {70, 50}} << true
                               << (QRegion(0, 0, 32, 32) + QRegion(64, 32, 32, 32));
        // 7 of the 12 tiles: more than the share that repaints whole.
        QTest::newRow("most") << size << QList<QPoint>{{0, 0},  {32, 0},  {64, 0},  {96, 0},
                                                       {0, 40}, {40, 40}, {70, 40}, {70, 65}}
                              << false << QRegion();
        QTest::newRow("other size") << QSize() << QList<QPoint>{} << false << QRegion();
    }
    void changedTiles()
    {
        QFETCH(QSize, size);
        QFETCH(QList<QPoint>, changedPixels);
        QFETCH(bool, partial);
        QFETCH(QRegion, region);
        QImage a(100, 70, QImage::Format_RGB32);
        a.fill(QColor(10, 20, 30));
        QImage b = size.isValid() ? a.copy() : QImage(101, 70, QImage::Format_RGB32);
        b.fill(QColor(10, 20, 30));
        for (const QPoint& p : changedPixels)
            b.setPixel(p, qRgb(10, 20, 31));
        QRegion changed(1, 1, 1, 1);
        QCOMPARE(LdHomeBgAnimator::changedTiles(a, b, changed), partial);
        QCOMPARE(changed, region);
    }

    // Frames that differ only in places repaint only there, and what the screen shows stays the
    // window as a whole rendering draws it: the ground, the moving square and the see-through
    // widgets over both, after frame upon frame and across the wrap to frame 1.
    void partialRepaintsKeepTheWindowRight_data()
    {
        QTest::addColumn<bool>("shrunk");
        QTest::newRow("own size") << false;
        // Through the view of a window smaller than the content, which samples the frame.
        QTest::newRow("shrunk") << true;
    }
    void partialRepaintsKeepTheWindowRight()
    {
        QFETCH(bool, shrunk);
        Folder folder;
        LdTestAnimateBg bg = recipe(40, 2, 3);
        const QSize size(256, 128);
        bg.frameMaker = [size](int n) { return movingSquareFrame(n, size); };
        QVERIFY(folder.make(bg));
        PartialStage stage;
        if (shrunk) {
            auto* view = new LdHomeScaledView(stage.background, &stage.window);
            view->setFactor(0.7);
            view->setGeometry(0, 0, 180, 90);
        }
        stage.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
        struct Paints : QObject
        {
            QRegion last;
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint) {
                    last = static_cast<QPaintEvent*>(event)->region();
                    ++count;
                }
                return false;
            }
        } paints;
        stage.background->installEventFilter(&paints);
        QVERIFY(stage.animator->load(folder.path, 3, 2));
        // Prepared ahead, on the worker; the steps below are the ticks.
        stage.animator->timer()->setInterval(3600 * 1000);
        QTRY_VERIFY(paints.count > 0);
        const QRect whole = stage.background->rect();
        for (int i = 0; i < 13; ++i) {
            QTRY_VERIFY(stage.animator->isNextFramePrepared());
            // What is still to paint before the step is painted first.
            QCoreApplication::processEvents();
            const int partialBefore = stage.animator->partialShows();
            paints.count = 0;
            stage.animator->step();
            const int n = stage.animator->currentFrame();
            QTRY_VERIFY(paints.count > 0);
            if (stage.animator->partialShows() > partialBefore) {
                // Around the square only: the still stripe at the bottom is not repainted.
                QVERIFY2(!(QRegion(whole) - paints.last).isEmpty(), qPrintable(QString("frame %1").arg(n)));
                QVERIFY(!paints.last.intersects(QRect(0, 96, 256, 32)));
            }
            QTRY_COMPARE(onScreen(stage.window), rendered(stage.window));
        }
        // Frames 2 to 6 after the first loop, and 1 after the wrap, at least.
        QVERIFY2(stage.animator->partialShows() >= 6,
                 qPrintable(QString::number(stage.animator->partialShows())));
        stage.background->removeEventFilter(&paints);
    }

    // The bytes verified before are recognised without a hash; a file rewritten in place with the
    // same size and time is still checked in full, and fails.
    void sameStampRewriteIsCaught()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(41, 2, 2)));
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, 2, 2));
        stage.animator->timer()->setInterval(3600 * 1000);
        for (int i = 0; i < 8; ++i) {
            QTRY_VERIFY(stage.animator->isNextFramePrepared());
            stage.animator->step();
        }
        QCOMPARE(stage.animator->currentFrame(), 1);
        QVERIFY(stage.animator->sameBytesReads() >= 4);
        QVERIFY(!stage.animator->isTampered());

        const QString path = folder.frame(3);
        const QDateTime modified = QFileInfo(path).lastModified();
        const qint64 size = QFileInfo(path).size();
        QVERIFY(tamperFile(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        // Frame 2 may have been prepared already; frame 3 is read after the rewrite.
        stage.animator->step();
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 3);
        QVERIFY(stage.animator->isTampered());
        QVERIFY(isFalsified(stage.background));
    }

    // A resized label scales the frame it shows at once; the following frames come at its new size
    // and what was kept at the old one goes.
    void resizedLabelGetsFramesAtItsSize()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(31, 2, 2)));
        Stage stage;
        stage.background->setFixedSize(120, 70);
        // A hidden label hears of its new size only when shown.
        stage.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
        QVERIFY(stage.animator->load(folder.path, 2, 2));
        stage.animator->timer()->stop();
        QTRY_VERIFY(stage.animator->isNextFramePrepared());
        stage.animator->step();
        QVERIFY(!stage.background->hasScaledContents());
        QVERIFY(stage.animator->decodedCacheBytes() > 0);
        stage.background->setFixedSize(90, 50);
        QVERIFY(stage.background->hasScaledContents());
        QCOMPARE(stage.animator->decodedCacheBytes(), qint64(0));
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 2));
        stage.animator->step();
        QCOMPARE(shown(stage.background).size(), QSize(90, 50));
        QVERIFY(!stage.background->hasScaledContents());
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 3));
        // The falsified picture has its own size: the label scales it.
        QVERIFY(tamperFile(folder.frame(4)));
        stage.animator->step();
        QVERIFY(stage.animator->isTampered());
        QVERIFY(isFalsified(stage.background));
        QVERIFY(stage.background->hasScaledContents());
    }

    // The main thread never waits for the worker: a tick whose frame is still being prepared is
    // left for the next one.
    void slowPreparationDelaysTheFrame()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(12, 25, 1)));
        QSemaphore gate;
        std::atomic_bool waiting{false};
        Stage stage;
        stage.animator->setReaderForTest([&](const QString& path, QByteArray& bytes) {
            if (path == folder.frame(2)) {
                waiting = true;
                gate.acquire();
            }
            bytes = readBytes(path);
            return !bytes.isEmpty();
        });
        QVERIFY(stage.animator->load(folder.path, 1, 25));
        struct Release
        {
            QSemaphore& gate;
            ~Release() { gate.release(100); }
        } release{gate};
        QTRY_VERIFY(waiting.load());
        QTRY_VERIFY(stage.animator->lateTicks() >= 2);
        QCOMPARE(stage.animator->currentFrame(), 1);
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 1));
        gate.release(100);
        QTRY_VERIFY(stage.animator->currentFrame() >= 2);
        QTRY_VERIFY(stage.animator->preparedTicks() >= 1);
        QVERIFY(!stage.animator->isTampered());
    }

    void failingNewAnimationKeepsTheOld()
    {
        Folder old;
        QVERIFY(old.make(recipe(5, 2, 3)));
        Folder bad;
        QVERIFY(bad.make(recipe(6, 25, 2)));
        QVERIFY(tamperFile(bad.frame(1)));

        LdTestEventSink sink;
        Stage stage;
        QVERIFY(stage.animator->load(old.path, 3, 2));
        stage.animator->step();
        QVERIFY(!stage.animator->load(bad.path, 2, 25));
        QCOMPARE(stage.animator->folder(), old.path);
        QCOMPARE(stage.animator->totalFrames(), 6);
        QCOMPARE(stage.animator->interval(), 500);
        QCOMPARE(stage.animator->timer()->interval(), 500);
        QCOMPARE(stage.animator->currentFrame(), 2);
        QVERIFY(stage.animator->isPlaying());
        QCOMPARE(shownCentre(stage.background), frameCentre(old.path, 2));
        QVERIFY(!QFileInfo::exists(bad.frame(1)));
        QVERIFY(QFileInfo::exists(bad.frame(2)));
        stage.animator->step();
        QCOMPARE(shownCentre(stage.background), frameCentre(old.path, 3));
        QVERIFY(!stage.animator->isTampered());

        // A passing one replaces it, from frame 1 with its own total and interval.
        Folder good;
        QVERIFY(good.make(recipe(7, 25, 2)));
        QVERIFY(stage.animator->load(good.path, 2, 25));
        QCOMPARE(stage.animator->folder(), good.path);
        QCOMPARE(stage.animator->currentFrame(), 1);
        QCOMPARE(stage.animator->totalFrames(), 50);
        QCOMPARE(stage.animator->timer()->interval(), 40);
        QCOMPARE(shownCentre(stage.background), frameCentre(good.path, 1));
        QVERIFY(flushEvents(sink));
        QCOMPARE(sink.countOf(10087), 0);
    }

    void signaturesAreReadOncePerAnimation()
    {
        Folder folder;
        QVERIFY(folder.make(recipe(8, 5, 1)));
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, 1, 5));
        for (int i = 0; i < 10; ++i)
            stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 1);
        QVERIFY(!stage.animator->isTampered());
        QCOMPARE(stage.animator->signatureLoads(), 1);
        QCOMPARE(stage.animator->rsaChecks(), 5);

        // A frame written again (same bytes, another time) is checked again on its next turn.
        QFile frame3(folder.frame(3));
        QVERIFY(frame3.open(QIODevice::ReadWrite));
        QVERIFY(frame3.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                   QFileDevice::FileModificationTime));
        frame3.close();
        for (int i = 0; i < 5; ++i)
            stage.animator->step();
        QCOMPARE(stage.animator->rsaChecks(), 6);
        QCOMPARE(stage.animator->signatureLoads(), 1);

        // Another signature document: read again, every frame checked again, those the worker
        // prepared ahead against the old document at their ticks; a turn checks all five.
        QFile signatures(folder.path + "/ld_signature.json");
        QVERIFY(signatures.open(QIODevice::ReadWrite));
        QVERIFY(signatures.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                       QFileDevice::FileModificationTime));
        signatures.close();
        for (int i = 0; i < 6; ++i)
            stage.animator->step();
        QCOMPARE(stage.animator->signatureLoads(), 2);
        QCOMPARE(stage.animator->rsaChecks(), 11);
        QVERIFY(!stage.animator->isTampered());
    }

    void missingFirstFrameStillPlays()
    {
        LdTestAnimateBg bg = recipe(9, 2, 2);
        bg.missingFrames = {1};
        Folder folder;
        QVERIFY(folder.make(bg));
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, 2, 2));
        QVERIFY(stage.animator->isPlaying());
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 2);
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 2));
    }

    void shortAnimationsStopAfterOneTick_data()
    {
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("duration");
        QTest::newRow("one frame") << 1 << 1;
        QTest::newRow("negative product") << 2 << -1;
    }
    void shortAnimationsStopAfterOneTick()
    {
        QFETCH(int, frameRate);
        QFETCH(int, duration);
        Folder folder;
        QVERIFY(folder.make(recipe(10, 1, 1)));
        Stage stage;
        QVERIFY(stage.animator->load(folder.path, duration, frameRate));
        QVERIFY(stage.animator->isPlaying());
        stage.animator->step();
        QCOMPARE(stage.animator->currentFrame(), 1);
        QCOMPARE(shownCentre(stage.background), frameCentre(folder.path, 1));
        QVERIFY(!stage.animator->isPlaying());
        QVERIFY(!stage.animator->isTampered());
        stage.animator->resume();
        QVERIFY(!stage.animator->isPlaying());
    }

    void anotherKeyRejectsTheFrames()
    {
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.path() + "/other.pem",
                           "-----BEGIN PUBLIC KEY-----\nnone\n-----END PUBLIC KEY-----\n"));
        LdHomeBgAnimator::setPublicKeyPathForTest(dir.path() + "/other.pem");
        Stage stage;
        LdHomeBgAnimator::setPublicKeyPathForTest(m_keys.path() + "/public.pem");
        Folder folder;
        QVERIFY(folder.make(recipe(11, 2, 2)));
        QVERIFY(!stage.animator->load(folder.path, 2, 2));
        QVERIFY(!stage.animator->timer());
        QVERIFY(!QFileInfo::exists(folder.frame(1)));
    }

    // The window: the saved animation at start, the download service, show, hide and drag.

    void savedAnimationPlaysAtStart()
    {
        const QString folder = install(recipe(20, 2, 3));
        QVERIFY(!folder.isEmpty());
        const int checksBefore = LdAnimateBgManager::instance()->asyncFolderChecks();
        LdHomeWidget window(nullptr);
        // The constructor only asks: the folder check of every frame runs on a worker.
        QVERIFY(!window.bgAnimator());
        QTRY_VERIFY(window.bgAnimator());
        LdHomeBgAnimator* animator = window.bgAnimator();
        QCOMPARE(LdAnimateBgManager::instance()->asyncFolderChecks(), checksBefore + 1);
        QCOMPARE(animator->folder(), folder);
        QCOMPARE(animator->totalFrames(), 6);
        QCOMPARE(animator->interval(), 500);
        QVERIFY(animator->isPlaying());
        QCOMPARE(shownCentre(window.backgroundLabel()), frameCentre(folder, 1));
        QLabel* slogan = window.getExtentdWidget()->extraLabel();
        QVERIFY(!slogan->pixmap(Qt::ReturnByValue).isNull());
        const int now = animator->currentFrame();
        QTRY_VERIFY(animator->currentFrame() != now);
    }

    void incompleteSavedAnimationIsReported()
    {
        LdTestAnimateBg bg = recipe(21, 25, 2);
        const QString folder = install(bg);
        QVERIFY(!folder.isEmpty());
        QVERIFY(QFile::remove(LdHomeBgAnimator::framePath(folder, 7)));
        LdTestEventSink sink;
        LdHomeWidget window(nullptr);
        QCOMPARE(sink.countOf(10087), 0);
        QVERIFY(sink.waitForEvent(10087));
        QVERIFY(!window.bgAnimator());
        QCOMPARE(shown(window.backgroundLabel()), QPixmap(":/ld/backgroud/home.png").toImage());
        QVERIFY(flushEvents(sink));
        QCOMPARE(sink.countOf(10087), 1);
    }

    void hideAndShowPauseAndResume_data()
    {
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<bool>("follows");
        QTest::newRow("six frames") << 2 << true;
        QTest::newRow("one frame") << 1 << false;
    }
    void hideAndShowPauseAndResume()
    {
        QFETCH(int, frameRate);
        QFETCH(bool, follows);
        LdHomeWidget window(nullptr);
        Folder folder;
        QVERIFY(folder.make(recipe(22, frameRate, frameRate == 1 ? 1 : 3)));
        window.handleStartUpAnimationBgRes(folder.path, frameRate == 1 ? 1 : 3, frameRate);
        LdHomeBgAnimator* animator = window.bgAnimator();
        QVERIFY(animator && animator->isPlaying());
        if (!follows) {
            animator->step();
            QVERIFY(!animator->isPlaying());
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(animator->isPlaying(), follows);
        window.hide();
        QVERIFY(!animator->isPlaying());
        window.show();
        QCOMPARE(animator->isPlaying(), follows);
        if (follows) {
            // Stopped by hand, the timer is started again by the next show.
            animator->timer()->stop();
            window.hide();
            window.show();
            QVERIFY(animator->isPlaying());
        }
    }

    void tamperedWindowStaysTamperedWhenShownAgain()
    {
        LdTestEventSink sink;
        LdHomeWidget window(nullptr);
        Folder folder;
        QVERIFY(folder.make(recipe(23, 2, 5)));
        QVERIFY(tamperFile(folder.frame(3)));
        window.handleStartUpAnimationBgRes(folder.path, 5, 2);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LdHomeBgAnimator* animator = window.bgAnimator();
        QVERIFY(animator);
        QTRY_VERIFY(animator->isTampered());
        QCOMPARE(animator->currentFrame(), 3);
        QVERIFY(isFalsified(window.backgroundLabel()));
        QVERIFY(sink.waitForEvent(10087));
        window.hide();
        window.show();
        QVERIFY(!animator->isPlaying());
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &release);
        QVERIFY(!animator->isPlaying());
        QVERIFY(flushEvents(sink));
        QCOMPARE(sink.countOf(10087), 1);
        QVERIFY(isFalsified(window.backgroundLabel()));
    }

    void downloadedAnimationReplacesThePlayingOne()
    {
        LdHomeWidget window(nullptr);
        Folder first;
        QVERIFY(first.make(recipe(24, 2, 3)));
        window.handleStartUpAnimationBgRes(first.path, 3, 2);
        LdHomeBgAnimator* animator = window.bgAnimator();
        QVERIFY(animator);
        animator->step();

        Folder second;
        QVERIFY(second.make(recipe(25, 25, 2)));
        emit LdUpdateManager::instance()->didDownloadAnimationRes(true, second.path, 25, 2);
        QCOMPARE(animator->folder(), second.path);
        QCOMPARE(animator->currentFrame(), 1);
        QCOMPARE(animator->totalFrames(), 50);
        QCOMPARE(animator->timer()->interval(), 40);
        QCOMPARE(shownCentre(window.backgroundLabel()), frameCentre(second.path, 1));

        // A failed download changes nothing.
        emit LdUpdateManager::instance()->didDownloadAnimationRes(false, first.path, 2, 3);
        QCOMPARE(animator->folder(), second.path);
        QCOMPARE(animator->totalFrames(), 50);
    }

    void dragPausesUnlessAfterDoubleClick()
    {
        LdHomeWidget window(nullptr);
        Folder folder;
        QVERIFY(folder.make(recipe(26, 2, 3)));
        window.handleStartUpAnimationBgRes(folder.path, 3, 2);
        LdHomeBgAnimator* animator = window.bgAnimator();
        QVERIFY(animator && animator->isPlaying());
        const QPoint inBar = window.mapContentToWindow(window.getTopBar()).center();
        auto send = [&](QEvent::Type type, const QPoint& at) {
            QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        };
        send(QEvent::MouseButtonPress, inBar);
        QVERIFY(!animator->isPlaying());
        send(QEvent::MouseButtonRelease, inBar);
        QVERIFY(animator->isPlaying());

        // Outside the bar there is no drag and no pause.
        const QPoint below(inBar.x(), window.height() - 5);
        send(QEvent::MouseButtonPress, below);
        QVERIFY(animator->isPlaying());
        send(QEvent::MouseButtonRelease, below);

        send(QEvent::MouseButtonDblClick, inBar);
        send(QEvent::MouseButtonPress, inBar);
        QVERIFY(animator->isPlaying());
        send(QEvent::MouseButtonRelease, inBar);
        QVERIFY(animator->isPlaying());
    }

private:
    LdTestLoopbackServices m_services;
    QTemporaryDir m_keys;
};

QTEST_MAIN(TestHomeBgAnimation)
#include "tst_homebganimation.moc"
