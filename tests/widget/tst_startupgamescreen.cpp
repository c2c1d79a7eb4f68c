// The start-game panel as an X server shows it, on the home background: the installed game with
// its versions, game button and the pre-download link, and a pre-download at 40 % with its state,
// size, speed, bar and pause button. Each shot is also saved as a PNG under the build folder
// (screenshots/) for looking at.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "GameAreaScreenKit.h"
#include "LdTestScreenshot.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/Game/LdGameNotesDialog.h"
#include "Widget/Home/Game/LdStartupGame.h"

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace GameAreaScreenKit;

namespace {
// The panel's services over a temporary folder.
struct Services
{
    QTemporaryDir dir;
    std::unique_ptr<LdFilePreference> preference;
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store{&chunk};
    std::unique_ptr<LdGameFileManager> files;
    LdUIManager ui;

    Services()
    {
        QDir().mkpath(dir.path() + "/prefs");
        preference = std::make_unique<LdFilePreference>(dir.path() + "/prefs");
        LdGameFileManager::Services s;
        s.preference = preference.get();
        s.chunk = &chunk;
        s.store = &store;
        files = std::make_unique<LdGameFileManager>(s);
    }

    LdStartupGame* panel(bool isUpdate)
    {
        LdStartupGame::Services s;
        s.ui = &ui;
        s.fileManager = files.get();
        s.dataManager = &store;
        return new LdStartupGame(isUpdate, s);
    }
};
} // namespace

class TestStartupGameScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
    }

    void gameInstalled()
    {
        Services services;
        HomeBackground home;
        LdStartupGame* panel = services.panel(false);
        panel->setLatestVersion("1.3.0");
        panel->setCurrentVersion("1.2.0");
        panel->setRHIBackupConfig(QString::fromUtf8("使用备用渲染模式"), true, false);
        panel->SetPreDownloadEnable(true);
        home.place(panel);
        QVERIFY(LdTestScreenshot::showAndWait(&home));

        auto* game = panel->findChild<QPushButton*>("gameButton");
        const QRect gameRect = rectIn(&home, game);
        QString why;
        // The button's left end, clear of its text.
        const QImage picture = QImage(":/ld/button/startup_normal.png");
        QVERIFY2(LdTestScreenshot::waitForPicture(&home, QRect(gameRect.topLeft(), QSize(40, 68)),
                                                  picture.copy(0, 0, 40, 68), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&home);
        save(shot, "startup_game_installed");
        save(shot.copy(QRect(panel->pos(), panel->size()).adjusted(-24, -24, 24, 24)),
             "startup_game_installed_crop");

        // The game button's dark text in its middle.
        QVERIFY2(writable(game->font(), game->text(), &why), qPrintable(why));
        int dark = 0;
        const QRect middle = gameRect.adjusted(150, 14, -150, -14);
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 90)
                    ++dark;
        QVERIFY2(dark >= 40, "no text on the game button");

        for (const char* name : {"latestVersionLabel", "currentVersionLabel"}) {
            auto* label = panel->findChild<QLabel*>(name);
            QVERIFY2(writable(label->font(), label->text(), &why), qPrintable(why));
            QVERIFY2(hasBrightText(shot, rectIn(&home, label)), name);
            QVERIFY2(label->height() >= QFontMetrics(label->font()).height(), name);
        }
        auto* start = panel->findChild<QPushButton*>("startPreDownloadBtn");
        QVERIFY2(writable(start->font(), start->text(), &why), qPrintable(why));
        QVERIFY(start->width() >= QFontMetrics(start->font()).horizontalAdvance(start->text()) + 36);
        // The entry icon and the pale yellow link text.
        const QRect startRect = rectIn(&home, start);
        int yellow = 0;
        for (int y = startRect.top(); y <= startRect.bottom(); ++y)
            for (int x = startRect.left(); x <= startRect.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 190 && c.blue() < 190)
                    ++yellow;
            }
        QVERIFY2(yellow >= 30, "no link text");
        auto* check = panel->findChild<QWidget*>("m_RHIBackupCheckBox");
        QVERIFY(check->isVisible());
        QVERIFY(rectIn(&home, check).bottom() < startRect.top());
        // Everything inside the panel.
        QVERIFY(QRect(QPoint(0, 0), panel->size())
                    .contains(QRect(start->mapTo(panel, QPoint(0, 0)), start->size())));
    }

    void preDownloadAt40()
    {
        Services services;
        HomeBackground home;
        LdStartupGame* panel = services.panel(true);
        panel->setLatestVersion("1.3.0");
        panel->setCurrentVersion("1.2.0");
        panel->SetPreDownloadEnable(true);
        panel->findChild<QPushButton*>("startPreDownloadBtn")->click();
        panel->setPreDownloadDownloading();
        panel->setPreDownloadProgress(40.0f, "1.28GB/3.20GB", "2.35MB");
        panel->setPreDownloadTip(QString::fromUtf8("预下载完成后，更新时只需要较短的时间"));
        home.place(panel);
        QVERIFY(LdTestScreenshot::showAndWait(&home));

        auto* control = panel->findChild<QPushButton*>("m_controlButton");
        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(&home, rectIn(&home, control),
                                                  QImage(":/ld/predownload/pause.png"), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&home);
        save(shot, "startup_game_predownload_40");
        save(shot.copy(QRect(panel->pos(), panel->size()).adjusted(-24, -24, 24, 24)),
             "startup_game_predownload_40_crop");

        // The gold fill ends at 40 % of the bar; the pale track beyond.
        auto* bar = panel->findChild<QProgressBar*>("m_downloadProgressBar");
        const QRect barRect = rectIn(&home, bar);
        const int fillEnd = barRect.left() + barRect.width() * 40 / 100;
        QVERIFY2(LdTestScreenshot::hasColour(
                     shot, QRect(barRect.left() + 6, barRect.top() + 6, fillEnd - barRect.left() - 12, 6),
                     QColor(187, 159, 94), 10, &why),
                 qPrintable(why));
        QVERIFY(!LdTestScreenshot::hasColour(shot, QRect(fillEnd + 8, barRect.top() + 6, 60, 6),
                                             QColor(187, 159, 94), 10, &why));

        for (const char* name :
             {"m_downloadingStateLabel", "m_downloadingProgressLabel", "m_downloadingSizeLabel",
              "m_downloadingSpeedLabel", "m_preDownloadTipLabel"}) {
            auto* label = panel->findChild<QLabel*>(name);
            QVERIFY2(writable(label->font(), label->text(), &why), qPrintable(why));
            QVERIFY2(hasBrightText(shot, rectIn(&home, label)), name);
            QVERIFY2(label->width() >= QFontMetrics(label->font()).horizontalAdvance(label->text()) ||
                         label->wordWrap(),
                     name);
        }
        QCOMPARE(panel->findChild<QLabel*>("m_downloadingProgressLabel")->text(), QStringLiteral("40.00%"));
    }

    // The game's notes: title and lines readable on the opaque notice picture, close button drawn.
    void versionNotes()
    {
        LdGameNotesDialog notes;
        notes.setTitle(QString::fromUtf8("游戏版本更新"));
        notes.setContent(
            QString::fromUtf8("1. 新增地图：星辉峡谷\n2. 优化了加载速度\n3. 修复了若干已知问题"));
        QVERIFY(LdTestScreenshot::showAndWait(&notes));
        QString why;
        QPushButton* close = notes.closeButton();
        QVERIFY2(LdTestScreenshot::waitForPicture(&notes, rectIn(&notes, close),
                                                  QImage(":/ld/setting/close_normal.png"), &why),
                 qPrintable(why));
        const QImage shot = LdTestScreenshot::grab(&notes);
        save(shot, "startup_game_notes");
        QVERIFY2(writable(notes.titleLabel()->font(), notes.titleLabel()->text(), &why), qPrintable(why));
        QVERIFY2(writable(notes.notesView()->font(), notes.notesView()->toPlainText(), &why),
                 qPrintable(why));
        // Dark text on the light picture in the title and the notes.
        for (QWidget* part :
             {static_cast<QWidget*>(notes.titleLabel()), static_cast<QWidget*>(notes.notesView())}) {
            const QRect r = rectIn(&notes, part);
            int dark = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (qGray(shot.pixel(x, y)) < 120)
                        ++dark;
            QVERIFY2(dark >= 40, part->metaObject()->className());
        }
    }
};

QTEST_MAIN(TestStartupGameScreen)
#include "tst_startupgamescreen.moc"
