// The download home page inside the real main window, against loopback services: the outcome
// table and its retries, progress steps, the ends of a run, and the mended faults.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestPe.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "Widget/AlertDlg/LdNotifyDlg.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdUIManager.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using Style = LdGameRequestManager::LdSytle;

class TestDownHomeWidget : public QObject
{
    Q_OBJECT

private:
    LdTestLoopbackServices m_services;
    std::unique_ptr<LdTestEventSink> m_sink;
    std::unique_ptr<LdHomeWidget> m_window;

    LdDownHomeWidget* page() const { return m_window->getHomeMainWidget()->page<LdDownHomeWidget>(); }
    LdUIManager* ui() const { return LdUIManager::getInstance(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        LdGameStartManager::createInstance(nullptr);
        m_sink = std::make_unique<LdTestEventSink>();
        m_window = std::make_unique<LdHomeWidget>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The first outcome is in before any case changes the panels.
        QTRY_VERIFY_WITH_TIMEOUT(page()->startDownloadPanel()->isVisible(), 20000);
    }

    void cleanupTestCase()
    {
        m_window.reset();
        LdGameRequestManager::instance()->stopRequests();
    }

    void init()
    {
        m_sink->clear();
        ui()->setGameCheckStatusFrom(0);
        ui()->setChunkRoute(false);
        ui()->setGameStatus(0);
    }

    void outcomeShowsItsPanel_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("startState");
        QTest::addColumn<QString>("visible");
        QTest::newRow("0 versions equal") << 0 << 4 << "LdStartupGame";
        QTest::newRow("0 while choosing a folder") << 0 << 0 << "LdStartDownloadGame";
        QTest::newRow("0 while downloading") << 0 << 3 << "LdDownloadGame";
        QTest::newRow("1 no local version") << 1 << 2 << "LdStartDownloadGame";
        QTest::newRow("4 update") << 4 << 0 << "LdStartupGame";
        QTest::newRow("9 no retry") << 9 << 0 << "LdStartDownloadGame";
        QTest::newRow("10 checking") << 10 << 0 << "LdDownloadGame";
    }

    void outcomeShowsItsPanel()
    {
        QFETCH(int, style);
        QFETCH(int, startState);
        QFETCH(QString, visible);
        ui()->showHomePanel(startState);
        page()->hanlderGameCheckStyle(Style(style));
        const QList<QWidget*> panels{page()->startDownloadPanel(), page()->downloadPanel(),
                                     page()->startupPanel(),
                                     reinterpret_cast<QWidget*>(page()->checkPanel())};
        QStringList shown;
        for (QWidget* panel : panels) {
            if (panel->isVisible())
                shown << panel->metaObject()->className();
        }
        QCOMPARE(shown, QStringList{visible});
        if (style == 4)
            QVERIFY(page()->startupPanel()->isUpdateMode());
    }

    void grayRetriesGrowBy5sUpTo60()
    {
        LdDownHomeWidget::Timing timing;
        timing.secondMs = 3600 * 1000; // never fires within the case
        page()->setTiming(timing);
        QList<int> seconds;
        for (int i = 0; i < 14; ++i) {
            page()->hanlderGameCheckStyle(Style::ErrorGrayGameList);
            seconds << page()->grayRetrySeconds();
        }
        QCOMPARE(seconds, QList<int>({5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60, 60}));
        QVERIFY(page()->isGrayRetryPending());
        for (int i = 0; i < 5; ++i) {
            page()->hanlderGameCheckStyle(Style::ErrorGameList);
            QCOMPARE(page()->gameVersionRetrySeconds(), 1);
        }
        page()->setTiming(LdDownHomeWidget::Timing());
    }

    // A request that fails before it starts (no outcome sent) is retried like any failure, with
    // one timer only.
    void indexRetryGoesOnAfterASynchronousFailure()
    {
        LdDownHomeWidget::Timing timing;
        timing.secondMs = 20;
        page()->setTiming(timing);
        int calls = 0;
        page()->setGameVersionRequest([&calls] {
            ++calls;
            return -1;
        });
        page()->hanlderGameCheckStyle(Style::ErrorGameList);
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 5, 20000);
        QVERIFY(page()->isGameVersionRetryPending());
        page()->setGameVersionRequest([&calls] {
            ++calls;
            return 0;
        });
        const int before = calls;
        QTRY_COMPARE(calls, before + 1);
        QTRY_VERIFY(!page()->isGameVersionRetryPending());
        page()->setGameVersionRequest({});
        page()->setTiming(LdDownHomeWidget::Timing());
    }

    void progressSteps_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("step");
        QTest::newRow("9.9") << 9.9f << 0;
        QTest::newRow("10.0") << 10.0f << 10;
        QTest::newRow("89.9") << 89.9f << 80;
        QTest::newRow("90.0") << 90.0f << 90;
        QTest::newRow("95.5") << 95.5f << 95;
        QTest::newRow("100") << 100.0f << 100;
    }

    void progressSteps()
    {
        QFETCH(float, value);
        QFETCH(int, step);
        QCOMPARE(LdDownHomeWidget::progressStep(value), step);
    }

    void progressReportsEachNewStepWithItsOrigin_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<QString>("type");
        QTest::newRow("download 0") << 0 << "download";
        QTest::newRow("download 1") << 1 << "download";
        QTest::newRow("repair") << 2 << "repair";
        QTest::newRow("update") << 3 << "update";
        QTest::newRow("predownload") << 4 << "predownload";
        QTest::newRow("other") << 7 << "";
    }

    void progressReportsEachNewStepWithItsOrigin()
    {
        QFETCH(int, origin);
        QFETCH(QString, type);
        ui()->showHomePanel(3);
        ui()->setGameCheckStatusFrom(origin);
        LdDownHomeWidget::setLastProgressStepForTest(100);
        page()->onDownloadProgress(0.0f, "1KB", "--", "0KB/1KB");  // a new download: 0 at once
        page()->onDownloadProgress(9.9f, "1KB", "--", "0KB/1KB");  // same step
        page()->onDownloadProgress(55.0f, "1KB", "--", "0KB/1KB"); // 50
        QVERIFY(m_sink->waitForCount(10105, 2));
        const QList<LdTestMessage> events = m_sink->eventsWithId(10105);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).property("download_progress_detail"), QString("0"));
        QCOMPARE(events.at(1).property("download_progress_detail"), QString("50"));
        QCOMPARE(events.at(1).property("download_type"), type);
    }

    // A run that fails reports its critical error and then its aborted finish: one alert, one
    // 10102, and nothing is moved even when a late completion arrives.
    void failedRunShowsOneAlertAndMovesNothing_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retry") << true;
        QTest::newRow("cancel") << false;
    }

    void failedRunShowsOneAlertAndMovesNothing()
    {
        QFETCH(bool, retry);
        ui()->setChunkRoute(true);
        ui()->showHomePanel(3);
        page()->onChunkCriticalError(-7, "all CDNs failed");
        page()->onChunkCriticalError(-7, "all CDNs failed");
        page()->onDownloadGameFinish(false);
        page()->onDownloadFilesDone();
        QVERIFY(page()->criticalErrorAlert());
        QVERIFY(page()->moveThread() == nullptr);
        QVERIFY(m_sink->waitForEvent(10102));
        QCOMPARE(m_sink->countOf(10102), 1);
        QCOMPARE(m_sink->countOf(10075), 0);
        // The download panel was paused by the failure.
        QVERIFY(ui()->isDownloadPaused());

        QPointer<LdCommonAlert> alert = page()->criticalErrorAlert();
        if (retry)
            alert->accept();
        else
            alert->reject();
        QTRY_VERIFY(!alert);
        QVERIFY(m_sink->waitForEvent(retry ? 10103 : 10104));
        QCOMPARE(m_sink->countOf(retry ? 10104 : 10103), 0);
        ui()->setDownloadPaused(false);
        LdGameDownManager::instance()->stopDownload(false, false);
    }

    // A pre-download whose check cannot start goes back to its start page instead of staying in
    // "checking".
    void failedPreDownloadStartReturnsToStart()
    {
        ui()->showHomePanel(2);
        LdStartupGame* startup = page()->startupPanel();
        startup->SetPreDownloadEnable(true);
        QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_CAN_START);
        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("确定"));
        // No install folder and no lists: the check refuses to start.
        startup->findChild<QPushButton*>("startPreDownloadBtn")->click();
        QVERIFY(answers.waitForAnswered(1));
        QTRY_COMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_CAN_START);
        QCOMPARE(ui()->getPreDownloadState(), int(LdStartupGame::PRE_DOWNLOAD_CAN_START));
        startup->SetPreDownloadEnable(false);
    }

    // A repair waiting for a cancelled pre-download download that never reports its stop goes
    // on after the bounded wait, once.
    void repairWaitIsBounded()
    {
        LdDownHomeWidget::Timing timing;
        timing.repairWaitMs = 200;
        page()->setTiming(timing);
        ui()->showHomePanel(2);
        LdStartupGame* startup = page()->startupPanel();
        startup->SetPreDownloadEnable(true);
        startup->setPreDownloadDownloading();
        QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_DOWNLOADING);
        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("确定")); // the repair check cannot start here
        emit ui()->SignalCancelPreDownloadBeforeRepair();
        QVERIFY(page()->isRepairWaitingForPreDownload());
        QVERIFY(answers.waitForAnswered(1, 10000));
        QVERIFY(!page()->isRepairWaitingForPreDownload());
        // A late report of the stop starts nothing more.
        emit ui()->SignalCDNCheckAborted();
        page()->onDownloadGameFinish(false);
        QCOMPARE(answers.answered().size(), 1);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        page()->setTiming(LdDownHomeWidget::Timing());
        startup->SetPreDownloadEnable(false);
    }

    // Never two move threads: a move asked for while one runs starts when that one has ended.
    void moveThreadsNeverOverlap()
    {
        ui()->setGameCheckStatusFrom(0);
        QTemporaryDir install;
        LdGameFileManager::instance()->setInstallDirectory(install.path());
        QSemaphore release;
        std::atomic_int running{0};
        std::atomic_int most{0};
        QList<LdGameFileMoveThreadV2*> made;
        page()->setMoveThreadHook([&](LdGameFileMoveThreadV2* thread) {
            const bool first = made.isEmpty();
            made.append(thread);
            connect(
                thread, &QThread::started, thread,
                [&, first] {
                    most = std::max(most.load(), ++running);
                    if (first)
                        release.acquire();
                },
                Qt::DirectConnection);
            connect(
                thread, &QThread::finished, thread, [&] { --running; }, Qt::DirectConnection);
        });
        page()->startMoveCacheFiles();
        QCOMPARE(made.size(), 1);
        QTRY_COMPARE(running.load(), 1);
        page()->startMoveCacheFiles();
        // The second waits for the first.
        QCOMPARE(made.size(), 1);
        QCOMPARE(page()->moveThread(), made.first());
        release.release();
        QTRY_COMPARE(made.size(), 2);
        QTRY_VERIFY(page()->moveThread() == nullptr);
        QCOMPARE(most.load(), 1);
        page()->setMoveThreadHook({});
    }

    // A move that failed for missing files re-downloads them in view, as a download.
    void missingFilesRedownloadInView()
    {
        ui()->setChunkRoute(true);
        ui()->setGameCheckStatusFrom(0);
        ui()->showHomePanel(3);
        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("重试"));
        QList<QMap<QString, QString>> failed{{{"destPath", "/Data/level1.pak"}}};
        page()->onMoveErrorOccurred("missing", failed, false);
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        QVERIFY(page()->downloadPanel()->isVisible());
        QVERIFY(!page()->startDownloadPanel()->isVisible());
        QCOMPARE(ui()->getGameStatus(), int(LdUIManager::GameDownloading));
        QVERIFY(m_sink->waitForEvent(10096));
        LdChunkDownloadManager::Instance()->AbortChunkDownload();
    }

    // Cancelling a paused chunk pre-download for a repair ends the paused job first.
    void repairFromPausedChunkPreDownloadAbortsTheJob()
    {
        ui()->setChunkRoute(true);
        ui()->showHomePanel(2);
        LdStartupGame* startup = page()->startupPanel();
        startup->SetPreDownloadEnable(true);
        startup->setPreDownloadDownloading();
        startup->pausePreDownloadIfDownloading();
        QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_PAUSED);
        QSignalSpy aborts(LdChunkDownloadManager::Instance(),
                          &LdChunkDownloadManager::SignalAbortChunkDownload);
        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("确定")); // the repair check cannot start here
        emit ui()->SignalCancelPreDownloadBeforeRepair();
        QCOMPARE(aborts.count(), 1);
        QVERIFY(answers.waitForAnswered(1));
        QVERIFY(!page()->isRepairWaitingForPreDownload());
        startup->SetPreDownloadEnable(false);
    }

    // Every disk-space report the page takes, by its source and the origin of the run: the panel
    // it leaves, the alert it shows, whether it pauses the download and shows the repair button.
    void diskSpaceMapping_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("enough");
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("panelBefore");
        QTest::addColumn<QString>("panelAfter");
        QTest::addColumn<int>("homeState"); // as the page stores it
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("repairButton");
        QTest::addColumn<bool>("paused");

        const QString none;
        const QString disk = QStringLiteral("LdCommonAlert|提示|磁盘空间不足，请清理空间后重试。");
        const QString pre = QStringLiteral("LdDiskSpaceNotEnoughAlert");
        const QString start = QStringLiteral("LdStartDownloadGame");
        const QString startup = QStringLiteral("LdStartupGame");
        const QString down = QStringLiteral("LdDownloadGame");
        // The result of a whole-file check: a panel by origin, the game idle.
        QTest::newRow("check short, download 0")
            << "check" << false << 0 << 4 << start << 0 << disk << false << false;
        QTest::newRow("check short, download 1")
            << "check" << false << 1 << 4 << start << 0 << disk << false << false;
        QTest::newRow("check short, repair")
            << "check" << false << 2 << 4 << startup << 2 << disk << true << false;
        QTest::newRow("check short, update")
            << "check" << false << 3 << 4 << startup << 1 << disk << true << false;
        QTest::newRow("check short, pre-download")
            << "check" << false << 4 << 2 << startup << 2 << pre << true << false;
        QTest::newRow("check enough, download")
            << "check" << true << 0 << 4 << start << 0 << none << false << false;
        QTest::newRow("check enough, repair")
            << "check" << true << 2 << 4 << startup << 2 << none << true << false;
        QTest::newRow("check enough, update")
            << "check" << true << 3 << 4 << startup << 1 << none << true << false;
        QTest::newRow("check enough, pre-download")
            << "check" << true << 4 << 2 << startup << 2 << none << true << false;
        // The chunk engine's check: as a short check result of the run's origin.
        QTest::newRow("chunk check, download")
            << "chunkCheck" << false << 0 << 4 << start << 0 << disk << false << false;
        QTest::newRow("chunk check, update")
            << "chunkCheck" << false << 3 << 4 << startup << 1 << disk << true << false;
        QTest::newRow("chunk check, pre-download")
            << "chunkCheck" << false << 4 << 2 << startup << 2 << pre << true << false;
        // Short while downloading or merging: a download in view pauses; a pre-download asks its
        // own question.
        QTest::newRow("download, in view")
            << "download" << false << 0 << 3 << down << 3 << disk << false << true;
        QTest::newRow("download, not in view")
            << "download" << false << 1 << 0 << start << 0 << disk << false << false;
        QTest::newRow("download, pre-download")
            << "download" << false << 4 << 2 << startup << 2 << pre << false << false;
        QTest::newRow("merge, in view") << "merge" << false << 3 << 3 << down << 3 << disk << false << true;
        QTest::newRow("merge, pre-download")
            << "merge" << false << 4 << 2 << startup << 2 << pre << false << false;
        QTest::newRow("file manager, in view")
            << "files" << false << 0 << 3 << down << 3 << disk << false << true;
        QTest::newRow("file manager, pre-download")
            << "files" << false << 4 << 2 << startup << 2 << pre << false << false;
        // The end of a chunk check without space: the scan result only (the reports above show
        // the alert).
        QTest::newRow("check end") << "checkEnd" << false << 0 << 4 << "LdCheckGameFiles" << 4 << none
                                   << false << false;
    }

    void diskSpaceMapping()
    {
        QFETCH(QString, source);
        QFETCH(bool, enough);
        QFETCH(int, origin);
        QFETCH(int, panelBefore);
        QFETCH(QString, panelAfter);
        QFETCH(int, homeState);
        QFETCH(QString, alert);
        QFETCH(bool, repairButton);
        QFETCH(bool, paused);

        constexpr qlonglong need = 3LL << 30;
        constexpr qlonglong left = 1LL << 20;
        QPushButton* repair = m_window->getTopBar()->repairButton();
        m_window->showRepairBtn(false);
        ui()->setDownloadPaused(false);
        ui()->showHomePanel(panelBefore);
        ui()->setGameCheckStatusFrom(origin);
        ui()->setGameStatus(source == "check" || source == "chunkCheck" ? LdUIManager::GameChecking
                                                                        : LdUIManager::GameDownloading);
        const int statusBefore = ui()->getGameStatus();
        page()->downloadPanel()->setPauseState(true); // a download runs
        LdStartupGame* startup = page()->startupPanel();
        if (origin == 4)
            startup->SetPreDownloadEnable(true);

        LdTestModalAnswerer answers;
        QString shown;
        answers.answerWith([&](QWidget* modal) {
            shown = modal->metaObject()->className();
            if (auto* box = qobject_cast<LdCommonAlert*>(modal))
                shown += "|" + box->title() + "|" + box->content();
            modal->close();
        });

        if (source == "check")
            emit LdGameFileDataManager::instance()->showDiskIsEnoughAlertDlgSignal(enough, origin, need,
                                                                                   left);
        else if (source == "chunkCheck")
            emit LdChunkDownloadManager::Instance()->SignalCheckSpaceNotEnough(left, need);
        else if (source == "download")
            emit LdChunkDownloadManager::Instance()->SignalDownloadSpaceNotEnough(left, need);
        else if (source == "merge")
            emit LdChunkDownloadManager::Instance()->SignalMergeSpaceNotEnough(left, need);
        else if (source == "files")
            emit ui()->SignalSpaceNoEnough(need, left, origin == 4);
        else
            page()->SlotChunkCheckFinished(12, true, false, false);

        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(shown, alert);
        QCOMPARE(answers.answered().size(), alert.isEmpty() ? 0 : 1);

        const QList<QWidget*> panels{page()->startDownloadPanel(), page()->downloadPanel(),
                                     page()->startupPanel(),
                                     reinterpret_cast<QWidget*>(page()->checkPanel())};
        QStringList visible;
        for (QWidget* panel : panels) {
            if (panel->isVisible())
                visible << panel->metaObject()->className();
        }
        QCOMPARE(visible, QStringList{panelAfter});
        QCOMPARE(ui()->getHomeState(), homeState);
        QCOMPARE(repair->isVisible(), repairButton);
        QCOMPARE(ui()->isDownloadPaused(), paused);
        // A check's result and a paused download leave the game idle; the other reports leave the
        // status alone.
        const bool idle = source == "check" || source == "chunkCheck" || paused;
        QCOMPARE(ui()->getGameStatus(), idle ? int(LdUIManager::GameIdle) : statusBefore);
        if (origin == 4 && !alert.isEmpty()) {
            // Cancelled: the pre-download can be started again.
            QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_CAN_START);
        }

        QVERIFY(m_sink->sync());
        QCOMPARE(m_sink->countOf(10022), paused ? 1 : 0);
        if (source == "checkEnd") {
            QVERIFY(m_sink->waitForEvent(10048));
            QCOMPARE(m_sink->last(10048).property("scan_result"), QString("2"));
            QCOMPARE(m_sink->last(10048).property("ms"), QString("12"));
        } else {
            QCOMPARE(m_sink->countOf(10048), 0);
        }

        if (paused)
            LdGameDownManager::instance()->stopDownload(false, false);
        ui()->setDownloadPaused(false);
        ui()->setGameStatus(LdUIManager::GameIdle);
        m_window->showRepairBtn(false);
        if (origin == 4)
            startup->SetPreDownloadEnable(false);
    }

    // The end of a successful move: a toast for install, update and repair; a repair also tells
    // the user to start the game, at once or, while the window is minimised, when it is shown.
    void completionNotice_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("alert");
        const QString repaired = QStringLiteral("提示|游戏修复完成，请开始游戏。");
        QTest::newRow("install 0") << 0 << true << true << false << "游戏安装完成" << QString();
        QTest::newRow("install 1") << 1 << true << true << false << "游戏安装完成" << QString();
        QTest::newRow("install, minimised") << 0 << true << true << true << "游戏安装完成" << QString();
        QTest::newRow("update") << 3 << true << true << false << "游戏更新完成" << QString();
        QTest::newRow("repair, downloaded") << 2 << true << true << false << "游戏修复完成" << repaired;
        QTest::newRow("repair, nothing missing") << 2 << true << false << false << "游戏修复完成"
                                                 << QStringLiteral("提示|游戏文件完整，请开始游戏。");
        QTest::newRow("repair, minimised") << 2 << true << true << true << "游戏修复完成" << repaired;
        QTest::newRow("pre-download") << 4 << true << true << false << QString() << QString();
        QTest::newRow("failed repair") << 2 << false << true << false << QString() << QString();
    }

    void completionNotice()
    {
        QFETCH(int, origin);
        QFETCH(bool, success);
        QFETCH(bool, downloaded);
        QFETCH(bool, minimised);
        QFETCH(QString, toast);
        QFETCH(QString, alert);
        const auto toasts = [] {
            QList<LdNotifyDlg*> list;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* dlg = qobject_cast<LdNotifyDlg*>(top))
                    list << dlg;
            }
            return list;
        };
        qDeleteAll(toasts()); // earlier cases' toasts
        m_window->showNormal();
        ui()->setGameCheckStatusFrom(origin);
        LdGameDownManager::instance()->setCheckNeedDownload(downloaded);
        if (minimised) {
            m_window->showMinimized();
            QTRY_VERIFY(m_window->isMinimized());
        }
        LdTestModalAnswerer answers;
        QString shown;
        answers.answerWith([&](QWidget* modal) {
            auto* box = qobject_cast<LdCommonAlert*>(modal);
            shown = box ? box->title() + "|" + box->content() : QString(modal->metaObject()->className());
            modal->close();
        });

        page()->showRepairMoveFileResultTipsDlg(success);

        QStringList titles;
        for (LdNotifyDlg* dlg : toasts())
            titles << dlg->findChild<QLabel*>("firstLabel")->text();
        QCOMPARE(titles, toast.isEmpty() ? QStringList() : QStringList{toast});
        qDeleteAll(toasts());
        if (minimised && !alert.isEmpty()) {
            // Kept until the window is shown again, then shown once, a moment later.
            QVERIFY(answers.answered().isEmpty());
            QVERIFY(page()->hasPendingAlert());
            m_window->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
            QVERIFY(!page()->hasPendingAlert());
            QVERIFY(answers.waitForAnswered(1));
            // Shown again: nothing more is pending.
            m_window->hide();
            m_window->showNormal();
            QVERIFY(!page()->hasPendingAlert());
        } else if (minimised) {
            QVERIFY(!page()->hasPendingAlert());
            m_window->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        }
        QCOMPARE(answers.answered().size(), alert.isEmpty() ? 0 : 1);
        QCOMPARE(shown, alert);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QVERIFY(!m_window->isMinimized());
    }

    // The game starter found key files damaged: the window comes back and asks whether to repair;
    // closed, nothing starts.
    void keyFilePromptNotNow()
    {
        m_window->showNormal();
        m_window->minimizeHomeWidget(true); // as the game start does
        QTRY_VERIFY(m_window->isMinimized());
        const int home = ui()->getHomeState();
        const int status = ui()->getGameStatus();
        LdTestModalAnswerer answers;
        QString shown;
        bool restored = false;
        answers.answerWith([&](QWidget* modal) {
            restored = !m_window->isMinimized();
            auto* box = qobject_cast<LdCommonAlert*>(modal);
            shown = box ? box->title() + "|" + box->content() : QString(modal->metaObject()->className());
            // Only "立即修复" shows: not now is the close button.
            modal->close();
        });
        emit LdGameStartManager::instance()->SignalCheckKeyFileMD5Failed();
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(answers.answered().size(), 1);
        QVERIFY(restored);
        QCOMPARE(shown,
                 QStringLiteral("提示|检查到部分游戏文件缺失，可能会影响到您的游戏体验，可以通过点击【修复】"
                                "下载完整文件。"));
        QVERIFY(m_sink->waitForEvent(10095));
        QVERIFY(m_sink->sync());
        QCOMPARE(m_sink->countOf(10094), 0);
        // Nothing was started.
        QCOMPARE(ui()->getHomeState(), home);
        QCOMPARE(ui()->getGameStatus(), status);
    }

    // The folder the user picks to point the launcher at an installed game.
    void redirectTable_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("alert");
        QTest::newRow("empty") << "cancel" << 0 << 0 << QString();
        QTest::newRow("201 characters") << "game" << 201 << -1 << QStringLiteral("路径长度超出允许范围");
        // Within the limit: the folder itself is looked at, and has no game program.
        QTest::newRow("200 characters")
            << "empty" << 200 << -3 << QStringLiteral("未查找到游戏资源，请确认所选路径是否正确。");
        QTest::newRow("/") << "root" << 0 << -2
                           << QStringLiteral("不能选择磁盘根目录，请重新选择游戏文件夹。");
        QTest::newRow("no game program")
            << "empty" << 0 << -3 << QStringLiteral("未查找到游戏资源，请确认所选路径是否正确。");
        QTest::newRow("valid") << "game" << 0 << 0 << QStringLiteral("游戏查找成功。");
    }

    void redirectTable()
    {
        QFETCH(QString, choice);
        QFETCH(int, length);
        QFETCH(int, code);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString folder = QDir::cleanPath(dir.path()) + "/game";
        if (length > 0) {
            // Padded to the exact length with one last path component.
            const int pad = length - folder.size() - 1;
            QVERIFY(pad > 0 && pad < 250);
            folder += "/" + QString(pad, QLatin1Char('g'));
            QCOMPARE(folder.size(), length);
        }
        QVERIFY(QDir().mkpath(folder));
        LdGameFileManager* files = LdGameFileManager::instance();
        const QString before = files->getInstallDirectory();
        const QStringList fingerprints = files->getFingerprints();
        if (code == 0 && choice == "game") {
            // A found folder without an installed version is downloaded into at once, so the
            // game's file list must be in.
            LdGameFileDataManager* data = LdGameFileDataManager::instance();
            QTRY_VERIFY_WITH_TIMEOUT(!data->getGameFilesJsonList().isEmpty(), 30000);
        }
        if (choice == "game") {
            QString thumbprint;
            const QByteArray program = LdTestPe::selfSignedPe("Ld Test Game Signer", &thumbprint);
            QVERIFY(!program.isEmpty());
            QFile exe(folder + "/Glimmer Reach.exe");
            QVERIFY(exe.open(QIODevice::WriteOnly) && exe.write(program) == program.size());
            exe.close();
            files->setFingerprints({thumbprint});
        }
        LdTestModalAnswerer answers;
        if (choice == "cancel")
            answers.pressEscape();
        else
            answers.fillFolderDialog(choice == "root" ? QStringLiteral("/") : folder);
        QString shown;
        if (!alert.isEmpty()) {
            answers.answerWith([&](QWidget* modal) {
                auto* box = qobject_cast<LdCommonAlert*>(modal);
                shown = box ? box->title() + "|" + box->content() : QString(modal->metaObject()->className());
                modal->close();
            });
        }
        QString extra;
        answers.answerWith([&](QWidget* modal) {
            auto* box = qobject_cast<LdCommonAlert*>(modal);
            extra = box ? box->title() + "|" + box->content() : QString(modal->metaObject()->className());
            modal->close();
        });
        QSignalSpy results(ui(), &LdUIManager::SignalUserRedirectGameRequestResult);
        emit ui()->SignalUserRedirectGameRequest(dir.path());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(extra, QString());
        QCOMPARE(answers.answered().size(), alert.isEmpty() ? 1 : 2);
        if (!alert.isEmpty())
            QCOMPARE(shown, "提示|" + alert);
        QCOMPARE(results.size(), 1);
        const bool succeeded = code == 0 && choice != "cancel";
        QCOMPARE(results.first().at(0).toBool(), succeeded);
        QVERIFY(m_sink->waitForEvent(10088));
        if (succeeded) {
            QCOMPARE(results.first().at(1).toString(), folder);
            QCOMPARE(QDir::cleanPath(files->getInstallDirectory()), folder);
            QVERIFY(m_sink->waitForEvent(10089));
            QCOMPARE(m_sink->countOf(10090), 0);
            // A folder the launcher holds no installed version for is downloaded into (the files
            // already there are checked, the rest fetched); either way the game ends ready to start.
            QTRY_VERIFY_WITH_TIMEOUT(page()->startupPanel()->isVisible() && ui()->getGameStatus() == 0 &&
                                         page()->moveThread() == nullptr,
                                     120000);
            const QString remote = LdGameFileDataManager::instance()->getRemoteVersion();
            QVERIFY(!remote.isEmpty());
            if (results.first().at(2).toBool()) {
                QTRY_COMPARE_WITH_TIMEOUT(files->getLocalVersion(), remote, 30000);
                QVERIFY(QFileInfo::exists(folder + "/Data/level1.pak"));
            }
            QCOMPARE(page()->startupPanel()->isUpdateMode(), files->getLocalVersion() != remote);
            QCOMPARE(ui()->getHomeState(), files->getLocalVersion() == remote ? 2 : 1);
            QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
            QCOMPARE(extra, QString());
        } else {
            QCOMPARE(files->getInstallDirectory(), before);
            QVERIFY(m_sink->waitForEvent(10090));
            QCOMPARE(m_sink->last(10090).code(), code);
            QCOMPARE(m_sink->countOf(10089), 0);
        }
        files->setFingerprints(fingerprints);
        files->setInstallDirectory(before);
    }
};

QTEST_MAIN(TestDownHomeWidget)
#include "tst_downhomewidget.moc"
