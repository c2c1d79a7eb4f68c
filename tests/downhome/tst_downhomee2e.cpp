// The launcher's main road by clicks: the real main window in this process, against the generated
// publisher CDN on nginx (127.0.0.1), on one download route (LD_E2E_CHUNK) and one scenario
// (LD_E2E_SCENARIO): a first install (folder picker, download, check, move, completion toast, the
// start-game panel, "进入游戏" starts the fake game), then an update to version 2 by "更新", either
// straight or after a pre-download of 2, then a repair of a corrupted and a deleted file. After
// each step every installed file's MD5 is compared with the publisher's list, and a screenshot of
// the window is kept in the build folder (LD_E2E_SHOTS).
//
// The roads where a user acts during a download run against nginx with a speed limit and a larger
// game, so that the action falls inside the download: "cancel" (cancel, then download again),
// "outage" (nginx goes away and comes back: retry, or pause and resume), "indexread" (the index
// is read again during the download) and "early" (the click comes before the resource lists are
// in, and their first fetch fails). Every click comes as soon as its control is visible and
// enabled, as a user's would.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "UiState/LdDownRunState.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestFakeGame.h"
#include "LdTestLauncherConfig.h"
#include "LdTestLogCursor.h"
#include "LdTestModalAnswerer.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "LdTestScreenshot.h"
#include "LdTestTick.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "Update/LdAccountManager.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdStartupWiring.h"
#include "UiState/LdUIManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {
constexpr int kStepMs = 120000;

QString md5Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}
} // namespace

class TestDownHomeE2e : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LdTestNginx> m_nginx;
    std::unique_ptr<LdTestPublisherCdn> m_cdn;
    std::unique_ptr<LdHomeWidget> m_window;
    QString m_install;
    int m_shot = 0;
    // The clicks' debounce clock: each click comes well after the one before, as a user's would.
    LdTestTick m_tick{100000};
    std::unique_ptr<LdTestLogCursor> m_log;
    // Answers every dialog of the road; one that no step expects is rejected and listed.
    std::unique_ptr<LdTestModalAnswerer> m_answers;

    LdDownHomeWidget* page() const { return m_window->getHomeMainWidget()->page<LdDownHomeWidget>(); }

    // Keeps what the window shows now as <route>_<scenario>_<n>_<name>.png in the build folder.
    void screenshot(const QString& name)
    {
        QDir().mkpath(LD_E2E_SHOTS);
        // What the widgets show now reaches the X server before it is grabbed.
        m_window->repaint();
        QCoreApplication::processEvents();
        const QImage shot = LdTestScreenshot::grab(m_window.get());
        const QString file = QStringLiteral("%1/%2_%3_%4_%5.png")
                                 .arg(LD_E2E_SHOTS, LD_E2E_CHUNK ? "chunk" : "whole", LD_E2E_SCENARIO)
                                 .arg(++m_shot, 2, 10, QLatin1Char('0'))
                                 .arg(name);
        QVERIFY2(shot.save(file), qPrintable(file));
    }

    // Every file of release lies in the install folder with the publisher's MD5.
    void verifyInstalled(const LdTestRelease& release)
    {
        for (const LdTestReleaseFile& file : release.files) {
            const QString path = m_install + file.dest;
            QCOMPARE(md5Of(path) + " " + file.dest, release.md5ByDest.value(file.dest) + " " + file.dest);
        }
    }

    void click(QAbstractButton* button)
    {
        QVERIFY(button);
        QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->isEnabled(), kStepMs);
        m_tick.advance(1500);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The index nginx serves from now on: the first one (1, pre-download 2) or the update (2).
    void serveIndex(bool update)
    {
        const QByteArray& index = update ? m_cdn->updateIndexJson : m_cdn->indexJson;
        QVERIFY(writeFile(m_dir.path() + "/cdn/" + LdTestPublisherCdn::indexPath(), index));
    }

    void waitForStartupPanel(const QString& version)
    {
        LdStartupGame* startup = page()->startupPanel();
        QTRY_VERIFY_WITH_TIMEOUT(startup->isVisible() && !startup->isUpdateMode(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(LdGameFileManager::instance()->getLocalVersion(), version, kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(startup->currentVersion(), version, kStepMs);
        QTRY_COMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
        QVERIFY2(m_answers->problems().isEmpty(), qPrintable(m_answers->problems().join('\n')));
    }

    // The completion toast with its title (an earlier toast may still be on screen).
    void expectToast(const QString& title)
    {
        const auto shown = [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (!widget->isVisible() || !widget->inherits("LdNotifyDlg"))
                    continue;
                for (QLabel* label : widget->findChildren<QLabel*>()) {
                    if (label->text() == title)
                        return true;
                }
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(title), 20000);
    }

    void install1()
    {
        LdStartDownloadGame* start = page()->startDownloadPanel();
        QTRY_VERIFY_WITH_TIMEOUT(start->isVisible(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(start->latestVersion(), QString("1"), kStepMs);
        // No wait for the resource lists: the user clicks as soon as the button is there.
        screenshot("start_download");

        LdTestModalAnswerer& answers = *m_answers;
        const QString parent = m_dir.path() + "/games";
        QVERIFY(QDir().mkpath(parent));
        answers.fillFolderDialog(parent);
        click(start->findChild<QPushButton*>("openFolderButton"));
        QVERIFY(answers.waitForAnswered(1));
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        m_install = QDir::fromNativeSeparators(start->installPath());
        QVERIFY2(m_install.startsWith(parent + "/"), qPrintable(m_install));
        screenshot("folder_chosen");

        if (m_fnBeforeDownloadClick)
            m_fnBeforeDownloadClick();
        click(start->findChild<QPushButton*>("downloadButton"));
        // The check panel or, for a short check, already the download panel or the end.
        QTRY_VERIFY_WITH_TIMEOUT(!start->isVisible() || answers.answered().size() > 1, 20000);
        screenshot("checking_or_downloading");
        if (m_fnDuringDownload) {
            m_fnDuringDownload();
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        waitForStartupPanel("1");
        expectToast(QStringLiteral("游戏安装完成"));
        screenshot("installed_1");
        verifyInstalled(m_cdn->v1);
        QVERIFY(QFile::exists(LdSystem::instance()->getGameCachePath() + "/version.txt"));
    }

    // What a road does right before and once the first download click is made (empty: nothing).
    std::function<void()> m_fnBeforeDownloadClick;
    std::function<void()> m_fnDuringDownload;

    bool slowRoad() const
    {
        const QString scenario = QStringLiteral(LD_E2E_SCENARIO);
        return scenario == "cancel" || scenario == "outage" || scenario == "indexread" || scenario == "early";
    }

    // The download runs and has fetched some bytes, far from its end.
    void waitForDownloadUnderway()
    {
        LdDownloadGame* down = page()->downloadPanel();
        QTRY_VERIFY_WITH_TIMEOUT(down->isVisible() && down->progress() > 1.0f, kStepMs);
        QVERIFY2(down->progress() < 80.0f, qPrintable(QString::number(down->progress())));
        QCOMPARE(page()->runState().state(), LdDownRunState::Downloading);
    }

    QString listPath(const QString& relative) const { return m_dir.path() + "/cdn/cdn/" + relative; }

    // Road 1: cancel during the download, then download again into the same folder.
    void cancelRoad()
    {
        waitForDownloadUnderway();
        if (QTest::currentTestFailed())
            return;
        screenshot("downloading");
        click(page()->downloadPanel()->findChild<QPushButton*>("cancelButton"));
        LdStartDownloadGame* start = page()->startDownloadPanel();
        QTRY_VERIFY_WITH_TIMEOUT(start->isVisible(), 20000);
        QCOMPARE(page()->runState().state(), LdDownRunState::Idle);
        screenshot("cancelled");
        const int requestsBefore = m_nginx->accessLog().size();
        click(start->findChild<QPushButton*>("downloadButton"));
        // A new run: checked, then downloading from where the first one stopped.
        waitForDownloadUnderwayOrDone();
        QTRY_VERIFY_WITH_TIMEOUT(m_nginx->accessLog().size() > requestsBefore, kStepMs);
    }

    void waitForDownloadUnderwayOrDone()
    {
        QTRY_VERIFY_WITH_TIMEOUT(page()->downloadPanel()->isVisible() || page()->startupPanel()->isVisible(),
                                 kStepMs);
    }

    // Road 2: the CDN goes away during the download and comes back.
    void outageRoad()
    {
        waitForDownloadUnderway();
        if (QTest::currentTestFailed())
            return;
        LdDownloadGame* down = page()->downloadPanel();
        m_nginx->stop();
        if (LD_E2E_CHUNK) {
            // The chunk job gives up after its retries: the failure alert; "重试" once nginx is back
            // starts a new run from what is on disk.
            QString shown;
            m_answers->answerWith([&](QWidget* modal) {
                auto* box = qobject_cast<LdCommonAlert*>(modal);
                shown = box ? box->content() : QString(modal->metaObject()->className());
                screenshot("download_failed");
                QVERIFY(m_nginx->restart());
                QTRY_COMPARE_WITH_TIMEOUT(page()->runState().state(), LdDownRunState::Failed, kStepMs);
                // Nothing runs: no speed, the button offers to resume.
                QVERIFY(down->findChild<QPushButton*>("resumeButton")->isVisible());
                QTest::mouseClick(modal->findChild<QPushButton*>("rightButton"), Qt::LeftButton);
            });
            QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kStepMs);
            QVERIFY2(shown.startsWith(QStringLiteral("文件下载失败，请检查网络后重试。")), qPrintable(shown));
        } else {
            // The whole-file workers retry by themselves; the user pauses and resumes once it is back.
            QSignalSpy retries(LdGameDownManager::instance(), &LdGameDownManager::SignalDownloadRetry);
            QVERIFY(retries.wait(kStepMs) || !retries.isEmpty());
            QVERIFY(m_nginx->restart());
            click(down->findChild<QPushButton*>("pauseButton"));
            QTRY_COMPARE(page()->runState().state(), LdDownRunState::Paused);
            QVERIFY(down->findChild<QPushButton*>("resumeButton")->isVisible());
            click(down->findChild<QPushButton*>("resumeButton"));
            QTRY_COMPARE(page()->runState().state(), LdDownRunState::Downloading);
        }
        waitForDownloadUnderwayOrDone();
    }

    // Road 3: the index is read again during the download (the page's own retry does so).
    void indexReadRoad()
    {
        waitForDownloadUnderway();
        if (QTest::currentTestFailed())
            return;
        QSignalSpy outcomes(LdGameRequestManager::instance(), &LdGameRequestManager::requestCDNSytle);
        page()->checkGameVersion();
        QVERIFY(outcomes.wait(kStepMs) || !outcomes.isEmpty());
        screenshot("index_read_during_download");
        // The download stays in view and runs on.
        QVERIFY(page()->downloadPanel()->isVisible() || page()->startupPanel()->isVisible());
        QVERIFY(!page()->startDownloadPanel()->isVisible());
        QVERIFY(page()->runState().isRunActive() || page()->runState().state() == LdDownRunState::Done);
    }

    // "进入游戏" starts the installed program, which leaves its record; the window goes to the tray
    // or the taskbar while it runs.
    qint64 m_llGamePid = 0;

    void startGame(int runsBefore)
    {
        m_llGamePid = 0;
        LdStartupGame* startup = page()->startupPanel();
        click(startup->findChild<QPushButton*>("gameButton"));
        const QString records = LdTestFakeGame::recordsOf(m_install);
        QTRY_VERIFY_WITH_TIMEOUT(LdTestFakeGame::runs(records).size() > runsBefore, kStepMs);
        m_llGamePid = LdTestFakeGame::runs(records).last().pid;
        QTRY_VERIFY_WITH_TIMEOUT(LdUIManager::getInstance()->isGameRunning(), 20000);
    }

    void quitGame(qint64 pid)
    {
        QVERIFY(LdTestFakeGame::requestQuit(LdTestFakeGame::recordsOf(m_install), pid));
        QTRY_VERIFY_WITH_TIMEOUT(!LdTestFakeGame::isRunning(pid), 20000);
    }

    // The launcher notices the game's end on its watch and then reads the index again; a start
    // clicked while that read is out goes ahead without reading the index itself.
    void waitForAfterExitCheck()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!LdUIManager::getInstance()->isGameRunning(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(LdGameRequestManager::instance()->hasDoneFirstRequestGameData(), kStepMs);
    }

    void clickUpdateAndWait()
    {
        LdStartupGame* startup = page()->startupPanel();
        QTRY_VERIFY_WITH_TIMEOUT(startup->isVisible() && startup->isUpdateMode(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(startup->latestVersion(), QString("2"), kStepMs);
        screenshot("update_offered");
        click(startup->findChild<QPushButton*>("gameButton"));
        waitForStartupPanel("2");
        expectToast(QStringLiteral("游戏更新完成"));
        screenshot("updated_2");
        verifyInstalled(m_cdn->v2);
    }

    void repair()
    {
        // One file damaged, one gone.
        QFile damaged(m_install + "/Data/level1.pak");
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.seek(70000));
        QVERIFY(damaged.write("damaged bytes") > 0);
        damaged.close();
        QVERIFY(QFile::remove(m_install + "/Data/level2.pak"));

        LdTestModalAnswerer& answers = *m_answers;
        const int before = answers.answered().size();
        // The repair question; its end is told by one toast, not by a modal as well.
        answers.clickButton(QStringLiteral("确定"));
        QPushButton* repair = m_window->getTopBar()->findChild<QPushButton*>("repairButton");
        if (!repair)
            QSKIP("the top bar has no repair button yet");
        click(repair);
        QTRY_VERIFY_WITH_TIMEOUT(answers.answered().size() == before + 1, kStepMs);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        waitForStartupPanel("2");
        expectToast(QStringLiteral("游戏修复完成"));
        QCOMPARE(answers.answered().size(), before + 1);
        screenshot("repaired");
        verifyInstalled(m_cdn->v2);
    }

private slots:
    void initTestCase()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed");
        QVERIFY(LdTestScreenshot::isRealDisplay());
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.path() + "/cdn"));
        m_nginx = std::make_unique<LdTestNginx>(m_dir.path() + "/cdn");
        // Bytes per second of each response: the chunk route asks 8 at a time, the whole-file
        // route one file per worker.
        if (slowRoad())
            m_nginx->setRateLimit(LD_E2E_CHUNK ? 32 * 1024 : 160 * 1024);
        QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));
        m_cdn = std::make_unique<LdTestPublisherCdn>(m_dir.path() + "/cdn");
        LdTestPublisherCdn::Switches switches;
        switches.chunkDownload = LD_E2E_CHUNK;
        switches.gameProgramFile = LdTestFakeGame::builtPath();
        if (slowRoad())
            switches.extraBytes = 3 * 1024 * 1024 + 5;
        QString error;
        QVERIFY2(m_cdn->write(m_nginx->url("/"), switches, &error), qPrintable(error));
        QVERIFY(writeFile(m_dir.path() + "/cdn/launcher/index.json", "{}"));
        if (QStringLiteral(LD_E2E_SCENARIO) == QLatin1String("early")) {
            // The resource lists are not there yet when the launcher starts.
            for (const QString& list : {m_cdn->v1.resourcesPath(), m_cdn->v1.resourceChunkPath()})
                QVERIFY(QFile::rename(listPath(list), listPath(list) + ".held"));
        }

        // The launcher's addresses, all on nginx, before anything builds the identity.
        LdTestLauncherConfig config = LdTestLauncherConfig::allAt(m_nginx->url("/none.json"));
        config.game(m_nginx->url("/" + LdTestPublisherCdn::indexPath()))
            .update(m_nginx->url("/launcher/index.json"));
        QVERIFY2(config.write(LdSystem::instance()->getGameCachePath(), &error), qPrintable(error));
        QVERIFY(LdAppInfo::instance()->isTestEnv());
        LdAppInfo::instance()->initResourceUrls("zh-hans");
        m_log = std::make_unique<LdTestLogCursor>();

        // What the program's start does before its window.
        LdGameStartManager::createInstance(nullptr);
        LdAccountManager::createInstance(nullptr);
        LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
        QString chunkRoot = LdSystem::instance()->getGameCachePath();
        chunk->Init(chunkRoot, LdAppInfo::instance()->isIgnoreDiffDownload(),
                    LdAppInfo::instance()->getSpeedTimeMsec() / 1000);
        LdStartupWiring::applyStoredPreferences(LdFilePreference::instance(), chunk);
        LdGameFileManager::instance();

        m_answers = std::make_unique<LdTestModalAnswerer>();
        m_window = std::make_unique<LdHomeWidget>();
        QVERIFY(LdTestScreenshot::showAndWait(m_window.get()));
        m_window->adjustDPIChange(QRect());
    }

    void cleanup()
    {
        if (m_answers)
            qInfo().noquote() << "dialogs:" << m_answers->answered().join(", ")
                              << "problems:" << m_answers->problems().join(", ");
        if (!QTest::currentTestFailed() || !m_log)
            return;
        // What the launcher logged, for the failure's reader.
        const QList<QByteArray> lines = m_log->lines();
        for (const QByteArray& line : lines) {
            if (line.contains("LdDownHomeWidget") || line.contains("LdGameFileDataManager") ||
                line.contains("LdGameStartManager") || line.contains("LdGameRequestManager") ||
                line.contains("[E]") || line.contains("[W]"))
                qInfo().noquote() << QString::fromUtf8(line);
        }
    }

    void cleanupTestCase()
    {
        if (!m_install.isEmpty())
            LdTestFakeGame::endAll(LdTestFakeGame::recordsOf(m_install));
        m_window.reset();
        m_answers.reset();
        LdGameRequestManager::instance()->stopRequests();
    }

    void mainRoad()
    {
        const QString road = QStringLiteral(LD_E2E_SCENARIO);
        if (road == QLatin1String("cancel"))
            m_fnDuringDownload = [this] { cancelRoad(); };
        else if (road == QLatin1String("outage"))
            m_fnDuringDownload = [this] { outageRoad(); };
        else if (road == QLatin1String("indexread"))
            m_fnDuringDownload = [this] { indexReadRoad(); };
        if (road == QLatin1String("early")) {
            // The click waits for the lists (the check panel shows); their fetch fails, which is
            // said as a network problem the user can retry, and "重试" once they are there goes on.
            m_fnBeforeDownloadClick = [this] {
                m_answers->answerWith([this](QWidget* modal) {
                    auto* box = qobject_cast<LdCommonAlert*>(modal);
                    if (!box) {
                        modal->close();
                        QFAIL("the lists' failure is not a common alert");
                    }
                    QCOMPARE(box->content(), QStringLiteral("获取游戏资源失败，请检查网络后重试。"));
                    screenshot("lists_failed");
                    for (const QString& list : {m_cdn->v1.resourcesPath(), m_cdn->v1.resourceChunkPath()})
                        QVERIFY(QFile::rename(listPath(list) + ".held", listPath(list)));
                    QTest::mouseClick(box->findChild<QPushButton*>("rightButton"), Qt::LeftButton);
                });
            };
        }
        install1();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(LdUIManager::getInstance()->isChunkRoute(), bool(LD_E2E_CHUNK));

        const QString scenario = QStringLiteral(LD_E2E_SCENARIO);
        if (slowRoad()) {
            // Whatever happened during the download, the game is installed whole.
            verifyInstalled(m_cdn->v1);
            return;
        }
        if (scenario == QLatin1String("install")) {
            startGame(0);
            if (QTest::currentTestFailed())
                return;
            screenshot("game_running");
            quitGame(m_llGamePid);
            QTRY_VERIFY_WITH_TIMEOUT(!LdUIManager::getInstance()->isGameRunning(), 20000);
            screenshot("game_ended");
            return;
        }
        if (scenario == QLatin1String("update")) {
            startGame(0);
            if (QTest::currentTestFailed())
                return;
            screenshot("game_running");
            // The publisher releases 2; the launcher looks again when the game ends.
            serveIndex(true);
            quitGame(m_llGamePid);
            clickUpdateAndWait();
        } else {
            // The index read before the install names 2 as the next version: its pre-download is
            // offered as soon as 1 is installed, without a game run first.
            LdStartupGame* startup = page()->startupPanel();
            QTRY_VERIFY_WITH_TIMEOUT(startup->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_CAN_START,
                                     kStepMs);
            QPushButton* link = startup->findChild<QPushButton*>("startPreDownloadBtn");
            QTRY_VERIFY(link->isVisible());
            // The game button is where it is without the link: hidden, the link's place stays.
            {
                QPushButton* gameButton = startup->findChild<QPushButton*>("gameButton");
                const QRect withLink = gameButton->geometry();
                startup->SetPreDownloadEnable(false);
                startup->layout()->activate();
                QCOMPARE(gameButton->geometry(), withLink);
                startup->SetPreDownloadEnable(true);
                QVERIFY(link->isVisible());
            }
            screenshot("predownload_offered");
            // A game start and its end read the index again: the offer stays.
            startGame(0);
            if (QTest::currentTestFailed())
                return;
            quitGame(m_llGamePid);
            waitForAfterExitCheck();
            QTRY_VERIFY_WITH_TIMEOUT(startup->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_CAN_START,
                                     kStepMs);
            click(startup->findChild<QPushButton*>("startPreDownloadBtn"));
            QTRY_COMPARE_WITH_TIMEOUT(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_FINISHED,
                                      kStepMs);
            screenshot("predownloaded_2");
            QVERIFY(QFile::exists(LdSystem::instance()->getGameCachePath() + "/predownload_version.txt"));
            // Still version 1 in place.
            verifyInstalled(m_cdn->v1);
            // The publisher switches to 2: the next start finds the update first.
            serveIndex(true);
            waitForAfterExitCheck();
            click(startup->findChild<QPushButton*>("gameButton"));
            clickUpdateAndWait();
            QVERIFY(!QFile::exists(LdSystem::instance()->getGameCachePath() + "/predownload_version.txt"));
        }
        if (QTest::currentTestFailed())
            return;
        startGame(LdTestFakeGame::runs(LdTestFakeGame::recordsOf(m_install)).size());
        if (QTest::currentTestFailed())
            return;
        quitGame(m_llGamePid);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 20000);
        repair();
    }
};

QTEST_MAIN(TestDownHomeE2e)
#include "tst_downhomee2e.moc"
