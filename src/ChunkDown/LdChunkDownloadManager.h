#pragma once

#include "ChunkDown/ChunkDownloadType.h"
#include "ChunkDown/ChunkResConfig.h"
#include "ChunkDown/LdChunkCheckCache.h"
#include "ChunkDown/LdChunkResStateFiles.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "ChunkDown/LdRequestModelJob.h"
#include "Common/LdEXE.h"

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class LdChunkDownloadJob;
struct LdChunkIndex;
class QMutex;
class QThread;

// The front end of the chunk download engine: its paths, the installed version, the chunk
// configurations of the game index and the three resource sets (game, pre-download, installed).
// Lives on the main thread; one global mutex guards the members that other threads touch. The
// index is read by LdChunkIndexParser, the chunk state files by LdChunkResStateFiles.
class LdChunkDownloadManager : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<bool(const QString&, qint64, const QString&)>;
    // The body of the worker thread; tests replace the job's Run with their own.
    using JobRunner = std::function<void(LdChunkDownloadJob*)>;

    static constexpr const char* kResourceFileName = LdChunkResStateFiles::kResourceFileName;
    static constexpr const char* kResourceChunkFileName = LdChunkResStateFiles::kResourceChunkFileName;
    static constexpr const char* kChunkResFileName = LdChunkResStateFiles::kChunkResFileName;
    static constexpr const char* kChunkDirName = "launcherDownloadChunk";
    static constexpr const char* kPreDownChunkDirName = "launcherPreDownloadChunk";
    // How long quitting waits for the engine's threads and pool tasks.
    static constexpr int kQuitWaitMs = 10000;
    // Least time between two progress signals (about a frame of the screen).
    static constexpr int kProgressGapMs = 16;

    // The process-wide manager, created on first use (the entry point's Init comes first).
    static LdChunkDownloadManager* Instance();
    // Guards paths, versions, configurations, models, speed limit and flags of every manager. Not
    // recursive: never call an operation that takes it while holding it.
    static QMutex* GlobalMutex();

    // A private manager; tests build one per scenario.
    explicit LdChunkDownloadManager(QObject* parent = nullptr);
    ~LdChunkDownloadManager() override;

    // root: the game cache folder ("<application folder>/ld_game_cache" when empty, written back).
    // The chunk state files live in root + "/chunk". Also hooks the reaction to quitting.
    void Init(QString& root, bool ignoreDiff, int speedIntervalSeconds);

    // Staging folders (the chunk work folders lie beside them) and the install folder.
    void SetCachePath(const QString& path);
    void SetPreDownloadPath(const QString& path);
    void SetInstallPath(const QString& path);
    void SetCallback(const Callback& callback);
    // The free bytes of a folder's volume as every later job asks them (from its own thread); the
    // system's answer when empty.
    void SetFreeSpaceQuery(const std::function<qint64(const QString&)>& query);

    // Queues a run of one chunk download job; type 2 works on the pre-download. An abort before the
    // queued start runs withdraws it: it ends as a check aborted (SignalCheckAborted), no job runs.
    void StartChunkDownload(bool bWithoutCache, ChunkDownloadType type);
    void StartPartialChunkDownload(const QStringList& files, ChunkDownloadType type);
    void PauseChunkDownload();
    void ContinueChunkDownload();
    void AbortChunkDownload();
    void ResetCheckCache();
    // Bytes per second, 0 for none.
    void UpdateSpeedLimit(qint64 llSpeedLimitBytes);

    // Reached only through the queued calls of the start operations.
    void SlotStartDownload(bool bWithoutCache, ChunkDownloadType type, const QStringList& files);
    void SlotChunkDownFinish(bool bIsAborted, qlonglong llDownloadTime);
    // Connected to the application's aboutToQuit by Init: aborts the running work and waits, bounded,
    // for every thread and pool task of the engine.
    void SlotAboutToQuit();

    // Stores the installed version; when it is not the game model's version, a one-off thread
    // loads that version's resource set from the chunk state files.
    void SetLocalVersion(const QString& version);
    // Commits a version once its files are in place and writes the chunk state files for it.
    void UpdateGameVersion(const QString& version);

    // The game index: 0 accepted (or chunk download switched off), -1 empty or not JSON, -2 a field
    // missing or of the wrong type. A rejected index changes nothing.
    int SetGameJsonData(const QString& indexText);
    bool ParseChunkResJson(ChunkResConfig& record, bool chunkSwitch, const QJsonObject& section,
                           QString& errorText, int& errorCode);

    // Reads and verifies the chunk state files of version and installs the resource set as the
    // local model, unless the installed version has changed meanwhile. The refusal, as logged, goes
    // to failure. Runs on any thread.
    bool LoadLocalModelFromDisk(const QString& version, const QString& resInfoPath,
                                const QString& resourcePath, const QString& chunkPath,
                                QString* failure = nullptr);
    // Waits for the loader threads started by SetLocalVersion; false when one still runs after
    // timeoutMs (negative: no limit).
    bool WaitForLocalModelLoaders(int timeoutMs);

    bool IsResourceDataReady() const;
    bool IsChunkDownloadEnabled() const;

    // Queued by SetGameJsonData when a chunk configuration changed.
    void SlotRequestResData(bool defaultUnchanged, bool preDownloadUnchanged);
    // Installs the three models built by a resource-model job and takes their ownership. A local
    // model that is not a valid model of the installed version never replaces one that is.
    void InstallRequestJobResult(LdGameChunkResourceModel* gameModel, LdGameChunkResourceModel* localModel,
                                 LdGameChunkResourceModel* preDownloadModel);

    // Snapshots, each taken under the global mutex.
    QString ChunkConfigDir() const;
    QString LocalVersion() const;
    bool IsIgnoreDiff() const;
    int SpeedInterval() const;
    QSharedPointer<LdGameChunkResourceModel> GameModel() const;
    QSharedPointer<LdGameChunkResourceModel> PreDownloadModel() const;
    QSharedPointer<LdGameChunkResourceModel> LocalModel() const;
    bool DefaultConfig(ChunkResConfig& out) const;
    bool PreDownloadConfig(ChunkResConfig& out) const;
    qint64 SpeedLimit() const;
    QString ChunkDir() const;
    QString CacheDir() const;
    QString PreDownChunkDir() const;
    QString PreDownDir() const;
    QString GameDir() const;
    bool HasCheckCache() const;
    // Main thread only.
    bool IsJobRunning() const { return m_bJobRunning; }
    // A job runs and has not been told to end nor reported its end: a new run would collide with it.
    bool IsJobActive() const { return m_bJobRunning && !m_bJobEnding; }
    bool IsRequestModelJobRunning() const { return !m_lstModelJobs.isEmpty(); }

    // Time limits of the resource-model jobs started from now on, and of the wait when quitting.
    void SetRequestModelJobTimings(const LdRequestModelJob::Timings& timings) { m_modelJobTimings = timings; }
    void SetQuitWaitMs(int ms) { m_nQuitWaitMs = ms; }
    void SetJobRunner(const JobRunner& runner) { m_fnJobRunner = runner; }

signals:
    void SignalRequestResourceDataDone(bool succeed, QByteArray data);
    // The models of a resource-model job are installed: IsResourceDataReady() is true now.
    void SignalResourceDataReady();
    void SignalAbortRequestModelJob();
    void SignalChunkDownloadStarted(bool bWithoutCache, ChunkDownloadType type);
    void SignalCheckedSizeUpdate(qulonglong llCheckDoneSize, qulonglong llTotalSize);
    void SignalResetMoveFileList();
    void SignalAddMoveFileList(QString sourceDir, QString destPath, qlonglong fileSize, bool ignoreZeroSize);
    void SignalUpdateUnUsingList(QStringList unUsingList);
    void SignalCheckSpaceNotEnough(qlonglong llLeftSize, qlonglong llNeedSize);
    void SignalCheckAborted();
    void SignalCheckFinished(qlonglong checkElapsedTime, bool needDownload, bool checkSpaceEnough);
    void SignalChunkDownFinishNoNeedDownload(bool bIsAborted, qlonglong llDownloadTime);
    void SignalDownloadSpeedUpdate(qulonglong ullBytes);
    void SignalRestTimeUpdate(QString strRestTime);
    void SignalDownloadProgressUpdate(qulonglong llCurrentSize, qulonglong llTotalSize);
    void SignalDownloadSpaceNotEnough(qlonglong llLeftSize, qlonglong llNeedSize);
    void SignalMergeSpaceNotEnough(qlonglong llLeftSize, qlonglong llNeedSize);
    void SignalWaitingForMerge();
    void SignalReDownload();
    void SignalChunkDownFinish(bool bIsAborted, qlonglong llDownloadTime);
    void SignalPreDownloadCheckFinished(qlonglong checkElapsedTime, bool needDownload, bool checkSpaceEnough);
    void SignalGameJsonDataParseFailed(int errCode, QString errString);
    void SignalInitGameChunkResourceModelFailed(int errCode, QString errString);
    void SignalCDNCheckResult(QList<LdCDNData> cdnList, QString resourcePath);
    void SignalNeedRetryDownload(QString destPath, int retryTimes, LdEXE::DOWNLOAD_RETRY_REASON reason);
    void SignalRetryDownload(int modelRetryTimes, int restModelNums);
    void SignalReportMergeFailedStat(QString statStr);
    void SignalChunkDownCriticalErrorOccur(int errCode, QString errString);
    void SignalSpeedLimitChanged(int llSpeedLimitBytes);
    void SignalPauseChunkDownload();
    void SignalContinueChunkDownload();
    void SignalAbortChunkDownload();

private:
    // True (and the end of a check reported) when an abort came after the start was queued.
    bool startWithdrawn(quint64 abortsWhenAsked);
    struct ModelJobResult;
    struct ModelJobEntry
    {
        LdRequestModelJob* job = nullptr;
        QThread* thread = nullptr;
    };

    // What a chunk job is built from, taken at once under the global mutex.
    struct JobSnapshot;

    int failGameJsonData(int code, const QString& message);
    void applyGameIndex(LdChunkIndex& index);
    // Takes the check cache into the snapshot; false (model null) when there is nothing to run.
    bool takeJobSnapshot(bool bWithoutCache, bool preDownload, JobSnapshot& snapshot);
    void startJobThread(LdChunkDownloadJob* job, ChunkDownloadType type);
    void connectModelJob(LdRequestModelJob* job, QThread* thread);
    void connectJobSignals(LdChunkDownloadJob* job, ChunkDownloadType type);
    void onWorkerFinished(QThread* thread, bool deleteNow = false);
    void retireJob(LdChunkDownloadJob* job);
    void onModelJobResult(LdRequestModelJob* job, const std::shared_ptr<ModelJobResult>& result);
    void onModelJobFinished(QThread* thread);
    // Aborts and waits for every model job and the worker; true when all of them have ended.
    bool stopAll(int waitMs);
    bool installLocalModel(LdGameChunkResourceModel* model, const QString& version, QString* failure);
    void startLocalModelLoader(const QString& version);

    int m_nHttp2Allowed = 1;
    QString m_strChunkDir;
    QString m_strCacheDir;
    QString m_strPreDownChunkDir;
    QString m_strPreDownDir;
    QString m_strGameDir;
    QString m_strLocalVersion;
    QDir m_dirChunkConfig;
    bool m_bIgnoreDiff = false;
    int m_nSpeedInterval = 0;
    Callback m_fnCallback;
    std::function<qint64(const QString&)> m_fnFreeSpace;
    qint64 m_llSpeedLimit = 0;
    bool m_bChunkSwitch = false;
    bool m_bResourceDataReady = false;
    std::unique_ptr<ChunkResConfig> m_pDefaultConfig;
    std::unique_ptr<ChunkResConfig> m_pPreDownloadConfig;
    QSharedPointer<LdGameChunkResourceModel> m_spGameModel;
    QSharedPointer<LdGameChunkResourceModel> m_spPreDownloadModel;
    QSharedPointer<LdGameChunkResourceModel> m_spLocalModel;
    bool m_bJobRunning = false;
    // The running job was aborted or reported its end; its thread has not finished yet.
    bool m_bJobEnding = false;
    // A start asked for while the previous job was ending: it runs once that job's thread is gone.
    struct PendingStart
    {
        bool withoutCache = false;
        ChunkDownloadType type = ChunkDownloadGame;
        QStringList files;
    };
    std::unique_ptr<PendingStart> m_pPendingStart;
    // Counts aborts: a queued start that finds it changed was aborted before it ran.
    quint64 m_ullAborts = 0;
    std::unique_ptr<LdChunkCheckCache> m_pCheckCache;

    // Set by Init; until then there is no chunk configuration folder to read from.
    bool m_bChunkConfigDirSet = false;
    // Loader threads still running; touched on the manager's thread only.
    QList<QThread*> m_lstLoaderThreads;

    // Below: the manager's thread only.
    QThread* m_pWorkerThread = nullptr;
    LdChunkDownloadJob* m_pJob = nullptr;
    // The chunk work folder of the running job's type, removed after a download that was not aborted.
    QString m_strRunningChunkDir;
    // Raised by every reset of the check cache (guarded by the global mutex), so that a cache handed
    // back by a job that started before a reset is dropped.
    quint64 m_ullCheckCacheResets = 0;
    quint64 m_ullCheckCacheResetsAtStart = 0;
    // Finished jobs whose pool tasks still run.
    QList<LdChunkDownloadJob*> m_lstRetiredJobs;
    JobRunner m_fnJobRunner;
    // The newest resource-model job; results and signals of any other are dropped.
    LdRequestModelJob* m_pModelJob = nullptr;
    QList<ModelJobEntry> m_lstModelJobs;
    LdRequestModelJob::Timings m_modelJobTimings;
    int m_nQuitWaitMs = kQuitWaitMs;
    bool m_bQuitting = false;
};
