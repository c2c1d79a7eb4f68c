/*
 * Runs a game download on one of two routes and turns its progress into signals for the panels. On
 * the chunk route the work is left to the chunk engine, whose signals connectChunk() translates.
 * On the whole-file route startDownload() makes sure of a valid CDN list, testing the CDNs if
 * needed, then builds worker threads and enables them; an info tick publishes speed and time, and
 * the last worker to end leads to endDownload(), where the sizes decide. m_mutex guards the worker
 * list, its counts and the enabled and paused flags. Threads are built, replaced and deleted on
 * the manager's own thread.
 */
#include "Game/LdGameDownManager.h"

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdEXE.h"
#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFilePreference.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Platform/LdTick.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "UiState/LdUIManager.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QMetaType>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {
// Only the number 1 switches something on; true, "1" and 2 do not.
bool isOn(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}

QString formatted(qint64 size)
{
    QString text;
    LdFileUtil::formatSize(size, text);
    return text;
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

LdGameDownManager* LdGameDownManager::instance()
{
    return LdSingleton<LdGameDownManager>::instance([] {
        // The new object still belongs to the calling thread, which is what moveToThread()
        // requires, and its child timers move along with it.
        auto* manager = new LdGameDownManager();
        // A check worker may be the first to ask; the timers and the workers' signals belong to the
        // main thread.
        if (QCoreApplication::instance() && manager->thread() != QCoreApplication::instance()->thread())
            manager->moveToThread(QCoreApplication::instance()->thread());
        return manager;
    });
}

namespace {
LdGameDownManager::Services withChunk(LdChunkDownloadManager* chunk)
{
    LdGameDownManager::Services services;
    services.chunk = chunk;
    return services;
}

// A window given in the timing wins; otherwise the application setting is used, raised to at least
// 1 ms so that the window is never empty.
quint32 speedWindowMs(const LdGameDownManager::Timing& timing)
{
    return quint32(timing.speedWindowMs > 0 ? timing.speedWindowMs
                                            : qMax(LdAppInfo::instance()->getSpeedTimeMsec(), 1));
}
} // namespace

LdGameDownManager::LdGameDownManager(LdChunkDownloadManager* chunk, QObject* parent)
    : LdGameDownManager(withChunk(chunk), Timing(), parent)
{
}

// Services left null fall back to the shared instances through chunk(), store(), files() and
// preference(). store() is already called below, so m_services has to be set by then.
LdGameDownManager::LdGameDownManager(const Services& services, const Timing& timing, QObject* parent)
    : QObject(parent), m_services(services), m_timing(timing), m_progress(speedWindowMs(timing)),
      m_downloadTime(services.params), m_cdnReport(
                                           timing.cdnReportMs, [this] { reportCDNSwitchedStat(); }, this)
{
    // Queued signals of the download paths carry these.
    qRegisterMetaType<LdEXE::DOWNLOAD_RETRY_REASON>("LdEXE::DOWNLOAD_RETRY_REASON");
    LdCDNData::registerMetaTypes();

    m_pInfoTimer = new QTimer(this);
    m_pInfoTimer->setInterval(timing.infoTickMs);
    connect(m_pInfoTimer, &QTimer::timeout, this, &LdGameDownManager::updateDownloadInfo);

    // What drives m_cdnReport is queued to the manager: begin, start, stop and done run on the
    // thread of its timer, whichever thread emitted the signal, and in the order they were posted.
    connect(
        store(), &LdGameFileDataManager::SignalGetRetryMode, this, [this](int, int) { m_cdnReport.begin(); },
        Qt::QueuedConnection);
    connect(
        this, &LdGameDownManager::SignalDownloadStart, this, [this] { m_cdnReport.downloadStarted(); },
        Qt::QueuedConnection);
    connect(
        this, &LdGameDownManager::SignalDownloadStop, this, [this] { m_cdnReport.downloadStopped(); },
        Qt::QueuedConnection);
    connect(
        this, &LdGameDownManager::downloadFilesDone, this, [this] { m_cdnReport.filesDone(); },
        Qt::QueuedConnection);
    // A change of the running workers or of the user's limit splits the limit again.
    connect(this, &LdGameDownManager::SignalDownloadingThreadChanged, this,
            [this](int, int) { applySpeedLimit(); });
    connect(LdUIManager::getInstance(), &LdUIManager::SignalSpeedLimitUpdate, this,
            [this](qlonglong) { applySpeedLimit(); });
    connectChunk();
}

// Everything that could call back is silenced before it is stopped. The direct connections run on
// the worker threads, so without the disconnect a late block could reach a manager that is half
// destroyed.
LdGameDownManager::~LdGameDownManager()
{
    m_pInfoTimer->stop();
    m_cdnReport.downloadStopped();
    if (m_pCDNThread) {
        // Disconnected before the abort, so that the end of the test does not lead to
        // onCDNTestFinished() and from there to endDownload().
        m_pCDNThread->disconnect(this);
        m_pCDNThread->abort();
        m_pCDNThread->wait(15000);
        delete m_pCDNThread;
        m_pCDNThread = nullptr;
    }
    QList<LdGameFileDownloadThread*> threads;
    {
        QMutexLocker locker(&m_mutex);
        // The list is emptied under the lock, and the workers are stopped outside it. All of them
        // are told to stop before the first one is deleted.
        threads.swap(m_lstThreads);
    }
    for (LdGameFileDownloadThread* thread : qAsConst(threads)) {
        thread->disconnect(this);
        thread->enableDownload(false, m_bPreDownload);
    }
    qDeleteAll(threads);
    for (QThread* thread : qAsConst(m_setRetired)) {
        thread->wait(10000);
        delete thread;
    }
    m_setRetired.clear();
}

// A service handed in at construction takes precedence, else the shared instance is looked up on
// each call. store(), files() and preference() follow the same pattern.
LdChunkDownloadManager* LdGameDownManager::chunk() const
{
    return m_services.chunk ? m_services.chunk : LdChunkDownloadManager::Instance();
}

LdGameFileDataManager* LdGameDownManager::store() const
{
    return m_services.store ? m_services.store : LdGameFileDataManager::instance();
}

// Passes on the pointers as they were handed in, nulls included, and not the fallbacks that
// store() and files() would choose.
LdGameFileWorkerServices LdGameDownManager::workerServices() const
{
    LdGameFileWorkerServices services;
    services.store = m_services.store;
    services.files = m_services.files;
    services.helper = m_services.helper;
    return services;
}

LdGameFileManager* LdGameDownManager::files() const
{
    return m_services.files ? m_services.files : LdGameFileManager::instance();
}

LdFilePreference* LdGameDownManager::preference() const
{
    return m_services.preference ? m_services.preference : LdFilePreference::instance();
}

// Called once, from the constructor; a second call would double the connections and with them
// every report. The lambdas have the manager as context, so signals from another thread are queued
// to it and the chunk values need no lock.
void LdGameDownManager::connectChunk()
{
    LdChunkDownloadManager* engine = chunk();
    LdUIManager* ui = LdUIManager::getInstance();
    connect(engine, &LdChunkDownloadManager::SignalCheckedSizeUpdate, this,
            &LdGameDownManager::SlotUpdateCheckedFilesProgress);
    connect(ui, &LdUIManager::SignalCancelChecking, engine, &LdChunkDownloadManager::AbortChunkDownload);
    connect(engine, &LdChunkDownloadManager::SignalCheckAborted, ui,
            &LdUIManager::SignalGameFileCheckingAborted);
    connect(
        engine, &LdChunkDownloadManager::SignalRetryDownload, this, [this](int, int) { m_cdnReport.begin(); },
        Qt::QueuedConnection);
    connect(engine, &LdChunkDownloadManager::SignalNeedRetryDownload, this,
            &LdGameDownManager::SignalDownloadRetry, Qt::QueuedConnection);
    connect(
        engine, &LdChunkDownloadManager::SignalReportMergeFailedStat, this,
        [](const QString& statStr) { LdEventReport::reportSelfErrorMessage(utf8(statStr).constData(), -1); },
        Qt::QueuedConnection);
    connect(engine, &LdChunkDownloadManager::SignalDownloadSpeedUpdate, this, [this](qulonglong bytes) {
        m_ullChunkSpeed = bytes;
        emitChunkUi();
    });
    connect(engine, &LdChunkDownloadManager::SignalRestTimeUpdate, this, [this](const QString& rest) {
        m_strChunkRest = rest;
        emitChunkUi();
    });
    connect(engine, &LdChunkDownloadManager::SignalDownloadProgressUpdate, this,
            [this](qulonglong done, qulonglong total) {
                m_ullChunkDone = done;
                m_ullChunkTotal = total;
                emitChunkUi();
            });
    connect(engine, &LdChunkDownloadManager::SignalChunkDownFinish, this,
            [this](bool bIsAborted, qlonglong llDownloadTime) {
                LD_LOGI("SignalChunkDownFinish: %d, llDownloadTime: %lld", int(bIsAborted),
                        static_cast<long long>(llDownloadTime));
                // An abort emits no downloadFilesDone, so the CDN switch report stays active and
                // can resume with the next start.
                if (!bIsAborted)
                    emit downloadFilesDone();
                {
                    // Stored before the finish signal goes out, so that a receiver can already
                    // read it through getChunkDownloadTime().
                    QMutexLocker locker(&m_mutex);
                    m_llChunkDownloadTime = llDownloadTime;
                }
                emit SignalDownloadGameFinish(!bIsAborted);
            });
}

// The engine reports speed, rest time and progress separately, while the panel wants them
// together, so each signal resends the last known values of all three. 50 of 200 bytes gives 25
// percent; while the total is 0, the percentage is 0 and the size text empty.
void LdGameDownManager::emitChunkUi()
{
    const float percent =
        m_ullChunkTotal != 0 ? float(double(m_ullChunkDone) * 100.0 / double(m_ullChunkTotal)) : 0.0f;
    const QString size = m_ullChunkTotal != 0
                             ? QStringLiteral("%1/%2").arg(formatted(qint64(m_ullChunkDone)),
                                                           formatted(qint64(m_ullChunkTotal)))
                             : QString();
    emit updateDownloadUISpeed(percent, formatted(qint64(m_ullChunkSpeed)), m_strChunkRest, size);
}

qint64 LdGameDownManager::getChunkDownloadTime() const
{
    QMutexLocker locker(&m_mutex);
    return m_llChunkDownloadTime;
}

qint64 LdGameDownManager::getDownloadTime() const
{
    return m_downloadTime.value();
}

qint64 LdGameDownManager::getSpeed() const
{
    return m_progress.speed();
}

bool LdGameDownManager::isCDNTestRunning() const
{
    return m_bCDNTestRunning;
}

bool LdGameDownManager::isInfoTimerActive() const
{
    return m_pInfoTimer->isActive();
}

bool LdGameDownManager::isCDNReportActive() const
{
    return m_cdnReport.isActive();
}

bool LdGameDownManager::isCDNReportTimerActive() const
{
    return m_cdnReport.isTimerActive();
}

// The CDN test counts as busy because the workers are built only after it. Workers that have ended
// stay in the list, hence the question whether one is running.
bool LdGameDownManager::isWholeFileRouteBusy() const
{
    if (m_bCDNTestRunning)
        return true;
    const QList<LdGameFileDownloadThread*> threads = downloadThreads();
    return std::any_of(threads.cbegin(), threads.cend(),
                       [](const LdGameFileDownloadThread* thread) { return thread->isRunning(); });
}

// Returns a copy so that callers can walk the list without the lock. It does not keep the threads
// alive: retireThreads() may delete them, so the pointers should not be stored.
QList<LdGameFileDownloadThread*> LdGameDownManager::downloadThreads() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstThreads;
}

LdCDNHelperTHread* LdGameDownManager::cdnTestThread() const
{
    return m_pCDNThread;
}

// Begins or continues a download. On the whole-file route, createDownloadThread() must come before
// enableDownload(), which acts on the workers in the list. After a pause the list is still filled,
// so the first call changes nothing and the second wakes the old workers. When the CDN list is out
// of date, the same two calls happen later, in the result handler of the CDN test.
void LdGameDownManager::startDownload(bool bContinueDownload, bool bPreDownload)
{
    LdUIManager* ui = LdUIManager::getInstance();
    const bool chunkRoute = ui->isChunkRoute();
    if (chunkRoute) {
        m_bPreDownload = bPreDownload;
    } else {
        {
            QMutexLocker locker(&m_mutex);
            if (m_pInfoTimer->isActive()) {
                LD_LOGI("timer is running");
                m_pInfoTimer->stop();
            }
            m_pInfoTimer->start(m_timing.infoTickMs);
        }
        // Comes before m_bPreDownload is changed, because the old workers are stopped with the
        // mode of the download they belong to.
        if (!bContinueDownload)
            retireThreads();
        m_bPreDownload = bPreDownload;
        {
            QMutexLocker locker(&m_mutex);
            // Set before the CDN test starts: its result handler passes this flag on, so a stop
            // during the test keeps the new workers from downloading.
            m_bDownloadEnabled = true;
            m_bPaused = false;
        }
        if (store()->isValidCdnListCurrent(bPreDownload)) {
            createDownloadThread();
            enableDownload(true, bPreDownload);
            updateDownloadTime(false, true);
        } else {
            checkCDNDownloadSpeed();
        }
    }

    const int origin = ui->getGameCheckStatusFrom();
    // The origin picks the event: a continue reports either the game download or, for origin 2,
    // the repair, and a continued pre-download of another origin reports nothing. A fresh start
    // sends an event here only for origin 2.
    if (bContinueDownload && origin != 2) {
        if (!bPreDownload) {
            auto* event = new LdTrackEventData(10023, QStringLiteral("starter_game_down_rebegin"));
            event->addProperty(QStringLiteral("game_targetversion"), store()->getRemoteVersion());
            LdTrackReportThread::instance()->pushReportTrackData(event);
        }
    } else if (bContinueDownload) {
        LdTrackReportThread::instance()->pushReportTrackData(
            new LdTrackEventData(10054, QStringLiteral("starter_fix_down_continue")));
    } else if (origin == 2) {
        LdTrackReportThread::instance()->pushReportTrackData(
            new LdTrackEventData(10051, QStringLiteral("starter_fix_down_begin")));
    }
    // The engine is called only for a continue. A fresh start on the chunk route sets the mode and
    // sends the event and the start signal, but does not launch the engine here.
    if (bContinueDownload && chunkRoute)
        chunk()->ContinueChunkDownload();

    LD_LOGI("start to download GameFiles, gameStatus: %d, bContinueDownload: %d", ui->getGameStatus(),
            int(bContinueDownload));
    if (bPreDownload)
        LD_LOGI("start pre-download");
    emit SignalDownloadStart();
}

// Pauses or ends the download. On the whole-file route the steps depend on their order: the
// workers are disabled first, then the time is flushed and the speed window restarted, and only
// then is the last information sent and the tick stopped.
void LdGameDownManager::stopDownload(bool bPause, bool bPreDownload)
{
    LD_LOGI("stop download Game");
    LdUIManager* ui = LdUIManager::getInstance();
    if (bPreDownload)
        LD_LOGI("stop pre-download");
    if (ui->isChunkRoute()) {
        if (bPause)
            chunk()->PauseChunkDownload();
        else
            chunk()->AbortChunkDownload();
    } else {
        {
            QMutexLocker locker(&m_mutex);
            // Must be set before the workers are told to stop, because
            // checkGameTheadDownloadFinishedStatus() uses it to tell a pause from an end. Without
            // a pause, the last worker to end leads on to endDownload().
            m_bPaused = bPause;
        }
        enableDownload(false, bPreDownload);
        updateDownloadTime(true, false);
        restartSpeedWindow();
        // The final values: no speed, no rest time.
        updateDownloadInfo();
        stopDownloadInfoTimer();
        LD_LOGI("stop timer");
    }
    emit SignalDownloadStop();
}

void LdGameDownManager::stopDownloadInfoTimer()
{
    QMutexLocker locker(&m_mutex);
    m_pInfoTimer->stop();
}

void LdGameDownManager::restartSpeedWindow()
{
    m_progress.restartWindow(tick());
}

// Switches all workers on or off. Enabling also starts a new round: nobody has finished, every
// worker in the list counts as alive, and the end may be announced once more.
void LdGameDownManager::enableDownload(bool enable, bool bPreDownload)
{
    QList<LdGameFileDownloadThread*> threads;
    {
        QMutexLocker locker(&m_mutex);
        m_bDownloadEnabled = enable;
        threads = m_lstThreads;
        if (enable) {
            m_nFinishedThreads = 0;
            m_nAliveThreads = threads.size();
            m_bDownloadEnded = false;
        }
    }
    if (enable) {
        // Needs the alive count set above, by which the limit is divided. calcSpeedLimit() locks
        // m_mutex itself, so it is called after the block has released it.
        const qint64 limit = calcSpeedLimit();
        for (LdGameFileDownloadThread* thread : qAsConst(threads))
            thread->setSpeedLimit(limit);
    }
    LD_LOGI("thread nums:%d", int(threads.size()));
    for (LdGameFileDownloadThread* thread : qAsConst(threads))
        thread->enableDownload(enable, bPreDownload);
    if (enable)
        m_downloadTime.loadStored();
}

// Starts a CDN test on its own thread, replacing one that still runs. Returns -1 when there are no
// parameters to test with; the valid CDN list has been cleared by then and no thread is started.
// The download itself goes on from the signal handlers connected here.
int LdGameDownManager::checkCDNDownloadSpeed()
{
    LD_LOGI("start check cdn");
    if (m_bCDNTestRunning && m_pCDNThread) {
        LD_LOGW("last CDN check is running, disconnect and abort");
        LdCDNHelperTHread* old = m_pCDNThread;
        m_pCDNThread = nullptr;
        m_bCDNTestRunning = false;
        // Takes the old test's result handlers away, so that it cannot build workers for the new
        // download. The manager does not wait for it: the thread object is deleted once the thread
        // has finished.
        old->disconnect();
        connect(old, &QThread::finished, old, &QObject::deleteLater);
        old->abort();
        // The thread may have finished before the connection above was made, and then that signal
        // never comes. Asking twice for deleteLater() does no harm.
        if (old->isFinished())
            old->deleteLater();
    }
    LdGameFileDataManager* data = store();
    data->clearValidCDNList();
    QList<LdCDNData> list;
    QString resourcePath;
    if (!data->getCDNCheckParam(m_bPreDownload, list, resourcePath)) {
        LD_LOGI("CDN Check Param invalid");
        return -1;
    }
    const bool flags[4] = {isDropNetworkError(), isDisabledCompressed(), isDropWrongContentLength(),
                           isDropWrongContentEncoding()};
    const LdGameFileWorkerServices services = workerServices();
    auto* thread =
        new LdCDNHelperTHread(flags, list, resourcePath, m_bPreDownload, services, m_timing.cdnTest);
    connect(thread, &QThread::finished, this, [this, thread] { onCDNTestFinished(thread); });
    connect(thread, &LdCDNHelperTHread::didFinishecCompare, this, [this](const QString& url) {
        if (!url.isEmpty()) {
            store()->setGameAddressPath(url);
            return;
        }
        LdEventReport::reportSelfErrorMessage("check cdn error, null of url", -1);
        LD_LOGE("*******notice: cdn address is null!!!");
    });
    connect(thread, &LdCDNHelperTHread::didCheckAndSortCDNListDone, this,
            [this](const QList<LdCDNData>& cdnList, const QString& path) {
                store()->updateCDNCheckResult(cdnList, path);
                // The result is stored first, since the workers take their addresses from the
                // store. Passing isDownloadEnabled() instead of true respects a stop that came
                // during the test.
                createDownloadThread();
                enableDownload(isDownloadEnabled(), m_bPreDownload);
                updateDownloadTime(false, true);
            });
    if (m_bPreDownload)
        connect(LdUIManager::getInstance(), &LdUIManager::SignalCancelCDNChecking, thread,
                &LdCDNHelperTHread::abort);
    connect(thread, &LdCDNHelperTHread::SignalCDNTestAborted, LdUIManager::getInstance(),
            &LdUIManager::SignalCDNCheckAborted);
    // Counted on the CDN test's own thread, as the workers' bytes are (see createDownloadThread).
    connect(
        thread, &LdCDNHelperTHread::downloadReceiveSize, this,
        [this](qlonglong size, qlonglong progress) { addProgressDownloadSize(size, progress); },
        Qt::DirectConnection);
    m_pCDNThread = thread;
    m_bCDNTestRunning = true;
    thread->start();
    return 0;
}

// Tells three endings apart. With a result, the handler connected in checkCDNDownloadSpeed()
// carries the download on; an aborted test ends nothing; without either, no worker would ever
// report, so the download is closed from here if it is still enabled.
void LdGameDownManager::onCDNTestFinished(LdCDNHelperTHread* thread)
{
    // The end of a replaced test must not clear the pointer and the running flag of the newer one.
    if (thread != m_pCDNThread) {
        thread->deleteLater();
        return;
    }
    m_pCDNThread = nullptr;
    m_bCDNTestRunning = false;
    const bool ended = !thread->hasResult() && !thread->isAborted();
    thread->deleteLater();
    if (!ended)
        return;
    // No result comes when nothing was queued: no worker will ever end, so the sizes decide now.
    LD_LOGI("cdn check ended without result");
    if (isDownloadEnabled())
        endDownload();
}

// Deletes a thread once it has ended, without blocking. Membership in m_setRetired is the right to
// delete: whoever removes the entry does it, so the finished handler and the check below cannot
// both free the thread.
void LdGameDownManager::deleteWhenEnded(QThread* thread)
{
    m_setRetired.insert(thread);
    connect(
        thread, &QThread::finished, this,
        [this, thread] {
            if (!m_setRetired.remove(thread))
                return;
            // finished is emitted while the thread is still winding down, and a QThread must not
            // be destroyed before it has really stopped.
            thread->wait();
            delete thread;
        },
        Qt::QueuedConnection);
    // Catches a thread that never ran or ended before the connection was made. A finished signal
    // still in the queue then finds no entry and leaves the pointer alone.
    if (!thread->isRunning() && m_setRetired.remove(thread))
        delete thread;
}

void LdGameDownManager::retireThreads()
{
    QList<LdGameFileDownloadThread*> threads;
    {
        QMutexLocker locker(&m_mutex);
        threads.swap(m_lstThreads);
        m_nFinishedThreads = 0;
        // Below 1 means that there are no workers, for which calcSpeedLimit() returns 0.
        m_nAliveThreads = -1;
    }
    if (threads.isEmpty())
        return;
    LD_LOGI("retire %d download threads of the last download", int(threads.size()));
    for (LdGameFileDownloadThread* thread : qAsConst(threads)) {
        // Has to come before deleteWhenEnded(), which connects finished to the manager; the other
        // way round, this call would cut that connection and the thread would not be deleted when
        // it ends.
        thread->disconnect(this);
        thread->enableDownload(false, m_bPreDownload);
        deleteWhenEnded(thread);
    }
}

// Builds the workers once per download and leaves an existing set untouched, which is how a
// continue keeps its workers. They are only built and connected here; the enableDownload() that
// follows sets them going.
void LdGameDownManager::createDownloadThread()
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_lstThreads.isEmpty()) {
            LD_LOGI("isFirstTime:%d", 0);
            return;
        }
    }
    LdGameFileDataManager* data = store();
    data->createDownloadEventId();
    const int queued = data->getModeFileNumber();
    LD_LOGI("thread: model files nums:%d", queued);
    // One worker per queued file up to the maximum: 3 queued files get at most 3 workers, as a
    // further one would find nothing to do.
    const int count = qBound(0, queued, kMaxDownloadThreads);
    {
        QMutexLocker locker(&m_mutex);
        m_nFinishedThreads = 0;
        m_nAliveThreads = count;
    }
    if (count == 0) {
        // No worker would ever end to close the download: the sizes decide at once.
        LD_LOGI("no queued files, no download thread");
        // Queued so that the caller can first finish its enableDownload() and
        // updateDownloadTime(). Called directly, endDownload() would switch the download off and
        // the caller would switch it on again.
        QMetaObject::invokeMethod(this, &LdGameDownManager::endDownload, Qt::QueuedConnection);
        return;
    }
    const qint64 limit = calcSpeedLimit();
    const bool flags[4] = {isDropNetworkError(), isDisabledCompressed(), isDropWrongContentLength(),
                           isDropWrongContentEncoding()};
    const LdGameFileWorkerServices services = workerServices();
    QList<LdGameFileDownloadThread*> threads;
    for (int i = 0; i < count; ++i) {
        auto* thread = new LdGameFileDownloadThread(flags, i, m_bPreDownload, services, m_timing.worker);
        thread->setSpeedLimit(limit);
        LD_LOGI("construct download thread with speed limit: %lld, thread: %d/%d",
                static_cast<long long>(limit), i + 1, count);
        // Every received block and every finished file is reported: both are handled on the
        // worker's own thread (the byte count is guarded, the log is thread-safe), so that the main
        // thread is not woken a few thousand times per download to add a number. The panels read
        // the count on the info tick.
        connect(
            thread, &LdGameFileDownloadThread::didDownloadFinished, this,
            [](const QString& filePath, qlonglong size) {
                if (size >= 0)
                    LD_LOGI("size:%lld, filePath:%s download finished", static_cast<long long>(size),
                            utf8(filePath).constData());
            },
            Qt::DirectConnection);
        connect(
            thread, &LdGameFileDownloadThread::downloadReceiveSize, this,
            [this](qlonglong size, qlonglong progress) { addProgressDownloadSize(size, progress); },
            Qt::DirectConnection);
        // Emitted on the worker's thread but handled on the manager's, so the ends of several
        // workers are counted one after another.
        connect(thread, &LdGameFileDownloadThread::didGameThreadDownloadFinished, this,
                &LdGameDownManager::checkGameTheadDownloadFinishedStatus);
        connect(thread, &LdGameFileDownloadThread::SignalDownloadRetry, data,
                &LdGameFileDataManager::recordRetryReason, Qt::QueuedConnection);
        connect(thread, &LdGameFileDownloadThread::SignalDownloadRetry, this,
                &LdGameDownManager::SignalDownloadRetry, Qt::QueuedConnection);
        connect(thread, &LdGameFileDownloadThread::SignalFileGaveUp, this,
                &LdGameDownManager::SignalDownloadGaveUp, Qt::QueuedConnection);
        threads.append(thread);
    }
    {
        // The list is published only when every worker is connected, so that other threads never
        // see a partly built set.
        QMutexLocker locker(&m_mutex);
        m_lstThreads = threads;
    }
    LD_LOGI("read install dir in createDownload thread, InstallDirectory: %s",
            utf8(files()->getInstallDirectory()).constData());
}

// Returns the share of one worker, where 0 means no limit. A limit of 1000 with 3 workers alive
// gives 333 each, and 2 with 4 workers gives 1. A missing, unreadable, zero or negative setting,
// or no worker alive, also gives 0.
qint64 LdGameDownManager::calcSpeedLimit()
{
    int alive = 0;
    {
        QMutexLocker locker(&m_mutex);
        alive = m_nAliveThreads;
    }
    if (alive < 1)
        return 0;
    QString text;
    if (preference()->read(QStringLiteral("speedLimit"), text) != 0)
        return 0;
    bool ok = false;
    const qint64 limit = text.trimmed().toLongLong(&ok);
    if (!ok || limit <= 0)
        return 0;
    // A limit below the number of workers would divide to 0, which means no limit at all.
    const qint64 share = qMax<qint64>(limit / alive, 1);
    LD_LOGI("download speed limit: %lld / %d = %lld", static_cast<long long>(limit), alive,
            static_cast<long long>(share));
    return share;
}

void LdGameDownManager::applySpeedLimit()
{
    const qint64 limit = calcSpeedLimit();
    const QList<LdGameFileDownloadThread*> threads = downloadThreads();
    for (LdGameFileDownloadThread* thread : threads)
        thread->setSpeedLimit(limit);
}

// Runs whenever a worker reports its end. With 4 workers of which one has ended, alive becomes 3
// and SignalDownloadingThreadChanged(3, 4) makes applySpeedLimit() divide the limit by 3. When all
// have ended without a pause, endDownload() is called, once per round, as enableDownload(true)
// clears m_bDownloadEnded again.
void LdGameDownManager::checkGameTheadDownloadFinishedStatus(const QString& strThreadName)
{
    int finished = 0;
    int total = 0;
    int alive = 0;
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        // Counted from the workers themselves: an end reported before a resume is no end now.
        for (LdGameFileDownloadThread* thread : qAsConst(m_lstThreads)) {
            if (thread->isEnded())
                ++finished;
        }
        m_nFinishedThreads = finished;
        total = m_lstThreads.size();
        alive = total - finished;
        if (alive != m_nAliveThreads) {
            m_nAliveThreads = alive;
            changed = true;
        }
    }
    LD_LOGI("%s,didThreadNums:%d,totalThreadNums:%d", utf8(strThreadName).constData(), finished, total);
    bool end = false;
    bool paused = false;
    {
        QMutexLocker locker(&m_mutex);
        paused = m_bPaused;
        // Late reports of workers that had already ended end nothing twice. Workers that end on a
        // pause end no download: the continue starts them again.
        end = total > 0 && finished >= total && !m_bDownloadEnded && !paused;
        if (end)
            m_bDownloadEnded = true;
    }
    if (paused && total > 0 && finished >= total)
        LD_LOGI("download paused, every worker has ended");
    // Both this call and the signal below lead to code that takes m_mutex, so they have to stay
    // outside the locked blocks.
    if (end)
        endDownload();
    if (changed) {
        LD_LOGI("emit SignalDownloadingDownloadThreadChanged, %d/%d", alive, total);
        emit SignalDownloadingThreadChanged(alive, total);
    }
}

// Decides by size alone whether the download succeeded. With 900 of 1000 bytes present it only
// emits SignalDownloadGameFinish(false) and leaves the rest as it is; a total of 0 counts as
// complete.
void LdGameDownManager::endDownload()
{
    const qint64 local = files()->getLocalSize();
    const qint64 total = files()->getTotalSize();
    LD_LOGI("game download finsihed [%lld:%lld]", static_cast<long long>(local),
            static_cast<long long>(total));
    const bool done = total <= local;
    emit SignalDownloadGameFinish(done);
    if (!done)
        return;
    // Disabled before the time is updated, because updateDownloadTime() passes the enabled flag
    // on. downloadFilesDone comes last and ends the CDN switch reports.
    enableDownload(false, m_bPreDownload);
    updateDownloadTime(true, false);
    restartSpeedWindow();
    emit downloadFilesDone();
}

bool LdGameDownManager::isDownloadEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_bDownloadEnabled;
}

// Called directly on the threads of the workers and of the CDN test, so it must not touch timers
// or members that belong to the manager's thread.
void LdGameDownManager::addProgressDownloadSize(qint64 size, qint64 progressDelta)
{
    m_progress.addReceived(size, progressDelta);
}

// Runs on every info tick, and once more from stopDownload() for the closing values. The download
// time is flushed only when at least one byte has arrived since the last tick.
void LdGameDownManager::updateDownloadInfo()
{
    const LdGameDownProgress::Tick current = m_progress.tick(tick(), isDownloadEnabled());
    updateDownloadTime(current.bytes >= 1, false);
    caculateDownloadSpeed(current.bytes, current.speedText);
}

void LdGameDownManager::caculateDownloadSpeed(qint64 bytesSinceLastTick, const QString& speedText)
{
    Q_UNUSED(bytesSinceLastTick)
    const qint64 done = files()->getLocalSize();
    const qint64 total = files()->getTotalSize();
    if (done >= total)
        LD_LOGI("doneSize = %lld, total:%lld", static_cast<long long>(done), static_cast<long long>(total));
    // The amount on disk comes from the file manager, while m_progress adds what it has counted
    // itself, so the size shown is view.progress and not done.
    const LdGameDownProgress::View view = m_progress.view(done, total);
    emit updateDownloadUISpeed(view.percent, speedText, view.restTime,
                               QStringLiteral("%1/%2").arg(formatted(view.progress), formatted(total)));
}

// Reads the enabled flag at the moment of the call, so a caller that starts or stops the download
// has to change the flag first.
void LdGameDownManager::updateDownloadTime(bool flush, bool reset)
{
    m_downloadTime.update(isDownloadEnabled(), flush, reset);
}

// The callback of m_cdnReport, run at the first retry and then on each interval. A known local
// version makes it an update, none a first download, and the event is chosen accordingly.
void LdGameDownManager::reportCDNSwitchedStat()
{
    const bool installed = !files()->getLocalVersion().isEmpty();
    auto* event = installed
                      ? new LdTrackEventData(10068, QStringLiteral("starter_game_update_switchCdn_v2"))
                      : new LdTrackEventData(10067, QStringLiteral("starter_game_download_switchCdn_v2"));
    const QString eventId = store()->getDownloadEventId();
    QString line;
    event->addProperty(QStringLiteral("cdn_switch_times"),
                       LdCdnSwitchReport::entries(store()->getRetryStatistics(), eventId, line));
    event->addProperty(QStringLiteral("download_event_id"), eventId);
    LdTrackReportThread::instance()->pushReportTrackData(event);
    LD_LOGI("%s", utf8(line).constData());
}

// A clock that has been set replaces the platform's tick count, so speed, check times and log
// spacing all follow the same source.
quint32 LdGameDownManager::tick() const
{
    return m_fnTick ? m_fnTick() : LdPlatform::tickCount();
}

// Each call sets all four switches anew: a missing section, a missing key or a value that is not a
// number turns a switch off. If download holds dropNetworkError 1 and disabledCompressed true,
// only the first is on. The switches are read when the CDN test or the workers are built.
void LdGameDownManager::UpdateDownloadExperiment(const QJsonObject& root)
{
    bool flags[4] = {false, false, false, false};
    const QJsonObject experiment = root.value(QStringLiteral("experiment")).toObject();
    const QJsonObject download = experiment.value(QStringLiteral("download")).toObject();
    if (!root.isEmpty() && !experiment.isEmpty() && !download.isEmpty()) {
        // The order must match the four stores below, as keys and members are paired by index
        // only.
        const char* const keys[4] = {"dropNetworkError", "disabledCompressed", "dropWrongContentLength",
                                     "dropWrongContentEncoding"};
        for (int i = 0; i < 4; ++i) {
            const QJsonValue value = download.value(QLatin1String(keys[i]));
            if (value.isDouble())
                flags[i] = isOn(value);
        }
    }
    m_bDropNetworkError.store(flags[0]);
    m_bDisabledCompressed.store(flags[1]);
    m_bDropWrongContentLength.store(flags[2]);
    m_bDropWrongContentEncoding.store(flags[3]);
    LD_LOGI("update download experiment: m_bDropNetworkError: %d, m_bDisabledCompressed: %d, "
            "m_bDropWrongContentLength: %d, m_bDropWrongContentEncoding: %d, ",
            int(flags[0]), int(flags[1]), int(flags[2]), int(flags[3]));
}

void LdGameDownManager::markCheckStart()
{
    m_check.markStart(tick());
}

void LdGameDownManager::markCheckEnd()
{
    m_check.markEnd(tick());
}

quint32 LdGameDownManager::getCheckStartTick() const
{
    return m_check.startTick();
}

qint64 LdGameDownManager::getCheckElapsedTime() const
{
    return m_check.elapsed();
}

void LdGameDownManager::setCheckProgress(qint64 count, float percent)
{
    Q_UNUSED(count)
    emit updateCheckFilesProgressSignal(percent);
}

// Every call emits the signal; only the log line is held to one per 5000 ms. The chunk route has
// its own spacing, so neither route silences the other.
void LdGameDownManager::updateCheckProgress(float percent)
{
    if (m_check.logDue(LdGameCheckProgress::Route::WholeFile, tick()))
        LD_LOGI("current updateCheckFilesProgressSignal: %f", double(percent));
    emit updateCheckFilesProgressSignal(percent);
}

// A check keeps its bytes in m_progress and its file count in m_check, so both have to be cleared
// for a new one. The start and end ticks are kept.
void LdGameDownManager::resetCheckProgress()
{
    m_progress.resetProgress();
    m_check.reset();
}

// Adds checked bytes to the running sum and shows it in the panel of the download, with fixed
// texts for speed and rest time. With a total of 1000, a sum of 250 shows 25 percent and a sum of
// 1000 shows 99.999. Sizes or totals of zero or less are ignored, which also rules out a division
// by zero.
void LdGameDownManager::addCheckedSize(qint64 size, qint64 total)
{
    if (size <= 0 || total <= 0)
        return;
    const qint64 progress = m_progress.addChecked(size);
    float percent = float(double(progress) * 100.0 / double(total));
    // A check never shows 100 before its result is known.
    if (percent >= 100.0f)
        percent = 99.999f;
    emit updateDownloadUISpeed(percent, QStringLiteral("0KB"), QStringLiteral("--:--:--"),
                               QStringLiteral("%1/%2").arg(formatted(progress), formatted(total)));
}

void LdGameDownManager::addCheckedFile(qint64 size, bool skipCount)
{
    Q_UNUSED(size)
    if (skipCount)
        return;
    m_check.addFile();
}

qint64 LdGameDownManager::getCheckedFileCount() const
{
    return m_check.fileCount();
}

void LdGameDownManager::setCheckNeedDownload(bool needDownload)
{
    m_check.setNeedDownload(needDownload);
}

bool LdGameDownManager::isCheckNeedDownload() const
{
    return m_check.needDownload();
}

// Receives the chunk engine's check progress and passes it on through the same signal as the
// whole-file check, so receivers need not know the route.
void LdGameDownManager::SlotUpdateCheckedFilesProgress(qulonglong llCheckDoneSize, qulonglong llTotalSize)
{
    // An empty list has nothing left to check.
    const float percent =
        llTotalSize == 0 ? 0.0f : float(double(llCheckDoneSize) * 100.0 / double(llTotalSize));
    if (m_check.logDue(LdGameCheckProgress::Route::Chunk, tick()))
        LD_LOGI("current chunk updateCheckFilesProgressSignal by chunk: %f%%", double(percent));
    emit updateCheckFilesProgressSignal(percent);
}
