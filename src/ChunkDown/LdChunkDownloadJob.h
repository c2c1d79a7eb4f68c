#pragma once

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkCdnTest.h"
#include "ChunkDown/LdChunkCheckCache.h"
#include "ChunkDown/LdChunkDownProcess.h"
#include "ChunkDown/LdChunkFolderSet.h"
#include "ChunkDown/LdChunkJobCheck.h"
#include "ChunkDown/LdChunkJobRecords.h"
#include "ChunkDown/LdChunkMergeProcess.h"
#include "ChunkDown/LdChunkMergeTable.h"
#include "ChunkDown/LdChunkRequestRates.h"
#include "ChunkDown/LdChunkRunFlags.h"
#include "ChunkDown/LdChunkSpeedWindow.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "ChunkDown/LdSpeedLimiter.h"
#include "Common/LdEXE.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QHostInfo>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class LdChunkCheckProcess;
class QEventLoop;
class QTimer;

// One chunked download of one resource set (the current game or the pre-download) into one staging
// folder: check what is on disk, download the missing chunks from the ranked CDNs, merge and verify
// each file, and keep resumable state. Built by the chunk download manager, run on its worker thread.
// Abort, Pause and Continue may come from any thread; they only set the run flags (shared with the
// check and merge processes on the pool) and emit signals that reach the job queued, on its own
// thread, where it tells its download processes.
class LdChunkDownloadJob : public QObject
{
    Q_OBJECT
public:
    using CheckFunc = LdChunkJobCheck::CheckFunc;
    // Bytes available on the volume of folder (the folder itself may not exist yet); negative when
    // the volume cannot be queried.
    using FreeSpaceFunc = std::function<qint64(const QString& folder)>;
    // Writes the given files and their folders' entries to disk; returns those that are on disk.
    using SyncFunc = LdChunkJobRecords::SyncFunc;

    static constexpr const char* kMainStateFileName = LdChunkJobRecords::kMainStateFileName;
    static constexpr const char* kDestStateFileName = LdChunkJobRecords::kDestStateFileName;
    static constexpr int kMaxRunningChunks = 8;
    // Critical errors of the job itself: nothing to work on or nowhere to work (no resource list,
    // no staging or chunk folder, a file of the list refused as unsafe).
    static constexpr int kCodeNoResource = 15200;
    static constexpr int kCodeFileRefused = 15201;
    // Every 11th tick the chunk volume is tested again; every 60th the download time is saved.
    static constexpr int kDiskCheckTicks = 10;
    static constexpr int kTimeSaveTicks = 60;
    static constexpr int kNetworkManagers = 4;
    // Most threads of the job's chunk-store pools. Hashing and writing a large chunk keeps a core
    // busy, so a few of them are stored at a time; a small one is a file made and named without
    // waiting for the disk (the syncs come later, a batch at a time), and more threads would only
    // contend for the same folders.
    static constexpr int kChunkStoreThreads = 4;
    static constexpr int kSmallChunkStoreThreads = 4;
    // The chunks of a file whose largest chunk is below this go to the pool for small chunks.
    static constexpr qint64 kSmallChunkBytes = 256 * 1024;
    // Bytes of received chunks waiting for or being stored beyond which no further request starts:
    // a slow disk holds the requests back instead of filling the memory.
    static constexpr qint64 kMaxStoringBytes = 4 * 1024 * 1024;
    // Under a speed limit, the requests in flight ask for at most this much of the limit beyond what
    // has been read (one request always may): a server sends what it was asked for at once, so
    // whatever is asked for counts as sent, and many requests opened together would send far more
    // than the limit in their first seconds.
    static constexpr qint64 kLimitLeadMs = 250;

    // Time limits; tests shorten them.
    struct Timings
    {
        int tickMs = 1000;              // main timer: speed window, rest time, disk test, time save
        int cdnTestMs = 3000;           // measurement of one CDN
        int destStateSyncMs = 1000;     // least time between two writes of the staging state file
        int stagingSyncSpacingMs = 250; // least time between the starts of two syncs of staged files
        int mergeStatReportMs = 300000; // least time between two merge-failure reports
        int poolWaitMs = 10000;         // wait for the pool tasks at the end of a run
        int checkProgressMs = 16;       // least time between two check-progress signals
        LdChunkDownProcess::Limits processLimits;
    };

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

    // The whole run, on the thread the job lives on. Returns at once when a run is in progress or
    // the job has run already. Everything it started on that thread is gone when it returns.
    void Run();
    void Abort();
    // Honoured from the moment a run is in progress; a pause before the download loop starts is
    // kept and the loop then starts paused.
    void Pause();
    void Continue();
    // Relative paths of the only files wanted; before Run.
    void SetSpecifyFileList(const QStringList& files);
    // Bytes per second, 0 for none; shared among the chunks in flight.
    void SetSpeedLimit(qint64 llSpeedLimitBytes);
    // The check cache, handed back once no run is in progress; null during a run.
    std::unique_ptr<LdChunkCheckCache> TakeCheckCache();
    // Before Run.
    void SetTimings(const Timings& timings);
    void SetFreeSpaceQuery(const FreeSpaceFunc& query);
    // Before Run; LdChunkProcessUtil::syncFiles unless replaced.
    void SetStagingSync(const SyncFunc& sync);
    // Before Run; for tests: runs on the store thread before each received chunk is stored (a
    // test holds the stores back with it).
    void SetChunkStoreHook(const std::function<void()>& hook);

    // Every task the job starts on a thread pool goes through here (the global one unless another
    // is given), so that the manager can wait for all of them before the process ends.
    QFuture<void> RunOnPool(const std::function<void()>& work, QThreadPool* pool = nullptr);
    // True once every pool task has ended; false when one still runs after timeoutMs (negative: no
    // limit). Waits on the tasks' ends, from any thread.
    bool WaitForPoolTasks(int timeoutMs);
    // The pool tasks not yet finished, for a caller that waits on their ends by events.
    QList<QFuture<void>> PendingPoolTasks();

    bool IsRunning() const { return m_bRunning.load(); }
    bool IsAborted() const { return m_bAborted.load(); }
    bool IsPaused() const { return m_bPaused.load(); }
    qint64 SpeedLimit() const { return m_llSpeedLimit.load(); }
    QStringList SpecifyFileList() const { return m_specifyFileList; }
    // Most chunk requests in flight at one time, during the CDN test and after it. The job's thread,
    // or after the run.
    int PeakRunningChunks(bool duringCdnTest) const
    {
        return duringCdnTest ? m_nPeakRunningInTest : m_nPeakRunning;
    }
    // "HH:mm:ss" for seconds; hours go beyond 24 as needed.
    static QString FormatRestTime(quint64 seconds);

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
    // llDownloadTime in milliseconds.
    void SignalChunkDownFinish(bool bIsAborted, qlonglong llDownloadTime);
    void SignalReportMergeFailedStat(QString statStr);
    void SignalChunkDownCriticalErrorOccur(int errCode, QString errString);
    void SignalNeedDownloadNextChunk();

private slots:
    // The answer of a look-up StartHostLookups began.
    void SlotHostLookedUp(const QHostInfo& info);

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

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // What a download process reports, handed to the job's slots with the file it downloads.
    class ProcessEvents;

    // Run's parts. BeginRun: false when the job runs already or ran; RunCheckPhase: false when the
    // run ends with the check (refused or aborted).
    bool BeginRun();
    bool RunCheckPhase(qint64* checkElapsed);
    void RunDownloadPhase(qint64 checkElapsed);
    // Bytes still to fetch for the files wanted; sets the progress to what is there already.
    quint64 NeededBytesAfterCheck();
    void CreateDownloadProcess();
    void RunMainEventLoop();
    void StartHostLookups();
    void FinishRun();
    // Why the run cannot work at all (empty when it can); the run then ends in a critical error.
    QString RefusalReason(int* code) const;
    // SignalAbort on the job's thread: the requests of every download process end.
    void AbortDownloads();
    // Aborts the requests of these processes; when any was in flight, the shared network managers
    // are replaced (an aborted request can leave a connection wedged inside its manager).
    void AbortProcesses(const QList<LdChunkDownProcess*>& processes);
    // The next of the job's few shared network managers, made on first use on the job's thread.
    QNetworkAccessManager* SharedNetworkManager();
    void RenewNetworkManagers();

    // Dispatch and results.
    void DispatchDownload(bool decrement);
    // A slot became free: a dispatch is queued unless one is already.
    void RequestDispatch();
    // Small chunks received in one pass of the event loop are handed to a store thread together,
    // at the queued dispatch that every received chunk asks for (or at the run's end): one wake-up
    // of a sleeping store thread then serves them all.
    void QueueSmallStore(const std::function<void()>& work);
    void FlushSmallStores();
    // Whether, under the speed limit, the process's next request fits into the lead of what the
    // requests in flight have not read yet. When it does not, notes how little must be left unread
    // for it to fit: the reads then start the next request before the last one has ended.
    bool WithinLimitLead(const LdChunkDownProcess* process);
    // Requests in flight; chunks being stored in storing when given.
    int CountRunningChunks(int* storing = nullptr, qint64* storingBytes = nullptr) const;
    void NewDownloadTask(int fileIndex, const QString& chunkDir, const QList<int>& indexes,
                         const QString& destPath, bool recheck);
    void NewMergeTask(int fileIndex, const QString& chunkDir, const QString& destPath);
    void StartMerge(LdChunkMergeProcess* proc);
    // After a merge succeeded, on its pool thread.
    static void TidyMergedFile(LdChunkMergeOutcome* outcome, const QString& chunkDir,
                               const QString& destPath);
    static void RemoveChunkDir(const QString& chunkDir);
    void OnMergeTaskEnded(LdChunkMergeProcess* proc);
    // A file now complete in the staging folder (merged, or stored whole): recorded once on disk.
    // dataOnDisk: its writer synced its data already.
    void RecordStagedFile(int fileIndex, qint64 modifiedMs, const LdFileIdentity& identity,
                          bool dataOnDisk = false);
    void ReCheckFailedTask(int fileIndex, LdChunkMergeProcess* failedProc);
    void OnReCheckDone(int fileIndex, LdChunkMergeProcess* failedProc, LdChunkCheckProcess* checkProc,
                       const CheckProcessResult& result);
    void OnRetryLimitReached(LdChunkDownProcess* proc, int errCode, const QString& errString);
    // One counted chunk failure, or a chunk stored: the job-wide retry bound.
    void NoteChunkFailure(LdChunkDownProcess::ChunkDownError err);
    void NoteChunkStored();
    // One critical error, no more requests, and the download loop ends (as aborted).
    void GiveUp(int errCode, const QString& errString);
    void ReportMergeFailedStat();
    void RaiseCritical(int errCode, const QString& errString);
    void CheckAllTaskDone();
    void MoveToBack(LdChunkDownProcess* proc);
    // One tick of the CDN measurement, and what the end of a CDN's window asks of the job.
    void AdvanceCdnTest();
    // Every CDN is scored: the ranking, its report, and the requests go on with it.
    void FinishCdnTest();
    // Starts requests over the processes from the front, each with at most mostInFlight of its own
    // in flight; base: the CDN picked for each (the measurement), or none. False when the walk
    // must stop (aborted, the slots or the stores are full, the limit's lead is used up).
    bool DispatchPass(int mostInFlight, bool measuring, bool* noCdn);

    // Time.
    void StartMainTimer();
    void StopMainTimer();
    void UpdateDownloadTime();
    bool SpaceFor(const QString& folder, qint64 needed, qint64& left) const;
    quint64 RemainingBytes() const;

    // Paths of a file under the job's folders; empty when the listed path is refused.
    QString ChunkDirOf(const LdChunkDownModel& file) const;
    QString DestPathOf(const LdChunkDownModel& file) const;
    const LdChunkDownModel* FileAt(int index) const;

    QSharedPointer<LdGameChunkResourceModel> m_model;
    QList<LdCDNData> m_cdnList;
    QString m_strResourcesBasePath;
    QDir m_chunkDir;
    QDir m_destDir;
    // A QDir of an empty path means the current folder; the job never works there.
    bool m_bHasChunkDir = false;
    bool m_bHasDestDir = false;
    bool m_bHttp2Allowed = true;
    // A copy: the folder does not change once the manager is initialised.
    QDir m_mainDir;
    // The state files and the finished records of the staging folder.
    LdChunkJobRecords m_records;
    // Abort and pause live in the flags shared with the pool tasks.
    const std::shared_ptr<LdChunkRunFlags> m_spRunFlags{std::make_shared<LdChunkRunFlags>()};
    std::atomic_bool m_bRunning{false};
    std::atomic_bool& m_bAborted{m_spRunFlags->aborted};
    std::atomic_bool m_bLoopRunning{false};
    std::atomic_bool& m_bPaused{m_spRunFlags->paused};
    // The check phase, with the check cache and the folder layout of a file (a child of the job).
    LdChunkJobCheck m_check;
    QList<LdChunkDownProcess*> m_downProcList;
    // Finished processes waiting for the next dispatch to delete them.
    QList<LdChunkDownProcess*> m_finishedProcs;
    LdChunkMergeTable m_merges;
    quint64 m_llCurrentDownSize = 0;
    // Shared with the download processes, which report the requests of the measurement to it.
    const std::shared_ptr<LdChunkCdnTest> m_spCdnTest = std::make_shared<LdChunkCdnTest>();
    // Shared by all download processes: a few threads and reused connections instead of a thread
    // and a connection per file.
    QList<QNetworkAccessManager*> m_networkManagers;
    QList<QNetworkAccessManager*> m_retiredNetworkManagers;
    int m_nNextNetworkManager = 0;
    int m_nRunningDownloadChunkNums = 0;
    bool m_bDispatchQueued = false;
    int m_nMaxRunningChunkNums = kMaxRunningChunks;
    quint64 m_llSecondBytes = 0;
    int m_nMainTimerId = 0;
    // Written by the manager's thread, read by the worker.
    std::atomic<qint64> m_llSpeedLimit{0};
    // Shared by every download process of the job.
    const std::shared_ptr<LdSpeedLimiter> m_spSpeedLimiter = std::make_shared<LdSpeedLimiter>();
    LdChunkSpeedWindow m_speedWindow;
    int m_nDiskCheckTicks = 0;
    int m_nTimeSaveTicks = 0;
    // Milliseconds, measured on the monotonic clock while the main timer runs.
    qint64 m_llDownloadTime = 0;
    QElapsedTimer m_downloadClock;
    QHash<int, int> m_mergeFailedStat;
    QStringList m_specifyFileList;

    // Pool tasks started by this job; guarded, since the manager waits on them from its thread.
    // Finished ones are swept only when the list has doubled since the last sweep.
    QMutex m_poolTaskMutex;
    QList<QFuture<void>> m_poolTasks;
    int m_nPoolTasksAfterSweep = 0;
    // Counts the job's own code running on the pool; shared with the tasks, which count themselves
    // out at their very end (the job may be gone by the time they return to the pool).
    struct PoolCount
    {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    const std::shared_ptr<PoolCount> m_spPoolCount{std::make_shared<PoolCount>()};

    Timings m_timings;
    FreeSpaceFunc m_fnFreeSpace;
    // Requests in flight and chunks being stored over all download processes.
    const std::shared_ptr<LdChunkDownProcess::FlightCounts> m_spFlightCounts =
        std::make_shared<LdChunkDownProcess::FlightCounts>();
    // How fast the job's requests delivered: the lowest rate a request may keep up follows it.
    const std::shared_ptr<LdChunkRequestRates> m_spRequestRates = std::make_shared<LdChunkRequestRates>();
    // Threads of the job's own that hash and store received chunks: they never wait behind the
    // merges and checks on the global pool. Its tasks are counted with the others.
    QThreadPool m_chunkStorePool;
    QThreadPool m_smallChunkStorePool;
    // Received small chunks waiting for FlushSmallStores; the job's thread only.
    std::vector<std::function<void()>> m_pendingSmallStores;
    bool m_bRan = false;
    // How the download loop ended.
    bool m_bEndedAborted = false;
    QEventLoop* m_pLoop = nullptr;
    QList<int> m_lookupIds;
    // Files whose chunks were fetched again after a failed merge; another failure needs the user.
    QSet<QString> m_reDownloaded;
    // The folders this run made or found, shared with its stores and merges.
    const std::shared_ptr<LdChunkFolderSet> m_spFolders = std::make_shared<LdChunkFolderSet>();
    std::function<void()> m_fnChunkStoreHook;
    // Job-wide retry bound: counted chunk failures since the last stored chunk, and the rounds of
    // every CDN they make; after each round the job waits longer before asking again.
    int m_nFailStreak = 0;
    int m_nFailRounds = 0;
    QTimer* m_pRetryHoldTimer = nullptr;
    // The run gave up after a critical error; it ends as aborted.
    bool m_bGaveUp = false;
    bool m_bChunkFileReported = false;
    int m_nPeakRunning = 0;
    int m_nPeakRunningInTest = 0;
    // Unread bytes at or below which the request held back by the limit's lead fits; -1: none waits.
    qint64 m_llLeadFitsAt = -1;
};
