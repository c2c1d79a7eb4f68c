// Texts of the game area as an X server shows them, read for legibility: the progress texts keep
// at least 4.5:1 contrast against the fill or track under them, a paused download says it is
// paused, and a long install folder is shortened with "…" instead of cut off. Shots are saved under
// the build folder (screenshots/).
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "GameAreaScreenKit.h"
#include "LdTestScreenshot.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdDownloadProgressBar.h"
#include "Widget/Common/LdProgressBarPainter.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdLineEdit.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace GameAreaScreenKit;

namespace {
// WCAG relative luminance and contrast ratio.
double luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of region has against ground: that of the text's own colour
// where glyph strokes are solid.
double textContrast(const QImage& shot, const QRect& region, QRgb ground)
{
    double best = 1.0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            best = std::max(best, contrast(shot.pixel(x, y), ground));
    return best;
}
} // namespace

class TestReadabilityScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
    }

    void progressTextsReadOnFillAndTrack_data()
    {
        QTest::addColumn<float>("percent");
        QTest::addColumn<bool>("checkPanel");
        // The percentage wholly over the fill; and across the fill's end.
        QTest::newRow("download 50%") << 50.0f << false;
        QTest::newRow("download 10%") << 10.0f << false;
        QTest::newRow("check 50%") << 50.0f << true;
    }

    void progressTextsReadOnFillAndTrack()
    {
        QFETCH(float, percent);
        QFETCH(bool, checkPanel);
        HomeBackground home;
        QWidget* panel = nullptr;
        if (checkPanel) {
            auto* check = new LdCheckGameFiles();
            check->setProgress(percent, QString());
            panel = check;
        } else {
            auto* download = new LdDownloadGame();
            download->setProgress(percent, "1.60GB/3.20GB");
            panel = download;
        }
        home.place(panel);
        QVERIFY(LdTestScreenshot::showAndWait(&home));
        auto* bar = panel->findChild<LdDownloadProgressBar*>();
        QVERIFY(bar);
        const QRect barRect = rectIn(&home, bar);
        const int fillEnd = barRect.left() + LdProgressBarPainter::fillWidth(bar->width(), percent);
        const QRgb gold = qRgb(205, 181, 107);
        const QRgb track = qRgb(73, 73, 73);
        QString why;
        // The bar shows: fill, then track, along a row clear of the texts.
        QVERIFY2(LdTestScreenshot::waitForPicture(
                     &home, QRect(barRect.left() + 6, barRect.top() + 3, 20, 3),
                     [&] {
                         QImage flat(20, 3, QImage::Format_RGB32);
                         flat.fill(gold);
                         return flat;
                     }(),
                     &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&home);
        save(shot.copy(barRect.adjusted(-12, -12, 12, 12)),
             QString("progress_%1_%2").arg(checkPanel ? "check" : "download").arg(int(percent)));

        const QRect percentArea = LdProgressBarPainter::percentRect(barRect).adjusted(0, 8, 0, -8);
        const int percentRight =
            percentArea.left() + QFontMetrics(QFont(bar->font())).horizontalAdvance("50.00%") + 16;
        // Over the fill, and (when the fill ends inside the percentage) over the track.
        const QRect overFill(percentArea.left(), percentArea.top(),
                             std::min(fillEnd - 2, percentRight) - percentArea.left(), percentArea.height());
        const double onFill = textContrast(shot, overFill, gold);
        QVERIFY2(onFill >= 4.5, qPrintable(QString("percentage on the fill: %1:1").arg(onFill, 0, 'f', 2)));
        if (fillEnd + 2 < percentRight) {
            const QRect overTrack(fillEnd + 2, percentArea.top(), percentRight - fillEnd - 2,
                                  percentArea.height());
            const double onTrack = textContrast(shot, overTrack, track);
            QVERIFY2(onTrack >= 4.5,
                     qPrintable(QString("percentage on the track: %1:1").arg(onTrack, 0, 'f', 2)));
        }
        if (!checkPanel) {
            // The size text at the right end lies over the track.
            const QRect sizeArea(barRect.right() - 11 - 120, barRect.top() + 8, 120, barRect.height() - 16);
            QVERIFY(sizeArea.left() > fillEnd);
            const double onTrack = textContrast(shot, sizeArea, track);
            QVERIFY2(onTrack >= 4.5,
                     qPrintable(QString("size text on the track: %1:1").arg(onTrack, 0, 'f', 2)));
        }
    }

    void pausedDownloadSaysSo()
    {
        HomeBackground home;
        auto* panel = new LdDownloadGame();
        panel->setVersion("1.2.0");
        panel->setSpeed("2.35MB");
        panel->setLeftTime("00:12:48");
        panel->setProgress(37.5f, "1.20GB/3.20GB");
        panel->setPauseState(true);
        home.place(panel);
        QVERIFY(LdTestScreenshot::showAndWait(&home));
        auto* speed = panel->findChild<QLabel*>("speedLabel");
        auto* pause = panel->findChild<QPushButton*>("pauseButton");
        QCOMPARE(speed->text(), QString("下载速度：2.35MB/S"));
        QSignalSpy stopped(panel, &LdDownloadGame::stop);
        QTest::mouseClick(pause, Qt::LeftButton);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(panel->isPaused());
        QCOMPARE(speed->text(), QString("下载已暂停"));
        // A speed report arriving after the pause does not bring the speed line back.
        panel->setSpeed("0KB");
        QCOMPARE(speed->text(), QString("下载已暂停"));
        QTest::qWait(50);
        const QImage shot = LdTestScreenshot::grab(&home);
        save(shot.copy(rectIn(&home, panel).adjusted(-24, -24, 24, 24)), "download_panel_paused");
        QString why;
        QVERIFY2(writable(speed->font(), speed->text(), &why), qPrintable(why));
        QVERIFY(hasBrightText(shot, rectIn(&home, speed)));

        QSignalSpy restarted(panel, &LdDownloadGame::restart);
        panel->resumeDownload();
        QCOMPARE(restarted.count(), 1);
        QVERIFY(!panel->isPaused());
        QCOMPARE(speed->text(), QString("下载速度：0KB/S"));
        // Paused by the download page (a failed download) says the same; a new run clears it.
        panel->pauseDownload();
        QCOMPARE(speed->text(), QString("下载已暂停"));
        panel->setPauseState(true);
        QCOMPARE(speed->text(), QString("下载速度：0KB/S"));
    }

    void longInstallFolderIsShortenedWithEllipsis()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/prefs");
        LdFilePreference preference(dir.path() + "/prefs");
        LdChunkDownloadManager chunk;
        LdGameFileDataManager store(&chunk);
        LdGameFileManager::Services services;
        services.preference = &preference;
        services.chunk = &chunk;
        services.store = &store;
        LdGameFileManager files(services);
        const QString folder =
            dir.path() + "/Libraries/Steam Games and Others/Publisher Collection/Glimmer Reach Game";
        files.setInstallDirectory(folder);
        LdSystem system(dir.path() + "/app");
        LdUIManager ui;
        LdStartDownloadGame::Services s;
        s.fileManager = &files;
        s.system = &system;
        s.ui = &ui;
        s.gameExePath = [] { return QString(); };
        s.freeSpace = [](const QString&) { return 128849018880LL; };

        HomeBackground home;
        auto* panel = new LdStartDownloadGame(s);
        panel->setFixedWidth(454);
        home.place(panel);
        QVERIFY(LdTestScreenshot::showAndWait(&home));
        auto* field = panel->findChild<LdLineEdit*>("installDirEdit");
        QCOMPARE(field->text(), folder);
        QCOMPARE(panel->installPath(), folder);
        const QString shown = field->shownText();
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        // The path's first folder and its last ones stay whole; only whole folders between give way.
        const QString firstFolder = "/" + folder.section('/', 1, 1) + "/" + QChar(0x2026) + "/";
        QVERIFY2(shown.startsWith(firstFolder) && shown.endsWith("/Glimmer Reach Game"), qPrintable(shown));
        QStringList kept = shown.mid(firstFolder.size()).split('/');
        QVERIFY2(folder.endsWith("/" + kept.join('/')), qPrintable(shown));
        QVERIFY(field->fontMetrics().horizontalAdvance(shown) <=
                field->width() - field->textMargins().left() - field->textMargins().right());
        QTest::qWait(50);
        const QImage shot = LdTestScreenshot::grab(&home);
        save(shot.copy(rectIn(&home, panel).adjusted(-24, -24, 24, 24)), "start_download_long_folder");
        // The text is drawn (white on the field), right of the folder button.
        const QRect fieldRect = rectIn(&home, field);
        QVERIFY(hasBrightText(shot, QRect(fieldRect.left() + field->textMargins().left(), fieldRect.top() + 8,
                                          fieldRect.width() - field->textMargins().left(),
                                          fieldRect.height() - 16)));
        // A short folder is shown as it is.
        field->setText("/opt/G");
        QCOMPARE(field->shownText(), field->text());
    }
};

QTEST_MAIN(TestReadabilityScreen)
#include "tst_readabilityscreen.moc"
