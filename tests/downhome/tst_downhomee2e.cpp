// The launcher's main road by clicks: the real main window in this process, against the generated
// publisher CDN on nginx (127.0.0.1), on one download route (environment e2eChunk(), 1 by
// default) and one scenario (LD_E2E_SCENARIO, "install" by default): a first install (folder picker,
// download, check, move, completion toast, the start-game panel, "进入游戏" starts the fake game), then an
// update to version 2 by "更新", either straight or after a pre-download of 2, then a repair of a corrupted
// and a deleted file. After each step every installed file's MD5 is compared with the publisher's list, and a
// screenshot of the window is kept in the build folder (LD_E2E_SHOTS).
//
// The roads where a user acts during a download run against nginx with a speed limit and a larger
// game, so that the action falls inside the download: "cancel" (cancel, then download again),
// "outage" (nginx goes away: the failure alert with "重试" within 10 s of the engine giving up, on
// either route, over a panel that looks failed; "重试" once nginx is back), "indexread" (the index
// is read again during the download), "early" (the click comes before the resource lists are in,
// and their first fetch fails) and "repairfail" (a repair's download fails; the top bar's repair
// is refused while it shows, its retry repairs, and the next repair is taken). Two roads at full
// speed: "movemissing" (the move finds a staged file gone; "重试" fetches it again and the install
// completes) and "foldergone" (the launcher starts with an install recorded whose folder was
// deleted by hand: Download is offered and its folder can be chosen). Every click comes as soon as
// its control is visible and enabled, as a user's would.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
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
#include "UiState/LdDownRunState.h"
#include "UiState/LdUIManager.h"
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

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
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

// A step of the road: its failure ends the road there, not after every later step's own wait.
#define LD_STEP(call)                                                                                        \
    do {                                                                                                     \
        call;                                                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

// The route and the road this run takes (one test per pair runs this program).
bool e2eChunk()
{
    return qEnvironmentVariable("LD_E2E_CHUNK", QStringLiteral("1")) == QLatin1String("1");
}

QString e2eScenario()
{
    return qEnvironmentVariable("LD_E2E_SCENARIO", QStringLiteral("install"));
}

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
        const QString file =
            QStringLiteral("%1/%2_%3_%4_%5.png")
                .arg(QStringLiteral(LD_E2E_SHOTS),
                     e2eChunk() ? QStringLiteral("chunk") : QStringLiteral("whole"), e2eScenario())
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
        if (e2eScenario() == QLatin1String("foldergone")) {
            // The field itself, as the user clicks it (it offered nothing while an install was
            // recorded whose folder is gone).
            QWidget* field = start->findChild<QWidget*>("installDirEdit");
            QTRY_VERIFY_WITH_TIMEOUT(field->isVisible(), kStepMs);
            m_tick.advance(1500);
            QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier,
                              QPoint(field->width() / 2, field->height() / 2));
        } else {
            LD_STEP(click(start->findChild<QPushButton*>("openFolderButton")));
        }
        QVERIFY(answers.waitForAnswered(1));
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        m_install = QDir::fromNativeSeparators(start->installPath());
        QVERIFY2(m_install.startsWith(parent + "/"), qPrintable(m_install));
        screenshot("folder_chosen");

        if (m_fnBeforeDownloadClick)
            m_fnBeforeDownloadClick();
        // The click answers on screen at once: the check panel is painted before the check is set
        // up (or, with the lists not in yet, while they are asked for).
        struct Paints : QObject
        {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                count += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } paints;
        QWidget* check = reinterpret_cast<QWidget*>(page()->checkPanel());
        check->installEventFilter(&paints);
        int paintsAtCheck = -1;
        LdGameFileDataManager::instance()->setActiveRunProbe([&] {
            if (paintsAtCheck < 0)
                paintsAtCheck = paints.count;
            return QString();
        });
        LD_STEP(click(start->findChild<QPushButton*>("downloadButton")));
        if (page()->runState().state() == LdDownRunState::Checking &&
            !page()->runState().isWaitingForLists()) {
            QVERIFY2(paintsAtCheck > 0, "the check began before its panel was painted");
        } else if (page()->runState().state() == LdDownRunState::Checking) {
            QVERIFY2(paints.count > 0, "the check panel was not painted at the click");
        }
        LdGameFileDataManager::instance()->setActiveRunProbe({});
        check->removeEventFilter(&paints);
        // The check panel or, for a short check, already the download panel or the end.
        QTRY_VERIFY_WITH_TIMEOUT(!start->isVisible() || answers.answered().size() > 1, 20000);
        screenshot("checking_or_downloading");
        if (m_fnDuringDownload) {
            m_fnDuringDownload();
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        LD_STEP(waitForStartupPanel("1"));
        LD_STEP(expectToast(QStringLiteral("游戏安装完成")));
        screenshot("installed_1");
        verifyInstalled(m_cdn->v1);
        QVERIFY(QFile::exists(LdSystem::instance()->getGameCachePath() + "/version.txt"));
    }

    // What a road does right before and once the first download click is made (empty: nothing).
    std::function<void()> m_fnBeforeDownloadClick;
    std::function<void()> m_fnDuringDownload;

    bool slowRoad() const
    {
        const QString scenario = e2eScenario();
        return scenario == "cancel" || scenario == "outage" || scenario == "indexread" ||
               scenario == "early" || scenario == "repairfail";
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
        LD_STEP(waitForDownloadUnderway());
        screenshot("downloading");
        LD_STEP(click(page()->downloadPanel()->findChild<QPushButton*>("cancelButton")));
        LdStartDownloadGame* start = page()->startDownloadPanel();
        QTRY_VERIFY_WITH_TIMEOUT(start->isVisible(), 20000);
        QCOMPARE(page()->runState().state(), LdDownRunState::Idle);
        screenshot("cancelled");
        const int requestsBefore = m_nginx->accessLog().size();
        LD_STEP(click(start->findChild<QPushButton*>("downloadButton")));
        // A new run: checked, then downloading from where the first one stopped.
        LD_STEP(waitForDownloadUnderwayOrDone());
        QTRY_VERIFY_WITH_TIMEOUT(m_nginx->accessLog().size() > requestsBefore, kStepMs);
    }

    void waitForDownloadUnderwayOrDone()
    {
        QTRY_VERIFY_WITH_TIMEOUT(page()->downloadPanel()->isVisible() || page()->startupPanel()->isVisible(),
                                 kStepMs);
    }

    // When the engine gave up, as the main thread hears it: the chunk job's critical error, or the
    // whole-file route's first file that no CDN served.
    qint64 m_llGaveUpMs = -1;
    QElapsedTimer m_since;

    void watchGiveUp()
    {
        m_since.start();
        m_llGaveUpMs = -1;
        const auto mark = [this] {
            if (m_llGaveUpMs < 0)
                m_llGaveUpMs = m_since.elapsed();
        };
        connect(LdChunkDownloadManager::Instance(),
                &LdChunkDownloadManager::SignalChunkDownCriticalErrorOccur, this, mark, Qt::UniqueConnection);
        connect(LdGameDownManager::instance(), &LdGameDownManager::SignalDownloadGaveUp, this, mark,
                Qt::UniqueConnection);
    }

    // The CDN goes away during a download (the run's page shows it): the failure alert, with
    // "重试", within 10 s of the engine giving up, over a panel that looks failed, never paused.
    // Answered with answer ("rightButton" retries once nginx is back).
    void expectOutageAlert(const QString& answer)
    {
        LdDownloadGame* down = page()->downloadPanel();
        watchGiveUp();
        const qint64 stoppedAt = m_since.elapsed();
        m_nginx->stop();
        QString shown;
        qint64 alertAt = -1;
        bool failedLook = false;
        m_answers->answerWith([&](QWidget* modal) {
            alertAt = m_since.elapsed();
            auto* box = qobject_cast<LdCommonAlert*>(modal);
            shown = box ? box->content() + "|" + box->findChild<QPushButton*>("rightButton")->text()
                        : QString(modal->metaObject()->className());
            failedLook = page()->runState().state() == LdDownRunState::Failed && down->isFailed() &&
                         down->findChild<QLabel*>("speedLabel")->text() == QStringLiteral("下载失败") &&
                         down->findChild<QPushButton*>("resumeButton")->isVisible();
            screenshot("download_failed");
            if (answer == "rightButton")
                QVERIFY(m_nginx->restart());
            QPushButton* button = modal->findChild<QPushButton*>(answer);
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        });
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kStepMs);
        QVERIFY2(shown.startsWith(QStringLiteral("文件下载失败，请检查网络后重试。")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("|重试")), qPrintable(shown));
        QVERIFY(failedLook);
        QVERIFY(m_llGaveUpMs >= 0);
        qInfo().noquote()
            << QStringLiteral("outage: the engine gave up %1 ms after the stop, the alert %2 ms after that")
                   .arg(m_llGaveUpMs - stoppedAt)
                   .arg(alertAt - m_llGaveUpMs);
        QVERIFY2(alertAt - m_llGaveUpMs <= 10000, qPrintable(QString::number(alertAt - m_llGaveUpMs)));
    }

    // Road 2: the CDN goes away during the download: told at once on either route; "重试" once it
    // is back goes on from what is on disk.
    void outageRoad()
    {
        LD_STEP(waitForDownloadUnderway());
        LD_STEP(expectOutageAlert(QStringLiteral("rightButton")));
        LD_STEP(waitForDownloadUnderwayOrDone());
    }

    // Road 3: the index is read again during the download (the page's own retry does so).
    void indexReadRoad()
    {
        LD_STEP(waitForDownloadUnderway());
        QSignalSpy outcomes(LdGameRequestManager::instance(), &LdGameRequestManager::requestCDNSytle);
        page()->checkGameVersion();
        QVERIFY(outcomes.wait(kStepMs) || !outcomes.isEmpty());
        screenshot("index_read_during_download");
        // The download stays in view and runs on.
        QVERIFY(page()->downloadPanel()->isVisible() || page()->startupPanel()->isVisible());
        QVERIFY(!page()->startDownloadPanel()->isVisible());
        QVERIFY(page()->runState().isRunActive() || page()->runState().state() == LdDownRunState::Done);
    }

    // Road 4: the move finds a staged file gone. "重试" fetches it again: on the chunk route as a
    // download of the same run, in view (pause and cancel work), which moves when it ends; on the
    // whole-file route by its new check. Either way the install completes.
    void moveMissingRoad()
    {
        bool removed = false;
        page()->setMoveThreadHook([this, &removed](LdGameFileMoveThreadV2*) {
            if (removed)
                return;
            removed = true;
            QVERIFY(QFile::remove(m_install + "/launcherDownload/Data/level1.pak"));
            // The download took its time: the whole-file route's click again is the user's second.
            m_tick.advance(1500);
        });
        QString shown;
        bool redownload = false;
        const QMetaObject::Connection watch =
            connect(LdUIManager::getInstance(), &LdUIManager::SignalRunChanged, this, [&] {
                const LdDownRunState run = LdUIManager::getInstance()->run();
                if (run.state() != LdDownRunState::Downloading ||
                    run.lastEvent() != LdDownRunState::Redownload)
                    return;
                // Chunk route: the re-download shows at once, as a download the user can pause or end.
                LdDownloadGame* down = page()->downloadPanel();
                redownload = down->isVisible() && down->findChild<QPushButton*>("pauseButton")->isVisible() &&
                             down->findChild<QPushButton*>("pauseButton")->isEnabled() &&
                             down->findChild<QPushButton*>("cancelButton")->isEnabled();
            });
        m_answers->answerWith([&](QWidget* modal) {
            auto* box = qobject_cast<LdCommonAlert*>(modal);
            shown = box ? box->content() : QString(modal->metaObject()->className());
            screenshot("move_found_files_missing");
            QPushButton* retry = modal->findChild<QPushButton*>("rightButton");
            QTest::mouseClick(retry, Qt::LeftButton, Qt::NoModifier, retry->rect().center());
        });
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kStepMs);
        QCOMPARE(shown, QStringLiteral("迁移文件失败，检查到游戏文件缺失，点击【重试】下载缺失文件。"));
        if (e2eChunk())
            QTRY_VERIFY_WITH_TIMEOUT(redownload, kStepMs);
        disconnect(watch);
        page()->setMoveThreadHook({});
    }

    // Road 5: a repair whose download fails (the CDN goes away). The top bar's repair is refused
    // while the failed repair shows; its own retry repairs once the CDN is back; the next repair is
    // taken again.
    void repairFailRoad()
    {
        QVERIFY(QFile::remove(m_install + "/Data/movie.pak"));
        QPushButton* repair = m_window->getTopBar()->findChild<QPushButton*>("repairButton");
        m_answers->clickButton(QStringLiteral("确定"));
        LD_STEP(click(repair));
        LD_STEP(waitForDownloadUnderway());
        QCOMPARE(page()->runState().origin(), 2);
        LD_STEP(expectOutageAlert(QStringLiteral("leftButton")));
        QCOMPARE(page()->runState().state(), LdDownRunState::Failed);
        screenshot("repair_failed");

        // The top bar's repair while the failed repair shows: refused, and nothing changes.
        QString refusal;
        m_answers->answerWith([&](QWidget* modal) {
            auto* box = qobject_cast<LdCommonAlert*>(modal);
            refusal = box ? box->content() : QString(modal->metaObject()->className());
            modal->close();
        });
        LD_STEP(click(repair));
        QTRY_VERIFY_WITH_TIMEOUT(!refusal.isEmpty(), kStepMs);
        QCOMPARE(refusal, QStringLiteral("正在修复游戏客户端，请等待操作完成后重试。"));
        QCOMPARE(page()->runState().state(), LdDownRunState::Failed);
        QVERIFY(page()->downloadPanel()->isVisible());

        // The CDN back, the panel's own retry repairs.
        QVERIFY(m_nginx->restart());
        LD_STEP(click(page()->downloadPanel()->findChild<QPushButton*>("resumeButton")));
        LD_STEP(waitForStartupPanel("1"));
        LD_STEP(expectToast(QStringLiteral("游戏修复完成")));
        verifyInstalled(m_cdn->v1);
        screenshot("repaired_after_retry");

        // The next repair is taken: nothing missing now.
        m_answers->clickButton(QStringLiteral("确定"));
        LD_STEP(click(repair));
        QTRY_VERIFY_WITH_TIMEOUT(page()->runState().state() == LdDownRunState::Done &&
                                     page()->runState().origin() == 2 && page()->moveThread() == nullptr,
                                 kStepMs);
        LD_STEP(waitForStartupPanel("1"));
    }

    // "进入游戏" starts the installed program, which leaves its record; the window goes to the tray
    // or the taskbar while it runs.
    qint64 m_llGamePid = 0;

    void startGame(int runsBefore)
    {
        m_llGamePid = 0;
        LdStartupGame* startup = page()->startupPanel();
        LD_STEP(click(startup->findChild<QPushButton*>("gameButton")));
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
        LD_STEP(click(startup->findChild<QPushButton*>("gameButton")));
        LD_STEP(waitForStartupPanel("2"));
        LD_STEP(expectToast(QStringLiteral("游戏更新完成")));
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
        LD_STEP(click(repair));
        QTRY_VERIFY_WITH_TIMEOUT(answers.answered().size() == before + 1, kStepMs);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        LD_STEP(waitForStartupPanel("2"));
        LD_STEP(expectToast(QStringLiteral("游戏修复完成")));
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
            m_nginx->setRateLimit(e2eChunk() ? 32 * 1024 : 160 * 1024);
        QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));
        m_cdn = std::make_unique<LdTestPublisherCdn>(m_dir.path() + "/cdn");
        LdTestPublisherCdn::Switches switches;
        switches.chunkDownload = e2eChunk();
        switches.gameProgramFile = LdTestFakeGame::builtPath();
        if (slowRoad())
            switches.extraBytes = 3 * 1024 * 1024 + 5;
        QString error;
        QVERIFY2(m_cdn->write(m_nginx->url("/"), switches, &error), qPrintable(error));
        QVERIFY(writeFile(m_dir.path() + "/cdn/launcher/index.json", "{}"));
        if (e2eScenario() == QLatin1String("early")) {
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

        if (e2eScenario() == QLatin1String("foldergone")) {
            // A start after the game folder was deleted by hand: version 1 is recorded, in a folder
            // that is not there any more.
            LdFilePreference* preferences = LdFilePreference::instance();
            QCOMPARE(preferences->update(QStringLiteral("currentVersion"), QStringLiteral("1")), 0);
            QCOMPARE(preferences->update(QStringLiteral("installDirPath"),
                                         m_dir.path() + "/deleted/Glimmer Reach Game"),
                     0);
        }

        // What the program's start does before its window.
        LdGameStartManager::createInstance(nullptr);
        // The road, not the user's short waits: on a machine this busy the read before a start can
        // take longer than they allow, and the start then runs the old version without the update
        // (what those waits do is the game start's own tests' matter).
        LdGameRequestManager::TimeOuts timeOuts;
        timeOuts.firstIndexMs = 30000;
        timeOuts.indexMs = 30000;
        timeOuts.shortMs = 30000;
        timeOuts.defaultMs = 30000;
        LdGameRequestManager::instance()->setTimeOuts(timeOuts);
        LdGameStartManager::TimeLimits limits;
        limits.answerGiveUpMs = 60000;
        LdGameStartManager::instance()->setTimeLimits(limits);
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
        const QString road = e2eScenario();
        if (road == QLatin1String("cancel"))
            m_fnDuringDownload = [this] { cancelRoad(); };
        else if (road == QLatin1String("outage"))
            m_fnDuringDownload = [this] { outageRoad(); };
        else if (road == QLatin1String("indexread"))
            m_fnDuringDownload = [this] { indexReadRoad(); };
        else if (road == QLatin1String("movemissing"))
            m_fnDuringDownload = [this] { moveMissingRoad(); };
        if (road == QLatin1String("foldergone")) {
            // Not installed: Download is offered, the recorded version is not.
            QCOMPARE(LdGameFileManager::instance()->getLocalVersion(), QString());
            QVERIFY(page()->startDownloadPanel()->isVisible());
        }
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
        LD_STEP(install1());
        QCOMPARE(LdUIManager::getInstance()->isChunkRoute(), bool(e2eChunk()));

        const QString scenario = e2eScenario();
        if (scenario == QLatin1String("repairfail")) {
            repairFailRoad();
            return;
        }
        if (slowRoad() || scenario == QLatin1String("movemissing") ||
            scenario == QLatin1String("foldergone")) {
            // Whatever happened during the download, the game is installed whole.
            verifyInstalled(m_cdn->v1);
            if (scenario == QLatin1String("foldergone"))
                QCOMPARE(m_log->count("local verison exist"), 0);
            return;
        }
        if (scenario == QLatin1String("install")) {
            LD_STEP(startGame(0));
            screenshot("game_running");
            LD_STEP(quitGame(m_llGamePid));
            QTRY_VERIFY_WITH_TIMEOUT(!LdUIManager::getInstance()->isGameRunning(), 20000);
            screenshot("game_ended");
            return;
        }
        if (scenario == QLatin1String("update")) {
            LD_STEP(startGame(0));
            screenshot("game_running");
            // The publisher releases 2; the launcher looks again when the game ends.
            serveIndex(true);
            LD_STEP(quitGame(m_llGamePid));
            LD_STEP(clickUpdateAndWait());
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
            LD_STEP(startGame(0));
            LD_STEP(quitGame(m_llGamePid));
            LD_STEP(waitForAfterExitCheck());
            QTRY_VERIFY_WITH_TIMEOUT(startup->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_CAN_START,
                                     kStepMs);
            LD_STEP(click(startup->findChild<QPushButton*>("startPreDownloadBtn")));
            QTRY_COMPARE_WITH_TIMEOUT(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_FINISHED,
                                      kStepMs);
            screenshot("predownloaded_2");
            QVERIFY(QFile::exists(LdSystem::instance()->getGameCachePath() + "/predownload_version.txt"));
            // Still version 1 in place.
            verifyInstalled(m_cdn->v1);
            // The publisher switches to 2: the next start finds the update first.
            serveIndex(true);
            LD_STEP(waitForAfterExitCheck());
            LD_STEP(click(startup->findChild<QPushButton*>("gameButton")));
            LD_STEP(clickUpdateAndWait());
            QVERIFY(!QFile::exists(LdSystem::instance()->getGameCachePath() + "/predownload_version.txt"));
        }
        if (QTest::currentTestFailed())
            return;
        LD_STEP(startGame(LdTestFakeGame::runs(LdTestFakeGame::recordsOf(m_install)).size()));
        LD_STEP(quitGame(m_llGamePid));
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 20000);
        LD_STEP(repair());
    }
};

QTEST_MAIN(TestDownHomeE2e)
#include "tst_downhomee2e.moc"
