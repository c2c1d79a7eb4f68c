// The download home page inside the real main window, against loopback services: the outcome
// table and its retries, progress steps, the ends of a run, and the mended faults.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestEventSink.h"
#include "LdTestFakeGame.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestPe.h"
#include "System/LdAppInfo.h"
#include "Thread/LdGameFileCheckThread.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "UiState/LdDownRunState.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdNotifyDlg.h"
#include "Widget/Common/LdDownloadProgressBar.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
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

    // Puts the page's run in state on route, as the services would have brought it there.
    void setRun(LdDownRunState::State state, int origin, bool chunk = false)
    {
        using R = LdDownRunState;
        R run;
        const auto go = [&run](R::Event e, int o = -1) { QVERIFY(run.apply(e, o)); };
        if (state != R::Idle)
            go(R::Start, origin);
        run.setRoute(chunk ? R::RouteChunk : R::RouteWhole);
        switch (state) {
        case R::Downloading:
            go(R::CheckEnded);
            break;
        case R::Paused:
            go(R::CheckEnded);
            go(R::Pause);
            break;
        case R::Failed:
            go(R::CheckEnded);
            go(R::Failure);
            break;
        case R::Moving:
            go(R::NothingToDownload);
            break;
        case R::Done:
            go(R::NothingToDownload);
            go(R::MoveSucceeded);
            break;
        default:
            break;
        }
        QCOMPARE(run.state(), state);
        page()->setRunStateForTest(run);
    }

    void init()
    {
        page()->setRunStateForTest(LdDownRunState());
        m_sink->clear();
        ui()->setGameCheckStatusFrom(0);
        ui()->setChunkRoute(false);
    }

    // A case ends only when all it started has ended: the move thread, the check and download
    // workers, and the reports they queued. Those are delivered here, where any dialog they open
    // is refused and counted as this case's fault, not left for the next case to answer; the
    // failure alert and the toasts go, and the case's events are in before the next clears them.
    void cleanup()
    {
        LdTestModalAnswerer leftovers;
        LdGameDownManager* down = LdGameDownManager::instance();
        const auto quiet = [this, down] {
            return page()->moveThread() == nullptr && !LdGameFileCheckThread::isCheckRunning() &&
                   !down->isWholeFileRouteBusy();
        };
        if (!quiet()) {
            // Whatever the case left running stops (a download it started and did not end).
            down->stopDownload(false, false);
            down->stopDownload(false, true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 60000);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        const QStringList left = leftovers.problems();
        if (QPointer<LdCommonAlert> alert = page()->criticalErrorAlert()) {
            alert->reject();
            QTRY_VERIFY(!alert);
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("LdNotifyDlg"))
                delete top;
        }
        QVERIFY(m_sink->sync());
        QVERIFY2(left.isEmpty(), qPrintable("left behind: " + left.join('\n')));
    }

    void outcomeShowsItsPanel_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("startState");
        QTest::addColumn<QString>("visible");
        // The check panel belongs to a running check: an index read leaves it.
        QTest::newRow("0 versions equal, while checking") << 0 << 4 << "LdCheckGameFiles";
        QTest::newRow("0 versions equal") << 0 << 2 << "LdStartupGame";
        QTest::newRow("0 while choosing a folder") << 0 << 0 << "LdStartDownloadGame";
        QTest::newRow("0 while downloading") << 0 << 3 << "LdDownloadGame";
        QTest::newRow("1 no local version") << 1 << 2 << "LdStartDownloadGame";
        QTest::newRow("4 update") << 4 << 0 << "LdStartupGame";
        QTest::newRow("9 no retry") << 9 << 0 << "LdStartDownloadGame";
        // The download panel belongs to a run: without one, nothing changes.
        QTest::newRow("10 checking, no run") << 10 << 0 << "LdStartDownloadGame";
        QTest::newRow("10 checking, downloading") << 10 << 3 << "LdDownloadGame";
    }

    void outcomeShowsItsPanel()
    {
        QFETCH(int, style);
        QFETCH(int, startState);
        QFETCH(QString, visible);
        // The check and download panels show with their run.
        if (startState == 4)
            setRun(LdDownRunState::Checking, 0);
        else if (startState == 3)
            setRun(LdDownRunState::Downloading, 0);
        else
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
        // The runs set up here end without their services.
        page()->setRunStateForTest(LdDownRunState());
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
        setRun(LdDownRunState::Downloading, 0, true);
        QSignalSpy aborts(LdChunkDownloadManager::Instance(),
                          &LdChunkDownloadManager::SignalAbortChunkDownload);
        page()->onChunkCriticalError(-7, "all CDNs failed");
        page()->onChunkCriticalError(-7, "all CDNs failed");
        page()->onDownloadGameFinish(false);
        page()->onDownloadFilesDone();
        QVERIFY(page()->criticalErrorAlert());
        QCOMPARE(page()->criticalErrorAlert()->content(),
                 QStringLiteral("文件下载失败，请检查网络后重试。（错误：-7）"));
        QVERIFY(page()->moveThread() == nullptr);
        // The job that might still run ends; the run has failed, and looks it.
        QCOMPARE(aborts.count(), 1);
        QCOMPARE(page()->runState().state(), LdDownRunState::Failed);
        LdDownloadGame* panel = page()->downloadPanel();
        QVERIFY(panel->isVisible());
        QVERIFY(panel->isFailed());
        QCOMPARE(panel->findChild<QLabel*>("speedLabel")->text(), QStringLiteral("下载失败"));
        QVERIFY(panel->findChild<QPushButton*>("resumeButton")->isVisibleTo(panel));
        QVERIFY(panel->findChild<QPushButton*>("resumeButton")->isEnabled());
        QVERIFY(panel->findChild<QPushButton*>("cancelButton")->isEnabled());
        QVERIFY(!ui()->isDownloadPaused());
        QCOMPARE(ui()->getGameStatus(), 0);
        QVERIFY(m_sink->waitForEvent(10102));
        QVERIFY(m_sink->sync());
        QCOMPARE(m_sink->countOf(10102), 1);
        QCOMPARE(m_sink->last(10102).code(), -7);
        QCOMPARE(m_sink->countOf(10075), 0);
        QCOMPARE(m_sink->countOf(10022), 0);

        QPointer<LdCommonAlert> alert = page()->criticalErrorAlert();
        LdTestModalAnswerer answers;
        if (retry) {
            // The retry is a new run: its check is refused here, which the check's alert says.
            answers.clickButton(QStringLiteral("确定"));
            LdGameFileDataManager::instance()->setActiveRunProbe([] { return QStringLiteral("busy"); });
            alert->accept();
        } else {
            alert->reject();
        }
        QTRY_VERIFY(!alert);
        LdGameFileDataManager::instance()->setActiveRunProbe({});
        QVERIFY(m_sink->waitForEvent(retry ? 10103 : 10104));
        QVERIFY(m_sink->sync());
        QCOMPARE(m_sink->countOf(retry ? 10104 : 10103), 0);
        // A retry of a failed run is posted as the download's continue.
        QCOMPARE(m_sink->countOf(10023), retry ? 1 : 0);
        QCOMPARE(page()->runState().state(), retry ? LdDownRunState::Idle : LdDownRunState::Failed);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        page()->setRunStateForTest(LdDownRunState());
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

    // A pre-download whose job gives up (the server went away) shows paused, and its "continue"
    // starts a new check instead of resuming a job that no longer exists; a pause's own end and a
    // cancel's end leave the area as they put it.
    void endedPreDownloadContinuesWithACheck()
    {
        ui()->showHomePanel(2);
        LdStartupGame* startup = page()->startupPanel();
        startup->SetPreDownloadEnable(true);
        startup->setPreDownloadDownloading();
        QSignalSpy starts(startup, &LdStartupGame::SignalStartPreDownload);
        QSignalSpy resumes(startup, &LdStartupGame::SignalResumePreDownload);

        page()->onDownloadGameFinish(false);
        QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_PAUSED);
        QCOMPARE(ui()->getPreDownloadState(), int(LdStartupGame::PRE_DOWNLOAD_PAUSED));
        // The end of a paused run changes nothing more.
        page()->onDownloadGameFinish(false);
        QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_PAUSED);

        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("确定"));
        // The new check is refused here, whatever earlier cases left installed: its alert ends it.
        LdGameFileDataManager::instance()->setActiveRunProbe([] { return QStringLiteral("busy"); });
        startup->findChild<QPushButton*>("m_controlButton")->click();
        QCOMPARE(starts.count(), 1);
        QCOMPARE(resumes.count(), 0);
        QVERIFY(answers.waitForAnswered(1));
        LdGameFileDataManager::instance()->setActiveRunProbe({});
        QTRY_COMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_CAN_START);

        startup->setPreDownloadDownloading();
        QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_DOWNLOADING);
        startup->CancelPreDownload();
        page()->onDownloadGameFinish(false);
        QCOMPARE(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_CAN_START);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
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
        answers.clickButton(QStringLiteral("确定"));
        // The repair's check is refused whatever earlier cases left installed: its alert ends it.
        LdGameFileDataManager::instance()->setActiveRunProbe([] { return QStringLiteral("busy"); });
        emit ui()->SignalCancelPreDownloadBeforeRepair();
        QVERIFY(page()->isRepairWaitingForPreDownload());
        QVERIFY(answers.waitForAnswered(1, 10000));
        LdGameFileDataManager::instance()->setActiveRunProbe({});
        QVERIFY(!page()->isRepairWaitingForPreDownload());
        // A late report of the stop starts nothing more.
        emit ui()->SignalCDNCheckAborted();
        page()->onDownloadGameFinish(false);
        QCOMPARE(answers.answered().size(), 1);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        page()->setTiming(LdDownHomeWidget::Timing());
        startup->SetPreDownloadEnable(false);
    }

    // Never two move threads: a move asked for while one runs interrupts it and starts when that
    // one has ended.
    void moveThreadsNeverOverlap()
    {
        // The moves end as an install: no pre-download offer is asked from the services here.
        page()->setPreDownloadOfferRequest([] { return false; });
        const auto noOffer = qScopeGuard([this] { page()->setPreDownloadOfferRequest({}); });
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
        // Nothing staged: the move has nothing to move and ends well.
        LdGameFileDataManager::instance()->resetFileToMoveModelList();
        setRun(LdDownRunState::Moving, 0);
        page()->startMoveCacheFiles();
        QCOMPARE(made.size(), 1);
        QTRY_COMPARE(running.load(), 1);
        page()->startMoveCacheFiles();
        // The second waits for the first.
        QCOMPARE(made.size(), 1);
        QCOMPARE(page()->moveThread(), made.first());
        release.release();
        // The first, interrupted, leaves the rest staged; the second runs once it has ended.
        QTRY_COMPARE(made.size(), 2);
        QTRY_VERIFY(page()->moveThread() == nullptr);
        QTRY_COMPARE(page()->runState().state(), LdDownRunState::Done);
        QCOMPARE(most.load(), 1);
        page()->setMoveThreadHook({});
    }

    // A chunk move that found staged files missing re-downloads them in view, as a download of
    // the same run: its pause pauses the job, its cancel aborts it (the end-to-end road shows the
    // move that follows).
    void missingFilesRedownloadInView()
    {
        ui()->setChunkRoute(true);
        ui()->setGameCheckStatusFrom(0);
        setRun(LdDownRunState::Moving, 0, true);
        LdDownloadGame* panel = page()->downloadPanel();
        QVERIFY(!panel->findChild<QPushButton*>("cancelButton")->isEnabled());
        LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
        QSignalSpy pauses(chunk, &LdChunkDownloadManager::SignalPauseChunkDownload);
        QSignalSpy aborts(chunk, &LdChunkDownloadManager::SignalAbortChunkDownload);
        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("重试"));
        QList<QMap<QString, QString>> failed{{{"destPath", "/Data/level1.pak"}}};
        page()->onMoveErrorOccurred("missing", failed, false);
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        QCOMPARE(page()->runState().state(), LdDownRunState::Downloading);
        QVERIFY(panel->isVisible());
        QVERIFY(!page()->startDownloadPanel()->isVisible());
        QVERIFY(panel->findChild<QPushButton*>("pauseButton")->isVisibleTo(panel));
        QVERIFY(panel->findChild<QPushButton*>("pauseButton")->isEnabled());
        QVERIFY(panel->findChild<QPushButton*>("cancelButton")->isEnabled());
        QVERIFY(!panel->isTipWait());
        QCOMPARE(ui()->getGameStatus(), int(LdUIManager::GameDownloading));

        // The pause reaches the job and the panel says so (no event handled meanwhile: this
        // process has no chunk engine, whose refusal of the job would come next).
        panel->pauseDownload();
        QCOMPARE(page()->runState().state(), LdDownRunState::Paused);
        QCOMPARE(pauses.count(), 1);
        QVERIFY(ui()->isDownloadPaused());
        QCOMPARE(panel->findChild<QLabel*>("speedLabel")->text(), QStringLiteral("下载已暂停"));
        // The cancel aborts it and leaves the panel where the install began.
        emit panel->cancel();
        QCOMPARE(page()->runState().state(), LdDownRunState::Idle);
        QVERIFY(aborts.count() >= 1);
        QVERIFY(page()->startDownloadPanel()->isVisible());
        QVERIFY(m_sink->waitForEvent(10096));
        QVERIFY(m_sink->waitForEvent(10021));
        // The engine's late refusal of the ended run changes nothing.
        QCOMPARE(page()->runState().state(), LdDownRunState::Idle);
        QVERIFY(!page()->criticalErrorAlert());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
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
        answers.clickButton(QStringLiteral("确定"));
        // The repair's check is refused whatever earlier cases left installed: its alert ends it.
        LdGameFileDataManager::instance()->setActiveRunProbe([] { return QStringLiteral("busy"); });
        emit ui()->SignalCancelPreDownloadBeforeRepair();
        QCOMPARE(aborts.count(), 1);
        QVERIFY(answers.waitForAnswered(1));
        LdGameFileDataManager::instance()->setActiveRunProbe({});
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
        QTest::addColumn<int>("panelBefore"); // 4 and 3: a run checking or downloading
        QTest::addColumn<QString>("panelAfter");
        QTest::addColumn<int>("homeState");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("repairButton");
        QTest::addColumn<bool>("paused");

        const QString none;
        const QString disk = QStringLiteral("LdCommonAlert|提示|磁盘空间不足，请清理空间后重试。");
        const QString pre = QStringLiteral("LdDiskSpaceNotEnoughAlert");
        const QString start = QStringLiteral("LdStartDownloadGame");
        const QString startup = QStringLiteral("LdStartupGame");
        const QString down = QStringLiteral("LdDownloadGame");
        const QString check = QStringLiteral("LdCheckGameFiles");
        // The result of a whole-file check: a short one ends the run on its origin's panel.
        QTest::newRow("check short, download 0")
            << "check" << false << 0 << 4 << start << 0 << 0 << disk << false << false;
        QTest::newRow("check short, download 1")
            << "check" << false << 1 << 4 << start << 0 << 0 << disk << false << false;
        QTest::newRow("check short, repair")
            << "check" << false << 2 << 4 << startup << 2 << 0 << disk << true << false;
        QTest::newRow("check short, update")
            << "check" << false << 3 << 4 << startup << 1 << 0 << disk << true << false;
        QTest::newRow("check short, pre-download")
            << "check" << false << 4 << 2 << startup << 2 << 0 << pre << true << false;
        // Room enough: the check goes on, its panel stays.
        QTest::newRow("check enough, download")
            << "check" << true << 0 << 4 << check << 4 << 3 << none << false << false;
        QTest::newRow("check enough, repair")
            << "check" << true << 2 << 4 << check << 4 << 4 << none << true << false;
        QTest::newRow("check enough, update")
            << "check" << true << 3 << 4 << check << 4 << 3 << none << true << false;
        QTest::newRow("check enough, pre-download")
            << "check" << true << 4 << 2 << startup << 2 << 0 << none << true << false;
        // The chunk engine's check: as a short check result of the run's origin.
        QTest::newRow("chunk check, download")
            << "chunkCheck" << false << 0 << 4 << start << 0 << 0 << disk << false << false;
        QTest::newRow("chunk check, update")
            << "chunkCheck" << false << 3 << 4 << startup << 1 << 0 << disk << true << false;
        QTest::newRow("chunk check, pre-download")
            << "chunkCheck" << false << 4 << 2 << startup << 2 << 0 << pre << true << false;
        // Short while downloading or merging: the run's download pauses; a pre-download asks its
        // own question.
        QTest::newRow("download") << "download" << false << 0 << 3 << down << 3 << 0 << disk << false << true;
        QTest::newRow("download, no run")
            << "download" << false << 1 << 0 << start << 0 << 0 << disk << false << false;
        QTest::newRow("download, pre-download")
            << "download" << false << 4 << 2 << startup << 2 << 0 << pre << false << false;
        QTest::newRow("merge") << "merge" << false << 3 << 3 << down << 3 << 0 << disk << false << true;
        QTest::newRow("merge, pre-download")
            << "merge" << false << 4 << 2 << startup << 2 << 0 << pre << false << false;
        QTest::newRow("file manager")
            << "files" << false << 0 << 3 << down << 3 << 0 << disk << false << true;
        QTest::newRow("file manager, pre-download")
            << "files" << false << 4 << 2 << startup << 2 << 0 << pre << false << false;
        // The end of a chunk check without space ends the run (the engine's disk report, which
        // comes first, shows the alert).
        QTest::newRow("check end") << "checkEnd" << false << 0 << 4 << start << 0 << 0 << none << false
                                   << false;
    }

    void diskSpaceMapping()
    {
        QFETCH(QString, source);
        QFETCH(bool, enough);
        QFETCH(int, origin);
        QFETCH(int, panelBefore);
        QFETCH(QString, panelAfter);
        QFETCH(int, homeState);
        QFETCH(int, status);
        QFETCH(QString, alert);
        QFETCH(bool, repairButton);
        QFETCH(bool, paused);

        constexpr qlonglong need = 3LL << 30;
        constexpr qlonglong left = 1LL << 20;
        QPushButton* repair = m_window->getTopBar()->repairButton();
        m_window->showRepairBtn(false);
        ui()->setGameCheckStatusFrom(origin);
        if (panelBefore == 4)
            setRun(LdDownRunState::Checking, origin);
        else if (panelBefore == 3)
            setRun(LdDownRunState::Downloading, origin);
        else
            ui()->showHomePanel(panelBefore);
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
        QCOMPARE(ui()->getGameStatus(), status);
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

        page()->setRunStateForTest(LdDownRunState());
        m_window->showRepairBtn(false);
        if (origin == 4)
            startup->SetPreDownloadEnable(false);
    }

    // The end of a successful move: one toast for install, update and repair, which for a repair
    // says what it found; never a modal, also not later when a minimised window comes back.
    void completionNotice_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<QString>("toast");
        const QString name = LdAppInfo::instance()->getGameDisplayName();
        QTest::newRow("install 0") << 0 << true << true << false << "游戏安装完成|" + name;
        QTest::newRow("install 1") << 1 << true << true << false << "游戏安装完成|" + name;
        QTest::newRow("install, minimised") << 0 << true << true << true << "游戏安装完成|" + name;
        QTest::newRow("update") << 3 << true << true << false << "游戏更新完成|" + name;
        QTest::newRow("repair, downloaded")
            << 2 << true << true << false << "游戏修复完成|游戏修复完成，请开始游戏。";
        QTest::newRow("repair, nothing missing")
            << 2 << true << false << false << "游戏修复完成|游戏文件完整，请开始游戏。";
        QTest::newRow("repair, minimised")
            << 2 << true << true << true << "游戏修复完成|游戏修复完成，请开始游戏。";
        QTest::newRow("pre-download") << 4 << true << true << false << QString();
        QTest::newRow("failed repair") << 2 << false << true << false << QString();
    }

    void completionNotice()
    {
        QFETCH(int, origin);
        QFETCH(bool, success);
        QFETCH(bool, downloaded);
        QFETCH(bool, minimised);
        QFETCH(QString, toast);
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

        page()->showRepairMoveFileResultTipsDlg(success);

        QStringList shown;
        for (LdNotifyDlg* dlg : toasts()) {
            QStringList lines;
            for (QLabel* label : dlg->findChildren<QLabel*>()) {
                if (!label->text().isEmpty() && label->pixmap(Qt::ReturnByValue).isNull())
                    lines << label->text();
            }
            shown << dlg->findChild<QLabel*>("firstLabel")->text() + "|" +
                         (lines.contains(toast.section('|', 1)) ? toast.section('|', 1) : lines.join(','));
        }
        QCOMPARE(shown, toast.isEmpty() ? QStringList() : QStringList{toast});
        qDeleteAll(toasts());
        if (minimised) {
            m_window->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        }
        // Nothing modal, now or once the window is back.
        QVERIFY(answers.answered().isEmpty());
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

    // A click answers at once: the check panel shows, and the rest of the launcher reads a check,
    // before the check is set up, however long that takes (the end-to-end roads see it painted).
    void downloadClickAnswersAtOnce()
    {
        QTemporaryDir install;
        LdGameFileManager* files = LdGameFileManager::instance();
        const QString folderBefore = files->getInstallDirectory();
        LdStartDownloadGame* start = page()->startDownloadPanel();
        QVERIFY(start->isVisible());
        // The lists are in: the click's check starts at once (it waits for them otherwise).
        QTRY_VERIFY_WITH_TIMEOUT(!LdGameFileDataManager::instance()->getGameFilesJsonList().isEmpty(), 30000);
        QWidget* check = reinterpret_cast<QWidget*>(page()->checkPanel());
        bool shown = false;
        bool startHidden = false;
        int statusAtCheck = -1;
        // The check is refused (its alert ends the case): only its start is looked at.
        LdGameFileDataManager::instance()->setActiveRunProbe([&] {
            shown = check->isVisible();
            startHidden = !start->isVisible();
            statusAtCheck = ui()->getGameStatus();
            return QStringLiteral("busy");
        });
        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("确定"));
        QLineEdit* field = start->findChild<QLineEdit*>("installDirEdit");
        const QString fieldBefore = field->text();
        field->setText(install.path());
        QTest::mouseClick(start->findChild<QPushButton*>("downloadButton"), Qt::LeftButton);
        field->setText(fieldBefore);
        LdGameFileDataManager::instance()->setActiveRunProbe({});
        files->setInstallDirectory(folderBefore);
        QVERIFY(shown);
        QVERIFY(startHidden);
        QCOMPARE(statusAtCheck, int(LdUIManager::GameChecking));
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        QCOMPARE(page()->runState().state(), LdDownRunState::Idle);
        QVERIFY(start->isVisible());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    // The whole-file route gives up a file no CDN serves: the run fails at once, the other
    // workers stop, and the failure is told as on the chunk route, with "重试".
    void wholeFileGiveUpFailsTheRun()
    {
        setRun(LdDownRunState::Downloading, 0);
        QSignalSpy stops(LdGameDownManager::instance(), &LdGameDownManager::SignalDownloadStop);
        emit LdGameDownManager::instance()->SignalDownloadGaveUp(
            "download failed on every cdn, attempts: 6, path: /Data/level1.pak");
        QCOMPARE(page()->runState().state(), LdDownRunState::Failed);
        QCOMPARE(stops.count(), 1);
        QPointer<LdCommonAlert> alert = page()->criticalErrorAlert();
        QVERIFY(alert);
        QCOMPARE(alert->content(), QStringLiteral("文件下载失败，请检查网络后重试。（错误：-1）"));
        QCOMPARE(alert->findChild<QPushButton*>("rightButton")->text(), QStringLiteral("重试"));
        QVERIFY(page()->downloadPanel()->isFailed());
        QVERIFY(m_sink->waitForEvent(10102));
        QCOMPARE(m_sink->last(10102).code(), -1);
        // The workers' own end afterwards changes nothing; a second give-up neither.
        page()->onDownloadGameFinish(false);
        emit LdGameDownManager::instance()->SignalDownloadGaveUp("another file");
        QCOMPARE(page()->runState().state(), LdDownRunState::Failed);
        QCOMPARE(page()->criticalErrorAlert(), alert.data());
        QVERIFY(m_sink->sync());
        QCOMPARE(m_sink->countOf(10102), 1);
        // Cancelled: the alert goes with the run, without an answer of its own.
        emit page()->downloadPanel()->cancel();
        QCOMPARE(page()->runState().state(), LdDownRunState::Idle);
        QTRY_VERIFY(!alert);
        QVERIFY(m_sink->sync());
        QCOMPARE(m_sink->countOf(10104), 0);
        QCOMPARE(m_sink->countOf(10021), 1);
    }

    // An index read that ends during a run leaves its panel and the run alone.
    void indexReadDuringARunKeepsItsPanel_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("visible");
        using R = LdDownRunState;
        const QList<QPair<int, QString>> states{{R::Checking, "LdCheckGameFiles"},
                                                {R::Downloading, "LdDownloadGame"},
                                                {R::Paused, "LdDownloadGame"},
                                                {R::Failed, "LdDownloadGame"},
                                                {R::Moving, "LdDownloadGame"}};
        for (const auto& st : states) {
            for (int style : {0, 1, 4, 10})
                QTest::addRow("%s, outcome %d", R::stateName(R::State(st.first)), style)
                    << st.first << style << st.second;
        }
    }

    void indexReadDuringARunKeepsItsPanel()
    {
        QFETCH(int, state);
        QFETCH(int, style);
        QFETCH(QString, visible);
        setRun(LdDownRunState::State(state), 3);
        ui()->showHomePanel(state == LdDownRunState::Checking ? 4 : 3);
        page()->hanlderGameCheckStyle(Style(style));
        QStringList shown;
        for (QWidget* panel :
             {static_cast<QWidget*>(page()->startDownloadPanel()),
              static_cast<QWidget*>(page()->downloadPanel()), static_cast<QWidget*>(page()->startupPanel()),
              reinterpret_cast<QWidget*>(page()->checkPanel())}) {
            if (panel->isVisible())
                shown << panel->metaObject()->className();
        }
        QCOMPARE(shown, QStringList{visible});
        QCOMPARE(int(page()->runState().state()), state);
    }

    // No second check on top of a running check, download or move.
    void checkRefusedWhileARunIsActive()
    {
        LdGameFileDataManager* data = LdGameFileDataManager::instance();
        QVERIFY(data->activeRunReason().isEmpty());
        data->setActiveRunProbe([] { return QStringLiteral("a chunk job runs"); });
        QCOMPARE(data->checkGameFileModes(false, 3), LdGameFileDataManager::kCheckRefusedRunActive);
        QCOMPARE(data->checkGameFileModes(true, 2), LdGameFileDataManager::kCheckRefusedRunActive);
        data->setActiveRunProbe({});
    }

    // A failed download names its cause.
    void failureTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("kind");
        constexpr qint64 kGB = 1LL << 30;
        QTest::newRow("chunk write, disk full") << 14003 << "write size incorrect" << qint64(4096) << "space";
        QTest::newRow("chunk write, no space said")
            << 14003 << "No space left on device" << 5 * kGB << "space";
        QTest::newRow("chunk write, room left") << 14003 << "write size incorrect" << 5 * kGB << "folder";
        QTest::newRow("chunk folder") << 14001 << "create m_chunkDir failed: /x" << 5 * kGB << "folder";
        QTest::newRow("chunk folder, disk full")
            << 14001 << "create m_chunkDir failed: /x" << qint64(0) << "space";
        QTest::newRow("chunk file gave up") << 15005 << "retry limit" << 5 * kGB << "folder";
        QTest::newRow("merge write, disk full") << 23000 << "merge write failed" << qint64(10) << "space";
        QTest::newRow("merge folder") << 20000 << "dest dir" << 5 * kGB << "folder";
        QTest::newRow("network gave up") << 15001 << "reply error" << qint64(10) << "network";
        QTest::newRow("http") << 11404 << "httpCode wrong: 404" << 5 * kGB << "network";
    }

    void failureTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(qint64, free);
        QFETCH(QString, kind);
        QTemporaryDir install;
        LdGameFileManager* files = LdGameFileManager::instance();
        const QString before = files->getInstallDirectory();
        files->setInstallDirectory(install.path());
        page()->setFreeSpaceProbe([free](const QString&) { return free; });
        const QString shown = page()->downloadFailureText(code, text);
        page()->setFreeSpaceProbe({});
        files->setInstallDirectory(before);
        if (kind == "space")
            QCOMPARE(shown, QStringLiteral("磁盘空间不足，请清理空间后重试。"));
        else if (kind == "folder")
            QCOMPARE(shown, QStringLiteral("无法写入游戏目录：%1，请检查目录权限或选择其他目录。")
                                .arg(QDir::toNativeSeparators(install.path())));
        else
            QCOMPARE(shown, QStringLiteral("文件下载失败，请检查网络后重试。（错误：%1）").arg(code));
    }

    // The download panel shown again keeps the last figures of the run.
    void downloadPanelShowsLastProgress()
    {
        setRun(LdDownRunState::Downloading, 0, true);
        ui()->setChunkRoute(true);
        ui()->showHomePanel(3);
        page()->onDownloadProgress(42.5f, "1.00MB", "00:01:00", "42.50MB/100.00MB");
        ui()->showHomePanel(2);
        ui()->showHomePanel(3);
        QCOMPARE(page()->downloadPanel()->progress(), 42.5f);
        QCOMPARE(page()->downloadPanel()->findChild<QLabel*>("speedLabel")->text(),
                 QStringLiteral("下载速度：%1/S").arg("1.00MB"));
        // Paused: the button offers to resume.
        setRun(LdDownRunState::Paused, 0, true);
        ui()->showHomePanel(3);
        QVERIFY(page()->downloadPanel()->findChild<QPushButton*>("resumeButton")->isVisibleTo(page()));
    }

    // The engine's reports reach the panel at a readable pace: the first at once, then the latest
    // of those that came meanwhile, so the last one (100 %) is always shown.
    void progressIsCoalescedAndTheLastShown()
    {
        setRun(LdDownRunState::Downloading, 0, true);
        ui()->setChunkRoute(true);
        ui()->showHomePanel(3);
        LdDownloadGame* panel = page()->downloadPanel();
        QLabel* speed = panel->findChild<QLabel*>("speedLabel");
        QLabel* left = panel->findChild<QLabel*>("leftTimeLabel");
        QTRY_VERIFY(!page()->isProgressIntervalRunning());
        page()->onDownloadProgress(10.0f, "1.00MB", "00:01:30", "10.00MB/100.00MB");
        QCOMPARE(panel->progress(), 10.0f);
        QVERIFY(!page()->isProgressPending());
        for (int p = 11; p <= 100; ++p)
            page()->onDownloadProgress(float(p), p < 100 ? "2.00MB" : "2.50MB", "00:00:01",
                                       QStringLiteral("%1.00MB/100.00MB").arg(p));
        // Held back: nothing of the ninety reports is shown inside the calls.
        QCOMPARE(panel->progress(), 10.0f);
        QCOMPARE(speed->text(), QStringLiteral("下载速度：%1/S").arg("1.00MB"));
        QVERIFY(page()->isProgressPending());
        QTRY_COMPARE(panel->progress(), 100.0f);
        QCOMPARE(panel->findChild<LdDownloadProgressBar*>()->text(), QStringLiteral("100.00MB/100.00MB"));
        QCOMPARE(speed->text(), QStringLiteral("下载速度：%1/S").arg("2.50MB"));
        QCOMPARE(left->text(), QStringLiteral("剩余时间：%1").arg("00:00:01"));
        QVERIFY(!page()->isProgressPending());
        // The step events still follow every report.
        QCOMPARE(LdDownHomeWidget::lastProgressStep(), 100);
    }

    // A change of the run shows the report held back first: a pause shows the latest figures and
    // the paused panel, and nothing older comes after it.
    void pauseShowsTheLatestProgress()
    {
        setRun(LdDownRunState::Downloading, 0, true);
        ui()->setChunkRoute(true);
        ui()->showHomePanel(3);
        LdDownloadGame* panel = page()->downloadPanel();
        QTRY_VERIFY(!page()->isProgressIntervalRunning());
        page()->onDownloadProgress(30.0f, "1.00MB", "00:01:00", "30.00MB/100.00MB");
        page()->onDownloadProgress(45.0f, "3.00MB", "00:00:20", "45.00MB/100.00MB");
        QCOMPARE(panel->progress(), 30.0f);
        QVERIFY(page()->isProgressPending());
        panel->setPauseState(true);
        panel->pauseDownload();
        QCOMPARE(panel->progress(), 45.0f);
        QCOMPARE(panel->findChild<LdDownloadProgressBar*>()->text(), QStringLiteral("45.00MB/100.00MB"));
        QVERIFY(!page()->isProgressPending());
        QVERIFY(panel->findChild<QPushButton*>("resumeButton")->isVisibleTo(page()));
        QTRY_VERIFY(!page()->isProgressIntervalRunning());
        QCOMPARE(panel->progress(), 45.0f);
        QVERIFY(panel->findChild<QPushButton*>("resumeButton")->isVisibleTo(page()));
    }

    // A repair that ends while the game runs leaves the button saying so.
    void startupPanelWhileTheGameRuns()
    {
        ui()->setGameRunning(true);
        page()->showStartupPanel();
        QPushButton* game = page()->startupPanel()->findChild<QPushButton*>("gameButton");
        QCOMPARE(game->text(), QStringLiteral("正在运行..."));
        QVERIFY(!game->isEnabled());
        // An index read meanwhile does not make it "进入游戏" again.
        emit LdGameRequestManager::instance()->resumeStartupBtnStatus(true);
        QCOMPARE(game->text(), QStringLiteral("正在运行..."));
        QVERIFY(!game->isEnabled());
        ui()->setGameRunning(false);
        emit LdGameRequestManager::instance()->resumeStartupBtnStatus(true);
        QVERIFY(game->isEnabled());
        page()->showStartupPanel();
        QCOMPARE(game->text(), QStringLiteral("进入游戏"));
    }

    // An update found while the game runs (the start gave up waiting for the index and ran it):
    // the button says the game runs, not a "更新" that cannot be clicked, until the game ends.
    void updatePanelWhileTheGameRuns()
    {
        ui()->setGameRunning(true);
        emit LdGameRequestManager::instance()->requestCDNSytle(LdGameRequestManager::NeedUpdate);
        LdStartupGame* startup = page()->startupPanel();
        QVERIFY(startup->isVisible());
        QVERIFY(startup->isUpdateMode());
        QPushButton* game = startup->findChild<QPushButton*>("gameButton");
        QCOMPARE(game->text(), QStringLiteral("正在运行..."));
        QVERIFY(!game->isEnabled());
        ui()->setGameRunning(false);
        startup->setGameRunning(false);
        QCOMPARE(game->text(), QStringLiteral("更新"));
        QVERIFY(game->isEnabled());
    }

    // The page's clicks and outcomes with the events they post and where they leave the run. A
    // click the run refuses posts nothing and leaves the panel as it was.
    void clicksAndOutcomes_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("after");
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<QString>("visible");
        using R = LdDownRunState;
        const QString down = "LdDownloadGame";
        const QString start = "LdStartDownloadGame";
        const QString startup = "LdStartupGame";
        QTest::newRow("pause") << "pause" << int(R::Downloading) << 0 << int(R::Paused) << QList<int>{10022}
                               << down;
        QTest::newRow("pause, repair")
            << "pause" << int(R::Downloading) << 2 << int(R::Paused) << QList<int>{10053} << down;
        QTest::newRow("pause, failed run")
            << "pause" << int(R::Failed) << 0 << int(R::Failed) << QList<int>{} << down;
        QTest::newRow("pause, paused run")
            << "pause" << int(R::Paused) << 0 << int(R::Paused) << QList<int>{} << down;
        QTest::newRow("pause, moving")
            << "pause" << int(R::Moving) << 0 << int(R::Moving) << QList<int>{} << down;
        QTest::newRow("resume") << "resume" << int(R::Paused) << 0 << int(R::Downloading) << QList<int>{10023}
                                << down;
        QTest::newRow("resume, repair")
            << "resume" << int(R::Paused) << 2 << int(R::Downloading) << QList<int>{10054} << down;
        QTest::newRow("resume, downloading")
            << "resume" << int(R::Downloading) << 0 << int(R::Downloading) << QList<int>{} << down;
        QTest::newRow("cancel") << "cancel" << int(R::Downloading) << 0 << int(R::Idle) << QList<int>{10021}
                                << start;
        QTest::newRow("cancel, repair")
            << "cancel" << int(R::Paused) << 2 << int(R::Idle) << QList<int>{10052} << startup;
        QTest::newRow("cancel, failed run")
            << "cancel" << int(R::Failed) << 0 << int(R::Idle) << QList<int>{10021} << start;
        QTest::newRow("cancel, update")
            << "cancel" << int(R::Downloading) << 3 << int(R::Idle) << QList<int>{10021} << startup;
        QTest::newRow("cancel, moving")
            << "cancel" << int(R::Moving) << 0 << int(R::Moving) << QList<int>{} << down;
        QTest::newRow("download done") << "done" << int(R::Downloading) << 0 << int(R::Done)
                                       << QList<int>{10027, 10075, 10076, 10025} << startup;
        QTest::newRow("repair done") << "done" << int(R::Downloading) << 2 << int(R::Done)
                                     << QList<int>{10055, 10075, 10076, 10025} << startup;
        QTest::newRow("done after a cancel")
            << "done" << int(R::Idle) << 0 << int(R::Idle) << QList<int>{} << start;
        QTest::newRow("done after a failure")
            << "done" << int(R::Failed) << 0 << int(R::Failed) << QList<int>{} << down;
        QTest::newRow("pre-download done")
            << "done" << int(R::Idle) << 4 << int(R::Idle) << QList<int>{10072} << startup;
        QTest::newRow("move failed, cancelled")
            << "moveFailed" << int(R::Moving) << 0 << int(R::Idle) << QList<int>{10077, 10097} << start;
        QTest::newRow("engine data failure")
            << "dataFailure" << int(R::Idle) << 0 << int(R::Idle) << QList<int>{90001} << start;
        QTest::newRow("outcome 2") << "outcome2" << int(R::Idle) << 0 << int(R::Downloading) << QList<int>{}
                                   << down;
        QTest::newRow("outcome 3") << "outcome3" << int(R::Idle) << 0 << int(R::Downloading) << QList<int>{}
                                   << down;
        QTest::newRow("outcome 5") << "outcome5" << int(R::Idle) << 3 << int(R::Downloading) << QList<int>{}
                                   << down;
        QTest::newRow("outcome 2 during a run")
            << "outcome2" << int(R::Paused) << 0 << int(R::Paused) << QList<int>{} << down;
        QTest::newRow("outcome 6") << "outcome6" << int(R::Idle) << 0 << int(R::Idle) << QList<int>{}
                                   << startup;
    }

    void clicksAndOutcomes()
    {
        QFETCH(QString, step);
        QFETCH(int, before);
        QFETCH(int, origin);
        QFETCH(int, after);
        QFETCH(QList<int>, events);
        QFETCH(QString, visible);
        using R = LdDownRunState;
        QTemporaryDir install;
        LdGameFileManager* files = LdGameFileManager::instance();
        const QString folderBefore = files->getInstallDirectory();
        files->setInstallDirectory(install.path());
        ui()->setGameCheckStatusFrom(origin);
        // The moves end as an install or a repair: no pre-download offer is asked here.
        page()->setPreDownloadOfferRequest([] { return false; });
        const auto restore = qScopeGuard([&] {
            page()->setPreDownloadOfferRequest({});
            files->setInstallDirectory(folderBefore);
        });
        // Clicks on the chunk route, where no job runs here (on the whole-file route an empty
        // queue would end the download at once).
        const bool click = step == "pause" || step == "resume" || step == "cancel";
        if (click)
            ui()->setChunkRoute(true);
        if (before == int(R::Idle))
            ui()->showHomePanel(step == "outcome6" || origin == 4 ? 2 : 0);
        else
            setRun(R::State(before), origin, click);
        // Nothing staged: a move has nothing to move.
        LdGameFileDataManager::instance()->resetFileToMoveModelList();
        LdDownloadGame* panel = page()->downloadPanel();
        // A completed download of a game with an installed version is an update.
        if (!LdGameFileManager::instance()->getLocalVersion().isEmpty())
            std::replace(events.begin(), events.end(), 10027, 10030);
        m_sink->clear();
        LdTestModalAnswerer answers;
        // What a refused click must leave as it was.
        const bool refused = int(page()->runState().state()) == after && click;
        const auto look = [&] {
            QStringList parts;
            for (const char* name : {"pauseButton", "resumeButton", "cancelButton"}) {
                auto* button = panel->findChild<QPushButton*>(name);
                parts
                    << QString("%1:%2%3").arg(name).arg(button->isVisibleTo(panel)).arg(button->isEnabled());
            }
            parts << panel->findChild<QLabel*>("speedLabel")->text();
            return parts.join(',');
        };
        const QString lookBefore = look();
        if (step == "pause") {
            // As the button does, also when the run has moved on since the panel was drawn.
            panel->setPauseState(true);
            panel->pauseDownload();
        } else if (step == "resume") {
            panel->setPauseState(false);
            panel->resumeDownload();
        } else if (step == "cancel") {
            emit panel->cancel();
        } else if (step == "done") {
            page()->onDownloadFilesDone();
        } else if (step == "moveFailed") {
            answers.clickButton(QStringLiteral("取消"));
            page()->onMoveErrorOccurred("locked", {{{"destPath", "/Data/level1.pak"}}}, true);
        } else if (step == "dataFailure") {
            emit LdChunkDownloadManager::Instance()->SignalGameJsonDataParseFailed(-2, "bad index");
        } else {
            const int style = step.mid(7).toInt();
            if (style == 6)
                page()->startupPanel()->SetPreDownloadEnable(true);
            page()->hanlderGameCheckStyle(Style(style));
            // At once: the download the outcome starts (the real services may end it soon).
            QCOMPARE(int(page()->runState().state()), after);
            QCOMPARE(panel->isVisible(), visible == "LdDownloadGame");
        }
        if (refused)
            QCOMPARE(look(), lookBefore);
        if (!step.startsWith("outcome")) {
            QTRY_VERIFY_WITH_TIMEOUT(page()->moveThread() == nullptr, 30000);
            QTRY_COMPARE(int(page()->runState().state()), after);
            for (int id : events)
                QVERIFY2(m_sink->waitForEvent(id), qPrintable(QString::number(id)));
            QVERIFY(m_sink->sync());
            for (int id : {10021, 10022, 10023, 10025, 10026, 10027, 10030, 10031, 10052, 10053, 10054, 10055,
                           10072, 10076, 10077, 90001})
                QVERIFY2(m_sink->countOf(id) == events.count(id), qPrintable(QString::number(id)));
            QStringList shown;
            for (QWidget* p : {static_cast<QWidget*>(page()->startDownloadPanel()),
                               static_cast<QWidget*>(panel), static_cast<QWidget*>(page()->startupPanel()),
                               reinterpret_cast<QWidget*>(page()->checkPanel())}) {
                if (p->isVisible())
                    shown << p->metaObject()->className();
            }
            QCOMPARE(shown, QStringList{visible});
        }
        if (step == "outcome6") {
            QCOMPARE(page()->startupPanel()->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_DOWNLOADING);
            page()->startupPanel()->SetPreDownloadEnable(false);
        }
        // Whatever the step started ends here.
        LdGameDownManager::instance()->stopDownload(false, step == "outcome6");
        QTRY_VERIFY_WITH_TIMEOUT(!LdGameDownManager::instance()->isWholeFileRouteBusy(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(page()->moveThread() == nullptr, 30000);
        page()->setRunStateForTest(LdDownRunState());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    // The key-file prompt's "立即修复": the game running, a pre-download running, or the repair.
    void keyFilePromptRepairNow_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("alert");
        QTest::newRow("game runs") << "game"
                                   << "提示|游戏运行中，请在退出游戏后操作";
        // The repair waits for the pre-download's stop; its check is refused here, which ends it.
        QTest::newRow("pre-download runs") << "predownload"
                                           << "提示|获取游戏资源失败，请检查网络后重试。（错误：-4）";
        QTest::newRow("repair refused") << "repair"
                                        << "提示|获取游戏资源失败，请检查网络后重试。（错误：-4）";
    }

    void keyFilePromptRepairNow()
    {
        QFETCH(QString, branch);
        QFETCH(QString, alert);
        m_window->showNormal();
        QTemporaryDir install;
        LdGameFileManager* files = LdGameFileManager::instance();
        const QString folderBefore = files->getInstallDirectory();
        files->setInstallDirectory(install.path());
        LdGameStartManager* games = LdGameStartManager::instance();
        QProcess game;
        if (branch == "game") {
            // A program of the install folder runs.
            QVERIFY(LdTestFakeGame::installInto(install.path()));
            games->ReadCheckExeIsRunningConfig(QJsonObject{{"checkExeIsRunning", 1}});
            game.start(install.path() + "/" + LdTestFakeGame::kFileName, {});
            QVERIFY(game.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(games->IsAnyExeRunning(), 20000);
        } else if (branch == "predownload") {
            ui()->showHomePanel(2);
            page()->startupPanel()->SetPreDownloadEnable(true);
            page()->startupPanel()->setPreDownloadDownloading();
            LdGameFileDataManager::instance()->setActiveRunProbe([] { return QStringLiteral("busy"); });
        } else {
            // A download runs: the repair's check is refused.
            LdGameFileDataManager::instance()->setActiveRunProbe([] { return QStringLiteral("busy"); });
        }
        QSignalSpy cancels(ui(), &LdUIManager::SignalCancelPreDownloadBeforeRepair);
        LdTestModalAnswerer answers;
        answers.clickButton(QStringLiteral("立即修复"));
        QString shown;
        if (!alert.isEmpty()) {
            answers.answerWith([&](QWidget* modal) {
                auto* box = qobject_cast<LdCommonAlert*>(modal);
                shown = box ? box->title() + "|" + box->content() : QString(modal->metaObject()->className());
                modal->close();
            });
        }
        emit games->SignalCheckKeyFileMD5Failed();
        // The pre-download's stop (or the bounded wait for it) comes first.
        QVERIFY(answers.waitForAnswered(alert.isEmpty() ? 1 : 2, 30000));
        QCOMPARE(shown, alert);
        QVERIFY(m_sink->waitForEvent(10094));
        QCOMPARE(m_sink->countOf(10095), 0);
        QCOMPARE(cancels.count(), branch == "predownload" ? 1 : 0);
        // The repair ended where it began.
        QCOMPARE(page()->runState().state(), LdDownRunState::Idle);
        if (branch == "game") {
            LdTestFakeGame::endAll(LdTestFakeGame::recordsOf(install.path()));
            game.waitForFinished(20000);
            games->ReadCheckExeIsRunningConfig(QJsonObject{{"checkExeIsRunning", 0}});
        } else if (branch == "predownload") {
            QTRY_VERIFY_WITH_TIMEOUT(!page()->isRepairWaitingForPreDownload(), 30000);
            page()->startupPanel()->SetPreDownloadEnable(false);
        }
        LdGameFileDataManager::instance()->setActiveRunProbe({});
        files->setInstallDirectory(folderBefore);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    // An install or an update that has just been put in place asks at once for the pre-download
    // the index read before it named; a repair does not, nor does a panel that shows one already.
    void preDownloadOfferAskedAfterTheMove_data()
    {
        QTest::addColumn<int>("origin");
        QTest::addColumn<bool>("offered"); // the panel shows a pre-download already
        QTest::addColumn<bool>("asked");
        QTest::newRow("install 0") << 0 << false << true;
        QTest::newRow("install 1") << 1 << false << true;
        QTest::newRow("update") << 3 << false << true;
        QTest::newRow("repair") << 2 << false << false;
        QTest::newRow("install, offered already") << 0 << true << false;
    }

    void preDownloadOfferAskedAfterTheMove()
    {
        QFETCH(int, origin);
        QFETCH(bool, offered);
        QFETCH(bool, asked);
        int requests = 0;
        page()->setPreDownloadOfferRequest([&requests] {
            ++requests;
            return false;
        });
        const auto restore = qScopeGuard([this] {
            page()->setPreDownloadOfferRequest({});
            page()->startupPanel()->SetPreDownloadEnable(false);
            qDeleteAll(toasts());
        });
        page()->startupPanel()->SetPreDownloadEnable(offered);
        ui()->setGameCheckStatusFrom(origin);
        setRun(LdDownRunState::Moving, origin);
        page()->handleGameFileMoveResult(0, QString(), {}, false);
        QCOMPARE(page()->runState().state(), LdDownRunState::Done);
        QCOMPARE(requests, asked ? 1 : 0);
    }

    // Last, as it leaves version 1 installed with the pre-download of 2 offered: the link shows
    // right after the install, from the index read before it, and the game button stays where a
    // panel without the link has it.
    void preDownloadOfferedRightAfterTheInstall()
    {
        LdStartupGame* startup = page()->startupPanel();
        startup->SetPreDownloadEnable(false);
        ui()->setGameCheckStatusFrom(0);
        setRun(LdDownRunState::Moving, 0);
        page()->handleGameFileMoveResult(0, QString(), {}, false);
        QVERIFY(startup->isVisible());
        QCOMPARE(LdGameFileManager::instance()->getLocalVersion(), QString("1"));
        // Laid out now, before the offer's answer can come in (it is queued from a request thread).
        startup->layout()->activate();
        const QRect before = startup->findChild<QPushButton*>("gameButton")->geometry();
        QTRY_COMPARE_WITH_TIMEOUT(startup->preDownloadState(), LdStartupGame::PRE_DOWNLOAD_CAN_START, 20000);
        QPushButton* link = startup->findChild<QPushButton*>("startPreDownloadBtn");
        QTRY_VERIFY(link->isVisible());
        // The button is where it is without the link: hidden, the link's place stays.
        QPushButton* gameButton = startup->findChild<QPushButton*>("gameButton");
        const QRect withLink = gameButton->geometry();
        QCOMPARE(withLink, before);
        startup->SetPreDownloadEnable(false);
        startup->layout()->activate();
        QCOMPARE(gameButton->geometry(), withLink);
        startup->SetPreDownloadEnable(true);
        QVERIFY(link->isVisible());
        // The link sits under the button, inside the panel.
        const QRect linkRect(link->mapTo(startup, QPoint(0, 0)), link->size());
        QVERIFY(linkRect.top() > gameButton->geometry().bottom());
        QVERIFY(startup->rect().contains(linkRect));
        qDeleteAll(toasts());
    }

private:
    static QList<LdNotifyDlg*> toasts()
    {
        QList<LdNotifyDlg*> list;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<LdNotifyDlg*>(top))
                list << dlg;
        }
        return list;
    }
};

QTEST_MAIN(TestDownHomeWidget)
#include "tst_downhomewidget.moc"
