#include "ChunkDown/LdChunkDownloadManager.h"

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkLog.h"
#include "Common/LdSingleton.h"
#include "Report/LdEventReport.h"
#include "Utils/LdMd5.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {
QStringList textList(const QJsonValue& value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& v : array) {
        if (v.isString())
            list << v.toString();
    }
    return list;
}

// A state file's bytes, bounded; the refusal as the loader logs it.
bool readStateFile(const QString& path, const char* name, QByteArray& bytes, QString& failure)
{
    QFile file(path);
    if (!file.exists()) {
        failure = QStringLiteral("%1 not exists: %2").arg(QLatin1String(name), path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        failure =
            QStringLiteral("%1 open failed, err: %2 (%3)").arg(QLatin1String(name), file.errorString(), path);
        return false;
    }
    bytes = file.read(LdChunkDownModel::kMaxJsonFileBytes + 1);
    if (bytes.size() > LdChunkDownModel::kMaxJsonFileBytes) {
        failure = QStringLiteral("%1 too large, more than %2 bytes (%3)")
                      .arg(QLatin1String(name), QString::number(LdChunkDownModel::kMaxJsonFileBytes), path);
        return false;
    }
    return true;
}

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
    if (stagingDir.isEmpty())
        return QString();
    return QDir::cleanPath(stagingDir + QStringLiteral("/..") + QLatin1Char('/') + QLatin1String(name));
}

QString absoluteClean(const QString& path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(path).absolutePath());
}

bool checkStateFileMd5(const QByteArray& bytes, const char* name, const QString& stored, QString& failure)
{
    const QString computed = QString::fromLatin1(LdMd5::hashHex(bytes));
    if (computed.isEmpty() || computed.compare(stored, Qt::CaseInsensitive) != 0) {
        failure = QStringLiteral("%1 md5 diff: %2 != %3").arg(QLatin1String(name), stored, computed);
        return false;
    }
    return true;
}
} // namespace

LdChunkDownloadManager* LdChunkDownloadManager::Instance()
{
    return LdSingleton<LdChunkDownloadManager>::instance([] { return new LdChunkDownloadManager(); });
}

QMutex* LdChunkDownloadManager::GlobalMutex()
{
    static QMutex mutex;
    return &mutex;
}

LdChunkDownloadManager::LdChunkDownloadManager(QObject* parent)
    : QObject(parent), m_spGameModel(new LdGameChunkResourceModel()),
      m_spPreDownloadModel(new LdGameChunkResourceModel()), m_spLocalModel(new LdGameChunkResourceModel())
{
    // Everything the engine's queued signals carry.
    qRegisterMetaType<LdChunkDownModel>("LdChunkDownModel");
    qRegisterMetaType<ChunkDownloadType>("ChunkDownloadType");
    qRegisterMetaType<LdEXE::DOWNLOAD_RETRY_REASON>("LdEXE::DOWNLOAD_RETRY_REASON");
    qRegisterMetaType<LdGameChunkResourceModel*>("LdGameChunkResourceModel*");
    LdCDNData::registerMetaTypes();
    LdChunkDownProcess::registerMetaTypes();
    LdChunkMergeProcess::registerMetaTypes();
}

LdChunkDownloadManager::~LdChunkDownloadManager()
{
    m_bQuitting = true;
    if (!stopAll(m_nQuitWaitMs))
        LD_CHUNK_LOGW("chunk engine threads still running when the manager goes");
    // The loaders call back into this object; they only read the bounded state files. One that
    // is still running after the wait is left alone (a running QThread must not be deleted).
    QDeadlineTimer deadline(qint64(qMax(0, m_nQuitWaitMs)));
    for (QThread* thread : qAsConst(m_lstLoaderThreads)) {
        if (thread->wait(deadline))
            delete thread;
        else
            LD_CHUNK_LOGE("local chunk res loader still running when the manager goes");
    }
}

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
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LdChunkDownloadManager::SlotAboutToQuit,
                Qt::UniqueConnection);
}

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

void LdChunkDownloadManager::SetCallback(const Callback& callback)
{
    m_fnCallback = callback;
}

void LdChunkDownloadManager::StartChunkDownload(bool bWithoutCache, ChunkDownloadType type)
{
    LD_CHUNK_LOGI("bWithoutCache: %d, type: %d", int(bWithoutCache), int(type));
    QMetaObject::invokeMethod(
        this, [this, bWithoutCache, type] { SlotStartDownload(bWithoutCache, type, QStringList()); },
        Qt::QueuedConnection);
    emit SignalChunkDownloadStarted(bWithoutCache, type);
}

void LdChunkDownloadManager::StartPartialChunkDownload(const QStringList& files, ChunkDownloadType type)
{
    LD_CHUNK_LOGI("specifyFiles: %s", qUtf8Printable(debugText(files)));
    QMetaObject::invokeMethod(
        this, [this, files, type] { SlotStartDownload(false, type, files); }, Qt::QueuedConnection);
}

void LdChunkDownloadManager::PauseChunkDownload()
{
    LD_CHUNK_LOGI("pause chunk download");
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
    emit SignalAbortChunkDownload();
}

void LdChunkDownloadManager::ResetCheckCache()
{
    std::unique_ptr<LdChunkCheckCache> dropped;
    {
        QMutexLocker locker(GlobalMutex());
        dropped = std::move(m_pCheckCache);
        ++m_ullCheckCacheResets;
    }
    LD_CHUNK_LOGI("ResetCheckCache: %p", static_cast<void*>(dropped.get()));
}

void LdChunkDownloadManager::UpdateSpeedLimit(qint64 llSpeedLimitBytes)
{
    {
        QMutexLocker locker(GlobalMutex());
        m_llSpeedLimit = llSpeedLimitBytes;
    }
    LD_CHUNK_LOGI("chunk speed limit update: %lld", static_cast<long long>(llSpeedLimitBytes));
    // The signal carries the low 32 bits; the running job reads the whole value from the manager.
    emit SignalSpeedLimitChanged(
        static_cast<int>(static_cast<quint32>(static_cast<quint64>(llSpeedLimitBytes))));
}

void LdChunkDownloadManager::SlotStartDownload(bool bWithoutCache, ChunkDownloadType type,
                                               const QStringList& files)
{
    if (m_bQuitting) {
        LD_CHUNK_LOGW("quitting, no chunk download started");
        return;
    }
    if (m_bJobRunning) {
        LD_CHUNK_LOGW("working thread is running");
        return;
    }
    const bool preDownload = type == ChunkDownloadPreDownload;

    // A consistent snapshot under the lock; the job is built from it afterwards.
    std::unique_ptr<LdChunkCheckCache> cacheOwner;
    std::unique_ptr<LdChunkCheckCache> dropped;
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
    quint64 resets = 0;
    bool ready = false;
    {
        QMutexLocker locker(GlobalMutex());
        ready = m_bResourceDataReady;
        if (bWithoutCache) {
            dropped = std::move(m_pCheckCache);
            ++m_ullCheckCacheResets;
        }
        const std::unique_ptr<ChunkResConfig>& configSlot =
            preDownload ? m_pPreDownloadConfig : m_pDefaultConfig;
        model = preDownload ? m_spPreDownloadModel : m_spGameModel;
        localModel = m_spLocalModel;
        if (configSlot && model && localModel && ready && model->valid) {
            config = *configSlot;
            chunkDir = preDownload ? m_strPreDownChunkDir : m_strChunkDir;
            destDir = preDownload ? m_strPreDownDir : m_strCacheDir;
            if (!preDownload)
                additionDirs << m_strPreDownDir;
            localVersion = m_strLocalVersion;
            gameDir = m_strGameDir;
            mainDir = m_dirChunkConfig;
            ignoreDiff = m_bIgnoreDiff;
            speedInterval = m_nSpeedInterval;
            speedLimit = m_llSpeedLimit;
            cacheOwner = std::move(m_pCheckCache);
            resets = m_ullCheckCacheResets;
        } else {
            model.reset();
        }
    }
    if (!model) {
        // Nothing would be installed, yet an empty run would end as finished: refused, loudly.
        LD_CHUNK_LOGW("trying to call using empty resource");
        const QString text =
            ready ? QStringLiteral("chunk download refused: no chunk configuration or resource list of %1")
                        .arg(preDownload ? QStringLiteral("the pre-download") : QStringLiteral("the game"))
                  : QStringLiteral("chunk download refused: the resource lists are not built yet");
        emit SignalChunkDownCriticalErrorOccur(LdChunkDownloadJob::kCodeNoResource, text);
        return;
    }

    auto* job =
        new LdChunkDownloadJob(cacheOwner, model, config.cdnList, config.resourcesBasePath, chunkDir, destDir,
                               additionDirs, localModel, localVersion, gameDir, m_nHttp2Allowed, mainDir,
                               ignoreDiff, m_fnCallback, speedInterval, nullptr);
    if (!files.isEmpty())
        job->SetSpecifyFileList(files);

    m_bJobRunning = true;
    m_pJob = job;
    m_strRunningChunkDir = chunkDir;
    m_ullCheckCacheResetsAtStart = resets;
    const JobRunner runner = m_fnJobRunner;
    QThread* thread = QThread::create([job, runner] {
        if (runner)
            runner(job);
        else
            job->Run();
    });
    m_pWorkerThread = thread;
    thread->setObjectName(QStringLiteral("ChunkDownloadThread"));
    job->SetSpeedLimit(speedLimit);
    job->moveToThread(thread);
    connectJobSignals(job, type);
    connect(
        thread, &QThread::finished, this, [this, thread] { onWorkerFinished(thread); }, Qt::QueuedConnection);
    LD_CHUNK_LOGI("worker thread start: %s, job: %s", qUtf8Printable(debugText(thread)),
                  qUtf8Printable(debugText(static_cast<QObject*>(job))));
    thread->start(QThread::InheritPriority);
}

void LdChunkDownloadManager::connectJobSignals(LdChunkDownloadJob* job, ChunkDownloadType type)
{
    using Job = LdChunkDownloadJob;
    using Mgr = LdChunkDownloadManager;
    const Qt::ConnectionType queued = Qt::QueuedConnection;
    const QString jobText = debugText(static_cast<QObject*>(job));

    connect(
        job, &Job::SignalAllTaskDone, this,
        [jobText] { LD_CHUNK_LOGI("SignalAllTaskDone %s", qUtf8Printable(jobText)); }, queued);
    // Before the forwards, so that the folders are handled before anyone hears of the end.
    connect(job, &Job::SignalChunkDownFinishNoNeedDownload, this, &Mgr::SlotChunkDownFinish, queued);
    connect(job, &Job::SignalChunkDownFinish, this, &Mgr::SlotChunkDownFinish, queued);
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
    connect(job, &Job::SignalResetMoveFileList, this, &Mgr::SignalResetMoveFileList, queued);
    connect(
        job, &Job::SignalAddMoveFileList, this,
        [this](const QString& sourceDir, const QString& destPath, qlonglong fileSize) {
            emit SignalAddMoveFileList(sourceDir, destPath, fileSize, false);
        },
        queued);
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
    connect(job, &Job::SignalDownProgressUpdate, this, &Mgr::SignalDownloadProgressUpdate, queued);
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
    connect(this, &Mgr::SignalPauseChunkDownload, job, &Job::Pause, Qt::DirectConnection);
    connect(this, &Mgr::SignalContinueChunkDownload, job, &Job::Continue, Qt::DirectConnection);
    connect(this, &Mgr::SignalAbortChunkDownload, job, &Job::Abort, Qt::DirectConnection);
}

void LdChunkDownloadManager::SlotChunkDownFinish(bool bIsAborted, qlonglong llDownloadTime)
{
    LD_CHUNK_LOGI("SlotChunkDownFinish, isAborted: %d, llDownloadTime: %lld", int(bIsAborted),
                  static_cast<long long>(llDownloadTime));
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

    std::unique_ptr<LdChunkCheckCache> cache = job ? job->TakeCheckCache() : nullptr;
    std::unique_ptr<LdChunkCheckCache> dropped;
    bool resetMeanwhile = false;
    {
        QMutexLocker locker(GlobalMutex());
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
        disconnect(this, nullptr, job, nullptr);
        retireJob(job);
    }
    m_pJob = nullptr;
    m_strRunningChunkDir.clear();
    m_bJobRunning = false;
}

void LdChunkDownloadManager::retireJob(LdChunkDownloadJob* job)
{
    // Its thread has ended; pool tasks it started may still use it.
    if (job->WaitForPoolTasks(0)) {
        m_lstRetiredJobs.removeOne(job);
        delete job;
        return;
    }
    if (m_lstRetiredJobs.contains(job))
        return;
    LD_CHUNK_LOGI("job pool tasks still running, job kept until they end");
    m_lstRetiredJobs.append(job);
    // Looked at again whenever one of its tasks ends; its thread has ended, so no task is added.
    for (const QFuture<void>& task : job->PendingPoolTasks()) {
        auto* watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, job, watcher] {
            watcher->deleteLater();
            if (m_lstRetiredJobs.contains(job))
                retireJob(job);
        });
        watcher->setFuture(task);
    }
}

void LdChunkDownloadManager::SlotAboutToQuit()
{
    if (m_bJobRunning) {
        LD_CHUNK_LOGI("abort chunk download when about to quit");
        AbortChunkDownload();
    }
    m_bQuitting = true;
    if (!stopAll(m_nQuitWaitMs))
        LD_CHUNK_LOGW("chunk engine threads still running after %d ms", m_nQuitWaitMs);
}

bool LdChunkDownloadManager::stopAll(int waitMs)
{
    QDeadlineTimer deadline(qint64(qMax(0, waitMs)));
    bool allEnded = true;

    // Resource-model jobs: aborted, and once their threads have ended, deleted here.
    m_pModelJob = nullptr;
    for (const ModelJobEntry& entry : qAsConst(m_lstModelJobs))
        entry.job->Abort();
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
    for (LdChunkDownloadJob* job : QList<LdChunkDownloadJob*>(m_lstRetiredJobs)) {
        const qint64 left = deadline.remainingTime();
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

void LdChunkDownloadManager::startLocalModelLoader(const QString& version)
{
    const QDir dir = QDir(ChunkConfigDir());
    const QString resInfoPath = dir.filePath(QLatin1String(kChunkResFileName));
    const QString resourcePath = dir.filePath(QLatin1String(kResourceFileName));
    const QString chunkPath = dir.filePath(QLatin1String(kResourceChunkFileName));
    QThread* thread = QThread::create([this, version, resInfoPath, resourcePath, chunkPath] {
        LoadLocalModelFromDisk(version, resInfoPath, resourcePath, chunkPath);
    });
    thread->setObjectName(QStringLiteral("LdLoadLocalChunkRes"));
    m_lstLoaderThreads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        m_lstLoaderThreads.removeOne(thread);
        thread->deleteLater();
    });
    thread->start(QThread::InheritPriority);
}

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

bool LdChunkDownloadManager::LoadLocalModelFromDisk(const QString& version, const QString& resInfoPath,
                                                    const QString& resourcePath, const QString& chunkPath,
                                                    QString* failure)
{
    QString reason;
    auto refuse = [&](const QString& text) {
        LD_CHUNK_LOGW("%s", qUtf8Printable(text));
        if (failure)
            *failure = text;
        return false;
    };

    const QJsonDocument info = LdChunkDownModel::readJsonFile(resInfoPath, reason);
    if (!reason.isEmpty())
        return refuse(QStringLiteral("CreateJsonDocFromFile failed: ") + reason);
    if (info.isEmpty() || !info.isObject())
        return refuse(QStringLiteral("json not valid"));
    const QJsonObject object = info.object();
    const QString resVersion = object.value(QStringLiteral("version")).toString();
    if (resVersion != version)
        return refuse(QStringLiteral("resVersion(%1) != localVersion(%2)").arg(resVersion, version));
    const QString resMd5 = object.value(QStringLiteral("resourceJsonMD5")).toString();
    const QString chunkMd5 = object.value(QStringLiteral("chunkJsonMD5")).toString();
    if (resMd5.isEmpty() || chunkMd5.isEmpty())
        return refuse(QStringLiteral("resMd5(%1) or chunkMd5(%2) is empty").arg(resMd5, chunkMd5));

    QByteArray resourceBytes;
    if (!readStateFile(resourcePath, kResourceFileName, resourceBytes, reason) ||
        !checkStateFileMd5(resourceBytes, kResourceFileName, resMd5, reason))
        return refuse(reason);
    QByteArray chunkBytes;
    if (!readStateFile(chunkPath, kResourceChunkFileName, chunkBytes, reason) ||
        !checkStateFileMd5(chunkBytes, kResourceChunkFileName, chunkMd5, reason))
        return refuse(reason);

    std::unique_ptr<LdGameChunkResourceModel> model(new LdGameChunkResourceModel());
    model->version = version;
    model->resourceJson = resourceBytes;
    model->chunkJson = chunkBytes;
    model->resourceJsonId = object.value(QStringLiteral("resourceJsonId")).toString();
    model->chunkJsonMd5 = chunkMd5;
    QString buildError;
    if (InitGameChunkResourceModel(model.get(), buildError) != 0)
        return refuse(QStringLiteral("Init model failed"));

    if (!installLocalModel(model.release(), version, failure))
        return false;
    LD_CHUNK_LOGI("load local chunk res succeed, version: %s", qUtf8Printable(version));
    return true;
}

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
    QSharedPointer<LdGameChunkResourceModel> game;
    ChunkResConfig config;
    bool haveConfig = false;
    QDir dir;
    {
        QMutexLocker locker(GlobalMutex());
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
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!LdChunkDownModel::writeJsonFile(game->resourceJson, dir.filePath(QLatin1String(kResourceFileName)),
                                         error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));
    const QString resourceMd5 = QString::fromLatin1(LdMd5::hashHex(game->resourceJson));
    error.clear();
    if (!LdChunkDownModel::writeJsonFile(game->chunkJson, dir.filePath(QLatin1String(kResourceChunkFileName)),
                                         error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));

    QJsonObject info;
    info.insert(QStringLiteral("resourceJsonId"), game->resourceJsonId);
    info.insert(QStringLiteral("resourceJsonMD5"), resourceMd5);
    info.insert(QStringLiteral("chunkJsonMD5"), config.md5);
    info.insert(QStringLiteral("version"), config.version);
    const QByteArray infoBytes = QJsonDocument(info).toJson(QJsonDocument::Compact);
    error.clear();
    if (!LdChunkDownModel::writeJsonFile(infoBytes, dir.filePath(QLatin1String(kChunkResFileName)), error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));
    LD_CHUNK_LOGI("game res info content: %s", infoBytes.constData());
    LD_CHUNK_LOGI("write game res info elapsed %lldms", static_cast<long long>(timer.elapsed()));
}

int LdChunkDownloadManager::failGameJsonData(int code, const QString& message)
{
    const QString text = QStringLiteral("[ChunkDown] chunk download config parse failed: ") + message;
    LD_LOGW("%s", qUtf8Printable(text));
    emit SignalGameJsonDataParseFailed(code, text);
    return code;
}

int LdChunkDownloadManager::SetGameJsonData(const QString& indexText)
{
    if (indexText.isEmpty())
        return failGameJsonData(-1, QStringLiteral("game index data is empty"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(indexText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failGameJsonData(-1,
                                QStringLiteral("game index json parse error: ") + parseError.errorString());
    if (!document.isObject())
        return failGameJsonData(-2, QStringLiteral("game index json type wrong"));
    const QJsonObject root = document.object();

    if (!root.contains(QStringLiteral("chunkDownloadSwitch"))) {
        QMutexLocker locker(GlobalMutex());
        m_bChunkSwitch = false;
        return 0;
    }
    const QJsonValue switchValue = root.value(QStringLiteral("chunkDownloadSwitch"));
    if (!switchValue.isDouble())
        return failGameJsonData(-2, QStringLiteral("game index json field chunkDownloadSwitch type wrong"));
    const bool chunkSwitch = switchValue.toInt() == 1;

    std::unique_ptr<ChunkResConfig> defaultConfig(new ChunkResConfig());
    std::unique_ptr<ChunkResConfig> preDownloadConfig(new ChunkResConfig());

    const QJsonValue defaultValue = root.value(QStringLiteral("default"));
    const QJsonObject defaultObject = defaultValue.toObject();
    if (!defaultValue.isObject() || defaultObject.isEmpty())
        return failGameJsonData(-2, QStringLiteral("game index json field default type wrong"));
    const QJsonValue cdnValue = defaultObject.value(QStringLiteral("cdnList"));
    if (!cdnValue.isArray())
        return failGameJsonData(-2, QStringLiteral("game index json field cdnList type wrong"));
    const QJsonArray cdnArray = cdnValue.toArray();
    for (const QJsonValue& element : cdnArray) {
        const QJsonObject endpoint = element.toObject();
        defaultConfig->cdnList.append(LdCDNData(&endpoint));
        preDownloadConfig->cdnList.append(LdCDNData(&endpoint));
    }
    if (defaultConfig->cdnList.isEmpty())
        return failGameJsonData(-2, QStringLiteral("game index json field cdnList empty"));

    QString errorText;
    int errorCode = 0;
    if (!ParseChunkResJson(*defaultConfig, chunkSwitch, defaultObject, errorText, errorCode))
        return failGameJsonData(errorCode, errorText);
    defaultConfig->inUse = chunkSwitch;

    const QJsonValue preSwitchValue = root.value(QStringLiteral("predownloadSwitch"));
    if (!preSwitchValue.isDouble())
        return failGameJsonData(-2, QStringLiteral("game index json field predownloadSwitch type wrong"));
    if (preSwitchValue.toInt() == 1) {
        const QJsonObject preObject = root.value(QStringLiteral("predownload")).toObject();
        if (preObject.isEmpty()) {
            LD_CHUNK_LOGW("game index json field predownload is empty");
        } else {
            LD_CHUNK_LOGI("predownload switch on, parse predownload chunk infomation");
            if (!ParseChunkResJson(*preDownloadConfig, chunkSwitch, preObject, errorText, errorCode))
                return failGameJsonData(errorCode, errorText);
            preDownloadConfig->inUse = chunkSwitch;
        }
    }

    bool defaultUnchanged = false;
    bool preDownloadUnchanged = false;
    QByteArray gameDocument;
    {
        QMutexLocker locker(GlobalMutex());
        m_bChunkSwitch = chunkSwitch;
        defaultUnchanged = m_pDefaultConfig && *m_pDefaultConfig == *defaultConfig;
        preDownloadUnchanged = m_pPreDownloadConfig && *m_pPreDownloadConfig == *preDownloadConfig;
        m_pDefaultConfig = std::move(defaultConfig);
        m_pPreDownloadConfig = std::move(preDownloadConfig);
        gameDocument = m_spGameModel->resourceJson;
    }

    if (chunkSwitch) {
        if (!defaultUnchanged || !preDownloadUnchanged) {
            QMetaObject::invokeMethod(
                this,
                [this, defaultUnchanged, preDownloadUnchanged] {
                    SlotRequestResData(defaultUnchanged, preDownloadUnchanged);
                },
                Qt::QueuedConnection);
        } else {
            emit SignalRequestResourceDataDone(true, gameDocument);
        }
    }
    return 0;
}

bool LdChunkDownloadManager::ParseChunkResJson(ChunkResConfig& record, bool chunkSwitch,
                                               const QJsonObject& section, QString& errorText, int& errorCode)
{
    auto fail = [&](const QString& text) {
        errorText = text;
        errorCode = -2;
        return false;
    };
    record.resources = section.value(QStringLiteral("resources")).toString();
    if (record.resources.isEmpty())
        return fail(QStringLiteral("game index json field resources empty"));
    record.resourcesBasePath = section.value(QStringLiteral("resourcesBasePath")).toString();
    if (record.resourcesBasePath.isEmpty())
        return fail(QStringLiteral("game index json field resourcesBasePath empty"));
    record.version = section.value(QStringLiteral("version")).toString();
    if (record.version.isEmpty())
        return fail(QStringLiteral("game index json field version empty"));
    record.resourcesExcludePath = textList(section.value(QStringLiteral("resourcesExcludePath")));
    record.resourcesExcludePathNeedUpdate =
        textList(section.value(QStringLiteral("resourcesExcludePathNeedUpdate")));
    if (!chunkSwitch)
        return true;

    const QJsonValue chunkValue = section.value(QStringLiteral("resourceChunk"));
    const QJsonObject chunk = chunkValue.toObject();
    if (!chunkValue.isObject() || chunk.isEmpty())
        return fail(QStringLiteral("game index json field resourceChunk type wrong"));
    record.resourceChunkPath = chunk.value(QStringLiteral("resourceChunkPath")).toString();
    if (record.resourceChunkPath.isEmpty())
        return fail(QStringLiteral("game index json field resourceChunkPath empty"));
    record.md5 = chunk.value(QStringLiteral("md5")).toString();
    if (record.md5.isEmpty())
        return fail(QStringLiteral("game index json field md5 empty"));

    record.lastVersion = chunk.value(QStringLiteral("lastVersion")).toString();
    record.lastResources = chunk.value(QStringLiteral("lastResources")).toString();
    record.lastResourceChunkPath = chunk.value(QStringLiteral("lastResourceChunkPath")).toString();
    record.lastMd5 = chunk.value(QStringLiteral("lastMd5")).toString();
    const struct
    {
        const QString& value;
        const char* message;
    } lastFields[] = {
        {record.lastVersion, "game index json field lastVersion empty"},
        {record.lastResources, "game index json field lastResources empty"},
        {record.lastResourceChunkPath, "game index json field lastResourceChunkPath empty"},
        {record.lastMd5, "game index json field lastMd5 empty"},
    };
    bool anyEmpty = false;
    for (const auto& field : lastFields) {
        if (field.value.isEmpty()) {
            LD_CHUNK_LOGW("%s", field.message);
            anyEmpty = true;
        }
    }
    // The last version's lists are only usable as a whole.
    if (anyEmpty) {
        record.lastVersion.clear();
        record.lastResources.clear();
        record.lastResourceChunkPath.clear();
        record.lastMd5.clear();
    }
    return true;
}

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

    // The result travels in a holder that frees the models when it is never delivered (the manager
    // went first); a result of a job that is no longer the newest is dropped.
    connect(
        job, &LdRequestModelJob::SignalJobResult, job,
        [this, job](LdGameChunkResourceModel* g, LdGameChunkResourceModel* l, LdGameChunkResourceModel* p) {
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
            job->Abort();
            QObject::disconnect(job, nullptr, this, nullptr);
            QObject::disconnect(this, &LdChunkDownloadManager::SignalAbortRequestModelJob, job, nullptr);
        },
        Qt::DirectConnection);
    connect(
        thread, &QThread::finished, this, [this, thread] { onModelJobFinished(thread); },
        Qt::QueuedConnection);

    m_pModelJob = job;
    m_lstModelJobs.append(ModelJobEntry{job, thread});
    thread->start(QThread::InheritPriority);
    LD_CHUNK_LOGI("request data thread run: %s", qUtf8Printable(debugText(thread)));
}

void LdChunkDownloadManager::onModelJobResult(LdRequestModelJob* job,
                                              const std::shared_ptr<ModelJobResult>& result)
{
    if (job != m_pModelJob) {
        LD_CHUNK_LOGI("result of an outdated request model job dropped");
        return;
    }
    InstallRequestJobResult(result->game.release(), result->local.release(), result->preDownload.release());
}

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
}

QString LdChunkDownloadManager::ChunkConfigDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bChunkConfigDirSet ? m_dirChunkConfig.path() : QString();
}

qint64 LdChunkDownloadManager::SpeedLimit() const
{
    QMutexLocker locker(GlobalMutex());
    return m_llSpeedLimit;
}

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

bool LdChunkDownloadManager::DefaultConfig(ChunkResConfig& out) const
{
    QMutexLocker locker(GlobalMutex());
    if (!m_pDefaultConfig)
        return false;
    out = *m_pDefaultConfig;
    return true;
}

bool LdChunkDownloadManager::PreDownloadConfig(ChunkResConfig& out) const
{
    QMutexLocker locker(GlobalMutex());
    if (!m_pPreDownloadConfig)
        return false;
    out = *m_pPreDownloadConfig;
    return true;
}
