// The game panels as an X server shows them, on the home background: the start-download panel
// with its Chinese texts, and the download panel at 37.5 % with its texts and buttons. Each shot is also
// saved as a PNG under the build folder (screenshots/) for looking at.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "GameAreaScreenKit.h"
#include "LdTestScreenshot.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdDownloadProgressBar.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdLineEdit.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

using namespace GameAreaScreenKit;

class TestGamePanelScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
    }

    void startDownloadPanel()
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
        files.setInstallDirectory(dir.path() + "/Games/Glimmer Reach Game");
        files.setRemoteTotalSize(3435973837LL); // 3.20GB, shown with the 100 MiB the download keeps free
        LdSystem system(dir.path() + "/app");
        LdUIManager ui;
        LdStartDownloadGame::Services s;
        s.fileManager = &files;
        s.system = &system;
        s.ui = &ui;
        s.gameExePath = [] { return QString(); };
        s.freeSpace = [](const QString&) { return 128849018880LL; }; // 120.00GB

        HomeBackground home;
        auto* panel = new LdStartDownloadGame(s);
        panel->setFixedWidth(454);
        panel->setLatestVersion("1.2.0");
        panel->updateSpaceInfo();
        home.place(panel);
        QVERIFY(LdTestScreenshot::showAndWait(&home));

        auto* download = panel->findChild<QPushButton*>("downloadButton");
        auto* open = panel->findChild<QPushButton*>("openFolderButton");
        auto* field = panel->findChild<LdLineEdit*>("installDirEdit");
        // The folder picture fills the button inside its 1 px transparent border.
        const QRect openRect = QRect(open->mapTo(&home, QPoint(0, 0)), open->size()).adjusted(1, 1, -1, -1);
        const QRect downloadRect(download->mapTo(&home, QPoint(0, 0)), download->size());
        QString why;
        QVERIFY2(
            LdTestScreenshot::waitForPicture(&home, openRect, QImage(":/ld/button/open_folder.png"), &why),
            qPrintable(why));
        // The button's left end, clear of its text.
        const QImage buttonPicture = QImage(":/ld/button/btn_download_normal_160_56.png");
        QVERIFY2(LdTestScreenshot::waitForPicture(&home, QRect(downloadRect.topLeft(), QSize(32, 56)),
                                                  buttonPicture.copy(0, 0, 32, 56), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&home);
        save(shot, "start_download_panel");
        save(shot.copy(QRect(panel->pos(), panel->size()).adjusted(-24, -24, 24, 24)),
             "start_download_panel_crop");

        // The field's dark ground right of the folder button and its white path text.
        const QPoint fieldAt = field->mapTo(&home, QPoint(0, 0));
        QVERIFY2(LdTestScreenshot::hasColour(shot,
                                             QRect(fieldAt + QPoint(field->width() - 12, 4), QSize(8, 8)),
                                             QColor(55, 60, 62), 6, &why),
                 qPrintable(why));
        QVERIFY(hasBrightText(shot, QRect(fieldAt + QPoint(55, 8), QSize(field->width() - 60, 40))));
        // The Chinese texts: every glyph available, and drawn.
        QVERIFY2(writable(download->font(), download->text(), &why), qPrintable(why));
        for (const char* name : {"redirectLabel", "latestVersionLabel", "spaceLabel"}) {
            auto* label = panel->findChild<QLabel*>(name);
            QVERIFY2(
                writable(label->font(), QTextDocumentFragment::fromHtml(label->text()).toPlainText(), &why),
                qPrintable(why));
            QVERIFY2(hasBrightText(shot, QRect(label->mapTo(&home, QPoint(0, 0)), label->size())), name);
            // Nothing clipped: each line has the room its font needs.
            QVERIFY2(label->height() >= QFontMetrics(label->font()).height(), name);
        }
        QCOMPARE(panel->findChild<QLabel*>("spaceLabel")->text(),
                 QString("所需空间：3.30GB  可用空间：120.00GB"));
    }

    void downloadPanelAt37_5()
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

        auto* bar = panel->findChild<LdDownloadProgressBar*>("downloadBar");
        auto* pause = panel->findChild<QPushButton*>("pauseButton");
        auto* cancel = panel->findChild<QPushButton*>("cancelButton");
        const QRect pauseRect(pause->mapTo(&home, QPoint(0, 0)), pause->size());
        const QRect cancelRect(cancel->mapTo(&home, QPoint(0, 0)), cancel->size());
        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(&home, pauseRect, QImage(":/ld/button/btn_stop_40_nor.png"),
                                                  &why),
                 qPrintable(why));
        QVERIFY2(LdTestScreenshot::waitForPicture(&home, cancelRect,
                                                  QImage(":/ld/button/btn_cancel_40_nor.png"), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&home);
        save(shot, "download_panel_37_5");
        save(shot.copy(QRect(panel->pos(), panel->size()).adjusted(-24, -24, 24, 24)),
             "download_panel_37_5_crop");

        // The fill ends at 135 of 362 px; beyond it the grey track. Rows near the top edge stay
        // clear of the texts.
        const QPoint barAt = bar->mapTo(&home, QPoint(0, 0));
        QVERIFY2(LdTestScreenshot::hasColour(shot, QRect(barAt + QPoint(6, 3), QSize(100, 4)),
                                             QColor(205, 181, 107), 6, &why),
                 qPrintable(why));
        QVERIFY2(LdTestScreenshot::hasColour(shot, QRect(barAt + QPoint(140, 3), QSize(200, 4)),
                                             QColor(73, 73, 73), 6, &why),
                 qPrintable(why));
        // "37.50%" at the left of the bar, dark on the fill; the size at its right, white on the track.
        int dark = 0;
        for (int y = 8; y < 32; ++y)
            for (int x = 11; x < 71; ++x)
                dark += qGray(shot.pixel(barAt + QPoint(x, y))) < 60 ? 1 : 0;
        QVERIFY(dark >= 20);
        QVERIFY(!hasBrightText(shot, QRect(barAt + QPoint(11, 8), QSize(60, 24))));
        QVERIFY(hasBrightText(shot, QRect(barAt + QPoint(362 - 11 - 120, 8), QSize(120, 24))));
        QVERIFY(!hasBrightText(shot, QRect(barAt + QPoint(110, 8), QSize(80, 24))));

        // The three text lines, in white on the background, with every glyph available.
        for (const char* name : {"versionLabel", "speedLabel", "leftTimeLabel"}) {
            auto* label = panel->findChild<QLabel*>(name);
            QVERIFY2(writable(label->font(), label->text(), &why), qPrintable(why));
            QVERIFY2(hasBrightText(shot, QRect(label->mapTo(&home, QPoint(0, 0)), label->size())), name);
        }
    }
};

QTEST_MAIN(TestGamePanelScreen)
#include "tst_gamepanelscreen.moc"
