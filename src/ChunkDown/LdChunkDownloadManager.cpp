/*
 * Runs chunk downloads one at a time, with a job on its own worker thread, and relays the job's
 * signals to listeners. Index text becomes configurations, a request job turns those into resource
 * models, and a start copies what it needs under the global mutex into a new job. The mutex guards
 * paths, configurations, models, limits and the check cache; job pointers and running flags are
 * used without it and rely on the manager's thread. Paths and index must come before a start,
 * which is refused until the models are ready. The check cache moves into the job and returns when
 * its thread ends.
 */
#include "ChunkDown/LdChunkDownloadManager.h"

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkIndexParser.h"
#include "ChunkDown/LdChunkLog.h"
#include "Common/LdSingleton.h"
#include "Report/LdEventReport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {
// The latest progress of a job for the manager's thread: set on the job's thread, delivered on the
// manager's. After a delivery the next waits out a short gap, in which the job's thread posts
// nothing: values set in it are delivered together when it ends, so the last one always arrives.
class LatestProgress
{
public:
    // Job's thread: whether a delivery must be posted (none is waiting and no gap runs).
    bool set(qulonglong current, qulonglong total)
    {
        // m_held goes up with the first value and stays up until endGap finds nothing fresh. If
        // set(10, 100), set(20, 100) and set(30, 100) come before the delivery, the first returns
        // true, the others false, and the one delivery takes 30.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = current;
        m_total = total;
        m_fresh = true;
        const bool post = !m_held;
        m_held = true;
        return post;
    }
    // Manager's thread: the value set since the last take, if any.
    bool take(QPair<qulonglong, qulonglong>* value)
    {
        // Leaves m_held alone: when a flush takes the value ahead of the posted delivery, that
        // delivery emits nothing but still starts the gap that lowers m_held.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_fresh)
            return false;
        m_fresh = false;
        *value = qMakePair(m_current, m_total);
        return true;
    }
    // Manager's thread, as a gap ends: true when a value came in it (deliver again); otherwise the
    // next value is posted as it comes.
    bool endGap()
    {
        // The test and the lowering of m_held share one lock, so a value set meanwhile is either
        // seen here or finds m_held down and posts its own delivery.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fresh)
            return true;
        m_held = false;
        return false;
    }

private:
    // Guards the four fields below, shared by the job's thread and the manager's thread.
    std::mutex m_mutex;
    qulonglong m_current = 0;
    qulonglong m_total = 0;
    // A value was set that no take has handed out yet.
    bool m_fresh = false;
    // A delivery is queued or a gap runs; while true, set asks for no further post.
    bool m_held = false;
};

// Emits the value set since the last take, if any.
void emitHeldProgress(LdChunkDownloadManager* manager, LatestProgress* progress)
{
    // The signal goes out after take has released its lock, so a slow listener does not block the
    // job's thread in set.
    QPair<qulonglong, qulonglong> latest;
    if (progress->take(&latest))
        emit manager->SignalDownloadProgressUpdate(latest.first, latest.second);
}

// Delivers what progress is held, then holds the next for a gap.
void deliverProgress(LdChunkDownloadManager* manager, const std::shared_ptr<LatestProgress>& progress)
{
    // The timer calls this again as long as values keep coming, and the chain ends with the first
    // gap that brought none. With the manager as the timer's context, a pending call is dropped if
    // the manager is destroyed; the shared pointer keeps the progress alive until then.
    emitHeldProgress(manager, progress.get());
    QTimer::singleShot(LdChunkDownloadManager::kProgressGapMs, manager, [manager, progress] {
        if (progress->endGap())
            deliverProgress(manager, progress);
    });
}

// Files the job's check found to move, on their way to this thread: the check finds thousands of
// them in one go, and each queued alone would wake this thread once per file. Found files gather
// in an open batch that one queued call delivers; a reset of the list closes the batch, so that
// files found after it are delivered after it too.
class MoveBatches
{
public:
    struct Found
    {
        QString sourceDir;
        QString destPath;
        qlonglong size = 0;
    };
    using Batch = std::vector<Found>;

    // The batch to deliver when a call has to be queued for it, else nullptr.
    std::shared_ptr<Batch> add(const QString& sourceDir, const QString& destPath, qlonglong size)
    {
        // The batch is returned just to the file that opens it. For files a, b and c added before
        // the delivery, a gets the batch and queues the call, b and c get nullptr, and that one
        // call takes all three.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<Batch> opened;
        if (!m_open) {
            m_open = std::make_shared<Batch>();
            opened = m_open;
        }
        m_open->push_back(Found{sourceDir, destPath, size});
        return opened;
    }
    void close()
    {
        // Drops this reference alone; the call already queued for the batch holds its own and
        // still delivers the files in it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.reset();
    }
    Batch take(const std::shared_ptr<Batch>& batch)
    {
        // Closing and emptying under one lock sends the next file to a new batch with its own
        // queued call; left open, the batch would gather files that no call comes for. After a
        // close, m_open is null or a later batch, which must stay open.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open == batch)
            m_open.reset();
        Batch taken;
        // The files are moved out, so the caller emits its signals without holding the lock.
        taken.swap(*batch);
        return taken;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Batch> m_open;
};

// "QThread(0x..., name = ...)" and the like, for log lines.
template <typename T> QString debugText(const T& value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// The staging folder's parent joined with name: the chunk work folder beside the staging folder.
QString chunkDirBeside(const QString& stagingDir, const char* name)
{
    // With name "chunks", "/opt/game/cache" becomes "/opt/game/cache/../chunks" and then
    // "/opt/game/chunks". An empty staging folder stays empty, since the joined text would
    // otherwise be a path at the file system's root.
    if (stagingDir.isEmpty())
        return QString();
    return QDir::cleanPath(stagingDir + QStringLiteral("/..") + QLatin1Char('/') + QLatin1String(name));
}

// Resolves a relative path against the working directory of this moment, so a later change of that
// directory does not move the folder. Empty stays empty, because a QDir of an empty path means the
// current folder.
QString absoluteClean(const QString& path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

LdChunkDownloadManager* LdChunkDownloadManager::Instance()
{
    return LdSingleton<LdChunkDownloadManager>::instance([] { return new LdChunkDownloadManager(); });
}

// One mutex for the whole process, shared by every manager object and created thread-safely on
// first use. It is not recursive: code that holds it must not call getters such as SpeedLimit() or
// ChunkConfigDir(), which lock it themselves and would deadlock.
QMutex* LdChunkDownloadManager::GlobalMutex()
{
    static QMutex mutex;
    return &mutex;
}

// The three models start as empty objects, not null, so SetLocalVersion and applyGameIndex can
// read m_spGameModel without a test; whether a model can be used is told by its valid flag.
LdChunkDownloadManager::LdChunkDownloadManager(QObject* parent)
    : QObject(parent), m_spGameModel(new LdGameChunkResourceModel()),
      m_spPreDownloadModel(new LdGameChunkResourceModel()), m_spLocalModel(new LdGameChunkResourceModel())
{
    // Everything the engine's queued signals carry.
    qRegisterMetaType<LdChunkDownModel>("LdChunkDownModel");
    // A queued connection copies its arguments through Qt's meta-type system; with an unregistered
    // type Qt prints a warning and the slot is not called.
    qRegisterMetaType<ChunkDownloadType>("ChunkDownloadType");
    qRegisterMetaType<LdEXE::DOWNLOAD_RETRY_REASON>("LdEXE::DOWNLOAD_RETRY_REASON");
    qRegisterMetaType<LdGameChunkResourceModel*>("LdGameChunkResourceModel*");
    LdCDNData::registerMetaTypes();
    LdChunkDownProcess::registerMetaTypes();
    LdChunkMergeProcess::registerMetaTypes();
}

LdChunkDownloadManager::~LdChunkDownloadManager()
{
    // Set before stopAll, which may call onWorkerFinished: a waiting start must not launch a new
    // job during destruction.
    m_bQuitting = true;
    if (!stopAll(m_nQuitWaitMs))
        LD_CHUNK_LOGW("chunk engine threads still running when the manager goes");
    // The loaders call back into this object; they only read the bounded state files. One that
    // is still running after the wait is left alone (a running QThread must not be deleted).
    QDeadlineTimer deadline(qint64(qMax(0, m_nQuitWaitMs)));
    // The loaders share one deadline, separate from the one in stopAll. With m_nQuitWaitMs at 3000
    // the destructor can therefore wait up to about 6000 ms.
    for (QThread* thread : qAsConst(m_lstLoaderThreads)) {
        if (thread->wait(deadline))
            delete thread;
        else
            LD_CHUNK_LOGE("local chunk res loader still running when the manager goes");
    }
}

// root is an in-out parameter: when it comes in empty, the caller gets back the default folder
// beside the executable. The configuration folder is "chunk" below it, and it is recorded even
// when it could not be created.
void LdChunkDownloadManager::Init(QString& root, bool ignoreDiff, int speedIntervalSeconds)
{
    if (root.isEmpty())
        root = QCoreApplication::applicationDirPath() + QStringLiteral("/ld_game_cache");
    const QString chunkDir = QDir::cleanPath(root + QStringLiteral("/chunk"));
    LD_CHUNK_LOGI("chunk config dir: %s", qUtf8Printable(QDir(chunkDir).absolutePath()));
    if (!QDir(chunkDir).exists() && !QDir().mkpath(chunkDir))
        LD_CHUNK_LOGW("create chunk config dir failed");

    {
        QMutexLocker locker(GlobalMutex());
        m_dirChunkConfig = QDir(chunkDir);
        m_bChunkConfigDirSet = true;
        m_bIgnoreDiff = ignoreDiff;
        m_nSpeedInterval = speedIntervalSeconds;
    }
    // Init may run more than once, and the unique connection keeps the quit slot from being called
    // twice. Without an application object there is no such connection, and the destructor does
    // the stopping.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LdChunkDownloadManager::SlotAboutToQuit,
                Qt::UniqueConnection);
}

// Both paths are worked out first and stored in one hold of the mutex, so a snapshot cannot pair
// the staging folder of one call with the chunk folder of another. A running job keeps the folders
// it was built with.
void LdChunkDownloadManager::SetCachePath(const QString& path)
{
    const QString cacheDir = absoluteClean(path);
    const QString chunkDir = chunkDirBeside(cacheDir, kChunkDirName);
    {
        QMutexLocker locker(GlobalMutex());
        m_strCacheDir = cacheDir;
        m_strChunkDir = chunkDir;
    }
    LD_CHUNK_LOGI("m_strCacheDir: %s", qUtf8Printable(cacheDir));
    LD_CHUNK_LOGI("m_strChunkDir: %s", qUtf8Printable(chunkDir));
}

// The pre-download folder also matters to a normal game download: takeJobSnapshot passes it on as
// an additional folder.
void LdChunkDownloadManager::SetPreDownloadPath(const QString& path)
{
    const QString preDownDir = absoluteClean(path);
    const QString chunkDir = chunkDirBeside(preDownDir, kPreDownChunkDirName);
    {
        QMutexLocker locker(GlobalMutex());
        m_strPreDownDir = preDownDir;
        m_strPreDownChunkDir = chunkDir;
    }
    LD_CHUNK_LOGI("m_strPreDownDir: %s", qUtf8Printable(preDownDir));
    LD_CHUNK_LOGI("m_strPreDownChunkDir: %s", qUtf8Printable(chunkDir));
}

void LdChunkDownloadManager::SetInstallPath(const QString& path)
{
    const QString gameDir = absoluteClean(path);
    {
        QMutexLocker locker(GlobalMutex());
        m_strGameDir = gameDir;
    }
    LD_CHUNK_LOGI("m_strGameDir: %s", qUtf8Printable(gameDir));
}

// Stored without the mutex and read in SlotStartDownload, so it has to be set on the manager's
// thread, before the start it is meant for.
void LdChunkDownloadManager::SetCallback(const Callback& callback)
{
    m_fnCallback = callback;
}

// Used without the mutex like the callback, and handed to a job before its thread starts; an empty
// query is not passed on.
void LdChunkDownloadManager::SetFreeSpaceQuery(const std::function<qint64(const QString&)>& query)
{
    m_fnFreeSpace = query;
}

void LdChunkDownloadManager::StartChunkDownload(bool bWithoutCache, ChunkDownloadType type)
{
    LD_CHUNK_LOGI("bWithoutCache: %d, type: %d", int(bWithoutCache), int(type));
    // The abort count at the time of asking travels with the queued start. Asked at count 4, with
    // an abort raising it to 5 before the call runs, the start is withdrawn.
    const quint64 aborts = m_ullAborts;
    QMetaObject::invokeMethod(
        this,
        [this, bWithoutCache, type, aborts] {
            if (!startWithdrawn(aborts))
                SlotStartDownload(bWithoutCache, type, QStringList());
        },
        Qt::QueuedConnection);
    // Emitted at once, before the queued start runs, so it tells that a start was asked for; the
    // start can still be refused or withdrawn.
    emit SignalChunkDownloadStarted(bWithoutCache, type);
}

// Keeps the check cache and, unlike StartChunkDownload, emits no started signal. An empty list
// means a full download, since SlotStartDownload then sets no file list.
void LdChunkDownloadManager::StartPartialChunkDownload(const QStringList& files, ChunkDownloadType type)
{
    LD_CHUNK_LOGI("specifyFiles: %s", qUtf8Printable(debugText(files)));
    const quint64 aborts = m_ullAborts;
    QMetaObject::invokeMethod(
        this,
        [this, files, type, aborts] {
            if (!startWithdrawn(aborts))
                SlotStartDownload(false, type, files);
        },
        Qt::QueuedConnection);
}

void LdChunkDownloadManager::PauseChunkDownload()
{
    LD_CHUNK_LOGI("pause chunk download");
    // Connected directly, so the job's Pause has run on this thread when emit returns. With no job
    // connected, the pause is not kept for a later one.
    emit SignalPauseChunkDownload();
}

void LdChunkDownloadManager::ContinueChunkDownload()
{
    LD_CHUNK_LOGI("continue chunk download");
    emit SignalContinueChunkDownload();
}

void LdChunkDownloadManager::AbortChunkDownload()
{
    LD_CHUNK_LOGI("abort chunk download");
    // Raised first, so starts that are queued but have not run yet are withdrawn. Marking the job
    // as ending then lets a start asked for after this abort wait for the thread instead of being
    // refused as a second job.
    ++m_ullAborts;
    if (m_bJobRunning)
        m_bJobEnding = true;
    // A start waiting for the previous job is withdrawn with it.
    m_pPendingStart.reset();
    emit SignalAbortChunkDownload();
}

// Aborts made before the start was asked for are already in the number it carries, so a difference
// means that at least one came later. Returns true when the caller must not start.
bool LdChunkDownloadManager::startWithdrawn(quint64 abortsWhenAsked)
{
    if (abortsWhenAsked == m_ullAborts)
        return false;
    // Whoever aborted waits for the end of the check, as of a job aborted in its check.
    LD_CHUNK_LOGI("chunk download start withdrawn: aborted before it ran");
    // The list is reset before the end is reported, so a listener that acts on the end does not
    // find old entries in it.
    emit SignalResetMoveFileList();
    emit SignalCheckAborted();
    return true;
}

void LdChunkDownloadManager::ResetCheckCache()
{
    // Declared outside the locked block, so the cache is destroyed after the mutex is released.
    std::unique_ptr<LdChunkCheckCache> dropped;
    {
        QMutexLocker locker(GlobalMutex());
        dropped = std::move(m_pCheckCache);
        // During a run the cache is with the job and there is nothing here to drop; the count does
        // the work instead. A job started at count 2 finds 3 at its end, and onWorkerFinished
        // drops its cache.
        ++m_ullCheckCacheResets;
    }
    LD_CHUNK_LOGI("ResetCheckCache: %p", static_cast<void*>(dropped.get()));
}

void LdChunkDownloadManager::UpdateSpeedLimit(qint64 llSpeedLimitBytes)
{
    {
        // Stored before the signal, because the connected job reads SpeedLimit() when the signal
        // reaches it. A limit of 5000000000 arrives as 705032704 in the signal's int, while the
        // job still gets the whole value.
        QMutexLocker locker(GlobalMutex());
        m_llSpeedLimit = llSpeedLimitBytes;
    }
    LD_CHUNK_LOGI("chunk speed limit update: %lld", static_cast<long long>(llSpeedLimitBytes));
    // The signal carries the low 32 bits; the running job reads the whole value from the manager.
    emit SignalSpeedLimitChanged(
        static_cast<int>(static_cast<quint32>(static_cast<quint64>(llSpeedLimitBytes))));
}

// What one job needs, copied in one hold of the mutex so that the parts fit together. Shared
// pointers keep the models alive for the job when newer ones are installed; the cache is moved, so
// the manager has none during the run.
struct LdChunkDownloadManager::JobSnapshot
{
    std::unique_ptr<LdChunkCheckCache> cache;
    QSharedPointer<LdGameChunkResourceModel> model;
    QSharedPointer<LdGameChunkResourceModel> localModel;
    ChunkResConfig config;
    QString chunkDir;
    QString destDir;
    QStringList additionDirs;
    QString localVersion;
    QString gameDir;
    QDir mainDir;
    bool ignoreDiff = false;
    int speedInterval = 0;
    qint64 speedLimit = 0;
    // The reset count when the cache was taken, compared again when the run ends.
    quint64 resets = 0;
    // Filled in even when the snapshot fails, to choose the text of the refusal.
    bool ready = false;
};

// Returns false when the resource data is not ready or a configuration or model is missing or
// invalid. The cache is handed over after these tests, so a refusal does not carry it off;
// bWithoutCache acts before them and drops it either way.
bool LdChunkDownloadManager::takeJobSnapshot(bool bWithoutCache, bool preDownload, JobSnapshot& snapshot)
{
    // Declared before the locker and so destroyed after it: the dropped cache is freed with the
    // mutex released.
    std::unique_ptr<LdChunkCheckCache> dropped;
    QMutexLocker locker(GlobalMutex());
    snapshot.ready = m_bResourceDataReady;
    if (bWithoutCache) {
        dropped = std::move(m_pCheckCache);
        // This start's own reset is counted before snapshot.resets is read. The count goes from 3
        // to 4, the snapshot holds 4, and the job's new cache is accepted at the end.
        ++m_ullCheckCacheResets;
    }
    const std::unique_ptr<ChunkResConfig>& configSlot = preDownload ? m_pPreDownloadConfig : m_pDefaultConfig;
    QSharedPointer<LdGameChunkResourceModel> model = preDownload ? m_spPreDownloadModel : m_spGameModel;
    snapshot.localModel = m_spLocalModel;
    // The local model has to exist but may be invalid; the valid flag is asked of the list to be
    // downloaded alone.
    if (!configSlot || !model || !snapshot.localModel || !snapshot.ready || !model->valid)
        return false;
    snapshot.model = model;
    snapshot.config = *configSlot;
    snapshot.chunkDir = preDownload ? m_strPreDownChunkDir : m_strChunkDir;
    snapshot.destDir = preDownload ? m_strPreDownDir : m_strCacheDir;
    if (!preDownload)
        snapshot.additionDirs << m_strPreDownDir;
    snapshot.localVersion = m_strLocalVersion;
    snapshot.gameDir = m_strGameDir;
    snapshot.mainDir = m_dirChunkConfig;
    snapshot.ignoreDiff = m_bIgnoreDiff;
    snapshot.speedInterval = m_nSpeedInterval;
    snapshot.speedLimit = m_llSpeedLimit;
    snapshot.cache = std::move(m_pCheckCache);
    snapshot.resets = m_ullCheckCacheResets;
    return true;
}

// Ends in one of four ways: dropped while quitting, kept as pending while the previous job is
// ending, ignored while a job is in full run, or turned into a new job. Runs on the manager's
// thread, which is why the flags need no lock.
void LdChunkDownloadManager::SlotStartDownload(bool bWithoutCache, ChunkDownloadType type,
                                               const QStringList& files)
{
    if (m_bQuitting) {
        LD_CHUNK_LOGW("quitting, no chunk download started");
        return;
    }
    if (m_bJobRunning) {
        if (m_bJobEnding) {
            // The previous job reported its end but its thread has not finished: this start runs
            // right after it.
            LD_CHUNK_LOGI("previous job still ending, the start waits for it");
            // There is room for one waiting start; a later one replaces it.
            m_pPendingStart.reset(new PendingStart{bWithoutCache, type, files});
            return;
        }
        LD_CHUNK_LOGW("working thread is running");
        return;
    }
    const bool preDownload = type == ChunkDownloadPreDownload;

    // A consistent snapshot under the lock; the job is built from it afterwards.
    JobSnapshot s;
    if (!takeJobSnapshot(bWithoutCache, preDownload, s)) {
        // Nothing would be installed, yet an empty run would end as finished: refused, loudly.
        LD_CHUNK_LOGW("trying to call using empty resource");
        const QString text =
            s.ready ? QStringLiteral("chunk download refused: no chunk configuration or resource list of %1")
                          .arg(preDownload ? QStringLiteral("the pre-download") : QStringLiteral("the game"))
                    : QStringLiteral("chunk download refused: the resource lists are not built yet");
        emit SignalChunkDownCriticalErrorOccur(LdChunkDownloadJob::kCodeNoResource, text);
        return;
    }

    // Built without a parent, since Qt does not move an object that has one to another thread. The
    // constructor takes the cache out of s.cache.
    auto* job = new LdChunkDownloadJob(s.cache, s.model, s.config.cdnList, s.config.resourcesBasePath,
                                       s.chunkDir, s.destDir, s.additionDirs, s.localModel, s.localVersion,
                                       s.gameDir, m_nHttp2Allowed, s.mainDir, s.ignoreDiff, m_fnCallback,
                                       s.speedInterval, nullptr);
    if (!files.isEmpty())
        job->SetSpecifyFileList(files);
    if (m_fnFreeSpace)
        job->SetFreeSpaceQuery(m_fnFreeSpace);
    // Set directly, as the connection made in startJobThread brings just later changes.
    job->SetSpeedLimit(s.speedLimit);
    // Remembered for SlotChunkDownFinish, which must remove this run's folder even if SetCachePath
    // has named another one since.
    m_strRunningChunkDir = s.chunkDir;
    m_ullCheckCacheResetsAtStart = s.resets;
    startJobThread(job, type);
}

// The job is moved and connected before the thread starts, so none of its signals can be missed
// and its queued slots run on the worker thread.
void LdChunkDownloadManager::startJobThread(LdChunkDownloadJob* job, ChunkDownloadType type)
{
    m_bJobRunning = true;
    m_bJobEnding = false;
    m_pJob = job;
    // Copied into the thread's function, so that the worker does not read a member of the manager.
    // When a runner is set, it gets the job in place of the call to Run.
    const JobRunner runner = m_fnJobRunner;
    QThread* thread = QThread::create([job, runner] {
        if (runner)
            runner(job);
        else
            job->Run();
    });
    m_pWorkerThread = thread;
    thread->setObjectName(QStringLiteral("ChunkDownloadThread"));
    // Qt's own event loop rather than GLib's: the job posts to itself several times per chunk, and
    // GLib's wakes the thread with a system call for each post even while it is running, where
    // Qt's writes once until the thread has looked.
    thread->setEventDispatcher(new QEventDispatcherUNIX);
    job->moveToThread(thread);
    connectJobSignals(job, type);
    // Posted from the worker after the job's own queued signals, so those are handled before
    // onWorkerFinished takes the job apart.
    connect(
        thread, &QThread::finished, this, [this, thread] { onWorkerFinished(thread); }, Qt::QueuedConnection);
    LD_CHUNK_LOGI("worker thread start: %s, job: %s", qUtf8Printable(debugText(thread)),
                  qUtf8Printable(debugText(static_cast<QObject*>(job))));
    thread->start(QThread::InheritPriority);
}

// Qt calls the slots of one signal in the order they were connected, and queued calls keep it. For
// a finish this means folder removal and the ending mark, then held progress, then the forward to
// listeners; a new connection must be placed with that order in mind.
void LdChunkDownloadManager::connectJobSignals(LdChunkDownloadJob* job, ChunkDownloadType type)
{
    using Job = LdChunkDownloadJob;
    using Mgr = LdChunkDownloadManager;
    const Qt::ConnectionType queued = Qt::QueuedConnection;
    // Taken as text now, so the log lines do not have to touch the job when they run.
    const QString jobText = debugText(static_cast<QObject*>(job));

    connect(
        job, &Job::SignalAllTaskDone, this,
        [jobText] { LD_CHUNK_LOGI("SignalAllTaskDone %s", qUtf8Printable(jobText)); }, queued);
    // Before the forwards, so that the folders are handled before anyone hears of the end.
    connect(job, &Job::SignalChunkDownFinishNoNeedDownload, this, &Mgr::SlotChunkDownFinish, queued);
    connect(job, &Job::SignalChunkDownFinish, this, &Mgr::SlotChunkDownFinish, queued);
    // Also before the forwards: whoever hears that the run ended may start the next one at once.
    const auto ending = [this, job] {
        // A signal still queued from an earlier job must not mark the present one as ending.
        if (job == m_pJob)
            m_bJobEnding = true;
    };
    connect(job, &Job::SignalCheckAborted, this, ending, queued);
    // With enough space the run goes on after the check; without it the run is over, and a start
    // made in answer to this signal has to wait as pending.
    connect(
        job, &Job::SignalCheckFinished, this,
        [ending](qlonglong, bool, bool checkSpaceEnough) {
            if (!checkSpaceEnough)
                ending();
        },
        queued);
    connect(
        job, &Job::SignalAbort, this, [jobText] { LD_CHUNK_LOGD("job aborted %s", qUtf8Printable(jobText)); },
        queued);
    connect(
        job, &Job::SignalDownloadPause, this,
        [jobText] { LD_CHUNK_LOGD("job paused %s", qUtf8Printable(jobText)); }, queued);
    connect(
        job, &Job::SignalDownloadContinue, this,
        [jobText] { LD_CHUNK_LOGD("job continue %s", qUtf8Printable(jobText)); }, queued);

    connect(job, &Job::SignalCheckedSizeUpdate, this, &Mgr::SignalCheckedSizeUpdate, queued);
    // Shared by the two lambdas below, made anew for each job and freed with their connections.
    const auto moves = std::make_shared<MoveBatches>();
    // Direct, so the batch is closed on the job's thread at the moment of the reset. For a, b,
    // reset, c the queue holds a call for a and b, the reset, and a call for c, and listeners hear
    // them in that order.
    connect(
        job, &Job::SignalResetMoveFileList, this,
        [this, moves] {
            moves->close();
            QMetaObject::invokeMethod(this, &Mgr::SignalResetMoveFileList, queued);
        },
        Qt::DirectConnection);
    connect(
        job, &Job::SignalAddMoveFileList, this,
        [this, moves](const QString& sourceDir, const QString& destPath, qlonglong fileSize) {
            const std::shared_ptr<MoveBatches::Batch> batch = moves->add(sourceDir, destPath, fileSize);
            if (!batch)
                return;
            QMetaObject::invokeMethod(
                this,
                [this, moves, batch] {
                    for (const MoveBatches::Found& found : moves->take(batch))
                        emit SignalAddMoveFileList(found.sourceDir, found.destPath, found.size, false);
                },
                queued);
        },
        Qt::DirectConnection);
    // Progress comes with every chunk, thousands of times a second for small files, and each post
    // wakes this thread: it gets the latest value at most once per kProgressGapMs. Before the end of
    // a run or of its download is forwarded, what is still held is delivered: no progress follows.
    const auto progress = std::make_shared<LatestProgress>();
    // Direct, so set runs on the job's thread and this thread is woken just when set asks for a
    // delivery.
    connect(
        job, &Job::SignalDownProgressUpdate, this,
        [this, progress](qulonglong current, qulonglong total) {
            if (progress->set(current, total))
                QMetaObject::invokeMethod(
                    this, [this, progress] { deliverProgress(this, progress); }, queued);
        },
        Qt::DirectConnection);
    const auto flush = [this, progress] { emitHeldProgress(this, progress.get()); };
    connect(job, &Job::SignalChunkDownFinishNoNeedDownload, this, flush, queued);
    connect(job, &Job::SignalChunkDownFinish, this, flush, queued);
    connect(job, &Job::SignalAllDownloadTaskDone, this, flush, queued);
    connect(job, &Job::SignalReDownload, this, flush, queued);
    connect(job, &Job::SignalUpdateUnUsingList, this, &Mgr::SignalUpdateUnUsingList, queued);
    connect(job, &Job::SignalCheckSpaceNotEnough, this, &Mgr::SignalCheckSpaceNotEnough, queued);
    connect(job, &Job::SignalCheckAborted, this, &Mgr::SignalCheckAborted, queued);
    if (type == ChunkDownloadPreDownload)
        connect(job, &Job::SignalCheckFinished, this, &Mgr::SignalPreDownloadCheckFinished, queued);
    else
        connect(job, &Job::SignalCheckFinished, this, &Mgr::SignalCheckFinished, queued);
    connect(job, &Job::SignalChunkDownFinishNoNeedDownload, this, &Mgr::SignalChunkDownFinishNoNeedDownload,
            queued);
    connect(job, &Job::SignalDownSpeedUpdate, this, &Mgr::SignalDownloadSpeedUpdate, queued);
    connect(job, &Job::SignalRestTimeUpdate, this, &Mgr::SignalRestTimeUpdate, queued);
    connect(job, &Job::SignalDownloadSpaceNotEnough, this, &Mgr::SignalDownloadSpaceNotEnough, queued);
    connect(job, &Job::SignalMergeSpaceNotEnough, this, &Mgr::SignalMergeSpaceNotEnough, queued);
    connect(job, &Job::SignalAllDownloadTaskDone, this, &Mgr::SignalWaitingForMerge, queued);
    connect(job, &Job::SignalReDownload, this, &Mgr::SignalReDownload, queued);
    connect(job, &Job::SignalChunkDownFinish, this, &Mgr::SignalChunkDownFinish, queued);
    connect(job, &Job::SignalCDNCheckResult, this, &Mgr::SignalCDNCheckResult, queued);
    connect(job, &Job::SignalNeedRetryDownload, this, &Mgr::SignalNeedRetryDownload, queued);
    connect(job, &Job::SignalRetryDownload, this, &Mgr::SignalRetryDownload, queued);
    connect(job, &Job::SignalReportMergeFailedStat, this, &Mgr::SignalReportMergeFailedStat, queued);
    connect(job, &Job::SignalChunkDownCriticalErrorOccur, this, &Mgr::SignalChunkDownCriticalErrorOccur,
            queued);

    // The signal's int holds only the low 32 bits; the job takes the whole value.
    connect(
        this, &Mgr::SignalSpeedLimitChanged, job, [this, job](int) { job->SetSpeedLimit(SpeedLimit()); },
        queued);
    // Direct, so the run flags change at once on the emitting thread. Queued, they would wait
    // until the job's thread got back to its event loop, which a long check may hold up.
    connect(this, &Mgr::SignalPauseChunkDownload, job, &Job::Pause, Qt::DirectConnection);
    connect(this, &Mgr::SignalContinueChunkDownload, job, &Job::Continue, Qt::DirectConnection);
    connect(this, &Mgr::SignalAbortChunkDownload, job, &Job::Abort, Qt::DirectConnection);
}

// Handles both kinds of finish. A completed run has no more use for its chunks, so its chunk
// folder is deleted with its contents; a failed removal is logged and does not change the outcome
// of the run.
void LdChunkDownloadManager::SlotChunkDownFinish(bool bIsAborted, qlonglong llDownloadTime)
{
    LD_CHUNK_LOGI("SlotChunkDownFinish, isAborted: %d, llDownloadTime: %lld", int(bIsAborted),
                  static_cast<long long>(llDownloadTime));
    if (m_bJobRunning)
        m_bJobEnding = true;
    // An aborted download keeps its chunks for the next run; the other type's folder is not ours.
    if (bIsAborted || m_strRunningChunkDir.isEmpty())
        return;
    QDir dir(m_strRunningChunkDir);
    if (!dir.exists())
        return;
    const bool removed = dir.removeRecursively();
    if (removed)
        LD_CHUNK_LOGI("remove chunkDir result: true, path: %s", qUtf8Printable(m_strRunningChunkDir));
    else
        LD_CHUNK_LOGW("remove chunkDir result: false, path: %s", qUtf8Printable(m_strRunningChunkDir));
}

// Takes the check cache back, retires the job, clears the running state and then runs a waiting
// start. It is called by the thread's finished signal, or by stopAll with deleteNow, when there
// may be no event loop left to carry out deleteLater.
void LdChunkDownloadManager::onWorkerFinished(QThread* thread, bool deleteNow)
{
    // A finish already handled while quitting.
    if (!thread || thread != m_pWorkerThread)
        return;
    LdChunkDownloadJob* job = m_pJob;
    LD_CHUNK_LOGI("worker thread finished: %s, job: %s", qUtf8Printable(debugText(thread)),
                  qUtf8Printable(debugText(static_cast<QObject*>(job))));
    thread->disconnect(this);
    if (deleteNow)
        delete thread;
    else
        thread->deleteLater();
    m_pWorkerThread = nullptr;

    // Can be asked for now that the thread has ended; during a run the job would hand back null.
    std::unique_ptr<LdChunkCheckCache> cache = job ? job->TakeCheckCache() : nullptr;
    // Receives whichever cache loses below and frees it after the mutex is released.
    std::unique_ptr<LdChunkCheckCache> dropped;
    bool resetMeanwhile = false;
    {
        QMutexLocker locker(GlobalMutex());
        // Equal counts mean no reset since the snapshot, so the job's cache becomes the current
        // one. Otherwise its contents are older than the reset and must not come back.
        if (m_ullCheckCacheResets == m_ullCheckCacheResetsAtStart) {
            dropped = std::move(m_pCheckCache);
            m_pCheckCache = std::move(cache);
        } else {
            resetMeanwhile = true;
            dropped = std::move(cache);
        }
    }
    if (resetMeanwhile)
        LD_CHUNK_LOGI("check cache reset during the run, the job's cache is dropped");

    if (job) {
        job->disconnect(this);
        // The other direction is cut too: the job may live on among the retired ones, and a pause
        // or abort meant for the next job must not reach it.
        disconnect(this, nullptr, job, nullptr);
        retireJob(job);
    }
    m_pJob = nullptr;
    m_strRunningChunkDir.clear();
    // Cleared before the waiting start runs, which would otherwise see a job still ending and put
    // itself back to wait.
    m_bJobRunning = false;
    m_bJobEnding = false;
    if (m_pPendingStart && !m_bQuitting) {
        // Moved out of the member, so that it runs once and not again at the end of the next job.
        const std::unique_ptr<PendingStart> start = std::move(m_pPendingStart);
        LD_CHUNK_LOGI("previous job ended, the waiting start runs");
        SlotStartDownload(start->withoutCache, start->type, start->files);
    }
}

// Deletes the job when its pool tasks are done; a timeout of 0 asks without waiting. Otherwise the
// job is kept in m_lstRetiredJobs, and the watchers call this method again.
void LdChunkDownloadManager::retireJob(LdChunkDownloadJob* job)
{
    // Its thread has ended; pool tasks it started may still use it.
    if (job->WaitForPoolTasks(0)) {
        m_lstRetiredJobs.removeOne(job);
        delete job;
        return;
    }
    // The watchers were set up on the first pass, so a repeated call adds none.
    if (m_lstRetiredJobs.contains(job))
        return;
    LD_CHUNK_LOGI("job pool tasks still running, job kept until they end");
    m_lstRetiredJobs.append(job);
    // Looked at again whenever one of its tasks ends; its thread has ended, so no task is added.
    for (const QFuture<void>& task : job->PendingPoolTasks()) {
        // With three tasks pending there are three watchers: an end that finds other tasks running
        // changes nothing, and the one that finds none deletes the job.
        auto* watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, job, watcher] {
            watcher->deleteLater();
            // The pointer is compared before it is used, because an earlier watcher or stopAll may
            // have deleted the job already.
            if (m_lstRetiredJobs.contains(job))
                retireJob(job);
        });
        // Set after the connection, so a task that ends in between still reports its finish.
        watcher->setFuture(task);
    }
}

void LdChunkDownloadManager::SlotAboutToQuit()
{
    // The abort also withdraws queued and waiting starts; m_bQuitting then turns away later ones.
    // stopAll handles the thread ends itself, as queued finish signals may not be delivered any
    // more.
    if (m_bJobRunning) {
        LD_CHUNK_LOGI("abort chunk download when about to quit");
        AbortChunkDownload();
    }
    m_bQuitting = true;
    if (!stopAll(m_nQuitWaitMs))
        LD_CHUNK_LOGW("chunk engine threads still running after %d ms", m_nQuitWaitMs);
}

// One deadline covers everything: with waitMs 5000 and 2000 ms spent on model jobs, 3000 ms remain
// for the chunk job. A negative waitMs counts as 0. False means something still runs; it is kept
// and not deleted, so a later call, such as the destructor's after SlotAboutToQuit, can finish the
// work.
bool LdChunkDownloadManager::stopAll(int waitMs)
{
    QDeadlineTimer deadline(qint64(qMax(0, waitMs)));
    bool allEnded = true;

    // Resource-model jobs: aborted, and once their threads have ended, deleted here.
    m_pModelJob = nullptr;
    // They are all told to abort before the first wait, so they wind down side by side within the
    // shared deadline.
    for (const ModelJobEntry& entry : qAsConst(m_lstModelJobs))
        entry.job->Abort();
    // Walked from the back, since removeAt moves just the entries behind i, which have been dealt
    // with.
    for (int i = m_lstModelJobs.size() - 1; i >= 0; --i) {
        const ModelJobEntry entry = m_lstModelJobs.at(i);
        if (!entry.thread->wait(deadline)) {
            allEnded = false;
            continue;
        }
        m_lstModelJobs.removeAt(i);
        entry.thread->disconnect(this);
        delete entry.job;
        delete entry.thread;
    }

    // The chunk job: aborted by the caller (or here), then its thread and its pool tasks.
    if (m_pWorkerThread) {
        if (m_pJob)
            m_pJob->Abort();
        if (m_pWorkerThread->wait(deadline))
            onWorkerFinished(m_pWorkerThread, true);
        else
            allEnded = false;
    }
    // Iterates over a copy, because entries are removed from the member inside the loop. It
    // includes a job that onWorkerFinished has just retired above.
    for (LdChunkDownloadJob* job : QList<LdChunkDownloadJob*>(m_lstRetiredJobs)) {
        const qint64 left = deadline.remainingTime();
        // Held at 0 or more, since WaitForPoolTasks takes a negative time as no limit.
        if (!job->WaitForPoolTasks(int(qMax<qint64>(0, left)))) {
            allEnded = false;
            continue;
        }
        m_lstRetiredJobs.removeOne(job);
        delete job;
    }
    return allEnded;
}

void LdChunkDownloadManager::SetLocalVersion(const QString& version)
{
    QString gameVersion;
    bool haveDir = false;
    {
        QMutexLocker locker(GlobalMutex());
        // Stored before a loader is started: installLocalModel compares its result with this
        // value, which drops the result of a load for an older version.
        m_strLocalVersion = version;
        gameVersion = m_spGameModel->version;
        haveDir = m_bChunkConfigDirSet;
    }
    // The same version as the game model: the resource-model job reuses that model instead.
    if (version == gameVersion)
        return;
    if (!haveDir) {
        LD_CHUNK_LOGW("chunk config dir not set, local chunk res not loaded");
        return;
    }
    startLocalModelLoader(version);
}

// Loads for different versions may overlap after quick changes; installLocalModel decides which
// result counts. The paths are fixed here, on the caller's thread.
void LdChunkDownloadManager::startLocalModelLoader(const QString& version)
{
    const LdChunkResStateFiles::Paths paths = LdChunkResStateFiles::in(QDir(ChunkConfigDir()));
    QThread* thread = QThread::create([this, version, paths] {
        LoadLocalModelFromDisk(version, paths.resInfo, paths.resource, paths.chunk);
    });
    thread->setObjectName(QStringLiteral("LdLoadLocalChunkRes"));
    m_lstLoaderThreads.append(thread);
    // With the manager as context, the list is changed on its thread and not on the loader's.
    connect(thread, &QThread::finished, this, [this, thread] {
        m_lstLoaderThreads.removeOne(thread);
        thread->deleteLater();
    });
    thread->start(QThread::InheritPriority);
}

// A negative timeout waits without limit, and the timeout is shared by the loaders together. True
// says that they have ended, not that a model was installed; ended ones still in the list return
// from wait at once.
bool LdChunkDownloadManager::WaitForLocalModelLoaders(int timeoutMs)
{
    QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    for (QThread* thread : qAsConst(m_lstLoaderThreads)) {
        if (!thread->wait(deadline))
            return false;
    }
    return true;
}

// Does the slow reading without the mutex, normally on a loader thread. False means the files
// could not be used or the version changed meanwhile; the reason goes to failure when one is
// given.
bool LdChunkDownloadManager::LoadLocalModelFromDisk(const QString& version, const QString& resInfoPath,
                                                    const QString& resourcePath, const QString& chunkPath,
                                                    QString* failure)
{
    QString reason;
    std::unique_ptr<LdGameChunkResourceModel> model =
        LdChunkResStateFiles::load(version, {resInfoPath, resourcePath, chunkPath}, reason);
    if (!model) {
        LD_CHUNK_LOGW("%s", qUtf8Printable(reason));
        if (failure)
            *failure = reason;
        return false;
    }
    if (!installLocalModel(model.release(), version, failure))
        return false;
    LD_CHUNK_LOGI("load local chunk res succeed, version: %s", qUtf8Printable(version));
    return true;
}

// Takes ownership of the model and frees it when it is not installed. Comparing and swapping in
// one hold of the mutex leaves no room for a version change in between: if "1.1" was loaded but
// "1.2" has been set since, the model is dropped.
bool LdChunkDownloadManager::installLocalModel(LdGameChunkResourceModel* model, const QString& version,
                                               QString* failure)
{
    QSharedPointer<LdGameChunkResourceModel> loaded(model);
    QString installedVersion;
    {
        QMutexLocker locker(GlobalMutex());
        installedVersion = m_strLocalVersion;
        if (installedVersion == version) {
            // The replaced model is freed after the lock is released.
            m_spLocalModel.swap(loaded);
            return true;
        }
    }
    // A newer SetLocalVersion or UpdateGameVersion came while the files were read.
    const QString text =
        QStringLiteral("local version changed to %1 while loading %2, loaded chunk res dropped")
            .arg(installedVersion, version);
    LD_CHUNK_LOGW("%s", qUtf8Printable(text));
    if (failure)
        *failure = text;
    return false;
}

void LdChunkDownloadManager::UpdateGameVersion(const QString& version)
{
    // Holding the model by shared pointer keeps it alive through the write below, even if a newer
    // one is installed meanwhile.
    QSharedPointer<LdGameChunkResourceModel> game;
    ChunkResConfig config;
    bool haveConfig = false;
    QDir dir;
    {
        QMutexLocker locker(GlobalMutex());
        // Recorded even when writing the state files is refused below.
        m_strLocalVersion = version;
        game = m_spGameModel;
        if (m_pDefaultConfig) {
            config = *m_pDefaultConfig;
            haveConfig = true;
        }
        dir = m_dirChunkConfig;
        if (!m_bChunkConfigDirSet)
            haveConfig = false;
    }
    // The state files say which lists the installed files follow; lists of another version (or
    // none) under this version's label would make the next start trust the wrong chunks.
    QString refusal;
    // Goes from missing to mismatched, so the model is not dereferenced while null. For version
    // "2.0", a model of "2.0" with a configuration of "1.9" is refused.
    if (!haveConfig)
        refusal = QStringLiteral("no chunk configuration");
    else if (!game || !game->valid)
        refusal = QStringLiteral("game res model not valid");
    else if (game->version != version || config.version != version)
        refusal = QStringLiteral("game res model version(%1), config version(%2) != version(%3)")
                      .arg(game->version, config.version, version);
    if (!refusal.isEmpty()) {
        LD_CHUNK_LOGW("UpdateGameVersion refused, chunk res info not written: %s", qUtf8Printable(refusal));
        LdEventReport::reportSelfErrorMessage(
            "chunk res info not written: game res model not of the installed "
            "version",
            -1);
        return;
    }

    // The models are never changed once installed, so the documents are read without the lock.
    LdChunkResStateFiles::write(dir, *game, config);
}

// Hands the code back, so the caller can log, signal and return the failure in one statement.
int LdChunkDownloadManager::failGameJsonData(int code, const QString& message)
{
    const QString text = QStringLiteral("[ChunkDown] chunk download config parse failed: ") + message;
    LD_LOGW("%s", qUtf8Printable(text));
    emit SignalGameJsonDataParseFailed(code, text);
    return code;
}

// Returns 0 or the parser's code. A parse failure leaves the switch and the configurations as they
// were; an index without a switch turns chunk download off and keeps the configurations too.
int LdChunkDownloadManager::SetGameJsonData(const QString& indexText)
{
    LdChunkIndex index;
    QString errorText;
    if (const int code = LdChunkIndexParser::parse(indexText, index, errorText))
        return failGameJsonData(code, errorText);
    if (!index.hasSwitch) {
        QMutexLocker locker(GlobalMutex());
        m_bChunkSwitch = false;
        return 0;
    }
    applyGameIndex(index);
    return 0;
}

// Uses the index up, as its configurations are moved out of it.
void LdChunkDownloadManager::applyGameIndex(LdChunkIndex& index)
{
    std::unique_ptr<ChunkResConfig> defaultConfig(new ChunkResConfig(std::move(index.defaultConfig)));
    std::unique_ptr<ChunkResConfig> preDownloadConfig(new ChunkResConfig(std::move(index.preDownloadConfig)));
    const bool chunkSwitch = index.chunkSwitch;
    bool defaultUnchanged = false;
    bool preDownloadUnchanged = false;
    QByteArray gameDocument;
    {
        QMutexLocker locker(GlobalMutex());
        m_bChunkSwitch = chunkSwitch;
        // Compared before the swap, after which the local pointers hold the old configurations.
        // With no earlier configuration the result is false, so the first index counts as changed.
        defaultUnchanged = m_pDefaultConfig && *m_pDefaultConfig == *defaultConfig;
        preDownloadUnchanged = m_pPreDownloadConfig && *m_pPreDownloadConfig == *preDownloadConfig;
        // The replaced configurations are freed after the lock is released.
        m_pDefaultConfig.swap(defaultConfig);
        m_pPreDownloadConfig.swap(preDownloadConfig);
        gameDocument = m_spGameModel->resourceJson;
    }
    // With the switch off the configurations are kept, but no models are requested.
    if (!chunkSwitch)
        return;
    // One changed section is enough for a request, and the flags tell the job which half is the
    // same: a new pre-download alone gives true and false. The request is queued to the manager's
    // thread.
    if (!defaultUnchanged || !preDownloadUnchanged) {
        QMetaObject::invokeMethod(
            this,
            [this, defaultUnchanged, preDownloadUnchanged] {
                SlotRequestResData(defaultUnchanged, preDownloadUnchanged);
            },
            Qt::QueuedConnection);
    } else {
        // Nothing changed, so listeners get their answer at once, with the document of the model
        // already held.
        emit SignalRequestResourceDataDone(true, gameDocument);
    }
}

bool LdChunkDownloadManager::ParseChunkResJson(ChunkResConfig& record, bool chunkSwitch,
                                               const QJsonObject& section, QString& errorText, int& errorCode)
{
    return LdChunkIndexParser::parseSection(record, chunkSwitch, section, errorText, errorCode);
}

// False from the start of a model request until its result is installed; a download start in that
// time is refused.
bool LdChunkDownloadManager::IsResourceDataReady() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bResourceDataReady;
}

bool LdChunkDownloadManager::IsChunkDownloadEnabled() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bChunkSwitch;
}

// A null member means that the job brought no new model of that kind, and the installed one stays.
struct LdChunkDownloadManager::ModelJobResult
{
    std::unique_ptr<LdGameChunkResourceModel> game;
    std::unique_ptr<LdGameChunkResourceModel> local;
    std::unique_ptr<LdGameChunkResourceModel> preDownload;
};

void LdChunkDownloadManager::SlotRequestResData(bool defaultUnchanged, bool preDownloadUnchanged)
{
    // The job started before, if any, is aborted and disconnected by this signal.
    emit SignalAbortRequestModelJob();
    // With this cleared, results and signals still queued from the old job fail their comparison
    // with m_pModelJob and are dropped.
    m_pModelJob = nullptr;
    {
        QMutexLocker locker(GlobalMutex());
        m_bResourceDataReady = false;
    }
    if (m_bQuitting) {
        LD_CHUNK_LOGW("quitting, no request model job started");
        return;
    }

    ChunkResConfig defaultConfig;
    ChunkResConfig preDownloadConfig;
    QSharedPointer<LdGameChunkResourceModel> game;
    QSharedPointer<LdGameChunkResourceModel> local;
    QSharedPointer<LdGameChunkResourceModel> preDownload;
    QString localVersion;
    {
        QMutexLocker locker(GlobalMutex());
        if (m_pDefaultConfig)
            defaultConfig = *m_pDefaultConfig;
        if (m_pPreDownloadConfig)
            preDownloadConfig = *m_pPreDownloadConfig;
        // These pointers keep the models alive while the job's constructor copies them, even if
        // another thread swaps in new ones. A configuration not set yet goes in as an empty one.
        game = m_spGameModel;
        local = m_spLocalModel;
        preDownload = m_spPreDownloadModel;
        localVersion = m_strLocalVersion;
    }
    // The models are never changed once installed, so they are copied without the lock.
    auto* job =
        new LdRequestModelJob(defaultConfig, defaultUnchanged, preDownloadConfig, preDownloadUnchanged,
                              game.data(), local.data(), preDownload.data(), localVersion, nullptr);
    job->SetTimings(m_modelJobTimings);
    QThread* thread = QThread::create([job] { job->Run(); });
    thread->setObjectName(QStringLiteral("LdRequestModelJob_%1").arg(QDateTime::currentSecsSinceEpoch()));
    job->moveToThread(thread);

    connectModelJob(job, thread);

    m_pModelJob = job;
    // Aborted jobs stay in this list until their threads end, while m_pModelJob names just the
    // newest.
    m_lstModelJobs.append(ModelJobEntry{job, thread});
    thread->start(QThread::InheritPriority);
    LD_CHUNK_LOGI("request data thread run: %s", qUtf8Printable(debugText(thread)));
}

void LdChunkDownloadManager::connectModelJob(LdRequestModelJob* job, QThread* thread)
{
    // The result travels in a holder that frees the models when it is never delivered (the manager
    // went first); a result of a job that is no longer the newest is dropped.
    connect(
        job, &LdRequestModelJob::SignalJobResult, job,
        [this, job](LdGameChunkResourceModel* g, LdGameChunkResourceModel* l, LdGameChunkResourceModel* p) {
            // The raw pointers get an owner on the emitting thread, before anything is queued.
            auto result = std::make_shared<ModelJobResult>();
            result->game.reset(g);
            result->local.reset(l);
            result->preDownload.reset(p);
            QMetaObject::invokeMethod(
                this, [this, job, result] { onModelJobResult(job, result); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(
        job, &LdRequestModelJob::SignalInitGameChunkResourceModelFailed, this,
        [this, job](int code, const QString& text) {
            // Compared when the signal is handled, since a newer job may have taken over while it
            // was queued.
            if (job == m_pModelJob)
                emit SignalInitGameChunkResourceModelFailed(code, text);
        },
        Qt::QueuedConnection);
    connect(
        job, &LdRequestModelJob::SignalRequestResourceDataDone, this,
        [this, job](bool succeed, const QByteArray& data) {
            if (job == m_pModelJob)
                emit SignalRequestResourceDataDone(succeed, data);
        },
        Qt::QueuedConnection);
    connect(
        this, &LdChunkDownloadManager::SignalAbortRequestModelJob, job,
        [this, job] {
            // The job is cut off after its abort, so the next abort signal no longer reaches it.
            // The result connection has the job itself as context and stays; a late result is
            // still wrapped and then dropped in onModelJobResult.
            job->Abort();
            QObject::disconnect(job, nullptr, this, nullptr);
            QObject::disconnect(this, &LdChunkDownloadManager::SignalAbortRequestModelJob, job, nullptr);
        },
        Qt::DirectConnection);
    connect(
        thread, &QThread::finished, this, [this, thread] { onModelJobFinished(thread); },
        Qt::QueuedConnection);
}

void LdChunkDownloadManager::onModelJobResult(LdRequestModelJob* job,
                                              const std::shared_ptr<ModelJobResult>& result)
{
    // Returning here leaves the models with the holder, which frees them with its last reference.
    if (job != m_pModelJob) {
        LD_CHUNK_LOGI("result of an outdated request model job dropped");
        return;
    }
    InstallRequestJobResult(result->game.release(), result->local.release(), result->preDownload.release());
}

// Finds the entry by its thread; none is found when stopAll has dealt with it before. The job's
// result was queued ahead of the finish, so it has been handled by the time m_pModelJob is
// cleared.
void LdChunkDownloadManager::onModelJobFinished(QThread* thread)
{
    for (int i = 0; i < m_lstModelJobs.size(); ++i) {
        const ModelJobEntry entry = m_lstModelJobs.at(i);
        if (entry.thread != thread)
            continue;
        m_lstModelJobs.removeAt(i);
        if (m_pModelJob == entry.job)
            m_pModelJob = nullptr;
        thread->disconnect(this);
        // The thread has ended, so nothing runs on the job's thread any more.
        delete entry.job;
        thread->deleteLater();
        return;
    }
}

// Takes ownership of the three models, each of which may be null.
void LdChunkDownloadManager::InstallRequestJobResult(LdGameChunkResourceModel* gameModel,
                                                     LdGameChunkResourceModel* localModel,
                                                     LdGameChunkResourceModel* preDownloadModel)
{
    QSharedPointer<LdGameChunkResourceModel> game(gameModel);
    QSharedPointer<LdGameChunkResourceModel> local(localModel);
    QSharedPointer<LdGameChunkResourceModel> preDownload(preDownloadModel);
    bool keptLocal = false;
    QString installedVersion;
    QString jobLocalVersion;
    {
        QMutexLocker locker(GlobalMutex());
        // Raised in the same hold of the mutex as the swaps, so a snapshot cannot see the data as
        // ready with the old models still in place.
        m_bResourceDataReady = true;
        // Swapped, so that the replaced models are freed after the lock is released.
        if (game)
            m_spGameModel.swap(game);
        if (preDownload)
            m_spPreDownloadModel.swap(preDownload);
        // The job copied the local model when it started; the disk loader may have installed a
        // valid one since. Losing it would silently lose the reuse of the installed bytes.
        const auto usable = [this](const QSharedPointer<LdGameChunkResourceModel>& m) {
            return m && m->valid && m->version == m_strLocalVersion;
        };
        // With local version "1.2", a job copy of "1.1" does not replace a valid "1.2" from the
        // disk loader. If neither is usable the job's model goes in, and a null one is not swapped
        // in.
        if (local && (usable(local) || !usable(m_spLocalModel))) {
            m_spLocalModel.swap(local);
        } else {
            keptLocal = true;
            installedVersion = m_strLocalVersion;
            jobLocalVersion = local ? local->version : QString();
        }
    }
    if (keptLocal)
        LD_CHUNK_LOGW("keep local res model of version %s, the job's local model (version %s) is stale",
                      qUtf8Printable(installedVersion), qUtf8Printable(jobLocalVersion));
    // Emitted with the mutex released, because listeners may call getters that lock it.
    emit SignalResourceDataReady();
}

// Empty until Init has run; the path of a QDir never set would be ".", the current folder.
QString LdChunkDownloadManager::ChunkConfigDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bChunkConfigDirSet ? m_dirChunkConfig.path() : QString();
}

// Also called on the job's thread, when a changed limit reaches the job.
qint64 LdChunkDownloadManager::SpeedLimit() const
{
    QMutexLocker locker(GlobalMutex());
    return m_llSpeedLimit;
}

// Like the other path getters, copies under the mutex. QString shares its data until one side
// changes, so the copy is cheap and the caller's value stays as it was.
QString LdChunkDownloadManager::ChunkDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_strChunkDir;
}

QString LdChunkDownloadManager::CacheDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_strCacheDir;
}

QString LdChunkDownloadManager::PreDownChunkDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_strPreDownChunkDir;
}

QString LdChunkDownloadManager::PreDownDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_strPreDownDir;
}

QString LdChunkDownloadManager::GameDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_strGameDir;
}

// Also false during a run, when the cache is with the job.
bool LdChunkDownloadManager::HasCheckCache() const
{
    QMutexLocker locker(GlobalMutex());
    return m_pCheckCache != nullptr;
}

QString LdChunkDownloadManager::LocalVersion() const
{
    QMutexLocker locker(GlobalMutex());
    return m_strLocalVersion;
}

bool LdChunkDownloadManager::IsIgnoreDiff() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bIgnoreDiff;
}

int LdChunkDownloadManager::SpeedInterval() const
{
    QMutexLocker locker(GlobalMutex());
    return m_nSpeedInterval;
}

// The caller's shared pointer keeps this model alive after a newer one is swapped in, and an
// installed model is no longer changed, so it can be read without the mutex.
QSharedPointer<LdGameChunkResourceModel> LdChunkDownloadManager::GameModel() const
{
    QMutexLocker locker(GlobalMutex());
    return m_spGameModel;
}

QSharedPointer<LdGameChunkResourceModel> LdChunkDownloadManager::PreDownloadModel() const
{
    QMutexLocker locker(GlobalMutex());
    return m_spPreDownloadModel;
}

QSharedPointer<LdGameChunkResourceModel> LdChunkDownloadManager::LocalModel() const
{
    QMutexLocker locker(GlobalMutex());
    return m_spLocalModel;
}

// Returns false and leaves out untouched as long as no index with a switch has been applied.
bool LdChunkDownloadManager::DefaultConfig(ChunkResConfig& out) const
{
    QMutexLocker locker(GlobalMutex());
    if (!m_pDefaultConfig)
        return false;
    out = *m_pDefaultConfig;
    return true;
}

// Follows the same rule as DefaultConfig; the copy in out does not change with a later index.
bool LdChunkDownloadManager::PreDownloadConfig(ChunkResConfig& out) const
{
    QMutexLocker locker(GlobalMutex());
    if (!m_pPreDownloadConfig)
        return false;
    out = *m_pPreDownloadConfig;
    return true;
}
