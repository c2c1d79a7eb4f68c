#pragma once

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkCheckCache.h"
#include "ChunkDown/LdChunkDownProcess.h"
#include "ChunkDown/LdChunkMergeProcess.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "Common/LdEXE.h"

#include <QDir>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

// One chunked download of one resource set (the current game or the pre-download) into one staging
// folder: check what is on disk, download the missing chunks from the ranked CDNs, merge and verify
// each file, and keep resumable state. Built by the chunk download manager, run on its worker thread.
// Abort, Pause and Continue may come from any thread; they only set flags and emit signals.
class LdChunkDownloadJob : public QObject
{
    Q_OBJECT
public:
    using CheckFunc = std::function<bool(const QString&, qint64, const QString&)>;

    // checkCacheOwner: its cache is taken over and the owner left empty. mainDir: the chunk
    // configuration folder that holds "ld_main_chunk_download.json".
    LdChunkDownloadJob(std::unique_ptr<LdChunkCheckCache>& checkCacheOwner,
                       const QSharedPointer<LdGameChunkResourceModel>& model, const QList<LdCDNData>& cdnList,
                       const QString& resourcesBasePath, const QString& chunkDirPath,
                       const QString& destDirPath, const QStringList& additionDirPaths,
                       const QSharedPointer<LdGameChunkResourceModel>& localModel,
                       const QString& localVersion, const QString& gameDirPath, const int& http2Allowed,
                       const QDir& mainDir, bool ignoreDiff, const CheckFunc& checkFunc,
                       int speedWindowSeconds, QObject* parent = nullptr);
    ~LdChunkDownloadJob() override;

    // The whole run, on the worker thread. Returns at once when a run is in progress.
    void Run();
    void Abort();
    void Pause();
    void Continue();
    // Relative paths of the only files wanted; before Run.
    void SetSpecifyFileList(const QStringList& files);
    // Bytes per second, 0 for none; shared among the chunks in flight.
    void SetSpeedLimit(qint64 llSpeedLimitBytes);
    // The check cache, handed back once no run is in progress; null during a run.
    std::unique_ptr<LdChunkCheckCache> TakeCheckCache();

    // Every task the job starts on the global thread pool goes through here, so that the manager can
    // wait for all of them before the process ends.
    void AddPoolTask(const QFuture<void>& future);
    // True once every pool task has ended; false when one still runs after timeoutMs (negative: no
    // limit).
    bool WaitForPoolTasks(int timeoutMs);

    bool IsRunning() const { return m_bRunning.load(); }
    bool IsAborted() const { return m_bAborted.load(); }
    bool IsPaused() const { return m_bPaused.load(); }
    qint64 SpeedLimit() const { return m_llSpeedLimit.load(); }
    QStringList SpecifyFileList() const { return m_specifyFileList; }

signals:
    void SignalAbort();
    void SignalDownloadPause();
    void SignalDownloadContinue();
    void SignalCheckedSizeUpdate(qulonglong llCheckDoneSize, qulonglong llTotalSize);
    void SignalCheckAborted();
    void SignalResetMoveFileList();
    void SignalAddMoveFileList(QString strSourceDir, QString strDestPath, qlonglong llFileSize);
    void SignalUpdateUnUsingList(QStringList unUsingList);
    void SignalCheckSpaceNotEnough(qlonglong llLeftSize, qlonglong llNeedSize);
    void SignalCheckFinished(qlonglong checkElapsedTime, bool bNeedDownload, bool checkSpaceEnough);
    void SignalChunkDownFinishNoNeedDownload(bool bIsAborted, qlonglong llDownloadTime);
    void SignalCDNCheckResult(QList<LdCDNData> cdnList, QString resourcePath);
    void SignalNeedRetryDownload(QString destPath, int retryTimes, LdEXE::DOWNLOAD_RETRY_REASON reason);
    void SignalRetryDownload(int modelRetryTimes, int restModelNums);
    void SignalDownSpeedUpdate(qulonglong llBytes);
    void SignalRestTimeUpdate(QString strRestTime);
    void SignalDownProgressUpdate(qulonglong llCurrentSize, qulonglong llTotalSize);
    void SignalDownloadSpaceNotEnough(qlonglong llLeftSize, qlonglong llNeedSize);
    void SignalAllDownloadTaskDone();
    void SignalReDownload();
    void SignalMergeSpaceNotEnough(qlonglong llLeftSize, qlonglong llNeedSize);
    void SignalAllTaskDone();
    void SignalChunkDownFinish(bool bIsAborted, qlonglong llDownloadTime);
    void SignalReportMergeFailedStat(QString statStr);
    void SignalChunkDownCriticalErrorOccur(int errCode, QString errString);
    void SignalNeedDownloadNextChunk();

public slots:
    void SlotUpdateCheckSize(qulonglong size);
    void SlotUpdateCheckDone();
    void SlotPause();
    void SlotContinue();
    void SlotUpdateDownloadBytes(qulonglong downloadBytes);
    void SlotRetryFile(QString destPath, int retryTimes, LdChunkDownProcess::ChunkDownError err);
    void SlotRetryDownload(int retryTimes);
    void SlotPerChunkDownloadFailed(LdChunkDownProcess::ChunkDownError err, int errCode, QString errString,
                                    LdChunkDownProcess* proc);
    void SlotPerChunkDownloadSucceed(qulonglong chunkSize, LdChunkDownProcess* proc, bool recheck);
    void SlotPerChunkDownloadSucceed(qulonglong chunkSize, LdChunkDownProcess* proc);
    void SlotChunkDownProcessFailed(LdChunkDownProcess::ChunkDownError err, int runningSize,
                                    LdChunkDownProcess* proc);
    void SlotChunkDownProcessSucceed(LdChunkDownProcess* proc, int index, QString fileChunkDir,
                                     QString destFilePath);
    void SlotMergeFailed(LdChunkMergeProcess::ChunkMergeError err, int errCode, QString errString,
                         LdChunkMergeProcess* proc);
    void SlotMergeSucceed(qulonglong elapsedMs, LdChunkMergeProcess* proc, QString destFilePath);

private:
    std::unique_ptr<LdChunkCheckCache> m_pCheckCache;
    QSharedPointer<LdGameChunkResourceModel> m_model;
    QList<LdCDNData> m_cdnList;
    QString m_strResourcesBasePath;
    QDir m_chunkDir;
    QDir m_destDir;
    QList<QDir> m_additionDirs;
    QSharedPointer<LdGameChunkResourceModel> m_localModel;
    QString m_strLocalVersion;
    QString m_strGameDir;
    bool m_bHttp2Allowed = true;
    // A copy: the folder does not change once the manager is initialised.
    QDir m_mainDir;
    bool m_bIgnoreDiff = false;
    CheckFunc m_checkFunc;
    std::atomic_bool m_bRunning{false};
    std::atomic_bool m_bAborted{false};
    std::atomic_bool m_bLoopRunning{false};
    std::atomic_bool m_bPaused{false};
    QHash<QString, int> m_destIndex;
    QHash<QString, int> m_localIndex;
    QJsonObject m_destInfoJson;
    quint64 m_llCheckedSize = 0;
    QList<LdChunkDownProcess*> m_downProcList;
    QList<LdChunkMergeProcess*> m_mergeProcList;
    quint64 m_llCurrentDownSize = 0;
    bool m_bCdnTestDone = false;
    int m_nCdnTestIndex = 0;
    int m_nCdnTestSeconds = 0;
    qint64 m_llCdnTestBytes = 0;
    QPointer<LdChunkDownProcess> m_cdnTestProc;
    int m_nRunningDownloadChunkNums = 0;
    int m_nMaxRunningChunkNums = 8;
    quint64 m_llSecondBytes = 0;
    int m_nMainTimerId = 0;
    QList<qint64> m_speedWindow;
    // Written by the manager's thread, read by the worker.
    std::atomic<qint64> m_llSpeedLimit{0};
    int m_nAliveTicks = 0;
    int m_nSpeedWindowSize = 0;
    int m_nDiskCheckTicks = 0;
    int m_nTimeSaveTicks = 0;
    qint64 m_llDownloadTime = 0;
    qint64 m_llTimeStamp = 0;
    QHash<int, int> m_mergeFailedStat;
    QJsonObject m_mainInfoJson;
    QStringList m_specifyFileList;

    // Pool tasks started by this job; guarded, since the manager waits on them from its thread.
    QMutex m_poolTaskMutex;
    QList<QFuture<void>> m_poolTasks;
};
