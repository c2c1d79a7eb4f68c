#pragma once

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkCdnTest.h"
#include "ChunkDown/LdChunkDownModel.h"
#include "File/LdFileIdentity.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class LdChunkFolderSet;
class LdChunkRequestRates;
class LdMd5;
class LdSpeedLimiter;
class QNetworkAccessManager;
#include <QNetworkReply>
class QTimer;

// Downloads the missing chunks of one file, one HTTP range request per chunk, at most two at a
// time unless the job asks for more (the last file of an install). Each chunk is checked (status 206, length,
// MD5) and stored as a chunk file named by its MD5 in the file's chunk folder. A failed chunk goes back to
// the end of the queue and the next request goes to the next CDN; after a full round of CDNs the process
// waits before asking again (growing delays), and after a bounded number of rounds it reports
// SignalRetryLimitReached and starts nothing more until ResetRetryCounter. A request that sends nothing for
// too long, or too little for too long (a trickle), fails with ChunkNoDataError.
//
// Lives on the job's thread; every call and every signal happens there.
class LdChunkDownProcess : public QObject
{
    Q_OBJECT
public:
    enum ChunkDownError
    {
        ChunkNoError = 0,
        ChunkRequestError = 1,  // network level
        ChunkHttpCodeError = 2, // status not 206
        ChunkSizeError = 3,     // body length differs from the chunk size
        ChunkMd5Error = 4,      // body MD5 differs from the chunk MD5
        ChunkFileError = 5,     // the chunk file could not be stored
        ChunkNoDataError = 6,   // no data for too long
    };
    Q_ENUM(ChunkDownError)

    // NextDownload's answers.
    enum NextDownloadResult
    {
        NextStarted = 0,
        NextNothingPending = 1,
        NextParallelFull = 2,
        NextBackingOff = 3,        // SignalReadyToDownload follows when the wait is over
        NextRetryLimitReached = 4, // until ResetRetryCounter
        NextNoUsableCdn = 5,       // no CDN, or none with an http(s) address
    };

    // Time limits and retry bounds; tests shorten them.
    struct Limits
    {
        int checkIntervalMs = 1000; // no-data check and byte budget period
        int noDataTicks = 10;       // more check ticks than this without data: a stall
        int readIntervalMs = 20;    // rate-limited reads
        int retryBaseDelayMs = 1000;
        int retryMaxDelayMs = 30000;
        int retryRounds = 3; // failures in a row allowed: rounds x number of CDNs
        // A request that stays below this rate (bytes per second; 0: no floor) over the window is
        // cut and counted as a failure of its CDN, as one that sends nothing is. The job's own
        // slow requests lower the floor (LdChunkRequestRates); time its reads wait for the user's
        // speed limit never counts.
        qint64 lowSpeedBytesPerSecond = 1024;
        int lowSpeedWindowMs = 20000;
    };

    static constexpr int kMaxParallel = 2;
    // What a slow request has received is kept in a file beside its chunk (KeptReceivedPath)
    // once it has been in flight this long, every kKeepEveryBytes, and when it is aborted; a later
    // request of the chunk (after a pause, or a kill and a new start) asks only for the rest. The
    // kept bytes count only with the rest: the chunk's MD5 covers both.
    static constexpr qint64 kKeepAfterMs = 100;
    static constexpr qint64 kKeepEveryBytes = 64 * 1024;
    static constexpr int kSpeedDivisor = 20;
    // Smallest reply read buffer under a limit (0 would mean unbounded).
    static constexpr qint64 kMinReadBuffer = 1024;

    static constexpr int kCodeNetwork = 10000; // + QNetworkReply::NetworkError
    static constexpr int kCodeHttp = 11000;    // + HTTP status
    static constexpr int kCodeSize = 12000;
    static constexpr int kCodeMd5 = 13000;
    static constexpr int kCodeChunkDir = 14001;
    static constexpr int kCodeChunkOpen = 14002;
    static constexpr int kCodeChunkWrite = 14003;
    static constexpr int kCodeChunkCommit = 14004;
    static constexpr int kCodeRetryLimit = 15000; // + the last ChunkDownError
    static constexpr int kCodeRefused = 15100;    // the model cannot be downloaded safely
    static constexpr int kCodeTooSlow = 16000;    // a request stayed below the lowest rate

    // cdnList, resourceBasePath and http2Allowed are read at every request and must outlive the
    // process (the job owns them and is the parent). indexes: chunk indexes into the model's chunk
    // list; unknown and repeated ones are dropped.
    LdChunkDownProcess(const LdChunkDownModel& model, const QList<LdCDNData>& cdnList,
                       const QString& resourceBasePath, const QString& chunkDir, const QList<int>& indexes,
                       const bool& http2Allowed, QObject* parent = nullptr);
    ~LdChunkDownProcess() override;

    // Hears what the process reports without a connection per signal: a job runs thousands of
    // processes, and a dozen connections each cost more to make and undo than the calls they carry.
    // Each call comes right after the matching signal is emitted (on this thread, not queued); the
    // signals are emitted all the same.
    class Listener
    {
    public:
        using P = LdChunkDownProcess;
        virtual ~Listener() = default;
        // Named as the signals they follow: SignalStart, SignalRetryDownload, SignalRetryFile,
        // SignalDownloadBytes, SignalPerChunkDownloadSucceed, SignalPerChunkDownloadFailed,
        // SignalChunkDownloadFailed, SignalChunkDownProcessFinished, SignalDownloadAborted,
        // SignalReadyToDownload, SignalChunkReceived, SignalRetryLimitReached.
        virtual void started(P* proc) = 0;
        virtual void retryDownload(P* proc, int retryTimes) = 0;
        virtual void retryFile(P* proc, const QString& destPath, int retryTimes, ChunkDownError err) = 0;
        virtual void downloadBytes(P* proc, int bytes) = 0;
        virtual void chunkSucceeded(P* proc, qulonglong chunkSize) = 0;
        virtual void chunkFailed(P* proc, ChunkDownError err, int errCode, const QString& errString) = 0;
        virtual void requestsFailed(P* proc, ChunkDownError err, int runningSize) = 0;
        virtual void finished(P* proc) = 0;
        virtual void aborted(P* proc, int count) = 0;
        virtual void readyToDownload(P* proc) = 0;
        virtual void chunkReceived(P* proc) = 0;
        virtual void retryLimitReached(P* proc, int errCode, const QString& errString) = 0;
    };
    // The process owns it from then on. Before the first NextDownload.
    void setListener(std::unique_ptr<Listener> listener) { m_upListener = std::move(listener); }

    // Before the first NextDownload.
    void setLimits(const Limits& limits);
    // The byte budget this process reads from; a job gives all its processes the same one. Without
    // it the process has a budget of its own. Before the first NextDownload; never null.
    void setSpeedLimiter(const std::shared_ptr<LdSpeedLimiter>& limiter);
    const std::shared_ptr<LdSpeedLimiter>& speedLimiter() const { return m_spLimiter; }
    // A network manager shared with the other processes of the job (its threads and connections
    // are reused); the process does not own it. Without one, or after one of its requests stalled,
    // the process uses a manager of its own. Only while no request of this process is in flight.
    void setNetworkAccessManager(QNetworkAccessManager* shared);
    // Where a received chunk is hashed and stored, off this thread (a job hands in its pool, and
    // may start the task a little later from this thread). Each task must have ended before the
    // process is deleted. Without it, both happen here, the hash as the bytes arrive. Before the
    // first NextDownload.
    using PoolRunner = std::function<void(const std::function<void()>&)>;
    void setPoolRunner(const PoolRunner& runner) { m_fnPoolRunner = runner; }
    // Totals over every process of a job, kept up to date by the processes themselves so that the
    // job need not walk thousands of them at every dispatch. Touched on the processes' thread only.
    struct FlightCounts
    {
        int running = 0;
        int storing = 0;
        qint64 storingBytes = 0;
        // Bytes the requests in flight asked for and have not read yet: what a server may have
        // sent already, or send at once, beyond what was read.
        qint64 unreadBytes = 0;
    };
    // Before the first NextDownload; what the process counts from then on is added to these.
    void setFlightCounts(const std::shared_ptr<FlightCounts>& counts);
    // The rates of the job's finished requests, which the lowest-rate rule follows; a job gives all
    // its processes the same. Without it the process keeps its own. Never null.
    void setRequestRates(const std::shared_ptr<LdChunkRequestRates>& rates);
    const std::shared_ptr<LdChunkRequestRates>& requestRates() const { return m_spRates; }
    // The folders the job made or found this run: the chunk folder's parents are made once for all
    // files. Without it the process keeps its own. Before the first NextDownload; never null.
    void setFolderSet(const std::shared_ptr<LdChunkFolderSet>& folders);
    // A file of one chunk that is the whole file (its MD5 the file's): the chunk, once checked, is
    // stored as the file at destPath instead of as a chunk file, and the file needs no merge
    // (StoredWholeFile). Where that cannot be done it is stored as a chunk file after all. Ignored
    // for other files. Before the first NextDownload.
    void setWholeFileDestination(const QString& destPath);
    bool StoresWholeFile() const { return !m_strWholeFileDest.isEmpty(); }
    // The file is stored at its destination; its modification time in ms since the epoch.
    bool StoredWholeFile() const { return m_storedFile.isValid(); }
    qint64 StoredFileModifiedMs() const { return StoredWholeFile() ? m_storedFile.mtimeNs / 1000000 : -1; }
    // Its identity once named; its data is on disk (only its folder's entry may not be yet).
    const LdFileIdentity& StoredFileIdentity() const { return m_storedFile; }
    // The manager the next request goes through.
    QNetworkAccessManager* NetworkAccessManager();
    QNetworkAccessManager* SharedNetworkManagerInUse() const { return m_pSharedNam; }
    const Limits& limits() const { return m_limits; }

    // Starts one chunk request to baseUrl, or, when it is empty, to the CDN picked by the retry
    // counter. speedLimit (bytes per second, 0: none) becomes the rate of the byte budget, which is
    // shared by every request that reads from it. mostInFlight: this process's requests in flight
    // allowed, the new one included (at least 1). Returns a NextDownloadResult.
    int NextDownload(qint64 speedLimit, const QString& baseUrl = QString(), int mostInFlight = kMaxParallel);
    // The CDN measurement of the job: a request sent to a base URL it names reports its bytes and
    // its end there. Before the first NextDownload.
    void setCdnTest(const std::shared_ptr<LdChunkCdnTest>& test) { m_spCdnTest = test; }
    // Aborts the requests in flight whose ids the CDN measurement gave (requestStarted) and queues
    // their chunks again; returns how many.
    int AbortMeasuredRequests(const QSet<int>& ids);
    // Aborts every request in flight and queues its chunk again; refused from another thread.
    void Abort();
    // Next request without a base URL goes to the first CDN; the failure streak, its wait and the
    // retry limit start over.
    void ResetRetryCounter();

    const LdChunkDownModel& Model() const { return m_model; }
    QString ChunkDir() const { return m_chunkDir; }
    int RetryTimes() const { return m_nRetryTimes; }
    int FailureStreak() const { return m_nFailStreak; }
    // Whether the last failed request counted as a failure of the file's CDN turn: one sent before
    // an earlier failure moved the file on to the next CDN did not.
    bool LastFailureCounted() const { return m_bLastFailureCounted; }
    // Requests in flight (at most kMaxParallel unless the job allowed more).
    int RunningCount() const { return m_nRunning; }
    // Chunks whose request is over and which are being hashed and stored on the pool; they are
    // not done until stored (the process does not finish, an abort leaves them alone).
    int StoringCount() const { return m_nStoring; }
    // The bytes those chunks hold.
    qint64 StoringBytes() const { return m_llStoringBytes; }
    QList<int> PendingIndexes() const { return m_pendingIndexes; }
    // Size of the chunk the next request would ask for; 0 when none is pending.
    qint64 NextChunkSize() const;
    // Bytes the requests in flight asked for and have not read yet.
    qint64 UnreadBytes() const { return m_llUnread; }
    bool IsStarted() const { return m_bStarted; }
    bool IsFinished() const { return m_bFinished; }
    bool IsBackingOff() const;
    bool IsRetryLimitReached() const { return m_bRetryLimitReached; }
    qint64 SpeedLimit() const { return m_llSpeedLimit; }
    // What a reply may hold for us under the current rate.
    qint64 ReadBufferSize() const;
    // Requests that currently have a reply.
    int RepliesInFlight() const;
    // Requests whose data or end waits for the byte budget.
    QList<int> WaitingIndexes() const;

    // base + resourceBasePath + destPath with every path segment percent-encoded.
    static QUrl BuildChunkUrl(const QString& base, const QString& resourceBasePath, const QString& destPath);
    // Where the bytes received of a chunk are kept: beside its chunk file, under another name.
    static QString KeptReceivedPath(const QString& chunkDir, const QString& md5);
    // Before the first NextDownload: false when nothing of this file was on disk at the check, so
    // no chunk can have kept bytes yet (no look-up per request). The process sets it again itself
    // once it keeps bytes.
    void setMayHaveKeptBytes(bool may) { m_bMayHaveKept = may; }
    // Wait before the next request after failureStreak failures in a row: none during the first
    // round over cdnCount CDNs, then retryBaseDelayMs doubling up to retryMaxDelayMs; -1 once the
    // streak reaches retryRounds x cdnCount.
    static int RetryDelayMs(int failureStreak, int cdnCount, const Limits& limits);
    // "ChunkDownError" and "LdChunkDownProcess::ChunkDownError" for queued signals. Safe to call
    // more than once.
    static void registerMetaTypes();

signals:
    void SignalStart();
    void SignalRetryDownload(int retryTimes);
    void SignalRetryFile(QString destPath, int retryTimes, ChunkDownError err);
    void SignalDownloadBytes(int downloadBytes);
    void SignalPerChunkDownloadSucceed(qulonglong chunkSize);
    void SignalPerChunkDownloadFailed(ChunkDownError err, int errCode, QString errString);
    void SignalChunkDownloadFailed(ChunkDownError err, int runningSize);
    void SignalChunkDownProcessFinished();
    void SignalDownloadAborted(int count);
    // The wait after failures is over: NextDownload may start a request again.
    void SignalReadyToDownload();
    // A request is over and its chunk goes to the pool: one request fewer in flight.
    void SignalChunkReceived();
    // Too many failures in a row: the process starts nothing more until ResetRetryCounter.
    void SignalRetryLimitReached(int errCode, QString errString);

public slots:
    void HttpReadyRead(int index);
    void HttpFinished(int index);
    void ActiveCheck();
    void SpeedLimitRead();
    void ReadSpeedLimitRestData();

private:
    struct ChunkData
    {
        quint32 noDataTicks = 0;
        // The retry count when the request was sent: it tells which CDN turn the request belongs to.
        int cdnTurn = 0;
        // Replies of a shared manager may die with it before this process does.
        QPointer<QNetworkReply> reply;
        QByteArray data;
        std::unique_ptr<LdMd5> md5;
        // Its id in the CDN measurement, -1 when it is not measured.
        int measureId = -1;
        // Its bytes are with a pool task.
        bool storing = false;
        qint64 storingBytes = 0;
        // When the request was sent (ms of the process's clock), and its bytes over the last
        // check ticks for the lowest-rate rule: (tick time, bytes read in the tick) since
        // slowSpanStartMs. Reads held back by the speed limit start the span over.
        qint64 sentMs = 0;
        // Bytes of the chunk not read yet while the request is in flight.
        qint64 unread = 0;
        // The first bytes of the chunk taken from its kept file (the request asked for the rest),
        // and how many of data are in that file.
        qint64 resumedFrom = 0;
        qint64 keptBytes = 0;
        qint64 slowSpanStartMs = 0;
        qint64 bytesThisTick = 0;
        bool heldBack = false;
        QVector<QPair<qint64, qint64>> slowTicks;
    };

    ChunkData* record(int index, const char* handler) const;
    void DownloadChunk(int index, const QString& baseUrl);
    void HttpMetaDataChanged(int index, QNetworkReply* reply);
    void ReadChunkData(int index);
    void FinishChunk(int index);
    void HandleRetryChunk(int index, bool countRetry, bool abort);
    // One counted failure of a request still in flight or just finished; abort: the request is
    // still running and is ended here (not from one of its own signals).
    void FailChunk(int index, ChunkDownError err, int code, const QString& message, bool abort = false);
    // The lowest-rate rule at a check tick: true when the request was cut.
    bool CutIfTooSlow(int index, ChunkData* data, qint64 now);
    // The failure streak grows by one; returns true when this reached the retry limit.
    bool NoteFailure();
    void ReportRetryLimit(ChunkDownError err, const QString& message);
    // Where a checked chunk goes, for the store on any thread.
    struct StoreTarget
    {
        QString chunkDir;
        QString wholeFileDest;
        std::shared_ptr<LdChunkFolderSet> folders;
        // Set once the chunk folder is made (or found): later chunks of the file go straight in.
        std::shared_ptr<std::atomic_bool> chunkDirMade;
    };
    StoreTarget Target() const;
    // Writes the chunk file, or the whole file; any thread. storedFile: the whole file's identity,
    // invalid when a chunk file was written.
    static bool StoreChunk(const StoreTarget& target, const ChunkInfo& chunk, const QByteArray& data,
                           int& code, QString& message, LdFileIdentity& storedFile);
    // After the chunk is stored, on any thread: its kept bytes go, and the chunk folder made only
    // for them when the file was stored whole.
    static void RemoveKept(const StoreTarget& target, const QString& kept, const LdFileIdentity& storedFile);
    // Hash check and store of a whole chunk on the pool; the answer comes back to ChunkStored.
    void VerifyAndStoreOnPool(int index, ChunkData* data);
    void ChunkStored(int index, ChunkDownError err, int code, const QString& message,
                     const LdFileIdentity& storedFile);
    void ChunkSucceeded(int index);
    // Tells the CDN measurement how the request of data ended (still in flight: its end; received
    // already: only a failure of its bytes counts) and forgets its id.
    void EndMeasured(ChunkData* data, LdChunkCdnTest::RequestEnd end);
    // Stops one request in flight and queues its chunk again (an abort).
    void DropRequest(int index, ChunkData* data);
    // Appends what data holds beyond its kept bytes to the chunk's kept file; best effort.
    void KeepReceived(int index, ChunkData* data);
    // The chunk's kept bytes into data, when there are some to start from; their count.
    qint64 LoadKept(int index, ChunkData* data);
    // The chunk's kept file goes (its bytes were wrong, or the chunk is stored).
    void DropKept(int index, ChunkData* data);
    bool EnsureChunkDir() const;
    // Keeps the received bytes of every request in flight long enough; the timer does so once
    // the youngest reads have aged, and is set again for requests still too young then.
    void KeepAllReceived();
    void StartKeepTimer(qint64 afterMs = kKeepAfterMs);
    // The timers, made at their first use.
    QTimer* CheckTimer();
    QTimer* ReadTimer();
    QTimer* BackoffTimer();
    static bool IsActive(const QTimer* timer);
    static void Stop(QTimer* timer);
    void DecrementRunning();
    qint64 EffectiveReadBuffer() const;
    bool Limited() const;
    // Reads are paced by the read timer while the budget has a rate; without one they happen on
    // arrival and whatever waits is read at once.
    void FollowLimit();
    QString PickBase(const QString& baseUrl);
    void StopTimers();
    void ChangeRunning(int delta);
    void ChangeStoring(int delta, qint64 bytes);
    void SetUnread(ChunkData* data, qint64 bytes);
    // A manager whose connections may be wedged is not used again by this process.
    void DropNetworkManager();

    const LdChunkDownModel m_model;
    const QList<LdCDNData>* m_pCdnList;
    const QString* m_pResourceBasePath;
    const QString m_chunkDir;
    QList<int> m_pendingIndexes;
    const bool* m_pHttp2Allowed;
    QNetworkAccessManager* m_pOwnNam = nullptr;
    QPointer<QNetworkAccessManager> m_pSharedNam;
    QHash<int, ChunkData*> m_chunkDownData;
    int m_nRetryTimes = 0;
    int m_nRunning = 0;
    int m_nStoring = 0;
    qint64 m_llStoringBytes = 0;
    qint64 m_llUnread = 0;
    std::shared_ptr<FlightCounts> m_spFlightCounts;
    std::shared_ptr<LdChunkRequestRates> m_spRates;
    std::shared_ptr<LdChunkCdnTest> m_spCdnTest;
    std::shared_ptr<LdChunkFolderSet> m_spFolders;
    const std::shared_ptr<std::atomic_bool> m_spChunkDirMade = std::make_shared<std::atomic_bool>(false);
    QString m_strWholeFileDest;
    std::unique_ptr<Listener> m_upListener;
    bool m_bMayHaveKept = true;
    LdFileIdentity m_storedFile;
    QElapsedTimer m_clock;
    QTimer* m_pCheckTimer = nullptr;
    QTimer* m_pReadTimer = nullptr;
    QTimer* m_pBackoffTimer = nullptr;
    QTimer* m_pKeepTimer = nullptr;
    QSet<int> m_needReadIndexes;
    QSet<int> m_needFinishedIndexes;
    qint64 m_llSpeedLimit = 0;
    std::shared_ptr<LdSpeedLimiter> m_spLimiter;
    bool m_bStarted = false;
    bool m_bFinished = false;
    QString m_strLastUrl;

    Limits m_limits;
    int m_nFailStreak = 0;
    bool m_bLastFailureCounted = false;
    bool m_bRetryLimitReached = false;
    bool m_bRetryLimitReported = false;
    QString m_strRefusal;
    PoolRunner m_fnPoolRunner;
    struct PoolHandle
    {
        std::mutex mutex;
        LdChunkDownProcess* process = nullptr;
    };
    const std::shared_ptr<PoolHandle> m_spPoolHandle = std::make_shared<PoolHandle>();
};
