// Over a thousand lines on purpose: what stays here is the job's run itself (the operations other
// threads call, the run's phases, the main timer, the dispatch of files to the CDNs and the merges
// with their re-checks). All of it reads and writes the job's per-file state on the job's thread,
// and cutting it further would hand that state around by reference. What has a seam of its own
// lives beside it: LdChunkJobRecords (state files and syncs), LdChunkJobCheck (the check phase),
// LdChunkCdnTest (the CDN measurement) and LdChunkSpeedWindow (speed and progress).

#include "ChunkDown/LdChunkDownloadJob.h"

#include "ChunkDown/LdChunkCdnTest.h"
#include "ChunkDown/LdChunkCheckProcess.h"
#include "ChunkDown/LdChunkLog.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "ChunkDown/LdChunkSpeedWindow.h"
#include "Network/LdPlainHttpAccessManager.h"
#include "Utils/LdInputValidator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>

#include <unistd.h>

namespace {
const QString kRestTimeUnknown = QStringLiteral("--:--:--");

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Shared by every job of the process, like the receivers that get the throttled signal.
std::atomic<qint64> s_lastMergeStatReportMs{std::numeric_limits<qint64>::min() / 2};

QString shown(const QString& text)
{
    return LdInputValidator::printable(text);
}

qint64 defaultAvailableBytes(const QString& folder)
{
    return LdChunkDownModel::availableBytes(folder);
}

LdEXE::DOWNLOAD_RETRY_REASON retryReason(LdChunkDownProcess::ChunkDownError err, bool* known)
{
    *known = true;
    switch (err) {
    case LdChunkDownProcess::ChunkRequestError:
        return LdEXE::ChunkRequestError;
    case LdChunkDownProcess::ChunkHttpCodeError:
        return LdEXE::ChunkHTTPCodeError;
    case LdChunkDownProcess::ChunkSizeError:
        return LdEXE::ChunkSizeError;
    case LdChunkDownProcess::ChunkMd5Error:
        return LdEXE::ChunkMD5WrongError;
    case LdChunkDownProcess::ChunkFileError:
        return LdEXE::ChunkFileError;
    case LdChunkDownProcess::ChunkNoDataError:
        return LdEXE::ChunkNoDataError;
    default:
        *known = false;
        // A request-level failure is the closest reason for an error the process never reports.
        return LdEXE::ChunkRequestError;
    }
}
} // namespace

LdChunkDownloadJob::LdChunkDownloadJob(std::unique_ptr<LdChunkCheckCache>& checkCacheOwner,
                                       const QSharedPointer<LdGameChunkResourceModel>& model,
                                       const QList<LdCDNData>& cdnList, const QString& resourcesBasePath,
                                       const QString& chunkDirPath, const QString& destDirPath,
                                       const QStringList& additionDirPaths,
                                       const QSharedPointer<LdGameChunkResourceModel>& localModel,
                                       const QString& localVersion, const QString& gameDirPath,
                                       const int& http2Allowed, const QDir& mainDir, bool ignoreDiff,
                                       const CheckFunc& checkFunc, int speedWindowSeconds, QObject* parent)
    : QObject(parent), m_model(model ? model : QSharedPointer<LdGameChunkResourceModel>::create()),
      m_cdnList(cdnList), m_strResourcesBasePath(resourcesBasePath),
      m_chunkDir(QDir::cleanPath(chunkDirPath)), m_destDir(QDir::cleanPath(destDirPath)),
      m_bHasChunkDir(!chunkDirPath.isEmpty()), m_bHasDestDir(!destDirPath.isEmpty()),
      m_bHttp2Allowed(http2Allowed != 0), m_mainDir(mainDir),
      m_records(this, m_model->version, m_mainDir, m_destDir, m_bHasDestDir,
                [this](const std::function<void()>& work) { RunOnPool(work); }),
      m_check(std::move(checkCacheOwner),
              LdChunkJobCheck::Setup{m_model, localModel, localVersion, chunkDirPath, destDirPath,
                                     gameDirPath, additionDirPaths, ignoreDiff, checkFunc, m_spRunFlags},
              m_records, this),
      m_speedWindow(speedWindowSeconds), m_fnFreeSpace(&defaultAvailableBytes)
{
    setObjectName(QStringLiteral("LdChunkDownloadJob_%1").arg(QDateTime::currentSecsSinceEpoch()));
    connect(&m_check, &LdChunkJobCheck::checkedSizeUpdate, this,
            &LdChunkDownloadJob::SignalCheckedSizeUpdate);
    connect(&m_check, &LdChunkJobCheck::moveFound, this, &LdChunkDownloadJob::SignalAddMoveFileList);
    if (m_bHasChunkDir && !m_chunkDir.exists() && !m_chunkDir.mkpath(QStringLiteral(".")))
        LD_CHUNK_LOGW("create m_chunkDir failed: %s", qUtf8Printable(m_chunkDir.absolutePath()));
    if (m_bHasDestDir && !m_destDir.exists() && !m_destDir.mkpath(QStringLiteral(".")))
        LD_CHUNK_LOGW("create m_destDir failed: %s", qUtf8Printable(m_destDir.absolutePath()));

    m_chunkStorePool.setMaxThreadCount(qBound(2, QThread::idealThreadCount() / 2, kChunkStoreThreads));
    m_smallChunkStorePool.setMaxThreadCount(
        qBound(2, QThread::idealThreadCount() / 2, kSmallChunkStoreThreads));
    m_pRetryHoldTimer = new QTimer(this);
    m_pRetryHoldTimer->setSingleShot(true);
    connect(m_pRetryHoldTimer, &QTimer::timeout, this, [this] { DispatchDownload(false); });
    // What ends a run's loop is connected once, to the job: an abort emitted on another thread
    // while the loop (a local of the run) goes away must not reach the loop itself.
    connect(this, &LdChunkDownloadJob::SignalAllTaskDone, this, [this] {
        if (!m_pLoop)
            return;
        LD_CHUNK_LOGI("exit loop by SignalAllTaskDone");
        m_pLoop->quit();
    });
    connect(this, &LdChunkDownloadJob::SignalAbort, this, [this] {
        if (!m_pLoop)
            return;
        LD_CHUNK_LOGI("exit loop by SignalAbort");
        m_pLoop->quit();
    });

    // Control calls may come from any thread; the work they ask for is done here, queued.
    connect(
        this, &LdChunkDownloadJob::SignalAbort, this, [this] { AbortDownloads(); }, Qt::QueuedConnection);
    connect(this, &LdChunkDownloadJob::SignalDownloadPause, this, &LdChunkDownloadJob::SlotPause,
            Qt::QueuedConnection);
    connect(this, &LdChunkDownloadJob::SignalDownloadContinue, this, &LdChunkDownloadJob::SlotContinue,
            Qt::QueuedConnection);
    connect(
        this, &LdChunkDownloadJob::SignalNeedDownloadNextChunk, this,
        [this] {
            m_bDispatchQueued = false;
            FlushSmallStores();
            qDeleteAll(m_finishedProcs);
            m_finishedProcs.clear();
            DispatchDownload(true);
        },
        Qt::QueuedConnection);

    // Every client starts on a different CDN; the test then ranks them.
    std::random_device device;
    std::mt19937 generator(device());
    for (int i = 1; i < m_cdnList.size(); ++i) {
        std::uniform_int_distribution<int> pick(0, i);
        const int j = pick(generator);
        if (j != i)
            m_cdnList.swapItemsAt(i, j);
    }
    QString listText;
    QDebug(&listText) << m_cdnList;
    LD_CHUNK_LOGI("job shuffle cdn list: %s", qUtf8Printable(listText));
}

// A run that could not wait for its pool tasks left them to the manager, which deletes the job (and
// with it the check's processes) only once they have ended.
LdChunkDownloadJob::~LdChunkDownloadJob() = default;

// ---------------------------------------------------------------------------------------------
// Operations from any thread

void LdChunkDownloadJob::Abort()
{
    m_bAborted.exchange(true);
    emit SignalAbort();
}

void LdChunkDownloadJob::Pause()
{
    if (!m_bRunning.load() || m_bAborted.load() || m_bPaused.load())
        return;
    m_bPaused.exchange(true);
    emit SignalDownloadPause();
}

void LdChunkDownloadJob::Continue()
{
    if (!m_bRunning.load() || !m_bPaused.load())
        return;
    m_bPaused.exchange(false);
    emit SignalDownloadContinue();
}

void LdChunkDownloadJob::SetSpecifyFileList(const QStringList& files)
{
    m_specifyFileList = files;
}

void LdChunkDownloadJob::SetSpeedLimit(qint64 llSpeedLimitBytes)
{
    m_llSpeedLimit.store(llSpeedLimitBytes);
    // Requests in flight follow at their next read.
    m_spSpeedLimiter->setRate(llSpeedLimitBytes);
}

std::unique_ptr<LdChunkCheckCache> LdChunkDownloadJob::TakeCheckCache()
{
    if (m_bRunning.load())
        return nullptr;
    return m_check.takeCache();
}

void LdChunkDownloadJob::SetTimings(const Timings& timings)
{
    m_timings = timings;
    m_timings.tickMs = qMax(1, m_timings.tickMs);
    m_timings.cdnTestMs = qMax(1, m_timings.cdnTestMs);
    m_timings.destStateSyncMs = qMax(0, m_timings.destStateSyncMs);
    m_records.setWriteIntervalMs(m_timings.destStateSyncMs);
    m_timings.stagingSyncSpacingMs = qMax(0, m_timings.stagingSyncSpacingMs);
    m_records.setSyncSpacingMs(m_timings.stagingSyncSpacingMs);
    m_timings.mergeStatReportMs = qMax(0, m_timings.mergeStatReportMs);
    m_timings.checkProgressMs = qMax(0, m_timings.checkProgressMs);
    m_check.setProgressIntervalMs(m_timings.checkProgressMs);
}

void LdChunkDownloadJob::SetFreeSpaceQuery(const FreeSpaceFunc& query)
{
    m_fnFreeSpace = query ? query : FreeSpaceFunc(&defaultAvailableBytes);
}

void LdChunkDownloadJob::SetStagingSync(const SyncFunc& sync)
{
    m_records.setSync(sync);
}

void LdChunkDownloadJob::SetChunkStoreHook(const std::function<void()>& hook)
{
    m_fnChunkStoreHook = hook;
}

QFuture<void> LdChunkDownloadJob::RunOnPool(const std::function<void()>& work, QThreadPool* pool)
{
    const std::shared_ptr<PoolCount> count = m_spPoolCount;
    {
        std::lock_guard<std::mutex> lock(count->mutex);
        ++count->running;
    }
    const QFuture<void> future =
        QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), [count, work]() {
            work();
            std::lock_guard<std::mutex> lock(count->mutex);
            if (--count->running == 0)
                count->ended.notify_all();
        });
    QMutexLocker locker(&m_poolTaskMutex);
    if (m_poolTasks.size() >= 2 * qMax(16, m_nPoolTasksAfterSweep)) {
        for (auto it = m_poolTasks.begin(); it != m_poolTasks.end();) {
            if (it->isFinished())
                it = m_poolTasks.erase(it);
            else
                ++it;
        }
        m_nPoolTasksAfterSweep = m_poolTasks.size();
    }
    m_poolTasks.append(future);
    return future;
}

bool LdChunkDownloadJob::WaitForPoolTasks(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_spPoolCount->mutex);
    const auto ended = [this] { return m_spPoolCount->running == 0; };
    if (timeoutMs < 0) {
        m_spPoolCount->ended.wait(lock, ended);
        return true;
    }
    return m_spPoolCount->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
}

QList<QFuture<void>> LdChunkDownloadJob::PendingPoolTasks()
{
    QMutexLocker locker(&m_poolTaskMutex);
    QList<QFuture<void>> pending;
    for (const QFuture<void>& task : qAsConst(m_poolTasks)) {
        if (!task.isFinished())
            pending << task;
    }
    return pending;
}

QString LdChunkDownloadJob::FormatRestTime(quint64 seconds)
{
    const quint64 hours = seconds / 3600;
    const quint64 minutes = (seconds % 3600) / 60;
    const quint64 secs = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------------------------
// Paths and small helpers

QString LdChunkDownloadJob::ChunkDirOf(const LdChunkDownModel& file) const
{
    return m_check.chunkDirOf(file);
}

QString LdChunkDownloadJob::DestPathOf(const LdChunkDownModel& file) const
{
    return m_check.destPathOf(file);
}

const LdChunkDownModel* LdChunkDownloadJob::FileAt(int index) const
{
    if (index < 0 || index >= m_model->fileModels.size())
        return nullptr;
    return &m_model->fileModels.at(index);
}

bool LdChunkDownloadJob::SpaceFor(const QString& folder, qint64 needed, qint64& left) const
{
    left = 0;
    const qint64 available = m_fnFreeSpace ? m_fnFreeSpace(folder) : -1;
    return LdChunkDownModel::enoughSpace(available >= 0, available, needed, left);
}

quint64 LdChunkDownloadJob::RemainingBytes() const
{
    const quint64 total = m_model->totalSize;
    return total > m_llCurrentDownSize ? total - m_llCurrentDownSize : 0;
}

void LdChunkDownloadJob::RaiseCritical(int errCode, const QString& errString)
{
    LD_CHUNK_LOGE("critical error: %d, %s", errCode, qUtf8Printable(errString));
    emit SignalChunkDownCriticalErrorOccur(errCode, errString);
}

// ---------------------------------------------------------------------------------------------
// The run

void LdChunkDownloadJob::Run()
{
    if (!BeginRun())
        return;
    qint64 checkElapsed = 0;
    if (RunCheckPhase(&checkElapsed))
        RunDownloadPhase(checkElapsed);
    FinishRun();
}

bool LdChunkDownloadJob::BeginRun()
{
    if (m_bRunning.exchange(true))
        return false;
    if (m_bRan) {
        LD_CHUNK_LOGW("a chunk download job runs only once");
        m_bRunning.store(false);
        return false;
    }
    m_bRan = true;
    LD_CHUNK_LOGI("Chunk download job run");
    m_llDownloadTime = m_records.loadMain();
    emit SignalResetMoveFileList();
    return true;
}

bool LdChunkDownloadJob::RunCheckPhase(qint64* checkElapsed)
{
    // A run that cannot install everything it was given must not end as finished or as nothing to
    // do: it ends as a check without a result, with the reason as a critical error.
    int refusalCode = 0;
    const QString refusal = RefusalReason(&refusalCode);
    if (!refusal.isEmpty()) {
        RaiseCritical(refusalCode, refusal);
        emit SignalResetMoveFileList();
        emit SignalCheckAborted();
        return false;
    }

    QElapsedTimer clock;
    clock.start();
    m_check.run(m_specifyFileList);
    *checkElapsed = clock.elapsed();
    LD_CHUNK_LOGI("Check elapsed time: %lldms", static_cast<long long>(*checkElapsed));

    if (m_bAborted.load()) {
        emit SignalResetMoveFileList();
        emit SignalCheckAborted();
        return false;
    }
    if (m_check.hasLocalFiles())
        emit SignalUpdateUnUsingList(m_check.unusedLocalFiles());
    return true;
}

void LdChunkDownloadJob::RunDownloadPhase(qint64 checkElapsed)
{
    const quint64 needed = NeededBytesAfterCheck();
    qint64 left = 0;
    if (!SpaceFor(m_destDir.absolutePath(), qint64(needed), left)) {
        LD_CHUNK_LOGW("check space not enough, left: %lld, need: %llu", static_cast<long long>(left),
                      static_cast<unsigned long long>(needed));
        emit SignalCheckSpaceNotEnough(left, qint64(needed));
        m_records.setMainStatus(QStringLiteral("check_space_not_enough"));
        m_records.writeMain();
        emit SignalResetMoveFileList();
        emit SignalCheckFinished(checkElapsed, true, false);
        return;
    }

    QElapsedTimer clock;
    clock.start();
    CreateDownloadProcess();
    LD_CHUNK_LOGI("Create download process elapsed time: %lldms", static_cast<long long>(clock.elapsed()));

    if (m_downProcList.isEmpty() && m_merges.isEmpty()) {
        LD_CHUNK_LOGI("no task need process");
        m_records.setMainStatus(QStringLiteral("no_need_process"));
        m_records.writeMain();
        m_records.flush(true);
        emit SignalCheckFinished(checkElapsed, false, true);
        emit SignalChunkDownFinishNoNeedDownload(false, 0);
        return;
    }
    if (m_downProcList.isEmpty()) {
        LD_CHUNK_LOGI("only need process merge task");
        emit SignalCheckFinished(checkElapsed, true, true);
        emit SignalAllDownloadTaskDone();
    } else {
        emit SignalCheckFinished(checkElapsed, true, true);
    }

    StartHostLookups();
    clock.restart();
    RunMainEventLoop();
    LD_CHUNK_LOGI("Download elapsed time: %lldms", static_cast<long long>(clock.elapsed()));

    emit SignalChunkDownFinish(m_bEndedAborted, m_llDownloadTime);
    ReportMergeFailedStat();
}

quint64 LdChunkDownloadJob::NeededBytesAfterCheck()
{
    const quint64 total = m_model->totalSize;
    const quint64 needed = m_check.neededBytes(m_specifyFileList);
    m_llCurrentDownSize = total > needed ? total - needed : 0;
    LD_CHUNK_LOGI("m_llCurrentDownSize at check finished: %llu",
                  static_cast<unsigned long long>(m_llCurrentDownSize));
    return needed;
}

QString LdChunkDownloadJob::RefusalReason(int* code) const
{
    *code = kCodeNoResource;
    if (!m_model->valid)
        return QStringLiteral("chunk download refused: resource list of version %1 not built")
            .arg(shown(m_model->version));
    if (!m_bHasDestDir)
        return QStringLiteral("chunk download refused: no staging folder");
    if (!m_bHasChunkDir)
        return QStringLiteral("chunk download refused: no chunk folder");
    *code = kCodeFileRefused;
    const QSet<QString> wanted(m_specifyFileList.cbegin(), m_specifyFileList.cend());
    for (const LdChunkDownModel& file : qAsConst(m_model->fileModels)) {
        if (!wanted.isEmpty() && !wanted.contains(file.destPath))
            continue;
        QString reason;
        if (!LdChunkProcessUtil::checkModel(file, &reason))
            return QStringLiteral("chunk download refused: %1, path: %2").arg(reason, shown(file.destPath));
        if (ChunkDirOf(file).isEmpty() || DestPathOf(file).isEmpty())
            return QStringLiteral("chunk download refused: path outside the work folders: ") +
                   shown(file.destPath);
    }
    *code = 0;
    return QString();
}

void LdChunkDownloadJob::FinishRun()
{
    // Everything the run started on the pool ends before the run does; whatever is still running
    // is told to stop first.
    m_check.abortProcesses();
    const bool runningMerges = m_merges.anyRunning();
    m_pRetryHoldTimer->stop();
    if (runningMerges || m_bAborted.load() || m_bGaveUp) {
        for (LdChunkMergeProcess* process : m_merges.processes())
            process->setAborted();
    }
    FlushSmallStores();
    const bool ended = WaitForPoolTasks(m_timings.poolWaitMs);
    if (!ended)
        LD_CHUNK_LOGE("pool tasks still running after %d ms", m_timings.poolWaitMs);

    // The download processes own network managers and timers of this thread.
    for (LdChunkDownProcess* process :
         findChildren<LdChunkDownProcess*>(QString(), Qt::FindDirectChildrenOnly))
        delete process;
    m_downProcList.clear();
    m_finishedProcs.clear();
    qDeleteAll(m_networkManagers);
    m_networkManagers.clear();
    qDeleteAll(m_retiredNetworkManagers);
    m_retiredNetworkManagers.clear();
    for (QFutureWatcherBase* watcher :
         findChildren<QFutureWatcherBase*>(QString(), Qt::FindDirectChildrenOnly))
        delete watcher;
    if (ended) {
        for (LdChunkMergeProcess* process :
             findChildren<LdChunkMergeProcess*>(QString(), Qt::FindDirectChildrenOnly))
            delete process;
        m_merges.clear();
        m_check.deleteProcesses();
    }
    for (int id : qAsConst(m_lookupIds))
        QHostInfo::abortHostLookup(id);
    m_lookupIds.clear();
    if (m_nMainTimerId != 0) {
        killTimer(m_nMainTimerId);
        m_nMainTimerId = 0;
    }
    // Queued work for objects that are gone, or for a loop that is over.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    QCoreApplication::removePostedEvents(&m_check, QEvent::MetaCall);
    // What Qt still queued here for itself (the answer of a host look-up that was under way) is
    // delivered now: once this thread has ended it never would be, and its objects would be lost.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    m_bRunning.store(false);
}

void LdChunkDownloadJob::StartHostLookups()
{
    // Warms the resolver before the test; the answers are only logged. They come through a slot
    // named by its signature: Qt drops, without freeing it, the call object of a look-up given a
    // functor once the functor's context is gone, and a run can end before its look-ups have.
    QSet<QString> hosts;
    for (const LdCDNData& cdn : qAsConst(m_cdnList)) {
        const QString host = QUrl(cdn.url).host(QUrl::FullyDecoded);
        if (host.isEmpty() || hosts.contains(host))
            continue;
        hosts.insert(host);
        m_lookupIds << QHostInfo::lookupHost(host, this, SLOT(SlotHostLookedUp(QHostInfo)));
    }
}

void LdChunkDownloadJob::SlotHostLookedUp(const QHostInfo& info)
{
    QStringList addresses;
    for (const QHostAddress& address : info.addresses())
        addresses << address.toString();
    LD_CHUNK_LOGI("check host: %s %s", qUtf8Printable(shown(info.hostName())),
                  qUtf8Printable(addresses.join(QLatin1Char(' '))));
}

// ---------------------------------------------------------------------------------------------
// Check phase

void LdChunkDownloadJob::SlotUpdateCheckSize(qulonglong size)
{
    m_check.addCheckedBytes(size);
}

void LdChunkDownloadJob::SlotUpdateCheckDone()
{
    m_check.reportCheckDone();
}

void LdChunkDownloadJob::CreateDownloadProcess()
{
    const bool onlyWanted = !m_specifyFileList.isEmpty();
    QSet<int> wanted;
    for (const QString& path : qAsConst(m_specifyFileList))
        wanted.insert(m_check.destIndex().value(path, -1));
    for (int i = 0; i < m_model->fileModels.size(); ++i) {
        // An earlier check of the same versions may hold entries of files nobody asked for now.
        if (onlyWanted && !wanted.contains(i))
            continue;
        const LdChunkDownModel& file = m_model->fileModels.at(i);
        const auto it = m_check.cache()->m_results.constFind(file.destPath);
        if (it == m_check.cache()->m_results.constEnd() || it->m_nType != 4)
            continue;
        const QString chunkDir = ChunkDirOf(file);
        const QString destPath = DestPathOf(file);
        if (chunkDir.isEmpty() || destPath.isEmpty())
            continue;
        if (it->m_needDownloadIndexes.isEmpty())
            NewMergeTask(i, chunkDir, destPath);
        else
            NewDownloadTask(i, chunkDir, it->m_needDownloadIndexes, destPath, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Main loop and timer

void LdChunkDownloadJob::RunMainEventLoop()
{
    LD_CHUNK_LOGI("start event loop");
    QEventLoop loop;
    m_pLoop = &loop;

    emit SignalDownProgressUpdate(m_llCurrentDownSize, m_model->totalSize);
    if (!m_spCdnTest->isDone())
        m_spCdnTest->restart(&m_cdnList, m_nMaxRunningChunkNums, m_timings.tickMs, m_timings.cdnTestMs);
    if (m_cdnList.isEmpty())
        m_spCdnTest->setDone();

    int exitCode = 0;
    // An abort that came before the loop was connected ends it here.
    if (m_bAborted.load()) {
        LD_CHUNK_LOGI("exit loop by SignalAbort");
    } else {
        if (!m_bPaused.load()) {
            DispatchDownload(false);
            StartMainTimer();
        } else {
            LD_CHUNK_LOGI("download loop starts paused");
        }
        m_bLoopRunning.exchange(true);
        exitCode = loop.exec();
        m_bLoopRunning.exchange(false);
    }
    m_pLoop = nullptr;
    StopMainTimer();

    // Decided once, for the state file and the finish signal alike: an abort that comes after the
    // last task has ended finds nothing left to stop.
    m_bEndedAborted = (m_bAborted.load() || m_bGaveUp) && !(m_downProcList.isEmpty() && m_merges.isEmpty());
    m_records.setMainStatus(m_bEndedAborted ? QStringLiteral("abort") : QStringLiteral("finished"));
    UpdateDownloadTime();
    m_records.flush(true);
    LD_CHUNK_LOGI("event loop finished: %d", exitCode);
}

void LdChunkDownloadJob::StartMainTimer()
{
    if (m_nMainTimerId != 0)
        return;
    m_nMainTimerId = startTimer(m_timings.tickMs, Qt::CoarseTimer);
    m_downloadClock.start();
    LD_CHUNK_LOGI("MainTimer start, id: %d", m_nMainTimerId);
}

void LdChunkDownloadJob::StopMainTimer()
{
    if (m_nMainTimerId == 0)
        return;
    LD_CHUNK_LOGI("MainTimer kill, id: %d", m_nMainTimerId);
    killTimer(m_nMainTimerId);
    m_nMainTimerId = 0;
    // The time up to here still counts.
    UpdateDownloadTime();
    m_downloadClock.invalidate();
}

void LdChunkDownloadJob::UpdateDownloadTime()
{
    if (m_downloadClock.isValid())
        m_llDownloadTime += m_downloadClock.restart();
    m_nTimeSaveTicks = 0;
    m_records.setDownloadTime(m_llDownloadTime);
    m_records.writeMain();
}

void LdChunkDownloadJob::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_nMainTimerId || m_nMainTimerId == 0) {
        QObject::timerEvent(event);
        return;
    }
    if (m_bAborted.load()) {
        if (m_pLoop)
            m_pLoop->quit();
        return;
    }
    const quint64 tickBytes = m_llSecondBytes;
    m_llSecondBytes = 0;
    const quint64 speed = m_speedWindow.add(tickBytes, m_timings.tickMs);
    emit SignalDownSpeedUpdate(speed);
    emit SignalRestTimeUpdate(speed > 0 ? FormatRestTime(RemainingBytes() / speed) : kRestTimeUnknown);

    if (++m_nDiskCheckTicks > kDiskCheckTicks) {
        qint64 left = 0;
        const qint64 needed = qint64(RemainingBytes());
        if (!SpaceFor(m_chunkDir.absolutePath(), needed, left))
            emit SignalDownloadSpaceNotEnough(left, needed);
        m_nDiskCheckTicks = 0;
    }
    if (++m_nTimeSaveTicks >= kTimeSaveTicks)
        UpdateDownloadTime();
    m_records.flush(false);
    if (m_spCdnTest->isMeasuring())
        AdvanceCdnTest();
}

// ---------------------------------------------------------------------------------------------
// CDN test and dispatch

void LdChunkDownloadJob::AdvanceCdnTest()
{
    const LdChunkCdnTest::Step step = m_spCdnTest->tick();
    if (step == LdChunkCdnTest::Step::Done)
        FinishCdnTest();
    else if (step == LdChunkCdnTest::Step::NextCdn)
        DispatchDownload(false); // the CDNs that took the scored ones' places
}

void LdChunkDownloadJob::FinishCdnTest()
{
    // Requests on their way to a CDN far slower than the fastest would keep their chunks long after
    // the others are in: they are asked again of the ranking. The rest go on, real chunks as they are.
    const QSet<int> slow = m_spCdnTest->slowRequests();
    for (LdChunkDownProcess* process : qAsConst(m_downProcList))
        process->AbortMeasuredRequests(slow);
    // Failures of the measurement say something about that CDN, not about the files.
    m_nFailStreak = 0;
    m_nFailRounds = 0;
    for (LdChunkDownProcess* process : qAsConst(m_downProcList))
        process->ResetRetryCounter();
    LdChunkCdnTest::rank(m_cdnList);
    emit SignalCDNCheckResult(m_cdnList, m_strResourcesBasePath);
    DispatchDownload(false);
}

int LdChunkDownloadJob::CountRunningChunks(int* storing, qint64* storingBytes) const
{
    // The processes keep the totals; a run may hold thousands of them and this runs at every
    // dispatch.
#ifndef QT_NO_DEBUG
    int running = 0;
    int stored = 0;
    qint64 bytes = 0;
    qint64 unread = 0;
    for (const LdChunkDownProcess* process : m_downProcList) {
        running += process->RunningCount();
        stored += process->StoringCount();
        bytes += process->StoringBytes();
        unread += process->UnreadBytes();
    }
    Q_ASSERT_X(running == m_spFlightCounts->running && stored == m_spFlightCounts->storing &&
                   bytes == m_spFlightCounts->storingBytes && unread == m_spFlightCounts->unreadBytes,
               "LdChunkDownloadJob::CountRunningChunks", "flight totals out of step with the processes");
#endif
    if (storing)
        *storing = m_spFlightCounts->storing;
    if (storingBytes)
        *storingBytes = m_spFlightCounts->storingBytes;
    return m_spFlightCounts->running;
}

void LdChunkDownloadJob::DispatchDownload(bool decrement)
{
    // The processes know their requests in flight; the job's count follows them and never goes
    // below 0, whatever order the notices arrive in.
    Q_UNUSED(decrement)
    m_nRunningDownloadChunkNums = CountRunningChunks();
    m_llLeadFitsAt = -1;
    if (m_bAborted.load() || m_bPaused.load() || !m_pLoop || m_bGaveUp || m_pRetryHoldTimer->isActive())
        return;
    // A failure that scored the last CDN ended the measurement between two ticks.
    if (m_spCdnTest->takeFinished()) {
        FinishCdnTest();
        return;
    }
    // The measurement keeps as many requests in flight as the download after it: they go to the
    // CDNs under test, and under a limit they keep its pace (behind a long round trip one request
    // at a time could not). Each file first gets its own few, so that files end one after the
    // other; slots left over (the last files of an install) go to the files at the front too.
    const bool measuring = !m_spCdnTest->isDone();
    bool noCdn = false;
    if (!DispatchPass(LdChunkDownProcess::kMaxParallel, measuring, &noCdn) ||
        !DispatchPass(m_nMaxRunningChunkNums, measuring, &noCdn))
        return;
    if (noCdn && !measuring)
        GiveUp(LdChunkDownProcess::kCodeRetryLimit,
               QStringLiteral("no usable cdn in the list of %1 entries").arg(m_cdnList.size()));
}

bool LdChunkDownloadJob::DispatchPass(int mostInFlight, bool measuring, bool* noCdn)
{
    // Received chunks wait for the store threads with their bytes: a bounded number and size of
    // them, so that a slow disk holds the requests back instead of filling the memory.
    int storing = 0;
    qint64 storingBytes = 0;
    m_nRunningDownloadChunkNums = CountRunningChunks(&storing, &storingBytes);
    const int mostBuffered =
        m_nMaxRunningChunkNums + m_chunkStorePool.maxThreadCount() + m_smallChunkStorePool.maxThreadCount();
    const auto full = [&] {
        return m_nRunningDownloadChunkNums >= m_nMaxRunningChunkNums ||
               m_nRunningDownloadChunkNums + storing >= mostBuffered || storingBytes >= kMaxStoringBytes;
    };
    const QList<LdChunkDownProcess*> processes = m_downProcList;
    for (LdChunkDownProcess* process : processes) {
        for (;;) {
            if (m_bAborted.load() || full() || !WithinLimitLead(process))
                return false;
            QString base;
            int cdn = -1;
            if (measuring) {
                cdn = m_spCdnTest->pickCdn();
                if (cdn < 0)
                    return false;
                base = m_cdnList.at(cdn).url;
            }
            // One budget for the whole job: every request draws from it as its data arrives.
            const int answer = process->NextDownload(m_llSpeedLimit.load(), base, mostInFlight);
            if (answer != LdChunkDownProcess::NextStarted) {
                if (answer == LdChunkDownProcess::NextNoUsableCdn) {
                    *noCdn = true;
                    // A CDN under test that no request can go to is scored as failed.
                    if (measuring)
                        m_spCdnTest->fail(cdn);
                }
                break;
            }
            ++m_nRunningDownloadChunkNums;
            int& peak = measuring ? m_nPeakRunningInTest : m_nPeakRunning;
            peak = qMax(peak, m_nRunningDownloadChunkNums);
        }
    }
    return true;
}

bool LdChunkDownloadJob::WithinLimitLead(const LdChunkDownProcess* process)
{
    const qint64 limit = m_llSpeedLimit.load();
    const qint64 unread = m_spFlightCounts->unreadBytes;
    if (limit <= 0 || unread <= 0)
        return true;
    const qint64 fitsAt = limit * kLimitLeadMs / 1000 - process->NextChunkSize();
    if (unread <= fitsAt)
        return true;
    m_llLeadFitsAt = qMax<qint64>(0, fitsAt);
    return false;
}

void LdChunkDownloadJob::RequestDispatch()
{
    // One queued dispatch serves every slot freed before it runs: it looks at all of them.
    if (m_bDispatchQueued)
        return;
    m_bDispatchQueued = true;
    emit SignalNeedDownloadNextChunk();
}

void LdChunkDownloadJob::QueueSmallStore(const std::function<void()>& work)
{
    m_pendingSmallStores.push_back(work);
    RequestDispatch();
}

void LdChunkDownloadJob::FlushSmallStores()
{
    if (m_pendingSmallStores.empty())
        return;
    auto batch = std::make_shared<std::vector<std::function<void()>>>();
    batch->swap(m_pendingSmallStores);
    RunOnPool(
        [batch] {
            for (const std::function<void()>& work : *batch)
                work();
        },
        &m_smallChunkStorePool);
}

void LdChunkDownloadJob::MoveToBack(LdChunkDownProcess* proc)
{
    if (m_downProcList.removeOne(proc))
        m_downProcList.append(proc);
}

class LdChunkDownloadJob::ProcessEvents final : public LdChunkDownProcess::Listener
{
public:
    ProcessEvents(LdChunkDownloadJob* job, int fileIndex, const QString& chunkDir, const QString& destPath,
                  bool recheck)
        : m_job(job), m_fileIndex(fileIndex), m_chunkDir(chunkDir), m_destPath(destPath), m_recheck(recheck)
    {
    }

    void started(P*) override
    {
        if (!m_recheck)
            return;
        // The file is fetched again: what the check counted as present is not any more.
        const LdChunkDownModel* file = m_job->FileAt(m_fileIndex);
        if (!file)
            return;
        const quint64 present =
            m_job->m_check.cache()->m_results.value(file->destPath).m_llNoNeedDownloadSize;
        const quint64 drop = file->size > present ? file->size - present : 0;
        m_job->m_llCurrentDownSize =
            m_job->m_llCurrentDownSize > drop ? m_job->m_llCurrentDownSize - drop : 0;
        emit m_job->SignalReDownload();
    }
    void retryDownload(P*, int retryTimes) override
    {
        LdChunkDownloadJob* job = m_job;
        QMetaObject::invokeMethod(
            job, [job, retryTimes] { job->SlotRetryDownload(retryTimes); }, Qt::QueuedConnection);
    }
    void retryFile(P*, const QString& destPath, int retryTimes, P::ChunkDownError err) override
    {
        LdChunkDownloadJob* job = m_job;
        QMetaObject::invokeMethod(
            job, [job, destPath, retryTimes, err] { job->SlotRetryFile(destPath, retryTimes, err); },
            Qt::QueuedConnection);
    }
    void downloadBytes(P*, int bytes) override { m_job->SlotUpdateDownloadBytes(qulonglong(qMax(0, bytes))); }
    void chunkSucceeded(P* proc, qulonglong chunkSize) override
    {
        m_job->SlotPerChunkDownloadSucceed(chunkSize, proc, m_recheck);
    }
    void chunkFailed(P* proc, P::ChunkDownError err, int errCode, const QString& errString) override
    {
        m_job->SlotPerChunkDownloadFailed(err, errCode, errString, proc);
    }
    void requestsFailed(P* proc, P::ChunkDownError err, int runningSize) override
    {
        m_job->SlotChunkDownProcessFailed(err, runningSize, proc);
    }
    void finished(P* proc) override
    {
        m_job->SlotChunkDownProcessSucceed(proc, m_fileIndex, m_chunkDir, m_destPath);
    }
    void aborted(P*, int count) override
    {
        m_job->m_nRunningDownloadChunkNums = m_job->CountRunningChunks();
        LD_CHUNK_LOGD("m_nRunningDownloadChunkNums: %d, count: %d, destPath: %s",
                      m_job->m_nRunningDownloadChunkNums, count, qUtf8Printable(m_destPath));
    }
    void readyToDownload(P*) override
    {
        LdChunkDownloadJob* job = m_job;
        QMetaObject::invokeMethod(
            job, [job] { job->DispatchDownload(false); }, Qt::QueuedConnection);
    }
    void chunkReceived(P*) override { m_job->RequestDispatch(); }
    void retryLimitReached(P* proc, int errCode, const QString& errString) override
    {
        m_job->OnRetryLimitReached(proc, errCode, errString);
    }

private:
    LdChunkDownloadJob* const m_job;
    const int m_fileIndex;
    const QString m_chunkDir;
    const QString m_destPath;
    const bool m_recheck;
};

void LdChunkDownloadJob::NewDownloadTask(int fileIndex, const QString& chunkDir, const QList<int>& indexes,
                                         const QString& destPath, bool recheck)
{
    const LdChunkDownModel* file = FileAt(fileIndex);
    if (!file)
        return;
    LD_CHUNK_LOGI("new download task: %s", qUtf8Printable(destPath));
    auto* proc = new LdChunkDownProcess(*file, m_cdnList, m_strResourcesBasePath, chunkDir, indexes,
                                        m_bHttp2Allowed, this);
    proc->setLimits(m_timings.processLimits);
    proc->setSpeedLimiter(m_spSpeedLimiter);
    proc->setFlightCounts(m_spFlightCounts);
    proc->setRequestRates(m_spRequestRates);
    proc->setFolderSet(m_spFolders);
    proc->setWholeFileDestination(destPath);
    // A file the check found nothing of has no chunk with kept bytes either.
    proc->setMayHaveKeptBytes(!m_check.nothingOnDisk(file->destPath));
    proc->setNetworkAccessManager(SharedNetworkManager());
    proc->setCdnTest(m_spCdnTest);
    // Hashing and storing chunks runs on the pool; the job thread only receives.
    quint64 largestChunk = 0;
    for (const ChunkInfo& chunk : file->chunkInfos)
        largestChunk = qMax(largestChunk, chunk.size);
    QThreadPool* storePool =
        largestChunk < quint64(kSmallChunkBytes) ? &m_smallChunkStorePool : &m_chunkStorePool;
    const std::function<void()> hook = m_fnChunkStoreHook;
    const bool small = storePool == &m_smallChunkStorePool;
    proc->setPoolRunner([this, storePool, small, hook](const std::function<void()>& work) {
        std::function<void()> store = work;
        if (hook) {
            store = [hook, work] {
                hook();
                work();
            };
        }
        if (small)
            QueueSmallStore(store);
        else
            RunOnPool(store, storePool);
    });
    proc->setListener(std::make_unique<ProcessEvents>(this, fileIndex, chunkDir, destPath, recheck));
    m_downProcList.append(proc);
}

void LdChunkDownloadJob::OnRetryLimitReached(LdChunkDownProcess* proc, int errCode, const QString& errString)
{
    Q_UNUSED(proc)
    // During the measurement a failing CDN only scores badly; its processes start over afterwards.
    if (m_spCdnTest->isMeasuring()) {
        LD_CHUNK_LOGW("retry limit during the cdn test ignored: %s", qUtf8Printable(errString));
        return;
    }
    // One file that no CDN serves keeps the whole set from being installed.
    GiveUp(errCode, errString);
}

void LdChunkDownloadJob::NoteChunkFailure(LdChunkDownProcess::ChunkDownError err)
{
    // The measurement scores the CDN of a failed request itself.
    if (m_spCdnTest->isMeasuring())
        return;
    // Requests that were in flight when a round was complete belong to that round.
    if (m_bGaveUp || m_pRetryHoldTimer->isActive())
        return;
    const int cdns = qMax(1, m_cdnList.size());
    if (++m_nFailStreak % cdns != 0)
        return;
    ++m_nFailRounds;
    const LdChunkDownProcess::Limits& limits = m_timings.processLimits;
    if (m_nFailRounds >= qMax(1, limits.retryRounds)) {
        GiveUp(LdChunkDownProcess::kCodeRetryLimit + int(err),
               QStringLiteral(
                   "chunk download gave up: no chunk stored over %1 rounds of %2 cdns, last error: %3")
                   .arg(QString::number(m_nFailRounds), QString::number(cdns), QString::number(int(err))));
        return;
    }
    const qint64 delay = qMin<qint64>(qint64(qMax(0, limits.retryBaseDelayMs)) << qMin(m_nFailRounds - 1, 30),
                                      qMax(limits.retryBaseDelayMs, limits.retryMaxDelayMs));
    LD_CHUNK_LOGW("no chunk stored over %d rounds of %d cdns, next request in %lld ms", m_nFailRounds, cdns,
                  static_cast<long long>(delay));
    m_pRetryHoldTimer->start(int(delay));
}

void LdChunkDownloadJob::NoteChunkStored()
{
    m_nFailStreak = 0;
    m_nFailRounds = 0;
    if (m_pRetryHoldTimer->isActive()) {
        m_pRetryHoldTimer->stop();
        RequestDispatch();
    }
}

void LdChunkDownloadJob::GiveUp(int errCode, const QString& errString)
{
    if (m_bGaveUp)
        return;
    m_bGaveUp = true;
    m_pRetryHoldTimer->stop();
    RaiseCritical(errCode, errString);
    // The chunks stored so far stay for the next run.
    AbortProcesses(m_downProcList);
    if (m_pLoop)
        m_pLoop->quit();
}

void LdChunkDownloadJob::SlotUpdateDownloadBytes(qulonglong downloadBytes)
{
    m_llSecondBytes += downloadBytes;
    // Called from inside a read: the request that now fits the lead starts right after it.
    if (m_llLeadFitsAt >= 0 && m_spFlightCounts->unreadBytes <= m_llLeadFitsAt) {
        m_llLeadFitsAt = -1;
        RequestDispatch();
    }
}

void LdChunkDownloadJob::SlotRetryFile(QString destPath, int retryTimes,
                                       LdChunkDownProcess::ChunkDownError err)
{
    bool known = false;
    const LdEXE::DOWNLOAD_RETRY_REASON reason = retryReason(err, &known);
    if (!known)
        LD_CHUNK_LOGE("SlotRetryFile not handle error: %d", int(err));
    emit SignalNeedRetryDownload(destPath, retryTimes, reason);
}

void LdChunkDownloadJob::SlotRetryDownload(int retryTimes)
{
    emit SignalRetryDownload(retryTimes, m_downProcList.size());
}

void LdChunkDownloadJob::SlotPerChunkDownloadFailed(LdChunkDownProcess::ChunkDownError err, int errCode,
                                                    QString errString, LdChunkDownProcess* proc)
{
    LD_CHUNK_LOGW("PerChunkDownloadFailed error: %d, errCode: %d", int(err), errCode);
    MoveToBack(proc);
    // Requests of one file that were in flight together and fail on the same CDN are one failure
    // of that CDN, as the file counts them (many of one file run side by side at the end).
    if (!proc || proc->LastFailureCounted())
        NoteChunkFailure(err);
    RequestDispatch();
    // A disk that refuses chunk files refuses all of them: the user hears of it once.
    if (err == LdChunkDownProcess::ChunkFileError && !m_bChunkFileReported) {
        m_bChunkFileReported = true;
        RaiseCritical(errCode, errString);
    }
}

void LdChunkDownloadJob::SlotPerChunkDownloadSucceed(qulonglong chunkSize, LdChunkDownProcess* proc,
                                                     bool recheck)
{
    Q_UNUSED(proc)
    Q_UNUSED(recheck)
    NoteChunkStored();
    m_llCurrentDownSize = qMin<quint64>(m_llCurrentDownSize + chunkSize, m_model->totalSize);
    emit SignalDownProgressUpdate(m_llCurrentDownSize, m_model->totalSize);
    RequestDispatch();
}

void LdChunkDownloadJob::SlotPerChunkDownloadSucceed(qulonglong chunkSize, LdChunkDownProcess* proc)
{
    SlotPerChunkDownloadSucceed(chunkSize, proc, false);
}

void LdChunkDownloadJob::SlotChunkDownProcessFailed(LdChunkDownProcess::ChunkDownError err, int runningSize,
                                                    LdChunkDownProcess* proc)
{
    LD_CHUNK_LOGW("SlotChunkDownProcessFailed error: %d, runningSize: %d", int(err), runningSize);
    MoveToBack(proc);
    NoteChunkFailure(err);
    if (runningSize > 0)
        RequestDispatch();
}

void LdChunkDownloadJob::SlotChunkDownProcessSucceed(LdChunkDownProcess* proc, int index,
                                                     QString fileChunkDir, QString destFilePath)
{
    LD_CHUNK_LOGI("ChunkDownProcessFinished: %s", qUtf8Printable(destFilePath));
    m_downProcList.removeOne(proc);
    // Deleted by the next dispatch, which runs from the event loop: one queued call for the
    // whole batch instead of a deferred delete each.
    m_finishedProcs.append(proc);
    RequestDispatch();
    const bool storedWhole = proc->StoredWholeFile();
    if (storedWhole) {
        // Its one chunk is the file, stored in place: nothing to merge.
        const LdChunkDownModel* file = FileAt(index);
        if (file && !m_check.nothingOnDisk(file->destPath))
            RemoveChunkDir(fileChunkDir); // left by an earlier run
        // Looked up by its store once named (linking it into place changed its change time).
        RecordStagedFile(index, proc->StoredFileModifiedMs(), proc->StoredFileIdentity());
    } else {
        NewMergeTask(index, fileChunkDir, destFilePath);
    }
    if (m_downProcList.isEmpty()) {
        LD_CHUNK_LOGI("all download complete");
        emit SignalDownSpeedUpdate(0);
        emit SignalRestTimeUpdate(kRestTimeUnknown);
        emit SignalAllDownloadTaskDone();
    }
    if (storedWhole)
        CheckAllTaskDone();
}

// ---------------------------------------------------------------------------------------------
// Merges and re-checks

void LdChunkDownloadJob::NewMergeTask(int fileIndex, const QString& chunkDir, const QString& destPath)
{
    const LdChunkDownModel* file = FileAt(fileIndex);
    if (!file)
        return;
    LD_CHUNK_LOGI("new merge task: %s", qUtf8Printable(destPath));
    auto* proc = new LdChunkMergeProcess(*file, chunkDir, destPath, this);
    const FreeSpaceFunc freeSpace = m_fnFreeSpace;
    proc->setFreeSpaceQuery([freeSpace](const QFileInfo& path, qint64 needed, qint64& left) {
        const qint64 available = freeSpace ? freeSpace(path.absolutePath()) : -1;
        // The check asked for the download's bytes plus the reserve; the merge writes into that
        // reserve (its chunks go once it is done), so it asks only for room that is really there.
        return LdChunkDownModel::enoughSpace(available >= 0, available + LdChunkDownModel::kReservedBytes,
                                             needed, left);
    });
    proc->setFolderSet(m_spFolders);
    proc->setDestinationAbsent(m_check.nothingOnDisk(file->destPath));
    m_merges.add(proc, fileIndex, chunkDir, destPath);
    const std::shared_ptr<LdChunkMergeOutcome> outcome = m_merges.find(proc)->outcome;
    // Recorded on the pool thread, read here once the task has ended.
    connect(
        proc, &LdChunkMergeProcess::SignalMergeFailed, proc,
        [outcome](LdChunkMergeProcess::ChunkMergeError err, int code, const QString& text) {
            outcome->succeeded = false;
            outcome->err = err;
            outcome->code = code;
            outcome->text = text;
        },
        Qt::DirectConnection);
    connect(
        proc, &LdChunkMergeProcess::SignalMergeSucceed, proc,
        [outcome](qulonglong elapsedMs) {
            outcome->succeeded = true;
            outcome->elapsedMs = elapsedMs;
        },
        Qt::DirectConnection);
    connect(proc, &LdChunkMergeProcess::SignalSpaceNotEnough, this,
            &LdChunkDownloadJob::SignalMergeSpaceNotEnough, Qt::QueuedConnection);
    proc->setRunFlags(m_spRunFlags);
    // Listed as waiting: when paused or aborted, the next continue starts it.
    if (!m_bAborted.load() && !m_bPaused.load())
        StartMerge(proc);
}

void LdChunkDownloadJob::StartMerge(LdChunkMergeProcess* proc)
{
    if (!m_merges.start(proc))
        return;
    const LdChunkMergeTable::Entry& entry = *m_merges.find(proc);
    proc->clearAborted();
    const std::shared_ptr<LdChunkMergeOutcome> outcome = entry.outcome;
    const QString chunkDir = entry.chunkDir;
    const QString destPath = entry.destPath;
    // The end is posted back to the job, which outlives every pool task it started.
    RunOnPool([this, proc, outcome, chunkDir, destPath] {
        if (proc->Merge())
            TidyMergedFile(outcome.get(), chunkDir, destPath);
        QMetaObject::invokeMethod(
            this, [this, proc] { OnMergeTaskEnded(proc); }, Qt::QueuedConnection);
    });
}

void LdChunkDownloadJob::TidyMergedFile(LdChunkMergeOutcome* outcome, const QString& chunkDir,
                                        const QString& destPath)
{
    // What follows a merge on disk is done by its pool task, not by the job's thread, which
    // receives every chunk of the job.
    LD_CHUNK_LOGI("MergeSucceed elapsed: %llums, %s", static_cast<unsigned long long>(outcome->elapsedMs),
                  qUtf8Printable(destPath));
    // One look-up gives both the record's time and the identity it vouches for.
    outcome->identity = LdFileIdentity::of(destPath);
    outcome->modifiedMs = outcome->identity.mtimeNs / 1000000;
    RemoveChunkDir(chunkDir);
    outcome->tidied = true;
}

void LdChunkDownloadJob::RemoveChunkDir(const QString& chunkDir)
{
    if (chunkDir.isEmpty())
        return;
    // A folder the merge emptied (a file of one chunk takes its chunk file) goes with one call.
    if (::rmdir(QFile::encodeName(chunkDir).constData()) == 0) {
        LD_CHUNK_LOGI("remove chunkDir result: true, path: %s", qUtf8Printable(chunkDir));
        return;
    }
    if (!QFileInfo(chunkDir).isDir())
        return;
    if (QDir(chunkDir).removeRecursively())
        LD_CHUNK_LOGI("remove chunkDir result: true, path: %s", qUtf8Printable(chunkDir));
    else
        LD_CHUNK_LOGW("remove chunkDir result: false, path: %s", qUtf8Printable(chunkDir));
}

void LdChunkDownloadJob::OnMergeTaskEnded(LdChunkMergeProcess* proc)
{
    // Waiting until a success takes it off the list or a failure decides otherwise.
    if (!m_merges.setPhase(proc, LdChunkMergeTable::Waiting))
        return;
    const LdChunkMergeTable::Entry& entry = *m_merges.find(proc);
    const LdChunkMergeOutcome outcome = *entry.outcome;
    if (outcome.succeeded)
        SlotMergeSucceed(outcome.elapsedMs, proc, entry.destPath);
    else
        SlotMergeFailed(outcome.err, outcome.code, outcome.text, proc);
}

void LdChunkDownloadJob::SlotMergeSucceed(qulonglong elapsedMs, LdChunkMergeProcess* proc,
                                          QString destFilePath)
{
    const LdChunkMergeTable::Entry state = m_merges.take(proc);
    // The job's own merges were logged and tidied up by their pool task.
    const bool tidied = state.outcome && state.outcome->tidied;
    if (!tidied)
        LD_CHUNK_LOGI("MergeSucceed elapsed: %llums, %s", static_cast<unsigned long long>(elapsedMs),
                      qUtf8Printable(destFilePath));
    const LdFileIdentity identity = tidied ? state.outcome->identity : LdFileIdentity::of(destFilePath);
    const qint64 modified =
        tidied ? state.outcome->modifiedMs : QFileInfo(destFilePath).lastModified().toMSecsSinceEpoch();
    RecordStagedFile(state.fileIndex, modified, identity);
    // Its task has ended, so nothing uses it any more.
    delete proc;
    if (!tidied)
        RemoveChunkDir(state.chunkDir);
    CheckAllTaskDone();
}

void LdChunkDownloadJob::RecordStagedFile(int fileIndex, qint64 modifiedMs, const LdFileIdentity& identity,
                                          bool dataOnDisk)
{
    const LdChunkDownModel* file = FileAt(fileIndex);
    if (!file)
        return;
    m_check.noteSomethingOnDisk(file->destPath);
    QJsonObject record;
    record.insert(QStringLiteral("size"), double(file->size));
    record.insert(QStringLiteral("md5"), file->md5);
    record.insert(QStringLiteral("ts"), double(modifiedMs));
    record.insert(QLatin1String(LdChunkCheckProcess::kFileIdKey), identity.toText());
    m_records.addFinished(file->destPath, record, dataOnDisk);

    CheckProcessResult done;
    done.m_strRelativePath = file->destPath;
    done.m_nType = 2;
    done.m_llNoNeedDownloadSize = file->size;
    done.m_strSourceDir = m_destDir.absolutePath();
    done.m_bValid = true;
    done.m_identity = identity;
    m_check.cache()->m_results.insert(file->destPath, done);
}

void LdChunkDownloadJob::CheckAllTaskDone()
{
    if (m_downProcList.isEmpty() && m_merges.isEmpty())
        emit SignalAllTaskDone();
}

void LdChunkDownloadJob::SlotMergeFailed(LdChunkMergeProcess::ChunkMergeError err, int errCode,
                                         QString errString, LdChunkMergeProcess* proc)
{
    const LdChunkMergeTable::Entry* entry = m_merges.find(proc);
    // Not listed, or running again already.
    if (!entry || entry->phase != LdChunkMergeTable::Waiting)
        return;
    const QString destPath = entry->destPath;
    const int fileIndex = entry->fileIndex;
    if (err == LdChunkMergeProcess::Aborted) {
        // A continue that came while the merge was stopping: it runs again now.
        if (!m_bPaused.load() && !m_bAborted.load())
            StartMerge(proc);
        return;
    }
    LD_CHUNK_LOGW("MergeFailed error: %d, from %s", int(err), qUtf8Printable(destPath));
    ++m_mergeFailedStat[int(err)];
    const qint64 now = monotonicMs();
    if (now - s_lastMergeStatReportMs.load() > m_timings.mergeStatReportMs) {
        s_lastMergeStatReportMs.store(now);
        ReportMergeFailedStat();
    }
    // Waits for a continue unless a re-check takes it over below.
    const LdChunkDownModel* file = FileAt(fileIndex);
    switch (err) {
    case LdChunkMergeProcess::DiskSpaceNotEnough:
        break;
    case LdChunkMergeProcess::ChunkFileError:
    case LdChunkMergeProcess::DestMD5WrongError:
        if (file && m_reDownloaded.contains(file->destPath)) {
            // Its chunks were checked and fetched again already: more of the same will not help.
            RaiseCritical(errCode, errString);
            break;
        }
        LD_CHUNK_LOGI("ReCheck failed task");
        ReCheckFailedTask(fileIndex, proc);
        break;
    case LdChunkMergeProcess::DestFileError:
        RaiseCritical(errCode, errString);
        break;
    default:
        LD_CHUNK_LOGD("not handle err: %d", int(err));
        break;
    }
}

void LdChunkDownloadJob::ReportMergeFailedStat()
{
    if (m_mergeFailedStat.isEmpty())
        return;
    QJsonObject stat;
    for (auto it = m_mergeFailedStat.constBegin(); it != m_mergeFailedStat.constEnd(); ++it)
        stat.insert(LdChunkMergeProcess::chunkMergeErrorName(it.key()), it.value());
    emit SignalReportMergeFailedStat(QStringLiteral("MergeFailedStat: ") +
                                     QString::fromUtf8(QJsonDocument(stat).toJson(QJsonDocument::Compact)));
}

void LdChunkDownloadJob::ReCheckFailedTask(int fileIndex, LdChunkMergeProcess* failedProc)
{
    const LdChunkDownModel* file = FileAt(fileIndex);
    if (!file || !m_merges.setPhase(failedProc, LdChunkMergeTable::ReChecking))
        return;
    m_reDownloaded.insert(file->destPath);
    LdChunkCheckProcess* checkProc = m_check.startRecheck(*file);
    // Written on the pool thread, read here once the task has ended.
    auto result = std::make_shared<CheckProcessResult>();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, fileIndex, failedProc, checkProc, result] {
                watcher->deleteLater();
                OnReCheckDone(fileIndex, failedProc, checkProc, *result);
            });
    watcher->setFuture(RunOnPool([checkProc, result] { *result = checkProc->CheckNeedDownload(); }));
}

void LdChunkDownloadJob::OnReCheckDone(int fileIndex, LdChunkMergeProcess* failedProc,
                                       LdChunkCheckProcess* checkProc, const CheckProcessResult& result)
{
    m_check.forgetRecheck(checkProc);
    m_merges.take(failedProc);
    delete failedProc;

    const LdChunkDownModel* file = FileAt(fileIndex);
    if (!file || m_bAborted.load()) {
        CheckAllTaskDone();
        return;
    }
    if (!result.m_bValid) {
        RaiseCritical(LdChunkMergeProcess::kCodeMd5,
                      QStringLiteral("re-check failed, path: ") + file->destPath);
        CheckAllTaskDone();
        return;
    }
    CheckProcessResult entry = result;
    const QString chunkDir = ChunkDirOf(*file);
    const QString destPath = DestPathOf(*file);
    if (entry.m_nType == 4) {
        if (entry.m_needDownloadIndexes.isEmpty() && !file->chunkInfos.isEmpty()) {
            // Every chunk checks out, yet the merged file did not: they are fetched once more.
            if (QFileInfo(chunkDir).isDir() && !QDir(chunkDir).removeRecursively())
                LD_CHUNK_LOGW("remove chunkDir result: false, path: %s", qUtf8Printable(chunkDir));
            LD_CHUNK_LOGW("chunks of %s checked right but merged wrong, downloading them again",
                          qUtf8Printable(file->destPath));
            entry.m_needDownloadIndexes.clear();
            for (int i = 0; i < file->chunkInfos.size(); ++i)
                entry.m_needDownloadIndexes << i;
            entry.m_llNoNeedDownloadSize = 0;
        }
        m_check.cache()->m_results.insert(file->destPath, entry);
        if (entry.m_needDownloadIndexes.isEmpty()) {
            NewMergeTask(fileIndex, chunkDir, destPath);
        } else {
            NewDownloadTask(fileIndex, chunkDir, entry.m_needDownloadIndexes, destPath, true);
            DispatchDownload(false);
        }
        return;
    }
    m_check.cache()->m_results.insert(file->destPath, entry);
    if (entry.m_nType == 1 || entry.m_nType == 5) {
        // The staged copy is wrong and the one in place is right: nothing must be moved over it.
        if (QFileInfo(destPath).isFile() && !QFile::remove(destPath))
            LD_CHUNK_LOGW("remove wrong staged file failed, path: %s", qUtf8Printable(destPath));
    }
    LD_CHUNK_LOGI("re-check found a complete copy, type: %d, path: %s", entry.m_nType,
                  qUtf8Printable(file->destPath));
    CheckAllTaskDone();
}

// ---------------------------------------------------------------------------------------------
// Pause and continue, on the job's thread

void LdChunkDownloadJob::AbortDownloads()
{
    AbortProcesses(m_downProcList);
}

void LdChunkDownloadJob::AbortProcesses(const QList<LdChunkDownProcess*>& processes)
{
    bool inFlight = false;
    for (LdChunkDownProcess* process : processes) {
        inFlight = inFlight || process->RepliesInFlight() > 0;
        process->Abort();
    }
    if (inFlight)
        RenewNetworkManagers();
}

QNetworkAccessManager* LdChunkDownloadJob::SharedNetworkManager()
{
    while (m_networkManagers.size() < kNetworkManagers) {
        auto* manager = new LdPlainHttpAccessManager;
        // One file alone (the last of an install) may have every request of the job in flight.
        manager->setMaxConnectionsPerHost(m_nMaxRunningChunkNums);
        m_networkManagers.append(manager);
    }
    m_nNextNetworkManager = (m_nNextNetworkManager + 1) % m_networkManagers.size();
    return m_networkManagers.at(m_nNextNetworkManager);
}

void LdChunkDownloadJob::RenewNetworkManagers()
{
    if (m_networkManagers.isEmpty())
        return;
    const QList<QNetworkAccessManager*> old = m_networkManagers;
    m_networkManagers.clear();
    // Processes with a request still in flight keep theirs until it ends.
    for (LdChunkDownProcess* process : qAsConst(m_downProcList)) {
        if (process->RepliesInFlight() == 0)
            process->setNetworkAccessManager(SharedNetworkManager());
    }
    for (QNetworkAccessManager* manager : old) {
        bool used = false;
        for (LdChunkDownProcess* process : qAsConst(m_downProcList))
            used = used || process->SharedNetworkManagerInUse() == manager;
        // One still serving a request is kept until the end of the run.
        if (used)
            m_retiredNetworkManagers.append(manager);
        else
            delete manager;
    }
}

void LdChunkDownloadJob::SlotPause()
{
    // Running merges see the pause in the shared flags and stop; they run again on continue.
    AbortDownloads();
    StopMainTimer();
    emit SignalDownSpeedUpdate(0);
    emit SignalRestTimeUpdate(kRestTimeUnknown);
    m_records.flush(true);
}

void LdChunkDownloadJob::SlotContinue()
{
    if (m_bAborted.load() || m_bPaused.load() || !m_pLoop)
        return;
    StartMainTimer();
    if (!m_spCdnTest->isDone())
        m_spCdnTest->restart(&m_cdnList, m_nMaxRunningChunkNums, m_timings.tickMs, m_timings.cdnTestMs);
    // A continue is also the user's answer to a critical error: every process may try again.
    m_nFailStreak = 0;
    m_nFailRounds = 0;
    m_pRetryHoldTimer->stop();
    m_bChunkFileReported = false;
    for (LdChunkDownProcess* process : qAsConst(m_downProcList)) {
        if (process->IsRetryLimitReached() || m_spCdnTest->isMeasuring())
            process->ResetRetryCounter();
    }
    DispatchDownload(false);
    LD_CHUNK_LOGI("continue merge proc size: %d", m_merges.size());
    for (LdChunkMergeProcess* proc : m_merges.processes()) {
        const LdChunkMergeTable::Entry* entry = m_merges.find(proc);
        // A running one may not have seen the pause; if it has, its end starts it again. One under
        // a re-check is replaced by the check's result.
        if (entry && entry->phase == LdChunkMergeTable::Waiting && !proc->isRunning())
            StartMerge(proc);
    }
}
