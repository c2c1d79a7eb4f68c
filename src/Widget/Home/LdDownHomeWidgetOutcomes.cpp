/*
 * Turns results reported by the game managers into panel changes, run events and tracking events.
 * A version read comes back as a style in hanlderGameCheckStyle, which opens a panel, starts a
 * download or arms a retry timer. A finished check enters at SlotChunkCheckFinished, which
 * prepares the file data and then hands over to the normal or the pre-download handler. Progress
 * figures wait in m_pendingProgress until flushProgress writes them; the handlers of reads, tips,
 * errors and checks call it first, so held figures reach the panel before the new outcome changes
 * it. The state in m_run decides whether an outcome may touch the panels or lead the run on.
 */
#include "Widget/Home/LdDownHomeWidget.h"

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdGameDownloadParams.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameListDiffManager.h"
#include "Report/LdEventReport.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/LdDownHomeWidgetShared.h"

#include <QFileDialog>
#include <QTimer>

#include <algorithm>

// The outcomes that reach the page: reads of the game index, the redirect to an installed game,
// progress and tips, and the ends of checks.

using namespace LdDownHome;

namespace {
// The last progress step reported; touched on the main thread only.
int s_lastProgressStep = 0;

// Counted in UTF-16 units, as QString::length does: a path of 200 is accepted, one of 201 is
// refused with code -1.
constexpr int kMaxRedirectPathLength = 200;
constexpr int kGrayRetryStepSeconds = 5;
constexpr int kGrayRetryMaxSeconds = 60;
} // namespace

// The value is kept at file level and not in the object, so all instances of the widget share it.
int LdDownHomeWidget::lastProgressStep()
{
    return s_lastProgressStep;
}

// The next report is compared with this value: after setting 30, a report of 34.0 sends no event,
// while 41.0 sends one for step 40.
void LdDownHomeWidget::setLastProgressStepForTest(int step)
{
    s_lastProgressStep = step;
}

// Tens up to 90, then single percents, so the slow end of a download is reported more finely. The
// casts cut off the fraction: 47.8 gives 40, 89.9 gives 80, 90.0 gives 90 and 97.6 gives 97.
int LdDownHomeWidget::progressStep(float progressValue)
{
    if (progressValue < 90.0f)
        return int(progressValue / 10.0f) * 10;
    return int(progressValue);
}

void LdDownHomeWidget::showVersionsDuringRun()
{
    // While the remote version is unknown, the versions already on the panels stay instead of
    // being overwritten with an empty text.
    const QString remote = remoteVersion();
    if (remote.isEmpty())
        return;
    startDownloadGame()->setLatestVersion(remote);
    // A start-game panel not built yet takes it when it is.
    m_strStartupLatestVersion = remote;
    if (m_pStartupGame)
        m_pStartupGame->setLatestVersion(remote);
}

// Returns 0 when the request was started and an error code otherwise. An m_fnGameVersionRequest
// that is set replaces the real request entirely, and its return value is read the same way.
int LdDownHomeWidget::requestGameVersion()
{
    if (m_fnGameVersionRequest)
        return m_fnGameVersionRequest();
    return LdGameRequestManager::instance()->requestGameConfigData(LdGameRequestManager::FromNormal);
}

void LdDownHomeWidget::checkGameVersion()
{
    // Zero says only that the request is on its way; whether the read succeeds is learned later,
    // from the style given to hanlderGameCheckStyle.
    const int ret = requestGameVersion();
    if (ret == 0)
        return;
    LD_LOGE("failed to check GameVersion: err:%d", ret);
    // A request that could not even start is retried like one that failed.
    m_gameVersionRetrySeconds = 1;
    // A retry already pending keeps its deadline, since starting the timer again would push it
    // back. The delay is seconds times m_timing.secondMs: 1 second with a secondMs of 1000 waits
    // 1000 ms.
    if (!m_pGameVersionTimer->isActive())
        m_pGameVersionTimer->start(m_gameVersionRetrySeconds * m_timing.secondMs);
}

// A gray request that cannot start is only logged here; the gray timer is armed by the
// ErrorGrayGameList outcome.
void LdDownHomeWidget::checkGrayGameVersion()
{
    const int ret =
        LdGameRequestManager::instance()->requestGrayGameConfigData(LdGameRequestManager::FromNormal);
    if (ret != 0)
        LD_LOGE("failed to check Gray GameVersion: err:%d", ret);
}

// Works in two stages: while a run holds the panels, a first switch lets only a few styles
// through; the second switch then acts on the style.
void LdDownHomeWidget::hanlderGameCheckStyle(LdGameRequestManager::LdSytle style)
{
    flushProgress();
    LD_LOGI("GameDownload status: %d", int(style));
    // Only a read begun since a click's wait began says anything of the lists it waits for.
    const bool ofWait = isOutcomeOfWait();
    // Counted before the early return below, so a read that only updates the shown versions counts
    // as well.
    if (ofWait)
        ++m_nIndexReads;
    LdGameDownManager* down = LdGameDownManager::instance();
    // While a run holds the panels, a read of the index (the page's own retry, a game's start or
    // end) changes only the versions shown: the run's panel stays and no second run starts.
    if (m_run.holdsPanels()) {
        // The error styles go on so that their retry timers are still armed and a waiting click is
        // told of the failure. StartPreDownload goes on too. Styles such as NeedDownload or
        // StartUpdate stop at the default, because they would replace the run's panel or begin a
        // second run.
        switch (style) {
        case LdGameRequestManager::StartPreDownload:
        case LdGameRequestManager::ErrorGameList:
        case LdGameRequestManager::ErrorGrayGameList:
        case LdGameRequestManager::ErrorGameListNotRetry:
            break;
        default:
            LD_LOGI("index read while the run is %s: panels and run kept",
                    LdDownRunState::stateName(m_run.state()));
            showVersionsDuringRun();
            // The read may have brought the lists that a click waits for, even though it changed
            // no panel.
            resumeWaitingCheck();
            return;
        }
    }
    switch (style) {
    case LdGameRequestManager::NeedDownload:
        showStartDownloadPanel();
        break;
    case LdGameRequestManager::StartDownload:
    case LdGameRequestManager::StartDownloadChecking:
    case LdGameRequestManager::StartUpdate: {
        // Told to download without a check of its own: the run starts in its download.
        const int origin = style == LdGameRequestManager::StartUpdate
                               ? LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE
                               : LdGameFileDataManager::LD_GAME_CHECK_FROM_START;
        // A false return means the run did not accept the start, and then no download is begun.
        // Otherwise Start and CheckEnded are raised in a row, so the run moves past its check
        // before the download starts.
        if (!runEvent(LdDownRunState::Start, origin))
            break;
        // The route has to be known before the download can report errors: onChunkCriticalError
        // fails the run only when its route is RouteChunk.
        m_run.setRoute(isChunkRoute() ? LdDownRunState::RouteChunk : LdDownRunState::RouteWhole);
        runEvent(LdDownRunState::CheckEnded);
        startRun();
        down->startDownload(false, false);
        break;
    }
    case LdGameRequestManager::NeedUpdate:
        showUpdatePanel();
        break;
    // No run event is raised for a pre-download; its state is kept by the start-game panel, where
    // onChunkCriticalError reads it. The second argument of startDownload marks the job as a
    // pre-download.
    case LdGameRequestManager::StartPreDownload:
        startupGame()->setPreDownloadDownloading();
        startRun();
        down->startDownload(false, true);
        break;
    case LdGameRequestManager::ErrorGameList:
        // Reads that keep failing are asked less and less often.
        m_gameVersionRetrySeconds = LdGameRequestManager::instance()->normalRetryDelaySeconds();
        // One pending retry at most: a failure reported twice never doubles the requests.
        if (!m_pGameVersionTimer->isActive())
            m_pGameVersionTimer->start(m_gameVersionRetrySeconds * m_timing.secondMs);
        // A click waiting for the lists is told now, by a read of its own; the reads go on by
        // themselves.
        if (ofWait)
            onListsFailed(int(style), "game index");
        else
            LD_LOGI("game index of a read begun before the wait failed; the wait goes on");
        break;
    case LdGameRequestManager::ErrorGrayGameList:
        // Each failure adds 5 seconds up to 60: 20 becomes 25, 58 becomes 60 and 60 stays. The
        // value grows even while a retry is pending, and then counts for the next start of the
        // timer.
        m_grayRetrySeconds = std::min(m_grayRetrySeconds + kGrayRetryStepSeconds, kGrayRetryMaxSeconds);
        if (!m_pGrayTimer->isActive())
            m_pGrayTimer->start(m_grayRetrySeconds * m_timing.secondMs);
        break;
    // No timer is armed for this failure, so the next read has to be asked for elsewhere.
    case LdGameRequestManager::ErrorGameListNotRetry:
        LD_LOGI("LdSytle::ErrorGameListNotRetry");
        break;
    case LdGameRequestManager::ShowChecking:
        // The download panel belongs to a run; without one there is nothing to show in it.
        LD_LOGI("no run to show a download of, panels kept");
        break;
    // Any remaining style leads to the start-game panel, unless the start-download panel is
    // showing, which is left in place.
    default:
        LD_LOGI("downloadVisible:%d,startWidget:%d", isShown(m_pDownloadGame) ? 1 : 0,
                isShown(m_pStartDownloadGame) ? 1 : 0);
        if (isShown(m_pStartDownloadGame))
            return;
        hidePanel(m_pDownloadGame);
        hidePanel(m_pStartDownloadGame);
        showStartupPanel();
        break;
    }
    resumeWaitingCheck();
}

// Every way out emits SignalUserRedirectGameRequestResult once, so the asker gets an answer even
// after a refusal or a cancelled dialog. The chosen path is sent only on success; otherwise the
// path is empty.
void LdDownHomeWidget::onRedirectRequest(const QString& path)
{
    LD_LOGI("SignalUserRedirectGameRequest receive");
    // Asked while a run holds the game area (a request on its way when the run began): refused
    // without a word; the asker keeps what it shows.
    if (!ui()->IsCanRedirectGame()) {
        LD_LOGW("redirect refused while the run is %s", LdDownRunState::stateName(m_run.state()));
        emit ui()->SignalUserRedirectGameRequestResult(false, QString(), false);
        return;
    }
    post(newEvent(10088, "gameLocation_click"));
    // An empty result means the user cancelled. With DontResolveSymlinks a chosen link stays the
    // link's own path and is not replaced by its target.
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, tr("查找本地游戏"), path,
                                                             QFileDialog::DontResolveSymlinks);
    // Result code of the failure event: 0 for a cancel, -1 for a path that is too long, -2 for a
    // drive root and -3 for a folder the install check rejects.
    int code = 0;
    QString message;
    QString alertText;
    if (chosen.isEmpty()) {
        message = QStringLiteral("user abort redirect game");
    } else if (chosen.length() > kMaxRedirectPathLength) {
        code = -1;
        message = QStringLiteral("select path over limit: ") + QString::number(chosen.length());
        alertText = tr("路径长度超出允许范围");
    } else if (isDriveRoot(chosen)) {
        code = -2;
        message =
            QStringLiteral("can not redirect to driver root, path: ") + QFileInfo(chosen).absoluteFilePath();
        alertText = tr("不能选择磁盘根目录，请重新选择游戏文件夹。");
    } else {
        bool isNeedDownload = false;
        QString error;
        // The call fills both out arguments: isNeedDownload goes out with the success signal, and
        // error is used only in the failure message.
        if (LdGameFileManager::instance()->SetInstallDirectoryWithCheck(chosen, isNeedDownload, error)) {
            LD_LOGI("SetInstallDirectoryWithCheck true, path: %s", utf8(chosen).constData());
            post(newEvent(10089, "gameLocation_succ"));
            showMessageAlert(tr("游戏查找成功。"), true);
            emit ui()->SignalUserRedirectGameRequestResult(true, chosen, isNeedDownload);
            return;
        }
        code = -3;
        message = QStringLiteral("SetInstallDirectoryWithCheck false, err: ") + error +
                  QStringLiteral(", path: ") + chosen;
        alertText = tr("未查找到游戏资源，请确认所选路径是否正确。");
    }
    // A cancel keeps code 0, so it is logged as information and shows no alert, yet it still posts
    // gameLocation_fail like the real failures.
    if (code != 0)
        LD_LOGW("%s", utf8(message).constData());
    else
        LD_LOGI("%s", utf8(message).constData());
    LdTrackEventData* event = newEvent(10090, "gameLocation_fail");
    event->setResult(code, message);
    post(event);
    if (!alertText.isEmpty())
        showMessageAlert(alertText, true);
    emit ui()->SignalUserRedirectGameRequestResult(false, QString(), false);
}

// Changes the panel only when a game was found that needs no download. The versions are compared
// as plain text: equal ones lead to the start-game panel, any difference to the update panel.
void LdDownHomeWidget::onRedirectResult(bool succeed, const QString&, bool isNeedDownload)
{
    if (!succeed || isNeedDownload)
        return;
    if (localVersion() == remoteVersion())
        showStartupPanel();
    else
        showUpdatePanel();
}

void LdDownHomeWidget::onDownloadProgress(float progressValue, const QString& speed, const QString& leftTime,
                                          const QString& sizeValue)
{
    const bool downloadVisible = isShown(m_pDownloadGame);
    const bool startupVisible = isShown(m_pStartupGame);
    const LdDownRunState::State state = m_run.state();
    // Figures are remembered only while the run downloads or is paused, so those of a pre-download
    // made without a run do not replace them.
    if (state == LdDownRunState::Downloading || state == LdDownRunState::Paused) {
        m_lastFigures.valid = true;
        m_lastFigures.percent = progressValue;
        m_lastFigures.speed = speed;
        m_lastFigures.leftTime = leftTime;
        m_lastFigures.size = sizeValue;
    }
    // For the panel that shows now; a report for none is not shown later either.
    m_pendingProgress = Figures{true, progressValue, speed, leftTime, sizeValue};
    // The download panel is preferred when both panels show.
    m_ePendingTarget = downloadVisible  ? ProgressTarget::Download
                       : startupVisible ? ProgressTarget::Startup
                                        : ProgressTarget::None;
    if (m_ePendingTarget == ProgressTarget::None)
        m_pendingProgress = Figures();
    // The first report after a quiet interval shows at once; later ones wait for the interval's end.
    if (m_pendingProgress.valid && !m_pProgressTimer->isActive()) {
        // The flush empties the held figures before the interval begins. Reports within the
        // interval overwrite one another: of 10.1, 10.4 and 10.9 in quick succession, the first
        // shows at once and only 10.9 is kept for the interval's end.
        flushProgress();
        m_pProgressTimer->start();
    }

    const int step = progressStep(progressValue);
    // Tests for a change and not for growth, so a fall from 40 to 0 sends an event as well.
    // Reports of 41.0 and 47.0 share step 40 and send one event between them.
    if (step == s_lastProgressStep)
        return;
    s_lastProgressStep = step;
    LD_LOGI("user download progress update: %d", step);
    LdTrackEventData* event = newEvent(10105, "download_progress");
    event->addProperty(QStringLiteral("download_progress_detail"), QString::number(step));
    // A visible start-game panel means the figures belong to a pre-download, whose target is
    // another version.
    event->addProperty(QStringLiteral("game_targetversion"),
                       startupVisible ? preDownloadVersion() : remoteVersion());
    event->addProperty(QStringLiteral("download_type"), checkOriginText(checkFrom()));
    post(event);
}

// While this is true, new figures are held back instead of being shown at once.
bool LdDownHomeWidget::isProgressIntervalRunning() const
{
    return m_pProgressTimer->isActive();
}

void LdDownHomeWidget::flushProgress()
{
    if (!m_pendingProgress.valid)
        return;
    const Figures figures = m_pendingProgress;
    // Cleared before the panel is touched, so a setter that led back here would find nothing to
    // write. Figures whose panel has been hidden in the meantime are dropped.
    m_pendingProgress = Figures();
    // Only to the panel it was reported for, while that panel still shows.
    if (m_ePendingTarget == ProgressTarget::Download && isShown(m_pDownloadGame)) {
        m_pDownloadGame->setSpeed(figures.speed);
        m_pDownloadGame->setLeftTime(figures.leftTime);
        m_pDownloadGame->setProgress(figures.percent, figures.size);
    } else if (m_ePendingTarget == ProgressTarget::Startup && isShown(m_pStartupGame)) {
        m_pStartupGame->setPreDownloadProgress(figures.percent, figures.size, figures.speed);
    }
}

void LdDownHomeWidget::onRetryTip()
{
    // The tests below read the percentage from the panels, so held figures must be written first:
    // with 99.6 still waiting and 98 on the panel, the tip would be left out.
    flushProgress();
    // On the chunk route the tip texts arrive through onChunkTip.
    if (isChunkRoute())
        return;
    const QString text = tr("检查到部分游戏文件下载错误，正在为您重新下载...");
    if (isShown(m_pDownloadGame) && m_pDownloadGame->progress() > 99.0f)
        m_pDownloadGame->setTipText(text, false);
    if (isShown(m_pStartupGame) && m_pStartupGame->preDownloadProgress() >= 99.0f)
        m_pStartupGame->setPreDownloadTip(text);
}

// Unlike onRetryTip, this shows the given text at whatever percentage the panel has reached.
void LdDownHomeWidget::onChunkTip(const QString& text)
{
    flushProgress();
    if (isShown(m_pDownloadGame))
        m_pDownloadGame->setTipText(text, false);
    if (isShown(m_pStartupGame))
        m_pStartupGame->setPreDownloadTip(text);
}

// Splits into three cases: an active chunk run fails at once, a pre-download in progress without
// an active run is paused and the user is asked, and anything else is only logged.
void LdDownHomeWidget::onChunkCriticalError(int errCode, const QString& errString)
{
    flushProgress();
    LD_LOGI("SignalChunkDownCriticalErrorOccur, errCode: %d, errString: %s", errCode,
            utf8(errString).constData());
    // The run's job gives up (or cannot go on with a chunk it cannot store): the run fails at
    // once, on this route as on the whole-file one. The job that may still run ends; the retry
    // starts a new run from what is on disk.
    if (m_run.isRunActive() && m_run.route() == LdDownRunState::RouteChunk) {
        LdChunkDownloadManager::Instance()->AbortChunkDownload();
        failRun(errCode, errString);
        return;
    }
    if (!m_run.isRunActive() && m_pStartupGame &&
        m_pStartupGame->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_DOWNLOADING) {
        // While a failure alert is open, further errors neither pause the pre-download again nor
        // open a second alert.
        if (m_criticalErrorAlert)
            return;
        // The pre-download pauses; "重试" goes on with it.
        m_pStartupGame->pausePreDownloadIfDownloading();
        // The answer may come long after the alert opened, so the panel and its state are tested
        // again: a pre-download that has left the paused state meanwhile is not touched.
        openFailureAlert(errCode, errString, [this] {
            if (m_pStartupGame && m_pStartupGame->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_PAUSED)
                m_pStartupGame->resumePreDownloadIfPaused();
        });
        // The alert may be absent after the call, hence the test. The property marks it as
        // belonging to the pre-download and not to a run.
        if (m_criticalErrorAlert)
            m_criticalErrorAlert->setProperty("ldPreDownload", true);
        return;
    }
    LD_LOGI("critical error while the run is %s and no pre-download runs, nothing more",
            LdDownRunState::stateName(m_run.state()));
}

void LdDownHomeWidget::SlotChunkCheckFinished(qlonglong checkElapsedTime, bool needDownload,
                                              bool checkSpaceEnough, bool isPredownload)
{
    flushProgress();
    const int origin = checkFrom();
    LD_LOGI(
        "checkElapsedTime: %lld, needDownload: %d, checkSpaceEnough: %d, isPredownload: %d, m_eCheckFrom %d",
        static_cast<long long>(checkElapsedTime), needDownload ? 1 : 0, checkSpaceEnough ? 1 : 0,
        isPredownload ? 1 : 0, origin);
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    data->createDownloadEventId();
    if (origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE) {
        LdTrackEventData* event = newEvent(10059, "starter_game_update_scan_succ");
        event->addProperty(QStringLiteral("ms"), QString::number(checkElapsedTime));
        post(event);
    }
    // These three steps come before the result handlers because those may call startDownload,
    // which should find the need-download flag, the history list and the ignore list already in
    // place.
    LdGameDownManager::instance()->setCheckNeedDownload(needDownload);
    data->readHistoryFilesConfig(isPredownload);
    LdGameListDiffManager::instance()->exportIgnoreDiffListFile(isPredownload);

    // The value of scan_result is 0 for nothing to download, 1 for files to download and 2 for too
    // little space; 2 is sent whatever needDownload says.
    LdTrackEventData* scan = newEvent(10048, "starter_fix_scan_succ");
    if (checkSpaceEnough) {
        if (isPredownload)
            handlePreDownloadGameFileCheckResult(needDownload);
        else
            handlerGameFileCheckResult(needDownload);
        emit LdGameFileManager::instance()->checkGameFinished();
        scan->addProperty(QStringLiteral("scan_result"),
                          needDownload ? QStringLiteral("1") : QStringLiteral("0"));
    } else {
        // Without enough space neither result handler is called, so no download begins, and
        // checkGameFinished is not emitted.
        scan->addProperty(QStringLiteral("scan_result"), QStringLiteral("2"));
        // The disk-space report has told the user; the run is over.
        if (!isPredownload)
            runEvent(LdDownRunState::CheckRefused);
    }
    scan->addProperty(QStringLiteral("ms"), QString::number(checkElapsedTime));
    post(scan);
}

void LdDownHomeWidget::handlerGameFileCheckResult(bool isNeedUpdate)
{
    flushProgress();
    // Only the run's own check leads on; a late result of another (a re-download's own check)
    // changes nothing.
    if (m_run.state() != LdDownRunState::Checking || m_run.isWaitingForLists()) {
        LD_LOGW("check result while the run is %s, ignored", LdDownRunState::stateName(m_run.state()));
        return;
    }
    // Set again from the finished check, before any event leads the run on, since the handling of
    // later errors depends on it.
    m_run.setRoute(LdGameFileDataManager::instance()->isChunkRoute() ? LdDownRunState::RouteChunk
                                                                     : LdDownRunState::RouteWhole);
    LD_LOGI("*** checkGameFilesResult ***");
    m_isNoNeedDownload = !isNeedUpdate;
    if (!isNeedUpdate) {
        LD_LOGI("after checking, no need download");
        // The download stage is skipped: the run goes straight to moving the cache files.
        runEvent(LdDownRunState::NothingToDownload);
        startMoveCacheFiles();
        return;
    }
    // Raised before startDownload so that early progress reports find the run downloading;
    // onDownloadProgress keeps their figures only then.
    runEvent(LdDownRunState::CheckEnded);
    const QString local = localVersion();
    const QString remote = remoteVersion();
    LdGameDownManager* down = LdGameDownManager::instance();
    down->startDownload(false, false);
    // The download has already been started, so the comparison below only chooses what is logged.
    // An empty local version means there is no installed version to compare.
    if (!local.isEmpty()) {
        const int compare = LdGameFileHelper::compareVersion(local, remote);
        if (compare == 2) {
            LD_LOGI("after checking, UpdateGame: nCompareCurVerAndRemoteVerResult:%d, curVer:%s,remoteVer:%s",
                    compare, utf8(local).constData(), utf8(remote).constData());
            return;
        }
        LD_LOGI(
            "after checking, do nothing, exception!!!, isNeedUpdate:%d, localVersion:%s, remoteVersion:%s",
            isNeedUpdate ? 1 : 0, utf8(local).constData(), utf8(remote).constData());
        LD_LOGI("localFile check error, after checking, DownloadGame");
        return;
    }
    LD_LOGI("after checking, DownloadGame");
}

void LdDownHomeWidget::handlePreDownloadGameFileCheckResult(bool isNeedUpdate)
{
    flushProgress();
    LD_LOGI("*** checkPreDownloadGameFilesResult ***");
    const QString preVersion = preDownloadVersion();
    if (!isNeedUpdate) {
        // A pre-download cancelled ahead of a repair must not count as finished: no success event
        // is posted and no version is recorded.
        if (m_bCancelPreDownloadBeforeRepair) {
            LD_LOGI("pre-download cancel because of m_bCancelPreDownloadBeforeRepair");
            return;
        }
        LD_LOGI("pre-download done");
        LdTrackEventData* event = newEvent(10072, "preDownload_succ");
        event->addProperty(QStringLiteral("game_targetversion"), preVersion);
        QString ms = QStringLiteral("0");
        // Only the whole-file route has a stored download time. If it cannot be read or is empty,
        // ms stays 0 and the event carries result -1; on the chunk route ms is 0 without an error.
        if (!isChunkRoute()) {
            QString time;
            if (LdGameDownloadParams::instance()->readParams(QStringLiteral("downloadTime"), time) == 0 &&
                !time.isEmpty())
                ms = time;
            else
                event->setResult(-1, QStringLiteral("get time fail"));
        }
        event->addProperty(QStringLiteral("ms"), ms);
        event->addProperty(QStringLiteral("size"), QStringLiteral("0"));
        event->addProperty(QStringLiteral("speedLimit"), speedLimitPreference());
        post(event);
        // The finished files and version are recorded before the panel shows the pre-download as
        // finished.
        handlePreDownloadFinish();
        startupGame()->setPreDownloadFinished();
        return;
    }
    const QString local = localVersion();
    const int compare = LdGameFileHelper::compareVersion(local, preVersion);
    // Only result 2, which the log calls an update, starts the pre-download. Any other result is
    // logged and nothing is started, whereas handlerGameFileCheckResult downloads before it
    // compares.
    if (compare == 2) {
        // The panel is switched first, so an error reported right after the start finds the
        // downloading state that onChunkCriticalError tests for.
        startupGame()->setPreDownloadDownloading();
        LdGameDownManager::instance()->startDownload(false, true);
        LD_LOGI("%s", utf8(QStringLiteral("after checking, UpdateGame: nCompareCurVerAndRemoteVerResult:%1, "
                                          "curVer:%2, remoteVer:%3")
                               .arg(compare)
                               .arg(local, preVersion))
                          .constData());
        return;
    }
    LD_LOGI("%s", utf8(QStringLiteral(
                           "exception: isNeedUpdate: %1, nCompareCurVerAndRemoteVerResult: %2, curVer:%3, "
                           "remoteVer:%4")
                           .arg(int(isNeedUpdate))
                           .arg(compare)
                           .arg(local, preVersion))
                      .constData());
}

void LdDownHomeWidget::handlePreDownloadFinish()
{
    flushProgress();
    LD_LOGI("start write predownload_version.txt");
    // The true argument selects the pre-download's file list. It is written before the preference,
    // so the version is recorded only after the list has been dealt with.
    LdGameFileDataManager::instance()->writeCurrentFilesConfig(true);
    LdFilePreference::instance()->update(QStringLiteral("preDownloadVersion"), preDownloadVersion());
}
