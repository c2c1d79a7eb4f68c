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

#include <QLayout>
#include <QPointer>
#include <QTimer>

// The run and everything a change of it brings (one place), the user's clicks that start, pause,
// resume, cancel or retry it, the failure alert; the pre-download's controls and a repair that
// waits for a cancelled pre-download; the key-file prompt.

using namespace LdDownHome;

namespace {
using Run = LdDownRunState;
constexpr int kRepair = LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR;
constexpr int kUpdate = LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE;
constexpr int kStart = LdGameFileDataManager::LD_GAME_CHECK_FROM_START;
} // namespace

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

// ---- the run: one place for a change and what follows from it ----

bool LdDownHomeWidget::runEvent(LdDownRunState::Event event, int origin)
{
    const Run::State from = m_run.state();
    if (!m_run.apply(event, origin)) {
        LD_LOGI("run %s: %s refused", Run::stateName(from), Run::eventName(event));
        return false;
    }
    LD_LOGI("run %s -> %s (%s, origin %d)", Run::stateName(from), Run::stateName(m_run.state()),
            Run::eventName(event), m_run.origin());
    applyRunChange(from, event);
    return true;
}

void LdDownHomeWidget::setRunStateForTest(const LdDownRunState& run)
{
    const Run::State from = m_run.state();
    m_run = run;
    startRun();
    applyRunChange(from, run.lastEvent());
}

void LdDownHomeWidget::publishRun()
{
    ui()->setRun(m_run);
}

void LdDownHomeWidget::applyRunChange(LdDownRunState::State from, LdDownRunState::Event event)
{
    flushProgress();
    const Run::State to = m_run.state();
    const bool repair = m_run.origin() == kRepair;

    // The tracking events of the user's clicks, for the changes they made only. A resume of a
    // paused download is posted by the download manager's continue (10023, 10054); a retry
    // after a failure starts a new run, so the page posts it.
    LdTrackEventData* click = nullptr;
    if (event == Run::Pause)
        click =
            repair ? newEvent(10053, "starter_fix_down_pause") : newEvent(10022, "starter_game_down_suspend");
    else if (event == Run::Cancel && from != Run::Checking)
        click =
            repair ? newEvent(10052, "starter_fix_down_cancel") : newEvent(10021, "starter_game_down_cancel");
    else if (event == Run::Resume && from == Run::Failed)
        click = repair ? newEvent(10054, "starter_fix_down_continue")
                       : newEvent(10023, "starter_game_down_rebegin");
    if (click) {
        if (!repair)
            click->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
        post(click);
    }

    if (to != Run::Failed)
        closeFailureAlert();
    if (event == Run::Start || event == Run::Cancel || event == Run::CheckRefused ||
        event == Run::MoveFailed || (event == Run::Resume && from == Run::Failed)) {
        m_lastFigures = Figures();
        m_nFailureCode = -1;
        m_strFailureText.clear();
    }

    switch (to) {
    case Run::Checking: {
        hidePanel(m_pStartDownloadGame);
        hidePanel(m_pStartupGame);
        hidePanel(m_pDownloadGame);
        LdCheckGameFiles* panel = checkGameFiles();
        if (from != Run::Checking) {
            // A new check: nothing of the last one's figures.
            m_bCheckProgressKnown = false;
            m_fCheckProgress = 0.0f;
            panel->setProgress(0.0f, QString());
        }
        panel->show();
        // The click is answered on screen before the check is set up, however long that takes:
        // the panel laid out and painted now, not when the event loop next runs.
        if (isVisible()) {
            if (layout())
                layout()->activate();
            repaint();
        }
        break;
    }
    case Run::Downloading:
    case Run::Paused:
    case Run::Failed:
    case Run::Moving:
        showDownloadPanel();
        break;
    case Run::Idle:
        showPanelOfOrigin(m_run.origin());
        break;
    case Run::Done:
        showStartupPanel();
        break;
    }
    // Whoever follows the run finds the panel that shows it.
    publishRun();
    if (to == Run::Failed)
        showFailureAlert();
}

void LdDownHomeWidget::applyDownloadPanelLook()
{
    // Only the run's download shows in it; a hidden panel is set up when it is shown.
    if (!m_pDownloadGame || m_run.homePanel() != LdUIManager::HomeDownload)
        return;
    const QString moveTip = tr("正在解压或迁移文件，请勿关闭");
    switch (m_run.state()) {
    case Run::Moving:
        m_pDownloadGame->setLook(LdDownloadGame::Look::Running);
        m_pDownloadGame->setButtonsEnabled(false);
        m_pDownloadGame->setTipText(moveTip, true);
        return;
    case Run::Paused:
        m_pDownloadGame->setLook(LdDownloadGame::Look::Paused);
        break;
    case Run::Failed:
        // Nothing runs: no time left to tell.
        m_pDownloadGame->setLook(LdDownloadGame::Look::Failed);
        m_pDownloadGame->setLeftTime(QStringLiteral("--:--:--"));
        m_lastFigures.leftTime = QStringLiteral("--:--:--");
        break;
    default:
        m_pDownloadGame->setLook(LdDownloadGame::Look::Running);
        break;
    }
    // The move's wait is over (a re-download of what it found missing).
    if (m_pDownloadGame->isTipWait())
        m_pDownloadGame->setTipText(QString(), false);
}

void LdDownHomeWidget::showPanelOfOrigin(int origin)
{
    hidePanel(m_pCheckGameFiles);
    hidePanel(m_pDownloadGame);
    switch (origin) {
    case kUpdate:
        showUpdatePanel();
        break;
    case kRepair: {
        const QString local = localVersion();
        const QString remote = remoteVersion();
        if (local.isEmpty() || remote.isEmpty() || local == remote)
            showStartupPanel();
        else
            showUpdatePanel();
        break;
    }
    default:
        // An install: Download again, into this folder or, chosen now, another one.
        showStartDownloadPanel();
        startDownloadGame()->setInputEnabled(true);
        break;
    }
}

// ---- the failure alert ----

void LdDownHomeWidget::failRun(int code, const QString& text)
{
    m_nFailureCode = code;
    m_strFailureText = text;
    runEvent(Run::Failure);
}

void LdDownHomeWidget::showFailureAlert()
{
    if (m_criticalErrorAlert)
        return;
    const int code = m_nFailureCode;
    const QString text =
        m_strFailureText.isEmpty() ? QStringLiteral("download ended unfinished") : m_strFailureText;
    openFailureAlert(code, text, [this] {
        // A new run from what is on disk; nothing when the run has moved on meanwhile.
        if (m_run.state() == Run::Failed)
            retryFailedRun();
    });
}

void LdDownHomeWidget::openFailureAlert(int code, const QString& text, std::function<void()> retry)
{
    LdTrackEventData* event = newEvent(10102, "downloadGameData_fail");
    event->setResult(code, text);
    post(event);
    auto* alert =
        new LdCommonAlert(tr("提示"), downloadFailureText(code, text), LdCommonAlert::tr("取消"), tr("重试"));
    m_criticalErrorAlert = alert;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setModal(true);
    alert->setWindowFlags(alert->windowFlags() | Qt::WindowStaysOnTopHint);
    connect(alert, &QDialog::finished, this, [this, alert, retry](int result) {
        if (m_criticalErrorAlert == alert)
            m_criticalErrorAlert = nullptr;
        // Closed by the page itself: the run it was about has ended.
        if (alert->property("ldClosedByRun").toBool())
            return;
        if (result == 1) {
            LD_LOGI("user select retry when SignalChunkDownCriticalErrorOccur");
            retry();
            post(newEvent(10103, "downloadGameData_fail_retry"));
        } else {
            LD_LOGI("user select cancel when SignalChunkDownCriticalErrorOccur");
            post(newEvent(10104, "downloadGameData_fail_cancel"));
        }
    });
    moveToParentCenter(mainWindowWidget(), alert);
    alert->show();
}

void LdDownHomeWidget::closeFailureAlert()
{
    if (!m_criticalErrorAlert || m_criticalErrorAlert->property("ldPreDownload").toBool())
        return;
    LD_LOGI("failure alert closed: the run is %s", Run::stateName(m_run.state()));
    m_criticalErrorAlert->setProperty("ldClosedByRun", true);
    m_criticalErrorAlert->reject();
}

void LdDownHomeWidget::onDownloadGaveUp(const QString& message)
{
    flushProgress();
    if (m_run.route() != Run::RouteWhole ||
        (m_run.state() != Run::Downloading && m_run.state() != Run::Paused)) {
        LD_LOGI("a file given up while the run is %s: %s", Run::stateName(m_run.state()),
                utf8(message).constData());
        return;
    }
    // The download cannot end complete: the other workers stop now rather than go on through the
    // queue (a minute and more without a word); the retry checks what is on disk.
    LD_LOGW("whole-file download gave up: %s", utf8(message).constData());
    LdGameDownManager::instance()->stopDownload(false, false);
    failRun(-1, message);
}

// ---- the user's clicks ----

void LdDownHomeWidget::onDownloadClicked(const QString& dirPath, bool isRedirect)
{
    // A click the run cannot take (a second click on its way) changes and posts nothing.
    if (!m_run.canClick(Run::ClickStart)) {
        LD_LOGW("download click while the run is %s, ignored", Run::stateName(m_run.state()));
        return;
    }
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
    // Every start checks the folder first (reusing what is already on disk).
    LD_LOGI("isRedirect:%d,checking:%d,bTmpGameDirExist:%d", isRedirect ? 1 : 0, 1, exists ? 1 : 0);
    LdGameFileManager::instance()->setInstallDirectory(dirPath);
    if (dirPath != m_lastCheckDir)
        LD_LOGI("checking dir diff with last check dir, need re checking: %s != %s",
                utf8(m_lastCheckDir).constData(), utf8(dirPath).constData());
    m_lastCheckDir = dirPath;
    startCheckRun(kStart);
}

bool LdDownHomeWidget::listsReadyFor(int origin) const
{
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    if (data->getRemoteVersion().isEmpty())
        return false;
    LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
    const bool chunkRoute = chunk->IsChunkDownloadEnabled() && (origin == kStart || origin == kUpdate);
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

int LdDownHomeWidget::startCheckRun(int origin)
{
    flushProgress();
    // The check panel shows from here on: the click is answered before anything is set up.
    if (!runEvent(Run::Start, origin))
        return LdGameFileDataManager::kCheckRefusedRunActive;
    startRun();
    if (refuseUnwritableFolder(LdGameFileManager::instance()->getInstallDirectory())) {
        runEvent(Run::CheckRefused);
        return -1;
    }
    if (!listsReadyFor(origin)) {
        // The click is not lost: the check panel shows while the index and the resource lists come
        // in (the reads retry by themselves), and the check starts then.
        LD_LOGI("resource lists not in yet, the check of origin %d waits for them", origin);
        waitForLists();
        return 0;
    }
    return beginCheck();
}

void LdDownHomeWidget::waitForLists()
{
    m_run.setWaitingForLists(true);
    publishRun();
    // The wait is decided by a read begun from here on: a failure of a read that was already under
    // way (its retries report every failed attempt) says nothing of the lists the user waits for,
    // e.g. right after "重试" once the server is back.
    m_ullWaitChain = LdGameRequestManager::instance()->lastChain() + 1;
    m_nIndexReadsAtWait = m_nIndexReads;
    checkGameVersion();
}

bool LdDownHomeWidget::isOutcomeOfWait() const
{
    const quint64 chain = LdGameRequestManager::instance()->outcomeChain();
    return chain == 0 || chain >= m_ullWaitChain;
}

void LdDownHomeWidget::resumeWaitingCheck()
{
    if (!m_run.isWaitingForLists() || !listsReadyFor(m_run.origin()))
        return;
    LD_LOGI("resource lists are in, the waiting check starts");
    beginCheck();
}

int LdDownHomeWidget::beginCheck()
{
    const int origin = m_run.origin();
    m_run.setWaitingForLists(false);
    const bool repair = origin == kRepair;
    const int error = LdGameFileDataManager::instance()->checkGameFileModes(repair, origin);
    if (origin == kUpdate)
        LD_LOGI("checking:%d,isUpdate:%d,error:%d", 1, 1, error);
    else
        LD_LOGI("error:%d", error);
    if (error != 0) {
        runEvent(Run::CheckRefused);
        ShowCheckGameFileFailedAlert(error);
        return error;
    }
    m_run.setRoute(LdGameFileDataManager::instance()->isChunkRoute() ? Run::RouteChunk : Run::RouteWhole);
    publishRun();
    return 0;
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
    runEvent(Run::CheckRefused);
    LdCommonAlert alert(tr("提示"), tr("获取游戏资源失败，请检查网络后重试。"), LdCommonAlert::tr("取消"),
                        tr("重试"));
    moveToParentCenter(mainWindowWidget(), &alert);
    const QPointer<LdDownHomeWidget> self(this);
    const int ret = alert.exec();
    if (!self || ret != 1 || !m_run.canClick(Run::ClickStart))
        return;
    LD_LOGI("user retries after the resource lists failed");
    startCheckRun(origin);
}

void LdDownHomeWidget::retryFailedRun()
{
    const int origin = m_run.origin();
    LD_LOGI("retry of the failed run of origin %d: a new run from what is on disk", origin);
    if (!runEvent(Run::Resume))
        return;
    startRun();
    if (!listsReadyFor(origin)) {
        waitForLists();
        return;
    }
    beginCheck();
}

int LdDownHomeWidget::startRepair()
{
    if (!m_run.canClick(Run::ClickStart)) {
        LD_LOGW("repair while the run is %s, ignored", Run::stateName(m_run.state()));
        return LdGameFileDataManager::kCheckRefusedRunActive;
    }
    return startCheckRun(kRepair);
}

void LdDownHomeWidget::onClickOpenGame(bool isUpdate)
{
    LD_LOGI("ready to start checking:%d,isUpdate:%d", m_run.state() == Run::Checking ? 1 : 0,
            isUpdate ? 1 : 0);
    if (!isUpdate) {
        ui()->setHomeState(LdUIManager::HomeStartupGame);
        if (LdGameStartManager* games = LdGameStartManager::instance())
            games->StartGame();
        return;
    }
    if (!m_run.canClick(Run::ClickStart)) {
        LD_LOGW("update click while the run is %s, ignored", Run::stateName(m_run.state()));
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
    ui()->setHomeState(LdUIManager::HomeStartupUpdate);
    startCheckRun(kUpdate);
}

void LdDownHomeWidget::restartDownload()
{
    // Refused, the click changes nothing, not even the figures it would bring forward.
    if (m_run.state() == Run::Failed) {
        // The job has ended: there is nothing to continue, a new run picks up from the disk.
        retryFailedRun();
        return;
    }
    if (!runEvent(Run::Resume)) {
        // Nothing paused to go on with: the panel shows again what really runs.
        applyDownloadPanelLook();
        return;
    }
    startRun();
    LdGameDownManager::instance()->startDownload(true, false);
}

bool LdDownHomeWidget::pauseRun()
{
    if (!runEvent(Run::Pause))
        return false;
    LdGameDownManager::instance()->stopDownload(true, false);
    return true;
}

void LdDownHomeWidget::onStop()
{
    // A failed run has no job left to pause, a move none to stop: the panel shows its state again.
    if (!pauseRun())
        applyDownloadPanelLook();
}

void LdDownHomeWidget::onCancel()
{
    if (!m_run.canClick(Run::ClickCancel)) {
        LD_LOGI("cancel while the run is %s, ignored", Run::stateName(m_run.state()));
        applyDownloadPanelLook();
        return;
    }
    const bool wholeRoute = m_run.route() == Run::RouteWhole;
    if (wholeRoute) {
        LD_LOGI("ModelFilesNumber:%d, totalFileSize:%lld, didDownloadSize:%lld",
                LdGameFileDataManager::instance()->getModeFileNumber(),
                static_cast<long long>(LdGameFileManager::instance()->getTotalSize()),
                static_cast<long long>(LdGameFileManager::instance()->getLocalSize()));
    }
    runEvent(Run::Cancel);
    LdGameDownManager::instance()->stopDownload(false, false);
}

// ---- the pre-download ----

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
        // The repair is the run from here on: its check panel shows while the pre-download stops.
        if (!runEvent(Run::Start, kRepair)) {
            m_bCancelPreDownloadBeforeRepair = false;
            return;
        }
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
    if (!m_run.canClick(Run::ClickStart)) {
        LD_LOGW("repair while the run is %s, ignored", Run::stateName(m_run.state()));
        return;
    }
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
        // unfinished (it gave up) and a download that stopped by itself are failures: the retry
        // starts a new run.
        const Run::State state = m_run.state();
        const bool chunk = m_run.route() == Run::RouteChunk;
        if (state == Run::Downloading || (state == Run::Paused && chunk)) {
            failRun(m_nFailureCode, m_strFailureText.isEmpty() ? QStringLiteral("download ended unfinished")
                                                               : m_strFailureText);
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
    if (m_run.state() != Run::Checking) {
        LD_LOGW("pre-download stopped, but the repair's run is %s", Run::stateName(m_run.state()));
        return;
    }
    const int ret = LdGameFileDataManager::instance()->checkGameFileModes(true, kRepair);
    LD_LOGI("CancelPreDownloadBeforeRepair: m_ePreDownloadBeforeCancelState: %d, checkGameFileModes ret: %d",
            m_ePreDownloadBeforeCancelState, ret);
    if (ret != 0) {
        runEvent(Run::CheckRefused);
        ShowCheckGameFileFailedAlert(ret);
        return;
    }
    m_run.setRoute(Run::RouteWhole);
    publishRun();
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
    startRepair();
}
