/*
 * Runs the home page's column that takes a player from installing the game to starting it: four
 * panels share one layout, and signals from the request, download, chunk, file-data, start and
 * UI-state managers decide what they show. A panel is built by its getter on first use; reports
 * that arrive earlier are kept in members and replayed by that getter. The constructor lays out
 * the column, connects the managers, asks for the game's config, shows what is installed locally
 * and then connects the check results, redirects and run starts. Progress reports pass through a
 * timer that limits repaints, and the methods that switch panels flush it first.
 */
#include "Widget/Home/LdDownHomeWidget.h"

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "File/LdFileUtil.h"
#include "File/LdGameDownloadParams.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameListDiffManager.h"
#include "Game/LdGameStartManager.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdFontManager.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "UiState/LdUIManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/LdDownHomeWidgetShared.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace LdDownHome;

// The order of the calls below matters: setupUI() creates the layout that connectManagers() needs
// when it builds the start-download panel, and the config request goes out once its receivers are
// connected.
LdDownHomeWidget::LdDownHomeWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LdDownHomeWidget"));
    const float scale = std::max(1.0f, ui()->getDPIScale());
    // The scaled width is cut to whole pixels and does not fall below m_minWidth. A reported scale
    // under 1.0 counts as 1.0, so the column does not shrink below its base width.
    setFixedWidth(std::max(int(float(m_baseWidth) * scale), m_minWidth));

    // The two retry timers are single-shot and are not started here. The pending getters simply
    // ask whether they are active, and setTiming() stops both.
    m_pGameVersionTimer = new QTimer(this);
    m_pGameVersionTimer->setSingleShot(true);
    connect(m_pGameVersionTimer, &QTimer::timeout, this, &LdDownHomeWidget::checkGameVersion);
    m_pGrayTimer = new QTimer(this);
    m_pGrayTimer->setSingleShot(true);
    connect(m_pGrayTimer, &QTimer::timeout, this, &LdDownHomeWidget::checkGrayGameVersion);
    // The engine reports several times per tick; the bar and its labels change at a pace one can
    // read, and each change is one repaint of the panel (through the translucent stack).
    m_pProgressTimer = new QTimer(this);
    // Single-shot, and restarted by its own timeout only while a report is pending: under steady
    // reports it fires once per interval, and after an interval without a report it stops by
    // itself.
    m_pProgressTimer->setSingleShot(true);
    m_pProgressTimer->setInterval(kProgressShowMs);
    connect(m_pProgressTimer, &QTimer::timeout, this, [this] {
        if (!m_pendingProgress.valid)
            return;
        flushProgress();
        m_pProgressTimer->start();
    });
    m_pRepairWaitTimer = new QTimer(this);
    m_pRepairWaitTimer->setSingleShot(true);
    // The flag is the proof that a repair still waits. If the end of the pre-download was reported
    // in time and the flag was cleared, a late timeout does nothing, so the repair is not
    // continued twice.
    connect(m_pRepairWaitTimer, &QTimer::timeout, this, [this] {
        if (!m_bCancelPreDownloadBeforeRepair)
            return;
        // Nothing reported that the cancelled pre-download stopped (nothing may have been running):
        // the repair goes on rather than wait for ever.
        LD_LOGW("no end of the cancelled pre-download within %d ms, repair goes on", m_timing.repairWaitMs);
        checkGameFileModesAfterBreakPreDownload();
    });

    setupUI();
    // Nothing runs yet: whatever an earlier page left published is over.
    publishRun();
    // Connected before the config request below, so that a signal emitted while that call is still
    // running already finds its slot.
    connectManagers();

    // A non-zero result is only logged. The page still shows what is installed locally, since
    // checkLocalGameStatus() works from the local version and the game's exe path.
    const int ret = LdGameRequestManager::instance()->requestGameConfigData(LdGameRequestManager::FromNormal);
    if (ret != 0)
        LD_LOGE("failed to check GameVersion: err:%d", ret);
    checkLocalGameStatus();
    // Comes last, so check results, redirect requests and run starts emitted directly during the
    // calls above do not reach this page's slots.
    connectLaterSignals();
}

LdDownHomeWidget::~LdDownHomeWidget()
{
    // The run goes with its page.
    ui()->setRun(LdDownRunState());
    // The page does not wait for a running move thread. Its signals to the page are cut first, so
    // that none arrives in a half-destroyed object; then the thread is asked to end and left to
    // delete itself. Cutting the connections to this page leaves the later finished-to-deleteLater
    // connection untouched, because that one has the thread as its receiver.
    if (m_fileMoveThreadV2) {
        m_fileMoveThreadV2->disconnect(this);
        if (m_fileMoveThreadV2->isRunning()) {
            // Both requests are cooperative: the interruption is a flag that the thread's own code
            // has to poll, and quit() ends an event loop if the thread runs one. Neither stops a
            // file operation halfway.
            m_fileMoveThreadV2->requestInterruption();
            m_fileMoveThreadV2->quit();
        }
        // Deleted once it has ended; a running QThread must not be destroyed.
        LdGameFileMoveThreadV2* thread = m_fileMoveThreadV2;
        if (thread->isRunning())
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        else
            thread->deleteLater();
        m_fileMoveThreadV2 = nullptr;
    }
}

namespace {
// The panels' order in the column.
enum PanelSlot
{
    // The values are indexes into the array in insertPanel(), so both lists must keep the same
    // order; a new panel needs an entry in each, before SlotCount.
    SlotDownload = 0,
    SlotStartDownload,
    SlotStartup,
    SlotCheck,
    SlotCount
};
} // namespace

// The label and the layout start without a parent; setLayout() at the end hands both to the page.
// The label is the layout's first item, and because panels are inserted by a count of panels
// alone, they go in above it and it stays at the bottom.
void LdDownHomeWidget::setupUI()
{
    m_pLayout = new QVBoxLayout();
    m_pLayout->setContentsMargins(0, 0, 0, 0);

    m_tipLabel = new QLabel();
    m_tipLabel->setObjectName(QStringLiteral("tipLabel"));
    QFont font = m_tipLabel->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), 12);
    m_tipLabel->setFont(font);
    QPalette palette = m_tipLabel->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, Qt::white);
    m_tipLabel->setPalette(palette);
    m_tipLabel->setText(tr("正在检查游戏资源..."));
    m_tipLabel->hide();
    m_pLayout->addWidget(m_tipLabel);
    setLayout(m_pLayout);
}

// Keeps the column's order fixed whatever order the panels are built in: the index is the number
// of already built panels with a lower slot. With start-download (1) and check (3) built, a new
// start-up panel (2) counts one and goes in at index 1, between them; a download panel (0) then
// counts none and goes in at 0.
void LdDownHomeWidget::insertPanel(QWidget* panel, int slot)
{
    const QWidget* const built[SlotCount] = {m_pDownloadGame, m_pStartDownloadGame, m_pStartupGame,
                                             m_pCheckGameFiles};
    int index = 0;
    for (int i = 0; i < slot; ++i) {
        if (built[i])
            ++index;
    }
    // Hidden explicitly before it joins the layout, because Qt shows a new child of a visible
    // parent's layout unless it was hidden on purpose. Building a panel therefore changes nothing
    // on screen until a caller shows it.
    panel->hide();
    m_pLayout->insertWidget(index, panel);
}

// The early return makes the construction and the connections below happen once, so a click on the
// panel reaches its slot a single time however often the getter is called.
LdDownloadGame* LdDownHomeWidget::downloadGame()
{
    if (m_pDownloadGame)
        return m_pDownloadGame;
    auto* panel = new LdDownloadGame();
    insertPanel(panel, SlotDownload);
    m_pDownloadGame = panel;
    // setDPIScale() stores at least 1.0, so a positive value is a scale that was set before this
    // panel existed and has to be applied now. The other three getters do the same.
    if (m_fPanelScale > 0.0f)
        panel->setDPIScale(m_fPanelScale);
    connect(panel, &LdDownloadGame::restart, this, &LdDownHomeWidget::restartDownload);
    connect(panel, &LdDownloadGame::stop, this, &LdDownHomeWidget::onStop);
    connect(panel, &LdDownloadGame::cancel, this, &LdDownHomeWidget::onCancel);
    return panel;
}

LdStartDownloadGame* LdDownHomeWidget::startDownloadGame()
{
    if (m_pStartDownloadGame)
        return m_pStartDownloadGame;
    auto* panel = new LdStartDownloadGame();
    insertPanel(panel, SlotStartDownload);
    m_pStartDownloadGame = panel;
    if (m_fPanelScale > 0.0f)
        panel->setDPIScale(m_fPanelScale);
    // Connected from the data manager straight to the panel, so the space figures refresh when the
    // total size comes in even while the panel is hidden.
    connect(LdGameFileDataManager::instance(), &LdGameFileDataManager::remoteGameFilesTotalSizeSiganl, panel,
            &LdStartDownloadGame::updateSpaceInfo);
    connect(panel, &LdStartDownloadGame::onClicked, this, &LdDownHomeWidget::onDownloadClicked);
    return panel;
}

// Besides building the panel, replays what the managers reported before it existed: the latest
// version, the notes, the button's state and a switched-off pre-download. The member is set before
// the replay, so code that runs during it and asks for the panel gets this one instead of building
// a second.
LdStartupGame* LdDownHomeWidget::startupGame()
{
    if (m_pStartupGame)
        return m_pStartupGame;
    auto* panel = new LdStartupGame(false);
    insertPanel(panel, SlotStartup);
    m_pStartupGame = panel;
    panel->setExtraOptionVisible(false);
    if (m_fPanelScale > 0.0f)
        panel->setDPIScale(m_fPanelScale);
    // The stored strings may still be empty; the panel ignores an empty version or empty notes, so
    // no check is needed here.
    panel->setLatestVersion(m_strStartupLatestVersion);
    panel->setVersionContent(m_strStartupVersionContent);
    // A negative value means that no button state was reported yet; 0 is disabled and 1 enabled.
    // The mode is set first because it brings its own text, which a non-empty stored text then
    // replaces.
    if (m_nStartupButtonEnabled >= 0) {
        panel->setGameBtnMode(false);
        panel->enableGameBtn(m_nStartupButtonEnabled != 0, m_strStartupButtonText);
    }
    // Done before the panel's signals are connected, so whatever it emits while switching off does
    // not reach onCancelPreDownload().
    if (m_bStartupPreDownloadOff)
        panel->SetPreDownloadEnable(false);
    connect(panel, &LdStartupGame::onClickOpenGame, this, &LdDownHomeWidget::onClickOpenGame);
    connect(panel, &LdStartupGame::SignalRHIBackupConfigChanged, this, [](bool checked) {
        if (LdGameStartManager* games = LdGameStartManager::instance())
            games->UpdateUserRHIBackupSetting(checked);
    });
    connect(panel, &LdStartupGame::SignalStartPreDownload, this, &LdDownHomeWidget::onStartPreDownload);
    connect(panel, &LdStartupGame::SignalPausePreDownload, this,
            [] { LdGameDownManager::instance()->stopDownload(true, true); });
    connect(panel, &LdStartupGame::SignalResumePreDownload, this,
            [] { LdGameDownManager::instance()->startDownload(true, true); });
    connect(panel, &LdStartupGame::SignalCancelPreDownload, this, &LdDownHomeWidget::onCancelPreDownload);
    // Runs after the connections, so if filling the box changes its checked state, the value just
    // read from the start manager is handed back to it through UpdateUserRHIBackupSetting().
    updateRHIBackupUI();
    return panel;
}

LdCheckGameFiles* LdDownHomeWidget::checkGameFiles()
{
    if (m_pCheckGameFiles)
        return m_pCheckGameFiles;
    auto* panel = new LdCheckGameFiles();
    insertPanel(panel, SlotCheck);
    m_pCheckGameFiles = panel;
    if (m_fPanelScale > 0.0f)
        panel->setDPIScale(m_fPanelScale);
    // Negative until the data manager has said whether the tips show; then 0 or 1. The panel
    // follows later changes itself, so this replay covers just the time before it was built.
    if (m_nCheckingUpdateTips >= 0)
        panel->showCheckingUpdateTips(m_nCheckingUpdateTips != 0);
    if (m_bCheckProgressKnown)
        panel->setProgress(m_fCheckProgress, QString());
    return panel;
}

void LdDownHomeWidget::connectManagers()
{
    LdGameRequestManager* requests = LdGameRequestManager::instance();
    LdGameDownManager* down = LdGameDownManager::instance();
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    LdUIManager* state = ui();
    LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();

    connect(requests, &LdGameRequestManager::requestCDNSytle, this, &LdDownHomeWidget::hanlderGameCheckStyle);
    connect(requests, &LdGameRequestManager::gamePalcardAndShowRepairBtn, this,
            [this](const QString& text, bool bShowRepairBtn) {
                // The repair button is handled before the empty-text return, so a report without
                // notes can still show it.
                if (bShowRepairBtn)
                    showRepairButton();
                if (text.isEmpty())
                    return;
                if (m_pStartupGame)
                    m_pStartupGame->setVersionContent(text);
                else
                    m_strStartupVersionContent = text;
            });
    connect(requests, &LdGameRequestManager::resumeStartupBtnStatus, this, [this](bool bEnable) {
        LD_LOGI("resumeStartupBtnStatus:%d", bEnable ? 1 : 0);
        // An index read while the game runs (a repair's, the page's retry) leaves it saying so.
        const bool running = ui()->isGameRunning();
        // While the game runs the button stays disabled whatever the report says: bEnable true
        // gives disabled with the running text, and the exit signal enables it again. When the
        // game is not running the text is empty, which keeps the text of the mode.
        const bool enabled = running ? false : bEnable;
        const QString text = running ? LdStartupGame::tr("正在运行...") : QString();
        if (!m_pStartupGame) {
            // Without a panel, both values are stored for startupGame() to replay. A later report
            // overwrites them together, so an old running text does not survive next to a new
            // enabled state.
            m_nStartupButtonEnabled = enabled ? 1 : 0;
            m_strStartupButtonText = text;
            return;
        }
        m_pStartupGame->setGameBtnMode(false);
        m_pStartupGame->enableGameBtn(enabled, text);
    });
    connect(
        requests, &LdGameRequestManager::signalPreDownloadCheck, this,
        [this](bool enable) {
            // Switching off a pre-download that was never on changes nothing but the panel's look.
            if (!enable && !m_pStartupGame) {
                // Switching off does not build a panel just to hide part of it; the wish is kept
                // for startupGame(). Switching on does build it, because the start link has to be
                // there to be clicked.
                m_bStartupPreDownloadOff = true;
                return;
            }
            startupGame()->SetPreDownloadEnable(enable);
        },
        Qt::QueuedConnection);
    connect(
        requests, &LdGameRequestManager::signalPreDownloadAlreadyFinish, this,
        [this] { startupGame()->setPreDownloadFinished(); }, Qt::QueuedConnection);

    connect(down, &LdGameDownManager::updateDownloadUISpeed, this, &LdDownHomeWidget::onDownloadProgress);
    connect(down, &LdGameDownManager::SignalDownloadRetry, this, [this] { onRetryTip(); });
    connect(down, &LdGameDownManager::downloadFilesDone, this, &LdDownHomeWidget::onDownloadFilesDone);
    connect(down, &LdGameDownManager::updateCheckFilesProgressSignal, this, [this](float value) {
        // Kept even when the panel exists, so a check panel built in the middle of a check starts
        // at the last reported value instead of its default.
        m_bCheckProgressKnown = true;
        m_fCheckProgress = value;
        if (m_pCheckGameFiles)
            m_pCheckGameFiles->setProgress(value, QString());
    });
    // Only a checking pre-download shows it, and only a built panel can be checking.
    connect(
        down, &LdGameDownManager::updateCheckFilesProgressSignal, this,
        [this](float value) {
            if (m_pStartupGame)
                m_pStartupGame->setPreDownloadCheckProgress(value);
        },
        Qt::QueuedConnection);
    // Queued, so the slot runs from the event loop after the download manager's emitting call has
    // returned, and may start or stop downloads without re-entering it.
    connect(down, &LdGameDownManager::SignalDownloadGameFinish, this, &LdDownHomeWidget::onDownloadGameFinish,
            Qt::QueuedConnection);
    connect(down, &LdGameDownManager::SignalDownloadGaveUp, this, &LdDownHomeWidget::onDownloadGaveUp);

    // The file-check panel follows this itself once it is built.
    connect(data, &LdGameFileDataManager::showCheckingUpdateTipsSignal, this,
            [this](bool show) { m_nCheckingUpdateTips = show ? 1 : 0; });
    connect(data, &LdGameFileDataManager::showRepairBtnSignal, this, [this](bool) {
        LD_LOGI("show repair btn");
        showRepairButton();
    });
    connect(data, &LdGameFileDataManager::showRepairMoveFileResultTipsDlgSignal, this,
            &LdDownHomeWidget::showRepairMoveFileResultTipsDlg);
    connect(data, &LdGameFileDataManager::showDiskIsEnoughAlertDlgSignal, this,
            &LdDownHomeWidget::onDiskResult);

    connect(state, &LdUIManager::SignalSpaceNoEnough, this, &LdDownHomeWidget::onDownloadSpaceNotEnough);
    // The chunk manager reports the free space first and the needed space second, while the
    // handlers take them the other way round. With 5 left and 8 needed, onDiskResult() gets 8 and
    // then 5; the same swap is made in the two connections below.
    connect(chunk, &LdChunkDownloadManager::SignalCheckSpaceNotEnough, this,
            [this](qlonglong left, qlonglong need) { onDiskResult(false, checkFrom(), need, left); });
    connect(chunk, &LdChunkDownloadManager::SignalDownloadSpaceNotEnough, this,
            [this](qlonglong left, qlonglong need) {
                // The chunk signal does not say whose download ran out of space, so the origin of
                // the current check decides whether it is treated as a pre-download.
                onDownloadSpaceNotEnough(
                    need, left, checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD);
            });
    connect(chunk, &LdChunkDownloadManager::SignalMergeSpaceNotEnough, this,
            [this](qlonglong left, qlonglong need) {
                onDownloadSpaceNotEnough(
                    need, left, checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD);
            });
    connect(state, &LdUIManager::SignalCheckRemoveFileFailed, this,
            &LdDownHomeWidget::onCheckRemoveFileFailed);

    // The start-download panel is built now: it sets up the install folder the other parts read
    // and follows redirects asked for from the settings.
    startDownloadGame();
    connect(state, &LdUIManager::SignalCancelPreDownloadBeforeRepair, this,
            &LdDownHomeWidget::onCancelPreDownloadBeforeRepair);
    connect(state, &LdUIManager::SignalGameFileCheckingAborted, this, [this] {
        LD_LOGI("LdUIManager::SignalGameFileCheckingAborted, pre-download state: %d, "
                "m_bCancelPreDownloadBeforeRepair: %d, m_ePreDownloadBeforeCancelState: %d",
                ui()->getPreDownloadState(), m_bCancelPreDownloadBeforeRepair ? 1 : 0,
                m_ePreDownloadBeforeCancelState);
        // Reports the end of a pre-download that a repair is waiting for. This signal stands for
        // one that was checking, the CDN signal below for one that was downloading, and the state
        // passed lets the callee tell them apart. If neither arrives, the repair wait timer is the
        // fallback.
        continueRepairIfWaiting(LdStartupGame::PRE_DOWNLOAD_CHECKING, "checking aborted");
    });
    connect(state, &LdUIManager::SignalCDNCheckAborted, this, [this] {
        LD_LOGI(
            "LdUIManager::SignalCDNCheckAborted, pre-download state: %d, m_bCancelPreDownloadBeforeRepair: "
            "%d, m_ePreDownloadBeforeCancelState: %d",
            ui()->getPreDownloadState(), m_bCancelPreDownloadBeforeRepair ? 1 : 0,
            m_ePreDownloadBeforeCancelState);
        continueRepairIfWaiting(LdStartupGame::PRE_DOWNLOAD_DOWNLOADING, "CDN check aborted");
    });
    connect(LdUpdateManager::instance(), &LdUpdateManager::updateSelf, this, [this] {
        // Cancelling goes through the panel rather than the download manager, so the panel returns
        // to its start page and its cancel signal runs onCancelPreDownload(). The running state
        // lives in the UI manager, hence the separate test that a panel exists.
        if (ui()->isPreDownloadRunning() && m_pStartupGame) {
            LD_LOGI("Stop PreDownload because of starter update");
            m_pStartupGame->CancelPreDownload();
        }
    });

    // Without a start manager none of these connections is made, and the column then does not
    // follow the game's start or exit.
    if (LdGameStartManager* games = LdGameStartManager::instance()) {
        connect(games, &LdGameStartManager::SignalStartGameHideMainWidget, this, [] {
            if (LdHomeWidget* window = mainWindow())
                window->minimizeHomeWidget(true);
            LD_LOGI("minimized HomeWidget");
        });
        connect(games, &LdGameStartManager::SignalStartGameProcessFailed, this, [] {
            if (LdHomeWidget* window = mainWindow())
                window->minimizeHomeWidget(false);
            LD_LOGI("restore minimized HomeWidget");
        });
        connect(games, &LdGameStartManager::SignalStartGameNotExist, this, [this] {
            if (LdHomeWidget* window = mainWindow())
                window->minimizeHomeWidget(false);
            LD_LOGI("restore minimized HomeWidget");
            showMessageAlert(tr("启动游戏失败，请检查游戏安装目录或点击右上角修复"), false);
        });
        // Uses the getter, not the member, so the running state is not lost when the game starts
        // before the panel was needed; a panel built here stays hidden.
        connect(games, &LdGameStartManager::SignalStartGameProcessSucceed, this,
                [this] { startupGame()->setGameRunning(true); });
        connect(games, &LdGameStartManager::SignalGameExit, this,
                [this] { startupGame()->setGameRunning(false); });
        connect(games, &LdGameStartManager::SignalStartGameNeedUpdateBeforeRunning, this, [this] {
            // A run shows its own panel (a repair begun while the start was asked).
            if (!m_run.holdsPanels())
                ui()->showHomePanel(LdUIManager::HomeStartupUpdate);
            // An update replaces the files a pre-download was preparing for, so a running one is
            // cancelled; this happens even when a run holds the panels and the page was not
            // switched.
            if (ui()->isPreDownloadRunning() && m_pStartupGame) {
                LD_LOGI("Stop pre-download because of game need update before game start checked");
                m_pStartupGame->CancelPreDownload();
            }
            // Last, because the return for a missing window must not skip the panel change or the
            // cancel above.
            LdHomeWidget* window = mainWindow();
            if (!window) {
                LD_LOGI("pMainWidget is nullptr");
                return;
            }
            window->minimizeHomeWidget(false);
        });
        // Same steps as before a start, except that the window is not restored here:
        // setGameRunning(false), called on the game's exit, brings it back.
        connect(games, &LdGameStartManager::SignalStartGameNeedUpdateAfterExit, this, [this] {
            if (!m_run.holdsPanels())
                ui()->showHomePanel(LdUIManager::HomeStartupUpdate);
            if (ui()->isPreDownloadRunning() && m_pStartupGame) {
                LD_LOGI("Stop pre-download because of game need update after game exit checked");
                m_pStartupGame->CancelPreDownload();
            }
        });
        connect(games, &LdGameStartManager::SignalCheckKeyFileMD5Failed, this,
                &LdDownHomeWidget::onKeyFileCheckFailed);
        connect(games, &LdGameStartManager::SignalBackupControlUIChanged, this,
                &LdDownHomeWidget::updateRHIBackupUI);
    }
    updateRHIBackupUI();
}

void LdDownHomeWidget::connectLaterSignals()
{
    LdGameFileManager* files = LdGameFileManager::instance();
    LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
    connect(files, &LdGameFileManager::checkGameFilesResult, this,
            &LdDownHomeWidget::handlerGameFileCheckResult);
    connect(files, &LdGameFileManager::SignalCheckPreDownloadGameFileResult, this,
            &LdDownHomeWidget::handlePreDownloadGameFileCheckResult);
    connect(ui(), &LdUIManager::SignalUserRedirectGameRequest, this, &LdDownHomeWidget::onRedirectRequest);
    connect(ui(), &LdUIManager::SignalUserRedirectGameRequestResult, this,
            &LdDownHomeWidget::onRedirectResult);
    connect(chunk, &LdChunkDownloadManager::SignalCheckFinished, this,
            [this](qlonglong elapsed, bool needDownload, bool spaceEnough) {
                // Normal and pre-download checks share one slot; the last argument tells it which
                // of the two finished.
                SlotChunkCheckFinished(elapsed, needDownload, spaceEnough, false);
            });
    connect(chunk, &LdChunkDownloadManager::SignalPreDownloadCheckFinished, this,
            [this](qlonglong elapsed, bool needDownload, bool spaceEnough) {
                SlotChunkCheckFinished(elapsed, needDownload, spaceEnough, true);
            });
    connect(chunk, &LdChunkDownloadManager::SignalWaitingForMerge, this, [this] {
        LD_LOGI("receive SignalWaitingForMerge");
        onChunkTip(tr("正在合并和校验文件完整性，请耐心等待..."));
    });
    connect(chunk, &LdChunkDownloadManager::SignalReDownload, this, [this] {
        LD_LOGI("receive SignalReDownload");
        onChunkTip(tr("正在为您下载缺失或异常的游戏资源，请耐心等待..."));
    });
    // Shared by two failure signals with the same arguments. It only reports; stopping a click
    // that waits for the lists is the work of the separate onListsFailed() connections below.
    const auto reportFailure = [](int errCode, const QString& errString) {
        LdEventReport::reportSelfErrorMessage(utf8(errString).constData(), errCode);
    };
    connect(chunk, &LdChunkDownloadManager::SignalGameJsonDataParseFailed, this, reportFailure);
    connect(chunk, &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed, this, reportFailure);
    connect(chunk, &LdChunkDownloadManager::SignalChunkDownCriticalErrorOccur, this,
            &LdDownHomeWidget::onChunkCriticalError);
    // A click waiting for the resource lists goes on when they are in, and stops when they fail.
    connect(chunk, &LdChunkDownloadManager::SignalResourceDataReady, this, [this] { resumeWaitingCheck(); });
    connect(LdGameFileDataManager::instance(), &LdGameFileDataManager::remoteGameFilesTotalSizeSiganl, this,
            [this] { resumeWaitingCheck(); });
    connect(chunk, &LdChunkDownloadManager::SignalRequestResourceDataDone, this,
            [this](bool succeed, const QByteArray&) {
                // This signal carries no error code, so -1 stands in for one; success needs
                // nothing here, because the ready signal above resumes the click.
                if (!succeed)
                    onListsFailed(-1, "resource list");
            });
    connect(chunk, &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed, this,
            [this](int code, const QString&) { onListsFailed(code, "chunk resource model"); });
    // Any start of a run (also one the main window's repair starts) opens a new run.
    connect(chunk, &LdChunkDownloadManager::SignalChunkDownloadStarted, this, [this] { startRun(); });
    connect(LdGameDownManager::instance(), &LdGameDownManager::SignalDownloadStart, this,
            [this] { startRun(); });
}

// ---- small helpers ----

bool LdDownHomeWidget::isChunkRoute() const
{
    return ui()->isChunkRoute();
}

QString LdDownHomeWidget::remoteVersion() const
{
    return LdGameFileDataManager::instance()->getRemoteVersion();
}

QString LdDownHomeWidget::localVersion() const
{
    return LdGameFileManager::instance()->getLocalVersion();
}

QString LdDownHomeWidget::preDownloadVersion() const
{
    return LdGameFileDataManager::instance()->getPreDownloadVersion();
}

int LdDownHomeWidget::checkFrom() const
{
    return ui()->getGameCheckStatusFrom();
}

void LdDownHomeWidget::showRepairButton()
{
    if (LdHomeWidget* window = mainWindow())
        window->showRepairBtn(true);
}

QString LdDownHomeWidget::checkOriginText(int eCheckFrom)
{
    // Origins 0 and 1 share one word, so the text cannot be turned back into the number. An
    // unlisted origin, such as 5, gives an empty string.
    switch (eCheckFrom) {
    case 0:
    case 1:
        return QStringLiteral("download");
    case 2:
        return QStringLiteral("repair");
    case 3:
        return QStringLiteral("update");
    case 4:
        return QStringLiteral("predownload");
    default:
        return QString();
    }
}

// A retry already scheduled with the old delays is dropped, not rescheduled; the caller has to
// start a new version check if it still wants one. The progress and repair-wait timers keep
// running.
void LdDownHomeWidget::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_pGameVersionTimer->stop();
    m_pGrayTimer->stop();
}

bool LdDownHomeWidget::isGameVersionRetryPending() const
{
    return m_pGameVersionTimer->isActive();
}

bool LdDownHomeWidget::isGrayRetryPending() const
{
    return m_pGrayTimer->isActive();
}

void LdDownHomeWidget::startRun()
{
    // Clears the marks of the previous run. Both the chunk and the file route call this on their
    // start signal, so an end or abort recorded earlier is not taken for one of the new run.
    m_bRunEnded = false;
    m_bRunAborted = false;
}

// ---- panels ----

void LdDownHomeWidget::showPanel(int state)
{
    // Figures held back by the progress timer go out before the panels change. This is called
    // whether or not a report is pending, so flushProgress() has to accept an empty one.
    flushProgress();
    // Panels that were not built yet are in this list as null pointers, so hidePanel() has to
    // accept null. The casts give the list one element type.
    for (QWidget* panel :
         {static_cast<QWidget*>(m_pStartDownloadGame), static_cast<QWidget*>(m_pDownloadGame),
          static_cast<QWidget*>(m_pStartupGame), static_cast<QWidget*>(m_pCheckGameFiles)}) {
        hidePanel(panel);
    }
    // A state without a case leaves the four panels hidden. Apart from the download case this just
    // shows the panel; versions, button mode and home state are set by the separate show methods.
    switch (state) {
    case LdUIManager::HomeStartDownload:
        startDownloadGame()->show();
        break;
    case LdUIManager::HomeStartupUpdate:
    case LdUIManager::HomeStartupGame:
        startupGame()->show();
        break;
    case LdUIManager::HomeDownload:
        showDownloadPanel();
        break;
    case LdUIManager::HomeCheckFiles:
        checkGameFiles()->show();
        break;
    default:
        break;
    }
}

void LdDownHomeWidget::showDownloadPanel()
{
    flushProgress();
    hidePanel(m_pCheckGameFiles);
    hidePanel(m_pStartupGame);
    hidePanel(m_pStartDownloadGame);
    LdDownloadGame* panel = downloadGame();
    LdGameFileManager* files = LdGameFileManager::instance();
    const qint64 total = files->getTotalSize();
    const qint64 done = files->getLocalSize();
    QString totalText;
    QString doneText;
    LdFileUtil::formatSize(total, totalText);
    LdFileUtil::formatSize(done, doneText);
    panel->show();
    panel->setTipText(QString(), false);
    panel->setVersion(remoteVersion());
    if (m_lastFigures.valid) {
        // The engine's last report: the chunk route's bytes are not the file manager's sizes, and
        // its next report may be a second away.
        panel->setProgress(m_lastFigures.percent, m_lastFigures.size);
        panel->setSpeed(m_lastFigures.speed);
        panel->setLeftTime(m_lastFigures.leftTime);
    } else {
        // Computed in double, because byte counts of large games exceed what a float holds
        // exactly. 3 GB of 12 GB gives 25; a total of 0, as before the lists are in, gives 0
        // instead of a division by zero.
        const float percent = total < 1 ? 0.0f : float(double(done) * 100.0 / double(total));
        panel->setProgress(percent, QStringLiteral("%1/%2").arg(doneText, totalText));
    }
    // The buttons and the status line show what the run does.
    applyDownloadPanelLook();
}

void LdDownHomeWidget::showStartDownloadPanel()
{
    flushProgress();
    hidePanel(m_pStartupGame);
    hidePanel(m_pDownloadGame);
    LdStartDownloadGame* panel = startDownloadGame();
    // The state is stored before the panel is shown, so code that reacts to the show event already
    // reads the new home state.
    ui()->setHomeState(LdUIManager::HomeStartDownload);
    panel->show();
    panel->setLatestVersion(remoteVersion());
    panel->updateSpaceInfo();
}

void LdDownHomeWidget::showStartupPanel()
{
    flushProgress();
    hidePanel(m_pCheckGameFiles);
    hidePanel(m_pStartDownloadGame);
    hidePanel(m_pDownloadGame);
    LdStartupGame* panel = startupGame();
    ui()->setHomeState(LdUIManager::HomeStartupGame);
    panel->show();
    // Has to come before the running check at the end: it puts the mode's text on the button,
    // which the running text then replaces.
    panel->setGameBtnMode(false);
    const QString remote = remoteVersion();
    const QString local = localVersion();
    panel->setLatestVersion(remote);
    // With no local version recorded, the remote one is shown as the current version too, since
    // the panel would ignore an empty string and keep an older label.
    panel->setCurrentVersion(local.isEmpty() ? remote : local);
    // A repair may end while the game runs: the button keeps saying so until the game ends.
    if (ui()->isGameRunning())
        panel->enableGameBtn(false, LdStartupGame::tr("正在运行..."));
}

void LdDownHomeWidget::showUpdatePanel()
{
    flushProgress();
    hidePanel(m_pStartDownloadGame);
    hidePanel(m_pDownloadGame);
    LdStartupGame* panel = startupGame();
    QString local = localVersion();
    // The panel ignores an empty version, so a placeholder is needed to replace an older label. It
    // also differs from a real remote version: with none installed and 1.2.0 remote, the notes
    // link is still wanted.
    if (local.isEmpty())
        local = QStringLiteral("0.0.0");
    const QString remote = remoteVersion();
    ui()->setHomeState(LdUIManager::HomeStartupUpdate);
    panel->show();
    panel->setGameBtnMode(true);
    // Found by the read of a start that gave up waiting and ran the game: "更新" waits for its end.
    if (ui()->isGameRunning())
        panel->enableGameBtn(false, LdStartupGame::tr("正在运行..."));
    panel->setLatestVersion(remote);
    panel->setCurrentVersion(local);
    // This only says that the link is wanted: the changelog must be visible and the versions must
    // differ. The panel itself keeps it hidden while pre-download is on.
    panel->setExtraOptionVisible(LdGameFileDataManager::instance()->isChangelogVisible() && local != remote);
}

// Picks the first panel from what is on disk, with three outcomes: no local version offers the
// download, a version without an exe does too, and a complete install shows the start-up panel
// with its button held back.
void LdDownHomeWidget::checkLocalGameStatus()
{
    const QString local = localVersion();
    if (local.isEmpty()) {
        showStartDownloadPanel();
        LD_LOGI("localVerion is null");
        return;
    }
    LdGameStartManager* games = LdGameStartManager::instance();
    if (!games || games->GetGameExePath().isEmpty()) {
        LD_LOGW("has localVersion(%s) but the exe not exists", utf8(local).constData());
        // A download panel already on screen is kept, since a half-finished install looks just
        // like this; replacing it would hide the download from the user.
        if (isShown(m_pDownloadGame)) {
            hidePanel(m_pStartDownloadGame);
        } else {
            showStartDownloadPanel();
            hidePanel(m_pStartupGame);
        }
        return;
    }
    LdStartupGame* panel = startupGame();
    panel->show();
    panel->setGameBtnMode(false);
    panel->setCurrentVersion(local);
    // Disabled until the version check answers: resumeStartupBtnStatus sets the mode and the
    // enabled state again, which also replaces this text.
    panel->enableGameBtn(false, tr("正在检查更新"));
}

void LdDownHomeWidget::setDPIScale(float scale)
{
    // Values under 1.0 are raised to 1.0, so 0.8 gives the same layout as 1.0. The result is
    // stored for panels built later, while the existing ones are scaled right away.
    const float s = std::max(1.0f, scale);
    m_fPanelScale = s;
    setFixedWidth(std::max(int(float(m_baseWidth) * s), m_minWidth));
    if (m_pStartupGame)
        m_pStartupGame->setDPIScale(s);
    if (m_pStartDownloadGame)
        m_pStartDownloadGame->setDPIScale(s);
    if (m_pDownloadGame)
        m_pDownloadGame->setDPIScale(s);
    if (m_pCheckGameFiles)
        m_pCheckGameFiles->setDPIScale(s);
    if (m_gameRunningAlert)
        m_gameRunningAlert->setDPIScale(s);
}

void LdDownHomeWidget::updateRHIBackupUI()
{
    LdGameStartManager* games = LdGameStartManager::instance();
    // Does nothing before the start-up panel exists; startupGame() calls this again at the end of
    // its construction, so a setting changed in between is still picked up.
    if (!m_pStartupGame || !games)
        return;
    // The defaults mean a hidden, unchecked box without text, should the manager leave them
    // untouched. Note the order: the getter fills valid, chosen, text, while the panel takes the
    // text first, then valid as the visibility and chosen as the checked state.
    bool valid = false;
    bool chosen = false;
    QString text;
    games->GetRHIBackupSetting(valid, chosen, text);
    m_pStartupGame->setRHIBackupConfig(text, valid, chosen);
}
