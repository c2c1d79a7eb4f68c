/*
 * Takes a finished download through to an installed game. onDownloadFilesDone decides whether the
 * report belongs to the page's run or to a pre-download, and only the run goes on to
 * startMoveCacheFiles, which hands the move to a worker thread. That thread reports success to
 * handleGameFileMoveResult and an error to onMoveErrorOccurred, where the user's answer leads to
 * another move, a partial download or the end of the run. m_run gates this path: a move starts and
 * a result counts only in the Moving state, so DownloadDone must be applied before the move is
 * asked for.
 */
#include "Widget/Home/LdDownHomeWidget.h"

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdGameDownloadParams.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "System/LdAppInfo.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/LdDownHomeWidgetShared.h"

#include <QFile>
#include <QTimer>

// The end of a download: its events, the move into the install folder, a failed move's retry or
// re-download, and the completion notice.

using namespace LdDownHome;

// Handles the report in a fixed order: whose download it was, whether it is still live, whether
// files are left over, then the state change, the tracking event and finally the move. Each
// earlier step can return, so a refused or incomplete download posts no success event and moves
// nothing.
void LdDownHomeWidget::onDownloadFilesDone()
{
    flushProgress();
    const bool isUpdate = !localVersion().isEmpty();
    LD_LOGI("downloadFilesDone--->isUpdate:%d", isUpdate ? 1 : 0);
    // The run's download, or else the pre-download's (which keeps its own mark); a run that ended
    // already (cancelled, aborted or failed) moves and commits nothing.
    const bool runDownloads =
        m_run.state() == LdDownRunState::Downloading || m_run.state() == LdDownRunState::Paused;
    // The page's own run wins. With the run Downloading, the report is the run's even if the
    // latest check came from a pre-download; checkFrom() counts only when the run is neither
    // Downloading nor Paused.
    const bool preDownload =
        !runDownloads && checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD;
    const int origin =
        preDownload ? int(LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD) : m_run.origin();
    // The two kinds keep their end in different places: a pre-download in m_bRunEnded, the run in
    // its state. A second report for the same pre-download finds the mark set below and stops
    // here.
    if (preDownload ? m_bRunEnded : !runDownloads) {
        LD_LOGW("downloadFilesDone after the end of its run (run %s, aborted: %d), ignored",
                LdDownRunState::stateName(m_run.state()), m_bRunAborted ? 1 : 0);
        return;
    }
    if (preDownload)
        m_bRunEnded = true;
    LdGameDownManager* down = LdGameDownManager::instance();
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    const QString target = preDownload ? preDownloadVersion() : remoteVersion();

    if (!isChunkRoute()) {
        // Only the whole-file route is checked for leftovers. With 3 files left the message is
        // "error, leftFileNums3", and the event is 10031 when a local version exists, else 10026,
        // for a pre-download as well.
        const int left = data->getModeFileNumber();
        if (left >= 1) {
            LD_LOGE("downloadFilesDone,error fileNums:%d", left);
            const QString message = QStringLiteral("error, leftFileNums%1").arg(left);
            LdTrackEventData* event = isUpdate ? newEvent(10031, "starter_game_update_fail")
                                               : newEvent(10026, "starter_game_down_fail");
            event->addProperty(QStringLiteral("game_targetversion"), target);
            event->setResult(-1, message);
            post(event);
            // No worker is left to fetch them: the run fails, and its retry starts a new run for
            // what is missing.
            if (!preDownload)
                failRun(-1, message);
            else if (m_pStartupGame)
                m_pStartupGame->setPreDownloadJobEnded();
            return;
        }
        down->stopDownloadInfoTimer();
    }
    // Applied before any success event is posted, because the run may refuse it. It also brings
    // the run to Moving, without which startMoveCacheFiles below would ignore the request.
    if (!preDownload && !runEvent(LdDownRunState::DownloadDone)) {
        // A cancelled run, or one that ended already: nothing of it is moved or committed.
        LD_LOGW("downloadFilesDone while the run is %s, ignored", LdDownRunState::stateName(m_run.state()));
        return;
    }
    if (preDownload) {
        LD_LOGI("pre-download done");
        // A repair is waiting for this pre-download to stop, so its completion is neither reported
        // as a success nor shown on the start-game panel. m_bRunEnded stays set, so later reports
        // of it are dropped too.
        if (m_bCancelPreDownloadBeforeRepair) {
            LD_LOGI("pre-download cancel because of m_bCancelPreDownloadBeforeRepair");
            return;
        }
    }
    // A repair has its own short event. For the rest the pre-download is tested first, since it
    // usually has a local version too: a pre-download gives 10072, an installed "1.0" being
    // updated gives 10030, and no local version gives 10027.
    if (origin != LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR) {
        LdTrackEventData* event = preDownload ? newEvent(10072, "preDownload_succ")
                                  : isUpdate  ? newEvent(10030, "starter_game_update_succ")
                                              : newEvent(10027, "starter_game_down_success");
        event->addProperty(QStringLiteral("game_targetversion"), target);
        QString ms;
        // The chunk engine keeps its own download time, while the whole-file route reads it from
        // the stored "downloadTime" parameter. A failed read leaves ms null, which the check below
        // catches.
        if (isChunkRoute()) {
            ms = QString::number(down->getChunkDownloadTime());
        } else {
            QString time;
            if (LdGameDownloadParams::instance()->readParams(QStringLiteral("downloadTime"), time) == 0)
                ms = time;
        }
        // Without a time the success event is still sent, with ms "0" and result -1, so a zero
        // duration can be told from a measured one.
        if (ms.isEmpty()) {
            ms = QStringLiteral("0");
            event->setResult(-1, QStringLiteral("get time fail"));
        }
        event->addProperty(QStringLiteral("ms"), ms);
        event->addProperty(QStringLiteral("size"), QString::number(data->getCachedCheckSize() / 1024));
        event->addProperty(QStringLiteral("speedLimit"), speedLimitPreference());
        event->addProperty(QStringLiteral("download_event_id"), data->getDownloadEventId());
        // Each retry record is copied into a QVariantMap so that the list can travel as a single
        // event property.
        QList<QVariantMap> switches;
        for (const LdGameFileDataManager::RetryRecord& record : data->getRetryStatistics()) {
            QVariantMap entry;
            for (auto it = record.constBegin(); it != record.constEnd(); ++it)
                entry.insert(it.key(), it.value());
            switches.append(entry);
        }
        event->addProperty(QStringLiteral("cdn_switch_times"), switches);
        post(event);
    } else {
        post(newEvent(10055, "starter_fix_down_succ"));
    }
    // Removed only after the event above has read it, so that the next whole-file download does
    // not report this one's time. A failure is logged and does not stop the move.
    if (!isChunkRoute() &&
        LdGameDownloadParams::instance()->removeParams(QStringLiteral("downloadTime")) != 0)
        LD_LOGE("error");

    if (!preDownload) {
        LD_LOGI("move cache file to install");
        startMoveCacheFiles();
        showRepairButton();
        return;
    }
    // A pre-download ends here without a move: its files are not put into the install folder by
    // this report.
    handlePreDownloadFinish();
    startupGame()->setPreDownloadFinished();
}

// Posts one move event with the fields shared by them all. Optional parts are left out by
// sentinel: a null result sets no result (an empty but non-null string would set -3), a null
// failed adds no file list, and a negative ms adds no duration. A duration of 0 is sent.
void LdDownHomeWidget::postMoveEvent(int eventId, const char* name,
                                     const QList<QMap<QString, QString>>* failed, const QString& result,
                                     qint64 ms)
{
    LdTrackEventData* event = newEvent(eventId, name);
    const QString type = checkOriginText(m_run.origin());
    event->addProperty(QStringLiteral("move_type"), type == QLatin1String("predownload") ? QString() : type);
    event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    if (!result.isNull())
        event->setResult(-3, result);
    if (failed)
        event->addProperty(QStringLiteral("fail_doc_name_list"), toVariantList(*failed));
    if (ms >= 0)
        event->addProperty(QStringLiteral("ms"), QString::number(ms));
    post(event);
}

// Starts one move thread for a run in Moving, or postpones the start while an older thread still
// runs. Called after a download, after the user's retry, and again from an ended thread's finished
// handler.
void LdDownHomeWidget::startMoveCacheFiles()
{
    flushProgress();
    // The run shows its move (the panel's wait and its buttons off) since it began.
    if (m_run.state() != LdDownRunState::Moving) {
        LD_LOGW("move asked while the run is %s, ignored", LdDownRunState::stateName(m_run.state()));
        return;
    }

    if (m_fileMoveThreadV2) {
        const bool running = m_fileMoveThreadV2->isRunning();
        LD_LOGW("notice m_fileMoveThreadV2(%s) exist, isRunning: %d",
                utf8(m_fileMoveThreadV2->objectName()).constData(), running ? 1 : 0);
        if (running) {
            // Two passes over one move list would race for the same files: this move starts once
            // the old thread has ended.
            m_fileMoveThreadV2->requestInterruption();
            // Both calls only ask: an interruption request is a flag the thread has to poll, and
            // quit() ends an event loop. The thread can therefore run on for a while, so the
            // restart is left to its finished handler instead of blocking the page here.
            m_fileMoveThreadV2->quit();
            m_bMoveRestartPending = true;
            return;
        }
    }

    // Set anew by each attempt, so the duration in event 10076 covers the last attempt only, not
    // earlier failed ones or the time an alert stood open.
    m_moveStartTime = QDateTime::currentDateTime();
    postMoveEvent(10075, "starter_moveFile_begin", nullptr, QString(), -1);

    auto* thread = new LdGameFileMoveThreadV2(m_run.origin());
    thread->setObjectName(QStringLiteral("LdGameFileMoveThreadV2-%1").arg(quintptr(thread), 0, 16));
    m_fileMoveThreadV2 = thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        LD_LOGI("m_fileMoveThreadV2(%s) finished, delete later", utf8(thread->objectName()).constData());
        thread->deleteLater();
        // A newer thread may already have taken the member.
        if (m_fileMoveThreadV2 == thread)
            m_fileMoveThreadV2 = nullptr;
        // The flag is cleared before the call, so one request gives one restart.
        // startMoveCacheFiles checks the state again, so a run that ended during the wait gets no
        // new move.
        if (m_bMoveRestartPending && !m_fileMoveThreadV2) {
            m_bMoveRestartPending = false;
            startMoveCacheFiles();
        }
    });
    const int ret = thread->setBasePath(LdGameFileManager::instance()->getInstallDirectory());
    // A thread that was never started emits no finished signal, so the handler above will not
    // clean it up: the member is cleared and the object deleted here.
    if (ret != 0) {
        LD_LOGE("move thread error: %d", ret);
        m_fileMoveThreadV2 = nullptr;
        thread->deleteLater();
        // No move can run: the run ends where it began rather than wait for one.
        handleGameFileMoveResult(-1, QStringLiteral("move thread error: %1").arg(ret), {}, false);
        return;
    }
    // Queued, so the handler, which opens a modal alert, runs from the page's event loop and not
    // inside the thread's emit.
    connect(thread, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred, this,
            &LdDownHomeWidget::onMoveErrorOccurred, Qt::QueuedConnection);
    connect(thread, &LdGameFileMoveThreadV2::SignalMoveSucceed, this,
            [this] { handleGameFileMoveResult(0, QString(), {}, false); });
    if (m_fnMoveHook)
        m_fnMoveHook(thread);
    thread->start(QThread::InheritPriority);
}

// Asks the user what to do about a failed move. The run stays in Moving while the alert is open,
// which is what lets either answer still take effect. bIsCanRetry chooses both the text and what a
// retry does: move again, or fetch the missing files.
void LdDownHomeWidget::onMoveErrorOccurred(const QString& result,
                                           const QList<QMap<QString, QString>>& failedInfoList,
                                           bool bIsCanRetry)
{
    flushProgress();
    LD_LOGW("MoveErrorOccurred receive, result: %s, failed count: %d, bIsCanRetry: %d",
            utf8(result).constData(), int(failedInfoList.size()), bIsCanRetry ? 1 : 0);
    postMoveEvent(10077, "starter_moveFile_fail", &failedInfoList, result, -1);

    const QString content = bIsCanRetry ? tr("迁移文件失败，请退出游戏程序后重试。")
                                        : tr("迁移文件失败，检查到游戏文件缺失，点击【重试】下载缺失文件。");
    LdCommonAlert alert(tr("提示"), content, LdCommonAlert::tr("取消"), tr("重试"));
    moveToParentCenter(mainWindowWidget(), &alert);
    const int ret = alert.exec();
    LD_LOGI("SignalMoveErrorOccurred alert ret: %d", ret);
    // Only 1 means retry. Any other value ends the run as a failed move with error -1 and no
    // re-click.
    if (ret != 1) {
        postMoveEvent(10097, "starter_moveFile_fail_cancel", &failedInfoList, QString(), -1);
        handleGameFileMoveResult(-1, QStringLiteral("user abort retry move file, move result: ") + result,
                                 failedInfoList, false);
        return;
    }
    postMoveEvent(10096, "starter_moveFile_fail_retry", &failedInfoList, QString(), -1);
    // The reporting thread may still be running when the user answers; startMoveCacheFiles then
    // postpones the new pass until it has ended.
    if (bIsCanRetry) {
        startMoveCacheFiles();
        return;
    }
    if (m_run.route() != LdDownRunState::RouteChunk) {
        // The whole-file route fetches no single files: the run ends, and its origin's button is
        // clicked again, whose check finds what is missing.
        handleGameFileMoveResult(
            -2, QStringLiteral("move file failed and need re-download, move result: ") + result,
            failedInfoList, true);
        ReDownloadFailedList(failedInfoList);
        return;
    }
    ReDownloadFailedList(failedInfoList);
}

// Turns the move's failure list into a chunk download of just those files, named by their
// "destPath". The run keeps going, so its completion comes back through onDownloadFilesDone and
// leads to another move.
void LdDownHomeWidget::ReDownloadFailedList(const QList<QMap<QString, QString>>& failedInfoList)
{
    flushProgress();
    QStringList files;
    for (const QMap<QString, QString>& entry : failedInfoList)
        files.append(entry.value(QStringLiteral("destPath")));
    if (m_run.route() != LdDownRunState::RouteChunk) {
        LD_LOGW("reDownloadFailedList not support normal download");
        return;
    }
    // The move is over: what it found missing is fetched again as a download of the same run, in
    // view, which moves when it has ended.
    LD_LOGI("%s", utf8(QStringLiteral("handleGameFileMoveResult: error: %1, result: %2")
                           .arg(-2)
                           .arg(QStringLiteral("move file failed and need re-download")))
                      .constData());
    clearAfterMove();
    // The run has to accept the change from moving back to downloading before the engine is
    // started; if it refuses, no download begins.
    if (!runEvent(LdDownRunState::Redownload))
        return;
    startRun();
    LdChunkDownloadManager::Instance()->StartPartialChunkDownload(files, ChunkDownloadGame);
}

// Shared by a move that ended, well or badly, and by the re-download. Cached check results
// describe the files as they were before the move, so a later check must not build on them.
void LdDownHomeWidget::clearAfterMove()
{
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    LdGameFileCheckCachedManager::instance()->clearAllCheckItems();
    LdGameFileCheckCachedManager::instance()->removeLocalCachedCheckFileAndRepairCheckFile();
    LdChunkDownloadManager::Instance()->ResetCheckCache();
    data->resetGameAddressPath();
    data->clearValidCDNList();
}

// Ends the move with error 0 for success, -1 for an abort or a thread that could not be set up,
// and -2 when files must be downloaded again. The success records are written first, then the
// caches are cleared, the run is ended, and only then is a new offer or re-click made.
void LdDownHomeWidget::handleGameFileMoveResult(int error, const QString& result,
                                                const QList<QMap<QString, QString>>&, bool reClick)
{
    flushProgress();
    LD_LOGI("%s",
            utf8(QStringLiteral("handleGameFileMoveResult: error: %1, result: %2").arg(error).arg(result))
                .constData());
    // Read before the run is ended below, so the later branches use this move's origin whatever
    // the change does to m_run.
    const int origin = m_run.origin();
    if (m_run.state() != LdDownRunState::Moving) {
        LD_LOGW("move result while the run is %s, ignored", LdDownRunState::stateName(m_run.state()));
        return;
    }
    if (error == 0)
        postMoveEvent(10076, "starter_moveFile_succ", nullptr, QString(),
                      m_moveStartTime.isValid() ? m_moveStartTime.msecsTo(QDateTime::currentDateTime()) : 0);
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    if (error == 0) {
        LdTrackEventData* event = newEvent(10025, "starter_game_down_succ");
        event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
        event->addProperty(QStringLiteral("is_download_new_file"),
                           m_isNoNeedDownload ? QStringLiteral("0") : QStringLiteral("1"));
        post(event);
        // A repair leaves the stored pre-download version alone; an install or update removes both
        // the version file and the preference.
        if (origin != LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR) {
            QFile::remove(data->getPreDownloadVersionFilePath());
            LdFilePreference::instance()->remove(QStringLiteral("preDownloadVersion"));
        }
        data->writeCurrentFilesConfig(false);
    }
    clearAfterMove();
    // Panels are built on first use, so the download panel may not exist, and there is no need to
    // build it just to reset it.
    if (m_pDownloadGame) {
        m_pDownloadGame->setButtonsEnabled(true);
        m_pDownloadGame->setTipText(QString(), false);
    }
    // The run ends: the start-game panel, or the panel where it began.
    runEvent(error == 0 ? LdDownRunState::MoveSucceeded : LdDownRunState::MoveFailed);

    if (error == 0) {
        LD_LOGI("after moving, show StartGame");
        LdGameFileManager::instance()->updateGameConfigInfo();
        // An empty remote version leaves the version on the start-game panel as it was.
        const QString remote = remoteVersion();
        if (!remote.isEmpty())
            startupGame()->setCurrentVersion(remote);
        LD_LOGI("error:%d, m_isNoNeedDownload:%d, remoteVersion:%s", error, m_isNoNeedDownload ? 1 : 0,
                utf8(remote).constData());
        // The index read before the install may already name the next version: it is offered now,
        // not after the next game run or start of the launcher.
        // Origins 0 and 1 are installs, 3 an update.
        if ((origin == 0 || origin == 1 || origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE) &&
            (!m_pStartupGame || m_pStartupGame->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_HIDDEN)) {
            const bool asked = m_fnPreDownloadOfferRequest
                                   ? m_fnPreDownloadOfferRequest()
                                   : LdGameRequestManager::instance()->handlePreDownloadCheck(
                                         LdGameRequestManager::FromNormal);
            LD_LOGI("pre-download offer after the install asked: %d", asked ? 1 : 0);
        }
    } else {
        LD_LOGI("moving failed, restore download status");
        // The panel of the origin shows (the run's end did it); a re-click starts the run again.
        if (reClick) {
            // The click comes after the run has left Moving, since a run still under way would
            // refuse it. For example, a failed update (origin 3) presses the game button, which
            // begins a new check.
            switch (origin) {
            case 0:
            case 1:
                startDownloadGame()->clickDownload();
                break;
            case 2:
                if (mainWindow())
                    mainWindow()->clickRepair();
                break;
            case 3:
                startupGame()->clickGameBtn();
                break;
            default:
                break;
            }
        }
    }
    // The repair button returns after either end, while the completion notice is asked for only
    // after a success.
    data->emitShowRepairBtn(true);
    if (error == 0)
        data->emitShowRepairMoveFileResultTipsDlg(true);
}

// Shows the completion notice for an install, repair or update. Another origin, such as a
// pre-download, leaves the title empty and shows nothing.
void LdDownHomeWidget::showRepairMoveFileResultTipsDlg(bool bSuccess)
{
    // The origin of the run that ended; a pre-download's check may have been asked since.
    const int origin = m_run.state() == LdDownRunState::Done ? m_run.origin() : checkFrom();
    LD_LOGI("showRepairMoveFileResultTipsDlg:%d,eCheckFrom:%d", bSuccess ? 1 : 0, origin);
    if (!bSuccess)
        return;
    QString title;
    if (origin == 0 || origin == 1)
        title = tr("游戏安装完成");
    else if (origin == 2)
        title = tr("游戏修复完成");
    else if (origin == 3)
        title = tr("游戏更新完成");
    if (title.isEmpty())
        return;
    // Installs and updates show the game's name under the title. A repair replaces it with one of
    // two texts, depending on whether its check had found anything to download.
    QString text = LdAppInfo::instance()->getGameDisplayName();
    if (origin == 2) {
        // One notice for one end: the toast says what the repair found. A modal held for a
        // minimised window would pop up long after, e.g. when the game that was running ends.
        const bool downloaded = LdGameDownManager::instance()->isCheckNeedDownload();
        LD_LOGI("bNeedDownloadGame:%d", downloaded ? 1 : 0);
        text = downloaded ? tr("游戏修复完成，请开始游戏。") : tr("游戏文件完整，请开始游戏。");
    }
    LdCommonAlertManager::getInstance()->showNotifyDlg(title, text);
}
