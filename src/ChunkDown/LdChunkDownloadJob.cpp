#include "ChunkDown/LdChunkDownloadJob.h"

#include "ChunkDown/LdChunkLog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

LdChunkDownloadJob::LdChunkDownloadJob(std::unique_ptr<LdChunkCheckCache>& checkCacheOwner,
                                       const QSharedPointer<LdGameChunkResourceModel>& model,
                                       const QList<LdCDNData>& cdnList, const QString& resourcesBasePath,
                                       const QString& chunkDirPath, const QString& destDirPath,
                                       const QStringList& additionDirPaths,
                                       const QSharedPointer<LdGameChunkResourceModel>& localModel,
                                       const QString& localVersion, const QString& gameDirPath,
                                       const int& http2Allowed, const QDir& mainDir, bool ignoreDiff,
                                       const CheckFunc& checkFunc, int speedWindowSeconds, QObject* parent)
    : QObject(parent), m_pCheckCache(std::move(checkCacheOwner)), m_model(model), m_cdnList(cdnList),
      m_strResourcesBasePath(resourcesBasePath), m_chunkDir(QDir::cleanPath(chunkDirPath)),
      m_destDir(QDir::cleanPath(destDirPath)), m_localModel(localModel), m_strLocalVersion(localVersion),
      m_strGameDir(QDir::cleanPath(gameDirPath)), m_bHttp2Allowed(http2Allowed != 0), m_mainDir(mainDir),
      m_bIgnoreDiff(ignoreDiff), m_checkFunc(checkFunc), m_nSpeedWindowSize(speedWindowSeconds)
{
    setObjectName(QStringLiteral("LdChunkDownloadJob_%1").arg(QDateTime::currentSecsSinceEpoch()));
    for (const QString& path : additionDirPaths)
        m_additionDirs.append(QDir(QDir::cleanPath(path)));
}

LdChunkDownloadJob::~LdChunkDownloadJob() = default;

void LdChunkDownloadJob::Run()
{
    if (m_bRunning.exchange(true))
        return;
    LD_CHUNK_LOGI("Chunk download job run");
    // The check cache holds for one pair of versions; another pair starts from an empty one.
    const QString version = m_model ? m_model->version : QString();
    const QString localVersion = m_localModel ? m_localModel->version : QString();
    if (!m_pCheckCache || m_pCheckCache->m_strVersion != version ||
        m_pCheckCache->m_strLocalVersion != localVersion) {
        m_pCheckCache.reset(new LdChunkCheckCache());
        m_pCheckCache->m_strVersion = version;
        m_pCheckCache->m_strLocalVersion = localVersion;
    }
    emit SignalResetMoveFileList();
    if (m_bAborted.load()) {
        emit SignalResetMoveFileList();
        emit SignalCheckAborted();
        m_bRunning.store(false);
        return;
    }
    emit SignalCheckFinished(0, true, true);
    emit SignalAllDownloadTaskDone();
    emit SignalAllTaskDone();
    emit SignalChunkDownFinish(m_bAborted.load(), m_llDownloadTime);
    m_bRunning.store(false);
}

void LdChunkDownloadJob::Abort()
{
    m_bAborted.exchange(true);
    emit SignalAbort();
}

void LdChunkDownloadJob::Pause()
{
    if (!m_bLoopRunning.load() || m_bPaused.load())
        return;
    m_bPaused.exchange(true);
    emit SignalDownloadPause();
}

void LdChunkDownloadJob::Continue()
{
    if (!m_bLoopRunning.load() || !m_bPaused.load())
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
}

std::unique_ptr<LdChunkCheckCache> LdChunkDownloadJob::TakeCheckCache()
{
    if (m_bRunning.load())
        return nullptr;
    return std::move(m_pCheckCache);
}

void LdChunkDownloadJob::AddPoolTask(const QFuture<void>& future)
{
    QMutexLocker locker(&m_poolTaskMutex);
    // Finished ones are dropped here so that the list stays as long as the tasks in flight.
    for (auto it = m_poolTasks.begin(); it != m_poolTasks.end();) {
        if (it->isFinished())
            it = m_poolTasks.erase(it);
        else
            ++it;
    }
    m_poolTasks.append(future);
}

bool LdChunkDownloadJob::WaitForPoolTasks(int timeoutMs)
{
    QList<QFuture<void>> tasks;
    {
        QMutexLocker locker(&m_poolTaskMutex);
        tasks = m_poolTasks;
    }
    QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(timeoutMs));
    // QFuture has no timed wait; a finished future costs nothing to ask.
    for (const QFuture<void>& task : qAsConst(tasks)) {
        while (!task.isFinished()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
    }
    return true;
}

// The slots below belong to the check, download and merge phases, which this build does not run yet.

void LdChunkDownloadJob::SlotUpdateCheckSize(qulonglong) {}

void LdChunkDownloadJob::SlotUpdateCheckDone() {}

void LdChunkDownloadJob::SlotPause() {}

void LdChunkDownloadJob::SlotContinue() {}

void LdChunkDownloadJob::SlotUpdateDownloadBytes(qulonglong) {}

void LdChunkDownloadJob::SlotRetryFile(QString, int, LdChunkDownProcess::ChunkDownError) {}

void LdChunkDownloadJob::SlotRetryDownload(int) {}

void LdChunkDownloadJob::SlotPerChunkDownloadFailed(LdChunkDownProcess::ChunkDownError, int, QString,
                                                    LdChunkDownProcess*)
{
}

void LdChunkDownloadJob::SlotPerChunkDownloadSucceed(qulonglong, LdChunkDownProcess*, bool) {}

void LdChunkDownloadJob::SlotPerChunkDownloadSucceed(qulonglong chunkSize, LdChunkDownProcess* proc)
{
    SlotPerChunkDownloadSucceed(chunkSize, proc, false);
}

void LdChunkDownloadJob::SlotChunkDownProcessFailed(LdChunkDownProcess::ChunkDownError, int,
                                                    LdChunkDownProcess*)
{
}

void LdChunkDownloadJob::SlotChunkDownProcessSucceed(LdChunkDownProcess*, int, QString, QString) {}

void LdChunkDownloadJob::SlotMergeFailed(LdChunkMergeProcess::ChunkMergeError, int, QString,
                                         LdChunkMergeProcess*)
{
}

void LdChunkDownloadJob::SlotMergeSucceed(qulonglong, LdChunkMergeProcess*, QString) {}
