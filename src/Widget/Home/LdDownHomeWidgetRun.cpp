#include "Widget/Home/LdDownHomeWidget.h"

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameStartManager.h"
#include "Game/LdInstallFolderCheck.h"
#include "Report/LdEventReport.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/LdDownHomeWidgetShared.h"

#include <QPointer>
#include <QTimer>

// The user's clicks and the run they start, pause, resume, cancel or retry; the pre-download's
// controls and a repair that waits for a cancelled pre-download; the key-file prompt.

using namespace LdDownHome;

void LdDownHomeWidget::showGameRunningAlert(bool stayOnTop)
{
    auto* alert = new LdCommonAlert(tr("提示"), tr("游戏运行中，请在退出游戏后操作"),
                                    LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
    alert->setCancelVisible(false);
    if (stayOnTop)
        alert->setWindowFlags(alert->windowFlags() | Qt::WindowStaysOnTopHint);
    m_gameRunningAlert = alert;
    moveToParentCenter(mainWindowWidget(), alert);
    alert->exec();
    delete alert;
}

void LdDownHomeWidget::showMessageAlert(const QString& content, bool stayOnTop)
{
    LdCommonAlert alert(tr("提示"), content, LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
    alert.setCancelVisible(false);
    if (stayOnTop)
        alert.setWindowFlags(alert.windowFlags() | Qt::WindowStaysOnTopHint);
    moveToParentCenter(mainWindowWidget(), &alert);
    alert.exec();
}

int LdDownHomeWidget::ShowCheckGameFileFailedAlert(int error)
{
    LD_LOGW("ShowCheckGameFileFailedAlert, error: %d", error);
    LdCommonAlert alert(tr("提示"), tr("获取游戏资源失败，请检查网络后重试。（错误：%1）").arg(error),
                        LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
    alert.setCancelVisible(false);
    moveToParentCenter(mainWindowWidget(), &alert);
    return alert.exec();
}

void LdDownHomeWidget::onDownloadClicked(const QString& dirPath, bool isRedirect)
{
    flushProgress();
    LD_LOGI("start game download with dir: %s, isRedirect: %d", utf8(dirPath).constData(),
            isRedirect ? 1 : 0);
    LdTrackEventData* event = newEvent(10020, "starter_game_down_begin");
    event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);

    const QPointer<LdDownHomeWidget> self(this);
    if (!LdAccountVerifyDialog::verifyIfRequired(&m_pAccountVerifyDlg) || !self)
        return;
    LdGameStartManager* games = LdGameStartManager::instance();
    if (games && games->IsAnyExeRunning()) {
        showGameRunningAlert(true);
        return;
    }

    bool exists = QFileInfo::exists(dirPath);
    if (!dirPath.isEmpty() && !exists)
        exists = QDir().mkpath(dirPath);
    LD_LOGI("isRedirect:%d,checking:%d,bTmpGameDirExist:%d", isRedirect ? 1 : 0, m_bChecking ? 1 : 0,
            exists ? 1 : 0);
    LdGameFileManager::instance()->setInstallDirectory(dirPath);

    if (dirPath != m_lastCheckDir) {
        LD_LOGI("checking dir diff with last check dir, need re checking: %s != %s",
                utf8(m_lastCheckDir).constData(), utf8(dirPath).constData());
        m_bChecking = true;
    }
    if (!m_run.canClick(LdDownRunState::ClickStart)) {
        LD_LOGW("download click while the run is %s, ignored", LdDownRunState::stateName(m_run.state()));
        return;
    }
    // Every start checks, also into the folder checked last: after a cancel or a failure no job
    // runs, and the check is what starts one (reusing what is already on disk).
    m_bChecking = true;
    m_lastCheckDir = dirPath;
    startCheckRun(LdGameFileDataManager::LD_GAME_CHECK_FROM_START);
}

bool LdDownHomeWidget::runEvent(LdDownRunState::Event event, int origin)
{
    const LdDownRunState::State from = m_run.state();
    if (!m_run.apply(event, origin)) {
        LD_LOGI("run %s: %s refused", LdDownRunState::stateName(from), LdDownRunState::eventName(event));
        return false;
    }
    LD_LOGI("run %s -> %s (%s, origin %d)", LdDownRunState::stateName(from),
            LdDownRunState::stateName(m_run.state()), LdDownRunState::eventName(event), m_run.origin());
    return true;
}

bool LdDownHomeWidget::listsReadyFor(int origin) const
{
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    if (data->getRemoteVersion().isEmpty())
        return false;
    LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
    const bool chunkRoute =
        chunk->IsChunkDownloadEnabled() && (origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_START ||
                                            origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE);
    if (chunkRoute)
        return chunk->IsResourceDataReady();
    return !data->getGameFilesJsonList().isEmpty();
}

bool LdDownHomeWidget::refuseUnwritableFolder(const QString& folder)
{
    if (folder.isEmpty() || LdInstallFolderCheck::isWritable(folder))
        return false;
    LD_LOGW("install folder cannot be written: %s", utf8(folder).constData());
    showMessageAlert(LdStartDownloadGame::unwritableFolderText(folder), false);
    return true;
}

void LdDownHomeWidget::startCheckRun(int origin)
{
    flushProgress();
    if (!runEvent(LdDownRunState::Start, origin))
        return;
    startRun();
    m_lastFigures = Figures();
    if (refuseUnwritableFolder(LdGameFileManager::instance()->getInstallDirectory())) {
        runEvent(LdDownRunState::CheckRefused);
        return;
    }
    if (!listsReadyFor(origin)) {
        // The click is not lost: the check panel shows while the index and the resource lists come
        // in (the reads retry by themselves), and the check starts then.
        LD_LOGI("resource lists not in yet, the check of origin %d waits for them", origin);
        waitForLists();
        return;
    }
    beginCheck();
}

void LdDownHomeWidget::waitForLists()
{
    m_run.setWaitingForLists(true);
    ui()->showHomePanel(LdUIManager::HomeCheckFiles);
    // The wait is decided by a read begun from here on: a failure of a read that was already under
    // way (its retries report every failed attempt) says nothing of the lists the user waits for,
    // e.g. right after "重试" once the server is back.
    m_nIndexReadsAtWait = m_nIndexReads;
    checkGameVersion();
}

void LdDownHomeWidget::resumeWaitingCheck()
{
    if (!m_run.isWaitingForLists() || !listsReadyFor(m_run.origin()))
        return;
    LD_LOGI("resource lists are in, the waiting check starts");
    beginCheck();
}

void LdDownHomeWidget::beginCheck()
{
    const int origin = m_run.origin();
    const bool waited = m_run.isWaitingForLists();
    m_run.setWaitingForLists(false);
    const bool repair = origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR;
    const int error = LdGameFileDataManager::instance()->checkGameFileModes(repair, origin);
    if (origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE)
        LD_LOGI("checking:%d,isUpdate:%d,error:%d", m_bChecking ? 1 : 0, 1, error);
    else
        LD_LOGI("error:%d", error);
    if (error != 0) {
        runEvent(LdDownRunState::CheckRefused);
        if (waited)
            restorePanelOfOrigin(origin);
        ShowCheckGameFileFailedAlert(error);
        return;
    }
    m_run.setRoute(LdGameFileDataManager::instance()->isChunkRoute() ? LdDownRunState::RouteChunk
                                                                     : LdDownRunState::RouteWhole);
    ui()->showHomePanel(LdUIManager::HomeCheckFiles);
}

void LdDownHomeWidget::onListsFailed(int code, const char* what)
{
    if (!m_run.isWaitingForLists())
        return;
    if (m_nIndexReads == m_nIndexReadsAtWait) {
        LD_LOGI("%s of an earlier read failed (%d); the waiting check waits for its own read", what, code);
        return;
    }
    const int origin = m_run.origin();
    LD_LOGW("%s could not be read (%d), the waiting check of origin %d stops", what, code, origin);
    runEvent(LdDownRunState::CheckRefused);
    restorePanelOfOrigin(origin);
    LdCommonAlert alert(tr("提示"), tr("获取游戏资源失败，请检查网络后重试。"), LdCommonAlert::tr("取消"),
                        tr("重试"));
    moveToParentCenter(mainWindowWidget(), &alert);
    const QPointer<LdDownHomeWidget> self(this);
    const int ret = alert.exec();
    if (!self || ret != 1 || !m_run.canClick(LdDownRunState::ClickStart))
        return;
    LD_LOGI("user retries after the resource lists failed");
    if (origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE)
        ui()->setHomeState(LdUIManager::HomeStartupUpdate);
    startCheckRun(origin);
}

void LdDownHomeWidget::restorePanelOfOrigin(int origin)
{
    hidePanel(m_pCheckGameFiles);
    switch (origin) {
    case LdGameFileDataManager::LD_GAME_CHECK_FROM_START:
    case 1:
        showStartDownloadPanel();
        break;
    case LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE:
        showUpdatePanel();
        break;
    case LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR:
        showStartupPanel();
        break;
    default:
        break;
    }
}

void LdDownHomeWidget::retryFailedRun()
{
    const int origin = m_run.origin();
    LD_LOGI("retry of the failed run of origin %d: a new run from what is on disk", origin);
    ui()->setDownloadPaused(false);
    if (!runEvent(LdDownRunState::Resume))
        return;
    startRun();
    m_bChecking = true;
    if (!listsReadyFor(origin)) {
        waitForLists();
        return;
    }
    beginCheck();
}

void LdDownHomeWidget::onClickOpenGame(bool isUpdate)
{
    LD_LOGI("ready to start checking:%d,isUpdate:%d", m_bChecking ? 1 : 0, isUpdate ? 1 : 0);
    if (!isUpdate) {
        ui()->setHomeState(LdUIManager::HomeStartupGame);
        if (LdGameStartManager* games = LdGameStartManager::instance())
            games->StartGame();
        return;
    }
    LdTrackEventData* event = newEvent(10028, "starter_game_update_begin");
    event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);
    const QPointer<LdDownHomeWidget> self(this);
    if (!LdAccountVerifyDialog::verifyIfRequired(&m_pAccountVerifyDlg) || !self)
        return;
    LdGameStartManager* games = LdGameStartManager::instance();
    if (games && games->IsAnyExeRunning()) {
        showGameRunningAlert(false);
        return;
    }
    if (!m_run.canClick(LdDownRunState::ClickStart)) {
        LD_LOGW("update click while the run is %s, ignored", LdDownRunState::stateName(m_run.state()));
        return;
    }
    ui()->setHomeState(LdUIManager::HomeStartupUpdate);
    startCheckRun(LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE);
}

void LdDownHomeWidget::restartDownload()
{
    flushProgress();
    if (m_run.state() == LdDownRunState::Failed) {
        // The job has ended: there is nothing to continue, a new run picks up from the disk.
        retryFailedRun();
        return;
    }
    if (!runEvent(LdDownRunState::Resume)) {
        // Nothing paused to go on with; the panel shows what really runs.
        downloadGame()->setPauseState(m_run.state() == LdDownRunState::Downloading);
        return;
    }
    startRun();
    LdGameDownManager::instance()->startDownload(true, false);
}

void LdDownHomeWidget::onStop()
{
    flushProgress();
    const bool repair = checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR;
    LdTrackEventData* event =
        repair ? newEvent(10053, "starter_fix_down_pause") : newEvent(10022, "starter_game_down_suspend");
    if (!repair)
        event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);
    ui()->setDownloadPaused(true);
    // A failed run has no job left to pause: the button shows resume, which starts a new run.
    if (!runEvent(LdDownRunState::Pause))
        return;
    LdGameDownManager::instance()->stopDownload(true, false);
}

void LdDownHomeWidget::onCancel()
{
    flushProgress();
    const bool repair = checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR;
    LdTrackEventData* event =
        repair ? newEvent(10052, "starter_fix_down_cancel") : newEvent(10021, "starter_game_down_cancel");
    if (!repair)
        event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);
    ui()->setDownloadPaused(false);
    if (!runEvent(LdDownRunState::Cancel)) {
        downloadGame()->setPauseState(m_run.state() == LdDownRunState::Downloading);
        return;
    }
    m_lastFigures = Figures();
    LdGameDownManager::instance()->stopDownload(false, false);
    hidePanel(m_pDownloadGame);

    if (isChunkRoute()) {
        LdStartDownloadGame* panel = startDownloadGame();
        panel->show();
        panel->setInputEnabled(false);
        panel->setLatestVersion(remoteVersion());
        return;
    }
    const int queued = LdGameFileDataManager::instance()->getModeFileNumber();
    LdGameFileManager* files = LdGameFileManager::instance();
    const qint64 total = files->getTotalSize();
    const qint64 done = files->getLocalSize();
    LD_LOGI("ModelFilesNumber:%d, totalFileSize:%lld, didDownloadSize:%lld", queued,
            static_cast<long long>(total), static_cast<long long>(done));
    if (queued == 0 && done >= total) {
        startupGame()->show();
        return;
    }
    LdStartDownloadGame* panel = startDownloadGame();
    panel->show();
    panel->setInputEnabled(done == 0);
    panel->setLatestVersion(remoteVersion());
    panel->updateSpaceInfo();
}

void LdDownHomeWidget::onStartPreDownload()
{
    flushProgress();
    startRun();
    const int error = LdGameFileDataManager::instance()->checkGameFileModes(
        false, LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD);
    if (error == 0)
        return;
    LdEventReport::reportSelfErrorMessage("pre-download check error", -1);
    LD_LOGW("pre-download check error: %d", error);
    // The panel stores its checking state only after this signal returns; the failure (and the
    // alert, whose loop would run it too early) must come after it, or the panel would stay in
    // "checking" for good.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            startupGame()->PreDownloadCheckFailed();
            ShowCheckGameFileFailedAlert(error);
        },
        Qt::QueuedConnection);
}

void LdDownHomeWidget::onCancelPreDownload(LdStartupGame::LD_PRE_DOWNLOAD_STATES fromState)
{
    flushProgress();
    LD_LOGI("receive SignalCancelPreDownload: %d, m_bCancelPreDownloadBeforeRepair: %d", int(fromState),
            m_bCancelPreDownloadBeforeRepair ? 1 : 0);
    if (m_bCancelPreDownloadBeforeRepair) {
        m_ePreDownloadBeforeCancelState = fromState;
        runEvent(LdDownRunState::Start, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR);
        ui()->showHomePanel(LdUIManager::HomeCheckFiles);
        if (fromState == LdStartupGame::PRE_DOWNLOAD_CHECKING) {
            m_pRepairWaitTimer->start(m_timing.repairWaitMs);
            emit ui()->SignalCancelChecking();
        } else if (fromState == LdStartupGame::PRE_DOWNLOAD_DOWNLOADING) {
            m_pRepairWaitTimer->start(m_timing.repairWaitMs);
            emit ui()->SignalCancelCDNChecking();
            LdGameDownManager::instance()->stopDownload(false, true);
        } else {
            // A paused chunk job still holds the pre-download's files: it ends before the repair.
            if (fromState == LdStartupGame::PRE_DOWNLOAD_PAUSED && isChunkRoute())
                LdChunkDownloadManager::Instance()->AbortChunkDownload();
            checkGameFileModesAfterBreakPreDownload();
        }
        return;
    }
    switch (fromState) {
    case LdStartupGame::PRE_DOWNLOAD_CHECKING:
        emit ui()->SignalCancelChecking();
        break;
    case LdStartupGame::PRE_DOWNLOAD_DOWNLOADING:
        emit ui()->SignalCancelCDNChecking();
        LdGameDownManager::instance()->stopDownload(false, true);
        break;
    case LdStartupGame::PRE_DOWNLOAD_PAUSED:
        if (isChunkRoute())
            LdChunkDownloadManager::Instance()->AbortChunkDownload();
        break;
    default:
        break;
    }
}

void LdDownHomeWidget::onCancelPreDownloadBeforeRepair()
{
    LD_LOGI("receive SignalCancelPreDownloadBeforeRepair");
    m_bCancelPreDownloadBeforeRepair = true;
    // Also from a panel not built yet: the repair goes on when the cancel is reported.
    startupGame()->CancelPreDownload();
}

void LdDownHomeWidget::continueRepairIfWaiting(int savedState, const char* from)
{
    if (!m_bCancelPreDownloadBeforeRepair || m_ePreDownloadBeforeCancelState != savedState)
        return;
    LD_LOGI("pre-download stopped (%s), repair goes on", from);
    checkGameFileModesAfterBreakPreDownload();
}

void LdDownHomeWidget::onDownloadGameFinish(bool done)
{
    flushProgress();
    LD_LOGI("LdGameDownManager::SignalDownloadGameFinish, isDone: %d, pre-download state: %d, "
            "m_bCancelPreDownloadBeforeRepair: %d, m_ePreDownloadBeforeCancelState: %d",
            done ? 1 : 0, ui()->getPreDownloadState(), m_bCancelPreDownloadBeforeRepair ? 1 : 0,
            m_ePreDownloadBeforeCancelState);
    if (!done) {
        m_bRunEnded = true;
        m_bRunAborted = true;
        // A whole-file pause ends its workers with this same report; a chunk job that ends
        // unfinished (it gave up) and a download that stopped by itself are failures: resume then
        // starts a new run.
        const LdDownRunState::State state = m_run.state();
        const bool chunk = m_run.route() == LdDownRunState::RouteChunk;
        if (state == LdDownRunState::Downloading || (state == LdDownRunState::Paused && chunk)) {
            runEvent(LdDownRunState::Failure);
            m_lastFigures.speed = QStringLiteral("0KB");
            m_lastFigures.leftTime = QStringLiteral("--:--:--");
            LdDownloadGame* panel = downloadGame();
            panel->setPauseState(false);
            panel->setSpeed(QStringLiteral("0KB"));
            panel->setLeftTime(QStringLiteral("--:--:--"));
            ui()->setGameStatus(LdUIManager::GameIdle);
        } else if (!m_bCancelPreDownloadBeforeRepair && m_pStartupGame &&
                   m_pStartupGame->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_DOWNLOADING) {
            // The pre-download's job gave up (a pause reaches here in state 4, a cancel in 5).
            m_pStartupGame->setPreDownloadJobEnded();
        }
    }
    continueRepairIfWaiting(LdStartupGame::PRE_DOWNLOAD_DOWNLOADING, "download finished");
}

void LdDownHomeWidget::checkGameFileModesAfterBreakPreDownload()
{
    m_pRepairWaitTimer->stop();
    m_bCancelPreDownloadBeforeRepair = false;
    startRun();
    const int ret = LdGameFileDataManager::instance()->checkGameFileModes(
        true, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR);
    LD_LOGI("CancelPreDownloadBeforeRepair: m_ePreDownloadBeforeCancelState: %d, checkGameFileModes ret: %d",
            m_ePreDownloadBeforeCancelState, ret);
    if (ret != 0) {
        runEvent(LdDownRunState::CheckRefused);
        ShowCheckGameFileFailedAlert(ret);
        ui()->showHomePanel(LdUIManager::HomeStartupGame);
        return;
    }
    if (m_run.state() != LdDownRunState::Checking)
        runEvent(LdDownRunState::Start, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR);
    m_run.setRoute(LdDownRunState::RouteWhole);
}

void LdDownHomeWidget::onKeyFileCheckFailed()
{
    if (LdHomeWidget* window = mainWindow())
        window->minimizeHomeWidget(false);
    LD_LOGI("restore minimized HomeWidget");
    LdCommonAlert alert(
        tr("提示"),
        tr("检查到部分游戏文件缺失，可能会影响到您的游戏体验，可以通过点击【修复】下载完整文件。"),
        tr("暂不修复"), tr("立即修复"));
    alert.setCancelVisible(false);
    moveToParentCenter(mainWindowWidget(), &alert);
    if (alert.exec() != 1) {
        post(newEvent(10095, "essentialDocuments_miss_notfix"));
        return;
    }
    post(newEvent(10094, "essentialDocuments_miss_fix"));
    LdGameStartManager* games = LdGameStartManager::instance();
    if (games && games->IsAnyExeRunning()) {
        showGameRunningAlert(false);
        return;
    }
    if (ui()->isPreDownloadRunning()) {
        LD_LOGI("Cancel pre-download when start repair");
        emit ui()->SignalCancelPreDownloadBeforeRepair();
        return;
    }
    if (!m_run.canClick(LdDownRunState::ClickStart)) {
        LD_LOGW("repair while the run is %s, ignored", LdDownRunState::stateName(m_run.state()));
        return;
    }
    startRun();
    const int error = LdGameFileDataManager::instance()->checkGameFileModes(
        true, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR);
    if (error != 0) {
        ShowCheckGameFileFailedAlert(error);
        return;
    }
    runEvent(LdDownRunState::Start, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR);
    m_run.setRoute(LdDownRunState::RouteWhole);
    ui()->showHomePanel(LdUIManager::HomeCheckFiles);
}
